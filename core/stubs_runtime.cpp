// Stands in for the runtime services until they are built: the log drops its pieces, the
// allocator is the bare process heap, and there is no main window yet.
#include "core/core_local.h"
#include <cstdarg>
#include <cstdio>

int WriteLog(const char*) { return -1; }
int WriteLogPiece(const char*) { return -1; }
int WriteLogLine(const char*, ...) { return -1; }
int IndentLog() { return 0; }
int OutdentLog() { return 0; }
int StartLog() { return 0; }
int SetLogFolderIfEmpty(const char*) { return 0; }
int StartScreenLog() { return -1; }
int EndScreenLog() { return 0; }

void* MemAlloc(int32_t size, const char*, int32_t) { return size < 0 ? nullptr : HeapAlloc(GetProcessHeap(), 0, (SIZE_T)size); }
void* MemAllocZeroed(int32_t size, const char*, int32_t) { return size < 0 ? nullptr : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)size); }
void* MemRealloc(void* block, int32_t size, const char* name, int32_t line)
{
  if (!block) return MemAlloc(size, name, line);
  return size < 0 ? nullptr : HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, (SIZE_T)size);
}
void MemFree(void* block) { if (block) HeapFree(GetProcessHeap(), 0, block); }
int DumpMemBlocks() { return 0; }

int InitLock(Lock* lock) { InitializeCriticalSection(lock); return 0; }
int DeleteLock(Lock* lock) { DeleteCriticalSection(lock); return 0; }
int EnterLock(Lock* lock) { EnterCriticalSection(lock); return 0; }
int LeaveLock(Lock* lock) { LeaveCriticalSection(lock); return 0; }
int32_t GetTickMs() { return (int32_t)(GetTickCount() & 0x7FFFFFFF); }
void SleepMs(int32_t milliseconds) { Sleep((DWORD)milliseconds); }

int LoadSystemApis() { return 0; }
int ReleaseSystemApis() { return 0; }
int LogSystemInfo() { return 0; }
int InitComLibrary() { return 0; }
int EndComLibrary() { return 0; }
int CreateMainWindow()
{
  g_window.mainThreadId = GetCurrentThreadId();
  g_window.active = 1;
  g_window.quit = 0;
  g_window.destroyed = 0;
  g_window.ending = 0;
  return 0;
}
int DestroyMainWindow()
{
  g_window.destroyed = 1;
  return 0;
}
int ForceForegroundWindow(HWND, int32_t) { return 0; }
int UpdateMenuAutoShow() { return 0; }
int OnActivationChange(uint32_t, int32_t) { return 0; }
int QueryDesktopColorBits()
{
  HDC screen = GetDC(nullptr);
  int bits = GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);
  return bits;
}
int EndNetwork() { return 0; }
int PumpNetMessages(int32_t) { return 0; }

int SetWindowCaption(const char* text) { lstrcpynA(g_window.caption, text, sizeof g_window.caption); return 0; }
int SetWindowIconResource(int32_t) { return 0; }
int ChangeWindowMode(int32_t windowed) { g_window.windowed = windowed != 0; return 0; }
int IsWindowedMode() { return g_window.windowed; }

int32_t TruncDouble(double value) { return (int32_t)value; }
static LONG ClampLong(LONG v, LONG low, LONG high) { return v < low ? low : (v > high ? high : v); }
int ClipRect(RECT* rect, const RECT* clip)
{
  if (rect->right < rect->left) rect->right = rect->left;
  if (rect->bottom < rect->top) rect->bottom = rect->top;
  rect->bottom = ClampLong(rect->bottom, clip->top, clip->bottom);
  rect->top = ClampLong(rect->top, clip->top, clip->bottom);
  rect->right = ClampLong(rect->right, clip->left, clip->right);
  rect->left = ClampLong(rect->left, clip->left, clip->right);
  return 0;
}
int IsMmxUsable() { return 0; }
int GetCharSet() { return 0; }
int IsLeadByte(int byte, int set)
{
  byte &= 0xFF;
  if (set >= 2 && set <= 4) return byte >= 0x80;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
