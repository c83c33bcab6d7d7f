// The SSE2 form of the rasteriser's span loops: four 32-bit or eight RGB565 pixels per step,
// their texels fetched one by one (or read as one block along a straight span) and combined
// with the blits' vector operations. Each gives exactly the bytes of the scalar span loop of
// the same key, which stays the reference; sources with alpha or a palette and draws through
// a blend graphic keep it.
#include "softrender/raster_local.h"
#include "softrender/vector_ops.h"
#include <array>
#include <utility>

namespace {

// One register of pixels per step, as the blits take them: four 32-bit or eight RGB565.
template <bool Is32>
struct Pixels {
  static constexpr int kCount = Is32 ? 4 : 8, kBytes = Is32 ? 4 : 2, kQuads = kCount / 4;
  // Texels fetched into 32-bit lanes, four to a register, as one register of pixels.
  static __m128i Narrow(const __m128i quads[kQuads]) { return Is32 ? quads[0] : PackLow16(quads[0], quads[kQuads - 1]); }
  // Masks of one 32-bit lane per pixel as masks of the pixels' own lanes.
  static __m128i Lanes(const __m128i quads[kQuads]) { return Is32 ? quads[0] : _mm_packs_epi32(quads[0], quads[kQuads - 1]); }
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

// One step: the drawn lanes take the operation's result, texels equal to the key excepted.
template <int I>
inline void DrawStep(uint8_t* dp, __m128i s, __m128i drawn, const SpanConsts& sc)
{
  using P = Pixels<SpanKernelKeyOf(I).is32>;
  __m128i d = Load(dp);
  if (sc.keyed) drawn = _mm_andnot_si128(P::IsKey(s, sc.c.key), drawn);
  Store(dp, Select(drawn, SpanOp<I>(s, d, sc.c), d));
}

// The last pixels of a span run a whole step on a copy, so they get the same arithmetic.
template <int I>
void DrawTail(uint8_t* dp, int n, __m128i s, __m128i drawn, const SpanConsts& sc)
{
  constexpr int bytes = Pixels<SpanKernelKeyOf(I).is32>::kBytes;
  uint8_t copy[16];
  memcpy(copy, dp, (size_t)n * bytes);
  DrawStep<I>(copy, s, drawn, sc);
  memcpy(dp, copy, (size_t)n * bytes);
}

template <int I>
inline void DrawSome(uint8_t* dp, int n, __m128i s, __m128i drawn, const SpanConsts& sc)
{
  if (n == Pixels<SpanKernelKeyOf(I).is32>::kCount) DrawStep<I>(dp, s, drawn, sc);
  else DrawTail<I>(dp, n, s, drawn, sc);
}

// Runs draw(pixel, count) on each step of the span, the last one perhaps shorter.
template <int I, class StepFunc>
void InSteps(const Span& span, StepFunc draw)
{
  using P = Pixels<SpanKernelKeyOf(I).is32>;
  for (int32_t i = 0; i < span.count; i += P::kCount)
    draw(span.dst + (intptr_t)i * P::kBytes, std::min(span.count - i, P::kCount));
}

// A straight span's runs inside the source, a register of texels read at once (a plain copy
// moves each run as one block).
template <int I>
void StraightSpan(const SpanJob& j, const Span& span, const SpanConsts& sc)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  using P = Pixels<k.is32>;
  __m128i all = _mm_set1_epi32(-1);
  ForEachStraightRun(j, span, k.rowTables, P::kBytes, [&](int64_t first, const uint8_t* texels, int64_t n) {
    uint8_t* dp = span.dst + first * P::kBytes;
    if constexpr (k.mode == kModeCopy && !k.bright && !k.transparent) return (void)memcpy(dp, texels, (size_t)n * P::kBytes);
    int64_t i = 0;
    for (; i + P::kCount <= n; i += P::kCount) DrawStep<I>(dp + i * P::kBytes, Load(texels + i * P::kBytes), all, sc);
    if (i < n) {
      uint8_t last[16] = {};
      memcpy(last, texels + i * P::kBytes, (size_t)(n - i) * P::kBytes);
      DrawTail<I>(dp + i * P::kBytes, (int)(n - i), Load(last), all, sc);
    }
  });
}

// Four lanes' texels, each a 32-bit lane. `at` holds each lane's column and row (both below
// 2^14) in its two halves, and one multiply-add by (bytes, pitch) gives the byte offsets (the
// row tables hold src + row * pitch, so the offsets serve them too). A lane outside has 0 and
// reads texel (0, 0), which exists whenever any lane is inside.
template <bool Is32>
inline __m128i FetchFour(const uint8_t* src, __m128i at, __m128i weights)
{
  __m128i offsets = _mm_madd_epi16(at, weights);
  auto texel = [&](int i) {
    int32_t offset = _mm_cvtsi128_si32(_mm_shuffle_epi32(offsets, i));
    return (int)(Is32 ? Load32(src + offset) : Load16(src + offset));
  };
  return _mm_setr_epi32(texel(0), texel(1), texel(2), texel(3));
}

// Whether every one of count steps of x lies inside [0, limit) without wrapping.
inline bool StaysInside(uint32_t x, uint32_t step, uint32_t limit, int32_t count)
{
  int64_t last = (int64_t)x + (int64_t)(count - 1) * (int32_t)step;
  return x < limit && last >= 0 && last < limit;
}

// Any other span: u and v of four pixels per register and the texels fetched one by one. A
// span not known to stay inside the source tests each lane (unsigned, by the top bit flipped
// for the signed compare) and skips steps with no lane inside.
template <int I, bool Tested>
void GatheredSpan(const SpanJob& j, const Span& span, const SpanConsts& sc)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  using P = Pixels<k.is32>;
  __m128i u[P::kQuads], v[P::kQuads];
  for (int q = 0; q < P::kQuads; q++) {
    uint32_t u0 = span.u + 4 * q * span.du, v0 = span.v + 4 * q * span.dv;
    u[q] = _mm_setr_epi32((int)u0, (int)(u0 + span.du), (int)(u0 + 2 * span.du), (int)(u0 + 3 * span.du));
    v[q] = _mm_setr_epi32((int)v0, (int)(v0 + span.dv), (int)(v0 + 2 * span.dv), (int)(v0 + 3 * span.dv));
  }
  __m128i du = Splat32(P::kCount * span.du), dv = Splat32(P::kCount * span.dv), top = Splat32(0x80000000u);
  __m128i width = Splat32(j.width18 ^ 0x80000000u), height = Splat32(j.height18 ^ 0x80000000u);
  __m128i weights = _mm_set1_epi32((int)((uint32_t)j.srcPitch << 16 | P::kBytes));
  InSteps<I>(span, [&](uint8_t* dp, int n) {
    // The lanes past a span's end are tested too: they may lie outside.
    bool tested = Tested || n < P::kCount;
    __m128i inside[P::kQuads], texels[P::kQuads];
    int any = 0;
    for (int q = 0; q < P::kQuads; q++) {
      inside[q] = _mm_set1_epi32(-1);
      if (tested) {
        inside[q] = _mm_and_si128(_mm_cmplt_epi32(_mm_xor_si128(u[q], top), width), _mm_cmplt_epi32(_mm_xor_si128(v[q], top), height));
        any |= _mm_movemask_epi8(inside[q]);
      }
    }
    if (!tested || any) {
      for (int q = 0; q < P::kQuads; q++) {
        __m128i at = _mm_or_si128(_mm_srli_epi32(u[q], 18), _mm_and_si128(_mm_srli_epi32(v[q], 2), Splat32(0xFFFF0000u)));
        texels[q] = FetchFour<k.is32>(j.src, tested ? _mm_and_si128(at, inside[q]) : at, weights);
      }
      DrawSome<I>(dp, n, P::Narrow(texels), P::Lanes(inside), sc);
    }
    for (int q = 0; q < P::kQuads; q++) {
      u[q] = _mm_add_epi32(u[q], du);
      v[q] = _mm_add_epi32(v[q], dv);
    }
  });
}

