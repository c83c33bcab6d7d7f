// LzBlock encoder: greedy matching over hash chains of 4-byte prefixes.
#include "tools/qva/qva_writer.h"
#include "core/qva_format.h"

namespace {

constexpr int kHashBits = 16;
constexpr int kChainDepth = 32;

uint32_t HashAt(const uint8_t* p) { return (qva::ReadU32(p) * 2654435761u) >> (32 - kHashBits); }

uint8_t LeastFrequentByte(const uint8_t* data, size_t size)
{
  size_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  int best = 0;
  for (int b = 1; b < 256; ++b)
    if (counts[b] < counts[best]) best = b;
  return (uint8_t)best;
}

struct LzWriter {
  std::vector<uint8_t> out;
  uint8_t escape;
  uint32_t previousCode = 0;

  void Literal(uint8_t byte)
  {
    out.push_back(byte);
    if (byte == escape) out.push_back(escape);
  }

  static int DistanceBytes(uint32_t code) { return code < 0x100 ? 1 : code < 0x10000 ? 2 : 3; }

  // Bytes a back reference costs, to decide whether it beats literals.
  int Cost(size_t length, uint32_t distance) const
  {
    uint32_t code = distance - 1;
    int extension = length - qva::kLzMinLength >= 32 ? 1 : 0;
    return 2 + extension + (code == previousCode ? 0 : DistanceBytes(code));
  }

  void BackReference(size_t length, uint32_t distance)
  {
    uint32_t lengthCode = (uint32_t)(length - qva::kLzMinLength);
    uint32_t code = distance - 1;
    uint32_t extend = lengthCode >= 32 ? qva::kLzExtendBit : 0;
    uint32_t k = (lengthCode & 31) << 3 | extend;
    int mode = code == previousCode ? qva::kLzRepeatMode : DistanceBytes(code) - 1;
    if ((k | mode) == 255) mode = DistanceBytes(code) - 1;  // K = 255 has no code byte
    k |= (uint32_t)mode;
    out.push_back(escape);
    out.push_back((uint8_t)(k >= escape ? k + 1 : k));
    if (extend) out.push_back((uint8_t)(lengthCode >> 5));
    if (mode != qva::kLzRepeatMode)
      for (int i = 0; i <= mode; ++i) out.push_back((uint8_t)(code >> (8 * i)));
    previousCode = code;
  }
};

struct MatchFinder {
  const uint8_t* data;
  size_t size;
  std::vector<int32_t> head = std::vector<int32_t>(1u << kHashBits, -1);
  std::vector<int32_t> chain;

  MatchFinder(const uint8_t* d, size_t s) : data(d), size(s), chain(s, -1) {}

  void Insert(size_t pos)
  {
    if (pos + 4 > size) return;
    uint32_t h = HashAt(data + pos);
    chain[pos] = head[h];
    head[h] = (int32_t)pos;
  }

  size_t Longest(size_t pos, uint32_t* distanceOut) const
  {
    if (pos + qva::kLzMinLength > size) return 0;
    size_t limit = size - pos < (size_t)qva::kLzMaxLength ? size - pos : (size_t)qva::kLzMaxLength;
    size_t best = 0;
    int32_t candidate = head[HashAt(data + pos)];
    for (int depth = 0; candidate >= 0 && depth < kChainDepth; ++depth, candidate = chain[candidate]) {
      size_t distance = pos - (size_t)candidate;
      if (distance > qva::kLzMaxDistance) break;
      size_t length = 0;
      while (length < limit && data[candidate + length] == data[pos + length]) ++length;
      if (length > best) {
        best = length;
        *distanceOut = (uint32_t)distance;
        if (length == limit) break;
      }
    }
    return best >= (size_t)qva::kLzMinLength ? best : 0;
  }
};

}  // namespace

std::vector<uint8_t> EncodeLzBlock(const uint8_t* data, size_t size)
{
  LzWriter writer;
  writer.escape = LeastFrequentByte(data, size);
  writer.out.resize(qva::kLzHeaderSize);
  MatchFinder finder(data, size);
  size_t pos = 0;
  while (pos < size) {
    uint32_t distance = 0;
    size_t length = finder.Longest(pos, &distance);
    if (length && writer.Cost(length, distance) < (int)length) {
      writer.BackReference(length, distance);
      for (size_t end = pos + length; pos < end; ++pos) finder.Insert(pos);
    } else {
      writer.Literal(data[pos]);
      finder.Insert(pos++);
    }
  }
  qva::WriteU32(&writer.out[qva::kLzDecodedSize], (uint32_t)size);
  qva::WriteU32(&writer.out[qva::kLzEncodedSize], (uint32_t)writer.out.size());
  writer.out[qva::kLzEscape] = writer.escape;
  return writer.out;
}
