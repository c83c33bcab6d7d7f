// The engine's spine: start-up, shutdown and the per-frame message pump. Every module is
// brought up and taken down here, in one fixed order; start-up fails as a whole.
#include "core/core_local.h"
#include <cstdarg>
#include "image/image.h"
#include "model/model.h"
#include "movie/movie.h"

EngineState g_engine;
MainWindowState g_window;

namespace {

// Full screen needs a listed mode; otherwise fall back to a window (320 x 240 may be emulated).
void ChooseScreenMode()
{
  if (g_window.windowed) return;
  int32_t width = 0, height = 0;
  GetEffectiveScreenSize(&width, &height);
  if (!IsFullScreenSizeOffered(width, height)) ChangeWindowMode(1);
  if (!g_window.windowed) ApplyScreen320Emulation();
}

bool IsTwentyFourBitRequest()
{
  return (g_window.windowed && QueryDesktopColorBits() == 24) || GetScreenColorBits() == 24;
}

int FailStart()
{
  ShutdownEngineUnlocked();
  g_engine.starting = 0;
  return -1;
}

bool IsMainThread() { return GetCurrentThreadId() == g_window.mainThreadId; }

bool IsInactive() { return !g_window.active || g_window.minimised; }

bool IsWaiting()
{
  return IsInactive() && !g_window.closing && g_window.activations.count == 0;
}

// One pass over the thread's queue; at most five messages are dispatched per pass.
// Returns false when the quit flag cut the pass short.
bool DispatchOnePass(int32_t& messageCount, int32_t& done)
{
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_ACTIVATEAPP && g_window.windowed) g_window.active = LOWORD(msg.wParam) != 0;
    if (g_window.quit) return false;
    if (msg.message == WM_QUIT) {
      g_window.quit = 1;
      SetEndRequest();
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    if (++messageCount == 5) {
      messageCount = 0;
      done = 1;
      return true;
    }
    done = 0;
  }
  return true;
}

void ServeWhileInactive()
{
  PumpNetMessages(1);
  if (g_window.processorCount <= 1) {
    ProcessAllStreamSounds();
    RefillAllSoftSoundPlayers();
  }
  RunMainThreadRequests();
  Sleep(24);
}

void RunMessageLoop()
{
  int32_t messageCount = 0, passCount = 0, done = 0;
  for (;;) {
    if (!IsWaiting() && (done || g_window.quit)) break;
    if (IsInactive()) {
      Sleep(1);
      if (g_window.repaintPending && GetTickMs() - g_window.lastRepaintMs > 64) {
        RefreshScreen();
        g_window.lastRepaintMs = GetTickMs();
        g_window.repaintPending = 0;
      }
    }
    done = 1;
    if (!DispatchOnePass(messageCount, done)) break;
    if (IsInactive()) ServeWhileInactive();
    if (g_window.quit || !IsMainThread()) break;
    ++passCount;
    if (g_window.ending && passCount >= 10) break;
  }
}

void ReplayActivationChanges()
{
  if (g_window.closing) return;
  ActivationQueue& queue = g_window.activations;
  while (queue.count > 0) {
    ActivationEntry entry = queue.entries[queue.readIndex];
    queue.readIndex = (queue.readIndex + 1) % kActivationQueueSize;
    queue.count -= 1;
    OnActivationChange(entry.wParam, entry.fromActivateApp);
  }
}

void RunPumpUpkeep()
{
  if (g_window.processorCount <= 1) {
    ProcessAllStreamSounds();
    RefillAllSoftSoundPlayers();
  }
  if (!g_window.quit) RunMainThreadRequests();
  PollMusicPlayback();
  RefreshKeyboardState(0);
  UpdatePadVibrationTimers();
  PumpNetMessages(1);
  g_engine.pumpGuard = 1;
  ProcessTextEntry();
  g_engine.pumpGuard = 0;
}

int PumpResult() { return g_window.quit ? -1 : 0; }

void DestroyLeftoverWindow()
{
  while (g_window.window) {
    HWND found = FindWindowA(g_window.className, nullptr);
    if (found != g_window.window) break;
    DestroyWindow(found);
    Sleep(100);
  }
}

}  // namespace

