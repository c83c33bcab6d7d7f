// A version 5 archive's file data: each file is scrambled on its own, so opening one walks
// every file entry of the tree, once to check that all the data lies inside the archive and
// clear of its header and tables, then once to unscramble it.
#include "core/archive_local.h"

using qva::ReadU32;

namespace {

constexpr int kMaxFolderDepth = 128;  // bounds the walk of a damaged, cyclic folder tree

// Visits every file entry under a folder; false when the tree is damaged. With `seen` (a bit
// per table byte), a folder record or entry reached a second time, through a shared or
// cyclic folder record, is damage too: otherwise each would be visited once per path that
// reaches it, 2^n times for n levels of two paths, and its data unscrambled as often.
template <typename Visit>
bool WalkFiles(const ArchiveContext* a, const uint8_t* dir, int depth, uint8_t* seen, Visit visit)
{
  auto firstVisit = [a, seen](const uint8_t* record) {
    if (!seen) return true;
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
      const uint8_t* sub = DirRecordAt(a, ReadU32(entry + qva::kEntryData));
      if (!sub || !WalkFiles(a, sub, depth + 1, seen, visit)) return false;
    } else if (!visit(entry)) {
      return false;
    }
  }
  return true;
}

// Stored bytes over the header or the table block would be unscrambled with the file, and
// a caller's tables rewritten in the middle of the walk.
bool ClearOfHeaderAndTables(const ArchiveContext* a, const uint8_t* entry, int64_t at)
{
  uint64_t start = (uint64_t)at, end = start + StoredSize(a, entry);
  uint64_t tableStart = a->header.tableStart, tableEnd = tableStart + a->header.tableSize;
  bool overHeader = start < (uint64_t)qva::HeaderSize(a->header.version);
  bool overTables = start < tableEnd && end > tableStart;
  return start == end || (!overHeader && !overTables);
}

}  // namespace

// Over a tree FileDataInside has accepted: every entry is reached once.
bool ApplyKeyToFileData(ArchiveContext* a, const uint8_t* dir)
{
  return WalkFiles(a, dir, 0, nullptr, [a](const uint8_t* entry) {
    int64_t at = StoredBytesAt(a, entry);
    if (at < 0) return false;
    ApplyArchiveKey(StoredSize(a, entry), a->image + at, qva::DataKeyStart(ReadU32(entry + qva::kEntrySize)), a->key);
    return true;
  });
}

// Checks the whole tree once, before anything is unscrambled: a tree, and every file's data
// inside the archive and clear of the header and the tables.
bool FileDataInside(const ArchiveContext* a, const uint8_t* dir)
{
  uint8_t* seen = static_cast<uint8_t*>(MEM_ALLOC_ZEROED(a->header.tableSize / 8 + 1));
  if (!seen) return false;
  bool inside = WalkFiles(a, dir, 0, seen, [a](const uint8_t* entry) {
    int64_t at = StoredBytesAt(a, entry);
    return at >= 0 && ClearOfHeaderAndTables(a, entry, at);
  });
  MemFree(seen);
  return inside;
}
