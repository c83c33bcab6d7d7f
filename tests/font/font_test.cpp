// Fonts on a running engine: creation defaults, the glyph ring, measuring, text written into
// a memory image compared with what GDI itself draws for the same font, the default font and
// handles across deletion and a device reset.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <vector>
#include "font/font_local.h"
#include "graphics/graphics.h"
#include "softrender/softrender.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"

namespace {

class Fonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(StartTestEngine("FontTest"), 0); }
  static void TearDownTestSuite() { ShutdownEngine(); }

  static HandleId MakeFont(int32_t size, int32_t type, int32_t edge, int32_t cacheCount = 0, const char* face = nullptr)
  {
    FontCreateParams options = {1, 0, cacheCount};  // the memory strip these tests read
    return NewFontHandle(&options, face, size, -1, type, -1, edge, 0, -1, 0);
  }
};

// A 32-bit memory image over a buffer the test reads directly.
struct TestImage {
  int32_t width, height;
  std::vector<uint32_t> pixels;
  MEMIMG image = {};
  TestImage(int32_t w, int32_t h) : width(w), height(h), pixels((size_t)w * h, 0)
  {
    EXPECT_EQ(CreateMemImg(&image, w, h, w * 4, 0, kMemImgXrgb8888, 0, 1, 0, pixels.data()), 0);
  }
  ~TestImage() { ReleaseMemImg(&image); }
  uint32_t At(int32_t x, int32_t y) const { return pixels[(size_t)y * width + x]; }
};

// Where GDI itself sets pixels for the text drawn with the font's own GDI font at (0, y).
std::vector<bool> GdiCoverage(HFONT font, const char* text, int32_t width, int32_t height, int32_t y)
{
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBitmap = SelectObject(dc, dib);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  TextOutA(dc, 0, y, text, (int)strlen(text));
  GdiFlush();
  std::vector<bool> covered((size_t)width * height);
  for (size_t i = 0; i < covered.size(); i++) covered[i] = (((uint32_t*)bits)[i] & 0xFFFFFF) != 0;
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(dib);
  DeleteDC(dc);
  return covered;
}

TEST_F(Fonts, CreationDefaultsAndEdgeBit)
{
  struct Case {
    int32_t type, edge, wantType, wantEdge;
  } cases[] = {{0, 3, 1, 3}, {0, -1, 0, 1}, {-1, -1, 0, 1}, {2, 2, 3, 2}};
  for (const Case& c : cases) {
    HandleId h = MakeFont(16, c.type, c.edge);
    ASSERT_NE(h, -1);
    FontRecord* font = GetFontRecord(h);
    EXPECT_EQ(font->fontType, c.wantType);
    EXPECT_EQ(font->edgeSize, c.wantEdge);
    EXPECT_EQ(font->size, 16);
    EXPECT_EQ(font->thickness, 6);
    EXPECT_EQ(font->cellWidth % 8, 0);
    EXPECT_EQ(font->cellHeight % 2, 0);
    EXPECT_GE(font->cellWidth, font->cellHeight);
    EXPECT_GE(font->leadingOffset, 0);
    EXPECT_GE(font->slotCount, 20);
    EXPECT_EQ(RemoveFontHandle(h), 0);
  }
}

