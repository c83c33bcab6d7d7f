// The SSE2 form of the rasteriser's span loops: four pixels per step, their texels fetched one
// by one (or read as one block along a straight span) and combined with the blits' vector
// operations. Each gives exactly the bytes of the scalar span loop of the same key, which stays
// the reference; sources with alpha or a palette and draws through a blend graphic keep it.
#include "softrender/raster_local.h"
#include "softrender/vector_ops.h"
#include <array>
#include <utility>

namespace {

// Four pixels per register: 32-bit pixels fill it, RGB565 pixels its low half.
template <bool Is32>
struct Four {
  static constexpr int kBytes = Is32 ? 4 : 2;
  static __m128i LoadPixels(const uint8_t* p) { return Is32 ? Load(p) : _mm_loadl_epi64((const __m128i*)p); }
  static void StorePixels(uint8_t* p, __m128i v)
  {
    if (Is32) Store(p, v);
    else _mm_storel_epi64((__m128i*)p, v);
  }
  static __m128i Gather(const uint8_t* const t[4])
  {
    if (Is32) return _mm_setr_epi32((int)Load32(t[0]), (int)Load32(t[1]), (int)Load32(t[2]), (int)Load32(t[3]));
    return _mm_setr_epi16((short)Load16(t[0]), (short)Load16(t[1]), (short)Load16(t[2]), (short)Load16(t[3]), 0, 0, 0, 0);
  }
  // A mask of one 32-bit lane per pixel as the pixels' own lanes.
  static __m128i PixelLanes(__m128i mask) { return Is32 ? mask : _mm_packs_epi32(mask, mask); }
  static __m128i IsKey(__m128i s, __m128i key) { return Is32 ? _mm_cmpeq_epi32(s, key) : _mm_cmpeq_epi16(s, key); }
};

// The key's pixel operation: the texel inverted (mode 10), then brightened, then the mode, in
// the scalar loop's order. RGB565 moves toward a target by step(P), as the fills do.
template <int I>
inline __m128i SpanOp(__m128i s, __m128i d, const VecConsts& c)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  if (k.mode == kModeInvert) s = _mm_xor_si128(s, k.is32 ? Splat32(0x00FFFFFFu) : Splat16(0xFFFF));
  if (k.bright) s = k.is32 ? BrightCopy32::Apply(s, d, c) : BrightCopy16::Apply(s, d, c);
  auto toward = [&](__m128i x) { return k.is32 ? ConstantAlpha32::Apply(x, d, c) : Step565::Apply(x, d, c); };
  auto product = [&](__m128i x) { return k.is32 ? Multiply32::Apply(x, d, c) : Multiply16::Apply(x, d, c); };
  if constexpr (k.mode == kModeCopy) return s;
  else if constexpr (k.mode == kModeAlpha || k.mode == kModeInvert) return toward(s);
  else if constexpr (k.mode == kModeAdd) return k.is32 ? Add32::Apply(s, d, c) : Add16::Apply(s, d, c);
  else if constexpr (k.mode == kModeSub) return k.is32 ? Sub32::Apply(s, d, c) : Sub16::Apply(s, d, c);
  else if constexpr (k.mode == kModeMul) return product(s);
  else return toward(product(s));  // mode 11: toward m = (t*d) >> bits
}

// What a span's steps share: the operation's constants and whether the key is tested (an
// RGB565 texel never equals a key above 16 bits).
struct SpanConsts {
  VecConsts c;
  bool keyed;
};

// Four pixels: the drawn lanes take the operation's result, texels equal to the key excepted.
template <int I>
inline void DrawFour(uint8_t* dp, __m128i s, __m128i drawn, const SpanConsts& sc)
{
  using F = Four<SpanKernelKeyOf(I).is32>;
  __m128i d = F::LoadPixels(dp);
  if (sc.keyed) drawn = _mm_andnot_si128(F::IsKey(s, sc.c.key), drawn);
  F::StorePixels(dp, Select(drawn, SpanOp<I>(s, d, sc.c), d));
}

// The last pixels of a span run a whole step on a copy, so they get the same arithmetic.
template <int I>
void DrawTail(uint8_t* dp, int n, __m128i s, __m128i drawn, const SpanConsts& sc)
{
  constexpr int bytes = Four<SpanKernelKeyOf(I).is32>::kBytes;
  uint8_t copy[16];
  memcpy(copy, dp, (size_t)n * bytes);
  DrawFour<I>(copy, s, drawn, sc);
  memcpy(dp, copy, (size_t)n * bytes);
}

// Runs draw(pixel, count) on each step of four pixels and on the last one, shorter.
template <int I, class StepFunc>
void InSteps(const Span& span, StepFunc draw)
{
  constexpr int bytes = Four<SpanKernelKeyOf(I).is32>::kBytes;
  for (int32_t i = 0; i < span.count; i += 4) draw(span.dst + (intptr_t)i * bytes, std::min(span.count - i, 4));
}

