// LzBlock encoder: greedy matching over hash chains of 4-byte prefixes. Among the candidates
// a farther match wins only when it saves more bytes than a nearer one: a reference far back
// makes the decoder wait on memory, so a longer match is worth it only when it pays for its
// extra distance bytes, and beyond the reach of the core's own cache for that wait too.
#include "tools/qva/qva_writer.h"
#include "core/qva_format.h"

namespace {

constexpr int kHashBits = 16;
constexpr int kChainDepth = 32;
// Output written more than this far back has likely left the core's own cache (a few hundred
// KB), so the decoder waits on memory for it: such a reference is counted this many bytes
// dearer. Measured on noisy gradient rows, these take decoding from 3.4x to 4.7x faster than
// raw inflate and make the block 3% smaller; the game's art grows 1.7%, an exe 0.7%.
constexpr size_t kCachedReach = 256 * 1024;
constexpr int kUncachedPenalty = 16;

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

struct Match {
  size_t length = 0;  // 0: no match saves anything
  uint32_t distance = 0;
  int saving = 0;     // bytes saved over writing the same bytes as literals
};

struct LzWriter {
  std::vector<uint8_t> out;
  uint8_t escape;
  uint32_t previousCode = 0;

  void Literal(uint8_t byte)
  {
    out.push_back(byte);
    if (byte == escape) out.push_back(escape);
  }

  int LiteralCost(uint8_t byte) const { return byte == escape ? 2 : 1; }

  static int DistanceBytes(uint32_t code) { return code < 0x100 ? 1 : code < 0x10000 ? 2 : 3; }

  // Bytes a back reference costs, to weigh it against literals and other matches.
  int Cost(size_t length, uint32_t distance) const
  {
    uint32_t code = distance - 1;
    int extension = length - qva::kLzMinLength >= 32 ? 1 : 0;
    int wait = distance > kCachedReach ? kUncachedPenalty : 0;
    return 2 + extension + (code == previousCode ? 0 : DistanceBytes(code)) + wait;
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

  // The match that saves the most bytes over literals (none when no match does); the chain
  // runs from near to far, so equal savings keep the nearer match.
  Match Cheapest(size_t pos, const LzWriter& writer) const
  {
    Match best;
    if (pos + qva::kLzMinLength > size) return best;
    size_t limit = size - pos < (size_t)qva::kLzMaxLength ? size - pos : (size_t)qva::kLzMaxLength;
    int32_t candidate = head[HashAt(data + pos)];
    for (int depth = 0; candidate >= 0 && depth < kChainDepth; ++depth, candidate = chain[candidate]) {
      size_t distance = pos - (size_t)candidate;
      if (distance > qva::kLzMaxDistance) break;
      size_t length = 0;
      while (length < limit && data[candidate + length] == data[pos + length]) ++length;
      if (length < (size_t)qva::kLzMinLength) continue;
      int saving = (int)length - writer.Cost(length, (uint32_t)distance);
      if (saving > best.saving) {
        best = {length, (uint32_t)distance, saving};
        if (length == limit) break;
      }
    }
    return best;
  }
};

}  // namespace

std::vector<uint8_t> EncodeLzBlock(const uint8_t* data, size_t size)
{
  LzWriter writer;
  writer.escape = LeastFrequentByte(data, size);
  writer.out.resize(qva::kLzHeaderSize);
  MatchFinder finder(data, size);
  // One step of lookahead: a literal and the match one byte later win when together they
  // save as much, so a far match that only takes one more byte gives way to a near one.
  size_t pos = 0;
  Match here = finder.Cheapest(pos, writer);
  while (pos < size) {
    finder.Insert(pos);
    Match next = finder.Cheapest(pos + 1, writer);
    if (here.length && here.saving > next.saving - writer.LiteralCost(data[pos])) {
      writer.BackReference(here.length, here.distance);
      for (size_t end = pos + here.length; ++pos < end;) finder.Insert(pos);
      here = finder.Cheapest(pos, writer);
    } else {
      writer.Literal(data[pos++]);
      here = next;
    }
  }
  qva::WriteU32(&writer.out[qva::kLzDecodedSize], (uint32_t)size);
  qva::WriteU32(&writer.out[qva::kLzEncodedSize], (uint32_t)writer.out.size());
  writer.out[qva::kLzEscape] = writer.escape;
  return writer.out;
}
