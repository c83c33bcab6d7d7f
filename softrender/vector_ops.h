// The SSE2 pixel operations the vector forms share: the blits, fills and the rasteriser's
// spans run these on four 32-bit or eight RGB565 pixels per register, each giving exactly the
// bytes of the scalar formula in blend_ops.h. Compiled only into the files built for SSE2.
#pragma once
#include "softrender/softrender_local.h"
#include <emmintrin.h>
#include <algorithm>
#include <vector>

// What the operations read besides the pixels, fixed once per draw.
struct VecConsts {
  __m128i param;    // P in every 16-bit lane
  __m128i inverse;  // 256 - P
  __m128i cube;     // P / 4, the Blend6Table block, in every 16-bit lane
  __m128i stepFactor;  // ceil(P * 2^16 / 255) below P = 255, for step(P)
  bool wholeStep;      // P = 255: step(P) reaches the source
  __m128i key;      // the transparent key in every pixel
  __m128i keyIndex; // a palette source's key in every byte
  __m128i value;    // a fill's add or subtract value U in every pixel
  __m128i bright;   // the bright colour's blue, green and red in each pixel's widened lanes
  __m128i brightR, brightG, brightB;  // each in every lane, for RGB565 fields
  const uint8_t* palette;             // a palette source's entries
  const uint8_t* factors;             // the blend graphic's factor per grey value
};

inline VecConsts MakeConsts(int32_t param, uint32_t key, bool is32, uint32_t value, const uint8_t* palette,
                     const uint8_t* factors)
{
  VecConsts c;
  c.palette = palette;
  c.factors = factors;
  c.param = _mm_set1_epi16((short)param);
  c.inverse = _mm_set1_epi16((short)(256 - param));
  c.cube = _mm_set1_epi16((short)(param >> 2));
  c.wholeStep = param >= 255;
  c.stepFactor = _mm_set1_epi16((short)(c.wholeStep ? 0 : (param * 65536 + 254) / 255));
  c.key = is32 ? _mm_set1_epi32((int)key) : _mm_set1_epi16((short)key);
  c.keyIndex = _mm_set1_epi8((char)key);
  c.value = is32 ? _mm_set1_epi32((int)value) : _mm_set1_epi32((int)(value & 0xFFFF));
  uint32_t b = g_memImgDrawState.brightColor;
  short red = (short)((b >> 16) & 255), green = (short)((b >> 8) & 255), blue = (short)(b & 255);
  c.bright = _mm_setr_epi16(blue, green, red, 0, blue, green, red, 0);
  c.brightR = _mm_set1_epi16(red);
  c.brightG = _mm_set1_epi16(green);
  c.brightB = _mm_set1_epi16(blue);
  return c;
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128((__m128i*)p, v); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
inline __m128i Splat32(uint32_t v) { return _mm_set1_epi32((int)v); }
inline __m128i Splat16(uint16_t v) { return _mm_set1_epi16((short)v); }

// The first bytes (an even count below 16) of p in a register, the rest 0, read in pieces of
// 2, 4 and 8 bytes from the last piece down.
inline __m128i LoadFirstBytes(const uint8_t* p, int bytes)
{
  __m128i v = _mm_setzero_si128();
  if (bytes & 2) v = _mm_cvtsi32_si128(Load16(p + (bytes & ~3)));
  if (bytes & 4) v = _mm_or_si128(_mm_slli_si128(v, 4), _mm_cvtsi32_si128((int)Load32(p + (bytes & 8))));
  if (bytes & 8) v = _mm_or_si128(_mm_slli_si128(v, 8), _mm_loadl_epi64((const __m128i*)p));
  return v;
}

// The first bytes (an even count below 16) of v.
inline void StoreFirstBytes(uint8_t* p, __m128i v, int bytes)
{
  if (bytes & 8) _mm_storel_epi64((__m128i*)p, v), v = _mm_srli_si128(v, 8), p += 8;
  if (bytes & 4) Store32(p, (uint32_t)_mm_cvtsi128_si32(v)), v = _mm_srli_si128(v, 4), p += 4;
  if (bytes & 2) Store16(p, (uint16_t)_mm_cvtsi128_si32(v));
}

// An even count of bytes from one block to another, a register at a time: a short block costs
// no call of the library's memcpy.
inline void CopyBytes(uint8_t* to, const uint8_t* from, int64_t bytes)
{
  int64_t i = 0;
  for (; i + 16 <= bytes; i += 16) Store(to + i, Load(from + i));
  if (i < bytes) StoreFirstBytes(to + i, LoadFirstBytes(from + i, (int)(bytes - i)), (int)(bytes - i));
}

// ---- 32-bit pixels: four per step ------------------------------------------------------------
// Runs f on the channels widened to 16-bit lanes, two pixels at a time, and packs the results
// (every f returns values 0-255, so the saturating pack is exact).
template <class F>
inline __m128i Widened(__m128i s, __m128i d, F f)
{
  __m128i z = _mm_setzero_si128();
  __m128i lo = f(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z));
  __m128i hi = f(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z));
  return _mm_packus_epi16(lo, hi);
}

