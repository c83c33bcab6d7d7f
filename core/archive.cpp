// QVA archives: opening in three modes, walking the tables, wildcard search and reading one
// file as a stream. Archives are untrusted: every offset and size from the header and the
// tables is checked against the table block or the archive size before it is used.
#include "core/core.h"
#include "core/files_local.h"
#include "core/qva_format.h"

using qva::ReadU16;
using qva::ReadU32;

namespace {

// The root is walked at depth 0, so a folder at depth 128 is still visited and one at 129 makes
// WalkFiles fail.
constexpr int kMaxFolderDepth = 128;
// kPendingNone has to stay 0: a stream zeroed by memset then has no read under way, and
// PollArchiveFile tests the field as a plain truth value.
enum { kPendingNone, kPendingBlock, kPendingPlain };  // bounds the walk of a damaged, cyclic folder tree

}  // namespace

// XORs bytes a byte at a time up to a key boundary, then 12-byte groups as three words.
uint32_t ApplyArchiveKey(size_t count, uint8_t* buffer, uint32_t position, const uint8_t* key)
{
  // XOR is its own inverse, so the same call with the same position scrambles and unscrambles. The
  // position sets the phase of the key: 20 bytes at position 10 take key[10] and key[11], then one
  // whole group, then six bytes with key[0] to key[5], and 30 is returned.
  size_t i = 0;
  for (; i < count && position % qva::kKeySize; ++i) buffer[i] ^= key[position++ % qva::kKeySize];
  uint32_t words[3];
  memcpy(words, key, sizeof words);
  // Either the position is now a multiple of the key size or no bytes are left, so the three key
  // words line up with each group. The copies through memcpy let the buffer have any alignment.
  for (; count - i >= (size_t)qva::kKeySize; i += qva::kKeySize, position += qva::kKeySize) {
    uint32_t group[3];
    memcpy(group, buffer + i, sizeof group);
    for (int w = 0; w < 3; ++w) group[w] ^= words[w];
    memcpy(buffer + i, group, sizeof group);
  }
  for (; i < count; ++i) buffer[i] ^= key[position++ % qva::kKeySize];
  return position;
}

int DeriveArchiveKey(const char* keyString, uint8_t* key)
{
  qva::DeriveKey(keyString, key);
  return 0;
}

// keyOut must point to a qva::NameKey. The length tells how many characters the component takes,
// so the caller can look at the separator or terminator behind it; lengthOut may be null.
int MakeArchiveNameKey(const char* component, void* keyOut, const ArchiveContext* context, int32_t* lengthOut)
{
  size_t length = qva::MakeNameKey(component, context->charSet, static_cast<qva::NameKey*>(keyOut));
  if (lengthOut) *lengthOut = (int32_t)length;
  return 0;
}

