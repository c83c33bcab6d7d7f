// The vector forms of the hot blit and fill loops: four or eight pixels per step with SSE2.
// Each gives exactly the bytes of the scalar loop for the same key, which stays the reference
// and runs whenever the vector forms are off or a combination has none.
#include "softrender/vector_ops.h"

namespace {

// Sixteen bytes of a source without alpha: four 32-bit or eight RGB565 pixels; with Keyed,
// pixels equal to the key are skipped.
template <class Op, bool Keyed, bool Is32>
struct Step {
  static constexpr int kPixels = Is32 ? 4 : 8, kDstBytes = Is32 ? 4 : 2, kSrcBytes = kDstBytes;
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t*, const VecConsts& c)
  {
    __m128i s = Load(sp), d = Load(dp);
    __m128i r = Op::Apply(s, d, c);
    if (Keyed) r = Select(Is32 ? _mm_cmpeq_epi32(s, c.key) : _mm_cmpeq_epi16(s, c.key), d, r);
    Store(dp, r);
  }
};
template <class Op, bool Keyed>
using Step32 = Step<Op, Keyed, true>;
template <class Op, bool Keyed>
using Step16 = Step<Op, Keyed, false>;

// The two ways an alpha-source pixel is drawn: solid (alpha 255 under a transparency flag) and
// translucent (its alpha weighs, in the widened lanes with each pixel's alpha in its four).
struct CopyForms32 {  // the unmodified copy: the whole pixel, or shift(a, 8)
  static constexpr bool kSolidTakesSourceTop = true;
  static __m128i Solid(__m128i s, __m128i, const VecConsts&) { return s; }
  static __m128i Translucent(__m128i s16, __m128i d16, __m128i a, const VecConsts&)
  {
    return Toward8(s16, d16, a, _mm_sub_epi16(Splat16(256), a));
  }
};
struct BlendForms32 {  // mode 1: shift(P, 8), or shift(P*a, 16)
  static constexpr bool kSolidTakesSourceTop = false;
  static __m128i Solid(__m128i s, __m128i d, const VecConsts& c) { return ConstantAlpha32::Apply(s, d, c); }
  static __m128i Translucent(__m128i s16, __m128i d16, __m128i a, const VecConsts& c)
  {
    return Toward16(s16, d16, _mm_mullo_epi16(a, c.param));
  }
};

// Eight pixels of a 32-bit alpha source. Alpha 0 leaves the pixel (shift by a weight of 0);
// with Classified (a transparency flag) alpha 255 takes the solid form, and runs of clear or
// solid pixels cost one test per eight.
template <class Forms, bool Classified>
struct AlphaStep32 {
  static constexpr int kPixels = 8, kDstBytes = 4, kSrcBytes = 4;
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t*, const VecConsts& c)
  {
    __m128i s0 = Load(sp), s1 = Load(sp + 16), top = Splat32(0xFF000000u);
    __m128i all = _mm_and_si128(_mm_and_si128(s0, s1), top), any = _mm_and_si128(_mm_or_si128(s0, s1), top);
    if (Classified && _mm_movemask_epi8(_mm_cmpeq_epi32(all, top)) == 0xFFFF) {
      Store(dp, Forms::Solid(s0, Load(dp), c));
      Store(dp + 16, Forms::Solid(s1, Load(dp + 16), c));
      return;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF) return;
    Mixed(dp, s0, c);
    Mixed(dp + 16, s1, c);
  }
  static void Mixed(uint8_t* dp, __m128i s, const VecConsts& c)
  {
    __m128i alpha = _mm_and_si128(s, Splat32(0xFF000000u)), d = Load(dp);
    // A blend's solid pixel weighs 256 instead of 255: shift(256*P, 16) is shift(P, 8), its
    // solid form, so one pass serves every pixel of a mixed group. A solid copy is the source.
    __m128i blended = Widened(s, d, [&](__m128i s16, __m128i d16) {
      __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
      if (Classified && !Forms::kSolidTakesSourceTop) a = _mm_sub_epi16(a, _mm_cmpeq_epi16(a, Splat16(255)));
      return Forms::Translucent(s16, d16, a, c);
    });
    __m128i r = KeepTopByte(blended, d);
    if (Classified && Forms::kSolidTakesSourceTop) r = Select(_mm_cmpeq_epi32(alpha, Splat32(0xFF000000u)), s, r);
    Store(dp, Select(_mm_cmpeq_epi32(alpha, _mm_setzero_si128()), d, r));
  }
};

