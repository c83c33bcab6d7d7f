// How a program that has shut the engine down ends, for the game and for the test programs
// (some of which link no engine): header-only, so it needs nothing but the platform.
#pragma once
#include <windows.h>
#include <cstdio>

// Under Wine the exit handlers of Mesa and LLVM run after the process left the wineserver,
// which may kill it: the C streams are flushed and the process ends itself with the code.
inline int EndProcessWithoutExitHandlers(int code)
{
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), (UINT)code);
  return code;
}