namespace {

// ---- Checked access to the table block ----

const uint8_t* TableAt(const ArchiveContext* a, uint64_t offset, uint64_t length)
{
  // The sum is made in 64 bits, so a large 32-bit offset from the tables cannot wrap round and
  // pass. With a table of 100 bytes, offset 90 and length 10 fit, while length 11 gives null.
  if (offset + length > a->header.tableSize) return nullptr;
  return a->table + offset;
}

// Folder offsets in entries and parent links count from the folder table, not from the start of
// the table block.
const uint8_t* DirRecordAt(const ArchiveContext* a, uint64_t offset)
{
  return TableAt(a, (uint64_t)a->header.dirTableOffset + offset, qva::kDirRecordSize);
}

int EntrySize(const ArchiveContext* a) { return qva::FileEntrySize(a->header.version); }

uint32_t DirCount(const uint8_t* dir) { return ReadU32(dir + qva::kDirCount); }

const uint8_t* DirEntry(const ArchiveContext* a, const uint8_t* dir, uint32_t index)
{
  // The count comes from the archive too and may claim more entries than the block holds, so the
  // computed place is still checked by TableAt. The folder's first entry is a byte offset: with a
  // file table at 200, a first entry at 88 and entries of 44 bytes, index 2 lies at 200 + 88 + 88
  // = 376.
  if (index >= DirCount(dir)) return nullptr;
  uint64_t at = (uint64_t)a->header.fileTableOffset + ReadU32(dir + qva::kDirFirstEntry) + (uint64_t)index * EntrySize(a);
  return TableAt(a, at, EntrySize(a));
}

bool IsDirectory(const uint8_t* entry) { return ReadU32(entry + qva::kEntryAttributes) & qva::kDirectoryAttribute; }

bool IsCompressed(const ArchiveContext* a, const uint8_t* entry)
{
  // The version is tested first, so the stored size field is not read for archives below version
  // 2, whose files all count as plain.
  return a->header.version >= 2 && ReadU32(entry + qva::kEntryStoredSize) != qva::kStoredPlain;
}

uint32_t StoredSize(const ArchiveContext* a, const uint8_t* entry)
{
  return IsCompressed(a, entry) ? ReadU32(entry + qva::kEntryStoredSize) : ReadU32(entry + qva::kEntrySize);
}

// Where a file's stored bytes start, or -1 when they do not lie inside the archive.
int64_t StoredBytesAt(const ArchiveContext* a, const uint8_t* entry)
{
  uint64_t start = (uint64_t)a->header.dataStart + ReadU32(entry + qva::kEntryData);
  // The end is checked with the stored size, since that is what occupies the archive; for a
  // compressed file it differs from the size handed to readers.
  if (start + StoredSize(a, entry) > (uint64_t)a->archiveSize) return -1;
  // Sizes and stream positions are kept as int32_t later on, so a larger size would turn negative
  // there.
  if (ReadU32(entry + qva::kEntrySize) > 0x7FFFFFFFu) return -1;
  return (int64_t)start;
}

// The name record's key part (count, checksum, words) and the name as written.
const uint8_t* NameKeyAt(const ArchiveContext* a, const uint8_t* entry)
{
  // The check takes two steps, because the word count that gives the record's length is itself
  // inside the record. The fixed head must lie in the table before the count is read; then head
  // and words together are checked, so a count of 3 asks for 12 bytes more.
  uint32_t offset = ReadU32(entry + qva::kEntryName);
  const uint8_t* head = TableAt(a, offset, qva::kNameHeader);
  if (!head) return nullptr;
  return TableAt(a, offset, qva::kNameHeader + 4ull * ReadU16(head)) ? head : nullptr;
}

const char* WrittenName(const ArchiveContext* a, const uint8_t* entry)
{
  const uint8_t* key = NameKeyAt(a, entry);
  if (!key) return nullptr;
  // The written name follows the key words directly. NameKeyAt has shown that this point is not
  // beyond the table's end, so the length given to memchr cannot go below zero, and a name without
  // a terminator inside the table is refused.
  const uint8_t* name = key + qva::kNameHeader + 4 * ReadU16(key);
  const uint8_t* end = a->table + a->header.tableSize;
  return memchr(name, 0, (size_t)(end - name)) ? reinterpret_cast<const char*>(name) : nullptr;
}

bool NameMatches(const ArchiveContext* a, const uint8_t* entry, const qva::NameKey& key)
{
  const uint8_t* have = NameKeyAt(a, entry);
  // The word count must agree before the words are compared: it keeps memcmp within the record
  // that NameKeyAt checked. The checksum rejects most other names without touching the words.
  return have && ReadU16(have) == key.wordCount && ReadU16(have + 2) == key.checksum &&
         !memcmp(have + qva::kNameHeader, key.words, 4u * key.wordCount);
}

// A file and a folder may share a name, so the kind has to match as well. An entry outside the
// table ends the search as not found.
const uint8_t* FindInDir(const ArchiveContext* a, const uint8_t* dir, const qva::NameKey& key, bool wantDirectory)
{
  for (uint32_t i = 0; i < DirCount(dir); ++i) {
    const uint8_t* entry = DirEntry(a, dir, i);
    if (!entry) return nullptr;
    if (IsDirectory(entry) == wantDirectory && NameMatches(a, entry, key)) return entry;
  }
  return nullptr;
}

// ---- Version 5 file data ----

// Visits every file entry under a folder; false when the tree is damaged. With `seen` (a bit
// per table byte), a folder record or entry reached a second time, through a shared or
// cyclic folder record, is damage too: otherwise each would be visited once per path that
// reaches it, 2^n times for n levels of two paths, and its data unscrambled as often.
template <typename Visit>
bool WalkFiles(const ArchiveContext* a, const uint8_t* dir, int depth, uint8_t* seen, Visit visit)
{
  auto firstVisit = [a, seen](const uint8_t* record) {
    if (!seen) return true;
    // Records are marked by their byte offset in the table block: offset 19 uses bit 3 of seen[2].
    size_t at = (size_t)(record - a->table);
    uint8_t bit = (uint8_t)(1u << (at & 7));
    if (seen[at >> 3] & bit) return false;
    seen[at >> 3] |= bit;
    return true;
  };
  if (depth > kMaxFolderDepth || !firstVisit(dir)) return false;
  for (uint32_t i = 0; i < DirCount(dir); ++i) {
    const uint8_t* entry = DirEntry(a, dir, i);
    if (!entry || !firstVisit(entry)) return false;
    if (IsDirectory(entry)) {
      // For a folder the data field is an offset into the folder table; for a file it counts from
      // the start of the data area.
      const uint8_t* sub = DirRecordAt(a, ReadU32(entry + qva::kEntryData));
      if (!sub || !WalkFiles(a, sub, depth + 1, seen, visit)) return false;
    } else if (!visit(entry)) {
      // A refusal by the visitor ends the whole walk, so entries visited before it have already
      // been handled. That is why checking and unscrambling are two separate walks.
      return false;
    }
  }
  return true;
}

// Over a tree FileDataInside has accepted: every entry is reached once.
bool ApplyKeyToFileData(ArchiveContext* a, const uint8_t* dir)
{
  // Running this twice gives the scrambled bytes back, which DisposeArchive relies on. The image
  // must be set and the table block must be plain, because the walk reads the tree from it. The
  // key phase comes from the full size, though the stored size decides how many bytes are changed.
  return WalkFiles(a, dir, 0, nullptr, [a](const uint8_t* entry) {
    int64_t at = StoredBytesAt(a, entry);
    if (at < 0) return false;
    ApplyArchiveKey(StoredSize(a, entry), a->image + at, qva::DataKeyStart(ReadU32(entry + qva::kEntrySize)), a->key);
    return true;
  });
}

// Stored bytes over the header or the table block would be unscrambled with the file, and
// a caller's tables rewritten in the middle of the walk.
bool ClearOfHeaderAndTables(const ArchiveContext* a, const uint8_t* entry, int64_t at)
{
  // Both ranges are half open. With tables at 100 to 200, a file at 60 to 100 passes, one at 60 to
  // 101 fails and one starting at 200 passes. The header begins at 0, so looking at the file's
  // start is enough for it, and an empty file passes anywhere because no byte of it is touched.
  uint64_t start = (uint64_t)at, end = start + StoredSize(a, entry);
  uint64_t tableStart = a->header.tableStart, tableEnd = tableStart + a->header.tableSize;
  bool overHeader = start < (uint64_t)qva::HeaderSize(a->header.version);
  bool overTables = start < tableEnd && end > tableStart;
  return start == end || (!overHeader && !overTables);
}

// Checks the whole tree once, before anything is unscrambled: a tree, and every file's data
// inside the archive and clear of the header and the tables.
bool FileDataInside(const ArchiveContext* a, const uint8_t* dir)
{
  // The extra byte covers a table size that is no multiple of 8 and keeps the request above zero:
  // 17 table bytes need 17 bits and get 3 bytes.
  uint8_t* seen = static_cast<uint8_t*>(MEM_ALLOC_ZEROED(a->header.tableSize / 8 + 1));
  if (!seen) return false;
  bool inside = WalkFiles(a, dir, 0, seen, [a](const uint8_t* entry) {
    int64_t at = StoredBytesAt(a, entry);
    return at >= 0 && ClearOfHeaderAndTables(a, entry, at);
  });
  MemFree(seen);
  return inside;
}

// ---- Opening ----

void ParseHeader(ArchiveContext* a, const uint8_t* h)
{
  ArchiveHeaderCopy& c = a->header;
  c.magic[0] = h[0];
  c.magic[1] = h[1];
  c.version = ReadU16(h + qva::kHeaderVersion);
  c.tableSize = ReadU32(h + qva::kHeaderTableSize);
  c.dataStart = ReadU32(h + qva::kHeaderDataStart);
  c.tableStart = ReadU32(h + qva::kHeaderTableStart);
  c.fileTableOffset = ReadU32(h + qva::kHeaderFileTable);
  c.dirTableOffset = ReadU32(h + qva::kHeaderDirTable);
  // Below version 4 the code page field is not read from the header; code page 0 then picks the
  // character set, on which name keys, path splitting and wildcards depend.
  c.codePage = c.version >= 4 ? ReadU32(h + qva::kHeaderCodePage) : 0;
  a->charSet = qva::CharSetOfCodePage(c.codePage);
}

bool ProbeShowsMagic(const uint8_t* scrambled, const uint8_t* key, uint8_t* plain)
{
  // The probe works on a copy, so a failed first key leaves the scrambled bytes as they were for
  // the second try.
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
    // a->key is left holding the key that showed the magic, and all later unscrambling in this
    // context uses it.
    memcpy(a->key, qva::kSecondKey, sizeof a->key);
    if (!ProbeShowsMagic(scrambled, a->key, h)) return false;
  }
  int version = ReadU16(h + qva::kHeaderVersion);
  // An unsupported version is refused before the header size is asked for it, and the header must
  // be fully available before the rest is copied.
  if (version > qva::kMaxVersion || available < qva::HeaderSize(version)) return false;
  int rest = qva::HeaderSize(version) - qva::kProbeBytes;
  memcpy(h + qva::kProbeBytes, scrambled + qva::kProbeBytes, (size_t)rest);
  // The key goes on from where the probe stopped, so the phase has to start at kProbeBytes and not
  // at 0.
  ApplyArchiveKey((size_t)rest, h + qva::kProbeBytes, qva::kProbeBytes, a->key);
  ParseHeader(a, h);
  return true;
}

