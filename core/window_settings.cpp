// Settings and queries on the main window that the game and other modules call, and the
// clipboard. A setting made before start-up is recorded and applied at window creation.
#include "core/core_local.h"
#include <cstring>

HWND GetMainWindow() { return g_window.window; }
HWND GetPaintTargetWindow() { return g_window.window; }
int IsWindowedMode() { return g_window.windowed; }
int IsAppActive() { return g_window.active; }
int IsWindowMinimised() { return g_window.minimised; }
int IsWindowClosing() { return g_window.closing; }
int GetRunInBackgroundFlag() { return 0; }

int QueryDesktopColorBits()
{
  HDC screen = GetDC(nullptr);
  int bits = GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);
  return bits;
}

int QueryDesktopMode(int32_t* width, int32_t* height, int32_t* colorBits)
{
  if (width) *width = g_engine.running ? g_window.desktopWidth : GetSystemMetrics(SM_CXSCREEN);
  if (height) *height = g_engine.running ? g_window.desktopHeight : GetSystemMetrics(SM_CYSCREEN);
  if (colorBits) *colorBits = g_engine.running ? g_window.desktopBits : QueryDesktopColorBits();
  return 0;
}

double GetWindowScale(double* x, double* y)
{
  if (g_window.scaleX <= 0) g_window.scaleX = 1;
  if (g_window.scaleY <= 0) g_window.scaleY = 1;
  double scaleX = g_window.windowed ? g_window.scaleX : 1, scaleY = g_window.windowed ? g_window.scaleY : 1;
  if (x) *x = scaleX;
  if (y) *y = scaleY;
  return scaleX;
}

int ReadMousePosition(int32_t* x, int32_t* y)
{
  POINT cursor;
  GetCursorPos(&cursor);
  int32_t px = cursor.x, py = cursor.y;
  if (g_window.windowed) {
    double scaleX, scaleY;
    GetWindowScale(&scaleX, &scaleY);
    px = (int32_t)((px - g_window.client.left) / scaleX);
    py = (int32_t)((py - g_window.client.top) / scaleY);
  }
  if (x) *x = px;
  if (y) *y = py;
  return 0;
}

int GetClientScreenRect(RECT* rect)
{
  *rect = g_window.client;
  return 0;
}

int SetWindowCaption(const char* text)
{
  CopyStrN(g_window.caption, text, sizeof g_window.caption - 1);
  if (g_window.window) SetWindowTextA(g_window.window, g_window.caption);
  return 0;
}

int SetWindowIconResource(int32_t iconId)
{
  g_window.iconId = iconId;
  if (!g_window.window) return 0;
  WORD id = (WORD)(iconId ? iconId : 32512);
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
  SetClassLongPtrA(g_window.window, GCLP_HICON, (LONG_PTR)icon);
  return 0;
}

int SetWindowedFlag(int32_t windowed)
{
  g_window.windowed = windowed;
  WriteLog(windowed ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
  return 0;
}

int ShowMouseCursor(int32_t setting)
{
  if (setting != -1) g_window.cursorVisible = setting;
  int32_t show = g_window.cursorVisible == 1;
  if (setting != -1 && show == g_window.cursorShown) return 0;
  if (show) {
    while (ShowCursor(TRUE) < 0) {
    }
  } else {
    while (ShowCursor(FALSE) >= 0) {
    }
  }
  PostMessageA(g_window.window, WM_SETCURSOR, (WPARAM)g_window.window, 0);
  g_window.cursorShown = show;
  return 0;
}

int RequestWindowClose()
{
  if (g_window.closing) return 0;
  g_window.closing = 1;
  PostMessageA(g_window.window, WM_CLOSE, 0, 0);
  return 0;
}

int32_t GetOsKind() { return g_window.osKind; }
int32_t GetProcessorCount() { return g_window.processorCount; }

int SetDesktopComposition(int32_t on)
{
  int32_t off = on ? 0 : 1;
  if (off == g_window.compositionOff) return 0;
  if (g_systemApis.dwm.DwmEnableComposition) g_systemApis.dwm.DwmEnableComposition(on ? 1 : 0);
  g_window.compositionOff = off;
  return 0;
}

namespace {

// Length of the clipboard's text, never beyond its block: another program may have left
// it unterminated.
int32_t ReadClipboardBlock(HANDLE block, char* buffer, int32_t bufferSize)
{
  SIZE_T capacity = GlobalSize(block);
  if (!buffer) return (int32_t)capacity + 1;
  const char* text = (const char*)GlobalLock(block);
  if (!text) return -1;
  size_t length = strnlen(text, capacity);
  int32_t result = -1;
  if (length < (size_t)bufferSize) {
    memcpy(buffer, text, length);
    buffer[length] = 0;
    result = 0;
  }
  GlobalUnlock(block);
  return result;
}

}  // namespace

// With a buffer, a text that no longer fits (the clipboard changed since the size query) gives -1.
int ReadClipboardText(char* buffer, int32_t bufferSize)
{
  if (!OpenClipboard(g_window.window)) return -1;
  HANDLE block = GetClipboardData(CF_TEXT);
  int32_t result = block ? ReadClipboardBlock(block, buffer, bufferSize) : -1;
  CloseClipboard();
  return result;
}

int WriteClipboardText(const char* text)
{
  size_t length = strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, length);
  if (!block) return 0;
  memcpy((void*)block, text, length);
  if (!OpenClipboard(g_window.window)) {
    GlobalFree(block);
    return 0;
  }
  EmptyClipboard();
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
  return 0;
}
