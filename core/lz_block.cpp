// LzBlock decoding: literals with an escape byte and back references of 4 to 8195 bytes.
// Blocks come from files, so every token is checked against the input and output bounds.
// The main loop runs while both sides have room for a whole token's loads and stores, so
// its tokens skip the per-byte tests; the block's last bytes go through a careful loop.
#include "core/files_local.h"
#include "core/qva_format.h"
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Output room the main loop keeps: 15 literals and a back reference's 64-byte moves.
constexpr ptrdiff_t kFastOutputRoom = 80;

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

// A distance below 16 in 8-byte moves that never read bytes not yet written: below 8 the
// first bytes are laid one by one up to a whole number of periods of 8 or more, and the rest
// repeats from that many bytes back, which holds the same pattern.
void CopyNearBackReference(uint8_t* out, size_t distance, uint8_t* end)
{
  size_t period = distance;
  if (distance < 8) {
    period = distance * ((8 + distance - 1) / distance);
    for (size_t i = 0; i < period; i++) out[i] = out[i - distance];
    out += period;
  }
  for (; out < end; out += 8) memcpy(out, out - period, 8);
}

// Copies a back reference that may overlap its own output. Where the output has 32 bytes of
// room past the run, whole 8- or 16-byte moves may run over its end (later tokens overwrite
// those bytes); from 16 back a 16-byte move reads only what the moves before it wrote.
// Kept out of the main loop, which moves its common short runs itself.
__attribute__((noinline)) void CopyBackReference(uint8_t* out, size_t distance, size_t length, size_t room)
{
  if (room < length + 32) return CopyBackReferenceExactly(out, distance, length);
  uint8_t* end = out + length;
  if (distance < 16) return CopyNearBackReference(out, distance, end);
  for (const uint8_t* from = out - distance; out < end; out += 16, from += 16) memcpy(out, from, 16);
}

struct LzReader {
  const uint8_t* in;
  const uint8_t* inEnd;
  uint8_t* out;
  uint8_t* outStart;
  uint8_t* outEnd;
  uint32_t previousCode;  // distance - 1 of the last back reference; 0 before the first
};

// A back reference's fields, read from its code byte and the little-endian word after it.
struct BackReference {
  size_t length;
  uint32_t distanceCode;  // distance - 1
  ptrdiff_t fieldBytes;   // bytes after the code byte: [length extension] distance bytes
};

BackReference ReadBackReference(uint32_t code, uint64_t fields, uint32_t previousCode)
{
  uint32_t mode = code & 3;
  uint32_t distanceBytes = (mode + 1) & 3;  // 1, 2, 3; the repeat mode reads none
  uint32_t extend = (code >> 2) & 1;        // qva::kLzExtendBit
  uint32_t lengthHigh = (uint32_t)fields << 5 & (0u - extend) & 0x1FE0u;
  uint32_t distanceMask = (uint32_t)((1ull << (8 * distanceBytes)) - 1);  // 0 in the repeat mode
  // The repeat mode adds 1 to the previous raw field, the same distance again. Its share of
  // tokens is unpredictable, so it is picked by a mask rather than a branch.
  uint32_t repeat = 0u - (uint32_t)(mode == qva::kLzRepeatMode);
  uint32_t field = (uint32_t)(fields >> (8 * extend)) & distanceMask;
  return {((code >> 3) | lengthHigh) + (size_t)qva::kLzMinLength, field | (previousCode & repeat),
          (ptrdiff_t)(extend + distanceBytes)};
}

// The next up to 8 input bytes as one little-endian word, zeros past the end.
uint64_t PeekWord(const uint8_t* in, const uint8_t* inEnd)
{
  uint64_t word = 0;
  if (inEnd - in >= 8) memcpy(&word, in, 8);
  else
    for (int i = 0; in + i < inEnd; ++i) word |= (uint64_t)in[i] << (8 * i);
  return word;
}

// Checks a back reference against the output written so far and the room left, then copies it.
inline bool CopyCheckedBackReference(uint8_t*& out, const uint8_t* outStart, uint8_t* outEnd, const BackReference& b)
{
  size_t distance = (size_t)b.distanceCode + 1;
  size_t room = (size_t)(outEnd - out);
  if (distance > (size_t)(out - outStart) || b.length > room) return false;
  CopyBackReference(out, distance, b.length, room);
  out += b.length;
  return true;
}

