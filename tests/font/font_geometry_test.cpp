// Cell, page and slot sizes that follow from a font's metrics, for the worked cases of the
// font design: automatic and requested cache sizes, texture pages and memory strips.
#include <gtest/gtest.h>
#include "font/font_local.h"

TEST(FontGeometry, CellFromMetrics)
{
  struct Case {
    int32_t maxWidth, height, factor, type, edge, cellWidth, cellHeight;
  } cases[] = {
      {16, 18, 1, 0, 1, 24, 20},     // width 20 raised to 24; height 19 made even to 20
      {16, 18, 1, 1, 1, 24, 22},     // edge: width 22 -> 24, height 21 -> 22
      {64, 72, 4, 0x12, 1, 24, 20},  // supersampled metrics are divided back first
      {8, 30, 1, 0, 1, 32, 32},      // a tall narrow font: the cell is as wide as a line is high
      {8, 10, 1, 3, 3, 24, 18},      // edge 3 adds 6 to both
  };
  for (const Case& c : cases) {
    int32_t w = 0, h = 0;
    ComputeFontCell(c.maxWidth, c.height, c.factor, c.type, c.edge, &w, &h);
    EXPECT_EQ(w, c.cellWidth) << c.maxWidth << "x" << c.height << " type " << c.type;
    EXPECT_EQ(h, c.cellHeight) << c.maxWidth << "x" << c.height << " type " << c.type;
  }
}

TEST(FontGeometry, TexturePagesAndSlots)
{
  struct Case {
    int32_t cellWidth, requested, width, height, slots;
  } cases[] = {
      {24, 0, 512, 512, 441},
      {129, 0, 1024, 512, 21},
      {205, 0, 1024, 1024, 16},
      {400, 0, 2048, 1024, 10},   // keeps doubling until ten cells fit
      {8, 0, 512, 512, 2024},     // 4096 cells, but the ring holds at most 2024
      {24, 16, 128, 128, 25},
  };
  for (const Case& c : cases) {
    FontCacheGeometry g = TextureCacheGeometry(c.cellWidth, c.requested);
    EXPECT_EQ(g.width, c.width) << "cell " << c.cellWidth;
    EXPECT_EQ(g.height, c.height) << "cell " << c.cellWidth;
    EXPECT_EQ(g.slotCount, c.slots) << "cell " << c.cellWidth;
  }
}

TEST(FontGeometry, MemoryStrips)
{
  struct Case {
    int32_t cellWidth, requested, slots, height;
  } cases[] = {
      {24, 0, 568, 13632},
      {200, 0, 20, 4000},   // at least 20 glyphs
      {12, 0, 2024, 24288}, // at most 2024
      {24, 30, 30, 720},
  };
  for (const Case& c : cases) {
    FontCacheGeometry g = MemoryCacheGeometry(c.cellWidth, c.requested);
    EXPECT_EQ(g.slotCount, c.slots) << "cell " << c.cellWidth;
    EXPECT_EQ(g.width, c.cellWidth);
    EXPECT_EQ(g.height, c.height) << "cell " << c.cellWidth;
  }
  EXPECT_EQ(MemoryCacheBits(0), 1);
  EXPECT_EQ(MemoryCacheBits(0x23), 8);
}

TEST(FontGeometry, TypesAndSupersampling)
{
  struct Case {
    int32_t type, factor;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0x12, 4}, {0x13, 4}, {0x22, 8}, {0x23, 8}, {0x10, 0}, {4, 0}};
  for (const Case& c : cases) EXPECT_EQ(FontSupersampling(c.type), c.factor) << c.type;
}