// Full-strength add and subtract in pairs from the row's first column: a pair with both pixels
// drawn takes the two-pixel form, a lone drawn pixel the single form without low bits.
template <bool Add, bool Keyed>
struct PairStep16 {
  static constexpr int kPixels = 8, kDstBytes = 2, kSrcBytes = 2;
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t*, const VecConsts& c)
  {
    __m128i s = Load(sp), d = Load(dp);
    __m128i pairs = Add ? PackedAdd565Pairs(s, d) : PackedSub565Pairs(s, d);
    if (Keyed) {
      __m128i skipped = _mm_cmpeq_epi16(s, c.key);
      // A pair whose partner is skipped runs the single form: both lanes of a pair equal.
      __m128i partnerSkipped = _mm_or_si128(_mm_slli_epi32(skipped, 16), _mm_srli_epi32(skipped, 16));
      __m128i single = Add ? PackedAdd565x8(s, d, false) : PackedSub565x8(s, d);
      pairs = Select(skipped, d, Select(partnerSkipped, single, pairs));
    }
    Store(dp, pairs);
  }
};

// The RGB565 forms, on colour words with each pixel's alpha in its lane.
struct CopyForms16 {  // the colour word, or shift(a, 8) per field
  static __m128i Solid(__m128i s, __m128i, const VecConsts&) { return s; }
  static __m128i Translucent(__m128i s, __m128i d, __m128i a, const VecConsts&)
  {
    __m128i inverse = _mm_sub_epi16(Splat16(256), a);
    return PerField565(s, d, [&](__m128i x, __m128i y) {
      return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(x, a), _mm_mullo_epi16(y, inverse)), 8);
    });
  }
};
struct BlendForms16 {  // mode 1: step(P), or shift(P*a, 16) per field
  static __m128i Solid(__m128i s, __m128i d, const VecConsts& c) { return Step565::Apply(s, d, c); }
  static __m128i Translucent(__m128i s, __m128i d, __m128i a, const VecConsts& c)
  {
    __m128i w = _mm_mullo_epi16(a, c.param);
    return PerField565(s, d, [&](__m128i x, __m128i y) { return Toward16(x, y, w); });
  }
};

// Eight pixels of an RGB565 source with alpha (colour word, alpha byte, pad), classed as the
// 32-bit form above.
template <class Forms, bool Classified>
struct AlphaStep16 {
  static constexpr int kPixels = 8, kDstBytes = 2, kSrcBytes = 4;
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t*, const VecConsts& c)
  {
    __m128i lo = Load(sp), hi = Load(sp + 16);
    __m128i s = PackLow16(lo, hi);
    __m128i a = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), Splat32(255)),
                                _mm_and_si128(_mm_srli_epi32(hi, 16), Splat32(255)));
    __m128i clear = _mm_cmpeq_epi16(a, _mm_setzero_si128());
    __m128i solid = Classified ? _mm_cmpeq_epi16(a, Splat16(255)) : _mm_setzero_si128();
    if (_mm_movemask_epi8(clear) == 0xFFFF) return;
    if (Classified && _mm_movemask_epi8(solid) == 0xFFFF) return Store(dp, Forms::Solid(s, Load(dp), c));
    __m128i d = Load(dp);
    __m128i r = Forms::Translucent(s, d, a, c);
    if (Classified) r = Select(solid, Forms::Solid(s, d, c), r);
    Store(dp, Select(clear, d, r));
  }
};

// Four pixels of a 32-bit palette source under the unmodified copy: the entries are read one
// by one, and the key is compared with the index. (Eight RGB565 entries gathered this way cost
// more than the scalar loop.)
template <bool Keyed>
struct PaletteStep32 {
  static constexpr int kPixels = 4, kDstBytes = 4, kSrcBytes = 1;
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t*, const VecConsts& c)
  {
    const uint8_t* p = c.palette;
    __m128i s = _mm_setr_epi32((int)Load32(p + sp[0] * 4), (int)Load32(p + sp[1] * 4), (int)Load32(p + sp[2] * 4),
                               (int)Load32(p + sp[3] * 4));
    if (Keyed) s = Select(_mm_cmpeq_epi32(_mm_setr_epi32(sp[0], sp[1], sp[2], sp[3]), c.key), Load(dp), s);
    Store(dp, s);
  }
};

