// Shared by the rasteriser's frames (triangle, four-corner, rotated) and its span loops: what
// one span needs, the key that picks its loop, and the rasteriser's process-wide buffers.
#pragma once
#include "softrender/softrender_local.h"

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
};

// One run of destination pixels along x; u and v step by du and dv per pixel and wrap in 32 bits.
struct Span {
  uint8_t* dst;
  int32_t count;
  uint32_t u, v, du, dv;
};

typedef void (*SpanFunc)(const SpanJob& job, const Span& span);

enum { kSpanKernelCount = 2 * 2 * kRasterSourceCount * kModeCount * 2 * 2 * 2 };
int SpanKernelIndex(const RasterKey& key);
RasterKey SpanKernelKeyOf(int index);
RasterKey CanonicalSpanKey(RasterKey key);  // folds keys that share one loop
SpanFunc GetSpanKernel(int index);
void SpanKernelName(int index, char* buffer, int size);

enum { kRotateRowCapacity = 4096 };

// The rasteriser's process-wide buffers: one rotated drawing at a time.
struct RasterState {
  const uint8_t* sourceRows[kRotateRowCapacity];
  const uint8_t* blendRows[kRotateRowCapacity];
};
extern RasterState g_raster;
