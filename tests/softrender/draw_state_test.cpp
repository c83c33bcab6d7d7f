// The lookup tables, the blend-graphic factors and the draw-state setters.
#include "softrender_fixture.h"

namespace {

// Differences run from -255 to 255, so the column is shifted by 255 to stay non-negative: -77 is
// read at column 178.
int32_t Scale(int p, int d) { return SignedScaleTable[p][d + 255]; }

TEST_F(SoftRender, LookupTablesHoldTheirFormulas)
{
  EXPECT_EQ(77, MulDiv255Table[255][77]);
  EXPECT_EQ(128, MulDiv255Table[128][255]);
  // 254 / 255 is almost 1 and still has to read 0, so the quotient is cut and not rounded.
  EXPECT_EQ(0, MulDiv255Table[1][254]);
  EXPECT_EQ(1, MulDiv255Table[1][255]);
  EXPECT_EQ(78, MulDiv255Table[200][100]);
  EXPECT_EQ(-77, Scale(255, -77));
  EXPECT_EQ(-128, Scale(128, -255));
  EXPECT_EQ(128, Scale(128, 255));
  // Negative products are cut toward zero: -254 / 255 gives 0 and -300 / 255 gives -1, where
  // rounding down would give -1 and -2.
  EXPECT_EQ(0, Scale(1, -254));
  EXPECT_EQ(-1, Scale(100, -3));
  EXPECT_EQ(1, Scale(100, 3));
  EXPECT_EQ(10, Blend6Table[63][10][50]);
  EXPECT_EQ(50, Blend6Table[0][10][50]);
  // The weights are p and 63 - p, so 32 is not an even split: 63 over 0 gives 32, but 0 over 63
  // gives 31.
  EXPECT_EQ(32, Blend6Table[32][63][0]);
  EXPECT_EQ(31, Blend6Table[32][0][63]);
  EXPECT_EQ(16, Blend6Table[16][63][0]);
  for (int p = 0; p < 256; p++)
    for (int n = 0; n < 256; n++) {
      ASSERT_EQ(n, MulDiv255Table[255][n]);
      ASSERT_EQ(0, MulDiv255Table[0][n]);
      ASSERT_EQ(p, MulDiv255Table[p][255]);
      ASSERT_EQ(-Scale(p, n), Scale(p, -n));
      ASSERT_EQ(n, Scale(255, n));
    }
  for (int s = 0; s < 64; s++)
    for (int d = 0; d < 64; d++) ASSERT_TRUE(Blend6Table[63][s][d] == s && Blend6Table[0][s][d] == d);
}

TEST_F(SoftRender, BlendGraphicFactors)
{
  struct Point { int i, value; };
  struct Case { int param, range; std::vector<Point> points; } cases[] = {
      {0, 0, {{0, 255}, {128, 255}, {255, 255}}},
      {0, 200, {{0, 255}, {255, 255}}},
      {128, 255, {{0, 0}, {77, 77}, {255, 255}}},
      {255, 255, {{0, 0}, {254, 0}, {255, 1}}},
      {128, 0, {{127, 0}, {128, 128}, {129, 255}}},
      {100, 63, {{61, 0}, {63, 8}, {64, 12}, {100, 156}, {124, 252}, {125, 255}}},
      {200, 15, {{196, 0}, {200, 56}, {212, 248}, {213, 255}}},
  };
  for (const Case& c : cases) {
    BuildBlendGraphicFactors(c.param, c.range);
    for (const Point& p : c.points) EXPECT_EQ(p.value, BlendGraphicFactorTable[p.i]) << c.param << "/" << c.range << " at " << p.i;
  }
}

TEST_F(SoftRender, SettersStoreUnchanged)
{
  // Left lies beyond right here, and the parameter below exceeds 255. Both are kept as given, so
  // readers of the state cannot count on sorted edges or a bounded parameter.
  RECT odd = {50, 40, 10, 5};
  SetMemImgClipRect(&odd);
  EXPECT_EQ(50, g_memImgDrawState.clip.left);
  EXPECT_EQ(5, g_memImgDrawState.clip.bottom);
  SetMemImgBlendMode(0xFFFFFFFF, 300);
  EXPECT_EQ(0xFFFFFFFFu, g_memImgDrawState.blendMode);
  EXPECT_EQ(300, g_memImgDrawState.blendParam);
  EXPECT_FALSE(IsBrightOn(0xFFFFFFFF));
  EXPECT_FALSE(IsBrightOn(0x00FFFFFF));
  EXPECT_TRUE(IsBrightOn(0x00FFFFFE));
}

}  // namespace
