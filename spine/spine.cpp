// The engine's spine: the one place in the engine that calls every module. Start-up and
// shutdown bring the modules up and down in one fixed order; the pump's per-frame upkeep,
// the reactions to activation and device loss, and the window procedure's forwarding reach
// the modules from here through the hooks it installs in the core, so the core calls
// nothing above it. Graphics plugs in through single calls: StartGraphics and
// ShutdownGraphics and the device reaction ReactToDeviceActivation; fonts, models and the
// filters start and end here, around graphics.
#include "spine/spine.h"
#include "core/lifecycle.h"
#include "filter/filter.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "image/image.h"
#include "input/input.h"
#include "model/model.h"
#include "movie/movie.h"
#include "sound/sound.h"

namespace {

enum : UINT { kMciNotify = 0x3B9, kHookF10 = 0x46F, kHookSecond = 0x470 };

// Virtual keys that text entry receives as control characters.
const struct { WPARAM key; uint8_t character; } kTextEntryKeys[] = {
  {VK_DELETE, 0x10}, {VK_LEFT, 0x1D}, {VK_RIGHT, 0x1C}, {VK_UP, 0x1E}, {VK_DOWN, 0x1F},
  {VK_HOME, 0x1A}, {VK_END, 0x19}, {VK_PRIOR, 0x17}, {VK_NEXT, 0x15}};

// The display lists the size, or 320 x 240 may be emulated.
bool IsFullScreenSizeOffered(int32_t width, int32_t height)
{
  int32_t count = CountDisplayModes();
  for (int32_t i = 0; i < count; ++i) {
    DisplayModeEntry entry;
    ReadDisplayModeEntry(&entry, i);
    if (entry.width == width && entry.height == height) return true;
  }
  return width == 320 && height == 240 && IsHardwareRenderingAllowed();
}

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

// The modules' part of start-up, after the main window exists; -1 fails start-up as a whole.
int StartModules()
{
  if (SetupInputDevices() == -1) return -1;
  LoadAcmLibrary();
  SetupSoundSystem();
  InitImageModule();
  InitSoftImageHandles();
  SetupMovieHandles();
  if (StartGraphics() < 0) return -1;
  InitializeFontSystem();
  StartGraphicFilters();
  ResetTextInputState();
  return 0;
}

// Every end step does nothing for a module that was never set up.
void EndModules()
{
  DeleteAllSoftImages();
  EndScreenLog();
  EndNetwork();
  StopCurrentMusic();
  TerminateModelSystem();
  TerminateFontSystem();
  ShutdownGraphics();
  TermImageModule();
  TermSoftImageHandles();
  ShutdownMovieHandles();
  ShutdownInputDevices();
  ShutdownSoundSystem();
  FreeAcmLibrary();
}

void DestroyLeftoverWindow()
{
  while (g_window.window) {
    HWND found = FindWindowA(g_window.className, nullptr);
    if (found != g_window.window) break;
    DestroyWindow(found);
    Sleep(100);
  }
}

void RefillSoundsOnOneProcessor()
{
  if (g_window.processorCount > 1) return;  // the streaming thread refills them
  ProcessAllStreamSounds();
  RefillAllSoftSoundPlayers();
}

void PauseMedia()
{
  PauseAllMovies();
  SuspendSoundHandles(1);
  SuspendSoftSoundPlayers(1);
}

void ResumeMedia()
{
  ResumeAllMovies();
  SuspendSoundHandles(0);
  SuspendSoftSoundPlayers(0);
}

// Back-buffer drawing is repainted at once for a whole-window paint, else at most every 64 ms.
void RepaintRunningWindow(const RECT& area)
{
  if (GetDrawTarget() != DrawTargetBack) return;
  int32_t wait = GetVSyncWait();
  SetVSyncWait(0);
  RECT client;
  GetClientRect(g_window.window, &client);
  if (EqualRect(&area, &client)) {
    RefreshScreen();
  } else if (!g_window.repaintPending) {
    g_window.repaintPending = 1;
    g_window.lastRepaintMs = GetTickMs();
  } else if (GetTickMs() - g_window.lastRepaintMs > 64) {
    RefreshScreen();
    g_window.lastRepaintMs = GetTickMs();
  }
  SetVSyncWait(wait);
}

void FillWithBackdrop(HDC dc, const RECT& area)
{
  int32_t red = 0, green = 0, blue = 0;
  HBRUSH brush = QueryBackdropColor(&red, &green, &blue) ? CreateSolidBrush(RGB(red, green, blue)) : nullptr;
  FillRect(dc, &area, brush ? brush : (HBRUSH)GetStockObject(BLACK_BRUSH));
  if (brush) DeleteObject(brush);
}

void CloseForDisplayChange()
{
  WriteLog("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
  WriteLog("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
  RequestWindowClose();
}

void OnDisplayChange(WPARAM wParam, LPARAM lParam)
{
  if (!g_window.windowed || g_window.modeChanging) return;
  int32_t width = 0, height = 0, bits = 0;
  QueryScreenSizeAndBits(&width, &height, &bits);
  int32_t newBits = (int32_t)wParam, newWidth = LOWORD(lParam), newHeight = HIWORD(lParam);
  if (newBits == bits && newWidth == width && newHeight == height) return;
  bool incompatible = !HasGraphicRestoreHandler() || newBits == 24 || newBits == 8 || newWidth < width ||
                      newHeight < height;
  if (incompatible) CloseForDisplayChange();
  else ResumeAllMovies();
}

void OnKeyDown(WPARAM key)
{
  for (const auto& row : kTextEntryKeys)
    if (row.key == key) PushInputChar(row.character);
}

void OnChar(WPARAM character)
{
  if (character == 10) character = 13;
  bool passes = character >= 32 || character == 1 || character == 3 || character == 8 || character == 9 ||
                character == 13 || character == 16 || character == 22 || character == 24 || character == 27;
  if (passes) PushInputChar((uint8_t)character);
}

bool IsImeMessage(UINT message)
{
  return message == WM_IME_STARTCOMPOSITION || message == WM_IME_ENDCOMPOSITION || message == WM_IME_COMPOSITION ||
         message == WM_IME_SETCONTEXT || message == WM_IME_NOTIFY;
}

}  // namespace

// ---- Start-up and shutdown ------------------------------------------------------------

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
  if (RefuseSecondInstance() != 0) {
    g_engine.starting = 0;
    return -1;
  }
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
  if (StartModules() == -1) return FailStart();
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
  EndModules();
  DestroyMainWindow();
  DeleteAllTextEntryHandles();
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

namespace {

// ---- What the pump asks of the modules ------------------------------------------------

int RunPumpUpkeep()
{
  RefillSoundsOnOneProcessor();
  if (!g_window.quit) RunMainThreadRequests();
  PollMusicPlayback();
  RefreshKeyboardState(0);
  UpdatePadVibrationTimers();
  PumpNetMessages(1);
  g_engine.pumpGuard = 1;
  ProcessTextEntry();
  g_engine.pumpGuard = 0;
  return 0;
}

int ServeWhileInactive()
{
  PumpNetMessages(1);
  RefillSoundsOnOneProcessor();
  RunMainThreadRequests();
  Sleep(24);
  return 0;
}

int RepaintScreen() { return RefreshScreen(); }

int UpdateMenuAutoShow()
{
  if (g_window.windowed) return 0;
  int32_t x = 0, y = 0;
  ReadMousePosition(&x, &y);
  if (!IsDeviceInUse() || y > 60) ShowMouseCursor(g_window.cursorVisible);
  return 0;
}

// ---- What the window asks of graphics -------------------------------------------------

int ReadScreenSize(int32_t* width, int32_t* height) { return GetEffectiveScreenSize(width, height); }

int ReadBaseClientSize(int32_t* width, int32_t* height)
{
  if (IsScreen320Emulated()) {
    *width = 640;
    *height = 480;
    return 0;
  }
  return GetEffectiveScreenSize(width, height);
}

int PrepareFullScreen()
{
  int32_t width = 0, height = 0;
  GetEffectiveScreenSize(&width, &height);
  if (!IsFullScreenSizeOffered(width, height)) return -1;
  ApplyScreen320Emulation();
  return 0;
}

int ApplyScreenModeChange() { return ChangeScreenMode(-1, -1, -1, 1, -1); }

int RefreshMaskAfterMove()
{
  if (GetDrawTarget() != DrawTargetFront) return 0;
  SetMaskActive(0);
  SetMaskActive(GetMaskRequest());
  return 0;
}

// ---- Reactions to window events -------------------------------------------------------

// Deactivation pauses media; the pads drop to shared use unless full screen was given up,
// where reactivation rebuilds the device and takes them again.
int ReactToActivation(int32_t active)
{
  int device = ReactToDeviceActivation(active, g_engine.running);
  if (device == kDeviceClosedWindow) return -1;
  if (active) ResumeMedia();
  else PauseMedia();
  if (active || device != kDeviceReleased) ReacquireInputDevices();
  ApplyJoypadVibration();
  return 0;
}

int PaintClientArea(HDC dc, const RECT& area)
{
  if (g_engine.running) RepaintRunningWindow(area);
  else FillWithBackdrop(dc, area);
  return 0;
}

bool ForwardWithOwnResult(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
  if (IsImeMessage(message)) {
    *result = HandleImeMessage(window, message, wParam, lParam);
    return true;
  }
  if (message == WM_NCHITTEST && !g_window.windowed && IsDeviceInUse() && (int16_t)HIWORD(lParam) < 8) {
    *result = HTMENU;
    return true;
  }
  return false;
}

void ForwardBeforeDefault(UINT message, WPARAM wParam, LPARAM lParam)
{
  switch (message) {
    case WM_DISPLAYCHANGE: OnDisplayChange(wParam, lParam); break;
    case WM_KEYDOWN: OnKeyDown(wParam); break;
    case WM_CHAR: OnChar(wParam); break;
    case kMciNotify: HandleMidiNotify(); break;
    case kHookF10: wParam == 1 ? SetHookF10Flag() : ClearHookF10Flag(); break;
    case kHookSecond: wParam == 1 ? SetHookSecondFlag() : ClearHookSecondFlag(); break;
    default: break;
  }
}

const SpineHooks kSpineHooks = {ShutdownEngineUnlocked, RunPumpUpkeep, ServeWhileInactive, RepaintScreen,
                                UpdateMenuAutoShow, IsFramePresentInProgress, ReadScreenSize,
                                ReadBaseClientSize, PrepareFullScreen, ApplyScreenModeChange,
                                RefreshMaskAfterMove, ReactToActivation, PaintClientArea,
                                ForwardWithOwnResult, ForwardBeforeDefault};

}  // namespace

// ---- The game's calls -----------------------------------------------------------------

int StartEngine()
{
  if (g_engine.running) return 0;
  InstallSpineHooks(kSpineHooks);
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
