// LzBlock decoding: literals with an escape byte and back references of 4 to 8195 bytes.
// Blocks come from files, so every token is checked against the input and output bounds.
#include "core/core.h"
#include "core/qva_format.h"

namespace {

// Copies a back reference that may overlap its own output: while the source run is
// shorter than the length, the chunk doubles, so a distance of 1 becomes a fill.
void CopyBackReference(uint8_t* out, size_t distance, size_t length)
{
  const uint8_t* from = out - distance;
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
    int bytes = mode + 1;
    if (r.inEnd - r.in < bytes) return false;
    distanceCode = 0;
    for (int i = 0; i < bytes; ++i) distanceCode |= (uint32_t)r.in[i] << (8 * i);
    r.in += bytes;
  }
  r.previousCode = distanceCode;
  size_t distance = (size_t)distanceCode + 1;
  if (distance > (size_t)(r.out - r.outStart) || length > (size_t)(r.outEnd - r.out)) return false;
  CopyBackReference(r.out, distance, length);
  r.out += length;
  return true;
}

// Copies the literal run up to the next escape byte in one piece.
bool CopyLiterals(LzReader& r, uint8_t escape)
{
  const uint8_t* stop = static_cast<const uint8_t*>(memchr(r.in, escape, (size_t)(r.inEnd - r.in)));
  size_t run = (size_t)((stop ? stop : r.inEnd) - r.in);
  if (run > (size_t)(r.outEnd - r.out)) return false;
  memcpy(r.out, r.in, run);
  r.out += run;
  r.in += run;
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