TEST_F(Fonts, RingRendersEachCharacterOnceAndEvictsInOrder)
{
  HandleId h = MakeFont(12, 0, -1, 20);
  ASSERT_NE(h, -1);
  FontRecord* font = GetFontRecord(h);
  ASSERT_EQ(font->slotCount, 20);
  int32_t count = 0;
  ASSERT_EQ(CacheStringGlyphs("AAB A", -1, h, nullptr, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(font->nextSlot, 3);  // A, B and the space, each once
  EXPECT_EQ(font->codes['A'].slot, &font->slots[0]);

  // 20 new letters fill the ring: the oldest glyphs go, even A which was just used.
  ASSERT_EQ(CacheStringGlyphs("A", -1, h, nullptr, &count), 0);
  ASSERT_EQ(CacheStringGlyphs("abcdefghijklmnopqrst", -1, h, nullptr, &count), 0);
  EXPECT_EQ(font->nextSlot, 3);
  EXPECT_EQ(font->codes['A'].cached, 0);
  EXPECT_EQ(font->codes['B'].cached, 0);
  EXPECT_EQ(font->codes['r'].slot, &font->slots[0]);
  EXPECT_EQ(font->codes['t'].slot, &font->slots[2]);
  EXPECT_EQ(font->slots[0].code, &font->codes['r']);
  EXPECT_EQ(font->codes['d'].cached, 1);

  // More distinct characters than slots are still all measured: evicted ones come back.
  const char* text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  SIZE size;
  int32_t width = RenderText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, h, 0, -1, 0, &size);
  int32_t sum = 0;
  for (const char* p = text; *p; p++) sum += RenderText(0, 0, 0, 0, 1.0, 1.0, std::string(1, *p).c_str(), 0,
                                                        nullptr, nullptr, 1, h, 0, -1, 0, nullptr);
  EXPECT_EQ(width, sum);
  RemoveFontHandle(h);
}

TEST_F(Fonts, MeasuringAddsAdvancesAndSpacing)
{
  HandleId h = MakeFont(16, 0, -1);
  ASSERT_NE(h, -1);
  auto measure = [&](const char* text, int32_t vertical, SIZE* size) {
    return RenderText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, h, 0, -1, vertical, size);
  };
  SIZE size;
  int32_t a = measure("A", 0, nullptr), b = measure("B", 0, nullptr);
  EXPECT_GT(a, 0);
  ASSERT_EQ(SetFontCharSpacing(3, h), 0);
  EXPECT_EQ(measure("AB", 0, &size), a + b + 6);
  EXPECT_EQ(size.cx, a + b + 6);
  EXPECT_EQ(size.cy, GetFontRecord(h)->cellHeight);
  EXPECT_EQ(measure("AB", 1, &size), a + b + 6);
  EXPECT_EQ(size.cx, GetFontRecord(h)->cellHeight);
  EXPECT_EQ(measure("", 0, nullptr), 0);
  EXPECT_GE(measure("\n\x01", 0, nullptr), 0);  // control bytes are ordinary characters
  RemoveFontHandle(h);
}

// Plain 1-bit text: every pixel the renderer writes is one GDI sets, Latin and Shift-JIS alike.
TEST_F(Fonts, PlainTextMatchesGdi)
{
  HandleId h = MakeFont(16, 0, -1);
  ASSERT_NE(h, -1);
  FontRecord* font = GetFontRecord(h);
  const int32_t shift = font->leadingOffset / 2;
  const char* texts[] = {"Qovra 42!", "日本語のテキスト", "Ag漢字"};
  for (const char* text : texts) {
    int32_t count = 0;
    ASSERT_EQ(CacheStringGlyphs(text, -1, h, nullptr, &count), 0);
    TestImage image(256, 32);
    RECT clip = {0, 0, 256, 32};
    int32_t width = RenderText(1, 0, shift, 0, 1.0, 1.0, text, MakeScreenColor(255, 255, 255), &image.image, &clip,
                               1, h, 0, -1, 0, nullptr);
    EXPECT_GT(width, 0);
    std::vector<bool> gdi = GdiCoverage(font->gdiFont, text, 256, 32, 0);
    int32_t set = 0, differ = 0;
    for (int32_t i = 0; i < 256 * 32; i++) {
      bool ours = (image.pixels[i] & 0xFFFFFF) != 0;
      set += ours;
      differ += ours != gdi[i];
    }
    EXPECT_GT(set, 20) << text;
    EXPECT_EQ(differ, 0) << text;
  }
  int32_t count = 0;
  ASSERT_EQ(CacheStringGlyphs("日本", -1, h, nullptr, &count), 0);
  EXPECT_EQ(count, 2);  // two double-byte characters
  RemoveFontHandle(h);
}

