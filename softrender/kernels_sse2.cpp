// The vector forms of the hot blit and fill loops: four or eight pixels per step with SSE2.
// Each gives exactly the bytes of the scalar loop for the same key, which stays the reference
// and runs whenever the vector forms are off or a combination has none.
#include "softrender/vector_ops.h"
#include <intrin.h>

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

// Four pixels of a 32-bit alpha source, classed on their alpha bytes as a whole register: all
// clear leaves them (with no load of the destination), and with Classified (a transparency flag)
// all solid takes the solid form. A fighter's cell is mostly clear or solid, and a group of four
// is cut by its edges less often than one of eight (the walks take them in pairs, below).
template <class Forms, bool Classified>
struct AlphaStep32 : AlphaTests<3> {
  static constexpr int kPixels = 4, kDstBytes = 4, kSrcBytes = 4;
  static constexpr bool kClassified = Classified;
  static constexpr int kRegisters = 1;  // of source per step; the *Loaded forms take them loaded
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t*, const VecConsts& c)
  {
    __m128i s = Load(sp);
    RunLoaded(dp, &s, c);
  }
  static void RunLoaded(uint8_t* dp, const __m128i* v, const VecConsts& c)
  {
    if (AllClear(v[0])) return;
    if (Classified && AllSolid(v[0])) return RunSolid(dp, v, c);
    Store(dp, Weighed(v[0], Load(dp), c));
  }
  static void RunSolid(uint8_t* dp, const __m128i* v, const VecConsts& c) { Store(dp, Forms::Solid(v[0], Load(dp), c)); }
  static __m128i Colours(const uint8_t* sp) { return Load(sp); }
  static __m128i Weighed(const uint8_t* sp, __m128i d, const VecConsts& c) { return Weighed(Load(sp), d, c); }
  static constexpr int kFewPixels = 0;  // one register always holds a step's source
  struct LoneQueue {};                  // and a lone pixel's weighing
  static __m128i Weighed(__m128i s, __m128i d, const VecConsts& c) { return Forms::template Weighed<Classified>(s, d, c); }
};

// Two registers of an alpha source's step at a time: a pair all clear or all solid (the long
// stretches of a sprite) is decided by one test of both, and only a pair cut by an edge classes
// each register on its own, so no register is weighed that one step alone would not weigh. The
// source registers loaded for the test serve the draw.
template <class One>
struct TwoSteps {
  static constexpr int kPixels = 2 * One::kPixels, kDstBytes = One::kDstBytes, kSrcBytes = One::kSrcBytes;
  static constexpr int kRegisters = One::kRegisters;  // of source per step
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t*, const VecConsts& c)
  {
    __m128i v[2 * kRegisters];
    for (int i = 0; i < 2 * kRegisters; i++) v[i] = Load(sp + 16 * i);
    __m128i any = v[0], all = v[0];
    for (int i = 1; i < 2 * kRegisters; i++) {
      any = _mm_or_si128(any, v[i]);
      all = _mm_and_si128(all, v[i]);
    }
    if (One::AllClear(any)) return;
    if (One::kClassified && One::AllSolid(all)) {
      One::RunSolid(dp, v, c);
      return One::RunSolid(dp + 16, v + kRegisters, c);
    }
    One::RunLoaded(dp, v, c);
    One::RunLoaded(dp + 16, v + kRegisters, c);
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

// The RGB565 forms, on colour words with each pixel's alpha in its lane. Alpha 0 weighs the
// destination whole in both; under the copy a weight of 256 gives the source, the solid form.
// shift(a, 8) = (x*a + y*(256 - a)) >> 8 = y + floor((x - y)*a / 256), the product within
// 63*256 either way.
struct CopyForms16 {  // the colour word, or shift(a, 8) per field
  static constexpr bool kSolidWeighs256 = true;
  static __m128i Solid(__m128i s, __m128i, const VecConsts&) { return s; }
  // Green moves where it stands: its difference is 32 times the field's, and the high product
  // by 8a is floor(32*8*(x - y)*a / 2^16) = floor((x - y)*a / 256), with no shifts to and fro.
  static __m128i Translucent(__m128i s, __m128i d, __m128i a, const VecConsts&)
  {
    auto move = [&](__m128i x, __m128i y) { return _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(x, y), a), 8); };
    __m128i red = move(_mm_srli_epi16(s, 11), _mm_srli_epi16(d, 11));
    __m128i blue = move(_mm_and_si128(s, Splat16(31)), _mm_and_si128(d, Splat16(31)));
    __m128i green = _mm_mulhi_epi16(_mm_sub_epi16(_mm_and_si128(s, Splat16(0x07E0)), _mm_and_si128(d, Splat16(0x07E0))),
                                    _mm_slli_epi16(a, 3));
    return _mm_add_epi16(_mm_add_epi16(d, _mm_slli_epi16(red, 11)), _mm_add_epi16(_mm_slli_epi16(green, 5), blue));
  }
};
struct BlendForms16 {  // mode 1: step(P), or shift(P*a, 16) per field
  static constexpr bool kSolidWeighs256 = false;
  static __m128i Solid(__m128i s, __m128i d, const VecConsts& c) { return Step565::Apply(s, d, c); }
  static __m128i Translucent(__m128i s, __m128i d, __m128i a, const VecConsts& c)
  {
    __m128i w = _mm_mullo_epi16(a, c.param);
    return MoveFields565(s, d, (uint16_t)-0x0821, [&](__m128i x, __m128i y) { return Toward16Step(x, y, w); });
  }
  // Solid and translucent pixels in one pass: step(P) is the move toward zero by the high
  // products by F (see Step565), which mode 1 always has (P = 255 is the copy).
  static __m128i Mixed(__m128i s, __m128i d, __m128i a, __m128i solid, const VecConsts& c)
  {
    __m128i w = Select(solid, c.stepFactor, _mm_mullo_epi16(a, c.param));
    return MoveFields565(s, d, (uint16_t)-0x0821, [&](__m128i x, __m128i y) { return Toward16Step(x, y, w, solid); });
  }
};

