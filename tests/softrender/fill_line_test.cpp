// Filled rectangles and lines: the worked examples, the pixels a line covers after clipping,
// and a seeded sweep of every mode against the reference model.
#include "reference_model.h"
#include "softrender_fixture.h"
#include <set>

namespace {

// Reduces a fill to one resulting pixel and a line to the set of pixels it changed, so that tests
// can compare plain values. Drawing takes its mode, bright colour and clip from the shared draw
// state, so these must be set before the draw call, and they stay set for later calls in the same
// test.
class FillLine : public SoftRender {
 protected:
  // One fill of a 1 x 1 image; returns the pixel.
  uint32_t FillOne(bool is32, uint32_t mode, int param, uint32_t bright, uint32_t color, uint32_t dest)
  {
    MEMIMG* image = Make(1, 1, is32 ? kMemImgXrgb8888 : kMemImgRgb565);
    is32 ? Set32(image, 0, 0, dest) : Set16(image, 0, 0, dest);
    SetMemImgBlendMode(mode, param);
    SetMemImgBright(bright);
    // A null area means the whole image, here its single pixel.
    FillMemImgBlended(image, nullptr, color);
    return is32 ? Get32(image, 0, 0) : Get16(image, 0, 0);
  }
  std::set<std::pair<int, int>> LinePixels(int x1, int y1, int x2, int y2)
  {
    // The image is larger than the 100 x 100 clip, so a pixel drawn past the clip's right or
    // bottom edge lands in the image and shows up in the set instead of going unnoticed.
    MEMIMG* image = Make(120, 220, kMemImgXrgb8888);
    Clip(0, 0, 100, 100);
    // The colour is 1 because the scan below takes any nonzero pixel as drawn; colour 0 would make
    // every line look empty.
    MemImgLineRecord line = {x1, y1, x2, y2, 1, 0};
    DrawMemImgLines(image, &line, 1);
    std::set<std::pair<int, int>> drawn;
    for (int y = 0; y < 220; y++)
      for (int x = 0; x < 120; x++)
        if (Get32(image, x, y)) drawn.insert({x, y});
    return drawn;
  }
};

// One row of the table: the draw state, the fill colour and the pixel before and after. Colours
// are in the image's own format, so rows for 16-bit images use Rgb565 or a bare 16-bit value.
struct ColourExample {
  const char* what;
  bool is32;
  uint32_t mode;
  int param;
  uint32_t bright;
  uint32_t color, dest, expected;
};

TEST_F(FillLine, WorkedExamples)
{
  // The rows pin exact bits, not ideal sums. Adding 1 to 1 gives 1 in red and green but 2 in blue,
  // and blending white at 128 over black gives 127, where 255 * 128 / 255 would be 128. A tidier
  // formula in the renderer would therefore fail here.
  const ColourExample examples[] = {
      {"add saturates with red carry", true, 2, 255, 0xFFFFFF, Rgb(128, 128, 128), Rgb(128, 128, 128), Rgb(255, 255, 255, 1)},
      {"add of ones", true, 2, 255, 0xFFFFFF, Rgb(1, 1, 1), Rgb(1, 1, 1), Rgb(1, 1, 2)},
      {"subtract", true, 3, 255, 0xFFFFFF, Rgb(3, 3, 3), Rgb(10, 10, 10, 4), Rgb(9, 9, 7, 0)},
      {"add 565 saturates", false, 2, 255, 0xFFFFFF, Rgb565(16, 32, 16), Rgb565(16, 32, 16), Rgb565(31, 63, 31)},
      {"add 565 of ones", false, 2, 255, 0xFFFFFF, Rgb565(1, 1, 1), Rgb565(1, 1, 1), Rgb565(1, 1, 2)},
      {"add 565 green overflow", false, 2, 255, 0xFFFFFF, Rgb565(0, 30, 0), Rgb565(0, 40, 0), Rgb565(1, 62, 0)},
      {"subtract 565", false, 3, 255, 0xFFFFFF, Rgb565(3, 3, 3), Rgb565(10, 10, 10), Rgb565(9, 8, 7)},
      {"blend 128 toward white", true, 1, 128, 0xFFFFFF, Rgb(255, 255, 255), 0, Rgb(127, 127, 127)},
      {"blend 128 toward black", true, 1, 128, 0xFFFFFF, 0, Rgb(255, 255, 255), Rgb(127, 127, 127)},
      {"bright FFFFFE shifts by 8", true, 0, 0, 0xFFFFFE, Rgb(255, 255, 255), 0, Rgb(254, 254, 253)},
      {"bright off", true, 0, 0, 0xFFFFFFFF, Rgb(255, 255, 255), 0, Rgb(255, 255, 255)},
      {"copy stores the top byte", true, 0, 0, 0xFFFFFF, Rgb(1, 2, 3, 0xAB), 0, Rgb(1, 2, 3, 0xAB)},
      {"blend P 0 draws nothing", true, 1, 0, 0xFFFFFF, Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(4, 5, 6)},
      {"invert at P 0 changes nothing", true, 10, 0, 0xFFFFFF, Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(4, 5, 6)},
      {"mode 7 draws nothing", false, 7, 255, 0xFFFFFF, 0xFFFF, 0x1234, 0x1234},
  };
  for (const ColourExample& e : examples) {
    // The model is held to the same literals as the renderer. The sweeps below take their expected
    // pixels from it, so an error shared by both would otherwise pass there.
    EXPECT_EQ(e.expected, ref::ColourPixel(e.is32, (int)e.mode, e.param, e.bright, e.color, e.dest)) << "model: " << e.what;
    for (int vector : {1, 0}) {
      SetSoftRenderVectorChoice(vector);
      EXPECT_EQ(e.expected, FillOne(e.is32, e.mode, e.param, e.bright, e.color, e.dest)) << "vector " << vector << ": " << e.what;
    }
  }
}

TEST_F(FillLine, FillOrdersCornersAndRefusesSomeImages)
{
  MEMIMG* a = Make(40, 30, kMemImgRgb565);
  MEMIMG* b = Make(40, 30, kMemImgRgb565);
  // The first two name the same rectangle from opposite corners and must fill alike. Left and top
  // are inside, right and bottom outside, so (10, 5) is painted and (30, 20) is not. The third has
  // no width.
  RECT forward = {10, 5, 30, 20}, backward = {30, 20, 10, 5}, empty = {10, 10, 10, 20};
  FillMemImgBlended(a, &forward, 0x1234);
  FillMemImgBlended(b, &backward, 0x1234);
  EXPECT_EQ(Bytes(a), Bytes(b));
  EXPECT_EQ(0x1234u, Get16(a, 10, 5));
  EXPECT_EQ(0u, Get16(a, 30, 20));
  std::vector<uint8_t> before = Bytes(a);
  FillMemImgBlended(a, &empty, 0xFFFF);
  EXPECT_EQ(before, Bytes(a));
  // Fills leave these images untouched: RGB565 with alpha, a palette image and both grey types.
  // Lines are less strict, since LinesDrawIntoAlphaImages expects them to draw into RGB565 with
  // alpha.
  for (MEMIMG* refused : {Make(4, 4, kMemImgRgb565, 0, 1), Make(4, 4, kMemImgXrgb8888, 1), Make(4, 4, kMemImgGrey8),
                          Make(4, 4, kMemImgGrey16)}) {
    std::vector<uint8_t> untouched = Bytes(refused);
    FillMemImgBlended(refused, nullptr, 0xFFFFFFFF);
    EXPECT_EQ(untouched, Bytes(refused));
  }
}

TEST_F(FillLine, LinesCoverTheirPixels)
{
  using Pixels = std::set<std::pair<int, int>>;
  Pixels row5, row50, column50, diagonal = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  for (int x = 0; x < 10; x++) row5.insert({x, 5});
  // The comma joins both inserts into the loop body, so the row and the column are built together.
  for (int x = 0; x < 100; x++) row50.insert({x, 50}), column50.insert({50, x});
  EXPECT_EQ(row5, LinePixels(0, 5, 10, 5));
  EXPECT_EQ((Pixels{{3, 3}}), LinePixels(3, 3, 4, 3));
  // The second end is left out, so a line whose ends coincide has no pixels, and the one from (3,
  // 3) to (4, 3) has just one.
  EXPECT_EQ(Pixels(), LinePixels(0, 0, 0, 0));
  EXPECT_EQ(diagonal, LinePixels(0, 0, 4, 4));
  EXPECT_EQ((Pixels{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}), LinePixels(0, 0, 5, 2));
  // Swapping the ends gives other pixels, not only the other end point. The short axis moves by
  // the whole part of k * 2 / 5 after k steps from the first end: 0, 0, 0, 1, 1. From (0, 0) that
  // puts x = 2 on row 0, but from (5, 2) it puts x = 2 on row 1.
  EXPECT_EQ((Pixels{{5, 2}, {4, 2}, {3, 2}, {2, 1}, {1, 1}}), LinePixels(5, 2, 0, 0));
  EXPECT_EQ(row50, LinePixels(-10, 50, 110, 50));
  EXPECT_EQ(column50, LinePixels(50, -10, 50, 200));
  EXPECT_EQ(Pixels(), LinePixels(-5, -5, -1, -1));
}

TEST_F(FillLine, LinesDrawIntoAlphaImages)
{
  MEMIMG* argb = Make(4, 1, kMemImgXrgb8888, 0, 1);
  for (int x = 0; x < 4; x++) Set32(argb, x, 0, Rgb(16, 16, 16, 128));
  SetMemImgBlendMode(2, 255);
  DrawMemImgLine(argb, 0, 0, 4, 0, Rgb(32, 32, 32));
  // The colours add up, 16 + 32 = 48, while the alpha of 128 is not kept: the top byte ends as 0.
  EXPECT_EQ(Rgb(48, 48, 48, 0), Get32(argb, 3, 0));
  MEMIMG* rgb565a = Make(2, 1, kMemImgRgb565, 0, 1);
  // With alpha, an RGB565 pixel takes 32 bits, colour in the lower half. The line must replace
  // only that half, so 0xAB77 stays and the 0xFFFF above the line's colour is ignored.
  Set32(rgb565a, 0, 0, 0xAB770000);
  SetMemImgBlendMode(0, 0);
  DrawMemImgLine(rgb565a, 0, 0, 1, 0, 0xFFFF1234);
  EXPECT_EQ(0xAB771234u, Get32(rgb565a, 0, 0));
  MEMIMG* palette = Make(4, 1, kMemImgXrgb8888, 1);
  std::vector<uint8_t> before = Bytes(palette);
  DrawMemImgLine(palette, 0, 0, 4, 0, 0xFF);
  EXPECT_EQ(before, Bytes(palette));
  // Counts of 0 and -1 must not read the record. The mode is plain copy by now, so a line drawn by
  // mistake would turn pixel 0 from the earlier sum into 0x55.
  MemImgLineRecord record = {0, 0, 2, 0, 0x55, 0x7FFFFFFF};
  DrawMemImgLines(argb, &record, 0);
  DrawMemImgLines(argb, &record, -1);
  EXPECT_EQ(Rgb(48, 48, 48, 0), Get32(argb, 0, 0));
}

// Clips with no inside, some at the image's last column and row: no fill and no line may
// touch a pixel, whatever the line's ends (the first is a far line's clamp to one pixel
// past the clip).
TEST_F(FillLine, EmptyClipsDrawNothing)
{
  const RECT clips[] = {{24, 8, 24, 8}, {24, 8, 24, 20}, {4, 8, 40, 8}, {47, 0, 47, 40}, {0, 39, 48, 39}, {10, 10, 10, 10}};
  // RECT serves here only as a holder of four numbers: left and top are the first end, right and
  // bottom the second. Some ends lie outside the image, and several lines run along or across the
  // empty clips.
  const RECT lines[] = {{30, 23, -24, -8}, {-24, -8, 30, 23}, {24, 8, 25, 9}, {0, 8, 47, 8}, {24, 0, 24, 39},
                        {47, 39, 0, 0}, {60, 50, -10, -10}, {47, 0, 47, 40}};
  for (int32_t type : {kMemImgRgb565, kMemImgXrgb8888}) {
    MEMIMG* image = Make(48, 40, type);
    for (const RECT& clip : clips) {
      Clip(clip.left, clip.top, clip.right, clip.bottom);
      for (const RECT& l : lines) DrawMemImgLine(image, l.left, l.top, l.right, l.bottom, 0xFFFFFFFF);
      FillMemImgBlended(image, nullptr, 0xFFFFFFFF);
      // The image starts as zeros and is not cleared between clips, so a stray pixel also fails
      // the clips after it; the first message names the clip at fault.
      EXPECT_EQ(std::vector<uint8_t>(Bytes(image).size()), Bytes(image))
          << "clip " << clip.left << "," << clip.top << "," << clip.right << "," << clip.bottom;
    }
  }
}

// Every mode, parameter and bright colour of fills and lines against the model, whole buffers;
// the clips include empty ones, under which a line must leave the image as it was too; with
// the vector forms on and off.
TEST_F(FillLine, SweepMatchesTheModel)
{
  // The one clip with an inside is listed twice, so two rounds in five compare painted pixels and
  // three check that an empty clip blocks drawing.
  const RECT clips[] = {{1, 1, 8, 6}, {1, 1, 8, 6}, {4, 1, 4, 6}, {1, 6, 9, 6}, {9, 0, 9, 7}};
  for (int vector : {1, 0}) {
    SetSoftRenderVectorChoice(vector);
    // Generator and round counter restart for each vector choice, so both passes draw the same
    // cases and a failure in just one of them points to that form.
    std::mt19937 rng(7);
    int round = 0;
    for (int is32 = 0; is32 < 2; is32++)
      for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 10u, 11u, 6u})
        for (int param : {0, 1, 100, 128, 254, 255})
          for (uint32_t bright : {0xFFFFFFu, 0x80FF40u, 0xFFFFFEu}) {
            uint32_t seed = rng();
            // Reseeding from a number that the failure message prints lets a round's random image,
            // colour and corners be made again without replaying the rounds before it.
            rng.seed(seed);
            MEMIMG* image = Make(9, 7, is32 ? kMemImgXrgb8888 : kMemImgRgb565);
            // The whole pitch is filled, not just nine pixels a row, so a write into any padding
            // after a row shows up in the comparison.
            for (int i = 0; i < image->info->pitch * 7; i++) image->info->pixels[i] = (uint8_t)rng();
            uint32_t color = rng();
            std::vector<uint8_t> expected = Bytes(image);
            const RECT& clip = clips[round++ % 5];
            Clip(clip.left, clip.top, clip.right, clip.bottom);
            RECT corners = {(LONG)(rng() % 10), (LONG)(rng() % 8), (LONG)(rng() % 10), (LONG)(rng() % 8)};
            // The model's own sorting and clipping: corners {7, 5, 2, 0} under clip {1, 1, 8, 6}
            // give {2, 1, 7, 5}. Under an empty clip the left edge reaches the right one, or the
            // top the bottom, and the loops below do not run.
            RECT area = {std::max(std::min(corners.left, corners.right), clip.left), std::max(std::min(corners.top, corners.bottom), clip.top),
                         std::min(std::max(corners.left, corners.right), clip.right), std::min(std::max(corners.top, corners.bottom), clip.bottom)};
            if (clip.left == clip.right || clip.top == clip.bottom) {
              // Ends run from -15 to 24, well outside the 9 x 7 image on all sides. The line comes
              // before the fill, so the image must still equal its untouched copy.
              int x1 = (int)(rng() % 40) - 15, y1 = (int)(rng() % 40) - 15, x2 = (int)(rng() % 40) - 15, y2 = (int)(rng() % 40) - 15;
              SetMemImgBlendMode(mode, param);
              DrawMemImgLine(image, x1, y1, x2, y2, color);
              EXPECT_EQ(expected, Bytes(image)) << "seed " << seed << " line " << x1 << "," << y1 << " " << x2 << "," << y2;
            }
            for (LONG y = area.top; y < area.bottom; y++)
              for (LONG x = area.left; x < area.right; x++) {
                // The pixel's offset in the image is applied to the copy, which has the same
                // layout. Each pixel is visited once, so the value read back is still the old
                // destination.
                uint8_t* p = &expected[(size_t)(PixelAt(image, x, y) - image->info->pixels)];
                uint32_t v = ref::ColourPixel(is32, (int)mode, param, bright, color, is32 ? Load32(p) : Load16(p));
                is32 ? Store32(p, v) : Store16(p, (uint16_t)v);
              }
            SetMemImgBlendMode(mode, param);
            SetMemImgBright(bright);
            FillMemImgBlended(image, &corners, color);
            EXPECT_EQ(expected, Bytes(image)) << "vector " << vector << " seed " << seed << " mode " << mode << " param " << param;
          }
  }
}

