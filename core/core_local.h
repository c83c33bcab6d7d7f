// Declarations shared only inside the engine core: the lifecycle records and the steps
// that start-up, shutdown and the message pump call in their fixed order.
#pragma once
#include "core/core.h"
#include "core/engine.h"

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

// The main window and system record the pump works with.
struct MainWindowState {
  HWND window;
  HINSTANCE instance;
  DWORD mainThreadId;
  int32_t windowed;
  int32_t processorCount;
  int32_t active;
  int32_t minimised;
  int32_t closing;
  int32_t quit;
  int32_t destroyed;
  int32_t ending;
  int32_t painting;
  int32_t repaintPending;
  int32_t lastRepaintMs;
  int32_t insidePump;
  char caption[256];
  char className[256];
  char startDirectory[MAX_PATH];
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
int LogSystemInfo();
int InitComLibrary();
int EndComLibrary();
int CreateMainWindow();
int DestroyMainWindow();
int ForceForegroundWindow(HWND window, int32_t topmost);
int StartScreenLog();
int EndScreenLog();
int EndNetwork();
int PumpNetMessages(int32_t fromPump);
int UpdateMenuAutoShow();
int OnActivationChange(uint32_t wParam, int32_t fromActivateApp);
int DumpMemBlocks();
int QueryDesktopColorBits();
int SetLogFolderIfEmpty(const char* folder);  // the first start directory keeps the log