// Cache values and written alpha per antialias level: full coverage is 15 in the strip, alpha
// 240 without edge, and the body of an edged font reaches 255 over an edge of its own colour.
TEST_F(Fonts, AntialiasLevelsAndEdges)
{
  struct Case {
    int32_t type;
    uint32_t maxAlpha;
  } cases[] = {{2, 240}, {0x12, 240}, {0x22, 240}, {3, 255}, {0x13, 255}, {0x23, 255}};
  for (const Case& c : cases) {
    HandleId h = MakeFont(24, c.type, c.type & 1 ? 2 : -1);
    ASSERT_NE(h, -1) << c.type;
    FontRecord* font = GetFontRecord(h);
    ASSERT_EQ(font->fontType, c.type);
    TestImage image(128, 64);
    RECT clip = {0, 0, 128, 64};
    RenderText(1, 4, 4, 0, 1.0, 1.0, "H", MakeScreenColor(255, 0, 0), &image.image, &clip, 1, h,
               MakeScreenColor(0, 0, 255), -1, 0, nullptr);
    uint32_t maxAlpha = 0;
    bool edgeSeen = false, otherAlpha = false;
    for (uint32_t p : image.pixels) {
      maxAlpha = std::max(maxAlpha, p >> 24);
      if (p != 0 && (p & 0xFFFFFF) == 0x0000FF) edgeSeen = true;
      if (p != 0 && (p >> 24) % 16 != 0 && !(c.type & 1)) otherAlpha = true;
    }
    EXPECT_EQ(maxAlpha, c.maxAlpha) << c.type;
    EXPECT_EQ(edgeSeen, (c.type & 1) != 0) << c.type;
    EXPECT_FALSE(otherAlpha) << c.type;  // without edge every alpha is a level times 16
    RemoveFontHandle(h);
  }
}

// Worked examples of the antialiased edged pixel: a cell row set by hand is written as
// empty, edge, body and the body mixed over the edge (alpha (15 - b) e + 16 b).
TEST_F(Fonts, AntialiasedEdgeMixWorkedExamples)
{
  HandleId h = MakeFont(16, 3, 1);
  ASSERT_NE(h, -1);
  FontRecord* font = GetFontRecord(h);
  ASSERT_EQ(CacheStringGlyphs("H", -1, h, nullptr, nullptr), 0);
  GlyphCacheSlot* slot = font->codes['H'].slot;
  ASSERT_NE(slot, nullptr);
  uint8_t* row = font->memoryCache + (size_t)slot->cell * font->cellWidth * font->memoryPitch;
  const uint8_t cells[5] = {0x00, 0x40, 0x3F, 0xF8, 0x01};
  memcpy(row, cells, sizeof(cells));
  slot->xOffset = slot->yOffset = 0;
  slot->width = 5;
  slot->height = 1;
  TestImage image(8, 1);
  std::fill(image.pixels.begin(), image.pixels.end(), 0xDEADBEEFu);
  RECT clip = {0, 0, 8, 1};
  RenderText(1, 0, font->leadingOffset / 2, 0, 1.0, 1.0, "H", MakeScreenColor(255, 0, 0), &image.image, &clip, 0,
             h, MakeScreenColor(0, 0, 255), -1, 0, nullptr);
  // b 8 over e 15: A = 7 x 15 + 128 = 233, t = 32768 / 233 = 140; red 0 + floor(255 x 140 / 256)
  // = 139, blue 255 + floor(-255 x 140 / 256) = 115. b 1 over e 0: A 16, t 256, the text colour.
  const uint32_t expected[6] = {0, 0x400000FF, 0xFFFF0000, 0xE98B0073, 0x10FF0000, 0xDEADBEEF};
  for (int i = 0; i < 6; i++) EXPECT_EQ(image.At(i, 0), expected[i]) << i;
  RemoveFontHandle(h);
}

