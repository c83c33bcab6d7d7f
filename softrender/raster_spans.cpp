// The rasteriser's span loops: one walk template over the pixel operation of each mode and
// modifier set, instantiated for every key and picked from one table. A span steps u and v
// along a row of destination pixels; a pixel whose (u, v) lies outside the source is left alone.
#include "softrender/raster_local.h"
#include <array>
#include <cstdio>
#include <utility>

RasterState g_raster;

namespace {

// A texel as stored: a palette index, a 32-bit pixel, an RGB565 pixel, or (alpha sources of
// RGB565) the RGB565 value, the alpha byte and a pad byte.
template <int Is32, int Source>
struct Texel {
  static constexpr int bytes = Source == kSrcPalette ? 1 : (Source == kSrcAlpha || Is32 ? 4 : 2);
  static uint32_t Color(const uint8_t* p, const uint8_t* palette)
  {
    if (Source == kSrcPalette) return Is32 ? Load32(palette + p[0] * 4) : Load16(palette + p[0] * 2);
    return Is32 ? Load32(p) : Load16(p);
  }
  static uint32_t Alpha(const uint8_t* p) { return Is32 ? p[3] : p[2]; }
  // The index, or the whole stored value (byte 3 of a 32-bit pixel included), against the key.
  static bool IsKey(const uint8_t* p, uint32_t key)
  {
    if (Source == kSrcPalette) return p[0] == key;
    return (Is32 ? Load32(p) : Load16(p)) == key;
  }
};

// ---- One channel ----------------------------------------------------------------------------
// The per-channel formulas are the blend operations every drawing routine shares. Letters: t the
// source channel after inversion and brightness, d the destination channel, prod the weights
// beside p (g, a or g * a; 1 when there are none), n how many of them (8 bits of shift each).

// Modes 1, 10 and 11 move d toward x: with p alone by p/256 rounded down on 8-bit channels and
// by p/255 truncated toward zero on RGB565 fields; with weights by shift(p * prod, 8n + 8).
template <bool Is32>
inline uint32_t MoveToward(int32_t x, int32_t d, uint32_t prod, int n, const TableRows& r)
{
  if (n == 0) return Is32 ? BlendToward8(x, d, (uint32_t)r.param, 8) : BlendStep565(x, d, r.scaleParam);
  return Is32 ? BlendToward8(x, d, (uint32_t)r.param * prod, 8 * (n + 1))
              : BlendToward565(x, d, (uint32_t)r.param * prod, 8 * (n + 1));
}

// RGB565 modes 2 and 3: g and a scale the field first (over 2^8 or 2^16) and p enters last. An
// alpha source without blend graphic scales by alpha before the brightness.
template <bool Blend, bool Translucent, bool Bright>
inline uint32_t ScaledSource16(int32_t s, int32_t t, uint32_t a, uint32_t g, const int32_t* brightRow,
                               const TableRows& r)
{
  int32_t x;
  if (!Translucent) x = Blend ? (t * (int32_t)g) >> 8 : t;
  else if (!Blend) x = Bright ? brightRow[(s * (int32_t)a) >> 8] : (s * (int32_t)a) >> 8;
  else x = (int32_t)((uint32_t)t * a * g >> 16);
  return AddValue565(x, r.mulParam);
}

// ---- One pixel ------------------------------------------------------------------------------
template <int I, bool Translucent>
inline void Combine(uint8_t* dp, uint32_t s, uint32_t a, uint32_t g, const SpanJob& j)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  constexpr int n = k.blend + (Translucent ? 1 : 0);
  constexpr int shifts32[3] = {16, 8, 0}, shifts16[3] = {11, 5, 0}, widths16[3] = {5, 6, 5};
  const TableRows& r = j.rows;
  uint32_t d = k.is32 ? Load32(dp) : Load16(dp);
  if constexpr (k.mode == kModeCopy && n == 0 && !k.bright) {
    if (k.is32) Store32(dp, s);  // the whole texel, byte 3 too
    else Store16(dp, (uint16_t)s);
    return;
  }
  uint32_t prod = (k.blend ? g : 1) * (Translucent ? a : 1);
  uint32_t out = 0;
#pragma GCC unroll 3
  for (int c = 0; c < 3; c++) {
    int shift = k.is32 ? shifts32[c] : shifts16[c], width = k.is32 ? 8 : widths16[c];
    int32_t full = (1 << width) - 1;
    int32_t sc = (int32_t)(s >> shift) & full, dc = (int32_t)(d >> shift) & full;
    int32_t x = k.mode == kModeInvert ? full - sc : sc;  // inverted before the brightness
    int32_t t = k.bright ? r.bright[c][x] : x;
    uint32_t v;
    uint32_t weight = (uint32_t)r.param * prod;
    if constexpr (k.mode == kModeCopy) v = k.is32 ? BlendToward8(t, dc, prod, 8 * n) : BlendToward565(t, dc, prod, 8 * n);
    else if constexpr (k.mode == kModeAlpha || k.mode == kModeInvert) v = MoveToward<k.is32>(t, dc, prod, n, r);
    else if constexpr (k.mode == kModeProduct) {
      if (!k.is32 && c == 1 && Translucent && !k.blend && !k.bright) v = BlendProductGreen565(sc, dc, weight);
      else v = MoveToward<k.is32>(k.is32 ? (t * dc) >> 8 : ProductTarget565(t, dc, width), dc, prod, n, r);
    } else if constexpr (k.mode == kModeMul) {
      v = k.is32 ? BlendMultiply8(t, dc, prod, 8 * (n + 1)) : BlendMultiply565(t, dc, prod, width, 8 * n);
    } else if constexpr (k.is32) {
      v = n == 0 ? AddValue8(t, r.mulParam) : AddValue8(t, weight, 8 * (n + 1));
    } else {
      v = ScaledSource16<k.blend, Translucent, k.bright>(sc, t, a, g, r.bright[c], r);
    }
    out |= v << shift;
  }
  if constexpr (k.is32) {
    if constexpr (k.mode == kModeAdd) Store32(dp, PackedAdd8888(out, d, true));
    else if constexpr (k.mode == kModeSub) Store32(dp, PackedSub8888(out, d));
    else Store32(dp, (d & 0xFF000000u) | out);  // byte 3 keeps its value
  } else {
    if constexpr (k.mode == kModeAdd) Store16(dp, PackedAdd565(out, d, true));
    else if constexpr (k.mode == kModeSub) Store16(dp, PackedSub565(out, d));
    else Store16(dp, (uint16_t)out);
  }
}

