// The pixel loops of the blits, generated from one template per walk (plain, run-length,
// stretched, and the RGB565 pair walk) over the pixel operation of each mode and modifier
// set. A table indexed by the kernel key holds one instantiation per combination; keys that
// give the same pixels share one loop.
#include "softrender/softrender_local.h"
#include <array>
#include <cstdio>
#include <utility>

namespace {

constexpr int EncodeKey(const KernelKey& k)
{
  return ((((((k.path * 2 + k.is32) * kSrcCount + k.source) * kModeCount + k.mode) * 2 + k.blend) * 2 + k.bright) * 2 +
          k.transparent) * kFastCount + k.fast;
}

constexpr KernelKey DecodeKey(int index)
{
  KernelKey k{};
  k.fast = index % kFastCount; index /= kFastCount;
  k.transparent = index % 2; index /= 2;
  k.bright = index % 2; index /= 2;
  k.blend = index % 2; index /= 2;
  k.mode = index % kModeCount; index /= kModeCount;
  k.source = index % kSrcCount; index /= kSrcCount;
  k.is32 = index % 2; index /= 2;
  k.path = index;
  return k;
}

constexpr KernelKey Canonical(KernelKey k)
{
  if (k.path == kPathRunLength) {  // the run-length walk always tests transparency and has no fast loops
    k.transparent = 1;
    k.fast = kFastNone;
  }
  bool fastExists = !k.blend && !k.bright && k.source != kSrcAlpha &&
                    ((k.path == kPathPlain && (k.mode == kModeAlpha || k.mode == kModeAdd || k.mode == kModeSub)) ||
                     (k.path == kPathStretch && k.mode == kModeSub));
  if (!fastExists || k.fast == kFastNone) {
    k.fast = kFastNone;
    return k;
  }
  if (k.mode == kModeAlpha) k.fast = kFastOn;              // the MMX halving gives the same pixels
  if (!k.is32 && k.fast == kFastMmx) k.fast = kFastOn;     // no RGB565 loop uses MMX
  // The full-strength subtract without MMX equals the general loop (u = MD[255][s] = s), and so
  // does every one-pixel RGB565 full subtract of the stretched walk.
  if (k.mode == kModeSub && k.fast == kFastOn && (k.is32 || k.path == kPathStretch)) k.fast = kFastNone;
  return k;
}

// How a source pixel is read: its colour (palette entry or pixel), its alpha, its key test.
template <int Is32, int Source>
struct SourceForm {
  static constexpr int bytes = Source == kSrcPalette ? 1 : (Source == kSrcAlpha || Is32 ? 4 : 2);
  static uint32_t Color(const uint8_t* p, const DrawJob& j)
  {
    if (Source == kSrcPalette) return Is32 ? Load32(j.palette + p[0] * 4) : Load16(j.palette + p[0] * 2);
    return Is32 ? Load32(p) : Load16(p);
  }
  static uint32_t Alpha(const uint8_t* p) { return Is32 ? p[3] : p[2]; }
  static bool IsKey(const uint8_t* p, uint32_t key)
  {
    if (Source == kSrcPalette) return p[0] == key;
    return (Is32 ? Load32(p) : Load16(p)) == key;
  }
};

// One 32-bit pixel. n counts the weights beside P (blend factor f, alpha a); each brings 8 bits
// of shift, so shift(P*f*a, 24) and (t*P*f*a) >> 24 are the same rule as shift(P, 8).
template <int I, bool Translucent>
inline void Combine32(uint8_t* dp, uint32_t s, uint32_t a, uint32_t f, const DrawJob& j)
{
  constexpr KernelKey k = DecodeKey(I);
  constexpr int n = k.blend + (Translucent ? 1 : 0);
  uint32_t d = Load32(dp);
  if constexpr (k.fast != kFastNone) {
    if constexpr (k.mode == kModeAlpha) Store32(dp, Average8888(s, d));
    else if constexpr (k.mode == kModeAdd)
      Store32(dp, k.fast == kFastMmx ? BytewiseAddSat(s, d) : PackedAdd8888(s, d, false));
    else Store32(dp, BytewiseSubSat(s, d));
    return;
  }
  if constexpr (k.mode == kModeCopy && n == 0 && !k.bright) {
    Store32(dp, s);  // the whole pixel, byte 3 too
    return;
  }
  uint32_t prod = (k.blend ? f : 1) * (Translucent ? a : 1);
  uint32_t weight = (uint32_t)j.rows.param * prod;
  uint32_t out = 0;
#pragma GCC unroll 3
  for (int c = 0; c < 3; c++) {
    int sh = 16 - 8 * c;
    int32_t sc = (s >> sh) & 255, dc = (d >> sh) & 255;
    if (k.mode == kModeInvert) sc = 255 - sc;  // inverted before the brightness
    int32_t t = k.bright ? j.rows.bright[c][sc] : sc;
    uint32_t v;
    if constexpr (k.mode == kModeCopy) v = BlendToward8(t, dc, prod, 8 * n);
    else if constexpr (k.mode == kModeAlpha || k.mode == kModeInvert) v = BlendToward8(t, dc, weight, 8 * (n + 1));
    else if constexpr (k.mode == kModeProduct) v = BlendProduct8(t, dc, weight, 8 * (n + 1));
    else if constexpr (k.mode == kModeMul) v = BlendMultiply8(t, dc, prod, 8 * (n + 1));
    else v = n == 0 ? AddValue8(t, j.rows.mulParam) : AddValue8(t, weight, 8 * (n + 1));
    out |= v << sh;
  }
  if constexpr (k.mode == kModeAdd) Store32(dp, PackedAdd8888(out, d, true));
  else if constexpr (k.mode == kModeSub) Store32(dp, PackedSub8888(out, d));
  else Store32(dp, (d & 0xFF000000u) | out);
}

// One RGB565 pixel: the fields are used as they stand (5, 6, 5 bits), never widened.
template <int I, bool Translucent>
inline void Combine16(uint8_t* dp, uint32_t s, uint32_t a, uint32_t f, const DrawJob& j)
{
  constexpr KernelKey k = DecodeKey(I);
  constexpr int n = k.blend + (Translucent ? 1 : 0);
  // The plain walk's opaque alpha blend of a source without alpha reads Blend6Table.
  constexpr bool cube = k.path == kPathPlain && k.mode == kModeAlpha && !k.bright && k.source != kSrcAlpha;
  constexpr int shifts[3] = {11, 5, 0}, masks[3] = {31, 63, 31}, productShifts[3] = {5, 6, 5};
  uint32_t d = Load16(dp);
  if constexpr (k.fast != kFastNone) {  // only the halving reaches here; add and subtract walk in pairs
    Store16(dp, Average565(s, d));
    return;
  }
  if constexpr (k.mode == kModeCopy && n == 0 && !k.bright) {
    Store16(dp, (uint16_t)s);
    return;
  }
  uint32_t prod = (k.blend ? f : 1) * (Translucent ? a : 1);
  uint32_t weight = (uint32_t)j.rows.param * prod;
  uint32_t out = 0;
#pragma GCC unroll 3
  for (int c = 0; c < 3; c++) {
    int32_t sc = (s >> shifts[c]) & masks[c], dc = (d >> shifts[c]) & masks[c];
    int32_t x = k.mode == kModeInvert ? masks[c] - sc : sc;
    int32_t t = k.bright ? j.rows.bright[c][x] : x;
    uint32_t v;
    if constexpr (k.mode == kModeCopy) {
      v = BlendToward565(t, dc, prod, 8 * n);
    } else if constexpr (k.mode == kModeAlpha || k.mode == kModeInvert || k.mode == kModeProduct) {
      int32_t target = k.mode == kModeProduct ? ProductTarget565(t, dc, productShifts[c]) : t;
      if (n == 0) v = cube ? BlendCube565(target, dc, j.rows.cube) : BlendStep565(target, dc, j.rows.scaleParam);
      else if (k.mode == kModeProduct && Translucent && !k.blend && !k.bright && c == 1)
        v = BlendProductGreen565(sc, dc, weight);
      else v = BlendToward565(target, dc, weight, 8 * (n + 1));
    } else if constexpr (k.mode == kModeMul) {
      v = BlendMultiply565(t, dc, prod, productShifts[c], 8 * n);
    } else {  // add and subtract: P enters last, after alpha and blend factor
      int32_t scaled;
      if (!Translucent) scaled = k.blend ? (t * (int32_t)f) >> 8 : t;
      else if (!k.blend) scaled = k.bright ? j.rows.bright[c][(sc * (int32_t)a) >> 8] : (sc * (int32_t)a) >> 8;
      else scaled = (int32_t)((uint32_t)t * a * f >> 16);
      v = AddValue565(scaled, j.rows.mulParam);
    }
    out |= v << shifts[c];
  }
  if constexpr (k.mode == kModeAdd) Store16(dp, PackedAdd565(out, d, true));
  else if constexpr (k.mode == kModeSub) Store16(dp, PackedSub565(out, d));
  else Store16(dp, (uint16_t)out);
}

template <int I, bool Translucent>
inline void Combine(uint8_t* dp, uint32_t s, uint32_t a, uint32_t f, const DrawJob& j)
{
  if constexpr (DecodeKey(I).is32) Combine32<I, Translucent>(dp, s, a, f, j);
  else Combine16<I, Translucent>(dp, s, a, f, j);
}

// The pixel classes of the plain and stretched walks: skipped, opaque or translucent.
template <int I>
inline void DrawClassified(uint8_t* dp, const uint8_t* sp, const uint8_t* bp, const DrawJob& j)
{
  constexpr KernelKey k = DecodeKey(I);
  using Src = SourceForm<k.is32, k.source>;
  uint32_t f = k.blend ? j.factors[*bp] : 0;
  if constexpr (k.source == kSrcAlpha) {
    uint32_t a = Src::Alpha(sp);
    if constexpr (!k.transparent) {
      // The plain walk's unmodified copy takes every pixel whole; elsewhere alpha always weighs.
      if constexpr (k.path == kPathPlain && k.mode == kModeCopy && !k.bright && !k.blend)
        Combine<I, false>(dp, Src::Color(sp, j), a, f, j);
      else Combine<I, true>(dp, Src::Color(sp, j), a, f, j);
    } else if (a == 255) {
      Combine<I, false>(dp, Src::Color(sp, j), a, f, j);
    } else if (a != 0) {
      Combine<I, true>(dp, Src::Color(sp, j), a, f, j);
    }
  } else {
    if (k.transparent && Src::IsKey(sp, j.key)) return;
    Combine<I, false>(dp, Src::Color(sp, j), 0, f, j);
  }
}

template <int I>
constexpr bool IsStraightCopy()
{
  constexpr KernelKey k = DecodeKey(I);
  return k.mode == kModeCopy && k.source == kSrcDirect && !k.blend && !k.bright && !k.transparent;
}

template <int I>
void PlainWalk(const DrawJob& j)
{
  constexpr KernelKey k = DecodeKey(I);
  constexpr int dstBytes = k.is32 ? 4 : 2, srcBytes = SourceForm<k.is32, k.source>::bytes;
  uint8_t* dp = j.dst;
  const uint8_t* sp = j.src;
  const uint8_t* bp = j.blend;
  if (IsStraightCopy<I>() && g_softRender.optimisedCopies) {
    // Rows that follow each other with no padding on both sides are one block.
    bool oneBlock = j.dstSkip == 0 && j.srcSkip == 0;
    int rows = oneBlock ? 1 : j.height;
    size_t rowBytes = (size_t)j.width * dstBytes * (oneBlock ? j.height : 1);
    for (int y = 0; y < rows; y++, dp += j.dstSkip + j.width * dstBytes, sp += j.srcSkip + j.width * srcBytes)
      memcpy(dp, sp, rowBytes);
    return;
  }
  for (int y = 0; y < j.height; y++) {
    for (int x = 0; x < j.width; x++, dp += dstBytes, sp += srcBytes) {
      DrawClassified<I>(dp, sp, bp, j);
      if (k.blend) bp++;
    }
    dp += j.dstSkip;
    sp += j.srcSkip;
    if (k.blend) bp += j.blendSkip;
  }
}

// RGB565 full-strength add and subtract: pairs from each row's first drawn column; a pair with
// both pixels drawn runs the two-pixel form, a lone pixel the single form without low bits.
template <int I>
void PairWalk(const DrawJob& j)
{
  constexpr KernelKey k = DecodeKey(I);
  using Src = SourceForm<0, k.source>;
  auto single = [](uint32_t s, uint32_t d) { return k.mode == kModeAdd ? PackedAdd565(s, d, false) : PackedSub565(s, d); };
  uint8_t* dp = j.dst;
  const uint8_t* sp = j.src;
  for (int y = 0; y < j.height; y++) {
    int x = 0;
    for (; x + 1 < j.width; x += 2, dp += 4, sp += 2 * Src::bytes) {
      bool draw0 = !(k.transparent && Src::IsKey(sp, j.key));
      bool draw1 = !(k.transparent && Src::IsKey(sp + Src::bytes, j.key));
      uint32_t s0 = Src::Color(sp, j), s1 = Src::Color(sp + Src::bytes, j);
      if (draw0 && draw1) {
        uint32_t d = Load32(dp);
        Store32(dp, k.mode == kModeAdd ? PackedAdd565Pair(s1 << 16 | s0, d) : PackedSub565Pair(s1 << 16 | s0, d));
      } else if (draw0) {
        Store16(dp, single(s0, Load16(dp)));
      } else if (draw1) {
        Store16(dp + 2, single(s1, Load16(dp + 2)));
      }
    }
    if (x < j.width) {
      if (!(k.transparent && Src::IsKey(sp, j.key))) Store16(dp, single(Src::Color(sp, j), Load16(dp)));
      dp += 2;
      sp += Src::bytes;
    }
    dp += j.dstSkip;
    sp += j.srcSkip;
  }
}

// The codes alone decide: kind 0 skips, kind 1 is opaque, kind 2 translucent for alpha sources.
template <int I>
void RunLengthWalk(const DrawJob& j)
{
  constexpr KernelKey k = DecodeKey(I);
  using Src = SourceForm<k.is32, k.source>;
  constexpr int dstBytes = k.is32 ? 4 : 2;
  const uint8_t* code = j.runLengths;
  uint8_t* dp = j.dst;
  const uint8_t* sp = j.src;
  const uint8_t* bp = j.blend;
  for (int y = 0; y < j.height; y++) {
    for (uint8_t c = *code++; (c & 0xC0) != 0xC0; c = *code++) {
      int run = (c & 63) + 1, kind = c >> 6;
      for (int i = 0; kind != 0 && i < run; i++) {
        uint8_t* pd = dp + i * dstBytes;
        const uint8_t* ps = sp + i * Src::bytes;
        uint32_t f = k.blend ? j.factors[bp[i]] : 0;
        if (k.source == kSrcAlpha && kind == 2) Combine<I, true>(pd, Src::Color(ps, j), Src::Alpha(ps), f, j);
        else Combine<I, false>(pd, Src::Color(ps, j), 0, f, j);
      }
      dp += run * dstBytes;
      sp += run * Src::bytes;
      if (k.blend) bp += run;
    }
    dp += j.dstSkip;
    sp += j.srcSkip;
    if (k.blend) bp += j.blendSkip;
  }
}

// Nearest-pixel stepping in 16.16: a counter per axis loses 65536 per destination pixel and
// gains the step (destination pixels per source pixel) each time the source moves on.
template <int I>
void StretchWalk(const DrawJob& j)
{
  constexpr KernelKey k = DecodeKey(I);
  constexpr int dstBytes = k.is32 ? 4 : 2;
  uint8_t* dstRow = j.dst;
  const uint8_t* srcRow = j.src;
  const uint8_t* blendRow = j.blend;
  int64_t rowCounter = j.rowStart;
  for (int y = 0; y < j.height; y++) {
    uint8_t* dp = dstRow;
    const uint8_t* sp = srcRow;
    const uint8_t* bp = blendRow;
    int64_t counter = j.columnStart;
    for (int x = 0; x < j.width; x++, dp += dstBytes) {
      DrawClassified<I>(dp, sp, bp, j);
      for (counter -= 65536; counter <= 0; counter += j.stepX) {
        sp += j.srcColumnStep;
        if (k.blend) bp += j.blendColumnStep;
      }
    }
    dstRow += j.dstSkip;
    for (rowCounter -= 65536; rowCounter <= 0 && y + 1 < j.height; rowCounter += j.stepY) {
      srcRow += j.srcSkip;
      if (k.blend) blendRow += j.blendSkip;
    }
  }
}

template <int I>
void Kernel(const DrawJob& j)
{
  constexpr KernelKey k = DecodeKey(I);
  if constexpr (k.path == kPathRunLength) RunLengthWalk<I>(j);
  else if constexpr (k.path == kPathStretch) StretchWalk<I>(j);
  else if constexpr (!k.is32 && k.fast != kFastNone && k.mode != kModeAlpha) PairWalk<I>(j);
  else PlainWalk<I>(j);
}

template <size_t... I>
constexpr std::array<KernelFunc, sizeof...(I)> MakeKernelTable(std::index_sequence<I...>)
{
  return {{&Kernel<EncodeKey(Canonical(DecodeKey((int)I)))>...}};
}

constexpr std::array<KernelFunc, kKernelCount> kKernels = MakeKernelTable(std::make_index_sequence<kKernelCount>());

}  // namespace