// Eight pixels of an RGB565 source with alpha (colour word, alpha byte, pad), classed as the
// 32-bit form above.
template <class Forms, bool Classified>
struct AlphaStep16 : AlphaTests<2> {
  static constexpr int kPixels = 8, kDstBytes = 2, kSrcBytes = 4;
  static constexpr bool kClassified = Classified;
  static constexpr int kRegisters = 2;  // of source per step; the *Loaded forms take them loaded
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t*, const VecConsts& c)
  {
    __m128i v[2] = {Load(sp), Load(sp + 16)};
    RunLoaded(dp, v, c);
  }
  static void RunLoaded(uint8_t* dp, const __m128i* v, const VecConsts& c)
  {
    __m128i lo = v[0], hi = v[1];
    // The whole group is tested on the alpha bytes where they stand, before any unpacking.
    if (AllClear(_mm_or_si128(lo, hi))) return;
    if (Classified && AllSolid(_mm_and_si128(lo, hi))) return RunSolid(dp, v, c);
    __m128i s = PackLow16(lo, hi);
    __m128i a = Alphas(lo, hi);
    __m128i solid = Classified ? _mm_cmpeq_epi16(a, Splat16(255)) : _mm_setzero_si128();
    __m128i d = Load(dp);
    if constexpr (Forms::kSolidWeighs256) Store(dp, Forms::Translucent(s, d, _mm_sub_epi16(a, solid), c));
    else Store(dp, Classified ? Forms::Mixed(s, d, a, solid, c) : Forms::Translucent(s, d, a, c));
  }
  static void RunSolid(uint8_t* dp, const __m128i* v, const VecConsts& c) { Store(dp, Forms::Solid(PackLow16(v[0], v[1]), Load(dp), c)); }
  static __m128i Colours(const uint8_t* sp) { return PackLow16(Load(sp), Load(sp + 16)); }
  static __m128i Weighed(const uint8_t* sp, __m128i d, const VecConsts& c)
  {
    __m128i lo = Load(sp), hi = Load(sp + 16);
    return Forms::Translucent(PackLow16(lo, hi), d, Alphas(lo, hi), c);
  }
  // Lone pixels (most edges of a fighter's art are one pixel wide) are weighed eight at a
  // time: each is shifted into registers as it comes (the newest in lane 0), then all are
  // weighed at once. Weighed one by one they cost a register's weighing each (measured, the
  // walk of a fighter's cell ran 3% slower so, and under the blend 15%).
  struct LoneQueue {
    __m128i colours, alphas, dests;
  };
  static void Queue(LoneQueue& q, const uint8_t* dp, const uint8_t* sp)
  {
    uint32_t s = Load32(sp);
    q.colours = _mm_insert_epi16(_mm_slli_si128(q.colours, 2), (int)s, 0);
    q.alphas = _mm_insert_epi16(_mm_slli_si128(q.alphas, 2), (int)(s >> 16), 0);
    q.dests = _mm_insert_epi16(_mm_slli_si128(q.dests, 2), Load16(dp), 0);
  }
  static __m128i Weighed(const LoneQueue& q, const VecConsts& c)
  {
    return Forms::Translucent(q.colours, q.dests, _mm_and_si128(q.alphas, Splat16(255)), c);
  }
  // Four pixels or fewer are read in one register.
  static constexpr int kFewPixels = 4;
  static __m128i WeighedFew(const uint8_t* sp, __m128i d, const VecConsts& c)
  {
    __m128i lo = Load(sp);
    return Forms::Translucent(PackLow16(lo, lo), d, Alphas(lo, lo), c);
  }
  // The alpha bytes as eight words: the upper halves, widened with their sign, pack unchanged.
  static __m128i Alphas(__m128i lo, __m128i hi)
  {
    return _mm_and_si128(_mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16)), Splat16(255));
  }
};

