// Fonts on the device: each font's glyph cache is a graphic page whose texels match what the
// memory strip of the same font holds, and the pages come back after the device is rebuilt.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include "font/font_local.h"
#include "graphics/graphics.h"
#include "graphics/graphics_local.h"
#include "softrender/softrender.h"
#include "tests/graphics/pixel_fixtures.h"
#include "tests/support/engine_test.h"

namespace {

class FontPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(StartTestEngine("FontPageTest"), 0); }
  static void TearDownTestSuite() { ShutdownEngine(); }
  void SetUp() override { ASSERT_EQ(IsDeviceInUse(), 1); }

  static HandleId MakeFont(int32_t type, int32_t edge, int32_t noTexture, int32_t no32 = 0)
  {
    FontCreateParams options = {noTexture, no32, 0};
    return NewFontHandle(&options, nullptr, 16, -1, type, -1, edge, 0, -1, 0);
  }
};

// The glyph's texel alpha in the page (one pixel inside its cell) for each memory-strip level,
// as the 16-bit page's fields read back widened by a shift.
void ExpectPageMatchesStrip(HandleId paged, HandleId strip, const char* text, uint32_t (*alphaOf)(int32_t level))
{
  ASSERT_EQ(CacheStringGlyphs(text, -1, paged, nullptr, nullptr), 0);
  ASSERT_EQ(CacheStringGlyphs(text, -1, strip, nullptr, nullptr), 0);
  FontRecord* p = GetFontRecord(paged);
  FontRecord* m = GetFontRecord(strip);
  const GlyphCacheSlot* ps = p->codes[(uint8_t)text[0]].slot;
  const GlyphCacheSlot* ms = m->codes[(uint8_t)text[0]].slot;
  ASSERT_TRUE(ps && ms);
  ASSERT_EQ(ps->width, ms->width);
  ASSERT_EQ(ps->height, ms->height);
  int32_t x = (ps->cell / p->cellsPerColumn) * p->cellWidth + 1, y = (ps->cell % p->cellsPerColumn) * p->cellWidth + 1;
  int32_t covered = 0;
  for (int32_t v = 0; v < ms->height; v++)
    for (int32_t u = 0; u < ms->width; u++) {
      const uint8_t* row = m->memoryCache + ((size_t)ms->cell * m->cellWidth + v) * m->memoryPitch;
      int32_t level = m->memoryBits == 1 ? (row[u >> 3] >> (7 - (u & 7))) & 1 : row[u];
      uint32_t texel = GetPixelArgbCode(&p->transferImage, x + u, y + v);
      EXPECT_EQ(texel >> 24, alphaOf(level)) << u << "," << v;
      EXPECT_EQ(texel & 0xF0F0F0, 0xF0F0F0u) << "the page is white; brightness colours it";
      covered += level != 0;
    }
  EXPECT_GT(covered, 10);
}

TEST_F(FontPages, PageGeometryAndTexelsFollowTheMemoryStrip)
{
  HandleId plain = MakeFont(0, -1, 0), plainStrip = MakeFont(0, -1, 1);
  FontRecord* font = GetFontRecord(plain);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->useTexture, 1);
  EXPECT_EQ(font->memoryCache, nullptr);
  int32_t w = 0, h = 0;
  ASSERT_EQ(QueryGraphicSize(font->cacheGraphic, &w, &h), 0);
  EXPECT_EQ(w, font->cacheWidth);
  EXPECT_EQ(h, font->cacheHeight);
  EXPECT_EQ(GetFontRecord(plainStrip)->useTexture, 0);
  ExpectPageMatchesStrip(plain, plainStrip, "W", [](int32_t level) { return level ? 128u : 0u; });

  // Grey levels in a 16-bit page: a memory level L (GDI level L + 1) is alpha L of 15.
  HandleId grey = MakeFont(2, -1, 0, 1), greyStrip = MakeFont(2, -1, 1);
  EXPECT_EQ(GetFontRecord(grey)->textureDepth, 16);
  ExpectPageMatchesStrip(grey, greyStrip, "g", [](int32_t level) { return (uint32_t)level << 4; });

  HandleId edged = MakeFont(1, 2, 0);
  font = GetFontRecord(edged);
  ASSERT_EQ(QueryGraphicSize(font->cacheGraphic, &w, &h), 0);
  EXPECT_EQ(w, 2 * font->cacheWidth) << "bodies left, edges right";
  ASSERT_EQ(QueryGraphicSize(font->edgeGraphic, &w, &h), 0);
  EXPECT_EQ(w, font->cacheWidth);
  for (HandleId handle : {plain, plainStrip, grey, greyStrip, edged}) DeleteHandle(handle);
}

