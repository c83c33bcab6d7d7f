// The rasteriser's frames: which pixels a triangle, a four-corner drawing and a rotated drawing
// produce and which texel each one samples, their guards, and the refusals that keep every
// read and write inside the images.
#include "raster_model.h"
#include <cmath>
#include <map>

namespace {

// Texel (c, r) of a coordinate source holds 0x80 << 24 | r << 8 | c, so a drawn pixel names its texel.
uint32_t TexelCode(int c, int r) { return 0x80000000u | (uint32_t)r << 8 | (uint32_t)c; }

class RasterGeometry : public SoftRender {
 protected:
  MEMIMG* CoordSource(int w, int h)
  {
    MEMIMG* src = Make(w, h, kMemImgXrgb8888);
    for (int r = 0; r < h; r++)
      for (int c = 0; c < w; c++) Set32(src, c, r, TexelCode(c, r));
    return src;
  }
  // Every non-zero pixel of a 32-bit destination, by position.
  std::map<std::pair<int, int>, uint32_t> Drawn(const MEMIMG* dst)
  {
    std::map<std::pair<int, int>, uint32_t> out;
    for (int y = 0; y < dst->height; y++)
      for (int x = 0; x < dst->width; x++)
        if (Get32(dst, x, y)) out[{x, y}] = Get32(dst, x, y);
    return out;
  }
  // The renderer's bytes against the model's produced pixels, in mode 0.
  void ExpectModel(const MEMIMG* dst, const MEMIMG* src, const std::vector<Produced>& pixels)
  {
    RasterCase c{true, kSrcDirect, 0, 255, 0xFFFFFF, false, 0};
    EXPECT_EQ(ExpectRaster(c, dst, src, nullptr, pixels, 0), Bytes(dst));
  }
  RECT ClipNow() { return g_memImgDrawState.clip; }
};

TEST_F(RasterGeometry, TriangleRowsAndTexels)
{
  MEMIMG* src = CoordSource(16, 16);
  MEMIMG* dst = Make(32, 32, kMemImgXrgb8888);
  Clip(0, 0, 32, 32);
  MemImgTriangleVertex v[3] = {{2, 1, 0, 0}, {12, 1, 10, 0}, {2, 11, 0, 10}};
  DrawMemImgTriangle(dst, src, v, 0, nullptr, 0);
  std::map<std::pair<int, int>, uint32_t> expected;
  for (int y = 1; y <= 10; y++)
    for (int x = 2; x <= 13 - y; x++) expected[{x, y}] = TexelCode(x - 2, y - 1);
  EXPECT_EQ(expected, Drawn(dst));
  EXPECT_EQ(11, std::count_if(expected.begin(), expected.end(), [](auto& e) { return e.first.second == 1; }));

  // Texels past the source's width are skipped: rows 1-3 stop at x = 9.
  MEMIMG* wide = Make(32, 32, kMemImgXrgb8888);
  v[1].u = 20;
  DrawMemImgTriangle(wide, src, v, 0, nullptr, 0);
  for (int y = 1; y <= 3; y++) {
    EXPECT_NE(0u, Get32(wide, 9, y)) << y;
    EXPECT_EQ(0u, Get32(wide, 10, y)) << y;
  }
  for (int y = 4; y <= 10; y++)
    for (int x = 0; x < 32; x++) EXPECT_EQ(Get32(dst, x, y) != 0, Get32(wide, x, y) != 0) << x << "," << y;
  ExpectModel(wide, src, TrianglePixels(v, ClipNow(), 16, 16, false));

  // Clipped, each row starts at the texel of its first drawn pixel.
  MEMIMG* clipped = Make(32, 32, kMemImgXrgb8888);
  Clip(5, 3, 9, 24);
  v[1].u = 10;
  DrawMemImgTriangle(clipped, src, v, 0, nullptr, 0);
  EXPECT_EQ(TexelCode(3, 2), Get32(clipped, 5, 3));
  for (auto& [at, value] : Drawn(clipped))
    EXPECT_TRUE(at.first >= 5 && at.first <= 8 && at.second >= 3 && at.second <= 8) << at.first << "," << at.second;
  for (int x = 5; x <= 8; x++) EXPECT_NE(0u, Get32(clipped, x, 3)) << x;
  EXPECT_NE(0u, Get32(clipped, 5, 8));
}

// The middle corner on the left walks its row twice, once per left segment (the walk goes back
// to the middle corner's row); on the right every row is walked once. Additive drawing of a
// texel of blue 1 counts how often each pixel was produced.
TEST_F(RasterGeometry, MiddleCornerOnTheLeftWalksItsRowTwice)
{
  MEMIMG* src = Make(16, 16, kMemImgXrgb8888);
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 16; c++) Set32(src, c, r, 1);
  SetMemImgBlendMode(2, 255);
  struct Case {
    MemImgTriangleVertex v[3];
    int firstRow, lastRow;
    int twiceFrom, twiceTo;  // x range of row 8 produced twice, empty when from > to
  } cases[] = {
      {{{10, -5, 0, 0}, {2, 8, 0, 10}, {20, 20, 10, 10}}, 0, 19, 3, 15},
      {{{10, -5, 0, 0}, {20, 8, 0, 10}, {2, 20, 10, 10}}, 0, 20, 1, 0},
  };
  for (const Case& c : cases) {
    MEMIMG* dst = Make(32, 32, kMemImgXrgb8888);
    // Every corner on texel (0, 0): no gradient, so every produced pixel samples inside the source.
    MemImgTriangleVertex v[3];
    for (int i = 0; i < 3; i++) v[i] = {c.v[i].x, c.v[i].y, 0, 0};
    DrawMemImgTriangle(dst, src, v, 0, nullptr, 0);
    for (int y = 0; y < 32; y++) {
      bool any = false;
      for (int x = 0; x < 32; x++) {
        uint32_t blue = Get32(dst, x, y) & 255;
        bool twice = y == 8 && x >= c.twiceFrom && x <= c.twiceTo;
        if (blue) any = true;
        if (twice) EXPECT_EQ(2u, blue) << x << "," << y;
        else EXPECT_LE(blue, 1u) << x << "," << y;
      }
      EXPECT_EQ(y >= c.firstRow && y <= c.lastRow, any) << "row " << y;
    }
    RasterCase rc{true, kSrcDirect, 2, 255, 0xFFFFFF, false, 0};
    MEMIMG* again = Make(32, 32, kMemImgXrgb8888);
    EXPECT_EQ(ExpectRaster(rc, again, src, nullptr, TrianglePixels(v, ClipNow(), 16, 16, false), 0), Bytes(dst));
  }
}

