// The engine's lifecycle as the core keeps it, for the spine above it: the state records,
// the core's own steps of start-up, shutdown and the pump, which the spine runs in its
// fixed order, and the hooks through which the core's window and pump reach the modules.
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

// ---- The core's steps that the spine runs --------------------------------------------
int LoadSystemApis();
int ReleaseSystemApis();
int InitArchiveLayer();
int TermArchiveLayer();
int SetLogFolderIfEmpty(const char* folder);
int StartLog();
int RefuseSecondInstance();                 // -1, with its line added to the log, when another runs
int QueryDesktopColorBits();
int QueryPerformanceFrequencyFlag();        // 1 when a counter exists
int LogSystemInfo();
int InitComLibrary();
int EndComLibrary();
int CreateMainWindow();
int DestroyMainWindow();
int ForceForegroundWindow(HWND window, int32_t topmost);
int IsAppInactive();                        // inactive or minimised
int PumpNetMessages(int32_t dropClosed);     // per pump pass
int EndNetwork();                            // at shutdown
int DumpMemBlocks();                         // the leak report, written at shutdown

// ---- Hooks: how the window and the pump reach the modules ----------------------------
// The spine installs them when it starts the engine. Until then each does nothing (a size
// reads 0 x 0, no message is handled), so the core runs on its own.
struct SpineHooks {
  int (*shutdownEngine)();                   // a fatal exit's shutdown
  int (*runPumpUpkeep)();                    // per pump call, after the activation replay
  int (*serveWhileInactive)();               // after each message pass while inactive
  int (*repaintScreen)();                    // a repaint that waited for the window to settle
  int (*updateMenuAutoShow)();               // full screen: the cursor follows the menu area
  int (*isFramePresentInProgress)();         // 1: an inactive wait would stall the present
  int (*readScreenSize)(int32_t* width, int32_t* height);      // the screen size the game set
  int (*readBaseClientSize)(int32_t* width, int32_t* height);  // 640 x 480 while 320 x 240 is emulated
  int (*prepareFullScreen)();                // -1 when the display offers no such size
  int (*applyScreenModeChange)();            // the device follows a window mode change
  int (*refreshMaskAfterMove)();             // a front-buffer mask follows the moved window
  int (*reactToActivation)(int32_t active);  // -1 when the window had to be closed
  int (*paintClientArea)(HDC dc, const RECT& area);
  bool (*forwardWithOwnResult)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  void (*forwardBeforeDefault)(UINT message, WPARAM wParam, LPARAM lParam);
};
void InstallSpineHooks(const SpineHooks& hooks);