// The header's table block must lie in the archive and hold the root's record.
bool TableBlockFits(const ArchiveContext* a)
{
  // Only the two extents are tested here; the root's record is looked up in PointIntoTable once
  // the block is plain. The data area may start exactly at the archive's end, as it does when no
  // file has any bytes.
  return (uint64_t)a->header.tableStart + a->header.tableSize <= (uint64_t)a->archiveSize &&
         a->header.dataStart <= (uint32_t)a->archiveSize;
}

bool PointIntoTable(ArchiveContext* a, uint8_t* table)
{
  a->table = table;
  a->nameTable = table;
  // An offset beyond the block falls back to the block's start, so no pointer is formed outside
  // it. The checked lookups do not use these pointers; they add the header's offsets themselves
  // and go through TableAt.
  a->fileTable = table + (a->header.fileTableOffset <= a->header.tableSize ? a->header.fileTableOffset : 0);
  a->dirTable = table + (a->header.dirTableOffset <= a->header.tableSize ? a->header.dirTableOffset : 0);
  // Offset 0 in the folder table is the root, which makes it the current folder of a newly opened
  // archive.
  a->currentDir = DirRecordAt(a, 0);
  return a->currentDir != nullptr;
}

int RefuseImage(ArchiveContext* a, uint8_t* image, int32_t size, bool wholeUnscrambled)
{
  // The second pass gives the caller's bytes back. It must come before the context is cleared,
  // because the key is stored there.
  if (wholeUnscrambled) ApplyArchiveKey((size_t)size, image, 0, a->key);
  ClearArchiveContext(a);
  return -1;
}

// Reads count bytes at the file's position and unscrambles them; false on a short read.
bool ReadAndUnscramble(int64_t keyPosition, PlainFile* file, uint8_t* buffer, int32_t count, const uint8_t* key)
{
  // A position of -1 means that the key follows the file position, which has to be taken before
  // the read moves it.
  if (keyPosition == -1) keyPosition = PlainFileTell(file);
  if (PlainFileRead(buffer, 1, (size_t)count, file) != (size_t)count) return false;
  while (!PlainFileIsIdle(file)) Sleep(0);
  ApplyArchiveKey((size_t)count, buffer, (uint32_t)keyPosition, key);
  return true;
}

