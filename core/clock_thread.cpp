// Time sources, the timed wait the game calls, and thin wrappers over system threads and
// critical sections that the rest of the engine uses.
#include "core/core_local.h"

// Gives the engine a millisecond and a microsecond clock, and threads that start parked. The
// millisecond clock drops the top bit, so a reading is not negative and wraps to 0 after about
// 24.8 days. WaitMilliseconds measures with the microsecond clock, which falls back to timeGetTime
// when there is no performance counter. A parked thread suspends itself before its function runs
// and needs ResumeThreadObject to start it.
int32_t GetTickMs()
{
  if (!g_systemApis.winmm.timeGetTime) return -1;
  return (int32_t)(g_systemApis.winmm.timeGetTime() & 0x7FFFFFFF);
}

// counter x 1,000,000 / frequency in 128 bits, so a long uptime cannot overflow the product.
uint64_t GetTickUs(int32_t)
{
  if (g_window.perfCounter && g_window.counterFrequency > 0) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint32_t product[4];
    uint64_t quotient = 0;
    // At 10,000,000 counts a second, a counter of 30,000,000 gives 3,000,000 microseconds.
    Mul64To128((uint64_t)counter.QuadPart, 1000000, product);
    Div128By64(product, (uint64_t)g_window.counterFrequency, &quotient);
    return quotient;
  }
  if (!g_systemApis.winmm.timeGetTime) return ~(uint64_t)0;
  return (uint64_t)g_systemApis.winmm.timeGetTime() * 1000;
}

int FileTimeToDateTime(const FILETIME* fileTime, DateTimeRecord* out)
{
  FILETIME local;
  SYSTEMTIME time;
  FileTimeToLocalFileTime(fileTime, &local);
  FileTimeToSystemTime(&local, &time);
  *out = {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
  return 0;
}

void SleepMs(int32_t milliseconds) { Sleep((DWORD)milliseconds); }

// Pumps while more than 4 ms remain; the end is polled without sleeping so it is exact.
int WaitMilliseconds(int32_t milliseconds)
{
  uint64_t end = GetTickUs() + (uint64_t)(milliseconds > 0 ? milliseconds : 0) * 1000;
  if (milliseconds > 4 && PumpMessages() == 0) {
    while (GetTickUs() + 4000 < end) {
      Sleep(1);
      // A quit request ends the pumping only; the loop below still waits out the time.
      if (PumpMessages() != 0) break;
    }
  }
  while (GetTickUs() < end) {
  }
  return 0;
}

int InitLock(Lock* lock) { InitializeCriticalSection(lock); return 0; }
int DeleteLock(Lock* lock) { DeleteCriticalSection(lock); return 0; }
// A critical section may be entered again by the thread that holds it, which RemoveAsyncJob relies
// on; each enter needs its own leave.
int EnterLock(Lock* lock) { EnterCriticalSection(lock); return 0; }
int LeaveLock(Lock* lock) { LeaveCriticalSection(lock); return 0; }

namespace {

DWORD WINAPI ParkedThreadEntry(LPVOID parameter)
{
  ThreadObject* thread = (ThreadObject*)parameter;
  // The thread is created running and stops here, so a resume sent too early finds nothing
  // suspended.
  SuspendThread(GetCurrentThread());
  thread->function(thread, thread->argument);
  return 0;
}

}  // namespace

int CreateParkedThread(ThreadObject* thread, ThreadFunction function, void* argument)
{
  thread->function = function;
  thread->argument = argument;
  thread->handle = CreateThread(nullptr, 0, ParkedThreadEntry, thread, 0, &thread->id);
  return thread->handle ? 0 : -1;
}

int ResumeThreadObject(ThreadObject* thread)
{
  DWORD previous = ResumeThread(thread->handle);
  // The previous suspend count was 0 when the thread was not suspended, so 0 tells the caller to
  // try again. A failed call gives all bits set and so returns 1, which ends a retry loop.
  return previous == 0 ? 0 : 1;
}

void SuspendCurrentThread() { SuspendThread(GetCurrentThread()); }

void SetThreadPriorityLevel(ThreadObject* thread, int32_t level)
{
  static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                    THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST};
  if (level >= 0 && level <= 3) SetThreadPriority(thread->handle, kPriorities[level]);
}

DWORD GetThreadObjectId(const ThreadObject* thread) { return thread->id; }
int HasThreadHandle(const ThreadObject* thread) { return thread->handle ? 1 : 0; }

void CloseThreadObject(ThreadObject* thread)
{
  if (thread->handle) CloseHandle(thread->handle);
  thread->handle = nullptr;
}
