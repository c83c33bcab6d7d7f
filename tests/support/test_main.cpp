// Every test program's entry point: GoogleTest's own, but the process ends itself.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>

namespace {

// Under Wine the exit handlers of Mesa and LLVM run after the process left the wineserver, which may kill it.
int EndProcessWithoutExitHandlers(int code)
{
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), (UINT)code);
  return code;
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return EndProcessWithoutExitHandlers(RUN_ALL_TESTS());
}
