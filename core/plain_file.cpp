// Plain files: read-only disk files, read directly or by a reader thread of their own that
// reads ahead into a 128 KB cache; plus directory search, the current directory and
// temporary files.
#include "core/core.h"
#include "core/files_local.h"
#include <atomic>
#include <cstring>

namespace {

// Reads files in one of two ways: directly on the caller's thread, or, when caching or
// asynchronous reading is asked for, through a reader thread that takes one command at a time. The
// caller waits until the thread is idle, fills in the command's fields and signals it; the thread
// signals back when done and, if it has a cache, reads ahead between commands. Position and end
// flag stay on the caller's side. Closing waits for the thread to end before freeing what it uses.
// The directory and temporary file functions share none of this state.
constexpr int32_t kCacheSize = 131072;

enum ReaderCommand { kCommandOpen, kCommandClose, kCommandRead, kCommandSeek, kCommandEnd };

// The mailbox between caller and thread: the caller may write the request fields only while
// doneEvent is signalled.
struct FileReader {
  ThreadObject thread;
  HANDLE file;
  HANDLE commandEvent;  // manual reset, signalled when a command waits
  HANDLE doneEvent;     // manual reset, signalled while the thread is idle
  int32_t command;
  int32_t ended;
  int32_t openFailed;
  char path[MAX_PATH];
  uint8_t* destination;
  int32_t readPosition;
  int32_t readLength;
  int32_t delivered;  // bytes a read really brought, so a short read is not a success
  int32_t seekPosition;
};

}  // namespace

struct PlainFile {
  // Used in direct mode only; a threaded file reads through reader.file.
  HANDLE file;
  int32_t threaded;
  int32_t useCache;
  int32_t async;
  int32_t atEnd;
  int32_t position;
  int32_t size;
  FileReader reader;
  uint8_t* cache;
  // File offset of cache[0]; the cacheFill bytes from there on are contiguous.
  int32_t cacheStart;
  std::atomic<int32_t> cacheFill;  // the reader's, read by the tests while it reads ahead
};