// Reads the header and the table block of an archive file into the context.
bool ReadFileTables(ArchiveContext* a, PlainFile* file, const char* path, const char* keyString)
{
  a->archiveSize = PlainFileSize(file);
  uint8_t head[32] = {};
  // A file shorter than 32 bytes is read only as far as it goes, and ReadHeader then decides with
  // the count in got whether that is enough.
  int32_t got = (int32_t)PlainFileRead(head, 1, sizeof head < (size_t)a->archiveSize ? sizeof head : (size_t)a->archiveSize, file);
  if (!ReadHeader(a, head, got, keyString) || !TableBlockFits(a)) return false;
  a->table = static_cast<uint8_t*>(MEM_ALLOC(a->header.tableSize ? a->header.tableSize : 1));
  if (!a->table) return false;
  // From version 5 on, the key starts afresh at the table block; before that it runs through the
  // archive from byte 0. A block at 1000 in an older archive thus begins with key[4], as 1000 % 12
  // is 4.
  int64_t keyPosition = a->header.version >= 5 ? 0 : a->header.tableStart;
  if (PlainFileSeek(file, (int32_t)a->header.tableStart, 0) == -1 ||
      !ReadAndUnscramble(keyPosition, file, a->table, (int32_t)a->header.tableSize, a->key) || !PointIntoTable(a, a->table)) {
    MemFree(a->table);
    a->table = nullptr;
    return false;
  }
  // The path is kept because each stream opens a file handle of its own from it.
  lstrcpynA(a->path, path, MAX_PATH);
  return true;
}

void CompleteIfPending(ArchiveContext* a) { CompleteArchiveLoad(a); }

}  // namespace

int ClearArchiveContext(ArchiveContext* context)
{
  // This releases nothing: memory and files held by the context must be given up before, or their
  // pointers are lost. An opener expects a context cleared this way.
  memset(context, 0, sizeof *context);
  return 0;
}

// The image is unscrambled in place and not copied, so the caller must keep it alive and unchanged
// until DisposeArchive has scrambled it again. A refused image is given back as it came, with the
// context cleared.
int OpenArchiveImage(ArchiveContext* a, void* image, int32_t size, const char* keyString)
{
  if (a->isOpen || !image || size < 0) return -1;
  uint8_t* bytes = static_cast<uint8_t*>(image);
  a->archiveSize = size;
  if (!ReadHeader(a, bytes, size, keyString)) return RefuseImage(a, bytes, size, false);
  // Before version 5 the archive is one scrambled run from byte 0. From version 5 on, the table
  // block and the files are separate runs with their own key starts, and the header in the image
  // stays scrambled.
  bool whole = a->header.version < 5;
  if (whole) ApplyArchiveKey((size_t)size, bytes, 0, a->key);
  if (!TableBlockFits(a)) return RefuseImage(a, bytes, size, whole);
  uint8_t* table = bytes + a->header.tableStart;
  if (!whole) ApplyArchiveKey(a->header.tableSize, table, 0, a->key);
  a->image = bytes;
  // The tree check is needed from version 5 on, where each file is unscrambled through its entry.
  // In older archives StoredBytesAt checks a file when it is looked up.
  if (!PointIntoTable(a, table) || (!whole && !FileDataInside(a, a->currentDir))) {
    // The table block has to be scrambled again here, because RefuseImage undoes a whole-image
    // pass only and then wipes the key.
    if (!whole) ApplyArchiveKey(a->header.tableSize, table, 0, a->key);
    return RefuseImage(a, bytes, size, whole);
  }
  // This walk comes after the full check, so it does not stop halfway and leave an image that is
  // partly plain.
  if (!whole) ApplyKeyToFileData(a, a->currentDir);
  a->imageSize = size;
  a->inMemory = 1;
  // Tells DisposeArchive to restore the image instead of freeing it; the table pointer lies inside
  // the same memory.
  a->callerImage = 1;
  a->isOpen = 1;
  return 0;
}

// Opens the archive file and reads its header and tables; NULL (and a cleared context) on failure.
static PlainFile* OpenArchiveFileTables(ArchiveContext* a, const char* path, const char* keyString)
{
  PlainFile* file = PlainFileOpen(path, 0, 1, 0);
  if (!file) return nullptr;
  // On success the open file belongs to the caller. On failure ReadFileTables has already freed
  // its table, so closing the file and clearing the context is enough.
  if (ReadFileTables(a, file, path, keyString)) return file;
  PlainFileClose(file);
  ClearArchiveContext(a);
  return nullptr;
}

// The context ends up owning two blocks, the whole image and a separate plain copy of the tables.
// With noWait set, the image may still be scrambled on return, and a later CompleteArchiveLoad
// finishes it.
int LoadArchiveToMemory(ArchiveContext* a, const char* path, const char* keyString, int noWait)
{
  if (a->isOpen) return -1;
  PlainFile* file = OpenArchiveFileTables(a, path, keyString);
  if (!file) return -1;
  a->image = static_cast<uint8_t*>(MEM_ALLOC(a->archiveSize ? a->archiveSize : 1));
  bool read = a->image && PlainFileSeek(file, 0, 0) == 0 &&
              PlainFileRead(a->image, 1, (size_t)a->archiveSize, file) == (size_t)a->archiveSize;
  // The tree is checked now, using the plain table copy, because a damaged archive can still be
  // refused here; once the load is completed there is no failure result left to give.
  if (!read || (a->header.version >= 5 && !FileDataInside(a, a->currentDir))) {
    PlainFileClose(file);
    MemFree(a->image);
    MemFree(a->table);
    ClearArchiveContext(a);
    return -1;
  }
  a->imageSize = a->archiveSize;
  a->inMemory = 1;
  // The file stays open until CompleteArchiveLoad finds it idle, closes it and unscrambles the
  // image.
  a->pendingFile = file;
  a->loadPending = 1;
  a->isOpen = 1;
  if (!noWait) CompleteArchiveLoad(a);
  return 0;
}