TEST_F(RasterGeometry, DegenerateTrianglesDrawNothing)
{
  MEMIMG* src = CoordSource(16, 16);
  MEMIMG* dst = Make(32, 32, kMemImgXrgb8888);
  const MemImgTriangleVertex cases[][3] = {
      {{0, 0, 0, 0}, {5, 5, 5, 0}, {10, 10, 0, 5}},
      {{3, 4, 0, 0}, {3, 4, 5, 0}, {10, 12, 0, 5}},
      {{1, 1, 0, 0}, {9, 1, 5, 0}, {20, 1, 0, 5}},
  };
  for (const auto& v : cases) {
    DrawMemImgTriangle(dst, src, v, 0, nullptr, 0);
    DrawMemImgTriangle(dst, nullptr, v, 0, nullptr, 0xFFFFFFFF);
  }
  EXPECT_TRUE(Drawn(dst).empty());
}

// A 10 x 7 image onto a 32 x 24 destination: coverage, the mapped texels and the diagonal.
TEST_F(RasterGeometry, FourCornerPlacements)
{
  struct Case {
    const char* what;
    int32_t corners[8];
    int left, top, right, bottom;  // inclusive pixel ranges drawn, empty when right < left
    int tx, ty;                    // where a named texel lands, -1 for none
    uint32_t texel;
  } cases[] = {
      {"plain", {2, 2, 12, 2, 2, 9, 12, 9}, 2, 2, 11, 8, 2, 2, TexelCode(0, 0)},
      {"mirrored left-right", {12, 2, 2, 2, 12, 9, 2, 9}, 3, 2, 12, 8, 12, 2, TexelCode(0, 0)},
      {"mirrored top-bottom", {2, 9, 12, 9, 2, 2, 12, 2}, 2, 3, 11, 8, 2, 3, TexelCode(0, 6)},
      {"quarter turn", {2, 2, 2, 12, 9, 2, 9, 12}, 2, 2, 8, 11, 8, 11, TexelCode(9, 6)},
      {"outside the clip", {40, 2, 50, 2, 40, 9, 50, 9}, 0, 0, -1, -1, -1, -1, 0},
      {"right edge", {30, 2, 40, 2, 30, 9, 40, 9}, 30, 2, 31, 8, -1, -1, 0},
      {"left edge", {-3, 2, 0, 2, -3, 9, 0, 9}, 0, 2, 0, 8, 0, 2, TexelCode(6, 0)},
  };
  MEMIMG* src = CoordSource(10, 7);
  for (const Case& c : cases) {
    MEMIMG* dst = Make(32, 24, kMemImgXrgb8888);
    Clip(0, 0, 32, 24);
    DrawMemImgQuad(dst, src, c.corners, 0, nullptr);
    std::map<std::pair<int, int>, uint32_t> drawn = Drawn(dst);
    size_t area = c.right < c.left ? 0 : (size_t)(c.right - c.left + 1) * (c.bottom - c.top + 1);
    EXPECT_EQ(area, drawn.size()) << c.what;
    for (auto& [at, value] : drawn) {
      EXPECT_TRUE(at.first >= c.left && at.first <= c.right && at.second >= c.top && at.second <= c.bottom)
          << c.what << " at " << at.first << "," << at.second;
    }
    if (c.tx >= 0) {
      EXPECT_EQ(c.texel, Get32(dst, c.tx, c.ty)) << c.what;
    }
    ExpectModel(dst, src, QuadPixels(c.corners, ClipNow(), 10, 7));
  }
  // A degenerate first triangle (three corners on one row) does not stop the second.
  MEMIMG* half = Make(32, 24, kMemImgXrgb8888);
  int32_t flatFirst[8] = {2, 2, 12, 2, 20, 2, 12, 9};
  DrawMemImgQuad(half, src, flatFirst, 0, nullptr);
  EXPECT_FALSE(Drawn(half).empty());
  ExpectModel(half, src, QuadPixels(flatFirst, ClipNow(), 10, 7));

  MEMIMG* dst = Make(32, 24, kMemImgXrgb8888);
  int32_t plain[8] = {2, 2, 12, 2, 2, 9, 12, 9};
  DrawMemImgQuad(dst, src, plain, 0, nullptr);
  for (int y = 2; y <= 8; y++)
    for (int x = 2; x <= 11; x++) EXPECT_EQ(TexelCode(x - 2, y - 2), Get32(dst, x, y)) << x << "," << y;
}