TEST_F(FontPages, LostPageIsRebuiltAndFontsSurviveADeviceRebuild)
{
  HandleId handle = MakeFont(3, 1, 0);
  FontRecord* font = GetFontRecord(handle);
  ASSERT_EQ(CacheStringGlyphs("Ab", -1, handle, nullptr, nullptr), 0);
  HandleId page = font->cacheGraphic;
  DeleteGraphic(page);
  EXPECT_EQ(font->cacheLost, 1);
  ASSERT_EQ(RebuildGlyphCacheTexture(handle, 0), 0);
  EXPECT_GE(font->cacheGraphic, 0);
  EXPECT_EQ(font->codes['A'].cached, 0) << "the ring starts again on the new page";

  int32_t held = handle;
  ReleaseGraphicsDevice();
  ASSERT_EQ(RecoverLostDevice(), 0);
  ASSERT_EQ(IsDeviceInUse(), 1);
  font = GetFontRecord(held);
  ASSERT_TRUE(font) << "the font keeps its handle";
  EXPECT_EQ(font->useTexture, 1);
  int32_t w = 0, h = 0;
  EXPECT_EQ(QueryGraphicSize(font->cacheGraphic, &w, &h), 0);
  EXPECT_EQ(w, 2 * font->cacheWidth);
  ASSERT_EQ(CacheStringGlyphs("Ab", -1, held, nullptr, nullptr), 0);
  EXPECT_EQ(font->codes['A'].cached, 1);
  HandleId log = CurrentDefaultFont();
  EXPECT_NE(GetFontRecord(log), nullptr) << "the default font is there after the rebuild";
  DeleteHandle(held);
}

// Text drawn on the device from the page lights exactly the pixels the software path writes for
// the same face and size, Latin and Shift-JIS, across and down.
TEST_F(FontPages, DeviceTextMatchesTheSoftwarePath)
{
  HandleId paged = MakeFont(0, -1, 0), strip = MakeFont(0, -1, 1);
  const int32_t width = 96, height = 48;
  struct Case {
    const char* text;
    int32_t vertical;
  } cases[] = {{"Wg", 0}, {"日本語", 0}, {"Ab", 1}};
  for (const Case& c : cases) {
    SetDrawTarget(DrawTargetBack);
    ClearDrawTarget();
    uint32_t white = MakeScreenColor(255, 255, 255);
    ASSERT_EQ(DrawTextWithFont(4, 4, c.text, white, paged, 0, c.vertical), 0);
    std::vector<uint32_t> screen = ReadScreenArea(RECT{0, 0, width, height});
    ASSERT_EQ(screen.size(), (size_t)width * height);

    std::vector<uint32_t> pixels((size_t)width * height, 0);
    MEMIMG image = {};
    ASSERT_EQ(CreateMemImg(&image, width, height, width * 4, 0, kMemImgXrgb8888, 0, 1, 0, pixels.data()), 0);
    RECT all = {0, 0, width, height};
    RenderText(1, 4, 4, 0, 1.0, 1.0, c.text, white, &image, &all, 1, strip, 0, -1, c.vertical, nullptr);
    ReleaseMemImg(&image);
    int32_t lit = 0, differ = 0;
    for (size_t i = 0; i < pixels.size(); i++) {
      bool soft = (pixels[i] & 0xFFFFFF) != 0, device = (screen[i] & 0xFFFFFF) > 0x808080;
      lit += soft;
      differ += soft != device;
    }
    EXPECT_GT(lit, 20) << c.text;
    EXPECT_EQ(differ, 0) << c.text << (c.vertical ? " down" : " across");
  }
  DeleteHandle(paged);
  DeleteHandle(strip);
}

// The pixels of a text drawn with the font at (4, 4) on a cleared back buffer.
std::vector<uint32_t> DrawnText(HandleId font, const char* text, uint32_t colour)
{
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  EXPECT_EQ(DrawTextWithFont(4, 4, text, colour, font, 0, 0), 0);
  return ReadScreenArea(RECT{0, 0, 64, 32});
}

