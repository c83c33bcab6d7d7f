// The main window's procedure: turns window events into engine state and hands what the
// other modules react to (input method, keys, paint, display and media messages) to the
// spine through its hooks. Activation changes are queued while the pump runs and replayed after its loop.
#include "core/core_local.h"

namespace {

enum : UINT { kSocketNotify = 0x505 };

void DrainAsyncLoader()
{
  if (g_window.quit || g_window.closing) return;
  while (CountQueuedAsyncJobs() > 0) {
    RunMainThreadRequests();
    Sleep(g_window.processorCount > 1 ? 0 : 2);
  }
}

void OnActivateMessage(WPARAM wParam, int32_t fromActivateApp)
{
  DrainAsyncLoader();
  ActivationQueue& queue = g_window.activations;
  if (g_window.insidePump && !g_window.creating && queue.count < kActivationQueueSize) {
    queue.entries[queue.writeIndex] = {(uint32_t)wParam, fromActivateApp};
    queue.writeIndex = (queue.writeIndex + 1) % kActivationQueueSize;
    queue.count += 1;
    return;
  }
  OnActivationChange((uint32_t)wParam, fromActivateApp);
}

void OnDestroy()
{
  WriteLog("ウインドウが破棄されようとしています\n");
  g_window.destroyed = 1;
  PostQuitMessage(0);
  g_window.quit = 1;
  SetEndRequest();
  WriteLog("ソフトを終了する準備が整いました\n");
}

void HideCursorIfHidden()
{
  if (g_window.cursorShown) return;
  SetCursor(nullptr);
  while (ShowCursor(FALSE) >= 0) {
  }
}

bool OnPaint(HWND window)
{
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return false;
  if (g_window.windowed) {
    g_window.painting = 1;
    g_spineHooks.paintClientArea(dc, paint.rcPaint);
    g_window.painting = 0;
  }
  EndPaint(window, &paint);
  return true;
}

void OnSizing(WPARAM edge, RECT* rect)
{
  RECT outer, client;
  GetWindowRect(g_window.window, &outer);
  GetClientRect(g_window.window, &client);
  SizingInput in;
  in.proposed = *rect;
  in.edge = (int32_t)edge;
  in.frameWidth = (outer.right - outer.left) - (client.right - client.left);
  in.frameHeight = (outer.bottom - outer.top) - (client.bottom - client.top);
  g_spineHooks.readScreenSize(&in.screenWidth, &in.screenHeight);
  in.desktopWidth = g_window.desktopWidth;
  in.desktopHeight = g_window.desktopHeight;
  double scale = 1;
  *rect = ApplySizingRule(in, &scale);
  g_window.scaleX = g_window.scaleY = scale;
}

bool IsCursorMessage(UINT message)
{
  return message == WM_SETCURSOR || message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP ||
         message == WM_RBUTTONDOWN || message == WM_RBUTTONUP || message == WM_MBUTTONDOWN || message == WM_MBUTTONUP;
}

// Messages whose handling decides the result themselves; false sends the rest on to the default.
bool HandleWithOwnResult(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
  if (message == WM_CLOSE) {
    WriteLog("ウインドウを閉じようとしています\n");
    DestroyWindow(g_window.window);
    if (g_window.ending == 0) g_window.ending = 4;
    *result = 0;
    return true;
  }
  if (message == kSocketNotify) {
    *result = OnSocketMessage(window, message, wParam, lParam);
    return true;
  }
  if (message == WM_SYSCOMMAND && (wParam == SC_MONITORPOWER || wParam == SC_SCREENSAVE)) {
    *result = 1;
    return true;
  }
  if (message == WM_PAINT && OnPaint(window)) {
    *result = 0;
    return true;
  }
  return false;
}

void HandleBeforeDefault(UINT message, WPARAM wParam, LPARAM lParam)
{
  switch (message) {
    case WM_DESTROY: OnDestroy(); break;
    case WM_MOVE:
      if (g_window.windowed && !g_window.modeChanging) OnWindowMoved(lParam);
      break;
    case WM_SIZE:
      g_window.minimised = wParam == SIZE_MINIMIZED;
      if (wParam != SIZE_MAXIMIZED) FitWindowToScreen();
      break;
    case WM_ACTIVATE: OnActivateMessage(wParam, 0); break;
    case WM_ACTIVATEAPP:
      if (wParam == 0) OnActivateMessage(wParam, 1);
      break;
    case WM_SIZING:
      if (g_window.windowed) OnSizing(wParam, (RECT*)lParam);
      break;
    case WM_MOVING:
      if (!g_window.windowed) GetWindowRect(g_window.window, (RECT*)lParam);
      break;
    default:
      if (IsCursorMessage(message)) HideCursorIfHidden();
  }
}

}  // namespace

RECT ApplySizingRule(const SizingInput& in, double* scale)
{
  const int32_t W = in.screenWidth, H = in.screenHeight, fw = in.frameWidth, fh = in.frameHeight;
  int32_t cw = (in.proposed.right - in.proposed.left) - fw;
  int32_t ch = (in.proposed.bottom - in.proposed.top) - fh;
  if (cw + fw > in.desktopWidth) cw = in.desktopWidth - fw;
  if (ch + fh > in.desktopHeight) ch = in.desktopHeight - fh;
  bool byWidth = in.edge == WMSZ_LEFT || in.edge == WMSZ_RIGHT ||
                 (in.edge != WMSZ_TOP && in.edge != WMSZ_BOTTOM && (double)ch / H < (double)cw / W);
  if (byWidth) {
    if (cw + fw > in.desktopWidth) cw = in.desktopWidth - fw;
    ch = cw * H / W;
    *scale = (double)cw / W;
  } else {
    if (ch + fh > in.desktopHeight) ch = in.desktopHeight - fh;
    cw = ch * W / H;
    *scale = (double)ch / H;
  }
  if (cw < 128 || ch < 128) {
    if (W > H) {
      ch = 128;
      cw = W * 128 / H;
    } else {
      cw = 128;
      ch = H * 128 / W;
    }
    *scale = (double)cw / W;
  }
  RECT r = in.proposed;
  const int32_t e = in.edge;
  if (e == WMSZ_LEFT || e == WMSZ_TOPLEFT || e == WMSZ_BOTTOMLEFT) r.left = r.right - cw - fw;
  if (e == WMSZ_RIGHT || e == WMSZ_TOPRIGHT || e == WMSZ_BOTTOM || e == WMSZ_BOTTOMRIGHT) r.right = r.left + cw + fw;
  if (e == WMSZ_TOP || e == WMSZ_TOPLEFT || e == WMSZ_TOPRIGHT) r.top = r.bottom - ch - fh;
  else r.bottom = r.top + ch + fh;
  return r;
}

LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  LRESULT result = 0;
  if (HandleWithOwnResult(window, message, wParam, lParam, &result)) return result;
  if (g_spineHooks.forwardWithOwnResult(window, message, wParam, lParam, &result)) return result;
  HandleBeforeDefault(message, wParam, lParam);
  g_spineHooks.forwardBeforeDefault(message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}
