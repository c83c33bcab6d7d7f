// Stands in for the runtime services until they are built: the log drops its pieces, the
// allocator is the bare process heap, and there is no main window yet.
#include "core/core_local.h"
#include <cstdarg>
#include <cstdio>

// Gives the rest of the engine callable services with minimal bodies: logging, network and COM
// calls return fixed codes, while memory, locks, threads and the desktop colour query go straight
// to Win32. The window calls set flags in the shared g_window record without creating a window.
// Threads start in two stages: CreateParkedThread launches one that suspends itself, and
// ResumeThreadObject lets it go on to its function. The double-byte text helpers share the
// IsLeadByte test.
int WriteLog(const char*) { return -1; }
int WriteLogPiece(const char*) { return -1; }
int WriteLogLine(const char*, ...) { return -1; }
int IndentLog() { return 0; }
int OutdentLog() { return 0; }
int StartLog() { return 0; }
int SetLogFolderIfEmpty(const char*) { return 0; }
int StartScreenLog() { return -1; }
int EndScreenLog() { return 0; }

// A negative size is refused before the cast, which would turn -1 into a huge SIZE_T.
void* MemAlloc(int32_t size, const char*, int32_t) { return size < 0 ? nullptr : HeapAlloc(GetProcessHeap(), 0, (SIZE_T)size); }
void* MemAllocZeroed(int32_t size, const char*, int32_t) { return size < 0 ? nullptr : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)size); }
void* MemRealloc(void* block, int32_t size, const char* name, int32_t line)
{
  // HeapReAlloc needs an existing block, so null becomes a first allocation, whose bytes are not
  // zeroed; growth of an existing block is. When resizing fails the old block stays valid, so the
  // caller must keep its pointer until the result is checked.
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

int FileTimeToDateTime(const FILETIME* fileTime, DateTimeRecord* out)
{
  FILETIME local;
  SYSTEMTIME time = {};
  FileTimeToLocalFileTime(fileTime, &local);
  FileTimeToSystemTime(&local, &time);
  *out = {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
  return 0;
}

static DWORD WINAPI ParkedThreadEntry(void* parameter)
{
  // The object is read again after the suspension, so it must stay alive until the thread has been
  // resumed and its function has returned.
  ThreadObject* object = static_cast<ThreadObject*>(parameter);
  SuspendThread(GetCurrentThread());
  object->function(object, object->argument);
  return 0;
}

int CreateParkedThread(ThreadObject* object, ThreadFunction function, intptr_t argument)
{
  object->function = function;
  object->argument = argument;
  DWORD id = 0;
  object->thread = CreateThread(nullptr, 0, ParkedThreadEntry, object, 0, &id);
  object->threadId = id;
  return object->thread ? 0 : -1;
}

int32_t ResumeThreadObject(ThreadObject* object)
{
  // ResumeThread reports the suspend count from before the call: a parked thread had 1 and gives
  // 1, a thread already running had 0 and gives 0.
  DWORD previous = ResumeThread(object->thread);
  return previous == 0 ? 0 : 1;
}

void SuspendCurrentThread() { SuspendThread(GetCurrentThread()); }

int SetThreadPriorityLevel(ThreadObject* object, int32_t level)
{
  static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                    THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST};
  // Levels outside 0 to 3 leave the priority as it was and still return 0.
  if (level >= 0 && level < 4) SetThreadPriority(object->thread, kPriorities[level]);
  return 0;
}

int CloseThreadObject(ThreadObject* object)
{
  // Closing the handle does not stop the thread. Clearing the field makes a second call harmless.
  if (object->thread) CloseHandle(object->thread);
  object->thread = nullptr;
  return 0;
}

int GetCharSet() { return 1; }

int IsLeadByte(int byte, int charSet)
{
  // Undoes sign extension: a char of -127 becomes 0x81.
  byte &= 0xFF;
  if (charSet >= 2 && charSet <= 4) return byte >= 0x80;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

int ClassifyDoubleByte(const char* text, int32_t index, int charSet)
{
  // The scan starts at the beginning because a trail byte can look like a lead byte or a letter.
  // With charSet 1 and the bytes 0x83 0x41 0x42, index 0 gives 1, index 1 gives 2, index 2 gives 0
  // and index 3 gives -1.
  for (int32_t i = 0; text[i]; ++i) {
    int lead = IsLeadByte((unsigned char)text[i], charSet) && text[i + 1];
    if (i == index) return lead ? 1 : 0;
    if (lead && i + 1 == index) return 2;
    i += lead;
  }
  return -1;
}

char* UpperStr(char* text)
{
  for (; *text; ++text) {
    if (IsLeadByte((unsigned char)*text, GetCharSet())) {
      if (!text[1]) break;
      // Steps over the trail byte, which may have the value of a lower-case letter and must not be
      // changed.
      ++text;
    } else if (*text >= 'a' && *text <= 'z') {
      *text = (char)(*text - 'a' + 'A');
    }
  }
  return text;
}
