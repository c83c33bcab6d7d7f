// Archives for the file-layer tests, made with the build-time writer.
#pragma once
#include "core/core.h"
#include "core/files_local.h"
#include "core/qva_format.h"
#include "tools/qva/qva_writer.h"
#include <windows.h>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed)
{
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    // Runs and repeats so the encoder finds back references of every distance size.
    bytes[i] = (i / 64) % 3 == 0 ? (uint8_t)(state >> 24) : (uint8_t)(i % 251 + (i / 70000));
  }
  return bytes;
}

// A small tree: root file, nested folders, an empty file, a folder whose Shift-JIS name has
// a second byte of 0x5C, and a large file.
inline std::vector<QvaInputFile> SampleFiles(bool compress)
{
  std::vector<QvaInputFile> files(6);
  files[0].path = "A.TXT";
  files[0].data.assign({'h', 'e', 'l', 'l', 'o'});
  files[1].path = "IMG\\b.bin";
  files[1].data = PatternBytes(5000, 1);
  files[2].path = "IMG\\SUB\\C.DAT";
  files[2].data.assign(100000, 0x40);
  files[3].path = "IMG\\EMPTY";
  files[4].path = "表\\D.TXT";
  files[4].data.assign({'d'});
  files[5].path = "BIG.BIN";
  files[5].data = PatternBytes(300000, 7);
  for (QvaInputFile& f : files) {
    f.compress = compress;
    f.creationTime = 0x01D0000000000000ull;
    f.writeTime = 0x01D0000100000000ull;
  }
  return files;
}

inline std::vector<uint8_t> SampleArchive(int version, bool compress)
{
  QvaWriteOptions options;
  options.version = version;
  return WriteQvaArchive(SampleFiles(compress), options);
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// The whole file, or nothing when it cannot be opened.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// A version-5 archive (scrambled with the filler key) whose header and table block are
// handed to `edit` unscrambled, then scrambled again.
template <typename Edit>
std::vector<uint8_t> EditPlainTables(std::vector<uint8_t> image, Edit edit)
{
  uint8_t key[qva::kKeySize];
  qva::DeriveKey(nullptr, key);
  const int headerSize = qva::HeaderSize(5);
  ApplyArchiveKey(headerSize, image.data(), 0, key);
  uint32_t tableStart = qva::ReadU32(&image[qva::kHeaderTableStart]);
  uint32_t tableSize = qva::ReadU32(&image[qva::kHeaderTableSize]);
  ApplyArchiveKey(tableSize, &image[tableStart], 0, key);
  edit(image.data(), &image[tableStart]);
  ApplyArchiveKey(tableSize, &image[tableStart], 0, key);
  ApplyArchiveKey(headerSize, image.data(), 0, key);
  return image;
}

// The plain table block's file entries and folder records, as the writer lays them out.
struct PlainTables {
  uint8_t* header;
  uint8_t* table;
  uint32_t Field(int offset) const { return qva::ReadU32(header + offset); }
  size_t EntryCount() const { return (Field(qva::kHeaderDirTable) - Field(qva::kHeaderFileTable)) / qva::FileEntrySize(5); }
  size_t DirCount() const { return (Field(qva::kHeaderTableSize) - Field(qva::kHeaderDirTable)) / qva::kDirRecordSize; }
  uint8_t* Entry(size_t i) const { return table + Field(qva::kHeaderFileTable) + i * qva::FileEntrySize(5); }
  uint8_t* Dir(size_t i) const { return table + Field(qva::kHeaderDirTable) + i * qva::kDirRecordSize; }
  uint8_t* DirEntry(const uint8_t* dir, uint32_t i) const
  {
    return table + Field(qva::kHeaderFileTable) + qva::ReadU32(dir + qva::kDirFirstEntry) + i * qva::FileEntrySize(5);
  }
  bool IsFolder(const uint8_t* entry) const { return qva::ReadU32(entry + qva::kEntryAttributes) & qva::kDirectoryAttribute; }
  const char* Name(const uint8_t* entry) const
  {
    const uint8_t* record = table + qva::ReadU32(entry + qva::kEntryName);
    return reinterpret_cast<const char*>(record + qva::kNameHeader + 4 * qva::ReadU16(record));
  }
  uint8_t* EntryNamed(const char* name) const
  {
    for (size_t i = 0; i < EntryCount(); ++i)
      if (!strcmp(Name(Entry(i)), name)) return Entry(i);
    return nullptr;
  }
};
