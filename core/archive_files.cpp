// The archive-aware file set behind the stream table: an open first looks for a QVA archive
// named after a folder of the path (the outermost wins) and only then goes to the disk.
#include "core/core_local.h"
#include "core/files_local.h"

namespace {

constexpr int32_t kArchiveSlots = 4096;
constexpr int32_t kFileSlots = 32768;
// A handle is this tag in the top four bits with the slot index below it: slot 5 becomes
// 0xF0000005. Thus no valid handle is 0, the value VfsOpen returns on failure.
constexpr uint32_t kHandleTag = 0xF0000000u;
constexpr size_t kArchivePathBytes = 256;

// refCount counts the open files and searches that use the archive. At zero the archive stays open
// for the next use until ReleaseUnusedArchives runs.
struct ArchiveSlot {
  int32_t refCount;
  ArchiveContext context;
  char path[kArchivePathBytes];
};

// inArchive decides which half is valid: archiveSlot and stream when set, file when not.
struct VfsFileSlot {
  int32_t inArchive;
  PlainFile* file;
  int32_t archiveSlot;
  ArchiveFileStream stream;
};

struct FindHandle {
  int32_t inArchive;
  int32_t archiveSlot;
  ArchiveFindState* state;
  intptr_t diskFind;
};

struct ArchiveLayerState {
  ArchiveSlot* archives[kArchiveSlots];
  int32_t archiveCount;
  VfsFileSlot* files[kFileSlots];
  int32_t fileCount;
  // cachePath holds the archive's path with its extension, and this length covers the folder part
  // alone. cacheSlot is only a hint, since the slot may have been emptied or reused;
  // AcquireArchive compares the path again.
  int32_t cacheLength;  // folder length of the last archive found, 0 = empty
  char cachePath[MAX_PATH];
  int32_t cacheSlot;
  Lock lock;
  int32_t ready;
};
ArchiveLayerState g_archives;

void EnsureLayer()
{
  if (g_archives.ready) return;
  InitLock(&g_archives.lock);
  g_archives.ready = 1;
}

// Returns null for a value wider than 32 bits, a wrong tag, an index out of range or an empty
// slot, so the callers need just one test.
VfsFileSlot* FileOf(StreamHandle handle)
{
  uint64_t wide = (uint64_t)(uintptr_t)handle;
  if (wide > 0xFFFFFFFFull) return nullptr;
  uint32_t value = (uint32_t)wide;
  uint32_t index = value & 0x0FFFFFFFu;
  if ((value & 0xF0000000u) != kHandleTag || index >= (uint32_t)kFileSlots) return nullptr;
  return g_archives.files[index];
}

void LowerArchiveCount(int32_t slot)
{
  ArchiveSlot* archive = g_archives.archives[slot];
  if (archive && archive->refCount > 0) archive->refCount--;
}

int32_t OpenArchiveInto(int32_t slot, const char* path, int mode, int noWait)
{
  ArchiveContext context;
  ClearArchiveContext(&context);
  int opened = mode == 1 ? LoadArchiveToMemory(&context, path, nullptr, noWait) : OpenArchiveStreaming(&context, path, nullptr);
  if (opened == -1) return -1;
  ArchiveSlot* archive = static_cast<ArchiveSlot*>(MEM_ALLOC_ZEROED(sizeof(ArchiveSlot)));
  if (!archive) {
    DisposeArchive(&context);
    return -1;
  }
  // The copy takes over the memory and files of the local context, which must therefore not be
  // disposed. The pointers inside stay right because they lead to separate blocks, not into the
  // context itself.
  archive->context = context;
  archive->refCount = 1;
  lstrcpynA(archive->path, path, kArchivePathBytes);
  g_archives.archives[slot] = archive;
  g_archives.archiveCount++;
  return slot;
}

bool HoldsArchive(int32_t slot, const char* path)
{
  return slot >= 0 && slot < kArchiveSlots && g_archives.archives[slot] && !strcmp(g_archives.archives[slot]->path, path);
}

// Each success adds one reference that the caller must give back with LowerArchiveCount. The
// archive is searched for under its path first, so one already open is shared.
int32_t AcquireArchive(int32_t hint, const char* path, int mode, int noWait)
{
  if (HoldsArchive(hint, path)) {
    g_archives.archives[hint]->refCount++;
    return hint;
  }
  int32_t freeSlot = -1;
  // The scan stops once it has seen as many archives as are open. With slots 0, 2 and 3 in use it
  // notes slot 1 as free and ends after slot 3.
  for (int32_t slot = 0, seen = 0; slot < kArchiveSlots && seen < g_archives.archiveCount; ++slot) {
    if (!g_archives.archives[slot]) {
      freeSlot = slot;
      continue;
    }
    ++seen;
    if (HoldsArchive(slot, path)) {
      g_archives.archives[slot]->refCount++;
      return slot;
    }
  }
  // Unused archives are closed only when the table is full. If a slot is still free after that,
  // the search for one below is sure to end.
  if (g_archives.archiveCount == kArchiveSlots) ReleaseUnusedArchives();
  if (g_archives.archiveCount == kArchiveSlots) return -1;
  if (freeSlot == -1)
    for (freeSlot = 0; g_archives.archives[freeSlot];) ++freeSlot;
  return OpenArchiveInto(freeSlot, path, mode, noWait);
}

// Copies the inside path (after the folder and its separator) when asked for.
void WriteOutputs(int32_t slot, int32_t* slotOut, const char* archivePath, char* archivePathOut,
                  const char* inside, char* insideOut)
{
  *slotOut = slot;
  if (archivePathOut) lstrcpynA(archivePathOut, archivePath, MAX_PATH);
  if (insideOut) lstrcpynA(insideOut, inside, MAX_PATH);
}

bool CacheHit(const char* full)
{
  int32_t length = g_archives.cacheLength;
  // The character after the folder must be a separator, or the cached folder "C:\DATA" would also
  // claim "C:\DATA2\A.PNG".
  return length > 0 && !strncmp(full, g_archives.cachePath, (size_t)length) &&
         (full[length] == '\\' || full[length] == '/');
}

// Tries the archive of the folder full[0, length) and remembers it on success.
int32_t TryFolder(const char* full, size_t length)
{
  char archivePath[MAX_PATH];
  // The five bytes are the extension and its terminator. The limit keeps the path whole in the
  // slot's 256-byte field, where a cut one would not compare equal later.
  if (length + 5 > kArchivePathBytes - 1) return -1;
  memcpy(archivePath, full, length);
  lstrcpyA(archivePath + length, ".QVA");
  int32_t slot = AcquireArchive(-1, archivePath, 0, 0);
  if (slot == -1) return -1;
  g_archives.cacheLength = (int32_t)length;
  lstrcpyA(g_archives.cachePath, archivePath);
  g_archives.cacheSlot = slot;
  return slot;
}

// The full path, upper-cased, against the process's own current directory.
int MakeArchiveFullPath(char* output, const char* path)
{
  char current[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, current);
  UpperStr(current);
  return BuildFullPath(path, output, current, true);
}

// For "C:\DATA\IMG\A.PNG" the archives tried are "C:.QVA", "C:\DATA.QVA" and "C:\DATA\IMG.QVA" in
// turn; if the second opens, the inside path is "IMG\A.PNG". The cached folder is asked before
// this walk. On success the caller holds a reference to the slot.
int FindArchiveOnPath(const char* path, int32_t* slotOut, char* archivePathOut, char* insideOut)
{
  char full[MAX_PATH];
  MakeArchiveFullPath(full, path);
  if (CacheHit(full)) {
    int32_t slot = AcquireArchive(g_archives.cacheSlot, g_archives.cachePath, 0, 0);
    if (slot == -1) return -1;
    WriteOutputs(slot, slotOut, g_archives.cachePath, archivePathOut, full + g_archives.cacheLength + 1, insideOut);
    return 0;
  }
  // The two leading backslashes of a network path are passed over, as the empty component between
  // them would end the search at once.
  size_t i = (full[0] == '\\' && full[1] == '\\') ? 2 : 0;
  for (;;) {
    size_t start = i;
    while (full[i] && full[i] != '\\' && full[i] != '/') i += IsLeadByte((unsigned char)full[i], GetCharSet()) && full[i + 1] ? 2 : 1;
    if (!full[i] || i == start) return -1;  // the file name itself is never a candidate
    int32_t slot = TryFolder(full, i);
    if (slot != -1) {
      WriteOutputs(slot, slotOut, g_archives.cachePath, archivePathOut, full + i + 1, insideOut);
      return 0;
    }
    ++i;
  }
}

int32_t FreeFileIndex()
{
  for (int32_t i = 0; i < kFileSlots; ++i)
    if (!g_archives.files[i]) return i;
  return -1;
}

// Opens the file of a new slot; false when it cannot be opened (the log says why).
bool OpenIntoSlot(VfsFileSlot* f, const char* path, int useCache, int async)
{
  char inside[MAX_PATH];
  if (FindArchiveOnPath(path, &f->archiveSlot, nullptr, inside) == -1) {
    // The disk is tried only when no archive lies on the path. A file missing from an archive that
    // was found is a failure.
    f->file = PlainFileOpen(path, useCache, 1, async);
    return f->file != nullptr;
  }
  f->inArchive = 1;
  ArchiveContext* archive = &g_archives.archives[f->archiveSlot]->context;
  // The context is shared by all files and searches of this archive, and the inside path counts
  // from the root, so the current folder is reset before each lookup.
  EnterArchivePath(archive, "\\", 0, nullptr);
  if (OpenArchiveFile(&f->stream, archive, inside, async) == 0) return true;
  WriteLog("ＱＶＡファイルの中に指定のファイルは見つかりませんでした\n");
  LowerArchiveCount(f->archiveSlot);
  return false;
}

}  // namespace