// Byte 3 of the destination with the three channels of r.
inline __m128i KeepTopByte(__m128i r, __m128i d) { return Select(Splat32(0x00FFFFFFu), r, d); }

// shift(W, 8) toward s = (s*W + d*(256 - W)) >> 8. The true sum stays below 2^16, so 16-bit
// lanes that wrap give it exactly.
inline __m128i Toward8(__m128i s, __m128i d, __m128i w, __m128i inverse)
{
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s, w), _mm_mullo_epi16(d, inverse)), 8);
}

// shift(W, 8) toward s on four 32-bit pixels with their bytes where they stand: the even bytes
// (blue, red) and the odd ones (green, byte 3) in the low and high halves of 16-bit lanes,
// weighed by the lane's word of wEven and of wOdd. d*256 + (s - d)*W is the true sum, below
// 2^16, so lanes that wrap give it exactly, and its high byte is the result.
inline __m128i Toward8InPlace(__m128i s, __m128i d, __m128i wEven, __m128i wOdd)
{
  __m128i low = Splat16(0x00FF);
  __m128i even = _mm_mullo_epi16(_mm_sub_epi16(_mm_and_si128(s, low), _mm_and_si128(d, low)), wEven);
  __m128i odd = _mm_mullo_epi16(_mm_sub_epi16(_mm_srli_epi16(s, 8), _mm_srli_epi16(d, 8)), wOdd);
  even = _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(d, 8), even), 8);
  odd = _mm_andnot_si128(low, _mm_add_epi16(_mm_andnot_si128(low, d), odd));
  return _mm_or_si128(even, odd);
}

// shift(W, 16) toward x = (x*W + d*(65536 - W)) >> 16 = d + floor((x - d)*W / 65536), for W
// from 0 to 65535: the high half of the product of the difference's magnitude, and toward
// zero that is one more when x < d and the low half is not 0 (the floor of a negative).
// Toward16Step is the move from d plus one, so that an exact move adds 0 and costs no inversion.
// Lanes of `truncated` move toward zero instead, as if every move were exact.
inline __m128i Toward16Step(__m128i x, __m128i d, __m128i w, __m128i truncated = _mm_setzero_si128())
{
  __m128i up = _mm_subs_epu16(x, d), down = _mm_subs_epu16(d, x);
  __m128i exact = _mm_or_si128(_mm_cmpeq_epi16(_mm_mullo_epi16(down, w), _mm_setzero_si128()), truncated);
  return _mm_sub_epi16(_mm_sub_epi16(_mm_mulhi_epu16(up, w), _mm_mulhi_epu16(down, w)), exact);
}
inline __m128i Toward16(__m128i x, __m128i d, __m128i w)
{
  return _mm_add_epi16(_mm_add_epi16(d, Toward16Step(x, d, w)), Splat16(0xFFFF));
}

// MD[P][t] = floor(t*P / 255) = (t*P * 0x8081) >> 23, exact for t*P up to 65535.
inline __m128i MulDiv255(__m128i t, __m128i p)
{
  return _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(t, p), Splat16(0x8081)), 7);
}

