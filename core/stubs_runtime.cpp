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

SystemApiTable g_systemApis;

// Until the system report lands: winmm and Imm32 bound by full path for input.
static HMODULE LoadFromSystemDirectory(const char* name)
{
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length + lstrlenA(name) + 2 > MAX_PATH) return nullptr;
  lstrcatA(path, "\\");
  lstrcatA(path, name);
  return LoadLibraryA(path);
}
#define BIND(table, name) table.name = reinterpret_cast<decltype(table.name)>(reinterpret_cast<void*>(GetProcAddress(table.module, #name)))
int LoadSystemApis()
{
  if (!g_systemApis.winmm.module && (g_systemApis.winmm.module = LoadFromSystemDirectory("winmm.dll"))) {
    BIND(g_systemApis.winmm, timeGetTime);
    BIND(g_systemApis.winmm, joyGetPosEx);
    BIND(g_systemApis.winmm, joyGetDevCapsA);
  }
  if (!g_systemApis.imm.module && (g_systemApis.imm.module = LoadFromSystemDirectory("imm32.dll"))) {
    BIND(g_systemApis.imm, ImmGetContext);
    BIND(g_systemApis.imm, ImmReleaseContext);
    BIND(g_systemApis.imm, ImmGetOpenStatus);
    BIND(g_systemApis.imm, ImmGetCandidateListA);
    BIND(g_systemApis.imm, ImmGetCompositionStringA);
  }
  if (!g_systemApis.ole.module && (g_systemApis.ole.module = LoadFromSystemDirectory("ole32.dll"))) {
    BIND(g_systemApis.ole, CoCreateInstance);
  }
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  if (version.dwMajorVersion == 6 && version.dwMinorVersion <= 1) g_window.osKind = 0x108 + (int32_t)version.dwMinorVersion;
  return 0;
}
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

uint64_t GetTickUs(int32_t)
{
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (uint64_t)(count.QuadPart / frequency.QuadPart * 1000000 + count.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}
int32_t GetCharSet() { return 0; }
int IsLeadByte(uint8_t byte, int32_t) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
HWND GetMainWindow() { return g_window.window; }
int IsAppActive() { return g_window.active; }
int IsWindowClosing() { return g_window.closing; }
int ReadMousePosition(int32_t* x, int32_t* y) { if (x) *x = 0; if (y) *y = 0; return 0; }
int GetClientScreenRect(RECT* rect) { SetRectEmpty(rect); return 0; }
