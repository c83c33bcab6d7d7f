// How a program that has shut the engine down ends, for the game and for the test programs
// (some of which link no engine), and the threads it must not tear down as it ends:
// header-only, so it needs nothing but the platform.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Wine on Linux says so through ntdll; Windows has no such export.
inline bool RunsOnWineOnLinux()
{
  typedef void(__cdecl * HostVersion)(const char** system, const char** release);
  HostVersion hostVersion = reinterpret_cast<HostVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_host_version")));
  const char* system = nullptr;
  const char* release = nullptr;
  if (hostVersion) hostVersion(&system, &release);
  return system && strcmp(system, "Linux") == 0;
}

// Threads this process gave up while they were inside a platform call that may never return
// (a graph's parser waiting for ever), counted by whoever gives them up. Whether the process runs
// on Wine on Linux is asked once, as it starts: asking takes the loader lock, which a given-up
// thread may hold for good by the time the process ends.
struct ProcessEndState {
  std::atomic<int32_t> threadsLeftInPlatformCalls{0};
  bool runsOnWineOnLinux = RunsOnWineOnLinux();
};
inline ProcessEndState g_processEnd;

inline void NoteThreadLeftInPlatformCall() { g_processEnd.threadsLeftInPlatformCalls.fetch_add(1, std::memory_order_acq_rel); }
inline void NoteLeftThreadReturned() { g_processEnd.threadsLeftInPlatformCalls.fetch_sub(1, std::memory_order_acq_rel); }

// Linux's exit_group (231 on x86-64): every thread of the process ends at once, with none of
// Wine's teardown. The 32-bit build, which cannot run here, goes on to TerminateProcess.
inline void ExitLinuxProcessGroup(int code)
{
#if defined(__x86_64__)
  long exitGroup = 231;
  __asm__ volatile("syscall" : "+a"(exitGroup) : "D"((long)code) : "rcx", "r11", "memory");
#else
  (void)code;
#endif
}

// Under Wine the exit handlers of Mesa and LLVM run after the process left the wineserver,
// which may kill it: the C streams are flushed and the process ends itself with the code.
// Wine 8 crashes the process (SIGSEGV) when it tears down a thread waiting inside a parser's
// call, as TerminateProcess, ExitProcess and TerminateThread all do: while such a thread is
// left, the process ends at Linux's level before Wine touches any thread. A Windows program
// waiting for it then reads exit code 0; the shell reads the code.
inline int EndProcessWithoutExitHandlers(int code)
{
  std::fflush(nullptr);
  if (g_processEnd.threadsLeftInPlatformCalls.load(std::memory_order_acquire) > 0 && g_processEnd.runsOnWineOnLinux)
    ExitLinuxProcessGroup(code);
  TerminateProcess(GetCurrentProcess(), (UINT)code);
  return code;
}
