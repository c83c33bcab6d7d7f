// LzBlock decoding: literals with an escape byte and back references of 4 to 8195 bytes.
// Blocks come from files, so every token is checked against the input and output bounds.
#include "core/files_local.h"
#include "core/qva_format.h"
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Copies a back reference exactly, as if one byte at a time: a run that overlaps its own
// output doubles its chunk as it grows, so a distance of 1 becomes a fill.
void CopyBackReferenceExactly(uint8_t* out, size_t distance, size_t length)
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

// Copies a back reference that may overlap its own output. Where the output has 32 bytes of
// room past the run, whole 8- or 16-byte moves may run over its end (later tokens overwrite
// those bytes). A move never reads bytes it has not written yet: with a distance below 8 the
// first bytes are laid one by one up to a whole number of periods of 8 or more, and the rest
// repeats from that many bytes back, which holds the same pattern.
void CopyBackReference(uint8_t* out, size_t distance, size_t length, size_t room)
{
  if (room < length + 32) return CopyBackReferenceExactly(out, distance, length);
  uint8_t* end = out + length;
  if (distance >= 16) {  // most runs are short: the first 32 bytes move without a test
    const uint8_t* from = out - distance;
    memcpy(out, from, 16);
    memcpy(out + 16, from + 16, 16);  // below 32 back this reads what the first move wrote
    for (out += 32, from += 32; out < end; out += 16, from += 16) memcpy(out, from, 16);
    return;
  }
  size_t period = distance;
  if (distance < 8) {
    period = distance * ((8 + distance - 1) / distance);
    for (size_t i = 0; i < period; i++) out[i] = out[i - distance];
    out += period;
  }
  for (; out < end; out += 8) memcpy(out, out - period, 8);
}

struct LzReader {
  const uint8_t* in;
  const uint8_t* inEnd;
  uint8_t* out;
  uint8_t* outStart;
  uint8_t* outEnd;
  uint32_t previousCode;  // distance - 1 of the last back reference; 0 before the first
};

// The next up to 8 input bytes as one little-endian word, zeros past the end.
uint64_t PeekWord(const uint8_t* in, const uint8_t* inEnd)
{
  uint64_t word = 0;
  if (inEnd - in >= 8) memcpy(&word, in, 8);
  else
    for (int i = 0; in + i < inEnd; ++i) word |= (uint64_t)in[i] << (8 * i);
  return word;
}

// Decodes one back reference whose code byte is already read; false for a bad token. The
// token's remaining bytes are checked once and come from one load.
bool DecodeBackReference(LzReader& r, uint32_t code)
{
  int mode = code & 3;
  int distanceBytes = (mode + 1) & 3;  // 1, 2, 3; the repeat mode reads none
  int extend = (code & qva::kLzExtendBit) ? 1 : 0;
  ptrdiff_t tokenBytes = extend + distanceBytes;
  if (r.inEnd - r.in < tokenBytes) return false;
  uint64_t fields = PeekWord(r.in, r.inEnd);  // [length extension] distance bytes
  size_t length = ((code >> 3) | ((uint32_t)fields << 5 & (0u - extend) & 0x1FE0u)) + qva::kLzMinLength;
  uint32_t distanceMask = (uint32_t)((1ull << (8 * distanceBytes)) - 1);
  // The repeat mode adds 1 to the previous raw field, the same distance again.
  uint32_t distanceCode = mode == qva::kLzRepeatMode ? r.previousCode : (uint32_t)(fields >> (8 * extend)) & distanceMask;
  r.in += tokenBytes;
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

// Copies the literal run up to the next escape byte, 16 (or 8) bytes at a time where both
// sides have room: the bytes are stored first, and only those before an escape count.
bool CopyLiterals(LzReader& r, uint8_t escape)
{
#ifdef __SSE2__
  __m128i escapes16 = _mm_set1_epi8((char)escape);
  while (r.inEnd - r.in >= 16 && r.outEnd - r.out >= 16) {
    __m128i bytes = _mm_loadu_si128((const __m128i*)r.in);
    _mm_storeu_si128((__m128i*)r.out, bytes);
    int marks = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escapes16));
    int n = marks ? __builtin_ctz((unsigned)marks) : 16;
    r.in += n;
    r.out += n;
    if (n < 16) return true;
  }
#endif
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