// Four 32-bit or eight RGB565 pixels of a palette source under the unmodified copy: the key
// is compared with the indices, a group of keyed indices (a sprite's clear field) is skipped
// whole, and the entries of the others are read one by one.
template <bool Keyed, bool Is32>
struct PaletteStep {
  static constexpr int kPixels = Is32 ? 4 : 8, kDstBytes = Is32 ? 4 : 2, kSrcBytes = 1;
  static void Run(uint8_t* dp, const uint8_t* sp, const uint8_t*, const VecConsts& c)
  {
    __m128i keyed = _mm_setzero_si128();
    if (Keyed) {
      __m128i index = Is32 ? _mm_cvtsi32_si128((int)Load32(sp)) : _mm_loadl_epi64((const __m128i*)sp);
      keyed = _mm_cmpeq_epi8(index, c.keyIndex);
      if ((_mm_movemask_epi8(keyed) & ((1 << kPixels) - 1)) == (1 << kPixels) - 1) return;
      keyed = _mm_unpacklo_epi8(keyed, keyed);
      if (Is32) keyed = _mm_unpacklo_epi16(keyed, keyed);
    }
    const uint8_t* p = c.palette;
    __m128i s;
    if (Is32) {
      s = _mm_setr_epi32((int)Load32(p + sp[0] * 4), (int)Load32(p + sp[1] * 4), (int)Load32(p + sp[2] * 4),
                         (int)Load32(p + sp[3] * 4));
    } else {
      auto e = [&](int i) { return (short)Load16(p + sp[i] * 2); };
      s = _mm_setr_epi16(e(0), e(1), e(2), e(3), e(4), e(5), e(6), e(7));
    }
    Store(dp, Keyed ? Select(keyed, Load(dp), s) : s);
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
// Pixel by pixel, as fixed-size moves: a short run costs no call of the library's memcpy.
template <int Bytes>
void CopyPixels(uint8_t* to, const uint8_t* from, int count)
{
  for (int i = 0; i < count; i++) memcpy(to + i * Bytes, from + i * Bytes, Bytes);
}

// The first `bytes` of a step's `size` bytes copied into a buffer (the rest 0) by whole
// registers: the step's loads of the buffer are then served from those stores, where loads
// over several smaller stores would wait until they are written.
inline void CopyFirstBytes(uint8_t* to, const uint8_t* from, int bytes, int size)
{
  for (int at = 0; at < size; at += 16)
    Store(to + at, bytes - at >= 16 ? Load(from + at) : LoadFirstBytes(from + at, std::max(bytes - at, 0)));
}

// The last pixels of a row run a whole step on copies, so they get the same arithmetic; the
// pairs of the RGB565 add and subtract still start at the row's first column, and a lone last
// pixel's pair form equals its single form. A fill's one colour already fills a whole step.
template <class Step>
void PartialStep(uint8_t* dp, const uint8_t* sp, const uint8_t* bp, int count, bool fill, const VecConsts& c)
{
  constexpr int kDstSize = Step::kPixels * Step::kDstBytes, kSrcSize = Step::kPixels * Step::kSrcBytes;
  alignas(16) uint8_t d[32], s[64] = {}, b[16] = {};
  CopyFirstBytes(d, dp, count * Step::kDstBytes, kDstSize);
  if (!fill && Step::kSrcBytes == 1) CopyPixels<1>(s, sp, count);
  else if (!fill) CopyFirstBytes(s, sp, count * Step::kSrcBytes, kSrcSize);
  if (bp) CopyPixels<1>(b, bp, count);
  Step::Run(d, fill ? sp : s, b, c);
  CopyPixels<Step::kDstBytes>(dp, d, count);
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
      PartialStep<Step>(p.dst, p.src, p.blend, width - x, p.fill, c);
      p.dst += (width - x) * Step::kDstBytes;
      p.src += (width - x) * srcStep;
      p.blend += (width - x) * blendStep;
    }
    p.dst += p.dstSkip;
    p.src += p.srcSkip;
    p.blend += blendStep * p.blendSkip;
  }
}

