// The clocks' wrap and 128-bit path, and threads that park until resumed.
#include "core/core_test_hooks.h"
#include <gtest/gtest.h>
#include <atomic>

namespace {

DWORD s_fakeTime;
DWORD WINAPI FakeTimeGetTime() { return s_fakeTime; }

std::atomic<int> s_runs;
void CountRun(ThreadObject* thread, void* argument)
{
  EXPECT_EQ(argument, thread);
  s_runs.fetch_add(1);
}

}  // namespace

// The millisecond clock drops the top bit, so 0x80000005 reads as 5 and the value never turns
// negative once the clock is bound.
TEST(Clock, MillisecondsWrapAt31Bits)
{
  WinmmApis saved = g_systemApis.winmm;
  EXPECT_EQ(GetTickMs(), -1);  // before the libraries are bound
  EXPECT_EQ(GetTickUs(), ~0ull);
  g_systemApis.winmm.timeGetTime = FakeTimeGetTime;
  s_fakeTime = 0x80000005u;
  EXPECT_EQ(GetTickMs(), 5);
  EXPECT_EQ(GetTickUs(), 0x80000005ull * 1000);  // the full 32 bits, not masked
  g_systemApis.winmm = saved;
}

TEST(Clock, PerformanceCounterMicroseconds)
{
  ASSERT_EQ(QueryPerformanceFrequencyFlag(), 1);
  // Read before GetTickUs, so its value in microseconds is a lower bound for the result.
  LARGE_INTEGER before;
  QueryPerformanceCounter(&before);
  uint64_t us = GetTickUs();
  uint64_t expectedAtLeast = (uint64_t)((long double)before.QuadPart * 1000000 / g_window.counterFrequency);
  EXPECT_GE(us, expectedAtLeast);
  g_window.perfCounter = 0;
}

TEST(Thread, ParkedUntilResumed)
{
  ThreadObject thread = {};
  s_runs = 0;
  ASSERT_EQ(CreateParkedThread(&thread, CountRun, &thread), 0);
  EXPECT_EQ(HasThreadHandle(&thread), 1);
  EXPECT_NE(GetThreadObjectId(&thread), 0u);
  // Gives a thread that wrongly started at once the time to show up in s_runs.
  Sleep(50);
  EXPECT_EQ(s_runs.load(), 0);
  while (ResumeThreadObject(&thread) != 1) Sleep(1);
  // The thread has ended once this returns, so the count is final and the handle can be closed.
  WaitForSingleObject(thread.handle, INFINITE);
  EXPECT_EQ(s_runs.load(), 1);
  CloseThreadObject(&thread);
  EXPECT_EQ(HasThreadHandle(&thread), 0);
}
