// The software renderer's blend operations, each written once: one small function per mode and
// field width (the 8-bit channels of XRGB8888 pixels, the 5- and 6-bit fields of RGB565 words,
// used as they stand), and the packed whole-pixel forms of the saturating add and subtract.
// The blits, fills, lines and the rasteriser's spans all call these, so a pixel drawn by any of
// them follows the same formula.
//
// A weight W out of 2^k is the product of the factors that apply to the pixel: the parameter P,
// the alpha a and the blend-graphic factor f, each bringing 8 bits of shift, so
// shift(P*f*a, 24) and shift(P, 8) are one rule.
#pragma once
#include <cstdint>

// ---- Per-channel moves -----------------------------------------------------------------------
// shift(W, k) = (x*W + d*(2^k - W)) >> k, computed as (d*2^k + (x - d)*W) >> k, never negative.
inline uint32_t ShiftToward(int32_t x, int32_t d, uint32_t weight, int k)
{
  return (uint32_t)((((int64_t)d << k) + (int64_t)(x - d) * weight) >> k);
}

// ---- 8-bit channels ------------------------------------------------------------------------
// Modes 0 (weighted copy), 1 (alpha blend) and 10 (toward the inverse, t already inverted):
// shift(W, k) toward t.
inline uint32_t BlendToward8(int32_t t, int32_t d, uint32_t weight, int k) { return ShiftToward(t, d, weight, k); }

// Mode 11: shift(W, k) toward the product m = (t*d) >> 8.
inline uint32_t BlendProduct8(int32_t t, int32_t d, uint32_t weight, int k)
{
  return ShiftToward((t * d) >> 8, d, weight, k);
}

// Mode 4: (t*W*d) >> k, with k = 8 for the plain product. Three or four 8-bit factors pass
// 2^32, hence 64 bits.
inline uint32_t BlendMultiply8(int32_t t, int32_t d, uint32_t weight, int k)
{
  return (uint32_t)(((uint64_t)t * weight * (uint32_t)d) >> k);
}

// Modes 2 and 3, the value u added or subtracted: with P alone u = MD[P][t], a read of the
// parameter's MulDiv255Table row; with more factors u = (t*W) >> k, W including P.
inline uint32_t AddValue8(int32_t t, const int32_t* mulParamRow) { return (uint32_t)mulParamRow[t]; }
inline uint32_t AddValue8(int32_t t, uint32_t weight, int k) { return (uint32_t)(((uint64_t)t * weight) >> k); }

// ---- RGB565 fields (5 or 6 bits) ---------------------------------------------------------------
// Modes 1, 10 and 11 at P alone: step(P) = d + SS[P][x - d], P/255 truncated toward zero
// (scaleRow is the parameter's SignedScaleTable row, indexed by a signed difference).
inline uint32_t BlendStep565(int32_t x, int32_t d, const int32_t* scaleRow) { return (uint32_t)(d + scaleRow[x - d]); }

// Mode 1 in the plain walk on a source without alpha: cube(P) = B6[P / 4][x][d]
// (cube is the parameter's Blend6Table block).
inline uint32_t BlendCube565(int32_t x, int32_t d, const uint8_t* cube) { return cube[x * 64 + d]; }

// Weighted modes 0, 1, 10 and 11: shift(W, k) toward x, as for 8-bit channels.
inline uint32_t BlendToward565(int32_t x, int32_t d, uint32_t weight, int k) { return ShiftToward(x, d, weight, k); }

// Mode 11's target: m = (t*d) >> bits, the field's own width (5 or 6).
inline int32_t ProductTarget565(int32_t t, int32_t d, int bits) { return (t * d) >> bits; }

// Mode 11's translucent green without blend graphic or brightness keeps five more bits of the
// product: (((sG*dG) >> 1)*W + 32*dG*(65536 - W)) >> 21.
inline uint32_t BlendProductGreen565(int32_t s, int32_t d, uint32_t weight)
{
  return (uint32_t)(((uint64_t)((s * d) >> 1) * weight + 32ull * (uint32_t)d * (65536 - weight)) >> 21);
}

// Mode 4: (d*t*W) >> (bits + k), bits the field's width, k = 0 for the plain product.
inline uint32_t BlendMultiply565(int32_t t, int32_t d, uint32_t weight, int bits, int k)
{
  return (uint32_t)(((uint64_t)(uint32_t)d * (uint32_t)t * weight) >> (bits + k));
}