// Placed on whole cache lines like the other walks, so that their placement does not move it.
template <class Step>
__attribute__((aligned(64), optimize("align-loops=64"))) void BlitWalk(const DrawJob& j)
{
  VecConsts c = MakeConsts(j.rows.param, j.key, Step::kDstBytes == 4, 0, j.palette, j.factors);
  WalkRows<Step>({j.dst, j.dstSkip, j.src, j.srcSkip, j.blend, j.blendSkip, false}, j.width, j.height, c);
}

// The run-length walk of an alpha source walks the codes themselves: clear runs are passed over,
// solid runs take the solid form whole (the unmodified copy as a block copy) and translucent
// runs the alpha-weighted form (alpha 255 included), a register at a time. A run's last pixels
// run a whole register and only they are stored (a store past the run's end would stall the
// next run's load of the same bytes), and at the row's end, where no whole register is left to
// read, on copies.
template <class Weighted, class Forms>
struct RunDraw {
  static constexpr int kDstBytes = Weighted::kDstBytes, kSrcBytes = Weighted::kSrcBytes;
  static constexpr int kGroup = 16 / kDstBytes;  // pixels per register
  // Lone translucent pixels waiting to be weighed eight at a time (RGB565 sources; a 32-bit
  // one takes a whole register). Each belongs to one run, so no other store of the draw
  // reaches it before the batch is stored.
  static constexpr bool kQueuesLone = Weighted::kFewPixels > 0;
  struct Lone {
    typename Weighted::LoneQueue queue{};
    uint8_t* at[8];
    int count = 0;
  } lone;
  template <bool Solid>
  static __m128i Group(const uint8_t* sp, __m128i d, const VecConsts& c)
  {
    return Solid ? Forms::Solid(Weighted::Colours(sp), d, c) : Weighted::Weighed(sp, d, c);
  }
  // room: the pixels left in the row from dp on. A run of a register or more ends on a whole
  // register reaching back into the one before it: read before any store, it gives the pixels
  // both hold the same values.
  template <bool Solid>
  void Run(uint8_t* dp, const uint8_t* sp, int run, int room, const VecConsts& c)
  {
    if (run >= kGroup) {
      int last = run - kGroup;
      __m128i end = Group<Solid>(sp + last * kSrcBytes, Load(dp + last * kDstBytes), c);
      for (int i = 0; i < last; i += kGroup) Store(dp + i * kDstBytes, Group<Solid>(sp + i * kSrcBytes, Load(dp + i * kDstBytes), c));
      return Store(dp + last * kDstBytes, end);
    }
    if constexpr (!Solid && kQueuesLone) {
      if (run == 1) return QueueLone(dp, sp, c);
      if (room >= kGroup && run <= Weighted::kFewPixels)
        return StoreFirstBytes(dp, Weighted::WeighedFew(sp, Load(dp), c), run * kDstBytes);
    }
    if (room >= kGroup) return StoreFirstBytes(dp, Group<Solid>(sp, Load(dp), c), run * kDstBytes);
    alignas(16) uint8_t d[16], s[32];
    CopyFirstBytes(d, dp, run * kDstBytes, 16);
    CopyFirstBytes(s, sp, run * kSrcBytes, kGroup * kSrcBytes);
    Store(d, Group<Solid>(s, Load(d), c));
    CopyPixels<kDstBytes>(dp, d, run);
  }
  void QueueLone(uint8_t* dp, const uint8_t* sp, const VecConsts& c)
  {
    Weighted::Queue(lone.queue, dp, sp);
    lone.at[lone.count] = dp;
    if (++lone.count == 8) WeighLone(c);
  }
  // The waiting pixels; lane i holds the pixel queued i before the newest.
  void WeighLone(const VecConsts& c)
  {
    if constexpr (kQueuesLone) {
      alignas(16) uint16_t out[8];
      Store((uint8_t*)out, Weighted::Weighed(lone.queue, c));
      for (int i = 0; i < lone.count; i++) Store16(lone.at[i], out[lone.count - 1 - i]);
      lone.count = 0;
    }
  }
};