// Only the header and the tables are held in memory. The file is kept open in the context until
// DisposeArchive, while streams read through handles of their own.
int OpenArchiveStreaming(ArchiveContext* a, const char* path, const char* keyString)
{
  if (a->isOpen) return -1;
  PlainFile* file = OpenArchiveFileTables(a, path, keyString);
  if (!file) return -1;
  a->file = file;
  a->isOpen = 1;
  return 0;
}

// Returns 0 while the file is still busy and 1 once nothing is pending, including when nothing
// was.
int CompleteArchiveLoad(ArchiveContext* a)
{
  if (!a->loadPending) return 1;
  if (!PlainFileIsIdle(a->pendingFile)) return 0;
  PlainFileClose(a->pendingFile);
  a->pendingFile = nullptr;
  // Clearing the mark makes the pass below run once; a second XOR would scramble the image again.
  a->loadPending = 0;
  if (a->header.version < 5) ApplyArchiveKey((size_t)a->imageSize, a->image, 0, a->key);
  else ApplyKeyToFileData(a, DirRecordAt(a, 0));
  return 1;
}

// Closes the file and gives up or restores the memory, but most fields keep their old values.
// DisposeAndClearArchive wipes them as well, which a context needs before it is used for another
// archive.
int DisposeArchive(ArchiveContext* a)
{
  if (!a->isOpen) return 0;
  CompleteIfPending(a);
  if (a->callerImage) {
    // Give the caller its bytes back exactly as they were.
    if (a->header.version < 5) {
      ApplyArchiveKey((size_t)a->imageSize, a->image, 0, a->key);
    } else {
      // The files go first, because the walk finds them through the plain tables; scrambling the
      // tables before it would destroy the tree it follows. It starts at the root, not at the
      // current folder, so that the same files are covered as on opening.
      ApplyKeyToFileData(a, DirRecordAt(a, 0));
      ApplyArchiveKey(a->header.tableSize, a->table, 0, a->key);
    }
  } else {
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

// Null for an archive opened for streaming. In a version 5 image the header is still scrambled.
void* GetArchiveImage(ArchiveContext* a)
{
  CompleteIfPending(a);
  return a->inMemory ? a->image : nullptr;
}

// nameKey must be a key made by MakeArchiveNameKey. The current folder changes only on success.
int EnterArchiveSubdirectory(ArchiveContext* a, const void* nameKey)
{
  CompleteIfPending(a);
  const uint8_t* entry = FindInDir(a, a->currentDir, *static_cast<const qva::NameKey*>(nameKey), true);
  const uint8_t* dir = entry ? DirRecordAt(a, ReadU32(entry + qva::kEntryData)) : nullptr;
  if (!dir) return -1;
  a->currentDir = dir;
  return 0;
}

namespace {

int EnterParent(ArchiveContext* a)
{
  uint32_t parent = ReadU32(a->currentDir + qva::kDirParent);
  const uint8_t* dir = parent == qva::kNoParent ? nullptr : DirRecordAt(a, parent);
  if (!dir) return -1;
  a->currentDir = dir;
  return 0;
}

bool IsSingleSeparator(const char* path) { return qva::IsPathSeparator(path[0]) && !path[1]; }

// Enters every folder component of a path; `last` receives the final component's start.
// Returns false at the first component that is not a folder.
bool EnterFolders(ArchiveContext* a, const char* path, const char** last, qva::NameKey* key)
{
  // For "\DATA\A.PNG" the empty first component goes to the root, DATA is entered, and last points
  // at "A.PNG". A trailing separator does not count as a further component, so "A\B\" stops with
  // last at "B\". On false the current folder may have moved part of the way, and the caller has
  // to put it back.
  const char* p = path;
  for (;;) {
    size_t length = qva::MakeNameKey(p, a->charSet, key);
    if (!p[length] || (qva::IsPathSeparator(p[length]) && !p[length + 1])) {
      *last = p;
      return true;
    }
    if (length == 0) a->currentDir = DirRecordAt(a, 0);
    else if (EnterArchiveSubdirectory(a, key) == -1) return false;
    p += length + 1;
  }
}

}  // namespace

int EnterArchivePath(ArchiveContext* a, const char* path, int restoreOnFailure, void* nameKeyOut)
{
  CompleteIfPending(a);
  qva::NameKey scratch;
  qva::NameKey* key = nameKeyOut ? static_cast<qva::NameKey*>(nameKeyOut) : &scratch;
  // ".", ".." and a single separator have their meaning only as the whole path, and they return
  // without writing nameKeyOut.
  if (!strcmp(path, ".")) return 0;
  if (IsSingleSeparator(path)) {
    a->currentDir = DirRecordAt(a, 0);
    return 0;
  }
  if (!strcmp(path, "..")) return EnterParent(a);
  const uint8_t* before = a->currentDir;
  const char* last = path;
  // The last component is a folder here too and is entered in its turn. An empty one, as from an
  // empty path, counts as success and leaves the folder where it is.
  bool entered = EnterFolders(a, path, &last, key) && (qva::MakeNameKey(last, a->charSet, key) == 0 ||
                                                       EnterArchiveSubdirectory(a, key) == 0);
  if (entered) return 0;
  // Without restoreOnFailure the archive stays in the last folder that could be entered.
  if (restoreOnFailure) a->currentDir = before;
  return -1;
}

// The path is taken from the current folder, which is put back whatever the outcome. The result
// points into the table block, so it is valid only while the archive is open.
const ArchiveFileEntry* FindArchiveFileEntry(const char* path, ArchiveContext* a)
{
  CompleteIfPending(a);
  const uint8_t* before = a->currentDir;
  qva::NameKey key;
  const char* last = path;
  const uint8_t* entry = nullptr;
  if (EnterFolders(a, path, &last, &key)) {
    size_t length = qva::MakeNameKey(last, a->charSet, &key);
    // A path that ends in a separator names a folder, so it finds no file.
    if (length && !last[length]) entry = FindInDir(a, a->currentDir, key, false);
  }
  a->currentDir = before;
  return reinterpret_cast<const ArchiveFileEntry*>(entry);
}

// The size is that of the unpacked file, even when the bytes at the position are compressed.
int LocateArchiveFile(ArchiveContext* a, const char* path, int32_t* dataPosition, int32_t* size)
{
  const uint8_t* entry = reinterpret_cast<const uint8_t*>(FindArchiveFileEntry(path, a));
  int64_t at = entry ? StoredBytesAt(a, entry) : -1;
  if (at < 0) return -1;
  *dataPosition = (int32_t)at;
  *size = (int32_t)ReadU32(entry + qva::kEntrySize);
  return 0;
}

int SplitArchivePath(const char* path, const ArchiveContext* a, char* name, char* folder)
{
  // "DATA\*.PNG" splits at 4 into folder "DATA" and name "*.PNG"; "*.PNG" leaves split at -1,
  // which gives an empty folder and the whole path as the name.
  int split = -1;
  for (int i = 0; path[i]; ++i) {
    // The second byte of a two-byte character can have the value of a backslash, so it is stepped
    // over and not taken for a separator.
    if (qva::IsNameLeadByte((uint8_t)path[i], a->charSet) && path[i + 1]) ++i;
    else if (qva::IsPathSeparator(path[i]) || path[i] == ':') split = i;
  }
  // A pattern in the root keeps its separator as the folder.
  int folderLength = split == 0 ? 1 : split < 0 ? 0 : split;
  if (folderLength >= MAX_PATH) return -1;  // both parts are MAX_PATH buffers of the caller
  // lstrcpynA counts the terminator, hence one more than the folder's length.
  lstrcpynA(folder, path, folderLength + 1);
  lstrcpynA(name, path + split + 1, MAX_PATH);
  return 0;
}

// Returns 0 for a match and -1 otherwise. Case matters, so the search upper-cases both the name
// and the pattern first.
int MatchWildcard(const char* name, const char* pattern, const ArchiveContext* a)
{
  const uint8_t* n = reinterpret_cast<const uint8_t*>(name);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern);
  while (*p) {
    if (qva::IsNameLeadByte(*p, a->charSet) && p[1]) {
      // The second byte is looked at only when the first agrees; as that is not zero, the name is
      // not read past its terminator.
      if (n[0] != p[0] || n[1] != p[1]) return -1;
      n += 2;
      p += 2;
    } else if (*p == '?') {
      if (!*n) return -1;
      ++n;
      ++p;
    } else if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return 0;
      // The star skips to the first occurrence of the pattern character after it. For "*.TXT" and
      // "READ.TXT" that is the dot at index 4, and the rest is then compared one by one.
      n = reinterpret_cast<const uint8_t*>(strchr(reinterpret_cast<const char*>(n), *p));
      if (!n) return -1;
      ++n;
      ++p;
    } else {
      if (*n != *p) return -1;
      ++n;
      ++p;
    }
  }
  return *n ? -1 : 0;
}