int StartEngineUnlocked()
{
  if (g_engine.running) return 0;
  g_engine.starting = 1;
  ClearEndRequest();
  LoadSystemApis();
  ChooseScreenMode();
  BuildYuvTables();
  InitArchiveLayer();
  InstallStreamFunctions(nullptr);
  char directory[MAX_PATH] = "";
  GetFileCurrentDir(directory);
  lstrcpynA(g_window.startDirectory, directory, MAX_PATH);
  SetLogFolderIfEmpty(directory);
  StartLog();
  if (IsTwentyFourBitRequest()) {
    WriteLog("ＱＶライブラリは２４ビットカラーモードに対応していません\n");
    g_engine.starting = 0;
    return -1;
  }
  QueryPerformanceFrequencyFlag();
  LogSystemInfo();
  InstallGraphicRestoreHandler(nullptr);
  InitComLibrary();
  if (CreateMainWindow() == -1) return FailStart();
  if (SetupInputDevices() == -1) return FailStart();
  LoadAcmLibrary();
  SetupSoundSystem();
  InitImageModule();
  InitSoftImageHandles();
  SetupMovieHandles();
  if (StartGraphics() < 0) return FailStart();
  ResetTextInputState();
  g_engine.running = 1;
  if (!g_window.windowed) ForceForegroundWindow(g_window.window, 1);
  StartScreenLog();
  SetDrawTarget(DrawTargetBack);
  SetDrawTarget(DrawTargetFront);
  InitializeModelSystem();
  g_engine.starting = 0;
  return 0;
}

int ShutdownEngineUnlocked()
{
  if (!g_engine.running && !g_engine.starting) return 0;
  g_window.ending = 1;
  DeleteAllSoftImages();
  EndScreenLog();
  EndNetwork();
  StopCurrentMusic();
  TerminateModelSystem();
  ShutdownGraphics();
  TermImageModule();
  TermSoftImageHandles();
  ShutdownMovieHandles();
  ShutdownInputDevices();
  ShutdownSoundSystem();
  FreeAcmLibrary();
  DestroyMainWindow();
  EndComLibrary();
  g_engine.running = 0;
  while (PumpMessagesUnlocked() == 0 && !g_window.quit && !g_window.destroyed) {
  }
  UnregisterClassA(g_window.className, g_window.instance);
  DestroyLeftoverWindow();
  SetFileCurrentDir(g_window.startDirectory);
  TermArchiveLayer();
  DumpMemBlocks();
  ReleaseSystemApis();
  return 0;
}

int PumpMessagesUnlocked()
{
  if (g_engine.pumpGuard) return 0;
  g_window.insidePump = 1;
  if (!g_window.window) {
    g_window.insidePump = 0;
    return PumpResult();
  }
  RunMessageLoop();
  if (IsMainThread()) UpdateMenuAutoShow();
  ReplayActivationChanges();
  RunPumpUpkeep();
  g_window.insidePump = 0;
  return PumpResult();
}

int StartEngine()
{
  if (g_engine.running) return 0;
  LockEngine();
  int result = StartEngineUnlocked();
  UnlockEngine();
  return result;
}

int ShutdownEngine()
{
  if (!g_engine.running) return 0;
  LockEngine();
  ShutdownEngineUnlocked();
  UnlockEngine();
  TearDownEngineLock();
  return 0;
}

int PumpMessages()
{
  LockEngine();
  int result = PumpMessagesUnlocked();
  UnlockEngine();
  return result;
}

int ClearEndRequest() { g_engine.endRequest = 0; return 0; }
int SetEndRequest() { g_engine.endRequest = 1; return 0; }
int IsEndRequested() { return g_engine.endRequest; }

void FatalExit(const char* text)
{
  WriteLog(text);
  WriteLog("\n");
  ShutdownEngineUnlocked();
  TearDownEngineLock();
  ExitProcess((UINT)-1);
}

void FatalExitFormat(const char* format, ...)
{
  char text[1024];
  va_list args;
  va_start(args, format);
  FormatTextV(text, sizeof text, format, args);  // bounded: a longer text is cut at 1023 bytes
  va_end(args);
  FatalExit(text);
}

int MustWaitWhileInactive()
{
  if (IsFramePresentInProgress() || g_window.painting) return 0;
  return IsInactive() ? 1 : 0;
}

void WaitWhileInactive()
{
  if (!MustWaitWhileInactive() || g_window.quit || !g_window.window) return;
  while (PumpMessagesUnlocked() == 0 && IsInactive()) {
  }
}
