// The archive's tables: the keys that scramble an archive and checked access to its table
// block. Archives are untrusted: every offset and size read from the header and the tables
// is checked against the table block or the archive size before it is used.
#include "core/archive_local.h"
#include <cstring>

using qva::ReadU16;
using qva::ReadU32;

namespace {

const uint8_t* TableAt(const ArchiveContext* a, uint64_t offset, uint64_t length)
{
  if (offset + length > a->header.tableSize) return nullptr;
  return a->table + offset;
}

int EntrySize(const ArchiveContext* a) { return qva::FileEntrySize(a->header.version); }

// The name record's key part (count, checksum, words) and the name as written.
const uint8_t* NameKeyAt(const ArchiveContext* a, const uint8_t* entry)
{
  uint32_t offset = ReadU32(entry + qva::kEntryName);
  const uint8_t* head = TableAt(a, offset, qva::kNameHeader);
  if (!head) return nullptr;
  return TableAt(a, offset, qva::kNameHeader + 4ull * ReadU16(head)) ? head : nullptr;
}

bool NameMatches(const ArchiveContext* a, const uint8_t* entry, const qva::NameKey& key)
{
  const uint8_t* have = NameKeyAt(a, entry);
  return have && ReadU16(have) == key.wordCount && ReadU16(have + 2) == key.checksum &&
         !memcmp(have + qva::kNameHeader, key.words, 4u * key.wordCount);
}

}  // namespace

// XORs bytes a byte at a time up to a key boundary, then 12-byte groups as three words.
uint32_t ApplyArchiveKey(size_t count, uint8_t* buffer, uint32_t position, const uint8_t* key)
{
  size_t i = 0;
  for (; i < count && position % qva::kKeySize; ++i) buffer[i] ^= key[position++ % qva::kKeySize];
  uint32_t words[3];
  memcpy(words, key, sizeof words);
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

int MakeArchiveNameKey(const char* component, void* keyOut, const ArchiveContext* context, int32_t* lengthOut)
{
  size_t length = qva::MakeNameKey(component, context->charSet, static_cast<qva::NameKey*>(keyOut));
  if (lengthOut) *lengthOut = (int32_t)length;
  return 0;
}

const uint8_t* DirRecordAt(const ArchiveContext* a, uint64_t offset)
{
  return TableAt(a, (uint64_t)a->header.dirTableOffset + offset, qva::kDirRecordSize);
}

uint32_t DirCount(const uint8_t* dir) { return ReadU32(dir + qva::kDirCount); }

const uint8_t* DirEntry(const ArchiveContext* a, const uint8_t* dir, uint32_t index)
{
  if (index >= DirCount(dir)) return nullptr;
  uint64_t at = (uint64_t)a->header.fileTableOffset + ReadU32(dir + qva::kDirFirstEntry) + (uint64_t)index * EntrySize(a);
  return TableAt(a, at, EntrySize(a));
}

bool IsDirectory(const uint8_t* entry) { return ReadU32(entry + qva::kEntryAttributes) & qva::kDirectoryAttribute; }

bool IsCompressed(const ArchiveContext* a, const uint8_t* entry)
{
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
  if (start + StoredSize(a, entry) > (uint64_t)a->archiveSize) return -1;
  if (ReadU32(entry + qva::kEntrySize) > 0x7FFFFFFFu) return -1;
  return (int64_t)start;
}

const char* WrittenName(const ArchiveContext* a, const uint8_t* entry)
{
  const uint8_t* key = NameKeyAt(a, entry);
  if (!key) return nullptr;
  const uint8_t* name = key + qva::kNameHeader + 4 * ReadU16(key);
  const uint8_t* end = a->table + a->header.tableSize;
  return memchr(name, 0, (size_t)(end - name)) ? reinterpret_cast<const char*>(name) : nullptr;
}

const uint8_t* FindInDir(const ArchiveContext* a, const uint8_t* dir, const qva::NameKey& key, bool wantDirectory)
{
  for (uint32_t i = 0; i < DirCount(dir); ++i) {
    const uint8_t* entry = DirEntry(a, dir, i);
    if (!entry) return nullptr;
    if (IsDirectory(entry) == wantDirectory && NameMatches(a, entry, key)) return entry;
  }
  return nullptr;
}
