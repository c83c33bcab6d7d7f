// The 4:2:0 conversion's row pair, shared by the scalar loop and its SSE2 form. The SSE2 file
// includes nothing else of the engine, so no inline function of the engine's headers is ever
// compiled for SSE2 and picked by the linker for a 32-bit processor without it.
#pragma once
#include <cstdint>

// Two rows of luma, the row of chroma they share, and the two image rows they become.
struct Yuv420Rows {
  const uint8_t* luma[2];
  const uint8_t* u;
  const uint8_t* v;
  uint8_t* out[2];
};

// Whole groups of 8 pixels of both rows within `width`, as bytes B, G, R, 255; returns the
// pixels done, for the scalar loop to go on from.
int32_t ConvertYuv420RowsSse2(const Yuv420Rows& rows, int32_t width);