// Archives with references are kept, because open streams and searches point into their contexts
// and tables.
int ReleaseUnusedArchives()
{
  for (int32_t slot = 0; slot < kArchiveSlots; ++slot) {
    ArchiveSlot* archive = g_archives.archives[slot];
    if (!archive || archive->refCount > 0) continue;
    DisposeArchive(&archive->context);
    MemFree(archive);
    g_archives.archives[slot] = nullptr;
    g_archives.archiveCount--;
  }
  return 0;
}

int InitArchiveLayer()
{
  if (g_archives.ready) return -1;
  EnsureLayer();
  ReleaseUnusedArchives();
  return 0;
}

int TermArchiveLayer()
{
  if (!g_archives.ready) return -1;
  ReleaseUnusedArchives();
  ReleaseKeptArchiveBuffer();
  DeleteLock(&g_archives.lock);
  g_archives.ready = 0;
  return 0;
}

StreamHandle VfsOpen(const char* path, int useCache, int, int async)
{
  EnsureLayer();
  // The lock is held for the whole open: the slot tables, the cache and the archive's current
  // folder are all shared.
  EnterLock(&g_archives.lock);
  if (g_archives.fileCount >= kFileSlots) {
    LeaveLock(&g_archives.lock);
    WriteLog("同時に開けるファイルの数が限界を超えました\n");
    return 0;
  }
  // The count tested above shows that a slot is free, so the index is not -1.
  int32_t index = FreeFileIndex();
  VfsFileSlot* f = static_cast<VfsFileSlot*>(MEM_ALLOC_ZEROED(sizeof(VfsFileSlot)));
  if (!f) {
    LeaveLock(&g_archives.lock);
    WriteLog("ファイルの情報を格納するメモリの確保に失敗しました\n");
    return 0;
  }
  if (!OpenIntoSlot(f, path, useCache, async)) {
    MemFree(f);
    LeaveLock(&g_archives.lock);
    return 0;
  }
  g_archives.files[index] = f;
  g_archives.fileCount++;
  LeaveLock(&g_archives.lock);
  return (StreamHandle)(uint32_t)((uint32_t)index | kHandleTag);
}

