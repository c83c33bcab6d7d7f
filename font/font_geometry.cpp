// Font geometry: the font types, the cell a glyph takes and the size of a font's glyph cache,
// in a texture page or in memory.
#include <cmath>
#include "font/font_local.h"

// Turns font metrics into cache dimensions by arithmetic alone, with no shared state. The type
// gives the supersampling factor, the factor scales the metrics down to a cell, and the cell width
// decides how many slots a texture page or memory strip gets. Cells are laid out as squares of the
// cell width.
int IsFontType(int32_t t)
{
  return t == 0 || t == 1 || t == 2 || t == 3 || t == 0x12 || t == 0x13 || t == 0x22 || t == 0x23;
}

int32_t FontSupersampling(int32_t fontType)
{
  if (!IsFontType(fontType)) return 0;
  if ((fontType & 0x30) == 0x10) return 4;
  if ((fontType & 0x30) == 0x20) return 8;
  return 1;
}

int32_t MemoryCacheBits(int32_t fontType) { return fontType == 0 ? 1 : 8; }

void ComputeFontCell(int32_t maxCharWidth, int32_t height, int32_t factor, int32_t fontType, int32_t edgeSize,
                     int32_t* cellWidth, int32_t* cellHeight)
{
  int32_t edge = (fontType & kFontEdgeBit) ? 2 * edgeSize : 0;
  // Rounded up to a multiple of 8: a width of 64 at factor 4 without an edge gives 16 + 4 = 20, so
  // 24. A taller line then widens the cell, as the square must hold the line.
  int32_t width = (maxCharWidth / factor + 4 + edge + 7) / 8 * 8;
  int32_t lineHeight = height / factor + 1 + edge;
  if (lineHeight & 1) lineHeight++;
  *cellWidth = width < lineHeight ? lineHeight : width;
  *cellHeight = lineHeight;
}

FontCacheGeometry TextureCacheGeometry(int32_t cellWidth, int32_t requestedCount)
{
  FontCacheGeometry g;
  if (requestedCount == 0) {
    g.width = g.height = 512;
    int32_t count = (512 / cellWidth) * (512 / cellWidth);
    // Cells of 200 fit 2 x 2 in 512 x 512; doubling the width gives 5 x 2 = 10 and ends the loop.
    while (count < 10) {
      if (g.width <= g.height) g.width *= 2;
      else g.height *= 2;
      count = (g.height / cellWidth) * (g.width / cellWidth);
    }
    g.slotCount = count;
  } else {
    // One more than the root covers the rounding down: 100 cells of 24 need 11 x 24 = 264, so the
    // page is 512 and holds 21 x 21 = 441.
    int32_t n = (int32_t)sqrtf((float)requestedCount) + 1;
    int32_t page = 8;
    while (page < cellWidth * n) page *= 2;
    g.width = g.height = page;
    g.slotCount = (page / cellWidth) * (page / cellWidth);
  }
  if (g.slotCount > kGlyphSlotMax) g.slotCount = kGlyphSlotMax;
  return g;
}

FontCacheGeometry MemoryCacheGeometry(int32_t cellWidth, int32_t requestedCount)
{
  FontCacheGeometry g;
  int32_t count = requestedCount;
  if (count == 0) {
    // A fixed pixel budget: cells of 24 give 327680 / 576 = 568 slots.
    count = 327680 / (cellWidth * cellWidth);
    if (count < 20) count = 20;
  }
  g.slotCount = count > kGlyphSlotMax ? kGlyphSlotMax : count;
  g.width = cellWidth;
  g.height = g.slotCount * cellWidth;
  return g;
}
