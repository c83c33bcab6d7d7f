// Opening a QVA archive in its three modes (a caller's image, a whole file read into memory,
// or streamed from the file), ending it, and the archive images the program carries.
#include "core/archive_local.h"
#include <cstring>

using qva::ReadU16;
using qva::ReadU32;

namespace {

void ParseHeader(ArchiveContext* a, const uint8_t* h)
{
  // Needs HeaderSize(version) unscrambled bytes at h, because the offsets past the probe are read
  // without a further check.
  ArchiveHeaderCopy& c = a->header;
  c.magic[0] = h[0];
  c.magic[1] = h[1];
  c.version = ReadU16(h + qva::kHeaderVersion);
  c.tableSize = ReadU32(h + qva::kHeaderTableSize);
  c.dataStart = ReadU32(h + qva::kHeaderDataStart);
  c.tableStart = ReadU32(h + qva::kHeaderTableStart);
  c.fileTableOffset = ReadU32(h + qva::kHeaderFileTable);
  c.dirTableOffset = ReadU32(h + qva::kHeaderDirTable);
  // Headers below version 4 have no code page field, so theirs is 0 and the character set follows
  // from that.
  c.codePage = c.version >= 4 ? ReadU32(h + qva::kHeaderCodePage) : 0;
  a->charSet = qva::CharSetOfCodePage(c.codePage);
}

bool ProbeShowsMagic(const uint8_t* scrambled, const uint8_t* key, uint8_t* plain)
{
  // Works on a copy, so the scrambled bytes stay intact for a second try with another key.
  memcpy(plain, scrambled, qva::kProbeBytes);
  ApplyArchiveKey(qva::kProbeBytes, plain, 0, key);
  return plain[0] == qva::kMagic0 && plain[1] == qva::kMagic1;
}

// Picks the key that shows the magic and returns the unscrambled header, or false.
bool ReadHeader(ArchiveContext* a, const uint8_t* scrambled, int32_t available, const char* keyString)
{
  uint8_t h[32];
  if (available < qva::kProbeBytes) return false;
  DeriveArchiveKey(keyString, a->key);
  if (!ProbeShowsMagic(scrambled, a->key, h)) {
    // The key derived from the caller's string goes first, then the fixed one. Whichever shows the
    // magic stays in a->key for all later unscrambling.
    memcpy(a->key, qva::kSecondKey, sizeof a->key);
    if (!ProbeShowsMagic(scrambled, a->key, h)) return false;
  }
  int version = ReadU16(h + qva::kHeaderVersion);
  // The version sets how many bytes are copied next, so it is checked before it is used as a size,
  // and the input must hold a whole header of that version.
  if (version > qva::kMaxVersion || available < qva::HeaderSize(version)) return false;
  int rest = qva::HeaderSize(version) - qva::kProbeBytes;
  memcpy(h + qva::kProbeBytes, scrambled + qva::kProbeBytes, (size_t)rest);
  // The key position carries on at kProbeBytes, where the probe stopped. Starting again at 0 would
  // unscramble the rest wrongly.
  ApplyArchiveKey((size_t)rest, h + qva::kProbeBytes, qva::kProbeBytes, a->key);
  ParseHeader(a, h);
  return true;
}

// The header's table block must lie in the archive and hold the root's record.
bool TableBlockFits(const ArchiveContext* a)
{
  // Added in 64 bits, because two 32-bit fields can wrap: a start of 0xFFFFFFF0 and a size of 0x20
  // would give 0x10 and pass.
  return (uint64_t)a->header.tableStart + a->header.tableSize <= (uint64_t)a->archiveSize &&
         a->header.dataStart <= (uint32_t)a->archiveSize;
}

bool PointIntoTable(ArchiveContext* a, uint8_t* table)
{
  a->table = table;
  a->nameTable = table;
  // An offset beyond the block falls back to 0, so the pointer never leaves it. One equal to the
  // size is kept and points just past the end.
  a->fileTable = table + (a->header.fileTableOffset <= a->header.tableSize ? a->header.fileTableOffset : 0);
  a->dirTable = table + (a->header.dirTableOffset <= a->header.tableSize ? a->header.dirTableOffset : 0);
  a->currentDir = DirRecordAt(a, 0);
  return a->currentDir != nullptr;
}

int RefuseImage(ArchiveContext* a, uint8_t* image, int32_t size, bool wholeUnscrambled)
{
  // Applying the key a second time restores the caller's bytes. It must happen before the context
  // is cleared, since the key is stored there.
  if (wholeUnscrambled) ApplyArchiveKey((size_t)size, image, 0, a->key);
  ClearArchiveContext(a);
  return -1;
}

// Reads the header and the table block of an archive file into the context.
bool ReadFileTables(ArchiveContext* a, PlainFile* file, const char* path, const char* keyString)
{
  a->archiveSize = PlainFileSize(file);
  uint8_t head[32] = {};
  // A file shorter than 32 bytes is read only to its end, and ReadHeader judges by the count that
  // arrived.
  int32_t got = (int32_t)PlainFileRead(head, 1, sizeof head < (size_t)a->archiveSize ? sizeof head : (size_t)a->archiveSize, file);
  if (!ReadHeader(a, head, got, keyString) || !TableBlockFits(a)) return false;
  // An empty table still gets one byte, so a null pointer means only that the allocation failed.
  a->table = static_cast<uint8_t*>(MEM_ALLOC(a->header.tableSize ? a->header.tableSize : 1));
  if (!a->table) return false;
  // Before version 5 the key runs through the whole file, so the table's key position is its file
  // offset. From version 5 the table starts its own at 0.
  int64_t keyPosition = a->header.version >= 5 ? 0 : a->header.tableStart;
  if (PlainFileSeek(file, (int32_t)a->header.tableStart, 0) == -1 ||
      !ReadAndUnscramble(keyPosition, file, a->table, (int32_t)a->header.tableSize, a->key) || !PointIntoTable(a, a->table)) {
    // Freed here because the caller's failure path only zeroes the context and would lose the
    // pointer.
    MemFree(a->table);
    a->table = nullptr;
    return false;
  }
  // OpenArchiveFile opens its own handle from this path and refuses a context whose path is empty.
  lstrcpynA(a->path, path, MAX_PATH);
  return true;
}

// Opens the archive file and reads its header and tables; NULL (and a cleared context) on failure.
PlainFile* OpenArchiveFileTables(ArchiveContext* a, const char* path, const char* keyString)
{
  PlainFile* file = PlainFileOpen(path, 0, 1, 0);
  if (!file) return nullptr;
  if (ReadFileTables(a, file, path, keyString)) return file;
  PlainFileClose(file);
  ClearArchiveContext(a);
  return nullptr;
}

}  // namespace