// The walk's time swung by a tenth with where its loops happened to land, so they are placed
// on whole cache lines and no longer move with the code around them.
template <class Weighted, class Forms>
__attribute__((aligned(64), optimize("align-loops=64"))) void RunLengthBlitWalk(const DrawJob& j)
{
  using Draw = RunDraw<Weighted, Forms>;
  Draw draw;
  VecConsts c = MakeConsts(j.rows.param, j.key, Draw::kDstBytes == 4, 0, j.palette, j.factors);
  const uint8_t* code = j.runLengths;
  uint8_t* dst = j.dst;
  const uint8_t* src = j.src;
  const int width = j.width;  // held apart from the job, which a store to the pixels might overwrite
  for (int y = 0; y < j.height; y++) {
    int x = 0;
    for (uint8_t k = *code++; (k & 0xC0) != 0xC0; k = *code++) {
      int run = std::min((k & 63) + 1, width - x), kind = k >> 6;
      if (kind != 0) {  // a clear run costs no addresses
        uint8_t* dp = dst + x * Draw::kDstBytes;
        const uint8_t* sp = src + x * Draw::kSrcBytes;
        if (kind == 1) draw.template Run<true>(dp, sp, run, width - x, c);
        else draw.template Run<false>(dp, sp, run, width - x, c);
      }
      x += run;
      // A lone translucent pixel (code 0x80) after a run of any kind, most edges of a fighter's
      // art, is queued in the same turn of the loop, without a turn's tests of the row's end,
      // the kind and the length (measured: the RGB565 walk of a fighter's cell ran a tenth
      // faster so).
      if constexpr (Draw::kQueuesLone) {
        if (*code == 0x80 && x < width) {
          draw.QueueLone(dst + x * Draw::kDstBytes, src + x * Draw::kSrcBytes, c);
          x++, code++;
        }
      }
    }
    dst += width * Draw::kDstBytes + j.dstSkip;
    src += width * Draw::kSrcBytes + j.srcSkip;
  }
  draw.WeighLone(c);
}

// Copies the pixels (or grey values) of one source row found at the destination columns' byte
// offsets.
template <int Bytes>
void GatherRow(uint8_t* out, const uint8_t* row, const intptr_t* offsets, int width)
{
  for (int x = 0; x < width; x++) memcpy(out + x * Bytes, row + offsets[x], Bytes);
}

// The stretched walk: the 16.16 column counter runs once per draw and gives each destination
// column the byte offset of its source column (and of its blend column); each source row the
// rows land on is gathered (with its blend row) once, and the plain walk's step runs over the
// gathered row. Placed on whole cache lines, as the run-length walk.
template <class Step>
__attribute__((aligned(64), optimize("align-loops=64"))) void StretchBlitWalk(const DrawJob& j)
{
  VecConsts c = MakeConsts(j.rows.param, j.key, Step::kDstBytes == 4, 0, j.palette, j.factors);
  std::vector<intptr_t> offsets((size_t)j.width * (j.blend ? 2 : 1));
  intptr_t* srcOffsets = offsets.data();
  intptr_t* blendOffsets = srcOffsets + j.width;
  intptr_t column = 0;
  int64_t counter = j.columnStart;
  for (int x = 0; x < j.width; x++) {
    srcOffsets[x] = column * j.srcColumnStep;
    if (j.blend) blendOffsets[x] = column * j.blendColumnStep;
    for (counter -= 65536; counter <= 0; counter += j.stepX) column++;
  }
  std::vector<uint8_t> gathered((size_t)j.width * (Step::kSrcBytes + 1));
  uint8_t* source = gathered.data();
  uint8_t* blend = j.blend ? source + (size_t)j.width * Step::kSrcBytes : nullptr;
  const uint8_t* srcRow = j.src;
  const uint8_t* blendRow = j.blend;
  uint8_t* dstRow = j.dst;
  int64_t rowCounter = j.rowStart;
  bool moved = true;
  for (int y = 0; y < j.height; y++, dstRow += j.dstSkip) {
    if (moved) {
      GatherRow<Step::kSrcBytes>(source, srcRow, srcOffsets, j.width);
      if (blend) GatherRow<1>(blend, blendRow, blendOffsets, j.width);
    }
    WalkRows<Step>({dstRow, 0, source, 0, blend, 0, false}, j.width, 1, c);
    moved = false;
    for (rowCounter -= 65536; rowCounter <= 0 && y + 1 < j.height; rowCounter += j.stepY, moved = true) {
      srcRow += j.srcSkip;
      if (blend) blendRow += j.blendSkip;
    }
  }
}

// The walks of one step: the plain walk, the stretched walk, or either alone where the two
// scalar walks differ (the plain walk's opaque RGB565 blend reads Blend6Table, its unmodified
// copy of an alpha source takes every pixel whole, a straight copy is a block copy there, and
// only the plain walk has the half blend, the full add and the RGB565 pairs).
struct Walks {
  KernelFunc plain, stretch;
};
template <class Step>
constexpr Walks kBoth = {&BlitWalk<Step>, &StretchBlitWalk<Step>};
template <class Step>
constexpr Walks kPlainOnly = {&BlitWalk<Step>, nullptr};
template <class Step>
constexpr Walks kStretchOnly = {nullptr, &StretchBlitWalk<Step>};
// RGB565 alpha sources: the stretched walk ran slower on pairs of steps (measured), the plain
// walk faster.
template <class Step>
constexpr Walks kPairedPlain = {&BlitWalk<TwoSteps<Step>>, &StretchBlitWalk<Step>};