// The packed saturating add and subtract of blend_ops.h on four pixels.
inline __m128i PackedAdd8888x4(__m128i u, __m128i d, bool keepLowBits)
{
  __m128i m = Splat32(0x00FEFEFFu);
  __m128i x = _mm_add_epi32(_mm_and_si128(u, m), _mm_and_si128(d, m));
  __m128i k = _mm_and_si128(x, Splat32(0x01010100u));
  __m128i r = _mm_or_si128(x, _mm_sub_epi32(k, _mm_srli_epi32(k, 8)));
  if (keepLowBits) r = _mm_or_si128(r, _mm_and_si128(_mm_or_si128(u, d), Splat32(0x00010100u)));
  return r;
}
inline __m128i PackedSub8888x4(__m128i u, __m128i d)
{
  __m128i t = _mm_sub_epi32(_mm_or_si128(d, Splat32(0x01010100u)), _mm_and_si128(u, Splat32(0x00FEFEFFu)));
  __m128i k = _mm_and_si128(t, Splat32(0x01010100u));
  return _mm_and_si128(t, _mm_sub_epi32(k, _mm_srli_epi32(k, 8)));
}

// Per-mode results for four source pixels s over four destination pixels d.
struct Copy32 {
  static __m128i Apply(__m128i s, __m128i, const VecConsts&) { return s; }
};
struct ConstantAlpha32 {  // shift(P, 8) toward s
  static __m128i Apply(__m128i s, __m128i d, const VecConsts& c)
  {
    return KeepTopByte(Widened(s, d, [&](__m128i s16, __m128i d16) { return Toward8(s16, d16, c.param, c.inverse); }), d);
  }
};
struct Average32 {  // Average8888
  static __m128i Apply(__m128i s, __m128i d, const VecConsts&)
  {
    __m128i m = Splat32(0x007F7F7Fu);
    return _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(s, 1), m), _mm_and_si128(_mm_srli_epi32(d, 1), m));
  }
};
// u = MD[P][s] per channel, byte 3 0.
inline __m128i AddValue32(__m128i s, const VecConsts& c)
{
  __m128i u = Widened(s, s, [&](__m128i s16, __m128i) { return MulDiv255(s16, c.param); });
  return _mm_and_si128(u, Splat32(0x00FFFFFFu));
}
struct Add32 {
  static __m128i Apply(__m128i s, __m128i d, const VecConsts& c) { return PackedAdd8888x4(AddValue32(s, c), d, true); }
};
struct Sub32 {
  static __m128i Apply(__m128i s, __m128i d, const VecConsts& c) { return PackedSub8888x4(AddValue32(s, c), d); }
};
struct AddFull32 {  // P = 255 without MMX: u = s, low bits dropped
  static __m128i Apply(__m128i s, __m128i d, const VecConsts&) { return PackedAdd8888x4(s, d, false); }
};
struct AddBytes32 {  // the MMX form: every byte saturates on its own
  static __m128i Apply(__m128i s, __m128i d, const VecConsts&) { return _mm_adds_epu8(s, d); }
};
struct SubBytes32 {
  static __m128i Apply(__m128i s, __m128i d, const VecConsts&) { return _mm_subs_epu8(d, s); }
};
struct Multiply32 {  // (s*d) >> 8
  static __m128i Apply(__m128i s, __m128i d, const VecConsts&)
  {
    return KeepTopByte(Widened(s, d, [](__m128i s16, __m128i d16) { return _mm_srli_epi16(_mm_mullo_epi16(s16, d16), 8); }), d);
  }
};
struct BrightCopy32 {  // t = MD[bright][s] per channel, byte 3 kept
  static __m128i Apply(__m128i s, __m128i d, const VecConsts& c)
  {
    return KeepTopByte(Widened(s, s, [&](__m128i s16, __m128i) { return MulDiv255(s16, c.bright); }), d);
  }
};
struct FillAdd32 {  // fills: the value U is worked out once per draw
  static __m128i Apply(__m128i, __m128i d, const VecConsts& c) { return PackedAdd8888x4(c.value, d, true); }
};
struct FillSub32 {
  static __m128i Apply(__m128i, __m128i d, const VecConsts& c) { return PackedSub8888x4(c.value, d); }
};