namespace {

HANDLE OpenForReading(const char* path)
{
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool MoveTo(HANDLE file, int64_t position)
{
  LARGE_INTEGER to;
  to.QuadPart = position;
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

// A failed read and a length of zero or less both come back as 0 bytes, just like the end of the
// file.
int32_t ReadSome(HANDLE file, void* buffer, int32_t length)
{
  DWORD got = 0;
  if (length <= 0 || !ReadFile(file, buffer, (DWORD)length, &got, nullptr)) return 0;
  return (int32_t)got;
}

// Appends behind what is cached: with cacheStart 1000 and cacheFill 500 it reads from offset 1500
// into cache + 500, at most 130572 bytes. The move is needed because other reads use the same file
// pointer.
void ReadAhead(PlainFile* f)
{
  FileReader& r = f->reader;
  if (r.file == INVALID_HANDLE_VALUE || f->cacheFill >= kCacheSize) return;
  if (!MoveTo(r.file, (int64_t)f->cacheStart + f->cacheFill)) return;
  f->cacheFill += ReadSome(r.file, f->cache + f->cacheFill, kCacheSize - f->cacheFill);
}

void EmptyCacheAt(PlainFile* f, int32_t position)
{
  f->cacheStart = position;
  f->cacheFill = 0;
}

// Takes what it can from the cache, then the rest from the file. With 300 bytes cached, a read of
// 1000 at 5000 copies 300, reads 700 from 5300 and restarts the cache at 6000.
void RunRead(PlainFile* f)
{
  FileReader& r = f->reader;
  int32_t cached = f->cacheFill;
  // Only a cache that begins exactly at the read position is used; there is no search inside it.
  if (f->cache && f->cacheStart == r.readPosition && cached) {
    int32_t n = cached < r.readLength ? cached : r.readLength;
    memcpy(r.destination, f->cache, (size_t)n);
    r.destination += n;
    r.delivered += n;
    r.readPosition += n;
    f->cacheStart += n;
    r.readLength -= n;
    f->cacheFill -= n;
    // Shifts the rest to the front so that cache[0] again matches cacheStart; the ranges may
    // overlap, hence memmove.
    memmove(f->cache, f->cache + n, (size_t)f->cacheFill);
  }
  if (r.readLength > 0) {
    int32_t got = MoveTo(r.file, r.readPosition) ? ReadSome(r.file, r.destination, r.readLength) : 0;
    r.delivered += got;
    if (f->cache) EmptyCacheAt(f, r.readPosition + got);
  }
}

void CloseReaderFile(FileReader& r)
{
  if (r.file != INVALID_HANDLE_VALUE) CloseHandle(r.file);
  // Marks the file as closed, so the call at thread end does nothing after a close command.
  r.file = INVALID_HANDLE_VALUE;
}

// Runs one command; false when the thread is to end.
bool RunCommand(PlainFile* f)
{
  FileReader& r = f->reader;
  switch (r.command) {
    case kCommandOpen:
      r.file = OpenForReading(r.path);
      if (r.file != INVALID_HANDLE_VALUE) return true;
      // Returning false ends the thread, so a failed open needs no end command.
      r.openFailed = 1;
      return false;
    case kCommandClose: CloseReaderFile(r); return true;
    case kCommandRead: RunRead(f); return true;
    case kCommandSeek:
      MoveTo(r.file, r.seekPosition);
      if (f->cache) EmptyCacheAt(f, r.seekPosition);
      return true;
    case kCommandEnd: return false;
    default: return true;
  }
}

void WaitForCommand(PlainFile* f)
{
  // Without a cache there is nothing to do between commands. With one, each 100 ms without a
  // command brings one ReadAhead, and a command that arrives during it waits for it to finish.
  if (!f->cache) {
    WaitForSingleObject(f->reader.commandEvent, INFINITE);
    return;
  }
  while (WaitForSingleObject(f->reader.commandEvent, 100) == WAIT_TIMEOUT) ReadAhead(f);
}

void RunFileAccessThread(ThreadObject*, void* argument)
{
  PlainFile* f = static_cast<PlainFile*>(argument);
  FileReader& r = f->reader;
  for (;;) {
    WaitForCommand(f);
    // The event is manual reset; left signalled, it would run the same command again.
    ResetEvent(r.commandEvent);
    ResetEvent(r.doneEvent);
    if (!RunCommand(f)) break;
    SetEvent(r.doneEvent);
  }
  CloseReaderFile(r);
  r.ended = 1;
  // The loop was left without signalling, and whoever waits in open or close would otherwise hang.
  SetEvent(r.doneEvent);
}

void HandOver(PlainFile* f, int32_t command)
{
  WaitForSingleObject(f->reader.doneEvent, INFINITE);
  f->reader.command = command;
  // Cleared here, before the thread is woken: otherwise a WaitUntilIdle right after this call
  // could see the old signal and return before the command has run.
  ResetEvent(f->reader.doneEvent);
  SetEvent(f->reader.commandEvent);
}

void WaitUntilIdle(PlainFile* f) { WaitForSingleObject(f->reader.doneEvent, INFINITE); }

// doneEvent is signalled while the thread is still running its last steps, so idle alone does not
// allow its memory and handles to be freed.
void WaitForThreadEnd(FileReader& r)
{
  DWORD code = STILL_ACTIVE;
  while (GetExitCodeThread(r.thread.handle, &code) && code == STILL_ACTIVE) Sleep(1);
}

// The thread must have ended or never started. It also cleans up a half-finished open, hence the
// tests on the events; f goes last because the reader lies inside it.
void FreeThreaded(PlainFile* f)
{
  MemFree(f->cache);
  CloseThreadObject(&f->reader.thread);
  if (f->reader.commandEvent) CloseHandle(f->reader.commandEvent);
  if (f->reader.doneEvent) CloseHandle(f->reader.doneEvent);
  MemFree(f);
}

// A parked thread is resumed until the resume reaches it suspended.
void StartParked(ThreadObject* thread)
{
  while (ResumeThreadObject(thread) == 0) Sleep(0);
}

// Takes over f: on failure it is freed here and the caller gets null.
PlainFile* OpenThreaded(PlainFile* f, const char* path)
{
  if (f->useCache) {
    f->cache = static_cast<uint8_t*>(MemAlloc(kCacheSize, "file cache", 0));
    if (!f->cache) {
      MemFree(f);
      WriteLog("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
      return nullptr;
    }
  }
  FileReader& r = f->reader;
  // Set before the thread starts, because a cached reader may try to read ahead before the open
  // command arrives.
  r.file = INVALID_HANDLE_VALUE;
  r.commandEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Starts signalled, as an idle thread would leave it, so that the first HandOver does not block.
  r.doneEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (!r.commandEvent || !r.doneEvent || CreateParkedThread(&r.thread, RunFileAccessThread, f) == -1) {
    FreeThreaded(f);
    WriteLog("ファイルアクセス専用スレッドの作成に失敗しました\n");
    return nullptr;
  }
  SetThreadPriorityLevel(&r.thread, 0);
  StartParked(&r.thread);
  lstrcpynA(r.path, path, MAX_PATH);
  HandOver(f, kCommandOpen);
  WaitUntilIdle(f);
  if (r.openFailed) {
    WaitForThreadEnd(r);
    FreeThreaded(f);
    WriteLog("ファイルのオープンに失敗しました\n");
    return nullptr;
  }
  return f;
}

// Sizes above the 31-bit positions of the stream layer are refused.
bool TakeSize(HANDLE file, int32_t* size)
{
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s) || s.QuadPart > 0x7FFFFFFF) return false;
  *size = (int32_t)s.QuadPart;
  return true;
}

}  // namespace

PlainFile* PlainFileOpen(const char* path, int useCache, int, int async)
{
  PlainFile* f = static_cast<PlainFile*>(MEM_ALLOC_ZEROED(sizeof(PlainFile)));
  if (!f) return nullptr;
  f->threaded = useCache || async;
  f->useCache = useCache != 0;
  f->async = async != 0;
  // Opened on the caller's thread in both modes, to get the size and to fail early. A threaded
  // file is then closed and opened again by its own thread.
  HANDLE file = OpenForReading(path);
  bool sized = file != INVALID_HANDLE_VALUE && TakeSize(file, &f->size);
  if (!sized) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    MemFree(f);
    return nullptr;
  }
  if (!f->threaded) {
    f->file = file;
    return f;
  }
  CloseHandle(file);
  return OpenThreaded(f, path);
}