int VfsClose(StreamHandle handle)
{
  EnsureLayer();
  EnterLock(&g_archives.lock);
  VfsFileSlot* f = FileOf(handle);
  if (!f) {
    LeaveLock(&g_archives.lock);
    return -1;
  }
  if (f->inArchive) {
    // Lowering the count only marks the archive as unused and closes nothing, so the stream can
    // still be closed after it.
    LowerArchiveCount(f->archiveSlot);
    CloseArchiveFile(&f->stream);
  } else {
    PlainFileClose(f->file);
  }
  MemFree(f);
  g_archives.files[(uint32_t)handle & 0x0FFFFFFFu] = nullptr;
  g_archives.fileCount--;
  LeaveLock(&g_archives.lock);
  return 0;
}

int32_t VfsTell(StreamHandle handle)
{
  VfsFileSlot* f = FileOf(handle);
  if (!f) return -1;
  return f->inArchive ? TellArchiveFile(&f->stream) : PlainFileTell(f->file);
}

int VfsSeek(StreamHandle handle, int32_t offset, int origin)
{
  VfsFileSlot* f = FileOf(handle);
  if (!f) return -1;
  return f->inArchive ? SeekArchiveFile(&f->stream, offset, origin) : PlainFileSeek(f->file, offset, origin);
}