// Reads count bytes at the file's position and unscrambles them; false on a short read.
bool ReadAndUnscramble(int64_t keyPosition, PlainFile* file, uint8_t* buffer, int32_t count, const uint8_t* key)
{
  // -1 stands for the file's current position, which must be taken before the read moves it.
  if (keyPosition == -1) keyPosition = PlainFileTell(file);
  if (PlainFileRead(buffer, 1, (size_t)count, file) != (size_t)count) return false;
  while (!PlainFileIsIdle(file)) Sleep(0);
  ApplyArchiveKey((size_t)count, buffer, (uint32_t)keyPosition, key);
  return true;
}

void CompleteIfPending(ArchiveContext* a) { CompleteArchiveLoad(a); }

int ClearArchiveContext(ArchiveContext* context)
{
  // Only zeroes the fields. Buffers and files the context owns must be released first.
  memset(context, 0, sizeof *context);
  return 0;
}

int OpenArchiveImage(ArchiveContext* a, void* image, int32_t size, const char* keyString)
{
  // Refused before any field is written, so an archive already open in this context is not
  // disturbed.
  if (a->isOpen || !image || size < 0) return -1;
  uint8_t* bytes = static_cast<uint8_t*>(image);
  a->archiveSize = size;
  // ReadHeader unscrambles only its own copy, so the image has nothing to undo yet.
  if (!ReadHeader(a, bytes, size, keyString)) return RefuseImage(a, bytes, size, false);
  bool whole = a->header.version < 5;
  if (whole) ApplyArchiveKey((size_t)size, bytes, 0, a->key);
  if (!TableBlockFits(a)) return RefuseImage(a, bytes, size, whole);
  uint8_t* table = bytes + a->header.tableStart;
  // The table has to be readable before the walk over the folders can check or unscramble the file
  // data.
  if (!whole) ApplyArchiveKey(a->header.tableSize, table, 0, a->key);
  a->image = bytes;
  // All file data ranges are checked before one is unscrambled, so a refusal here has only the
  // table to put back.
  if (!PointIntoTable(a, table) || (!whole && !FileDataInside(a, a->currentDir))) {
    // Must come before RefuseImage, which clears the header and key this needs.
    if (!whole) ApplyArchiveKey(a->header.tableSize, table, 0, a->key);
    return RefuseImage(a, bytes, size, whole);
  }
  if (!whole) ApplyKeyToFileData(a, a->currentDir);
  a->imageSize = size;
  a->inMemory = 1;
  // Makes DisposeArchive scramble the image again instead of freeing it.
  a->callerImage = 1;
  a->isOpen = 1;
  return 0;
}