// Level and upright lines go to the fills: each pixel from the first end up to the second,
// clipped, takes the model's colour, drawn either way, with the vector forms on and off, on
// images with and without alpha (an RGB565 pixel with alpha keeps its upper half).
TEST_F(FillLine, LevelAndUprightLinesMatchTheModel)
{
  struct Kind { bool is32, alpha; };
  for (int vector : {1, 0}) {
    SetSoftRenderVectorChoice(vector);
    std::mt19937 rng(11);
    for (Kind kind : {Kind{true, false}, Kind{false, false}, Kind{true, true}, Kind{false, true}})
      for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 10u, 11u})
        for (int param : {1, 128, 255})
          for (int round = 0; round < 8; round++) {
            uint32_t seed = rng();
            rng.seed(seed);
            MEMIMG* image = Make(40, 30, kind.is32 ? kMemImgXrgb8888 : kMemImgRgb565, 0, kind.alpha);
            for (int i = 0; i < image->info->pitch * 30; i++) image->info->pixels[i] = (uint8_t)rng();
            RECT clip = {(LONG)(rng() % 6), (LONG)(rng() % 6), (LONG)(34 + rng() % 7), (LONG)(24 + rng() % 7)};
            Clip(clip.left, clip.top, clip.right, clip.bottom);
            int at = (int)(rng() % 36) - 3, from = (int)(rng() % 50) - 5, to = (int)(rng() % 50) - 5;
            // Direction alternates by round and the bright colour changes every second round, so
            // level and upright lines each run with both bright colours.
            bool level = round % 2 == 0;
            int x1 = level ? from : at, y1 = level ? at : from, x2 = level ? to : at, y2 = level ? at : to;
            uint32_t color = rng(), bright = round % 4 < 2 ? 0xFFFFFFu : 0x80FF40u;
            std::vector<uint8_t> expected = Bytes(image);
            // Walks the span in rising order whichever way the line runs and skips only the second
            // end: from 7 to 3 paints 7, 6, 5 and 4. Equal ends paint nothing.
            for (int i = std::min(from, to); i <= std::max(from, to); i++) {
              int x = level ? i : at, y = level ? at : i;
              bool drawn = i != to && x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
              uint8_t* p = drawn ? &expected[(size_t)(PixelAt(image, x, y) - image->info->pixels)] : nullptr;
              if (!p) continue;
              uint32_t v = ref::ColourPixel(kind.is32, (int)mode, param, bright, color, kind.is32 ? Load32(p) : Load16(p));
              // A 16-bit store changes only the lower half of an RGB565 pixel with alpha, which is
              // how the expected copy keeps its upper half.
              kind.is32 ? Store32(p, v) : Store16(p, (uint16_t)v);
            }
            SetMemImgBlendMode(mode, param);
            SetMemImgBright(bright);
            DrawMemImgLine(image, x1, y1, x2, y2, color);
            EXPECT_EQ(expected, Bytes(image)) << "vector " << vector << " seed " << seed << " mode " << mode << " line "
                                              << x1 << "," << y1 << " " << x2 << "," << y2;
          }
  }
}