// ---- 32-bit alpha sources ------------------------------------------------------------------
// The two ways an alpha-source pixel is drawn: solid (alpha 255 under a transparency flag) and
// weighed by its alpha, alpha 0 leaving the pixel. Classified, a solid pixel weighs 256 instead
// of 255: shift(256, 8) is the source and shift(256*P, 16) is shift(P, 8), the solid forms, so
// one weighed pass serves every pixel of a mixed group.
// The unmodified copy: the whole pixel, or shift(a, 8). Byte 3 moves by a weight of its own,
// a & 256: 0 keeps the destination's, and 256 (a solid pixel's) takes the source's, so whole
// pixels come out with no selection after.
struct CopyForms32 {
  static __m128i Solid(__m128i s, __m128i, const VecConsts&) { return s; }
  // On widened lanes, with each pixel's weight in its four.
  static __m128i Translucent(__m128i s16, __m128i d16, __m128i a, const VecConsts&)
  {
    a = _mm_and_si128(a, _mm_setr_epi16(-1, -1, -1, 256, -1, -1, -1, 256));
    return Toward8(s16, d16, a, _mm_sub_epi16(Splat16(256), a));
  }
  // The bytes stay where they stand: each alpha, moved down to the low byte of its pixel's
  // upper lane, is copied into both of the pixel's lanes.
  template <bool Classified>
  static __m128i Weighed(__m128i s, __m128i d, const VecConsts&)
  {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_srli_epi16(s, 8), 0xF5), 0xF5);
    if (Classified) a = _mm_sub_epi16(a, _mm_cmpeq_epi16(a, Splat16(255)));
    return Toward8InPlace(s, d, a, _mm_and_si128(a, Splat32(0x0100FFFFu)));
  }
};
struct BlendForms32 {  // mode 1: shift(P, 8), or shift(P*a, 16)
  static __m128i Solid(__m128i s, __m128i d, const VecConsts& c) { return ConstantAlpha32::Apply(s, d, c); }
  template <bool Classified>
  static __m128i Weighed(__m128i s, __m128i d, const VecConsts& c)
  {
    __m128i blended = Widened(s, d, [&](__m128i s16, __m128i d16) {
      __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
      if (Classified) a = _mm_sub_epi16(a, _mm_cmpeq_epi16(a, Splat16(255)));
      return Toward16(s16, d16, _mm_mullo_epi16(a, c.param));
    });
    __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(s, Splat32(0xFF000000u)), _mm_setzero_si128());
    return Select(clear, d, KeepTopByte(blended, d));
  }
};

// The alpha byte (byte 2 or 3) of each 32-bit source word, tested over sixteen bytes: an
// alpha of 1 or more tops 127 once 127 is added with saturation, so one test of the sign bits
// finds a clear group, with no comparison.
template <int Byte>
struct AlphaTests {
  static constexpr int kSigns = 0x1111 << Byte;
  static bool AllClear(__m128i any) { return (_mm_movemask_epi8(_mm_adds_epu8(any, Splat32(0x7Fu << 8 * Byte))) & kSigns) == 0; }
  static bool AllSolid(__m128i all) { return (_mm_movemask_epi8(_mm_cmpeq_epi8(all, Splat32(0xFFFFFFFFu))) & kSigns) == kSigns; }
};

// ---- RGB565 pixels: eight per step -----------------------------------------------------------
struct Fields565 {
  __m128i r, g, b;
};
inline Fields565 Split565(__m128i w)
{
  return {_mm_srli_epi16(w, 11), _mm_and_si128(_mm_srli_epi16(w, 5), Splat16(63)), _mm_and_si128(w, Splat16(31))};
}
inline __m128i Join565(const Fields565& f)
{
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(f.r, 11), _mm_slli_epi16(f.g, 5)), f.b);
}
template <class F>
inline __m128i PerField565(__m128i s, __m128i d, F f)
{
  Fields565 a = Split565(s), b = Split565(d);
  return Join565({f(a.r, b.r), f(a.g, b.g), f(a.b, b.b)});
}
// d moved by f(source field, destination field) in each field, plus a constant in every
// word. Where each field's result is in range, the moves are added to the whole word d
// (wrapping 16-bit sums) with no field of d joined again.
template <class F>
inline __m128i MoveFields565(__m128i s, __m128i d, uint16_t constant, F f)
{
  Fields565 a = Split565(s), b = Split565(d);
  __m128i moves = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(f(a.r, b.r), 11), _mm_slli_epi16(f(a.g, b.g), 5)), f(a.b, b.b));
  return _mm_add_epi16(_mm_add_epi16(d, moves), Splat16(constant));
}