// Copies under a blend graphic: each pixel moves by shift(f, 8) toward the source, f the factor
// of its grey value (the factors are read one by one).
template <bool Keyed, bool Is32>
struct BlendGraphicStep {
  static constexpr int kPixels = Is32 ? 4 : 8, kDstBytes = Is32 ? 4 : 2, kSrcBytes = kDstBytes;
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t* bp, const VecConsts& c)
  {
    auto f = [&](int i) { return (short)c.factors[bp[i]]; };
    __m128i s = Load(sp), d = Load(dp), r;
    if (Is32) {
      __m128i z = _mm_setzero_si128();
      __m128i low = _mm_setr_epi16(f(0), f(0), f(0), f(0), f(1), f(1), f(1), f(1));
      __m128i high = _mm_setr_epi16(f(2), f(2), f(2), f(2), f(3), f(3), f(3), f(3));
      r = KeepTopByte(_mm_packus_epi16(CopyForms32::Translucent(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), low, c),
                                       CopyForms32::Translucent(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), high, c)),
                      d);
    } else {
      r = CopyForms16::Translucent(s, d, _mm_setr_epi16(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7)), c);
    }
    if (Keyed) r = Select(Is32 ? _mm_cmpeq_epi32(s, c.key) : _mm_cmpeq_epi16(s, c.key), d, r);
    Store(dp, r);
  }
};

// ---- Walks -----------------------------------------------------------------------------------
// The last pixels of a row run a whole step on copies, so they get the same arithmetic; the
// pairs of the RGB565 add and subtract still start at the row's first column, and a lone last
// pixel's pair form equals its single form.
template <class Step>
void PartialStep(uint8_t* dp, const uint8_t* sp, const uint8_t* bp, int count, const VecConsts& c)
{
  uint8_t d[32] = {}, s[32] = {}, b[8] = {};
  memcpy(d, dp, (size_t)count * Step::kDstBytes);
  memcpy(s, sp, (size_t)count * Step::kSrcBytes);
  if (bp) memcpy(b, bp, (size_t)count);
  Step::Run(d, s, b, c);
  memcpy(dp, d, (size_t)count * Step::kDstBytes);
}

// The rows of a draw: destination, source (a fill's one colour does not move) and, where the
// draw has one, the blend graphic, each with its row skip.
struct RowPointers {
  uint8_t* dst;
  intptr_t dstSkip;
  const uint8_t* src;
  intptr_t srcSkip;
  const uint8_t* blend;  // or null
  intptr_t blendSkip;
  bool fill;
};

template <class Step>
void WalkRows(RowPointers p, int width, int height, const VecConsts& c)
{
  constexpr int n = Step::kPixels;
  intptr_t srcStep = p.fill ? 0 : Step::kSrcBytes, blendStep = p.blend ? 1 : 0;
  for (int y = 0; y < height; y++) {
    int x = 0;
    for (; x + n <= width; x += n, p.dst += n * Step::kDstBytes, p.src += n * srcStep, p.blend += n * blendStep)
      Step::Run(p.dst, p.src, p.blend, c);
    if (x < width) {
      PartialStep<Step>(p.dst, p.src, p.blend, width - x, c);
      p.dst += (width - x) * Step::kDstBytes;
      p.src += (width - x) * srcStep;
      p.blend += (width - x) * blendStep;
    }
    p.dst += p.dstSkip;
    p.src += p.srcSkip;
    p.blend += blendStep * p.blendSkip;
  }
}

template <class Step>
void BlitWalk(const DrawJob& j)
{
  VecConsts c = MakeConsts(j.rows.param, j.key, Step::kDstBytes == 4, 0, j.palette, j.factors);
  WalkRows<Step>({j.dst, j.dstSkip, j.src, j.srcSkip, j.blend, j.blendSkip, false}, j.width, j.height, c);
}

struct VectorEntry {
  int is32, source, mode, fast, transparent;
  KernelFunc walk;
  int bright = 0, blend = 0;
};