// A straight span's runs inside the source, four texels read at once.
template <int I>
void StraightSpan(const SpanJob& j, const Span& span, const SpanConsts& sc)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  using F = Four<k.is32>;
  __m128i all = _mm_set1_epi32(-1);
  ForEachStraightRun(j, span, k.rowTables, F::kBytes, [&](int64_t first, const uint8_t* texels, int64_t n) {
    uint8_t* dp = span.dst + first * F::kBytes;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) DrawFour<I>(dp + i * F::kBytes, F::LoadPixels(texels + i * F::kBytes), all, sc);
    if (i < n) {
      uint8_t last[16] = {};
      memcpy(last, texels + i * F::kBytes, (size_t)(n - i) * F::kBytes);
      DrawTail<I>(dp + i * F::kBytes, (int)(n - i), F::LoadPixels(last), all, sc);
    }
  });
}

// Any other span: u and v of four pixels at once, unsigned inside tests (by flipping the top
// bit for the signed compare), and the texels of the lanes inside fetched one by one. Row and
// column (each below 2^14) share one lane; a lane outside reads texel (0, 0), which exists
// whenever any lane is inside.
template <int I>
void GatheredSpan(const SpanJob& j, const Span& span, const SpanConsts& sc)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  using F = Four<k.is32>;
  __m128i u = _mm_setr_epi32((int)span.u, (int)(span.u + span.du), (int)(span.u + 2 * span.du), (int)(span.u + 3 * span.du));
  __m128i v = _mm_setr_epi32((int)span.v, (int)(span.v + span.dv), (int)(span.v + 2 * span.dv), (int)(span.v + 3 * span.dv));
  __m128i du = Splat32(4 * span.du), dv = Splat32(4 * span.dv), top = Splat32(0x80000000u);
  __m128i width = Splat32(j.width18 ^ 0x80000000u), height = Splat32(j.height18 ^ 0x80000000u);
  InSteps<I>(span, [&](uint8_t* dp, int n) {
    __m128i inside = _mm_and_si128(_mm_cmplt_epi32(_mm_xor_si128(u, top), width), _mm_cmplt_epi32(_mm_xor_si128(v, top), height));
    if (_mm_movemask_epi8(inside) != 0) {
      __m128i at = _mm_or_si128(_mm_srli_epi32(u, 18), _mm_and_si128(_mm_srli_epi32(v, 2), Splat32(0xFFFF0000u)));
      alignas(16) uint32_t lanes[4];
      _mm_store_si128((__m128i*)lanes, _mm_and_si128(at, inside));
      const uint8_t* texels[4];
      for (int i = 0; i < 4; i++) {
        uint32_t row = lanes[i] >> 16, column = lanes[i] & 0xFFFF;
        texels[i] = (k.rowTables ? j.srcRows[row] : j.src + (intptr_t)row * j.srcPitch) + column * F::kBytes;
      }
      __m128i s = F::Gather(texels), drawn = F::PixelLanes(inside);
      if (n == 4) DrawFour<I>(dp, s, drawn, sc);
      else DrawTail<I>(dp, n, s, drawn, sc);
    }
    u = _mm_add_epi32(u, du);
    v = _mm_add_epi32(v, dv);
  });
}

template <int I>
void VectorSpanWalk(const SpanJob& j, const Span& span)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  SpanConsts sc{MakeConsts(j.rows.param, j.key, k.is32, 0, nullptr, nullptr), k.transparent && (k.is32 || j.key <= 0xFFFF)};
  if constexpr (k.source == kSrcFlat) {
    __m128i color = k.is32 ? Splat32(j.color) : Splat16((uint16_t)j.color), all = _mm_set1_epi32(-1);
    InSteps<I>(span, [&](uint8_t* dp, int n) {
      if (n == 4) DrawFour<I>(dp, color, all, sc);
      else DrawTail<I>(dp, n, color, all, sc);
    });
  } else if (g_softRender.optimisedCopies && IsStraightSpan(span)) {
    StraightSpan<I>(j, span, sc);
  } else {
    GatheredSpan<I>(j, span, sc);
  }
}

template <int I>
constexpr SpanFunc VectorFormOf()
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  if constexpr ((k.source == kSrcDirect || k.source == kSrcFlat) && !k.blend) return &VectorSpanWalk<I>;
  else return nullptr;
}

template <size_t... I>
constexpr std::array<SpanFunc, sizeof...(I)> MakeVectorSpanTable(std::index_sequence<I...>)
{
  return {{VectorFormOf<SpanKernelIndex(CanonicalSpanKey(SpanKernelKeyOf((int)I)))>()...}};
}

constexpr std::array<SpanFunc, kSpanKernelCount> kVectorSpans =
    MakeVectorSpanTable(std::make_index_sequence<kSpanKernelCount>());

}  // namespace

SpanFunc GetVectorSpanKernel(int index) { return index >= 0 && index < kSpanKernelCount ? kVectorSpans[index] : nullptr; }