// A blend graphic smaller than the cache page would refuse every glyph draw: the page draws
// without it, and it is set again after the text.
TEST_F(FontPages, BlendGraphicIsPutAsideWhileGlyphsDraw)
{
  HandleId font = MakeFont(0, -1, 0);
  uint32_t white = MakeScreenColor(255, 255, 255);
  std::vector<uint32_t> plain = DrawnText(font, "Hq", white);
  int32_t blend = MakeDrawableGraphic(16, 16, 0);
  ASSERT_GE(blend, 0);
  ASSERT_EQ(SetBlendGraphicWithParams(blend, 100, 30), 0);
  EXPECT_EQ(DrawnText(font, "Hq", white), plain);
  int32_t graphic = 0, border = 0, range = 0;
  GetBlendGraphicWithParams(&graphic, &border, &range);
  EXPECT_EQ(graphic, blend);
  EXPECT_EQ(border, 100);
  EXPECT_EQ(range, 30);
  ASSERT_EQ(SetBlendGraphicWithParams(-1, 0, 0), 0);
  EXPECT_EQ(SetBlendGraphicWithParams(font, 0, 0), -1) << "a font handle is no graphic";
  GetBlendGraphicWithParams(&graphic, &border, &range);
  EXPECT_EQ(graphic, -1);
  DeleteGraphic(blend);
  DeleteHandle(font);
}

// Subtractive text on a device without reverse subtraction is emulated by inverting the text's
// area around an additive draw: the same pixels as the device's own subtraction, and no pixel
// (edges included, which reach below the font's size) brighter than the backdrop.
TEST_F(FontPages, SubtractiveTextIsEmulatedWhereTheDeviceCannotSubtract)
{
  ASSERT_EQ(DeviceBlendsSubtractively(), 1) << "the device here subtracts; the test takes that away";
  SetBackdropColor(200, 180, 160);
  struct Case {
    int32_t type, edge;
    const char* text;
    int32_t vertical;
  } cases[] = {{0, -1, "Hg", 0}, {1, 2, "Qy", 0}, {3, 1, "日本", 0}, {1, 2, "Qy", 1}};
  const uint32_t colour = MakeScreenColor(100, 50, 20), edge = MakeScreenColor(60, 60, 60);
  for (const Case& c : cases) {
    HandleId font = MakeFont(c.type, c.edge, 0);
    std::vector<uint32_t> shown[2];
    for (int emulate = 0; emulate < 2; emulate++) {
      g_device.cache.reverseSubtract = !emulate;
      SetDrawTarget(DrawTargetBack);
      ClearDrawTarget();
      SetBlendState(BlendSubtract, 255);
      EXPECT_EQ(DrawTextWithFont(4, 4, c.text, colour, font, edge, c.vertical), 0);
      SetBlendState(BlendNone, 255);
      shown[emulate] = ReadScreenArea(RECT{0, 0, 64, 40});
    }
    g_device.cache.reverseSubtract = 1;
    int32_t darker = 0, differ = 0;
    for (size_t i = 0; i < shown[1].size(); i++) {
      uint32_t p = shown[1][i], q = shown[0][i];
      EXPECT_LE(p >> 16 & 255, 200u) << c.text << " at " << i;
      EXPECT_LE(p >> 8 & 255, 180u) << c.text << " at " << i;
      EXPECT_LE(p & 255, 160u) << c.text << " at " << i;
      darker += (p & 0xFFFFFF) != 0xC8B4A0;
      for (int shift = 0; shift < 24; shift += 8) differ += abs((int)(p >> shift & 255) - (int)(q >> shift & 255)) > 1;
    }
    EXPECT_GT(darker, 20) << c.text;
    EXPECT_EQ(differ, 0) << c.text << ": the emulation matches the device's subtraction";
    DeleteHandle(font);
  }
  SetBackdropColor(0, 0, 0);
}

// The on-screen log shows the log's latest lines, oldest at the top, 16 pixels apart, in its own
// edged font of the default face: the same pixels as drawing those lines one by one.
TEST_F(FontPages, ScreenLogShowsTheLatestLines)
{
  for (int i = 0; i < 40; i++) WriteLogLine("ログ %d", i);
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  ASSERT_EQ(DrawScreenLog(), 0);
  const RECT area = {0, 0, 160, 480};
  std::vector<uint32_t> shown = ReadScreenArea(area);

  FontCreateParams options;
  ReadFontCreateParams(&options);
  HandleId font = NewFontHandle(&options, nullptr, 16, 4, 1, -1, -1, 0, -1, 0);
  ClearDrawTarget();
  char line[32];
  for (int row = 0; row < 30; row++) {
    snprintf(line, sizeof line, "ログ %d", 10 + row);
    DrawTextWithFont(0, row * 16, line, MakeScreenColor(255, 255, 255), font, MakeScreenColor(0, 0, 0), 0);
  }
  std::vector<uint32_t> expected = ReadScreenArea(area);
  int32_t lit = 0;
  for (uint32_t p : expected) lit += (p & 0xFFFFFF) > 0x808080;
  EXPECT_GT(lit, 30 * 20);
  EXPECT_TRUE(shown == expected);
  DeleteHandle(font);
}