// The plain walk's combinations that have a vector form.
const VectorEntry kVectorKernels[] = {
    {1, kSrcDirect, kModeCopy, kFastNone, 0, &BlitWalk<BlendGraphicStep<false, true>>, 0, 1},
    {1, kSrcDirect, kModeCopy, kFastNone, 1, &BlitWalk<BlendGraphicStep<true, true>>, 0, 1},
    {0, kSrcDirect, kModeCopy, kFastNone, 0, &BlitWalk<BlendGraphicStep<false, false>>, 0, 1},
    {0, kSrcDirect, kModeCopy, kFastNone, 1, &BlitWalk<BlendGraphicStep<true, false>>, 0, 1},
    {1, kSrcPalette, kModeCopy, kFastNone, 0, &BlitWalk<PaletteStep32<false>>},
    {1, kSrcPalette, kModeCopy, kFastNone, 1, &BlitWalk<PaletteStep32<true>>},
    {1, kSrcDirect, kModeCopy, kFastNone, 0, &BlitWalk<Step32<BrightCopy32, false>>, 1},
    {1, kSrcDirect, kModeCopy, kFastNone, 1, &BlitWalk<Step32<BrightCopy32, true>>, 1},
    {0, kSrcDirect, kModeCopy, kFastNone, 0, &BlitWalk<Step16<BrightCopy16, false>>, 1},
    {0, kSrcDirect, kModeCopy, kFastNone, 1, &BlitWalk<Step16<BrightCopy16, true>>, 1},
    {1, kSrcDirect, kModeCopy, kFastNone, 1, &BlitWalk<Step32<Copy32, true>>},
    {1, kSrcAlpha, kModeCopy, kFastNone, 0, &BlitWalk<Step32<Copy32, false>>},
    {1, kSrcAlpha, kModeCopy, kFastNone, 1, &BlitWalk<AlphaStep32<CopyForms32, true>>},
    {1, kSrcAlpha, kModeAlpha, kFastNone, 0, &BlitWalk<AlphaStep32<BlendForms32, false>>},
    {1, kSrcAlpha, kModeAlpha, kFastNone, 1, &BlitWalk<AlphaStep32<BlendForms32, true>>},
    {1, kSrcDirect, kModeAlpha, kFastNone, 0, &BlitWalk<Step32<ConstantAlpha32, false>>},
    {1, kSrcDirect, kModeAlpha, kFastNone, 1, &BlitWalk<Step32<ConstantAlpha32, true>>},
    {1, kSrcDirect, kModeAlpha, kFastOn, 0, &BlitWalk<Step32<Average32, false>>},
    {1, kSrcDirect, kModeAlpha, kFastOn, 1, &BlitWalk<Step32<Average32, true>>},
    {1, kSrcDirect, kModeAdd, kFastNone, 0, &BlitWalk<Step32<Add32, false>>},
    {1, kSrcDirect, kModeAdd, kFastNone, 1, &BlitWalk<Step32<Add32, true>>},
    {1, kSrcDirect, kModeAdd, kFastOn, 0, &BlitWalk<Step32<AddFull32, false>>},
    {1, kSrcDirect, kModeAdd, kFastOn, 1, &BlitWalk<Step32<AddFull32, true>>},
    {1, kSrcDirect, kModeAdd, kFastMmx, 0, &BlitWalk<Step32<AddBytes32, false>>},
    {1, kSrcDirect, kModeAdd, kFastMmx, 1, &BlitWalk<Step32<AddBytes32, true>>},
    {1, kSrcDirect, kModeSub, kFastNone, 0, &BlitWalk<Step32<Sub32, false>>},
    {1, kSrcDirect, kModeSub, kFastNone, 1, &BlitWalk<Step32<Sub32, true>>},
    {1, kSrcDirect, kModeSub, kFastMmx, 0, &BlitWalk<Step32<SubBytes32, false>>},
    {1, kSrcDirect, kModeSub, kFastMmx, 1, &BlitWalk<Step32<SubBytes32, true>>},
    {1, kSrcDirect, kModeMul, kFastNone, 0, &BlitWalk<Step32<Multiply32, false>>},
    {1, kSrcDirect, kModeMul, kFastNone, 1, &BlitWalk<Step32<Multiply32, true>>},
    {0, kSrcDirect, kModeCopy, kFastNone, 1, &BlitWalk<Step16<Copy16, true>>},
    {0, kSrcAlpha, kModeCopy, kFastNone, 1, &BlitWalk<AlphaStep16<CopyForms16, true>>},
    {0, kSrcAlpha, kModeAlpha, kFastNone, 0, &BlitWalk<AlphaStep16<BlendForms16, false>>},
    {0, kSrcAlpha, kModeAlpha, kFastNone, 1, &BlitWalk<AlphaStep16<BlendForms16, true>>},
    {0, kSrcDirect, kModeAlpha, kFastNone, 0, &BlitWalk<Step16<ConstantAlpha16, false>>},
    {0, kSrcDirect, kModeAlpha, kFastNone, 1, &BlitWalk<Step16<ConstantAlpha16, true>>},
    {0, kSrcDirect, kModeAlpha, kFastOn, 0, &BlitWalk<Step16<Average16, false>>},
    {0, kSrcDirect, kModeAlpha, kFastOn, 1, &BlitWalk<Step16<Average16, true>>},
    {0, kSrcDirect, kModeAdd, kFastOn, 0, &BlitWalk<PairStep16<true, false>>},
    {0, kSrcDirect, kModeAdd, kFastOn, 1, &BlitWalk<PairStep16<true, true>>},
    {0, kSrcDirect, kModeSub, kFastOn, 0, &BlitWalk<PairStep16<false, false>>},
    {0, kSrcDirect, kModeSub, kFastOn, 1, &BlitWalk<PairStep16<false, true>>},
    {0, kSrcDirect, kModeAdd, kFastNone, 0, &BlitWalk<Step16<Add16, false>>},
    {0, kSrcDirect, kModeAdd, kFastNone, 1, &BlitWalk<Step16<Add16, true>>},
    {0, kSrcDirect, kModeSub, kFastNone, 0, &BlitWalk<Step16<Sub16, false>>},
    {0, kSrcDirect, kModeSub, kFastNone, 1, &BlitWalk<Step16<Sub16, true>>},
    {0, kSrcDirect, kModeMul, kFastNone, 0, &BlitWalk<Step16<Multiply16, false>>},
    {0, kSrcDirect, kModeMul, kFastNone, 1, &BlitWalk<Step16<Multiply16, true>>},
};

