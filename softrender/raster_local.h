// Shared by the rasteriser's frames (triangle, four-corner, rotated) and its span loops: what
// one span needs, the key that picks its loop, and the rasteriser's process-wide buffers.
#pragma once
#include "softrender/softrender_local.h"
#include <algorithm>

enum { kSrcFlat = kSrcCount, kRasterSourceCount };  // a flat-colour triangle has no source image

// Which span loop: how texel rows are found (pitch products or the rotated drawing's row
// tables), the destination layout, the source kind, the mode and the call-wide modifiers.
struct RasterKey {
  int rowTables;
  int is32;
  int source;         // kSrcPalette, kSrcDirect, kSrcAlpha or kSrcFlat
  int mode;           // KernelMode
  int blend, bright, transparent;
};

// Everything a span loop reads besides its span, fixed once per call.
struct SpanJob {
  const uint8_t* src;
  intptr_t srcPitch;
  const uint8_t* const* srcRows;    // rotated drawing: row addresses instead of src + row * pitch
  const uint8_t* blend;
  intptr_t blendPitch;
  const uint8_t* const* blendRows;
  uint32_t width18, height18;       // source size << 18: the unsigned inside test
  uint32_t key;                     // transparent colour as the texels are compared with it
  const uint8_t* palette;
  const uint8_t* factors;           // BlendGraphicFactorTable
  TableRows rows;
  uint32_t color;                   // flat-colour triangle: the prepared colour
  int avx2;                         // the vector forms run their AVX2 builds
};

// One run of destination pixels along x; u and v step by du and dv per pixel and wrap in 32 bits.
struct Span {
  uint8_t* dst;
  int32_t count;
  uint32_t u, v, du, dv;
};

// A span loop draws a batch of spans in their order, its set-up made once per batch.
typedef void (*SpanFunc)(const SpanJob& job, const Span* spans, int count);

// The spans of one call, handed to its span loop a batch at a time in the order they came (a
// triangle's walk may come back to a row it has drawn). Flush hands over what is left.
class SpanBatch {
 public:
  SpanBatch(const SpanJob& job, SpanFunc kernel) : job_(job), kernel_(kernel) {}
  void Add(const Span& span)
  {
    spans_[count_++] = span;
    if (count_ == kCapacity) Flush();
  }
  void Flush()
  {
    if (count_ > 0) kernel_(job_, spans_, count_);
    count_ = 0;
  }

 private:
  enum { kCapacity = 64 };
  const SpanJob& job_;
  SpanFunc kernel_;
  int count_ = 0;
  Span spans_[kCapacity];
};

// One texel per pixel along one source row: the texels of the span follow one another.
inline bool IsStraightSpan(const Span& span) { return span.du == 1u << 18 && span.dv == 0; }

// How many first steps of x (stepping by step, wrapping in 32 bits) are certainly outside
// [0, limit): outside now, x stays outside until it wraps past 0 (stepping up) or falls below
// limit (stepping down). A step that jumps over [0, limit) is found outside again later. The
// counts, ceil((2^32 - x) / step) and floor((x - limit) / -step) + 1, take 32-bit divisions.
inline int64_t LeadingOutside(uint32_t x, uint32_t step, uint32_t limit, int64_t count)
{
  if (x < limit) return 0;
  if ((int32_t)step > 0) return std::min<int64_t>(count, (int64_t)(~x / step) + 1);
  if ((int32_t)step < 0) return std::min<int64_t>(count, (int64_t)((x - limit) / (0u - step)) + 1);
  return count;
}

// The span without the pixels at either end whose (u, v) is certainly outside the source, so
// walks skip them whole; no pixel inside is dropped.
inline Span TrimOutside(const SpanJob& j, const Span& span, int dstBytes)
{
  int64_t n = span.count;
  int64_t first = std::max(LeadingOutside(span.u, span.du, j.width18, n), LeadingOutside(span.v, span.dv, j.height18, n));
  uint32_t lastU = span.u + (uint32_t)(n - 1) * span.du, lastV = span.v + (uint32_t)(n - 1) * span.dv;
  int64_t last = std::max(LeadingOutside(lastU, 0u - span.du, j.width18, n), LeadingOutside(lastV, 0u - span.dv, j.height18, n));
  int64_t kept = std::max<int64_t>(0, n - first - last);
  return Span{span.dst + first * dstBytes, (int32_t)kept, span.u + (uint32_t)first * span.du,
              span.v + (uint32_t)first * span.dv, span.du, span.dv};
}

// A straight span in runs: each run of u inside the source is one block of texels, given to
// run(first pixel, texels, count); a run outside jumps to where u, wrapping in 32 bits, comes
// back to column 0.
template <class RunFunc>
[[gnu::always_inline]] inline void ForEachStraightRun(const SpanJob& j, const Span& span, int rowTables, int texelBytes, RunFunc run)
{
  if (span.v >= j.height18) return;
  uint32_t row = span.v >> 18, u = span.u, columns = j.width18 >> 18;
  const uint8_t* texels = rowTables ? j.srcRows[row] : j.src + (intptr_t)row * j.srcPitch;
  for (int64_t i = 0; i < span.count;) {
    int64_t n;
    if (u < j.width18) {
      n = std::min<int64_t>(span.count - i, columns - (u >> 18));
      run(i, texels + (u >> 18) * texelBytes, n);
    } else {
      n = (int64_t)(((1ull << 32) - u + 262143) >> 18);
    }
    i += n;
    u += (uint32_t)n << 18;
  }
}

enum { kSpanKernelCount = 2 * 2 * kRasterSourceCount * kModeCount * 2 * 2 * 2 };

constexpr int SpanKernelIndex(const RasterKey& k)
{
  return (((((k.rowTables * 2 + k.is32) * kRasterSourceCount + k.source) * kModeCount + k.mode) * 2 + k.blend) * 2 +
          k.bright) * 2 + k.transparent;
}

constexpr RasterKey SpanKernelKeyOf(int index)
{
  RasterKey k{};
  k.transparent = index % 2; index /= 2;
  k.bright = index % 2; index /= 2;
  k.blend = index % 2; index /= 2;
  k.mode = index % kModeCount; index /= kModeCount;
  k.source = index % kRasterSourceCount; index /= kRasterSourceCount;
  k.is32 = index % 2; index /= 2;
  k.rowTables = index;
  return k;
}

// Folds keys that share one loop. A flat colour reads no texel: no row addressing, no blend
// graphic, no transparency test, and its bright colour is already in the prepared colour.
constexpr RasterKey CanonicalSpanKey(RasterKey k)
{
  if (k.source == kSrcFlat) k.rowTables = k.blend = k.bright = k.transparent = 0;
  return k;
}

SpanFunc GetSpanKernel(int index);
// The SSE2 form of a canonical key's loop (raster_spans_sse2.cpp), or null where it has none.
SpanFunc GetVectorSpanKernel(int index);
void SpanKernelName(int index, char* buffer, int size);

enum { kRotateRowCapacity = 4096 };

// The rasteriser's process-wide buffers: one rotated drawing at a time.
struct RasterState {
  const uint8_t* sourceRows[kRotateRowCapacity];
  const uint8_t* blendRows[kRotateRowCapacity];
};
extern RasterState g_raster;