// Decodes one back reference whose code byte is already read; false for a bad token.
bool DecodeBackReference(LzReader& r, uint32_t code)
{
  BackReference b = ReadBackReference(code, PeekWord(r.in, r.inEnd), r.previousCode);
  if (r.inEnd - r.in < b.fieldBytes) return false;
  r.in += b.fieldBytes;
  r.previousCode = b.distanceCode;
  return CopyCheckedBackReference(r.out, r.outStart, r.outEnd, b);
}

// Copies the literal run up to the next escape byte; false when it does not fit the output.
bool CopyLiterals(LzReader& r, uint8_t escape)
{
  while (r.in < r.inEnd && *r.in != escape) {
    if (r.out >= r.outEnd) return false;
    *r.out++ = *r.in++;
  }
  return true;
}

// Bit i set where in[i] is the escape byte, over the next 64 input bytes.
uint64_t EscapeMask64(const uint8_t* in, uint8_t escape)
{
  uint64_t mask = 0;
#ifdef __SSE2__
  __m128i escapes = _mm_set1_epi8((char)escape);
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_loadu_si128((const __m128i*)(in + 16 * i));
    mask |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escapes)) << (16 * i);
  }
#else
  // Per byte: XOR leaves zero at an escape; adding 0x7F to the low seven bits carries into the
  // top bit unless they are zero, so only zero bytes keep their top bit clear. The multiply
  // gathers the eight top bits into the word's last byte.
  uint64_t escapes = 0x0101010101010101ull * escape;
  for (int i = 0; i < 8; ++i) {
    uint64_t x;
    memcpy(&x, in + 8 * i, 8);
    x ^= escapes;
    uint64_t zeros = ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
    mask |= ((zeros >> 7) * 0x0102040810204080ull >> 56) << (8 * i);
  }
#endif
  return mask;
}

// A back reference in the main loop, where the output has 64 bytes of room past its start:
// runs of up to 64 bytes (nearly all) move as four 16-byte moves without a test of their
// length, each reading only what the moves before it have written (distance 16 or more).
inline void CopyRoomyBackReference(uint8_t* out, size_t distance, size_t length, size_t room)
{
  if (distance < 16 || length > 64) return CopyBackReference(out, distance, length, room);
  const uint8_t* from = out - distance;
  for (int i = 0; i < 64; i += 16) memcpy(out + i, from + i, 16);
}

// The main loop: every token starts with both sides' room for its whole loads and stores
// checked once. The escapes of the next input bytes are kept as a bit mask, so finding the
// next token is a shift and a bit scan rather than a load and compare per token. The
// positions live in locals: a byte store may alias the reader's fields.
bool DecodeRoomyTokens(LzReader& r, uint8_t escape)
{
  const uint8_t* in = r.in;
  const uint8_t* inEnd = r.inEnd;
  uint8_t* out = r.out;
  uint8_t* const outStart = r.outStart;
  uint8_t* const outEnd = r.outEnd;
  uint32_t previousCode = r.previousCode;
  uint64_t escapes = 0;  // bit i: in[i] is an escape, for i below `known`
  int known = 0;
  bool good = true;
  for (;;) {
    // A token takes at most 15 literals and 6 more bytes, and needs 16 known bytes past them.
    if (known < 37) {
      if (inEnd - in < 64) break;
      escapes = EscapeMask64(in, escape);
      known = 64;
    }
    if (outEnd - out < kFastOutputRoom) break;
    int n = __builtin_ctzll(escapes | 1ull << 16);
    memcpy(out, in, 16);
    in += n;
    out += n;
    int used = n;
    if (n < 16) {
      uint32_t c = in[1];
      if (c == escape) {  // an escaped escape: the copy above has already stored it
        in += 2;
        out += 1;
        used += 2;
      } else {
        uint64_t fields;
        memcpy(&fields, in + 2, 8);
        BackReference b = ReadBackReference(c > escape ? c - 1u : c, fields, previousCode);
        in += 2 + b.fieldBytes;
        used += 2 + (int)b.fieldBytes;
        previousCode = b.distanceCode;
        size_t distance = (size_t)b.distanceCode + 1;
        size_t room = (size_t)(outEnd - out);
        if (distance > (size_t)(out - outStart) || b.length > room) {
          good = false;
          break;
        }
        CopyRoomyBackReference(out, distance, b.length, room);
        out += b.length;
      }
    }
    escapes >>= used;
    known -= used;
  }
  r.in = in;
  r.out = out;
  r.previousCode = previousCode;
  return good;
}

// The careful loop, for the block's last bytes: each byte and token is checked on its own.
bool DecodeTokens(LzReader& r, uint8_t escape)
{
  if (!DecodeRoomyTokens(r, escape)) return false;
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
    if (!DecodeBackReference(r, c > escape ? c - 1u : c)) return false;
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