struct VectorEntry {
  int is32, source, mode, fast, transparent;
  Walks walks;
  int bright = 0, blend = 0;
};

// The combinations of the plain and stretched walks that have a vector form.
const VectorEntry kVectorKernels[] = {
    {1, kSrcDirect, kModeCopy, kFastNone, 0, kBoth<BlendGraphicStep<false, true>>, 0, 1},
    {1, kSrcDirect, kModeCopy, kFastNone, 1, kBoth<BlendGraphicStep<true, true>>, 0, 1},
    {0, kSrcDirect, kModeCopy, kFastNone, 0, kBoth<BlendGraphicStep<false, false>>, 0, 1},
    {0, kSrcDirect, kModeCopy, kFastNone, 1, kBoth<BlendGraphicStep<true, false>>, 0, 1},
    {1, kSrcPalette, kModeCopy, kFastNone, 0, kBoth<PaletteStep<false, true>>},
    {1, kSrcPalette, kModeCopy, kFastNone, 1, kBoth<PaletteStep<true, true>>},
    {0, kSrcPalette, kModeCopy, kFastNone, 0, kBoth<PaletteStep<false, false>>},
    {0, kSrcPalette, kModeCopy, kFastNone, 1, kBoth<PaletteStep<true, false>>},
    {1, kSrcDirect, kModeCopy, kFastNone, 0, kBoth<Step32<BrightCopy32, false>>, 1},
    {1, kSrcDirect, kModeCopy, kFastNone, 1, kBoth<Step32<BrightCopy32, true>>, 1},
    {0, kSrcDirect, kModeCopy, kFastNone, 0, kBoth<Step16<BrightCopy16, false>>, 1},
    {0, kSrcDirect, kModeCopy, kFastNone, 1, kBoth<Step16<BrightCopy16, true>>, 1},
    {1, kSrcDirect, kModeCopy, kFastNone, 1, kBoth<Step32<Copy32, true>>},
    {1, kSrcAlpha, kModeCopy, kFastNone, 0, kPlainOnly<Step32<Copy32, false>>},
    {1, kSrcAlpha, kModeCopy, kFastNone, 1, kBoth<TwoSteps<AlphaStep32<CopyForms32, true>>>},
    {1, kSrcAlpha, kModeAlpha, kFastNone, 0, kBoth<TwoSteps<AlphaStep32<BlendForms32, false>>>},
    {1, kSrcAlpha, kModeAlpha, kFastNone, 1, kBoth<TwoSteps<AlphaStep32<BlendForms32, true>>>},
    {1, kSrcDirect, kModeAlpha, kFastNone, 0, kBoth<Step32<ConstantAlpha32, false>>},
    {1, kSrcDirect, kModeAlpha, kFastNone, 1, kBoth<Step32<ConstantAlpha32, true>>},
    {1, kSrcDirect, kModeAlpha, kFastOn, 0, kPlainOnly<Step32<Average32, false>>},
    {1, kSrcDirect, kModeAlpha, kFastOn, 1, kPlainOnly<Step32<Average32, true>>},
    {1, kSrcDirect, kModeAdd, kFastNone, 0, kBoth<Step32<Add32, false>>},
    {1, kSrcDirect, kModeAdd, kFastNone, 1, kBoth<Step32<Add32, true>>},
    {1, kSrcDirect, kModeAdd, kFastOn, 0, kPlainOnly<Step32<AddFull32, false>>},
    {1, kSrcDirect, kModeAdd, kFastOn, 1, kPlainOnly<Step32<AddFull32, true>>},
    {1, kSrcDirect, kModeAdd, kFastMmx, 0, kPlainOnly<Step32<AddBytes32, false>>},
    {1, kSrcDirect, kModeAdd, kFastMmx, 1, kPlainOnly<Step32<AddBytes32, true>>},
    {1, kSrcDirect, kModeSub, kFastNone, 0, kBoth<Step32<Sub32, false>>},
    {1, kSrcDirect, kModeSub, kFastNone, 1, kBoth<Step32<Sub32, true>>},
    {1, kSrcDirect, kModeSub, kFastMmx, 0, kBoth<Step32<SubBytes32, false>>},
    {1, kSrcDirect, kModeSub, kFastMmx, 1, kBoth<Step32<SubBytes32, true>>},
    {1, kSrcDirect, kModeMul, kFastNone, 0, kBoth<Step32<Multiply32, false>>},
    {1, kSrcDirect, kModeMul, kFastNone, 1, kBoth<Step32<Multiply32, true>>},
    {0, kSrcDirect, kModeCopy, kFastNone, 1, kBoth<Step16<Copy16, true>>},
    {0, kSrcAlpha, kModeCopy, kFastNone, 1, kPairedPlain<AlphaStep16<CopyForms16, true>>},
    {0, kSrcAlpha, kModeAlpha, kFastNone, 0, kPairedPlain<AlphaStep16<BlendForms16, false>>},
    {0, kSrcAlpha, kModeAlpha, kFastNone, 1, kPairedPlain<AlphaStep16<BlendForms16, true>>},
    {0, kSrcDirect, kModeAlpha, kFastNone, 0, kPlainOnly<Step16<ConstantAlpha16, false>>},
    {0, kSrcDirect, kModeAlpha, kFastNone, 1, kPlainOnly<Step16<ConstantAlpha16, true>>},
    {0, kSrcDirect, kModeAlpha, kFastOn, 0, kPlainOnly<Step16<Average16, false>>},
    {0, kSrcDirect, kModeAlpha, kFastOn, 1, kPlainOnly<Step16<Average16, true>>},
    {0, kSrcDirect, kModeAdd, kFastOn, 0, kPlainOnly<PairStep16<true, false>>},
    {0, kSrcDirect, kModeAdd, kFastOn, 1, kPlainOnly<PairStep16<true, true>>},
    {0, kSrcDirect, kModeSub, kFastOn, 0, kPlainOnly<PairStep16<false, false>>},
    {0, kSrcDirect, kModeSub, kFastOn, 1, kPlainOnly<PairStep16<false, true>>},
    {0, kSrcDirect, kModeAdd, kFastNone, 0, kBoth<Step16<Add16, false>>},
    {0, kSrcDirect, kModeAdd, kFastNone, 1, kBoth<Step16<Add16, true>>},
    {0, kSrcDirect, kModeSub, kFastNone, 0, kBoth<Step16<Sub16, false>>},
    {0, kSrcDirect, kModeSub, kFastNone, 1, kBoth<Step16<Sub16, true>>},
    {0, kSrcDirect, kModeMul, kFastNone, 0, kBoth<Step16<Multiply16, false>>},
    {0, kSrcDirect, kModeMul, kFastNone, 1, kBoth<Step16<Multiply16, true>>},
    {1, kSrcDirect, kModeCopy, kFastNone, 0, kStretchOnly<Step32<Copy32, false>>},
    {0, kSrcDirect, kModeCopy, kFastNone, 0, kStretchOnly<Step16<Copy16, false>>},
    {1, kSrcAlpha, kModeCopy, kFastNone, 0, kStretchOnly<TwoSteps<AlphaStep32<CopyForms32, false>>>},
    {0, kSrcAlpha, kModeCopy, kFastNone, 0, kStretchOnly<AlphaStep16<CopyForms16, false>>},
    {0, kSrcDirect, kModeAlpha, kFastNone, 0, kStretchOnly<Step16<Step565, false>>},
    {0, kSrcDirect, kModeAlpha, kFastNone, 1, kStretchOnly<Step16<Step565, true>>},
};