template <class Step>
void FillWalk(uint8_t* row, intptr_t pitch, int32_t width, int32_t height, uint32_t color, int32_t param, uint32_t value)
{
  constexpr bool is32 = Step::kDstBytes == 4;
  VecConsts c = MakeConsts(param, 0, is32, value, nullptr, nullptr);
  uint8_t source[16];
  Store(source, is32 ? Splat32(color) : Splat16((uint16_t)color));
  WalkRows<Step>({row, pitch - (intptr_t)width * Step::kDstBytes, source, 0, nullptr, 0, true}, width, height, c);
}

struct VectorFillEntry {
  int is32, mode;
  VectorFillFunc fill;
};

const VectorFillEntry kVectorFills[] = {
    {1, kModeCopy, &FillWalk<Step32<Copy32, false>>},     {1, kModeAlpha, &FillWalk<Step32<ConstantAlpha32, false>>},
    {1, kModeAdd, &FillWalk<Step32<FillAdd32, false>>},   {1, kModeSub, &FillWalk<Step32<FillSub32, false>>},
    {1, kModeMul, &FillWalk<Step32<Multiply32, false>>},  {0, kModeCopy, &FillWalk<Step16<Copy16, false>>},
    {0, kModeAdd, &FillWalk<Step16<FillAdd16, false>>},   {0, kModeSub, &FillWalk<Step16<FillSub16, false>>},
    {0, kModeMul, &FillWalk<Step16<Multiply16, false>>},  {0, kModeAlpha, &FillWalk<Step16<Step565, false>>},
    // Toward the inverse is the alpha fill of the inverted colour (the caller inverts it).
    {1, kModeInvert, &FillWalk<Step32<ConstantAlpha32, false>>}, {0, kModeInvert, &FillWalk<Step16<Step565, false>>},
};

}  // namespace

KernelFunc GetVectorKernel(const KernelKey& key)
{
  if (key.path != kPathPlain) return nullptr;
  for (const VectorEntry& e : kVectorKernels)
    if (e.is32 == key.is32 && e.source == key.source && e.mode == key.mode && e.fast == key.fast &&
        e.transparent == key.transparent && e.bright == key.bright && e.blend == key.blend)
      return e.walk;
  return nullptr;
}

VectorFillFunc GetVectorFill(int is32, int mode)
{
  for (const VectorFillEntry& e : kVectorFills)
    if (e.is32 == is32 && e.mode == mode) return e.fill;
  return nullptr;
}
