// A slow model of the rasteriser, for its tests: which destination pixels each frame produces,
// in order, with the texel each one samples (worked out pixel by pixel in 64-bit arithmetic
// from the rules of the walk), and what each mode makes of them (through the reference model).
#pragma once
#include "reference_model.h"
#include "softrender_fixture.h"
#include "softrender/raster_local.h"
#include <vector>

struct RasterCase {
  bool is32;
  int form;              // kSrcPalette, kSrcDirect, kSrcAlpha or kSrcFlat
  uint32_t mode;
  int param;
  uint32_t bright;
  bool blend;
  int transparent;
};

// One produced pixel: its destination position and, when textured, the texel inside the source.
struct Produced {
  int x, y, column, row;
};

std::vector<Produced> TrianglePixels(const MemImgTriangleVertex* v, RECT clip, int width, int height, bool flat);
std::vector<Produced> QuadPixels(const int32_t* corners, RECT clip, int width, int height);
std::vector<Produced> RotatedPixels(int x, int y, float angle, float scale, bool mirror, RECT clip, int width,
                                    int height);

// Whether the call draws at all for its mode and parameter.
bool RasterDraws(const RasterCase& c);

// The destination pixel after one produced pixel: the texel (i, j) of source, or the colour.
uint32_t RasterPixel(const RasterCase& c, const MEMIMG* source, const MEMIMG* blend, int i, int j, uint32_t color,
                     uint32_t dest);

// Expected destination bytes after the produced pixels, drawn in order.
std::vector<uint8_t> ExpectRaster(const RasterCase& c, const MEMIMG* dest, const MEMIMG* source, const MEMIMG* blend,
                                  const std::vector<Produced>& pixels, uint32_t color);

// The prepared flat colour: the bright colour's rows applied to each channel or field.
uint32_t PreparedColor(bool is32, uint32_t color, uint32_t bright);
