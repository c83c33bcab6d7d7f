// The build-time QVA writer and LzBlock encoder: packs files into archives the engine reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct QvaInputFile {
  std::string path;           // inside the archive, folders split by back slash or slash
  std::vector<uint8_t> data;
  bool compress = false;      // store as an LzBlock (version 2 on)
  uint64_t creationTime = 0;  // FILETIME values
  uint64_t writeTime = 0;
};

struct QvaWriteOptions {
  int version = 5;               // 1 to 5
  uint32_t codePage = 932;       // written from version 4
  std::string keyString;         // empty: the key made from the format's filler
  bool useSecondKey = false;     // scramble with the format's second key instead
};

// Encodes one block; the escape byte is the input's least frequent byte.
std::vector<uint8_t> EncodeLzBlock(const uint8_t* data, size_t size);

// The whole archive file; an empty result when a path or the version is not writable.
std::vector<uint8_t> WriteQvaArchive(const std::vector<QvaInputFile>& files, const QvaWriteOptions& options);
