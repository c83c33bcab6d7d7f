// The SSE2 form of the rasteriser's span loops: eight pixels per step, their texels fetched one
// by one (or read as one block along a straight span) and combined with the blits' vector
// operations. Each gives exactly the bytes of the scalar span loop of the same key, which stays
// the reference; sources with a palette, draws through a blend graphic and sources with alpha
// other than the plain 32-bit copy keep it.
// Where the processor has AVX2, the span loops run a build of the same code for it.
#include "softrender/raster_local.h"
#include "softrender/vector_ops.h"
#include <array>
#include <utility>

namespace {

// One register of pixels per step, as the blits take them: four 32-bit or eight RGB565.
template <bool Is32>
struct Pixels {
  static constexpr int kCount = Is32 ? 4 : 8, kBytes = Is32 ? 4 : 2;
  static __m128i IsKey(__m128i s, __m128i key) { return Is32 ? _mm_cmpeq_epi32(s, key) : _mm_cmpeq_epi16(s, key); }
};

// The key's pixel operation: the texel inverted (mode 10), then brightened, then the mode, in
// the scalar loop's order. RGB565 moves toward a target by step(P), as the fills do.
template <int I>
inline __m128i SpanOp(__m128i s, __m128i d, const VecConsts& c)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  if constexpr (k.source == kSrcAlpha) return CopyForms32::Weighed<k.transparent != 0>(s, d, c);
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
// RGB565 texel never equals a key above 16 bits; an alpha source's flag gates by alpha instead).
struct SpanConsts {
  VecConsts c;
  bool keyed;
};

// One step's pixels: the drawn lanes take the operation's result, texels equal to the key
// excepted.
template <int I>
inline __m128i StepPixels(__m128i s, __m128i d, __m128i drawn, const SpanConsts& sc)
{
  using P = Pixels<SpanKernelKeyOf(I).is32>;
  if (SpanKernelKeyOf(I).transparent && sc.keyed) drawn = _mm_andnot_si128(P::IsKey(s, sc.c.key), drawn);
  return Select(drawn, SpanOp<I>(s, d, sc.c), d);
}

// A step of an alpha source whose texels are all clear leaves its pixels, unread.
template <int I>
inline void DrawStep(uint8_t* dp, __m128i s, __m128i drawn, const SpanConsts& sc)
{
  if (SpanKernelKeyOf(I).source == kSrcAlpha && AlphaTests<3>::AllClear(s)) return;
  Store(dp, StepPixels<I>(s, Load(dp), drawn, sc));
}

// The last pixels of a span run a whole step, so they get the same arithmetic, and only they
// are read and stored. Always inlined, as is FetchEight: flattening left both out of line in
// some of the turned spans' loops.
template <int I>
[[gnu::always_inline]] inline void DrawTail(uint8_t* dp, int n, __m128i s, __m128i drawn, const SpanConsts& sc)
{
  int bytes = n * Pixels<SpanKernelKeyOf(I).is32>::kBytes;
  StoreFirstBytes(dp, StepPixels<I>(s, LoadFirstBytes(dp, bytes), drawn, sc), bytes);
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
    if constexpr (k.mode == kModeCopy && k.source != kSrcAlpha && !k.bright && !k.transparent)
      return CopyBytes(dp, texels, n * P::kBytes);
    int64_t i = 0;
    for (; i + P::kCount <= n; i += P::kCount) DrawStep<I>(dp + i * P::kBytes, Load(texels + i * P::kBytes), all, sc);
    if (i < n) DrawTail<I>(dp + i * P::kBytes, (int)(n - i), LoadFirstBytes(texels + i * P::kBytes, (int)(n - i) * P::kBytes), all, sc);
  });
}

// The byte offsets of four lanes' texels. Each lane's column and row (both below 2^14) go to
// its two halves, and one multiply-add by (bytes, pitch) gives the offset (the row tables hold
// src + row * pitch, so the offsets serve them too).
inline __m128i TexelOffsets(__m128i u, __m128i v, __m128i weights)
{
  __m128i at = _mm_or_si128(_mm_srli_epi32(u, 18), _mm_and_si128(_mm_srli_epi32(v, 2), Splat32(0xFFFF0000u)));
  return _mm_madd_epi16(at, weights);
}

