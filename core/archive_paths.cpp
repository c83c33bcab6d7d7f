// Paths inside an archive: entering folders, finding a file's entry and splitting and
// matching the wildcard patterns of a search.
#include "core/archive_local.h"
#include <cstring>

using qva::ReadU32;

int EnterArchiveSubdirectory(ArchiveContext* a, const void* nameKey)
{
  CompleteIfPending(a);
  // Only a folder entry will do. The current folder changes once its record has passed the bounds
  // check, so a failure leaves it as it was.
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
  // The root has no parent, so going up from it fails and stays there.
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
  const char* p = path;
  for (;;) {
    size_t length = qva::MakeNameKey(p, a->charSet, key);
    // One trailing separator still counts as the end: in "a\b\" the last component starts at "b",
    // with the separator left for the caller to judge.
    if (!p[length] || (qva::IsPathSeparator(p[length]) && !p[length + 1])) {
      *last = p;
      return true;
    }
    // An empty component means the root. "\a\b" gives length 0 first and goes to the root, then
    // enters "a" and stops with last at "b".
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
  // The caller's key ends up holding the last component examined; ".", ".." and a lone separator
  // return without writing it.
  qva::NameKey* key = nameKeyOut ? static_cast<qva::NameKey*>(nameKeyOut) : &scratch;
  if (!strcmp(path, ".")) return 0;
  if (IsSingleSeparator(path)) {
    a->currentDir = DirRecordAt(a, 0);
    return 0;
  }
  if (!strcmp(path, "..")) return EnterParent(a);
  const uint8_t* before = a->currentDir;
  const char* last = path;
  bool entered = EnterFolders(a, path, &last, key) && (qva::MakeNameKey(last, a->charSet, key) == 0 ||
                                                       EnterArchiveSubdirectory(a, key) == 0);
  if (entered) return 0;
  // Without restoreOnFailure the current folder stays at the deepest one reached.
  if (restoreOnFailure) a->currentDir = before;
  return -1;
}

const ArchiveFileEntry* FindArchiveFileEntry(const char* path, ArchiveContext* a)
{
  CompleteIfPending(a);
  // The walk moves the current folder, so it is saved here and put back whether or not the file is
  // found.
  const uint8_t* before = a->currentDir;
  qva::NameKey key;
  const char* last = path;
  const uint8_t* entry = nullptr;
  if (EnterFolders(a, path, &last, &key)) {
    size_t length = qva::MakeNameKey(last, a->charSet, &key);
    // "name\" is no file: the separator still stands at last[length], so the lookup is skipped.
    if (length && !last[length]) entry = FindInDir(a, a->currentDir, key, false);
  }
  a->currentDir = before;
  return reinterpret_cast<const ArchiveFileEntry*>(entry);
}

int LocateArchiveFile(ArchiveContext* a, const char* path, int32_t* dataPosition, int32_t* size)
{
  const uint8_t* entry = reinterpret_cast<const uint8_t*>(FindArchiveFileEntry(path, a));
  int64_t at = entry ? StoredBytesAt(a, entry) : -1;
  // The outputs are written only on success. The size is the entry's full size, which for a
  // compressed file differs from what StoredSize gives.
  if (at < 0) return -1;
  *dataPosition = (int32_t)at;
  *size = (int32_t)ReadU32(entry + qva::kEntrySize);
  return 0;
}

int SplitArchivePath(const char* path, const ArchiveContext* a, char* name, char* folder)
{
  int split = -1;
  for (int i = 0; path[i]; ++i) {
    // The second byte of a double-byte character can have the value of a backslash, so it is
    // skipped and never taken for a separator.
    if (qva::IsNameLeadByte((uint8_t)path[i], a->charSet) && path[i + 1]) ++i;
    else if (qva::IsPathSeparator(path[i]) || path[i] == ':') split = i;
  }
  // A pattern in the root keeps its separator as the folder.
  int folderLength = split == 0 ? 1 : split < 0 ? 0 : split;
  if (folderLength >= MAX_PATH) return -1;  // both parts are MAX_PATH buffers of the caller
  // lstrcpynA counts the terminator, hence the + 1. "data\*.txt" splits at 4 into "data" and
  // "*.txt"; a bare "*.txt" has split -1, an empty folder and the whole path as name.
  lstrcpynA(folder, path, folderLength + 1);
  lstrcpynA(name, path + split + 1, MAX_PATH);
  return 0;
}

int MatchWildcard(const char* name, const char* pattern, const ArchiveContext* a)
{
  const uint8_t* n = reinterpret_cast<const uint8_t*>(name);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern);
  while (*p) {
    if (qva::IsNameLeadByte(*p, a->charSet) && p[1]) {
      // If the name has ended, the first comparison already fails, so n[1] is not read past the
      // terminator.
      if (n[0] != p[0] || n[1] != p[1]) return -1;
      n += 2;
      p += 2;
    } else if (*p == '?') {
      if (!*n) return -1;
      ++n;
      ++p;
    } else if (*p == '*') {
      while (*p == '*') ++p;
      // A trailing star accepts whatever is left, even nothing.
      if (!*p) return 0;
      // Moves to the first place where the character after the star occurs. For "*.TXT" and
      // "A.TXT" that is the dot, and "TXT" is then compared byte by byte.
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
  // The name must be used up as well: pattern "A" does not match "AB".
  return *n ? -1 : 0;
}
