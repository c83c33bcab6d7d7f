// Text drawn on the software screen (32-bit, and 16-bit in a second program built from this
// file with SCREEN_BITS 16): the default font's formatted text lands where the
// renderer puts it, blending goes through the work images with a key no text pixel has, and
// bad handles are refused with their log line.
#include <gtest/gtest.h>
#include <vector>
#include "font/font_local.h"
#include "graphics/graphics_services.h"
#include "softrender/softrender.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"

#ifndef SCREEN_BITS
#define SCREEN_BITS 32
#endif

namespace {

const int32_t kBytes = SCREEN_BITS / 8;
const int32_t kColorType = SCREEN_BITS == 16 ? kMemImgRgb565 : kMemImgXrgb8888;
const uint32_t kColorMask = SCREEN_BITS == 16 ? 0xFFFFu : 0xFFFFFFu;

class SoftwareText : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    SetBackdropColor(40, 80, 120);
    SetHardwareRenderingAllowed(0);
    SetScreenMode(640, 480, SCREEN_BITS, 60);
    ASSERT_EQ(StartTestEngine(SCREEN_BITS == 16 ? "TextDraw16Test" : "TextDrawTest"), 0);
    ASSERT_NE(SoftwareTargetMemImg(), nullptr);
  }
  static void TearDownTestSuite() { ShutdownEngine(); }
  void SetUp() override
  {
    SetBlendState(BlendNone, 255);
    SetBrightnessRGB(255, 255, 255);
    ClearDrawTarget();
  }


 public:
  static uint32_t ScreenAt(int32_t x, int32_t y)
  {
    MEMIMG* screen = SoftwareTargetMemImg();
    const uint8_t* p = screen->pixels + (size_t)y * screen->info->pitch + (size_t)x * kBytes;
    return (kBytes == 2 ? *(const uint16_t*)p : *(const uint32_t*)p) & kColorMask;
  }
};

// Where the renderer itself puts the text's pixels, in a cleared image of the screen's size.
std::vector<uint32_t> RenderedAlone(HandleId font, int32_t x, int32_t y, const char* text, uint32_t colour)
{
  std::vector<uint32_t> pixels(640 * 480, 0);  // room for 4-byte pixels; 16-bit ones use half of it
  MEMIMG image = {};
  EXPECT_EQ(CreateMemImg(&image, 640, 480, 640 * kBytes, 0, kColorType, 0, 0, 0, pixels.data()), 0);
  RECT clip = {0, 0, 640, 480};
  RenderText(1, x, y, 0, 1.0, 1.0, text, colour, &image, &clip, 1, font, 0, -1, 0, nullptr);
  ReleaseMemImg(&image);
  return pixels;
}

// The screen where the renderer alone puts the default font's text at (10, 20): each text pixel
// passes the check, every other pixel is the backdrop.
template <typename Check>
void ExpectDefaultFontTextAt10x20(const char* text, uint32_t colour, Check isTextPixel)
{
  std::vector<uint32_t> alone = RenderedAlone(CurrentDefaultFont(), 10, 20, text, colour);
  const uint32_t backdrop = MakeScreenColor(40, 80, 120) & kColorMask;
  const uint8_t* rendered = (const uint8_t*)alone.data();
  int32_t textPixels = 0;
  for (int32_t y = 0; y < 60; y++)
    for (int32_t x = 0; x < 80; x++) {
      const uint8_t* p = rendered + ((size_t)y * 640 + x) * kBytes;
      bool isText = (kBytes == 2 ? *(const uint16_t*)p : *(const uint32_t*)p) != 0;
      textPixels += isText;
      uint32_t pixel = SoftwareText::ScreenAt(x, y);
      if (isText) EXPECT_TRUE(isTextPixel(pixel)) << text << " " << x << "," << y << ": " << pixel;
      else EXPECT_EQ(pixel, backdrop) << text << " " << x << "," << y;
    }
  EXPECT_GT(textPixels, 20) << text;
}

TEST_F(SoftwareText, FormattedTextWithTheDefaultFont)
{
  ASSERT_EQ(GetScreenColorBits(), SCREEN_BITS);
  const uint32_t white = MakeScreenColor(255, 255, 255);
  ASSERT_EQ(DrawFormattedText(10, 20, white, "%d", 42), 0);
  ExpectDefaultFontTextAt10x20("42", white, [&](uint32_t pixel) { return pixel == (white & kColorMask); });
}