// The four offsets as integers: stored and read back (the loads cost less than moving the
// lanes out one by one), or in the AVX2 build of a 64-bit program moved out two at a time.
struct FourOffsets {
  uint32_t at[4];
};
template <bool Avx2>
inline FourOffsets OffsetsOf(__m128i offsets)
{
#ifdef __x86_64__
  if (Avx2) {
    uint64_t low = (uint64_t)_mm_cvtsi128_si64(offsets), high = (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(offsets, offsets));
    return {{(uint32_t)low, (uint32_t)(low >> 32), (uint32_t)high, (uint32_t)(high >> 32)}};
  }
#endif
  alignas(16) FourOffsets o;
  _mm_store_si128((__m128i*)o.at, offsets);
  return o;
}

// Eight texels, read one by one: two registers of 32-bit pixels, or one of RGB565.
template <bool Is32>
struct EightTexels {
  static constexpr int kRegisters = Is32 ? 2 : 1;
  __m128i pixels[kRegisters];
};
inline __m128i FourTexels32(const uint8_t* src, const FourOffsets& o)
{
  return _mm_setr_epi32((int)Load32(src + o.at[0]), (int)Load32(src + o.at[1]), (int)Load32(src + o.at[2]),
                        (int)Load32(src + o.at[3]));
}
template <bool Is32, bool Avx2>
[[gnu::always_inline]] inline EightTexels<Is32> FetchEight(const uint8_t* src, __m128i first, __m128i second)
{
  FourOffsets a = OffsetsOf<Avx2>(first), b = OffsetsOf<Avx2>(second);
  EightTexels<Is32> t;
  if constexpr (Is32) {
    t.pixels[0] = FourTexels32(src, a);
    t.pixels[1] = FourTexels32(src, b);
  } else {
    __m128i s = _mm_cvtsi32_si128(Load16(src + a.at[0]));
    s = _mm_insert_epi16(s, Load16(src + a.at[1]), 1);
    s = _mm_insert_epi16(s, Load16(src + a.at[2]), 2);
    s = _mm_insert_epi16(s, Load16(src + a.at[3]), 3);
    s = _mm_insert_epi16(s, Load16(src + b.at[0]), 4);
    s = _mm_insert_epi16(s, Load16(src + b.at[1]), 5);
    s = _mm_insert_epi16(s, Load16(src + b.at[2]), 6);
    t.pixels[0] = _mm_insert_epi16(s, Load16(src + b.at[3]), 7);
  }
  return t;
}

// Whether every one of count steps of x lies inside [0, limit) without wrapping.
inline bool StaysInside(uint32_t x, uint32_t step, uint32_t limit, int32_t count)
{
  int64_t last = (int64_t)x + (int64_t)(count - 1) * (int32_t)step;
  return x < limit && last >= 0 && last < limit;
}

// u and v of eight pixels in two registers, stepped eight pixels at a time.
struct EightPlaces {
  __m128i u0, u1, v0, v1, du, dv;
  EightPlaces(const Span& span)
  {
    auto lanes = [](uint32_t x, uint32_t step) {
      return _mm_setr_epi32((int)x, (int)(x + step), (int)(x + 2 * step), (int)(x + 3 * step));
    };
    u0 = lanes(span.u, span.du), u1 = lanes(span.u + 4 * span.du, span.du);
    v0 = lanes(span.v, span.dv), v1 = lanes(span.v + 4 * span.dv, span.dv);
    du = Splat32(8 * span.du), dv = Splat32(8 * span.dv);
  }
  void Next()
  {
    u0 = _mm_add_epi32(u0, du), u1 = _mm_add_epi32(u1, du);
    v0 = _mm_add_epi32(v0, dv), v1 = _mm_add_epi32(v1, dv);
  }
};