// Low 16 bits of eight 32-bit lanes (two registers) as eight words: the multiply-add of the
// low word by 1 and the high one by 0 widens the low word with its sign, which packs unchanged.
inline __m128i PackLow16(__m128i lo, __m128i hi)
{
  __m128i low = _mm_set1_epi32(1);
  return _mm_packs_epi32(_mm_madd_epi16(lo, low), _mm_madd_epi16(hi, low));
}

// The single forms of PackedAdd565 and PackedSub565 on 16-bit lanes: their bit 16 (red's
// carry, or the guard that survives when nothing borrows) is rebuilt from the top bits of the
// operands and the result, carry = (a & b) | ((a | b) & ~sum) and borrow of a - b =
// (~a & b) | (~(a ^ b) & difference), and fills red as K - (K >> 5) would: 0x10000 - 0x800.
inline __m128i TopOut16(__m128i bits) { return _mm_srai_epi16(bits, 15); }  // bit 15 to every bit
inline __m128i PackedAdd565x8(__m128i u, __m128i d, bool keepLowBits)
{
  __m128i m = Splat16(0xF7DF), a = _mm_and_si128(u, m), b = _mm_and_si128(d, m);
  __m128i x = _mm_add_epi16(a, b);
  __m128i carry = TopOut16(_mm_or_si128(_mm_and_si128(a, b), _mm_andnot_si128(x, _mm_or_si128(a, b))));
  __m128i k = _mm_and_si128(x, Splat16(0x0820));
  __m128i y = _mm_or_si128(_mm_or_si128(x, _mm_sub_epi16(k, _mm_srli_epi16(k, 5))), _mm_and_si128(carry, Splat16(0xF800)));
  if (keepLowBits) y = _mm_or_si128(y, _mm_and_si128(_mm_or_si128(u, d), Splat16(0x0820)));
  return y;
}
inline __m128i PackedSub565x8(__m128i u, __m128i d)
{
  __m128i a = _mm_or_si128(d, Splat16(0x0820)), b = _mm_and_si128(u, Splat16(0xF7DF));
  __m128i t = _mm_sub_epi16(a, b);
  __m128i same = _mm_andnot_si128(_mm_xor_si128(a, b), Splat16(0xFFFF));
  __m128i borrow = TopOut16(_mm_or_si128(_mm_andnot_si128(a, b), _mm_and_si128(same, t)));
  __m128i k = _mm_and_si128(t, Splat16(0x0820));
  return _mm_and_si128(t, _mm_or_si128(_mm_sub_epi16(k, _mm_srli_epi16(k, 5)), _mm_andnot_si128(borrow, Splat16(0xF800))));
}

// The two-pixel forms on four pixel pairs. The carry (borrow) out of bit 31 is rebuilt from
// the top bits of the operands and the result: carry = (a & b) | ((a | b) & ~sum).
inline __m128i PackedAdd565Pairs(__m128i u, __m128i d)
{
  __m128i m = Splat32(0xF7DEF7DFu);
  __m128i a = _mm_and_si128(u, m), b = _mm_and_si128(d, m);
  __m128i x = _mm_add_epi32(a, b);
  __m128i carry = _mm_srli_epi32(_mm_or_si128(_mm_and_si128(a, b), _mm_andnot_si128(x, _mm_or_si128(a, b))), 31);
  __m128i k = _mm_and_si128(x, Splat32(0x08210820u));
  return _mm_or_si128(x, _mm_sub_epi32(k, _mm_or_si128(_mm_srli_epi32(k, 5), _mm_slli_epi32(carry, 27))));
}
// borrow = (~a & b) | (~(a ^ b) & difference), for a - b.
inline __m128i PackedSub565Pairs(__m128i u, __m128i d)
{
  __m128i a = _mm_or_si128(d, Splat32(0x08210820u)), b = _mm_and_si128(u, Splat32(0xF7DEF7DFu));
  __m128i t = _mm_sub_epi32(a, b);
  __m128i same = _mm_andnot_si128(_mm_xor_si128(a, b), Splat32(0xFFFFFFFFu));
  __m128i borrow = _mm_srai_epi32(_mm_or_si128(_mm_andnot_si128(a, b), _mm_and_si128(same, t)), 31);
  __m128i k = _mm_and_si128(t, Splat32(0x08210820u));
  __m128i m = _mm_or_si128(_mm_sub_epi32(k, _mm_srli_epi32(k, 5)), _mm_andnot_si128(borrow, Splat32(0xF8000000u)));
  return _mm_and_si128(t, m);
}

