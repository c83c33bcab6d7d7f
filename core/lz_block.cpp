// LzBlock decoding: literals with an escape byte and back references of 4 to 8195 bytes.
// Blocks come from files, so every token is checked against the input and output bounds.
#include "core/files_local.h"
#include "core/qva_format.h"

namespace {

// Copies a back reference that may overlap its own output. With a distance of 8 or more,
// 8-byte moves never read bytes they have not written yet; they may run up to 7 bytes past
// the end, so they are used only where the output has that room. Shorter distances double
// the chunk as the copied run grows, so a distance of 1 becomes a fill.
void CopyBackReference(uint8_t* out, size_t distance, size_t length, size_t room)
{
  const uint8_t* from = out - distance;
  if (distance >= 8 && room >= length + 8) {
    uint8_t* end = out + length;
    do {
      memcpy(out, from, 8);
      out += 8;
      from += 8;
    } while (out < end);
    return;
  }
  if (distance >= length) {
    memcpy(out, from, length);
    return;
  }
  size_t done = 0;
  size_t chunk = distance;
  while (done < length) {
    size_t step = length - done < chunk ? length - done : chunk;
    memcpy(out + done, from, step);
    done += step;
    chunk = done + distance;  // everything from `from` up to out + done is now valid
  }
}

struct LzReader {
  const uint8_t* in;
  const uint8_t* inEnd;
  uint8_t* out;
  uint8_t* outStart;
  uint8_t* outEnd;
  uint32_t previousCode;  // distance - 1 of the last back reference; 0 before the first
};

// Decodes one back reference whose code byte is already read; false for a bad token.
bool DecodeBackReference(LzReader& r, uint32_t code)
{
  size_t length = code >> 3;
  if (code & qva::kLzExtendBit) {
    if (r.in >= r.inEnd) return false;
    length |= (size_t)*r.in++ << 5;
  }
  length += qva::kLzMinLength;
  int mode = code & 3;
  // The repeat mode adds 1 to the previous raw field, the same distance again.
  uint32_t distanceCode = r.previousCode;
  if (mode != qva::kLzRepeatMode) {
    static const uint32_t kMasks[3] = {0xFF, 0xFFFF, 0xFFFFFF};
    int bytes = mode + 1;
    if (r.inEnd - r.in < bytes) return false;
    if (r.inEnd - r.in >= 4) {
      memcpy(&distanceCode, r.in, 4);  // one load; the mask keeps the field's bytes
      distanceCode &= kMasks[mode];
    } else {
      distanceCode = 0;
      for (int i = 0; i < bytes; ++i) distanceCode |= (uint32_t)r.in[i] << (8 * i);
    }
    r.in += bytes;
  }
  r.previousCode = distanceCode;
  size_t distance = (size_t)distanceCode + 1;
  if (distance > (size_t)(r.out - r.outStart) || length > (size_t)(r.outEnd - r.out)) return false;
  CopyBackReference(r.out, distance, length, (size_t)(r.outEnd - r.out));
  r.out += length;
  return true;
}

// Position of the first byte equal to the escape in an 8-byte word, 8 when there is none:
// XOR turns escape bytes into zeros, and the classic zero-byte test marks them.
int FirstEscapeIn(uint64_t word, uint64_t escapes)
{
  uint64_t x = word ^ escapes;
  uint64_t marks = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
  return marks ? __builtin_ctzll(marks) >> 3 : 8;
}

// Copies the literal run up to the next escape byte, 8 bytes at a time where both sides
// have room.
bool CopyLiterals(LzReader& r, uint8_t escape)
{
  uint64_t escapes = 0x0101010101010101ull * escape;
  while (r.inEnd - r.in >= 8 && r.outEnd - r.out >= 8) {
    uint64_t word;
    memcpy(&word, r.in, 8);
    memcpy(r.out, &word, 8);
    int n = FirstEscapeIn(word, escapes);
    r.in += n;
    r.out += n;
    if (n < 8) return true;
  }
  while (r.in < r.inEnd && *r.in != escape) {
    if (r.out >= r.outEnd) return false;
    *r.out++ = *r.in++;
  }
  return true;
}

bool DecodeTokens(LzReader& r, uint8_t escape)
{
  while (r.in < r.inEnd) {
    if (!CopyLiterals(r, escape)) return false;
    if (r.in >= r.inEnd) break;
    if (++r.in >= r.inEnd) return false;  // an escape byte needs the byte after it
    uint8_t c = *r.in++;
    if (c == escape) {
      if (r.out >= r.outEnd) return false;
      *r.out++ = escape;
      continue;
    }
    uint32_t code = c > escape ? c - 1u : c;
    if (!DecodeBackReference(r, code)) return false;
  }
  return true;
}

}  // namespace

int32_t DecodeLzBlockBounded(const void* block, size_t blockBytes, void* output, size_t outputBytes)
{
  const uint8_t* header = static_cast<const uint8_t*>(block);
  if (!block || blockBytes < (size_t)qva::kLzHeaderSize) return -1;
  uint32_t decoded = qva::ReadU32(header + qva::kLzDecodedSize);
  uint32_t encoded = qva::ReadU32(header + qva::kLzEncodedSize);
  if (decoded > 0x7FFFFFFFu || encoded < (uint32_t)qva::kLzHeaderSize || encoded > blockBytes) return -1;
  if (!output) return (int32_t)decoded;
  if (decoded > outputBytes) return -1;
  LzReader r = {header + qva::kLzHeaderSize, header + encoded, static_cast<uint8_t*>(output),
                static_cast<uint8_t*>(output), static_cast<uint8_t*>(output) + decoded, 0};
  if (!DecodeTokens(r, header[qva::kLzEscape]) || r.out != r.outEnd) return -1;
  return (int32_t)decoded;
}

// The form for blocks the program carries itself: the header's own sizes bound the walk.
int32_t DecodeLzBlock(const void* block, void* output)
{
  if (!block) return -1;
  const uint8_t* header = static_cast<const uint8_t*>(block);
  return DecodeLzBlockBounded(block, qva::ReadU32(header + qva::kLzEncodedSize), output,
                              qva::ReadU32(header + qva::kLzDecodedSize));
}