TEST_F(RasterGeometry, FourCornerDiagonalIsDrawnByBothTriangles)
{
  MEMIMG* src = Make(10, 7, kMemImgXrgb8888);
  for (int r = 0; r < 7; r++)
    for (int c = 0; c < 10; c++) Set32(src, c, r, 1);
  MEMIMG* dst = Make(32, 24, kMemImgXrgb8888);
  SetMemImgBlendMode(2, 255);
  int32_t corners[8] = {2, 2, 12, 2, 2, 9, 12, 9};
  DrawMemImgQuad(dst, src, corners, 0, nullptr);
  const std::pair<int, int> twice[] = {{11, 3}, {9, 4}, {8, 5}, {6, 6}, {5, 7}, {3, 8}};
  int doubled = 0;
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 32; x++) doubled += (Get32(dst, x, y) & 255) == 2;
  EXPECT_EQ(6, doubled);
  for (auto [x, y] : twice) EXPECT_EQ(2u, Get32(dst, x, y) & 255) << x << "," << y;
}

TEST_F(RasterGeometry, RotationMapping)
{
  MEMIMG* src = CoordSource(8, 6);
  const float kQuarter = 1.57079637f;
  struct Case {
    const char* what;
    float angle, scale;
    int mirror;
  } cases[] = {{"still", 0, 1, 0}, {"quarter", kQuarter, 1, 0}, {"double", 0, 2, 0},
               {"turned", 0.6f, 1.3f, 0}, {"mirrored", 0.6f, 1.3f, 1}, {"negative scale", 2.0f, -0.7f, 0}};
  for (const Case& c : cases) {
    MEMIMG* dst = Make(40, 40, kMemImgXrgb8888);
    BlitMemImgRotated(dst, src, 20, 20, c.angle, c.scale, 0, c.mirror, nullptr);
    ExpectModel(dst, src, RotatedPixels(20, 20, c.angle, c.scale, c.mirror, ClipNow(), 8, 6));
    for (int j = -3; j < 3 && c.scale == 1; j++)
      for (int i = -4; i < 4; i++) {
        // Angle 0 shows texel (4 + i, 3 + j) at (20 + i, 20 + j); a quarter turn (4 + j, 3 - i).
        int tc = c.angle == 0 ? 4 + i : 4 + j, tr = c.angle == 0 ? 3 + j : 3 - i;
        if (tc >= 0 && tc < 8 && tr >= 0 && tr < 6) {
          EXPECT_EQ(TexelCode(tc, tr), Get32(dst, 20 + i, 20 + j)) << c.what;
        }
      }
    for (int j = 0; j < 4 && c.scale == 2; j++)
      for (int i = 0; i < 4; i++) EXPECT_EQ(TexelCode(4 + i / 2, 3 + j / 2), Get32(dst, 20 + i, 20 + j));
  }
  // The covered columns at angle 0: x - (W >> 1) to x - (W >> 1) + W - 1; an odd width centres on W >> 1.
  MEMIMG* odd = CoordSource(5, 3);
  MEMIMG* dst = Make(40, 40, kMemImgXrgb8888);
  BlitMemImgRotated(dst, odd, 20, 20, 0, 1, 0, 0, nullptr);
  EXPECT_EQ(TexelCode(2, 1), Get32(dst, 20, 20));
  EXPECT_EQ(15u, Drawn(dst).size());
  EXPECT_EQ(TexelCode(0, 0), Get32(dst, 18, 19));
}

