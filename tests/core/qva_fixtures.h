// Archives for the file-layer tests, made with the build-time writer.
#pragma once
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