// ---- Search ----

namespace {

void UpperName(char* text, int charSet)
{
  for (; *text; ++text) {
    // A trail byte can lie in the range of the small letters; changing it would turn the character
    // into another one.
    if (qva::IsNameLeadByte((uint8_t)*text, charSet) && text[1]) ++text;
    else if (*text >= 'a' && *text <= 'z') *text = (char)(*text - 'a' + 'A');
  }
}

void FillDotInfo(FoundFileInfo* info, const char* name)
{
  memset(info, 0, sizeof *info);
  lstrcpyA(info->name, name);
  info->directory = 1;
}

void FillEntryInfo(FoundFileInfo* info, const uint8_t* entry, const char* name)
{
  memset(info, 0, sizeof *info);
  // The name is reported as written in the archive; the upper-cased copy serves only for matching.
  lstrcpynA(info->name, name, sizeof info->name);
  info->directory = IsDirectory(entry) ? 1 : 0;
  info->sizeLow = ReadU32(entry + qva::kEntrySize);
  // FILETIME holds its low half first, which is the order of the two words in the entry.
  FILETIME creation = {ReadU32(entry + qva::kEntryCreationTime), ReadU32(entry + qva::kEntryCreationTime + 4)};
  FILETIME write = {ReadU32(entry + qva::kEntryWriteTime), ReadU32(entry + qva::kEntryWriteTime + 4)};
  FileTimeToDateTime(&creation, &info->creationTime);
  FileTimeToDateTime(&write, &info->lastWriteTime);
}

bool IsRoot(const uint8_t* dir) { return ReadU32(dir + qva::kDirParent) == qva::kNoParent; }

// The listing's item at the state's index: ".", ".." (not in the root), then the entries.
// Returns 0 when it matches, 1 when it does not, -1 past the end.
int TryListing(ArchiveFindState* s, FoundFileInfo* info)
{
  const ArchiveContext* a = s->archive;
  // In a subfolder index 0 is ".", 1 is ".." and 2 is entry 0, so index 5 means entry 3. The root
  // has no "..", so its entries begin at index 1.
  int32_t dots = IsRoot(s->dir) ? 1 : 2;
  char upper[MAX_PATH];
  const uint8_t* entry = nullptr;
  if (s->next < dots) {
    lstrcpyA(upper, s->next == 0 ? "." : "..");
  } else {
    // The end of the listing shows as a null entry from DirEntry. A damaged entry or name looks
    // the same and also ends the search.
    entry = DirEntry(a, s->dir, (uint32_t)(s->next - dots));
    const char* name = entry ? WrittenName(a, entry) : nullptr;
    if (!name) return -1;
    lstrcpynA(upper, name, MAX_PATH);
    UpperName(upper, a->charSet);
  }
  if (MatchWildcard(upper, s->pattern, a) != 0) return 1;
  if (info && !entry) FillDotInfo(info, upper);
  if (info && entry) FillEntryInfo(info, entry, WrittenName(a, entry));
  return 0;
}

// On a match the index stays at the found item, so the caller must step it before asking for the
// next one, as VfsFindNext does.
int FindFromIndex(ArchiveFindState* s, FoundFileInfo* info)
{
  for (;; ++s->next) {
    int result = TryListing(s, info);
    if (result <= 0) return result;
  }
}

}  // namespace