int LoadArchiveToMemory(ArchiveContext* a, const char* path, const char* keyString, int noWait)
{
  if (a->isOpen) return -1;
  PlainFile* file = OpenArchiveFileTables(a, path, keyString);
  if (!file) return -1;
  a->image = static_cast<uint8_t*>(MEM_ALLOC(a->archiveSize ? a->archiveSize : 1));
  bool read = a->image && PlainFileSeek(file, 0, 0) == 0 &&
              PlainFileRead(a->image, 1, (size_t)a->archiveSize, file) == (size_t)a->archiveSize;
  // The check walks the table, which was read and unscrambled separately, so it can run while the
  // image is still scrambled.
  if (!read || (a->header.version >= 5 && !FileDataInside(a, a->currentDir))) {
    PlainFileClose(file);
    MemFree(a->image);
    MemFree(a->table);
    ClearArchiveContext(a);
    return -1;
  }
  a->imageSize = a->archiveSize;
  a->inMemory = 1;
  // The context now owns the file, and CompleteArchiveLoad closes it. With noWait set, the image
  // stays scrambled until then.
  a->pendingFile = file;
  a->loadPending = 1;
  a->isOpen = 1;
  if (!noWait) CompleteArchiveLoad(a);
  return 0;
}

int OpenArchiveStreaming(ArchiveContext* a, const char* path, const char* keyString)
{
  if (a->isOpen) return -1;
  PlainFile* file = OpenArchiveFileTables(a, path, keyString);
  if (!file) return -1;
  // Only the tables are in memory. The file stays open until DisposeArchive closes it.
  a->file = file;
  a->isOpen = 1;
  return 0;
}

int CompleteArchiveLoad(ArchiveContext* a)
{
  // Returns 1 when no load is waiting and 0 while the read is still under way, so it can be
  // polled.
  if (!a->loadPending) return 1;
  if (!PlainFileIsIdle(a->pendingFile)) return 0;
  PlainFileClose(a->pendingFile);
  a->pendingFile = nullptr;
  // Cleared so that the key is applied once; a second pass would scramble the image again.
  a->loadPending = 0;
  if (a->header.version < 5) ApplyArchiveKey((size_t)a->imageSize, a->image, 0, a->key);
  else ApplyKeyToFileData(a, DirRecordAt(a, 0));
  return 1;
}

int DisposeArchive(ArchiveContext* a)
{
  if (!a->isOpen) return 0;
  CompleteIfPending(a);
  if (a->callerImage) {
    // Give the caller its bytes back exactly as they were.
    if (a->header.version < 5) {
      ApplyArchiveKey((size_t)a->imageSize, a->image, 0, a->key);
    } else {
      // File data goes first, because the walk finds it through the table, which must still be
      // readable. The table is scrambled last.
      ApplyKeyToFileData(a, DirRecordAt(a, 0));
      ApplyArchiveKey(a->header.tableSize, a->table, 0, a->key);
    }
  } else {
    // A streamed archive has no image, but both file modes own a separately allocated table.
    if (a->inMemory) MemFree(a->image);
    MemFree(a->table);
  }
  if (a->file) PlainFileClose(a->file);
  a->file = nullptr;
  a->isOpen = 0;
  return 0;
}

int DisposeAndClearArchive(ArchiveContext* a)
{
  DisposeArchive(a);
  return ClearArchiveContext(a);
}

void* GetArchiveImage(ArchiveContext* a)
{
  CompleteIfPending(a);
  return a->inMemory ? a->image : nullptr;
}

ArchiveContext* OpenMemoryArchive(void* image, int32_t size)
{
  // The image is used in place, not copied, so it must outlive this context. CloseMemoryArchive
  // releases the context and restores the image.
  auto* a = static_cast<ArchiveContext*>(MemAllocZeroed(sizeof(ArchiveContext), __FILE__, __LINE__));
  if (!a) return nullptr;
  ClearArchiveContext(a);
  if (OpenArchiveImage(a, image, size, nullptr) < 0) {
    MemFree(a);
    return nullptr;
  }
  return a;
}

// Only files stored as they are: a compressed one has no plain bytes in the image.
int FindMemoryArchiveFile(ArchiveContext* a, const char* path, const uint8_t** data, int32_t* size)
{
  int32_t position = 0, stored = 0;
  const uint8_t* entry = reinterpret_cast<const uint8_t*>(FindArchiveFileEntry(path, a));
  // On success the caller gets a pointer into the image itself, usable only until the archive is
  // closed and its bytes are scrambled again.
  if (!entry || IsCompressed(a, entry)) return -1;
  if (LocateArchiveFile(a, path, &position, &stored) < 0) return -1;
  *data = a->image + position;
  *size = stored;
  return 0;
}

void CloseMemoryArchive(ArchiveContext* a)
{
  if (!a) return;
  DisposeArchive(a);
  MemFree(a);
}
