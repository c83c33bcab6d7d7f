// Searching an archive folder: a listing of ".", ".." and the folder's entries, matched
// against the pattern in upper case.
#include "core/archive_local.h"
#include <cstring>

using qva::ReadU32;

namespace {

void UpperName(char* text, int charSet)
{
  for (; *text; ++text) {
    // Skips both bytes of a double-byte character, since the second may lie between 'a' and 'z'
    // and changing it would give another character.
    if (qva::IsNameLeadByte((uint8_t)*text, charSet) && text[1]) ++text;
    else if (*text >= 'a' && *text <= 'z') *text = (char)(*text - 'a' + 'A');
  }
}

void FillDotInfo(FoundFileInfo* info, const char* name)
{
  // Sizes and times stay zero for the dot items, which have no entry to take them from.
  memset(info, 0, sizeof *info);
  lstrcpyA(info->name, name);
  info->directory = 1;
}

void FillEntryInfo(FoundFileInfo* info, const uint8_t* entry, const char* name)
{
  memset(info, 0, sizeof *info);
  lstrcpynA(info->name, name, sizeof info->name);
  info->directory = IsDirectory(entry) ? 1 : 0;
  info->sizeLow = ReadU32(entry + qva::kEntrySize);
  // Each time is stored as two 32-bit halves, the low one first, in the order of FILETIME's
  // members.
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
  // The root lists only ".", so its entries start at index 1. Elsewhere they start at 2, and index
  // 2 is entry 0.
  int32_t dots = IsRoot(s->dir) ? 1 : 2;
  char upper[MAX_PATH];
  const uint8_t* entry = nullptr;
  if (s->next < dots) {
    lstrcpyA(upper, s->next == 0 ? "." : "..");
  } else {
    entry = DirEntry(a, s->dir, (uint32_t)(s->next - dots));
    const char* name = entry ? WrittenName(a, entry) : nullptr;
    // A missing entry marks the end of the listing; a name without its terminator ends it too.
    if (!name) return -1;
    // Upper case is applied to a copy, so the result can still report the name as written.
    lstrcpynA(upper, name, MAX_PATH);
    UpperName(upper, a->charSet);
  }
  // Comparison is by exact bytes, which works because FirstArchiveFindEntry put the pattern in
  // upper case too.
  if (MatchWildcard(upper, s->pattern, a) != 0) return 1;
  if (info && !entry) FillDotInfo(info, upper);
  if (info && entry) FillEntryInfo(info, entry, WrittenName(a, entry));
  return 0;
}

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
  // A pattern without a folder searches the current one. The 1 asks for the current folder to be
  // restored if the path cannot be entered.
  if (folder[0] && EnterArchivePath(a, folder, 1, nullptr) == -1) return nullptr;
  // Zeroed memory starts the listing at index 0.
  ArchiveFindState* s = static_cast<ArchiveFindState*>(MEM_ALLOC_ZEROED(sizeof(ArchiveFindState)));
  if (s) {
    s->archive = a;
    // The state keeps its own folder pointer, so later moves of the archive's current folder do
    // not affect the search.
    s->dir = a->currentDir;
    lstrcpynA(s->pattern, name, MAX_PATH);
  }
  a->currentDir = before;
  // The caller receives the state only with a first match; otherwise it is freed here and null is
  // returned.
  if (s && FindFromIndex(s, info) == 0) return s;
  MemFree(s);
  return nullptr;
}

int NextArchiveFindEntry(ArchiveFindState* s, FoundFileInfo* info) { return FindFromIndex(s, info); }