// In an archive a trailing partial element is consumed but not counted.
size_t VfsRead(void* buffer, size_t size, size_t count, StreamHandle handle)
{
  VfsFileSlot* f = FileOf(handle);
  if (!f) return (size_t)-1;
  if (!f->inArchive) return PlainFileRead(buffer, size, count, f->file);
  // The byte count is handed on as int32_t, so a product that would not fit is refused by a
  // division, before it is formed.
  if (size == 0 || count > (size_t)0x7FFFFFFF / size) return 0;
  // With 10 bytes left, a request for five elements of 4 bytes moves the position by 10 and
  // returns 2.
  return (size_t)ReadArchiveFile(&f->stream, buffer, (int32_t)(size * count)) / size;
}

// Both the end of the file in an archive and an invalid handle give -1.
int VfsAtEnd(StreamHandle handle)
{
  VfsFileSlot* f = FileOf(handle);
  if (!f) return -1;
  return f->inArchive ? IsArchiveFileAtEnd(&f->stream) : PlainFileAtEnd(f->file);
}

// For an archive file this also finishes a read that has arrived, so its bytes are plain once the
// result is 1.
int VfsIsIdle(StreamHandle handle)
{
  VfsFileSlot* f = FileOf(handle);
  if (!f) return -1;
  return f->inArchive ? PollArchiveFile(&f->stream) : PlainFileIsIdle(f->file);
}

int VfsIsOnDisk(StreamHandle handle)
{
  VfsFileSlot* f = FileOf(handle);
  return f && !f->inArchive ? 1 : 0;
}

int VfsSetCurrentDir(const char* path)
{
  PlainSetCurrentDir(path);
  return 0;
}

int VfsGetCurrentDir(char* buffer)
{
  // The caller's buffer must have room for 256 bytes.
  GetCurrentDirectoryA(256, buffer);
  return 0;
}

// The handle is the address of the FindHandle, which lives until VfsFindClose. In an archive the
// search keeps its reference for as long, so the folder tables it walks stay in memory.
intptr_t VfsFindFirst(const char* pattern, FoundFileInfo* info)
{
  EnsureLayer();
  FindHandle* find = static_cast<FindHandle*>(MEM_ALLOC_ZEROED(sizeof(FindHandle)));
  if (!find) return -1;
  char inside[MAX_PATH];
  EnterLock(&g_archives.lock);
  bool found;
  if (FindArchiveOnPath(pattern, &find->archiveSlot, nullptr, inside) == 0) {
    find->inArchive = 1;
    ArchiveContext* archive = &g_archives.archives[find->archiveSlot]->context;
    EnterArchivePath(archive, "\\", 0, nullptr);
    find->state = FirstArchiveFindEntry(archive, inside, info);
    found = find->state != nullptr;
    // Nothing was found, so no handle will exist to give the reference back later.
    if (!found) LowerArchiveCount(find->archiveSlot);
  } else {
    find->diskFind = PlainFindFirst(pattern, info);
    found = find->diskFind != -1;
  }
  LeaveLock(&g_archives.lock);
  if (found) return (intptr_t)find;
  MemFree(find);
  return -1;
}

int VfsFindNext(intptr_t handle, FoundFileInfo* info)
{
  FindHandle* find = reinterpret_cast<FindHandle*>(handle);
  if (!find->inArchive) return PlainFindNext(find->diskFind, info);
  // The state still stands on the item reported last; without this step the same one would be
  // found again.
  find->state->next++;
  return NextArchiveFindEntry(find->state, info);
}

int VfsFindClose(intptr_t handle)
{
  FindHandle* find = reinterpret_cast<FindHandle*>(handle);
  if (find->inArchive) {
    MemFree(find->state);
    EnterLock(&g_archives.lock);
    LowerArchiveCount(find->archiveSlot);
    LeaveLock(&g_archives.lock);
  } else {
    PlainFindClose(find->diskFind);
  }
  MemFree(find);
  return 0;
}