// The transparency test and the source-alpha gate. With the flag on, alpha 255 takes the form
// without alpha and alpha 0 is skipped, except in mode 4, which never skips: its alpha form
// turns the pixel black. Modes 10 and 11 would leave an alpha-0 pixel as it is, as the skip does.
template <int I>
inline void TexelPixel(uint8_t* dp, const uint8_t* tp, const uint8_t* bp, const SpanJob& j)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  using T = Texel<k.is32, k.source>;
  uint32_t g = k.blend ? j.factors[*bp] : 0;
  if constexpr (k.source == kSrcAlpha) {
    uint32_t a = T::Alpha(tp);
    if (k.transparent && a == 255) Combine<I, false>(dp, T::Color(tp, j.palette), a, g, j);
    else if (!k.transparent || a != 0 || k.mode == kModeMul) Combine<I, true>(dp, T::Color(tp, j.palette), a, g, j);
  } else {
    if (k.transparent && T::IsKey(tp, j.key)) return;
    Combine<I, false>(dp, T::Color(tp, j.palette), 0, g, j);
  }
}

template <int I>
constexpr bool IsStraightCopy()
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  return k.mode == kModeCopy && k.source == kSrcDirect && !k.blend && !k.bright && !k.transparent;
}

// A plain copy along a straight span moves each run inside the source as one block.
template <int I>
void CopyStraightSpan(const SpanJob& j, const Span& span)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  constexpr int bytes = k.is32 ? 4 : 2;
  ForEachStraightRun(j, span, k.rowTables, bytes, [&](int64_t i, const uint8_t* texels, int64_t n) {
    memcpy(span.dst + i * bytes, texels, (size_t)n * bytes);
  });
}

template <int I>
void DrawSpan(const SpanJob& j, const Span& span)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  constexpr int dstBytes = k.is32 ? 4 : 2;
  uint8_t* dp = span.dst;
  if constexpr (IsStraightCopy<I>()) {
    if (g_softRender.optimisedCopies && IsStraightSpan(span)) {
      CopyStraightSpan<I>(j, span);
      return;
    }
  }
  if constexpr (k.source == kSrcFlat) {
    for (int32_t i = 0; i < span.count; i++, dp += dstBytes) Combine<I, false>(dp, j.color, 0, 0, j);
  } else {
    using T = Texel<k.is32, k.source>;
    uint32_t u = span.u, v = span.v;
    for (int32_t i = 0; i < span.count; i++, dp += dstBytes, u += span.du, v += span.dv) {
      if (u >= j.width18 || v >= j.height18) continue;
      uint32_t column = u >> 18, row = v >> 18;
      const uint8_t* texelRow = k.rowTables ? j.srcRows[row] : j.src + (intptr_t)row * j.srcPitch;
      const uint8_t* blendRow = nullptr;
      if (k.blend) blendRow = k.rowTables ? j.blendRows[row] : j.blend + (intptr_t)row * j.blendPitch;
      TexelPixel<I>(dp, texelRow + column * T::bytes, blendRow + column, j);
    }
  }
}

template <int I>
void SpanWalk(const SpanJob& j, const Span* spans, int count)
{
  for (int i = 0; i < count; i++) DrawSpan<I>(j, spans[i]);
}

template <size_t... I>
constexpr std::array<SpanFunc, sizeof...(I)> MakeSpanTable(std::index_sequence<I...>)
{
  return {{&SpanWalk<SpanKernelIndex(CanonicalSpanKey(SpanKernelKeyOf((int)I)))>...}};
}

constexpr std::array<SpanFunc, kSpanKernelCount> kSpanKernels = MakeSpanTable(std::make_index_sequence<kSpanKernelCount>());

}  // namespace

SpanFunc GetSpanKernel(int index) { return index >= 0 && index < kSpanKernelCount ? kSpanKernels[index] : nullptr; }

// "span_<rows|tables>_<bits>_<source>_<mode>[_blend][_bright][_key]", in that fixed order.
void SpanKernelName(int index, char* buffer, int size)
{
  static const char* const sources[] = {"palette", "direct", "alpha", "flat"};
  static const char* const modes[] = {"copy", "alpha", "add", "sub", "mul", "invert", "product"};
  RasterKey k = SpanKernelKeyOf(index);
  snprintf(buffer, (size_t)size, "span_%s_%d_%s_%s%s%s%s", k.rowTables ? "tables" : "rows", k.is32 ? 32 : 16,
           sources[k.source], modes[k.mode], k.blend ? "_blend" : "", k.bright ? "_bright" : "",
           k.transparent ? "_key" : "");
}