// Modes 2 and 3: P always enters last, u = MD[P][x] of the field x already scaled by alpha
// and blend-graphic factor.
inline uint32_t AddValue565(int32_t x, const int32_t* mulParamRow) { return (uint32_t)mulParamRow[x]; }

// ---- Packed arithmetic on whole pixels ---------------------------------------------------
// Saturating add by carry bits: green's and red's lowest bits are dropped from the operands
// so each channel's carry lands in the next channel's freed bit; K - (K >> 8) turns a carry
// into a full channel of ones. Byte 3 ends as red's carry.
inline uint32_t PackedAdd8888(uint32_t u, uint32_t d, bool keepLowBits)
{
  uint32_t x = (u & 0x00FEFEFFu) + (d & 0x00FEFEFFu);
  uint32_t k = x & 0x01010100u;
  uint32_t r = x | (k - (k >> 8));
  if (keepLowBits) r |= (u | d) & 0x00010100u;
  return r;
}

// Saturating subtract by guard bits: a guard set above each channel survives only when the
// channel did not borrow, and K - (K >> 8) keeps exactly those channels.
inline uint32_t PackedSub8888(uint32_t u, uint32_t d)
{
  uint32_t t = (d | 0x01010100u) - (u & 0x00FEFEFFu);
  uint32_t k = t & 0x01010100u;
  return t & (k - (k >> 8));
}

// ((S >> 1) & 0x7F7F7F) + ((D >> 1) & 0x7F7F7F): every channel halved and summed, byte 3 0.
inline uint32_t Average8888(uint32_t s, uint32_t d) { return ((s >> 1) & 0x007F7F7Fu) + ((d >> 1) & 0x007F7F7Fu); }

// The MMX forms: each of the four bytes saturates on its own, byte 3 included.
inline uint32_t BytewiseAddSat(uint32_t s, uint32_t d)
{
  uint32_t r = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    uint32_t v = ((s >> sh) & 255) + ((d >> sh) & 255);
    r |= (v > 255 ? 255 : v) << sh;
  }
  return r;
}
inline uint32_t BytewiseSubSat(uint32_t s, uint32_t d)
{
  uint32_t r = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    int32_t v = (int32_t)((d >> sh) & 255) - (int32_t)((s >> sh) & 255);
    r |= (uint32_t)(v < 0 ? 0 : v) << sh;
  }
  return r;
}

// RGB565 forms of the same tricks: carries land in bits 5, 11 and 16; K - (K >> 5) fills a field.
inline uint16_t PackedAdd565(uint32_t u, uint32_t d, bool keepLowBits)
{
  uint32_t x = (u & 0xF7DFu) + (d & 0xF7DFu);
  uint32_t k = x & 0x10820u;
  uint32_t y = x | (k - (k >> 5));
  if (keepLowBits) y |= (u | d) & 0x0820u;
  return (uint16_t)y;
}
inline uint16_t PackedSub565(uint32_t u, uint32_t d)
{
  uint32_t t = (d | 0x10820u) - (u & 0xF7DFu);
  uint32_t k = t & 0x10820u;
  return (uint16_t)(t & (k - (k >> 5)));
}

// Two pixels (second << 16 | first) at once: the second pixel's lowest blue bit is the first
// pixel's red carry bit, and the second red's carry out of bit 31 is folded back by C << 27.
inline uint32_t PackedAdd565Pair(uint32_t u, uint32_t d)
{
  uint64_t x = (uint64_t)(u & 0xF7DEF7DFu) + (d & 0xF7DEF7DFu);
  uint32_t c = (uint32_t)(x >> 32);
  uint32_t x32 = (uint32_t)x;
  uint32_t k = x32 & 0x08210820u;
  return x32 | (k - ((k >> 5) | (c << 27)));
}
inline uint32_t PackedSub565Pair(uint32_t u, uint32_t d)
{
  uint32_t dg = d | 0x08210820u;
  uint32_t ua = u & 0xF7DEF7DFu;
  uint32_t t = dg - ua;
  uint32_t borrow = dg < ua;
  uint32_t k = t & 0x08210820u;
  uint32_t m = (k - (k >> 5)) | (borrow ? 0u : 0xF8000000u);
  return t & m;
}

// ((s >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF): each field halved, rounded down, and summed.
inline uint16_t Average565(uint32_t s, uint32_t d) { return (uint16_t)(((s >> 1) & 0x7BEFu) + ((d >> 1) & 0x7BEFu)); }
