// The engine's one top-level window: its state record, creation and destruction, the
// switch between windowed and full-screen mode, and the activation state (the spine reacts).
#include "core/core_local.h"
#include <cstring>

namespace {

// There is no sizing border or maximise box, so the user cannot drag the window to another size;
// its size comes from the code.
const DWORD kWindowedStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
const DWORD kWindowedExStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
const DWORD kFullScreenStyle = WS_POPUP;
const DWORD kFullScreenExStyle = WS_EX_TOPMOST;

// Setting GWL_STYLE replaces the whole style, so a window already on screen must keep WS_VISIBLE
// in it. Before styledOnce is set the bit is left out, and the window is created hidden until
// ShowWindowForMode.
DWORD WindowedStyle() { return kWindowedStyle | (g_window.styledOnce ? WS_VISIBLE : 0); }

// Keeps the settings made before start-up and the facts of earlier start-up steps.
void ResetWindowState()
{
  // Fields not copied back below, such as styledOnce, quit and timerPeriod, start again at zero. A
  // new setting that may be made before CreateMainWindow has to be added to this list or it is
  // lost.
  MainWindowState kept = g_window;
  memset(&g_window, 0, sizeof g_window);
  g_window.window = kept.window;
  g_window.windowed = kept.windowed;
  g_window.processorCount = kept.processorCount;
  g_window.osKind = kept.osKind;
  g_window.mmx = kept.mmx;
  g_window.iconId = kept.iconId;
  g_window.scaleX = kept.scaleX;
  g_window.scaleY = kept.scaleY;
  g_window.compositionOff = kept.compositionOff;
  memcpy(g_window.caption, kept.caption, sizeof kept.caption);
  memcpy(g_window.className, kept.className, sizeof kept.className);
  memcpy(g_window.startDirectory, kept.startDirectory, sizeof kept.startDirectory);
}

// Marks the run as ending and returns -1, so a caller can fail with a single return statement.
int FailCreation()
{
  g_window.quit = 1;
  SetEndRequest();
  return -1;
}

void LogMemoryReport()
{
  double total = 0, available = 0;
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  // osKind comes from LogSystemInfo, which must have run first; without it the kind is 0 and the
  // older call below is used.
  if (g_window.osKind >= 0x106 && GlobalMemoryStatusEx(&status)) {
    total = (double)status.ullTotalPhys;
    available = (double)status.ullAvailPhys;
  }
  // A total still at 0 means that the extended query was skipped or failed.
  if (total == 0) {
    MEMORYSTATUS old = {};
    old.dwLength = sizeof old;
    GlobalMemoryStatus(&old);
    total = (double)old.dwTotalPhys;
    available = (double)old.dwAvailPhys;
  }
  const double mb = 1048576.0;
  WriteLogLine("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total / mb, available / mb);
  char text[64];
  FormatText(text, sizeof text, "%.2fMB\n", available / mb);
  OutputDebugStringA(text);
}

void ReadDesktop()
{
  g_window.desktopWidth = GetSystemMetrics(SM_CXSCREEN);
  g_window.desktopHeight = GetSystemMetrics(SM_CYSCREEN);
  g_window.desktopBits = QueryDesktopColorBits();
}

// Counts for up to one second how often each clock's reading changes; the finer one wins.
void ChooseTimer()
{
  // Fills perfCounter and counterFrequency, which the choice below starts from.
  QueryPerformanceFrequencyFlag();
  // The period is remembered because timeEndPeriod must later get the same value as
  // timeBeginPeriod; EndWindowServices does that.
  g_window.timerPeriod = ReadTimerMinPeriod();
  DWORD(WINAPI * timeGetTime)() = g_systemApis.winmm.timeGetTime;
  if (g_systemApis.winmm.timeBeginPeriod) g_systemApis.winmm.timeBeginPeriod(g_window.timerPeriod);
  // With one of the clocks missing there is nothing to compare, and perfCounter already tells
  // which one to use.
  if (!g_window.perfCounter || !timeGetTime) return;
  WriteLog("タイマーの精度を検査します\n");
  int32_t timerChanges = 0, counterChanges = 0;
  DWORD start = timeGetTime(), lastTime = start;
  LARGE_INTEGER lastCount, count;
  QueryPerformanceCounter(&lastCount);
  // The loop stops as soon as either clock has changed 60 times. A fine counter that changes on
  // nearly each pass gets there at once, while a 1 ms timer has hardly moved. The unsigned
  // subtraction stays right when the millisecond clock wraps.
  while (timeGetTime() - start < 1000 && timerChanges < 60 && counterChanges < 60) {
    DWORD now = timeGetTime();
    QueryPerformanceCounter(&count);
    if (now != lastTime) ++timerChanges;
    if (count.QuadPart != lastCount.QuadPart) ++counterChanges;
    lastTime = now;
    lastCount = count;
  }
  WriteLogLine("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerChanges, counterChanges);
  WriteLogPiece(" ");
  // A tie keeps the performance counter. Clearing perfCounter is what records the choice of the
  // multimedia timer.
  if (timerChanges > counterChanges) {
    WriteLogLine("Multi Media Timer を使用します Timer 精度 : %d.00 ms ", (int)g_window.timerPeriod);
    g_window.perfCounter = 0;
  } else {
    WriteLogLine("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ", (double)g_window.counterFrequency / 1000.0);
  }
  WriteLogPiece(" ");
}

void ChooseCharSet()
{
  // A character set chosen before start-up wins over the system's.
  if (GetCharSet() != 0) return;
  // Maps the system's OEM code page to the set numbers IsLeadByte knows: 949 gives set 2, for
  // example. Other pages fall back to set 1 with code page 0, the Windows default page.
  static const struct { UINT oem; int32_t set; } kSets[] = {{932, 1}, {949, 2}, {950, 3}, {936, 4}};
  UINT oem = GetOEMCP();
  for (const auto& row : kSets)
    if (row.oem == oem) {
      SetCharSet(row.set);
      SetCodePage((int32_t)oem);
      return;
    }
  SetCharSet(1);
  SetCodePage(0);
}

void ChooseClassName()
{
  // A name set earlier is kept. Otherwise the caption is used, so two programs with the same
  // caption count as two instances of one. CopyStrN may write 256 bytes here: 255 characters and
  // the terminator.
  if (!g_window.className[0]) CopyStrN(g_window.className, g_window.caption[0] ? g_window.caption : "Q123987V", 255);
}

bool IsAnotherInstanceRunning()
{
  WriteLogPiece("ソフトの二重起動検査... ");
  // The search is by class name, so it must run before this process creates its own window, or it
  // would find itself.
  if (FindWindowA(g_window.className, nullptr)) {
    WriteLog("二重起動されています、ソフトを終了します\n");
    return true;
  }
  WriteLog("二重起動はされていませんでした\n");
  return false;
}

void RegisterWindowClass()
{
  WNDCLASSA windowClass = {};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = EngineWindowProc;
  windowClass.hInstance = g_window.instance;
  windowClass.hIcon = LoadIconA(g_window.instance, MAKEINTRESOURCEA(g_window.iconId ? g_window.iconId : 32512));
  windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
  // With a null brush Windows does not paint the background, so the old picture is not wiped
  // before new drawing.
  windowClass.hbrBackground = (HBRUSH)GetStockObject(NULL_BRUSH);
  windowClass.lpszClassName = g_window.className;
  WriteLogPiece("ウインドウクラスを登録します... ");
  if (RegisterClassA(&windowClass)) WriteLog("登録に成功しました\n");
  else FailCreation();
}

// A scale of 0 or less, such as a field left unset, counts as 1.0.
double ScaleOf(double scale) { return scale <= 0 ? 1.0 : scale; }

// A client size times the window scale, each truncated toward zero.
void ScaleClientSize(int32_t* width, int32_t* height)
{
  *width = (int32_t)(*width * ScaleOf(g_window.scaleX));
  *height = (int32_t)(*height * ScaleOf(g_window.scaleY));
}

// The outer rectangle of a windowed client area, centred on the desktop.
RECT CentredWindowRect(int32_t clientWidth, int32_t clientHeight)
{
  RECT outer = {0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&outer, WindowedStyle(), FALSE, kWindowedExStyle);
  int32_t width = outer.right - outer.left, height = outer.bottom - outer.top;
  // AdjustWindowRectEx puts the frame at negative offsets from the client area. If 640 x 480 grows
  // to {-3, -26, 643, 483}, the outer size is 646 x 509; on a 1920 x 1080 desktop x is 637 - 3 =
  // 634 and y is 285 - 26 = 259. An area larger than the desktop gives negative positions.
  int32_t x = (g_window.desktopWidth - width) / 2 + outer.left;
  int32_t y = (g_window.desktopHeight - height) / 2 + outer.top;
  return {x, y, x + width, y + height};
}

HWND CreateWindowForMode()
{
  int32_t width, height;
  // The hook must be set before a window is created, as it supplies both sizes. The window scale
  // is applied to the windowed size but not to the full-screen one.
  g_spineHooks.readBaseClientSize(&width, &height);
  if (g_window.windowed) {
    WriteLog("ウインドウモード起動用のウインドウを作成します\n");
    // This just records the wish; ShowWindowForMode passes it to ShowMouseCursor once the window
    // exists.
    g_window.cursorVisible = 1;
    ScaleClientSize(&width, &height);
    RECT r = CentredWindowRect(width, height);
    return CreateWindowExA(kWindowedExStyle, g_window.className, g_window.caption, WindowedStyle(), r.left, r.top,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr, g_window.instance, nullptr);
  }
  WriteLog("フルスクリーンモード用のウインドウを作成します\n");
  g_window.cursorVisible = 0;
  return CreateWindowExA(kFullScreenExStyle, g_window.className, g_window.caption, kFullScreenStyle, 0, 0, width,
                         height, nullptr, nullptr, g_window.instance, nullptr);
}

void ReadClientOnScreen()
{
  RECT client;
  GetClientRect(g_window.window, &client);
  // GetClientRect counts from the window's own client corner, so both corners are converted.
  // g_window.client therefore holds screen coordinates.
  POINT topLeft = {client.left, client.top}, bottomRight = {client.right, client.bottom};
  ClientToScreen(g_window.window, &topLeft);
  ClientToScreen(g_window.window, &bottomRight);
  g_window.client = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

void EnableIme(BOOL enable)
{
  // The entry is null where User32 does not export it, and the call is then skipped.
  if (g_systemApis.user.WINNLSEnableIME) g_systemApis.user.WINNLSEnableIME(g_window.window, enable);
}

int ShowWindowForMode()
{
  WriteLog("ウインドウの作成に成功しました\n");
  WriteLog("ウインドウを表示します\n");
  ShowWindow(g_window.window, SW_SHOW);
  UpdateWindow(g_window.window);
  // These flags are set after ShowWindow and UpdateWindow, which can run the window procedure
  // before they return, so the values here override what those messages stored.
  g_window.closing = 0;
  g_window.destroyed = 0;
  g_window.active = 1;
  if (!g_window.windowed) {
    WriteLog("カーソルを不可視にしました\n");
    SetCursor(nullptr);
  }
  WriteLog("ＩＭＥを無効にしました\n");
  EnableIme(FALSE);
  if (g_window.windowed) ReadClientOnScreen();
  ShowMouseCursor(g_window.cursorVisible);
  g_window.ending = 0;
  BringWindowToTop(g_window.window);
  FitWindowToScreen();
  // Cleared last: until then OnActivationChange just records the state, so the activation hook is
  // not called on a half-prepared window.
  g_window.creating = 0;
  return 0;
}

void PlaceWindowedStyle()
{
  WriteLogPiece("ウインドウスタイルをウインドウモード用に変更します... ");
  SetWindowLongPtrA(g_window.window, GWL_EXSTYLE, kWindowedExStyle);
  SetWindowLongPtrA(g_window.window, GWL_STYLE, WindowedStyle());
  int32_t width, height;
  g_spineHooks.readScreenSize(&width, &height);
  ScaleClientSize(&width, &height);
  RECT r = CentredWindowRect(width, height);
  // HWND_NOTOPMOST takes away the topmost state left by full-screen mode, and SWP_FRAMECHANGED
  // makes Windows apply the new frame. The second call then raises the window above other normal
  // ones.
  SetWindowPos(g_window.window, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
  SetWindowPos(g_window.window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, 0);
  ReadClientOnScreen();
  // A window larger than the desktop may start off screen. A client left of -8 gives dx = 8, which
  // moves the window so that its client area starts at 0; the client record is then read again.
  int32_t dx = g_window.client.left < 0 ? -g_window.client.left : 0;
  int32_t dy = g_window.client.top < 0 ? -g_window.client.top : 0;
  if (dx || dy) {
    SetWindowPos(g_window.window, HWND_TOP, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, 0);
    ReadClientOnScreen();
  }
  ShowMouseCursor(1);
  WriteLog("完了\n");
}

void PlaceFullScreenStyle()
{
  WriteLogPiece("ウインドウスタイルをフルスクリーンモード用に変更します... ");
  int32_t width, height;
  g_spineHooks.readBaseClientSize(&width, &height);
  SetWindowLongPtrA(g_window.window, GWL_EXSTYLE, kFullScreenExStyle);
  SetWindowLongPtrA(g_window.window, GWL_STYLE, kFullScreenStyle);
  // A popup without a frame at 0, 0 has the same client and outer rectangle, so the record is set
  // directly.
  g_window.client = {0, 0, width, height};
  ShowWindow(g_window.window, SW_SHOW);
  UpdateWindow(g_window.window);
  SetWindowPos(g_window.window, HWND_TOPMOST, 0, 0, width, height, SWP_NOREDRAW | SWP_FRAMECHANGED);
  ShowMouseCursor(0);
  WriteLog("完了\n");
}

// Restores what the window changed in the system and waits until the window is gone.
void CloseMainWindow()
{
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
  EnableIme(TRUE);
  g_window.cursorVisible = 1;
  if (!g_window.cursorShown) {
    // ShowCursor changes a counter, and the pointer shows when it is 0 or more. From -3 the calls
    // return -2, -1 and 0, and the loop ends.
    while (ShowCursor(TRUE) < 0) {
    }
    PostMessageA(g_window.window, WM_SETCURSOR, (WPARAM)g_window.window, 0);
    g_window.cursorShown = 1;
  }
  RequestWindowClose();
  // A class cannot be unregistered while a window of it exists, so messages are pumped until
  // destroyed is set. A non-zero result from the pump also ends the wait.
  while (PumpMessagesUnlocked() == 0 && !g_window.destroyed) {
  }
  UnregisterClassA(g_window.className, g_window.instance);
}

// Ends what window creation starts before its double-start check, so a refused second
// instance or a window that could not be made leaves nothing behind. Each step does
// nothing when its service was not started.
void EndWindowServices()
{
  StopAsyncLoadWorkers();
  TermFileHandleType();
  TermAsyncLoadSystem();
  // Windows expects each timeBeginPeriod to be matched by a timeEndPeriod with the same value.
  // Zeroing the field afterwards keeps a second call from ending the period twice.
  if (g_window.timerPeriod && g_systemApis.winmm.timeEndPeriod) g_systemApis.winmm.timeEndPeriod(g_window.timerPeriod);
  g_window.timerPeriod = 0;
}

}  // namespace

int QueryPerformanceFrequencyFlag()
{
  LARGE_INTEGER frequency;
  // The frequency is read only if the query succeeded; otherwise the flag and the stored frequency
  // are both 0.
  g_window.perfCounter = QueryPerformanceFrequency(&frequency) && frequency.QuadPart != 0;
  g_window.counterFrequency = g_window.perfCounter ? frequency.QuadPart : 0;
  return g_window.perfCounter;
}

// Runs before the log is started, which empties Log.txt: a second instance must leave the
// running one's log whole, so its refusal is added to the end of that log instead.
int RefuseSecondInstance()
{
  ChooseClassName();
  if (!FindWindowA(g_window.className, nullptr)) return 0;
  ContinueLog();
  // Called for its log messages; its result is ignored, so the start is refused even if the other
  // window closes in the meantime.
  IsAnotherInstanceRunning();
  return FailCreation();
}

int CreateMainWindow()
{
  // Must come first, since the steps below fill the record that this clears. The desktop size has
  // to be known before the window is centred, and the double-start check has to precede window
  // creation. Failed exits do not undo earlier steps; DestroyMainWindow does that.
  ResetWindowState();
  g_window.instance = GetModuleHandleA(nullptr);
  g_window.mainThreadId = GetCurrentThreadId();
  InitAsyncLoadSystem(g_window.mainThreadId);
  InitFileHandleType();
  ChooseClassName();
  LogMemoryReport();
  ReadDesktop();
  ChooseTimer();
  SeedRandomState((uint32_t)GetTickMs());
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);
  ChooseCharSet();
  if (IsAnotherInstanceRunning()) return FailCreation();
  g_window.creating = 1;
  RegisterWindowClass();
  // Filled in after the class name was chosen, so this default caption does not become the class
  // name.
  if (!g_window.caption[0]) CopyStr(g_window.caption, "Qovra");
  g_window.window = CreateWindowForMode();
  if (!g_window.window) {
    FailCreation();
    return WriteLog("ウインドウの作成に失敗しました\n");
  }
  ShowWindowForMode();
  // Workers start last, with the window already shown. If they fail the window still exists and is
  // closed by DestroyMainWindow.
  if (StartAsyncLoadWorkers(g_window.processorCount) != 0) {
    WriteLog("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
    return FailCreation();
  }
  return 0;
}

int DestroyMainWindow()
{
  // The services can be running without a window, for instance after a refused second start, so
  // they are ended in either case.
  if (g_window.window) CloseMainWindow();
  EndWindowServices();
  return 0;
}

int ChangeWindowMode(int32_t windowed)
{
  WriteLog("ChangeWindowMode実行 \n");
  if (windowed == g_window.windowed) return 0;
  // The hook may refuse the switch with -1. It is asked before any state changes, so a refusal
  // leaves the current mode intact.
  if (!windowed && g_window.window && g_spineHooks.prepareFullScreen() == -1) return -1;
  // Set before the restyle so that WindowedStyle keeps the window visible and FitWindowToScreen
  // does not style it again.
  g_window.styledOnce = 1;
  SetWindowedFlag(windowed);
  // Before the window exists only the flag matters; CreateWindowForMode reads it later.
  if (!g_window.window) return 0;
  g_window.modeChanging = 1;
  ApplyWindowStyle();
  int result = g_spineHooks.applyScreenModeChange();
  g_window.modeChanging = 0;
  return result;
}

int ApplyWindowStyle()
{
  if (!g_window.window) return 0;
  // The branch follows the stored flag, so ChangeWindowMode sets that flag before calling this.
  if (g_window.windowed) PlaceWindowedStyle();
  else PlaceFullScreenStyle();
  SetActiveWindow(g_window.window);
  PostMessageA(g_window.window, WM_SETCURSOR, (WPARAM)g_window.window, 0);
  return 0;
}

int FitWindowToScreen()
{
  if (!g_window.window) return 0;
  int32_t width, height;
  if (g_window.windowed) g_spineHooks.readScreenSize(&width, &height);
  else g_spineHooks.readBaseClientSize(&width, &height);
  ScaleClientSize(&width, &height);
  RECT outer, client;
  GetWindowRect(g_window.window, &outer);
  if (!GetClientRect(g_window.window, &client)) return 0;
  // The frame is whatever the outer size has beyond the client size. An outer 646 x 509 around 640
  // x 480 leaves 6 and 29, so a wanted client of 800 x 600 needs 806 x 629.
  int32_t frameWidth = (outer.right - outer.left) - (client.right - client.left);
  int32_t frameHeight = (outer.bottom - outer.top) - (client.bottom - client.top);
  MoveWindow(g_window.window, outer.left, outer.top, width + frameWidth, height + frameHeight, TRUE);
  if (g_window.windowed && !g_window.styledOnce) {
    // Set before the call because WindowedStyle reads it. It also limits this first restyle to one
    // run.
    g_window.styledOnce = 1;
    ApplyWindowStyle();
  }
  return 0;
}

int OnWindowMoved(LPARAM lParam)
{
  int32_t width = g_window.client.right - g_window.client.left;
  int32_t height = g_window.client.bottom - g_window.client.top;
  // The cast to int16_t keeps negative positions, as on a monitor left of the main one: 0xFFF8
  // becomes -8, not 65528. The message carries no size, so the old width and height are kept.
  g_window.client.left = (int16_t)LOWORD(lParam);
  g_window.client.top = (int16_t)HIWORD(lParam);
  g_window.client.right = g_window.client.left + width;
  g_window.client.bottom = g_window.client.top + height;
  return g_spineHooks.refreshMaskAfterMove();
}

int OnActivationChange(uint32_t wParam, int32_t)
{
  int32_t active = LOWORD(wParam) != 0;
  if (g_window.creating) {
    g_window.active = active;
    return 0;
  }
  // A non-zero high word means that the window is minimised, which counts as inactive even if the
  // low word says active: 0x00010001 gives 0.
  if (HIWORD(wParam)) active = 0;
  // Repeated messages with the same state stop here, so the hook runs just on a real change.
  if (active == g_window.active) return 0;
  g_window.active = active;
  return g_spineHooks.reactToActivation(active);
}

int ForceForegroundWindow(HWND window, int32_t topmost)
{
  DWORD ownThread = GetWindowThreadProcessId(window, nullptr);
  DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  // Windows may refuse a foreground change asked for by a background thread. Joining the input
  // queues of both threads and setting the lock timeout to 0 gets past that, so the old timeout is
  // read first and restored afterwards.
  AttachThreadInput(ownThread, foregroundThread, TRUE);
  DWORD timeout = 0;
  SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (PVOID)0, 0);
  SetForegroundWindow(window);
  // For this action the value itself travels in the pointer argument, not its address.
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (PVOID)(uintptr_t)timeout, 0);
  AttachThreadInput(ownThread, foregroundThread, FALSE);
  if (topmost) SetWindowPos(g_window.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
  return 0;
}