// Alpha blending goes through the work image: half of black over the backdrop darkens the
// text's pixels (black is never taken for the key) and leaves every other pixel alone.
TEST_F(SoftwareText, BlendedTextThroughTheWorkImages)
{
  struct Case {
    int32_t type;
  } cases[] = {{0}, {1}, {2}, {0x13}};
  for (const Case& c : cases) {
    ClearDrawTarget();
    FontCreateParams options = {0, 0, 0};
    HandleId font = NewFontHandle(&options, nullptr, 20, -1, c.type, -1, -1, 0, -1, 0);
    ASSERT_NE(font, -1);
    const uint32_t black = MakeScreenColor(0, 0, 0);
    SetBlendState(BlendAlpha, 128);
    ASSERT_EQ(DrawTextWithFont(5, 5, "Mw", black, font, black, 0), 0);
    SetBlendState(BlendNone, 255);
    SIZE size;
    RenderText(0, 0, 0, 0, 1.0, 1.0, "Mw", 0, nullptr, nullptr, 1, font, 0, -1, 0, &size);
    const uint32_t backdrop = MakeScreenColor(40, 80, 120) & kColorMask;
    int32_t darker = 0;
    for (int32_t y = 0; y < 60; y++)
      for (int32_t x = 0; x < 80; x++) {
        uint32_t p = ScreenAt(x, y);
        bool inside = x >= 5 && y >= 5 && x < 5 + size.cx && y < 5 + size.cy;
        if (!inside) {
          EXPECT_EQ(p, backdrop) << c.type << " " << x << "," << y;
        }
        if (p != backdrop) {
          darker++;
          int32_t r = 0, g = 0, b = 0;
          SplitScreenColor(p, &r, &g, &b);
          EXPECT_LT(b, 120);
          EXPECT_GE(b, 56);  // at most half of the way to black
        }
      }
    EXPECT_GT(darker, 20) << c.type;
    RemoveFontHandle(font);
  }
}

// Whether a pixel is a less b in every channel: exact on a 32-bit screen, within the rounding
// of one step of a 5- or 6-bit channel on a 16-bit one.
bool IsDifference(uint32_t pixel, uint32_t a, uint32_t b)
{
  int32_t p[3], x[3], y[3];
  SplitScreenColor(pixel, &p[0], &p[1], &p[2]);
  SplitScreenColor(a, &x[0], &x[1], &x[2]);
  SplitScreenColor(b, &y[0], &y[1], &y[2]);
  const int32_t slack = SCREEN_BITS == 16 ? 9 : 0;
  for (int i = 0; i < 3; i++) {
    int32_t expected = x[i] > y[i] ? x[i] - y[i] : 0;
    if (p[i] < expected - slack || p[i] > expected + slack) return false;
  }
  return true;
}

// Subtractive text takes the work image: its pixels are the backdrop less the colour, all
// others stay; a blend graphic smaller than the text is left out, not read past its end.
TEST_F(SoftwareText, SubtractiveTextAndASmallBlendGraphic)
{
  const uint32_t colour = MakeScreenColor(30, 60, 90);
  const uint32_t backdrop = MakeScreenColor(40, 80, 120) & kColorMask;
  int32_t blend = MakeDrawableGraphic(8, 8, 0);
  ASSERT_GE(blend, 0);
  for (int32_t withBlend = 0; withBlend < 2; withBlend++) {
    ClearDrawTarget();
    SetBlendGraphicWithParams(withBlend ? blend : -1, 0, 0);
    SetBlendState(BlendSubtract, 255);
    ASSERT_EQ(DrawPlainText(10, 20, "Sub", colour, 0), 0);
    SetBlendState(BlendNone, 255);
    SetBlendGraphicWithParams(-1, 0, 0);
    ExpectDefaultFontTextAt10x20("Sub", colour, [&](uint32_t pixel) { return IsDifference(pixel, backdrop, colour); });
  }
  DeleteGraphic(blend);
}

TEST_F(SoftwareText, BadHandlesAndEmptyTexts)
{
  FontCreateParams options = {0, 0, 0};
  HandleId font = NewFontHandle(&options, nullptr, 16, -1, 0, -1, -1, 0, -1, 0);
  ASSERT_NE(font, -1);
  RemoveFontHandle(font);
  EXPECT_EQ(DrawTextWithFont(0, 0, "A", 0, font, 0, 0), -1);
  EXPECT_NE(ReadLogWithoutTimes().find("フォントハンドル値が異常です"), std::string::npos);
  EXPECT_EQ(DrawTextWithFont(0, 0, "", 0, font, 0, 0), 0);
  EXPECT_EQ(DrawTextWithFont(0, 0, nullptr, 0, font, 0, 0), 0);

  // The default font is made again before a default-font draw, so it never fails for that.
  ASSERT_EQ(RemoveFontHandle(CurrentDefaultFont()), 0);
  EXPECT_EQ(DrawPlainText(0, 0, "100%d", MakeScreenColor(255, 255, 255), 0), 0);
  EXPECT_GT(CurrentDefaultFont(), 0);

  // A formatted text longer than the buffer is cut, not overrun.
  std::string wide(5000, 'x');
  EXPECT_EQ(DrawFormattedText(0, 0, MakeScreenColor(255, 255, 255), "%s", wide.c_str()), 0);
}

}  // namespace