// The run-length walk's combinations: alpha sources under the unmodified copy and the blend.
struct RunLengthEntry {
  int is32, mode;
  KernelFunc walk;
};
const RunLengthEntry kRunLengthKernels[] = {
    {1, kModeCopy, &RunLengthBlitWalk<AlphaStep32<CopyForms32, false>, CopyForms32>},
    {1, kModeAlpha, &RunLengthBlitWalk<AlphaStep32<BlendForms32, false>, BlendForms32>},
    {0, kModeCopy, &RunLengthBlitWalk<AlphaStep16<CopyForms16, false>, CopyForms16>},
    {0, kModeAlpha, &RunLengthBlitWalk<AlphaStep16<BlendForms16, false>, BlendForms16>},
};

// A fill one pixel wide (an upright line) takes a step's count of rows at a time, each pixel
// worked out alone as in a row.
template <class Step>
void FillColumn(uint8_t* p, intptr_t pitch, int32_t height, const uint8_t* source, const VecConsts& c)
{
  constexpr int bytes = Step::kDstBytes;
  alignas(16) uint8_t pixels[16] = {};
  for (int32_t y = 0; y < height; y += Step::kPixels, p += Step::kPixels * pitch) {
    int rows = std::min<int32_t>(Step::kPixels, height - y);
    for (int i = 0; i < rows; i++) memcpy(pixels + i * bytes, p + i * pitch, bytes);
    Step::Run(pixels, source, nullptr, c);
    for (int i = 0; i < rows; i++) memcpy(p + i * pitch, pixels + i * bytes, bytes);
  }
}