template <int I>
void VectorSpanWalk(const SpanJob& j, const Span& span)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  SpanConsts sc{MakeConsts(j.rows.param, j.key, k.is32, 0, nullptr, nullptr), k.transparent && (k.is32 || j.key <= 0xFFFF)};
  if constexpr (k.source == kSrcFlat) {
    __m128i color = k.is32 ? Splat32(j.color) : Splat16((uint16_t)j.color), all = _mm_set1_epi32(-1);
    InSteps<I>(span, [&](uint8_t* dp, int n) { DrawSome<I>(dp, n, color, all, sc); });
  } else if (g_softRender.optimisedCopies && IsStraightSpan(span)) {
    StraightSpan<I>(j, span, sc);
  } else if (j.srcPitch < 0 || j.srcPitch >= 32768) {
    GetSpanKernel(I)(j, span);  // offsets need the pitch in 15 bits
  } else {
    Span kept = TrimOutside(j, span, Pixels<k.is32>::kBytes);
    if (kept.count > 0 && StaysInside(kept.u, kept.du, j.width18, kept.count) &&
        StaysInside(kept.v, kept.dv, j.height18, kept.count))
      GatheredSpan<I, false>(j, kept, sc);
    else
      GatheredSpan<I, true>(j, kept, sc);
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