TEST_F(Fonts, EdgedPlainFontHasPlusShapedEdgeUnderItsBody)
{
  HandleId h = MakeFont(16, 1, 1);
  ASSERT_NE(h, -1);
  TestImage image(64, 32);
  RECT clip = {0, 0, 64, 32};
  const uint32_t body = MakeScreenColor(255, 255, 255), edge = MakeScreenColor(0, 255, 0);
  RenderText(1, 0, 0, 0, 1.0, 1.0, "I", body, &image.image, &clip, 1, h, edge, -1, 0, nullptr);
  int32_t bodies = 0;
  for (int32_t y = 1; y < 31; y++)
    for (int32_t x = 1; x < 63; x++) {
      if ((image.At(x, y) & 0xFFFFFF) != (body & 0xFFFFFF)) continue;
      bodies++;
      // Each body pixel's four neighbours are body or edge; never empty.
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) EXPECT_NE(image.At(x + dx, y + dy), 0u);
    }
  EXPECT_GT(bodies, 5);
  RemoveFontHandle(h);
}

// A glyph half outside the clip is drawn only where visible, at the place it has unclipped.
TEST_F(Fonts, ClippedAndVerticalTextLandWhereUnclippedTextDoes)
{
  HandleId h = MakeFont(16, 0, -1);
  ASSERT_NE(h, -1);
  const uint32_t white = MakeScreenColor(255, 255, 255);
  TestImage full(64, 64), clipped(64, 64), vertical(64, 64);
  RECT all = {0, 0, 64, 64}, half = {0, 0, 64, 12};
  RenderText(1, 2, 2, 0, 1.0, 1.0, "W", white, &full.image, &all, 1, h, 0, -1, 0, nullptr);
  RenderText(1, 2, 2, 0, 1.0, 1.0, "W", white, &clipped.image, &half, 1, h, 0, -1, 0, nullptr);
  RenderText(1, 2, 2, 0, 1.0, 1.0, "W", white, &vertical.image, &all, 1, h, 0, -1, 1, nullptr);
  FontRecord* font = GetFontRecord(h);
  int32_t s = font->leadingOffset / 2;
  for (int32_t y = 0; y < 64; y++)
    for (int32_t x = 0; x < 64; x++) {
      EXPECT_EQ(clipped.At(x, y), y < 12 ? full.At(x, y) : 0u) << x << "," << y;
      // Turned a quarter clockwise: horizontal pixel (2 + u, top + v) lies at (R - 1 - v, 2 + u).
      int32_t hx = x, hy = y;
      if (hy < 2 - s) continue;
      int32_t u = hx - 2, v = hy - (2 - s);
      int32_t vx = 2 - s + font->cellHeight - 1 - v, vy = 2 + u;
      if (vx >= 0 && vx < 64 && vy < 64) {
        EXPECT_EQ(vertical.At(vx, vy), full.At(hx, hy)) << x << "," << y;
      }
    }
  RemoveFontHandle(h);
}

TEST_F(Fonts, HandlesAfterDeleteAndTheFortyFirstFont)
{
  HandleId h = MakeFont(16, 0, -1);
  ASSERT_NE(h, -1);
  int32_t released = -5;
  ASSERT_EQ(WatchFontRelease(h, &released), 0);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(RemoveFontHandle(h), 0);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(FontHandleIsValid(h), 0);
  EXPECT_EQ(QueryFontSize(h), -1);
  EXPECT_EQ(QueryFontState(nullptr, nullptr, nullptr, h), -1);
  EXPECT_EQ(SetFontCharSpacing(1, h), -1);
  EXPECT_EQ(RenderText(0, 0, 0, 0, 1.0, 1.0, "A", 0, nullptr, nullptr, 1, h, 0, -1, 0, nullptr), -1);

  std::vector<HandleId> made;
  for (HandleId next; (next = MakeFont(8, 0, -1)) != -1;) made.push_back(next);
  EXPECT_LE(made.size(), 40u);
  EXPECT_GE(made.size(), 30u);
  for (HandleId id : made) EXPECT_EQ(RemoveFontHandle(id), 0);
  EXPECT_NE(h = MakeFont(8, 0, -1), -1);  // the refused one left nothing behind
  RemoveFontHandle(h);
}