template <class Step>
void FillWalk(uint8_t* row, intptr_t pitch, int32_t width, int32_t height, uint32_t color, int32_t param, uint32_t value)
{
  constexpr bool is32 = Step::kDstBytes == 4;
  VecConsts c = MakeConsts(param, 0, is32, value, nullptr, nullptr);
  uint8_t source[16];
  Store(source, is32 ? Splat32(color) : Splat16((uint16_t)color));
  if (width == 1) return FillColumn<Step>(row, pitch, height, source, c);
  WalkRows<Step>({row, pitch - (intptr_t)width * Step::kDstBytes, source, 0, nullptr, 0, true}, width, height, c);
}

// Rows of a plain fill long enough for it take the processor's string stores, as memset does
// for long blocks: they write whole cache lines without reading them first, which halves the
// memory traffic of a screen-sized fill. Shorter rows keep the register walk.
enum { kStringFillBytes = 1024 };
template <class Step>
void CopyFillWalk(uint8_t* row, intptr_t pitch, int32_t width, int32_t height, uint32_t color, int32_t param, uint32_t value)
{
  if ((int64_t)width * Step::kDstBytes < kStringFillBytes) return FillWalk<Step>(row, pitch, width, height, color, param, value);
  for (int32_t y = 0; y < height; y++, row += pitch) {
    if (Step::kDstBytes == 4) __stosd((unsigned long*)row, color, (size_t)width);
    else __stosw((unsigned short*)row, (unsigned short)color, (size_t)width);
  }
}

struct VectorFillEntry {
  int is32, mode;
  VectorFillFunc fill;
};

const VectorFillEntry kVectorFills[] = {
    {1, kModeCopy, &CopyFillWalk<Step32<Copy32, false>>},     {1, kModeAlpha, &FillWalk<Step32<ConstantAlpha32, false>>},
    {1, kModeAdd, &FillWalk<Step32<FillAdd32, false>>},   {1, kModeSub, &FillWalk<Step32<FillSub32, false>>},
    {1, kModeMul, &FillWalk<Step32<Multiply32, false>>},  {0, kModeCopy, &CopyFillWalk<Step16<Copy16, false>>},
    {0, kModeAdd, &FillWalk<Step16<FillAdd16, false>>},   {0, kModeSub, &FillWalk<Step16<FillSub16, false>>},
    {0, kModeMul, &FillWalk<Step16<Multiply16, false>>},  {0, kModeAlpha, &FillWalk<Step16<Step565, false>>},
    // Toward the inverse is the alpha fill of the inverted colour (the caller inverts it).
    {1, kModeInvert, &FillWalk<Step32<ConstantAlpha32, false>>}, {0, kModeInvert, &FillWalk<Step16<Step565, false>>},
};

}  // namespace

namespace {

KernelFunc FindVectorKernel(const KernelKey& key)
{
  if (key.path == kPathRunLength) {
    if (key.source != kSrcAlpha || key.bright || key.blend) return nullptr;
    for (const RunLengthEntry& e : kRunLengthKernels)
      if (e.is32 == key.is32 && e.mode == key.mode) return e.walk;
    return nullptr;
  }
  for (const VectorEntry& e : kVectorKernels)
    if (e.is32 == key.is32 && e.source == key.source && e.mode == key.mode && e.fast == key.fast &&
        e.transparent == key.transparent && e.bright == key.bright && e.blend == key.blend) {
      KernelFunc walk = key.path == kPathPlain ? e.walks.plain : e.walks.stretch;
      if (walk) return walk;
    }
  return nullptr;
}

}  // namespace

// Searched once for every key, so a draw pays one index instead of a walk through the lists.
KernelFunc GetVectorKernel(const KernelKey& key)
{
  static const std::vector<KernelFunc> table = [] {
    std::vector<KernelFunc> kernels(kKernelCount);
    for (int i = 0; i < kKernelCount; i++) kernels[i] = FindVectorKernel(KernelKeyOf(i));
    return kernels;
  }();
  return table[KernelIndex(key)];
}

VectorFillFunc GetVectorFill(int is32, int mode)
{
  for (const VectorFillEntry& e : kVectorFills)
    if (e.is32 == is32 && e.mode == mode) return e.fill;
  return nullptr;
}
