// The QVA archive and LzBlock formats: the one definition of their layouts, constants and
// scrambling keys, shared by the engine's reader and the build-time writer in tools/.
// The keys are format constants; nothing may ever write them to the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qva {

// ---- Archive layout ----
constexpr uint8_t kMagic0 = 'Q';
constexpr uint8_t kMagic1 = 'V';
constexpr int kMaxVersion = 5;
constexpr int kProbeBytes = 8;  // magic, version, table-block size

// Header field offsets.
constexpr int kHeaderVersion = 2;
constexpr int kHeaderTableSize = 4;
constexpr int kHeaderDataStart = 8;
constexpr int kHeaderTableStart = 12;
constexpr int kHeaderFileTable = 16;
constexpr int kHeaderDirTable = 20;
constexpr int kHeaderCodePage = 24;
inline int HeaderSize(int version) { return version >= 4 ? 28 : 24; }

// File entry field offsets.
constexpr int kEntryName = 0;
constexpr int kEntryAttributes = 4;
constexpr int kEntryCreationTime = 8;
constexpr int kEntryAccessTime = 16;
constexpr int kEntryWriteTime = 24;
constexpr int kEntryData = 32;  // data offset of a file, directory-record offset of a folder
constexpr int kEntrySize = 36;
constexpr int kEntryStoredSize = 40;  // version 2 on
inline int FileEntrySize(int version) { return version >= 2 ? 44 : 40; }
constexpr uint32_t kStoredPlain = 0xFFFFFFFFu;
constexpr uint32_t kDirectoryAttribute = 0x10;

// Directory record field offsets.
constexpr int kDirUnused = 0;
constexpr int kDirParent = 4;
constexpr int kDirCount = 8;
constexpr int kDirFirstEntry = 12;
constexpr int kDirRecordSize = 16;
constexpr uint32_t kNoParent = 0xFFFFFFFFu;

// Name record: word count, checksum, upper-cased words, then the name as written.
constexpr int kNameHeader = 4;
constexpr int kMaxNameBytes = 255;

// Version 5 scrambles each file's stored bytes from this key position on.
inline uint32_t DataKeyStart(uint32_t entrySize) { return entrySize; }

// ---- Scrambling keys ----
constexpr int kKeySize = 12;
constexpr char kKeyFiller[] = "Qovra-archive-filler";
constexpr uint8_t kSecondKey[kKeySize] = {0x3B, 0xC7, 0x52, 0x9E, 0x04, 0xD1, 0x6A, 0xF5, 0x87, 0x2C, 0xE9, 0x10};

// Mixes a key string (or the filler for none or an empty string) into a 12-byte key:
// every source byte is folded into all key bytes through a rotating multiply-add, so
// similar strings give unrelated keys.
inline void DeriveKey(const char* keyString, uint8_t key[kKeySize])
{
  const char* source = (keyString && keyString[0]) ? keyString : kKeyFiller;
  size_t length = strlen(source);
  uint32_t state = 0x9E3779B9u;
  for (int i = 0; i < kKeySize; ++i) key[i] = (uint8_t)(0xA5 ^ (i * 29));
  for (size_t round = 0; round < length + kKeySize; ++round) {
    state = state * 1103515245u + 12345u + (uint8_t)source[round % length];
    key[round % kKeySize] ^= (uint8_t)(state >> 24);
  }
}

inline uint32_t ReadU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
inline uint16_t ReadU16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline void WriteU32(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24); }
inline void WriteU16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }

// ---- Names ----
// Character set of an archive's names from its code page (0 before version 4).
inline int CharSetOfCodePage(uint32_t codePage)
{
  switch (codePage) {
    case 932: return 1;
    case 949: return 2;
    case 950: return 3;
    case 936: return 4;
    default: return 0;
  }
}

// Lead bytes: Shift-JIS ranges for sets 0 and 1, the whole upper half for the others.
inline bool IsNameLeadByte(uint8_t byte, int charSet)
{
  if (charSet >= 2 && charSet <= 4) return byte >= 0x80;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The name-record form of one path component: word count, checksum and the upper-cased
// name padded with zeros to whole words. Bytes past kMaxNameBytes are not keyed.
struct NameKey {
  uint16_t wordCount;
  uint16_t checksum;
  uint8_t words[kMaxNameBytes + 5];
};

// Builds the key of the component that ends at a separator or the terminator (double-byte
// characters taken whole) and returns the component's length in bytes.
inline size_t MakeNameKey(const char* component, int charSet, NameKey* key)
{
  size_t length = 0;
  size_t kept = 0;
  uint32_t sum = 0;
  memset(key->words, 0, sizeof key->words);
  while (component[length] && !IsPathSeparator(component[length])) {
    uint8_t byte = (uint8_t)component[length];
    int width = IsNameLeadByte(byte, charSet) && component[length + 1] ? 2 : 1;
    for (int i = 0; i < width; ++i) {
      uint8_t b = (uint8_t)component[length + i];
      if (width == 1 && b >= 'a' && b <= 'z') b = (uint8_t)(b - 'a' + 'A');
      if (kept < (size_t)kMaxNameBytes) key->words[kept++] = b;
      sum += b;
    }
    length += width;
  }
  key->wordCount = (uint16_t)(kept / 4 + 1);
  key->checksum = (uint16_t)sum;
  return length;
}

// ---- LzBlock ----
constexpr int kLzHeaderSize = 9;  // decoded size, encoded size (header included), escape byte
constexpr int kLzDecodedSize = 0;
constexpr int kLzEncodedSize = 4;
constexpr int kLzEscape = 8;
constexpr int kLzMinLength = 4;
constexpr int kLzMaxLength = 8195;         // 4 + (31 | 255 << 5)
constexpr uint32_t kLzMaxDistance = 1u << 24;  // three distance bytes hold distance - 1
constexpr int kLzRepeatMode = 3;           // distance of the previous back reference again
constexpr int kLzExtendBit = 4;

}  // namespace qva