struct Copy16 {
  static __m128i Apply(__m128i s, __m128i, const VecConsts&) { return s; }
};
struct Average16 {  // Average565
  static __m128i Apply(__m128i s, __m128i d, const VecConsts&)
  {
    __m128i m = Splat16(0x7BEF);
    return _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(s, 1), m), _mm_and_si128(_mm_srli_epi16(d, 1), m));
  }
};
// cube(P) = B6[P/4][s][d] = floor((a*s + (63 - a)*d) / 63) with a = P/4; the sum stays below
// 3970, where floor(v / 63) = (v*2081) >> 17.
struct ConstantAlpha16 {
  static __m128i Apply(__m128i s, __m128i d, const VecConsts& c)
  {
    __m128i inverse = _mm_sub_epi16(Splat16(63), c.cube);
    return PerField565(s, d, [&](__m128i x, __m128i y) {
      __m128i v = _mm_add_epi16(_mm_mullo_epi16(x, c.cube), _mm_mullo_epi16(y, inverse));
      return _mm_srli_epi16(_mm_mulhi_epu16(v, Splat16(2081)), 1);
    });
  }
};
struct Multiply16 {  // (d*s) >> 5, 6, 5
  static __m128i Apply(__m128i s, __m128i d, const VecConsts&)
  {
    Fields565 a = Split565(s), b = Split565(d);
    return Join565({_mm_srli_epi16(_mm_mullo_epi16(a.r, b.r), 5), _mm_srli_epi16(_mm_mullo_epi16(a.g, b.g), 6),
                    _mm_srli_epi16(_mm_mullo_epi16(a.b, b.b), 5)});
  }
};
// u = MD[P][field] per field (the high product by F, see Step565; at P = 255 the field), then
// the single forms keeping the low bits (add) or not needing them.
inline __m128i AddValue16(__m128i s, const VecConsts& c)
{
  if (c.wholeStep) return s;
  Fields565 f = Split565(s);
  return Join565({_mm_mulhi_epu16(f.r, c.stepFactor), _mm_mulhi_epu16(f.g, c.stepFactor), _mm_mulhi_epu16(f.b, c.stepFactor)});
}
struct Add16 {
  static __m128i Apply(__m128i s, __m128i d, const VecConsts& c) { return PackedAdd565x8(AddValue16(s, c), d, true); }
};
struct Sub16 {
  static __m128i Apply(__m128i s, __m128i d, const VecConsts& c) { return PackedSub565x8(AddValue16(s, c), d); }
};
// The fills' step(P) = d + SS[P][s - d], P*(s - d)/255 truncated toward zero, taken in each
// direction apart: P*w/255 for w up to 63 is floor(w*F / 2^16) with F = ceil(P*2^16 / 255), as
// an inexact quotient's fraction (254/255 at most) stays short of 1 by more than 63/2^16. At
// P = 255, where F would need 17 bits, the step reaches s.
struct Step565 {
  static __m128i Apply(__m128i s, __m128i d, const VecConsts& c)
  {
    if (c.wholeStep) return s;
    return MoveFields565(s, d, 0, [&](__m128i x, __m128i y) {
      return _mm_sub_epi16(_mm_mulhi_epu16(_mm_subs_epu16(x, y), c.stepFactor), _mm_mulhi_epu16(_mm_subs_epu16(y, x), c.stepFactor));
    });
  }
};
struct BrightCopy16 {  // t = MD[bright][field] per field
  static __m128i Apply(__m128i s, __m128i, const VecConsts& c)
  {
    Fields565 f = Split565(s);
    return Join565({MulDiv255(f.r, c.brightR), MulDiv255(f.g, c.brightG), MulDiv255(f.b, c.brightB)});
  }
};
struct FillAdd16 {
  static __m128i Apply(__m128i, __m128i d, const VecConsts& c) { return PackedAdd565x8(PackLow16(c.value, c.value), d, true); }
};
struct FillSub16 {
  static __m128i Apply(__m128i, __m128i d, const VecConsts& c) { return PackedSub565x8(PackLow16(c.value, c.value), d); }
};