// Eight pixels from their texels, the first n of them stored: every lane drawn (Whole) or the
// lanes of the masks, one 32-bit lane per texel.
template <int I, bool Whole>
inline void DrawEight(uint8_t* dp, int n, const EightTexels<SpanKernelKeyOf(I).is32>& t, __m128i drawn0, __m128i drawn1,
                      const SpanConsts& sc)
{
  __m128i all = _mm_set1_epi32(-1);
  if constexpr (SpanKernelKeyOf(I).is32) {
    DrawSome<I>(dp, std::min(n, 4), t.pixels[0], Whole ? all : drawn0, sc);
    if (n > 4) DrawSome<I>(dp + 16, n - 4, t.pixels[1], Whole ? all : drawn1, sc);
  } else {
    DrawSome<I>(dp, n, t.pixels[0], Whole ? all : _mm_packs_epi32(drawn0, drawn1), sc);  // a mask per word
  }
}

// Texels that go through an operation are fetched a run ahead into a buffer and then drawn
// from it as a blit draws its source: measured, apart the fetch and the operation each run
// faster (a plain copy gains nothing from the buffer).
enum { kFetchAhead = 512 };
template <int I>
constexpr bool FetchesAhead()
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  return k.mode != kModeCopy || k.bright || k.source == kSrcAlpha;
}

// Any other span: eight pixels per step, the texels fetched one by one. A span known to stay
// inside the source runs its steps untested (its last short step, whose lanes past the end may
// lie outside, too where the texels are fetched ahead: those lanes are cut off); the rest test
// each lane, unsigned, by the top bit flipped for the signed compare. A lane outside reads
// texel (0, 0), which exists whenever any lane is inside, and a step with no lane inside is
// skipped.
template <int I, bool Tested, bool Avx2>
[[gnu::always_inline]] inline void SpanSteps(const SpanJob& j, const Span& span, const SpanConsts& sc)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  using P = Pixels<k.is32>;
  const uint8_t* src = j.src;
  EightPlaces at(span);
  __m128i top = Splat32(0x80000000u), all = _mm_set1_epi32(-1);
  __m128i width = Splat32(j.width18 ^ 0x80000000u), height = Splat32(j.height18 ^ 0x80000000u);
  __m128i weights = _mm_set1_epi32((int)((uint32_t)j.srcPitch << 16 | P::kBytes));
  auto inside = [&](__m128i u, __m128i v) {
    return _mm_and_si128(_mm_cmplt_epi32(_mm_xor_si128(u, top), width), _mm_cmplt_epi32(_mm_xor_si128(v, top), height));
  };
  auto fetchNext = [&] { return FetchEight<k.is32, Avx2>(src, TexelOffsets(at.u0, at.v0, weights), TexelOffsets(at.u1, at.v1, weights)); };
  // The first `lanes` lanes' texels; the lanes past them read texel (0, 0).
  auto fetchFirst = [&](int32_t lanes) {
    __m128i left = Splat32((uint32_t)lanes);
    return FetchEight<k.is32, Avx2>(src, _mm_and_si128(TexelOffsets(at.u0, at.v0, weights), _mm_cmpgt_epi32(left, _mm_setr_epi32(0, 1, 2, 3))),
                                    _mm_and_si128(TexelOffsets(at.u1, at.v1, weights), _mm_cmpgt_epi32(left, _mm_setr_epi32(4, 5, 6, 7))));
  };
  int32_t i = 0, whole = Tested ? 0 : span.count & ~7;
  if constexpr (FetchesAhead<I>()) {
    // The whole span goes through the buffer, its last step perhaps short.
    alignas(16) uint8_t texels[kFetchAhead * P::kBytes];
    auto keep = [&](int32_t s, const EightTexels<k.is32>& t) {
      for (int r = 0; r < t.kRegisters; r++) Store(texels + s * P::kBytes + 16 * r, t.pixels[r]);
    };
    for (int32_t end = Tested ? 0 : span.count, n; i < end; i += n) {
      n = std::min<int32_t>(kFetchAhead, end - i);
      int32_t s = 0;
      for (; s + 8 <= n; s += 8, at.Next()) keep(s, fetchNext());
      if (s < n) {
        keep(s, fetchFirst(n - s));
        at.Next();
      }
      uint8_t* dp = span.dst + (intptr_t)i * P::kBytes;
      for (s = 0; s + P::kCount <= n; s += P::kCount) DrawStep<I>(dp + s * P::kBytes, Load(texels + s * P::kBytes), all, sc);
      if (s < n) DrawTail<I>(dp + s * P::kBytes, n - s, Load(texels + s * P::kBytes), all, sc);
    }
  }
  for (; i < whole; i += 8, at.Next()) DrawEight<I, true>(span.dst + (intptr_t)i * P::kBytes, 8, fetchNext(), all, all, sc);
  for (; i < span.count; i += 8, at.Next()) {
    __m128i in0 = inside(at.u0, at.v0), in1 = inside(at.u1, at.v1);
    if (_mm_movemask_epi8(_mm_or_si128(in0, in1)) == 0) continue;
    __m128i offsets0 = _mm_and_si128(TexelOffsets(at.u0, at.v0, weights), in0);
    __m128i offsets1 = _mm_and_si128(TexelOffsets(at.u1, at.v1, weights), in1);
    DrawEight<I, false>(span.dst + (intptr_t)i * P::kBytes, std::min(span.count - i, 8),
                        FetchEight<k.is32, Avx2>(src, offsets0, offsets1), in0, in1, sc);
  }
}