// A box outside the clip rectangle, or clipped to no width, draws nothing and leaves the row
// tables as they were.
TEST_F(RasterGeometry, RotatedBoxOutsideTheClipTouchesNothing)
{
  MEMIMG* src = CoordSource(8, 6);
  MEMIMG* dst = Make(40, 40, kMemImgXrgb8888);
  const uint8_t* sentinel = src->pixels + 1;
  g_raster.sourceRows[0] = sentinel;
  Clip(10, 10, 20, 20);
  BlitMemImgRotated(dst, src, 100, 15, 0.4f, 1, 0, 0, nullptr);
  Clip(10, 10, 10, 20);
  BlitMemImgRotated(dst, src, 12, 15, 0.4f, 1, 0, 0, nullptr);
  EXPECT_TRUE(Drawn(dst).empty());
  EXPECT_EQ(sentinel, g_raster.sourceRows[0]);
}

TEST_F(RasterGeometry, MirroredRotationFlipsLeftAndRight)
{
  MEMIMG* src = CoordSource(8, 6);
  MEMIMG* dst = Make(40, 40, kMemImgXrgb8888);
  BlitMemImgRotated(dst, src, 20, 20, 0, 1, 0, 1, nullptr);
  // Turned corners at whole pixels: left 16, right 24, top 17, bottom 23; exchanged left to right.
  MEMIMG* quad = Make(40, 40, kMemImgXrgb8888);
  int32_t corners[8] = {24, 17, 16, 17, 24, 23, 16, 23};
  DrawMemImgQuad(quad, src, corners, 0, nullptr);
  EXPECT_EQ(Bytes(quad), Bytes(dst));
  EXPECT_EQ(TexelCode(0, 0), Get32(dst, 24, 17));
  EXPECT_EQ(TexelCode(7, 0), Get32(dst, 17, 17));
}