int KernelIndex(const KernelKey& key) { return EncodeKey(key); }
KernelKey KernelKeyOf(int index) { return DecodeKey(index); }
KernelKey CanonicalKernelKey(KernelKey key) { return Canonical(key); }
KernelFunc GetKernel(int index) { return index >= 0 && index < kKernelCount ? kKernels[index] : nullptr; }

// "<path>_<bits>_<source>_<mode>[_blend][_bright][_key][_fast|_mmx]", in that fixed order.
void KernelName(int index, char* buffer, int size)
{
  static const char* const paths[] = {"plain", "runlength", "stretch"};
  static const char* const sources[] = {"palette", "direct", "alpha"};
  static const char* const modes[] = {"copy", "alpha", "add", "sub", "mul", "invert", "product"};
  static const char* const fasts[] = {"", "_fast", "_mmx"};
  KernelKey k = DecodeKey(index);
  snprintf(buffer, (size_t)size, "%s_%d_%s_%s%s%s%s%s", paths[k.path], k.is32 ? 32 : 16, sources[k.source],
           modes[k.mode], k.blend ? "_blend" : "", k.bright ? "_bright" : "", k.transparent ? "_key" : "",
           fasts[k.fast]);
}

void RunBlitKernel(int path, int is32, int source, int mode, int blend, int transparent, DrawJob* job)
{
  KernelKey k{path, is32, source, mode, blend, IsBrightOn(g_memImgDrawState.brightColor), transparent != 0, kFastNone};
  int p = job->rows.param;
  if ((mode == kModeAlpha && p == 128) || ((mode == kModeAdd || mode == kModeSub) && p == 255))
    k.fast = UseMmxForms() ? kFastMmx : kFastOn;
  KernelFunc vector = UseVectorForms() ? GetVectorKernel(Canonical(k)) : nullptr;
  (vector ? vector : kKernels[EncodeKey(k)])(*job);
}