// A text drawn on the device at (4, 4) with the given scale: the lit pixels of 128 x 96 and their box.
struct LitText {
  std::vector<bool> lit;
  RECT box;
};

LitText DrawLit(HandleId font, const char* text, double scale, int32_t vertical)
{
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  RECT all = {0, 0, 128, 96};
  RenderText(1, 4, 4, scale != 1.0, scale, scale, text, MakeScreenColor(255, 255, 255), nullptr, &all, 1, font, 0, -1,
             vertical, nullptr);
  std::vector<uint32_t> screen = ReadScreenArea(all);
  LitText out = {std::vector<bool>(screen.size()), {128, 96, -1, -1}};
  for (int32_t i = 0; i < (int32_t)screen.size(); i++) {
    if ((screen[i] & 0xFFFFFF) <= 0x808080) continue;
    out.lit[i] = true;
    int32_t x = i % 128, y = i / 128;
    RECT& box = out.box;
    box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
           std::max<LONG>(box.bottom, y + 1)};
  }
  return out;
}

void ExpectTwiceTheSizeFromThePen(const RECT& plain, const RECT& twice, const char* what)
{
  ASSERT_GT(plain.right, plain.left) << what;
  EXPECT_NEAR(twice.right - twice.left, 2 * (plain.right - plain.left), 1) << what;
  EXPECT_NEAR(twice.bottom - twice.top, 2 * (plain.bottom - plain.top), 1) << what;
  EXPECT_NEAR(twice.left - 4, 2 * (plain.left - 4), 2) << what << ": offsets scale with the glyph";
  EXPECT_NEAR(twice.top - 4, 2 * (plain.top - 4), 2) << what;
}

TEST_F(FontPages, ScaledTextGrowsFromThePen)
{
  HandleId font = MakeFont(0, -1, 0);
  ExpectTwiceTheSizeFromThePen(DrawLit(font, "H", 1.0, 0).box, DrawLit(font, "H", 2.0, 0).box, "across");
  DeleteHandle(font);
}

// Scaled vertical text draws each glyph turned, on its own clip, as the unscaled column blown
// up: the box doubles from the pen, and most lit pixels of the doubled column are lit at twice
// the scale (bilinear sampling moves the outline by a pixel at most).
TEST_F(FontPages, ScaledVerticalTextIsTheColumnBlownUp)
{
  HandleId font = MakeFont(0, -1, 0);
  LitText plain = DrawLit(font, "Fjk", 1.0, 1), twice = DrawLit(font, "Fjk", 2.0, 1);
  ExpectTwiceTheSizeFromThePen(plain.box, twice.box, "down");
  EXPECT_GT(plain.box.bottom - plain.box.top, plain.box.right - plain.box.left) << "a column, not a row";
  int32_t doubled = 0, agree = 0;
  for (int32_t y = 4; y < 96; y++)
    for (int32_t x = 4; x < 128; x++) {
      int32_t sx = 4 + (x - 4) / 2, sy = 4 + (y - 4) / 2;
      if (!plain.lit[sy * 128 + sx]) continue;
      doubled++;
      agree += twice.lit[y * 128 + x];
    }
  EXPECT_GT(doubled, 80);
  EXPECT_GT(agree, doubled * 8 / 10);
  DeleteHandle(font);
}

TEST_F(FontPages, AsynchronousCreationIsALoadingJobThatEndsWithItsPage)
{
  FontCreateParams options = {0, 0, 0};
  HandleId handle = NewFontHandle(&options, nullptr, 16, -1, 3, -1, 2, 0, -1, 1);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(FontHandleIsValid(handle), 0) << "loading until the job has made it";
  PumpWhileLoading(handle);
  ASSERT_EQ(FontHandleIsValid(handle), 1);
  FontRecord* font = GetFontRecord(handle);
  EXPECT_EQ(font->useTexture, 1);
  EXPECT_EQ(font->edgeSize, 2);
  int32_t w = 0, h = 0;
  EXPECT_EQ(QueryGraphicSize(font->cacheGraphic, &w, &h), 0);
  EXPECT_EQ(w, 2 * font->cacheWidth) << "the edged page, made by the main thread";
  EXPECT_EQ(CacheStringGlyphs("Ab", -1, handle, nullptr, nullptr), 0);
  EXPECT_EQ(RemoveFontHandle(handle), 0);
}

}  // namespace