// The draw state's clip may reach past the image (the fixture's reaches 2^20): fills, lines and
// blits stay inside the image, which lies here between marked bytes of the caller's buffer.
TEST_F(FillLine, ClipLargerThanTheImageStaysInside)
{
  // The margin of 64 bytes equals four rows of 16, so a write up to four rows before or after the
  // image lands on marked bytes.
  enum { kWidth = 4, kHeight = 3, kPitch = kWidth * 4, kMargin = 64 };
  std::vector<uint8_t> buffer(kMargin + kPitch * kHeight + kMargin, 0xEE);
  MEMIMG image = {};
  // The image works directly on the caller's buffer, starting after the first margin. The vector
  // has to outlive the image and must not be resized while it is in use.
  ASSERT_EQ(0, CreateMemImg(&image, kWidth, kHeight, kPitch, 0, kMemImgXrgb8888, 0, 0, 0, buffer.data() + kMargin));
  MEMIMG* source = Make(20, 20, kMemImgXrgb8888);
  FillMemImgRaw(source, nullptr, 0x123456);
  RECT corners = {-8, -8, 40, 40};
  FillMemImgBlended(&image, &corners, 0x010203);
  DrawMemImgLine(&image, -10, -10, 40, 40, 0x040506);
  DrawMemImgLine(&image, -10, 1, 40, 1, 0x040506);
  // The 20 x 20 source placed at (-5, -5) covers the whole image and overhangs it on all four
  // sides, so each edge has to be cut.
  BlitMemImg(&image, source, -5, -5, 0, nullptr);
  RECT stretched = {-9, -9, 30, 30};
  BlitMemImgStretched(&image, source, &stretched, 0, nullptr);
  ReleaseMemImg(&image);
  for (int i = 0; i < kMargin; i++) {
    ASSERT_EQ(0xEE, buffer[i]) << "before the image, byte " << i;
    ASSERT_EQ(0xEE, buffer[buffer.size() - 1 - i]) << "after the image, byte " << i;
  }
  // The last pixel holds the source's colour, so drawing did reach the image's far corner and the
  // margins are not intact merely because nothing was drawn.
  EXPECT_EQ(0x123456u, Load32(&buffer[kMargin + kPitch * kHeight - 4]));
}

// A pitch below the row would overlap the rows and run the last one past the buffer.
TEST_F(FillLine, PitchBelowTheRowIsRefused)
{
  uint8_t buffer[64] = {};
  MEMIMG image = {};
  // Four 32-bit pixels need 16 bytes and four 16-bit ones need 8, so 15 and 7 each miss by one
  // byte. The exact 16 is accepted below, on the same structure that was refused before.
  EXPECT_EQ(-1, CreateMemImg(&image, 4, 4, 15, 0, kMemImgXrgb8888, 0, 0, 0, buffer));
  EXPECT_EQ(-1, CreateMemImg(&image, 4, 4, 7, 0, kMemImgRgb565, 0, 0, 0, buffer));
  EXPECT_EQ(0, IsMemImgValid(&image));
  ASSERT_EQ(0, CreateMemImg(&image, 4, 4, 16, 0, kMemImgXrgb8888, 0, 0, 0, buffer));
  ReleaseMemImg(&image);
}

}  // namespace