ArchiveFindState* FirstArchiveFindEntry(ArchiveContext* a, const char* pattern, FoundFileInfo* info)
{
  CompleteIfPending(a);
  char name[MAX_PATH], folder[MAX_PATH];
  if (SplitArchivePath(pattern, a, name, folder)) return nullptr;
  UpperName(name, a->charSet);
  UpperName(folder, a->charSet);
  const uint8_t* before = a->currentDir;
  // A folder that cannot be entered leaves the current folder unchanged, so this early return
  // needs no restore.
  if (folder[0] && EnterArchivePath(a, folder, 1, nullptr) == -1) return nullptr;
  ArchiveFindState* s = static_cast<ArchiveFindState*>(MEM_ALLOC_ZEROED(sizeof(ArchiveFindState)));
  if (s) {
    s->archive = a;
    // The folder is stored in the state, so later moves of the archive's current folder do not
    // disturb the search. The state belongs to the caller, who frees it with MemFree.
    s->dir = a->currentDir;
    lstrcpynA(s->pattern, name, MAX_PATH);
  }
  a->currentDir = before;
  if (s && FindFromIndex(s, info) == 0) return s;
  MemFree(s);
  return nullptr;
}

int NextArchiveFindEntry(ArchiveFindState* s, FoundFileInfo* info) { return FindFromIndex(s, info); }

// ---- File streams ----

namespace {

// No token of three bytes (escape, code, length extension) yields more than 8195 bytes, so a
// larger claimed size is refused before any buffer is made for it.
constexpr uint64_t kLzMaxGrowth = qva::kLzMaxLength / 3 + 1;

bool DecodeStored(ArchiveFileStream* s, const uint8_t* block, uint32_t storedSize)
{
  if ((uint64_t)s->size > (uint64_t)storedSize * kLzMaxGrowth) return false;
  s->decoded = static_cast<uint8_t*>(MEM_ALLOC(s->size ? s->size : 1));
  if (!s->decoded) return false;
  // The decoder must yield exactly the size in the entry. Otherwise the buffer is dropped and
  // decoded returns to null, since ReadArchiveFile serves any non-null buffer as the file.
  if (DecodeLzBlockBounded(block, storedSize, s->decoded, (size_t)s->size) == s->size) return true;
  MemFree(s->decoded);
  s->decoded = nullptr;
  return false;
}

uint32_t DataKeyPosition(const ArchiveFileStream* s, int64_t fileOffset, int32_t within)
{
  // Older archives take the key phase from the place in the archive, so the caller passes an
  // offset that already includes the position in the file. From version 5 on it starts at a value
  // derived from the size, and within is added to it.
  if (s->archive->header.version < 5) return (uint32_t)fileOffset;
  return qva::DataKeyStart((uint32_t)s->size) + (uint32_t)within;
}

bool LoadCompressed(ArchiveFileStream* s, const uint8_t* entry)
{
  ArchiveContext* a = s->archive;
  uint32_t stored = StoredSize(a, entry);
  // The image is already plain at this point, because OpenArchiveFile completes a pending load
  // first; the block can be decoded where it lies.
  if (a->inMemory) return DecodeStored(s, a->image + s->fileOffset, stored);
  uint8_t* block = static_cast<uint8_t*>(MEM_ALLOC(stored ? stored : 1));
  bool ok = block && PlainFileSeek(s->file, s->fileOffset, 0) == 0 &&
            ReadAndUnscramble(DataKeyPosition(s, s->fileOffset, 0), s->file, block, (int32_t)stored, a->key) &&
            DecodeStored(s, block, stored);
  MemFree(block);
  return ok;
}

// Starts a read of the file's bytes at `at`; an asynchronous read is unscrambled by
// PollArchiveFile once it has arrived.
int32_t StartFileRead(ArchiveFileStream* s, int32_t pending, uint8_t* buffer, int64_t at, int32_t count, uint32_t key)
{
  if (PlainFileTell(s->file) != at && PlainFileSeek(s->file, (int32_t)at, 0) == -1) return 0;
  int32_t got = (int32_t)PlainFileRead(buffer, 1, (size_t)count, s->file);
  if (s->async) {
    // These fields are all that FinishPendingRead has to go by. The destination, which for a plain
    // file is the reader's own buffer, must stay valid until PollArchiveFile returns 1.
    s->pending = pending;
    s->destination = buffer;
    s->length = count;
    s->pendingKey = key;
    return got;
  }
  ApplyArchiveKey((size_t)got, buffer, key, s->archive->key);
  return got;
}

bool StartCompressedRead(ArchiveFileStream* s, const uint8_t* entry)
{
  uint32_t stored = StoredSize(s->archive, entry);
  // FinishPendingRead frees this buffer after decoding; if the stream is closed earlier,
  // CloseArchiveFile does.
  s->readBuffer = static_cast<uint8_t*>(MEM_ALLOC(stored ? stored : 1));
  return s->readBuffer && StartFileRead(s, kPendingBlock, s->readBuffer, s->fileOffset, (int32_t)stored,
                                        DataKeyPosition(s, s->fileOffset, 0)) == (int32_t)stored;
}

// Finishes an arrived asynchronous read. A block that turns out damaged leaves a stream of
// no bytes; a short read gives back the position it did not deliver.
void FinishPendingRead(ArchiveFileStream* s)
{
  int32_t got = PlainFileDeliveredBytes(s->file);
  ApplyArchiveKey((size_t)got, s->destination, s->pendingKey, s->archive->key);
  if (s->pending == kPendingBlock) {
    if (got != s->length || !DecodeStored(s, s->readBuffer, (uint32_t)s->length)) s->size = 0;
    MemFree(s->readBuffer);
    s->readBuffer = nullptr;
  } else if (got < s->length) {
    // ReadArchiveFile moved the position when the read was started. If it went from 100 to 150 and
    // 30 of the 50 bytes arrived, it goes back by 20 to 130.
    s->position -= s->length - got;
  }
  s->pending = 0;
}

// Polling also unscrambles and decodes what has arrived, so position, size and buffers are settled
// on return.
void WaitForPendingRead(ArchiveFileStream* s)
{
  while (!PollArchiveFile(s)) Sleep(0);
}

}  // namespace