TEST_F(Fonts, DefaultFontFollowsSettingsAndComesBack)
{
  ASSERT_EQ(UpdateDefaultFont(), 0);
  HandleId first = CurrentDefaultFont();
  ASSERT_GT(first, 0);
  char face[256] = "x";
  int32_t size = 0, thickness = 0;
  ASSERT_EQ(QueryFontState(face, &size, &thickness, first), 0);
  EXPECT_STREQ(face, "");
  EXPECT_EQ(size, 16);
  EXPECT_EQ(thickness, 6);

  ASSERT_EQ(SetFontCharSpacing(5, first), 0);
  ASSERT_EQ(UpdateDefaultFont(), 0);
  EXPECT_EQ(CurrentDefaultFont(), first);  // the spacing is not compared

  ASSERT_EQ(RemoveFontHandle(first), 0);
  EXPECT_EQ(CurrentDefaultFont(), -1);
  ASSERT_EQ(UpdateDefaultFont(), 0);
  EXPECT_GT(CurrentDefaultFont(), 0);

  ASSERT_EQ(ConfigureDefaultFont(nullptr, 20, -1), 0);
  EXPECT_EQ(QueryFontSize(CurrentDefaultFont()), 20);
  ASSERT_EQ(ConfigureDefaultFont("", -1, -1), 0);
  EXPECT_EQ(QueryFontSize(CurrentDefaultFont()), 16);
}

// A device reset re-creates every font under its id; the holders keep their fonts.
TEST_F(Fonts, RecreationKeepsIdsFlagsAndWatchers)
{
  ASSERT_EQ(UpdateDefaultFont(), 0);
  HandleId defaultFont = CurrentDefaultFont();
  HandleId own = MakeFont(18, 1, 2);
  ASSERT_NE(own, -1);
  ASSERT_EQ(SetFontCharSpacing(2, own), 0);
  int32_t released = -5;
  ASSERT_EQ(WatchFontRelease(own, &released), 0);
  ASSERT_EQ(RecreateAllFonts(), 0);
  EXPECT_EQ(CurrentDefaultFont(), defaultFont);
  EXPECT_EQ(FontHandleIsValid(defaultFont), 1);
  EXPECT_EQ(released, 0);
  FontRecord* font = GetFontRecord(own);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->size, 18);
  EXPECT_EQ(font->fontType, 1);
  EXPECT_EQ(font->edgeSize, 2);
  EXPECT_EQ(font->charSpacing, 2);
  ASSERT_EQ(UpdateDefaultFont(), 0);
  EXPECT_EQ(CurrentDefaultFont(), defaultFont);
  RemoveFontHandle(own);
  EXPECT_EQ(released, 1);
  ASSERT_EQ(RemoveFontHandle(defaultFont), 0);
  EXPECT_EQ(CurrentDefaultFont(), -1);  // the re-attached flag still hears the deletion
}

TEST_F(Fonts, FaceListingAndNamedFaces)
{
  int32_t all = ListFontFaces(nullptr, 0, nullptr, -1);
  EXPECT_GT(all, 0);
  std::vector<char> names((size_t)all * 64);
  EXPECT_EQ(ListFontFaces(names.data(), all, nullptr, -1), all);
  for (int32_t i = 0; i < all; i++) EXPECT_NE(names[(size_t)i * 64], '@');
  EXPECT_EQ(ListFontFaces(names.data(), 1, nullptr, -1), 1);

  HandleId h = MakeFont(16, 0, -1, 0, "A face nobody installed");
  ASSERT_NE(h, -1);  // GDI substitutes a face; the automatic set falls back to 0
  EXPECT_EQ(GetFontRecord(h)->charSet, 0);
  char face[256];
  QueryFontState(face, nullptr, nullptr, h);
  EXPECT_STREQ(face, "A face nobody installed");
  RemoveFontHandle(h);
}

}  // namespace