int PlainFileClose(PlainFile* f)
{
  if (!f->threaded) {
    int result = CloseHandle(f->file) ? 0 : -1;
    MemFree(f);
    return result;
  }
  // HandOver first waits for any asynchronous read still running, so the caller's buffer is no
  // longer written to after the close.
  HandOver(f, kCommandEnd);
  WaitUntilIdle(f);
  WaitForThreadEnd(f->reader);
  FreeThreaded(f);
  return -1;
}

int32_t PlainFileTell(PlainFile* f) { return f->position; }
// For a threaded file, the count of the latest read, final only once the file is idle.
int32_t PlainFileDeliveredBytes(PlainFile* f) { return f->threaded ? f->reader.delivered : 0; }
int32_t PlainFileSize(PlainFile* f) { return f->size; }
int32_t PlainFileCachedBytes(PlainFile* f) { return f->cache ? f->cacheFill.load() : 0; }
int PlainFileAtEnd(PlainFile* f) { return f->atEnd ? -1 : 0; }
int PlainFileIsIdle(PlainFile* f)
{
  // The zero timeout only polls the event; direct files always count as idle.
  return !f->threaded || WaitForSingleObject(f->reader.doneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int PlainFileSeek(PlainFile* f, int32_t offset, int origin)
{
  int64_t target = 0;
  if (origin == 0) target = offset;
  else if (origin == 1) target = (int64_t)f->position + offset;
  else if (origin == 2) target = (int64_t)f->size + offset;
  // Out of range is refused, not clamped, but a target beyond the file's size is accepted and the
  // next read reports the end.
  if (target < 0 || target > 0x7FFFFFFF) return -1;
  if (!f->threaded) {
    if (!MoveTo(f->file, target)) return -1;
  } else {
    // HandOver waits too, but only after seekPosition has been written, so the wait must come
    // first.
    WaitUntilIdle(f);
    f->reader.seekPosition = (int32_t)target;
    HandOver(f, kCommandSeek);
  }
  f->position = (int32_t)target;
  f->atEnd = 0;
  return 0;
}

// Only whole elements are read; a direct read that fails reports 0 elements.
size_t PlainFileRead(void* buffer, size_t size, size_t count, PlainFile* f)
{
  if (size == 0) return 0;
  if (f->position >= f->size) {
    f->atEnd = 1;
    return 0;
  }
  size_t remaining = (size_t)(f->size - f->position);
  // With 10 bytes left and elements of 4, two are read. With 3 left the count becomes 0, which
  // sets atEnd though bytes remain. The cap also keeps the byte count within 31 bits.
  if (count > remaining / size) count = remaining / size;
  if (count == 0) {
    f->atEnd = 1;
    return 0;
  }
  int32_t bytes = (int32_t)(count * size);
  size_t result = count;
  if (!f->threaded) {
    result = (size_t)ReadSome(f->file, buffer, bytes) / size;
  } else {
    WaitUntilIdle(f);  // the command fields belong to the thread until it is idle
    f->reader.destination = static_cast<uint8_t*>(buffer);
    f->reader.readPosition = f->position;
    f->reader.readLength = bytes;
    f->reader.delivered = 0;
    HandOver(f, kCommandRead);
    // An asynchronous read returns the requested count at once; the buffer must stay valid until
    // PlainFileIsIdle gives 1, and PlainFileDeliveredBytes then tells what arrived.
    if (!f->async) {
      WaitUntilIdle(f);
      result = (size_t)f->reader.delivered / size;
    }
  }
  f->position += bytes;
  return result;
}

int PlainSetCurrentDir(const char* path) { return SetCurrentDirectoryA(path); }
int PlainGetCurrentDir(char* buffer) { return (int)GetCurrentDirectoryA(MAX_PATH, buffer); }

namespace {

void FillFoundFileInfo(FoundFileInfo* info, const WIN32_FIND_DATAA& data)
{
  // The caller may pass null to learn only whether there is a match.
  if (!info) return;
  lstrcpynA(info->name, data.cFileName, sizeof info->name);
  info->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  info->sizeLow = data.nFileSizeLow;
  info->sizeHigh = data.nFileSizeHigh;
  FileTimeToDateTime(&data.ftCreationTime, &info->creationTime);
  FileTimeToDateTime(&data.ftLastWriteTime, &info->lastWriteTime);
}

}  // namespace

// Already delivers the first match; the returned handle must go to PlainFindClose.
intptr_t PlainFindFirst(const char* pattern, FoundFileInfo* info)
{
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  FillFoundFileInfo(info, data);
  return (intptr_t)find;
}

int PlainFindNext(intptr_t find, FoundFileInfo* info)
{
  WIN32_FIND_DATAA data;
  // The end of the matches and a real failure both give -1.
  if (!FindNextFileA((HANDLE)find, &data)) return -1;
  FillFoundFileInfo(info, data);
  return 0;
}

int PlainFindClose(intptr_t find) { return FindClose((HANDLE)find) ? 0 : -1; }

HANDLE CreateTempFile(char* pathOut)
{
  char folder[MAX_PATH];
  DWORD length = GetTempPathA(256, folder);
  // When the buffer is too small, GetTempPathA returns the size it needs, so a larger value means
  // the folder was not filled.
  if (length == 0 || length > 256) return nullptr;
  if (folder[length - 1] != '\\') lstrcatA(folder, "\\");
  char name[MAX_PATH];
  if (!GetTempFileNameA(folder, "tmp", 0, name)) return nullptr;
  char full[MAX_PATH];
  MakeFullPath(name, full, nullptr);
  // With a unique number of 0, GetTempFileNameA has already created the file, and CREATE_NEW below
  // would fail on it.
  DeleteFileA(full);
  HANDLE file = CreateFileA(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;  // a failed creation gives no handle
  if (pathOut) lstrcpyA(pathOut, full);
  return file;
}