int OpenArchiveFile(ArchiveFileStream* s, ArchiveContext* a, const char* path, int async)
{
  CompleteIfPending(a);
  // The old contents are overwritten, not released, so a stream in use must be closed before it is
  // opened again.
  memset(s, 0, sizeof *s);
  const uint8_t* entry = reinterpret_cast<const uint8_t*>(FindArchiveFileEntry(path, a));
  int64_t at = entry ? StoredBytesAt(a, entry) : -1;
  // An archive opened from a caller's image has no path and gets no streams; its files are reached
  // through FindMemoryArchiveFile.
  if (at < 0 || !a->path[0]) return -1;
  s->file = PlainFileOpen(a->path, 0, 1, async);
  if (!s->file) return -1;
  s->archive = a;
  s->entry = reinterpret_cast<const ArchiveFileEntry*>(entry);
  // With the archive in memory no read has to wait, so the stream works synchronously whatever was
  // asked for.
  s->async = async && !a->inMemory;
  s->fileOffset = (int32_t)at;
  s->size = (int32_t)ReadU32(entry + qva::kEntrySize);
  // A plain file is not read until ReadArchiveFile asks for bytes, while a compressed one has its
  // whole block loaded at once.
  bool loaded = !IsCompressed(a, entry) || (s->async ? StartCompressedRead(s, entry) : LoadCompressed(s, entry));
  if (!loaded) {
    CloseArchiveFile(s);
    return -1;
  }
  return 0;
}

// On an asynchronous stream the returned count and the new position run ahead of the data; the
// buffer is filled and plain only after PollArchiveFile has returned 1.
int32_t ReadArchiveFile(ArchiveFileStream* s, void* buffer, int32_t count)
{
  WaitForPendingRead(s);
  if (s->atEnd || count <= 0) return 0;
  if (s->position >= s->size) {
    // The end mark is set by a read that starts at the end, not by one that reaches it: after
    // reading all 10 bytes of a file with one call, it takes a second call to set it.
    s->atEnd = 1;
    return 0;
  }
  if (count > s->size - s->position) count = s->size - s->position;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (s->decoded) memcpy(out, s->decoded + s->position, (size_t)count);
  else if (s->archive->inMemory) memcpy(out, s->archive->image + s->fileOffset + s->position, (size_t)count);
  else count = StartFileRead(s, kPendingPlain, out, (int64_t)s->fileOffset + s->position, count,
                             DataKeyPosition(s, (int64_t)s->fileOffset + s->position, s->position));
  s->position += count;
  s->atEnd = 0;
  return count;
}

int SeekArchiveFile(ArchiveFileStream* s, int32_t offset, int origin)
{
  // A pending read may still correct the position or set the size to 0, and both are used below.
  WaitForPendingRead(s);
  // The sum is made in 64 bits and then held between 0 and the size: from position 90 of 100, an
  // offset of 20 with origin 1 ends at 100. Origins other than 1 and 2 count from the start.
  int64_t target = offset;
  if (origin == 1) target += s->position;
  else if (origin == 2) target += s->size;
  s->position = (int32_t)(target < 0 ? 0 : target > s->size ? s->size : target);
  s->atEnd = 0;
  return 0;
}

int32_t TellArchiveFile(ArchiveFileStream* s)
{
  WaitForPendingRead(s);
  return s->position;
}
int IsArchiveFileAtEnd(ArchiveFileStream* s) { return s->atEnd ? -1 : 0; }
int PollArchiveFile(ArchiveFileStream* s)
{
  if (!s->pending) return 1;
  if (!PlainFileIsIdle(s->file)) return 0;
  FinishPendingRead(s);
  return 1;
}

int CloseArchiveFile(ArchiveFileStream* s)
{
  // The file is closed before the buffers go, because a pending block read has readBuffer as its
  // destination.
  if (s->file) PlainFileClose(s->file);
  MemFree(s->decoded);
  MemFree(s->readBuffer);
  memset(s, 0, sizeof *s);
  return 0;
}

// The image stays the caller's and is changed in place; the returned context must go to
// CloseMemoryArchive, which scrambles the image again before freeing it.
ArchiveContext* OpenMemoryArchive(void* image, int32_t size)
{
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
  if (!entry || IsCompressed(a, entry)) return -1;
  // Looks the file up again to have its stored range checked. The pointer handed out lies in the
  // image, so its bytes are plain only until the archive is closed.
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