TEST_F(RasterGeometry, GuardsDrawNothing)
{
  MEMIMG* src32 = CoordSource(4, 4);
  MEMIMG* src16 = Make(4, 4, kMemImgRgb565);
  memset(src16->info->pixels, 0xFF, (size_t)src16->info->pitch * 4);
  MemImgTriangleVertex v[3] = {{0, 0, 0, 0}, {6, 0, 4, 0}, {0, 6, 0, 4}};
  int32_t corners[8] = {0, 0, 6, 0, 0, 6, 6, 6};
  struct Case {
    const char* what;
    int type, palette, alpha;
    const MEMIMG* src;
  } cases[] = {
      {"types differ", kMemImgRgb565, 0, 0, nullptr},
      {"palette destination", kMemImgXrgb8888, 1, 0, nullptr},
      {"alpha destination", kMemImgXrgb8888, 0, 1, nullptr},
      {"grey destination", kMemImgGrey8, 0, 0, nullptr},
      {"grey 16 destination", kMemImgGrey16, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    MEMIMG* dst = Make(8, 8, c.type, c.palette, c.alpha);
    std::vector<uint8_t> before = Bytes(dst);
    DrawMemImgTriangle(dst, src32, v, 0, nullptr, 0);
    DrawMemImgQuad(dst, src32, corners, 0, nullptr);
    BlitMemImgRotated(dst, src32, 3, 3, 0.3f, 1, 0, 0, nullptr);
    BlitMemImgRotated(dst, src32, 3, 3, 0.3f, 1, 0, 1, nullptr);
    if (c.type != kMemImgRgb565) DrawMemImgTriangle(dst, nullptr, v, 0, nullptr, 0xFFFFFFFF);
    EXPECT_EQ(before, Bytes(dst)) << c.what;
  }
  MEMIMG* dst = Make(8, 8, kMemImgXrgb8888);
  for (uint32_t mode : {5u, 9u, 12u, 0xFFFFFFFFu}) {
    SetMemImgBlendMode(mode, 128);
    DrawMemImgTriangle(dst, src32, v, 0, nullptr, 0);
    DrawMemImgTriangle(dst, nullptr, v, 0, nullptr, 0xFFFFFFFF);
    BlitMemImgRotated(dst, src32, 3, 3, 0, 1, 0, 0, nullptr);
  }
  SetMemImgBlendMode(1, 0);
  DrawMemImgTriangle(dst, src32, v, 0, nullptr, 0);
  BlitMemImgRotated(dst, src32, 3, 3, 0, 1, 0, 0, nullptr);
  EXPECT_TRUE(Drawn(dst).empty());
  (void)src16;
}

// What the frames refuse so that nothing is read or written outside the images: coordinates
// past the Fixed18 range, sources too large for it, blend graphics smaller than the source,
// unmirrored sources or blend graphics taller than the row tables, a clip reaching outside the
// destination, a scale of 0 or non-finite values.
TEST_F(RasterGeometry, OutOfRangeCallsAreRefusedOrBounded)
{
  MEMIMG* src = CoordSource(4, 4);
  MEMIMG* parent = Make(24, 24, kMemImgXrgb8888);
  MEMIMG* view = new MEMIMG();
  images_.push_back(view);
  CreateMemImgView(view, parent, 8, 8, 8, 8);
  const MemImgTriangleVertex distant[][3] = {
      {{0, 0, 0, 0}, {9000, 0, 4, 0}, {0, 6, 0, 4}},
      {{-5000, 0, 0, 0}, {5000, 0, 4, 0}, {0, 6, 0, 4}},
      {{0, 0, 0, 0}, {6, 0, 9000, 0}, {0, 6, 0, 4}},
      {{0, 0, 0, 0}, {6, 0, -8193, 0}, {0, 6, 0, 4}},
  };
  for (const auto& v : distant) DrawMemImgTriangle(view, src, v, 0, nullptr, 0);
  EXPECT_TRUE(Drawn(parent).empty());

  MEMIMG* narrow = Make(3, 4, kMemImgGrey8);
  MEMIMG* tall = Make(1, 4097, kMemImgXrgb8888);
  memset(tall->info->pixels, 0x11, (size_t)tall->info->pitch * 4097);
  MEMIMG* tallBlend = Make(4, 4097, kMemImgGrey8);
  MemImgTriangleVertex v[3] = {{0, 0, 0, 0}, {6, 0, 4, 0}, {0, 6, 0, 4}};
  DrawMemImgTriangle(view, src, v, 0, narrow, 0);
  BlitMemImgRotated(view, src, 3, 3, 0, 1, 0, 0, narrow);
  BlitMemImgRotated(view, tall, 3, 3, 0, 1, 0, 0, nullptr);
  BlitMemImgRotated(view, src, 3, 3, 0, 1, 0, 0, tallBlend);
  for (float scale : {0.0f, NAN, INFINITY, 5000.0f})
    BlitMemImgRotated(view, src, 3, 3, 0, scale, 0, 0, nullptr);
  BlitMemImgRotated(view, src, 3, 3, NAN, 1, 0, 0, nullptr);
  EXPECT_TRUE(Drawn(parent).empty());

  // A clip larger than the view: drawing stays inside the view.
  Clip(-100, -100, 100, 100);
  MemImgTriangleVertex big[3] = {{-20, -20, 0, 0}, {40, -20, 0, 0}, {-20, 40, 0, 0}};
  DrawMemImgTriangle(view, nullptr, big, 0, nullptr, 0xFFFFFFFF);
  BlitMemImgRotated(view, src, 4, 4, 0.5f, 8, 0, 0, nullptr);
  BlitMemImgRotated(view, src, 4, 4, 0.5f, 8, 0, 1, nullptr);
  std::map<std::pair<int, int>, uint32_t> drawn = Drawn(parent);
  EXPECT_EQ(64u, drawn.size());
  for (auto& [at, value] : drawn) EXPECT_TRUE(at.first >= 8 && at.first < 16 && at.second >= 8 && at.second < 16);

  // Mirrored, a tall source is drawn through the triangles, which need no row tables.
  MEMIMG* dst = Make(8, 8, kMemImgXrgb8888);
  Clip(0, 0, 8, 8);
  BlitMemImgRotated(dst, tall, 3, 3, 0, 1, 0, 1, nullptr);
  EXPECT_EQ(0x11111111u, Get32(dst, 3, 3));
}

}  // namespace