// One span: a flat colour, a straight span's runs, or the texels fetched one by one.
template <int I, bool Avx2>
[[gnu::always_inline]] inline void DrawSpan(const SpanJob& j, const Span& span, const SpanConsts& sc)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  if constexpr (k.source == kSrcFlat) {
    __m128i color = k.is32 ? Splat32(j.color) : Splat16((uint16_t)j.color), all = _mm_set1_epi32(-1);
    InSteps<I>(span, [&](uint8_t* dp, int n) { DrawSome<I>(dp, n, color, all, sc); });
  } else if (g_softRender.optimisedCopies && IsStraightSpan(span)) {
    StraightSpan<I>(j, span, sc);
  } else if (j.srcPitch < 0 || j.srcPitch >= 32768) {
    GetSpanKernel(I)(j, &span, 1);  // offsets need the pitch in 15 bits
  } else {
    Span kept = TrimOutside(j, span, Pixels<k.is32>::kBytes);
    if (kept.count > 0 && StaysInside(kept.u, kept.du, j.width18, kept.count) &&
        StaysInside(kept.v, kept.dv, j.height18, kept.count))
      SpanSteps<I, false, Avx2>(j, kept, sc);
    else
      SpanSteps<I, true, Avx2>(j, kept, sc);
  }
}

template <int I, bool Avx2>
[[gnu::always_inline]] inline void DrawSpans(const SpanJob& j, const Span* spans, int count)
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  SpanConsts sc;
  sc.c = MakeConsts(j.rows.param, j.key, k.is32, 0, nullptr, nullptr);
  sc.keyed = k.transparent && k.source != kSrcAlpha && (k.is32 || j.key <= 0xFFFF);
  for (int i = 0; i < count; i++) DrawSpan<I, Avx2>(j, spans[i], sc);
}

// The same loops built for AVX2: the operations in their three-operand form, the offsets moved
// out two at a time and each texel loaded straight into its lane (measured, these cost less
// than its gathers). Both builds are flattened: among this file's hundreds of loops the
// compiler would otherwise keep the fetch out of line, its registers passed through memory.
template <int I>
[[gnu::flatten, gnu::target("avx2")]] void Avx2SpanWalk(const SpanJob& j, const Span* spans, int count)
{
  DrawSpans<I, true>(j, spans, count);
}

template <int I>
[[gnu::flatten]] void VectorSpanWalk(const SpanJob& j, const Span* spans, int count)
{
  if (j.avx2) Avx2SpanWalk<I>(j, spans, count);
  else DrawSpans<I, false>(j, spans, count);
}

template <int I>
constexpr SpanFunc VectorFormOf()
{
  constexpr RasterKey k = SpanKernelKeyOf(I);
  constexpr bool alphaCopy = k.source == kSrcAlpha && k.is32 && k.mode == kModeCopy && !k.bright;
  if constexpr ((k.source == kSrcDirect || k.source == kSrcFlat || alphaCopy) && !k.blend) return &VectorSpanWalk<I>;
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
