// Declarations shared only inside the engine core: the lifecycle records and the steps
// that start-up, shutdown and the message pump call in their fixed order.
#pragma once
#include "core/core.h"

// Engine-wide state words, all 0 at process start.
struct EngineState {
  int32_t running;      // from a successful start-up until shutdown's last phase
  int32_t starting;     // while StartEngineUnlocked runs
  int32_t endRequest;   // read by the present and the batch flush
  int32_t pumpGuard;    // set while the pump runs the text-entry upkeep
  int32_t comStarted;   // survives the window-state reset at window creation
};
extern EngineState g_engine;

// One activation change that arrived while the pump dispatched messages.
struct ActivationEntry {
  uint32_t wParam;
  int32_t fromActivateApp;  // 1 for WM_ACTIVATEAPP, 0 for WM_ACTIVATE
};

enum { kActivationQueueSize = 512 };

struct ActivationQueue {
  ActivationEntry entries[kActivationQueueSize];
  int32_t count;
  int32_t readIndex;
  int32_t writeIndex;
};

// The main window and system record. CreateMainWindow resets it except the settings made
// before start-up and the facts gathered by earlier start-up steps (see ResetWindowState).
struct MainWindowState {
  // Kept by the reset.
  HWND window;
  int32_t windowed;
  int32_t processorCount;
  int32_t osKind;          // 0x106 2000, 0x107 XP, 0x108 Vista, 0x109 7; 0 for others
  int32_t mmx;
  int32_t iconId;          // 0 = the standard application icon 32512
  double scaleX, scaleY;   // windowed client size factors; <= 0 reads as 1
  int32_t compositionOff;  // 1 while the engine has switched desktop composition off
  char caption[256];
  char className[256];
  char startDirectory[MAX_PATH];
  // Zeroed by the reset.
  HINSTANCE instance;
  DWORD mainThreadId;
  int32_t desktopWidth, desktopHeight, desktopBits;
  int32_t perfCounter;     // GetTickUs uses the performance counter
  int64_t counterFrequency;
  uint32_t timerPeriod;    // the multimedia timer's minimum period, raised at creation
  RECT client;             // client area in screen coordinates
  int32_t creating;
  int32_t modeChanging;
  int32_t styledOnce;
  int32_t active;
  int32_t minimised;
  int32_t closing;
  int32_t quit;
  int32_t destroyed;
  int32_t ending;          // 1 shutting down, 4 WM_CLOSE arrived while running
  int32_t painting;
  int32_t repaintPending;
  int32_t lastRepaintMs;
  int32_t insidePump;
  int32_t cursorVisible;
  int32_t cursorShown;
  ActivationQueue activations;
};
extern MainWindowState g_window;

// Engine lock: re-entrant, handed over strictly in arrival order.
void LockEngine();
void UnlockEngine();
void TearDownEngineLock();
int32_t CountEngineLockWaiters();  // threads queued for the lock now

int StartEngineUnlocked();
int ShutdownEngineUnlocked();

// Steps of start-up, shutdown and the pump that live elsewhere in the core.
int LoadSystemApis();
int ReleaseSystemApis();
int InitArchiveLayer();
int TermArchiveLayer();
int StartLog();
int ContinueLog();                          // the log clock starts; the file keeps what it holds
int RefuseSecondInstance();                 // -1, with its line added to the log, when another runs
int LogSystemInfo();
int InitComLibrary();
int EndComLibrary();
int CreateMainWindow();
int DestroyMainWindow();
int ForceForegroundWindow(HWND window, int32_t topmost);
int OnActivationChange(uint32_t wParam, int32_t fromActivateApp);
int QueryDesktopColorBits();
int QueryPerformanceFrequencyFlag();        // start-up step 7: 1 when a counter exists
int SetWindowedFlag(int32_t windowed);
int FitWindowToScreen();
int OnWindowMoved(LPARAM lParam);
int IsAppInactive();                        // inactive or minimised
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
int SetLogFolderIfEmpty(const char* folder);
constexpr const char* kEngineVersion = "1.00";  // the version text of the system report

// ---- Core-internal services: what only the core itself calls -------------------------
int DumpMemBlocks();                         // the leak report, written at shutdown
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
int PumpNetMessages(int32_t dropClosed);     // per pump pass
int EndNetwork();                            // at shutdown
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
