// Declarations shared only inside the engine core: the steps of start-up, shutdown and the
// message pump that live in one core file and are called from another, and the hooks' table.
#pragma once
#include "core/lifecycle.h"

extern SpineHooks g_spineHooks;  // what the spine installed, else the do-nothing defaults

int32_t CountEngineLockWaiters();  // threads queued for the lock now

// Steps of start-up, shutdown and the pump that live elsewhere in the core.
int ContinueLog();                          // the log clock starts; the file keeps what it holds
int OnActivationChange(uint32_t wParam, int32_t fromActivateApp);
int SetWindowedFlag(int32_t windowed);
int FitWindowToScreen();
int OnWindowMoved(LPARAM lParam);
LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Keeps the client area's aspect while the user drags an edge or corner of the window.
struct SizingInput {
  RECT proposed;          // outer rectangle the user drags to
  int32_t edge;           // WMSZ_*
  int32_t frameWidth, frameHeight;
  int32_t screenWidth, screenHeight;
  int32_t desktopWidth, desktopHeight;
};
RECT ApplySizingRule(const SizingInput& in, double* scale);
int IsWinmmBound();
uint32_t ReadTimerMinPeriod();               // 0 without winmm

void LogMemBlock(void* header, int32_t withData);  // one line of the leak report
int LogMemTotals();
int32_t CountMemAllocCalls();                // MemAlloc calls so far
HANDLE GetMemHeap();                         // the heap the allocator's blocks come from
int CheckMemBlock(void* header);             // ends the process when the guards differ
constexpr const char* kEngineVersion = "1.00";  // the version text of the system report

// ---- Core-internal services: what only the core itself calls -------------------------
void SeedRandomState(uint32_t seed);         // window creation seeds from the clock
void RefillRandom();                         // the next block of 624 words
void RefillRandomMmx();                      // the same, two words per step
void Mul64To128(uint64_t a, uint64_t b, uint32_t product[4]);           // least significant first
void Div128By64(const uint32_t dividend[4], uint64_t divisor, uint64_t* quotient);  // 0 for 0

// A thread that parks itself before running its function until it is resumed.
struct ThreadObject;
typedef void (*ThreadFunction)(ThreadObject* thread, void* argument);
struct ThreadObject {
  ThreadFunction function;
  void* argument;
  intptr_t ownerWord;
  HANDLE handle;  // null when none
  DWORD id;
};
int CreateParkedThread(ThreadObject* thread, ThreadFunction function, void* argument);
int ResumeThreadObject(ThreadObject* thread);      // 1 suspended (or failed), 0 still running: retry
void SuspendCurrentThread();
void SetThreadPriorityLevel(ThreadObject* thread, int32_t level);  // 0 lowest .. 3 highest
DWORD GetThreadObjectId(const ThreadObject* thread);
int HasThreadHandle(const ThreadObject* thread);
void CloseThreadObject(ThreadObject* thread);

// The network layer: never started, so its end and upkeep steps do nothing.
int AcceptNetWork();                         // an incoming connection
int RecvSocket(int32_t networkHandle);       // reads what a connection received
int SendSocket(int32_t networkHandle);       // sends what a connection holds
int OnSocketMessage(HWND window, UINT message, WPARAM socket, LPARAM event);  // the window's socket message
int LogNetError(const char* format, ...);    // -1

int InitFileHandleType();                    // run at window creation
int TermFileHandleType();                    // run at window destruction
int InitAsyncLoadSystem(DWORD mainThreadId); // run at window creation
int TermAsyncLoadSystem();                   // run at window destruction
int StartAsyncLoadWorkers(int32_t processorCount);  // the main window starts them
int StopAsyncLoadWorkers();                  // waits until every worker has ended
int RemoveAsyncJob(int32_t slot, int onlyIfUntaken);  // 0 removed, -1 none, -2 taken
