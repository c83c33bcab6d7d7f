// The ten filters on memory images, byte for byte: the worked cases of their arithmetic (the
// fixed-point losses included), clipping of channels, and the parameter mappings.
#include "filter_fixture.h"
#include <cmath>
#include <random>

namespace {

TEST_F(Filters, InvertKeepsAlphaAndUndoesItself)
{
  std::vector<uint32_t> before = {Argb(0x80, 255, 0, 0), Argb(0, 0x12, 0x34, 0x56), Grey(0), Grey(255, 0x7F)};
  MEMIMG* image = Make(2, 2, before);
  ASSERT_EQ(0, FilterMemImg(image, FilterInvert));
  EXPECT_EQ((std::vector<uint32_t>{Argb(0x80, 0, 255, 255), Argb(0, 0xED, 0xCB, 0xA9), Grey(255), Grey(0, 0x7F)}),
            Pixels(image));
  ASSERT_EQ(0, FilterMemImg(image, FilterInvert));
  EXPECT_EQ(before, Pixels(image));
}

TEST_F(Filters, PremultipliedAlphaDividesBy256)
{
  MEMIMG* image = Make(3, 1, {Grey(255), Argb(128, 200, 100, 50), Argb(0, 255, 255, 255)});
  ASSERT_EQ(0, FilterMemImg(image, FilterPremultipliedAlpha));
  EXPECT_EQ((std::vector<uint32_t>{Grey(254), Argb(128, 100, 50, 25), Argb(0, 0, 0, 0)}), Pixels(image));
}

TEST_F(Filters, MonoTintsTheLuminance)
{
  struct Case { int32_t cb, cr; uint32_t in, out; } cases[] = {
      {0, 0, Grey(255, 0x40), Grey(254, 0x40)},          // the weights add up to 4094
      {255, 0, Grey(0), Argb(255, 0, 43, 225)},           // + 0.34414 x 0.5 x 255 green, 1.772 x 0.5 x 255 blue
      {0, 255, Grey(0), Argb(255, 178, 0, 0)},            // green's - 0.71414 x 0.5 x 255 stops at 0
      {-255, 0, Grey(255), Argb(255, 254, 210, 28)},      // blue 254 - 225.9, green 254 - 43.9 (+ in fixed point)
      {400, -400, Grey(0), Argb(255, 0, 134, 225)},       // beyond 255 acts as 255
  };
  for (const Case& c : cases) {
    MEMIMG* image = Make(1, 1, {c.in});
    ASSERT_EQ(0, FilterMemImg(image, FilterMono, c.cb, c.cr));
    EXPECT_EQ(c.out, At(image, 0, 0)) << std::hex << c.cb << " " << c.cr;
  }
}

// The blur's 16.16 weights as the filter derives them.
std::vector<uint32_t> GaussFixedWeights(int n, float p)
{
  std::vector<float> w(n);
  float total = 0;
  for (int i = 0; i < n; i++) total += (i ? 2.0f : 1.0f) * (w[i] = std::exp(-0.5f * (float)(i * i) / p));
  std::vector<uint32_t> fixed;
  for (float v : w) fixed.push_back((uint32_t)(v / total * 65536.0f));
  return fixed;
}

TEST_F(Filters, GaussWithoutBlurLeavesThePixels)
{
  std::vector<uint32_t> pixels;
  for (uint32_t i = 0; i < 20; i++) pixels.push_back(i * 0x0B0D1113u);
  MEMIMG* image = Make(5, 4, pixels);
  ASSERT_EQ(0, FilterMemImg(image, FilterGauss, 8, 0));
  EXPECT_EQ(pixels, Pixels(image));
}

TEST_F(Filters, GaussReachAndEdges)
{
  // One bright pixel in a row of 64: class 8 reaches 6 pixels, class 16 reaches 14. The image is
  // one row high, so the vertical pass scales every value by the weights' truncated total.
  for (int widthClass : {8, 16}) {
    int n = widthClass / 2, reach = widthClass - 2;
    std::vector<uint32_t> w = GaussFixedWeights(n, 2.0f);
    uint32_t total = w[0];
    for (int k = 1; k < n; k++) total += 2 * w[k];
    MEMIMG* image = Make(64, 1, {});
    Set(image, 30, 0, Grey(255, 0));
    ASSERT_EQ(0, FilterMemImg(image, FilterGauss, widthClass, 200));
    auto vertical = [&](uint32_t c) { return (c * total) >> 16; };
    EXPECT_EQ(Grey(vertical((255 * w[0]) >> 16), 0), At(image, 30, 0));
    for (int d = 1; d <= reach; d++) {
      uint32_t c = (((255 * w[(d + 1) / 2]) >> 1) >> 16);
      EXPECT_EQ(Grey(vertical(c), 0), At(image, 30 + d, 0)) << widthClass << " at +" << d;
      EXPECT_EQ(Grey(vertical(c), 0), At(image, 30 - d, 0)) << widthClass << " at -" << d;
    }
    EXPECT_EQ(0u, At(image, 30 + reach + 1, 0));
    EXPECT_EQ(0u, At(image, 30 - reach - 1, 0));
  }
  // At the row's start every neighbour beyond it is the first pixel.
  std::vector<uint32_t> w = GaussFixedWeights(4, 1.0f);
  MEMIMG* edge = Make(16, 1, {Grey(255, 0)});
  ASSERT_EQ(0, FilterMemImg(edge, FilterGauss, 8, 100));
  uint32_t outside = 0;
  for (int k = 1; k < 4; k++) outside += w[k] * 2 * 255;
  uint32_t c = (255 * w[0] + (outside >> 1)) >> 16;
  uint32_t total = w[0] + 2 * (w[1] + w[2] + w[3]);
  EXPECT_EQ(Grey((c * total) >> 16, 0), At(edge, 0, 0));
}

// The blur's formula along one direction, every neighbour fetched with its index limited.
std::vector<uint32_t> ModelGaussPass(const std::vector<uint32_t>& in, int width, int height, bool across,
                                     const std::vector<uint32_t>& w)
{
  std::vector<uint32_t> out(in.size());
  int n = (int)w.size(), count = across ? width : height;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int ch = 0; ch < 32; ch += 8) {
        int at = across ? x : y;
        auto c = [&](int j) {
          int i = std::min(std::max(at + j, 0), count - 1);
          return in[across ? y * width + i : i * width + x] >> ch & 255;
        };
        uint32_t pairs = 0;
        for (int k = 1; k < n; k++) pairs += w[k] * (c(2 * k - 1) + c(2 * k) + c(-(2 * k - 1)) + c(-2 * k));
        out[y * width + x] |= ((c(0) * w[0] + (pairs >> 1)) >> 16) << ch;
      }
  return out;
}

TEST_F(Filters, GaussFollowsItsFormula)
{
  std::mt19937 random(1971);
  for (int widthClass : {8, 16, 32}) {
    const int width = 37, height = 9;
    std::vector<uint32_t> pixels(width * height);
    for (uint32_t& p : pixels) p = random();
    MEMIMG* image = Make(width, height, pixels);
    ASSERT_EQ(0, FilterMemImg(image, FilterGauss, widthClass, 350));
    std::vector<uint32_t> w = GaussFixedWeights(widthClass / 2, 3.5f);
    std::vector<uint32_t> across = ModelGaussPass(pixels, width, height, true, w);
    EXPECT_EQ(ModelGaussPass(across, width, height, false, w), Pixels(image)) << widthClass;
  }
}

TEST_F(Filters, GaussClassesAndKeptWeights)
{
  MEMIMG* image = Filled(4, 4, Grey(100));
  struct Case { int32_t width, widthClass; } cases[] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {64, 32}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, FilterMemImg(image, FilterGauss, c.width, 150));
    EXPECT_EQ(c.widthClass, g_filter.gauss.widthClass) << c.width;
  }
  // A move of 0.0001 keeps the weights; more than 0.0002 remakes them.
  FilterJob job = {};
  job.args.gaussClass = 32;
  ASSERT_EQ(0, CreateArgb32Image(1, 1, &job.sourceImage));
  ASSERT_EQ(0, CreateArgb32Image(1, 1, &job.destImage));
  float before = g_filter.gauss.weights[0];
  job.args.gaussP = 1.5001f;
  ASSERT_EQ(0, ApplyGaussFilter(&job));
  EXPECT_EQ(1.5f, g_filter.gauss.p);
  EXPECT_EQ(before, g_filter.gauss.weights[0]);
  job.args.gaussP = 1.6f;
  ASSERT_EQ(0, ApplyGaussFilter(&job));
  EXPECT_EQ(1.6f, g_filter.gauss.p);
  EXPECT_NE(before, g_filter.gauss.weights[0]);
  ReleaseFilterImages(&job);
}

TEST_F(Filters, DownScaleAveragesBlocksAndDropsTheRest)
{
  // 7 x 5 by 2: 3 x 2 output pixels at (1, 1) of the destination; column 6 and row 4 take no part.
  MEMIMG* source = Make(7, 5, {});
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) Set(source, x, y, x == 6 || y == 4 ? Grey(255) : Argb(4 * y, 10 * x, 3, 1 + x + y));
  MEMIMG* dest = Filled(5, 4, 0xDEADBEEF);
  ASSERT_EQ(0, RunMemImgFilter(0, source, nullptr, dest, 0, FilterDownScale, 0, 0, 7, 5, 0, 0, 0, 1, 1, 2));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++) {
      bool written = x >= 1 && x <= 3 && y >= 1 && y <= 2;
      int bx = 2 * (x - 1), by = 2 * (y - 1);
      // Each channel: the 2 x 2 sum >> 2.
      uint32_t expected = written ? Argb((4 * by * 2 + 4 * (by + 1) * 2) >> 2, (10 * bx * 2 + 10 * (bx + 1) * 2) >> 2, 3,
                                         (4 * (1 + bx + by) + 4) >> 2)
                                  : 0xDEADBEEF;
      EXPECT_EQ(expected, At(dest, x, y)) << x << "," << y;
    }
  // Factors 0-2 act as 2, 3-4 as 4, anything larger as 8: 16 / f pixels are written.
  struct Case { int32_t factor, effective; } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 8}};
  for (const Case& c : cases) {
    MEMIMG* big = Filled(16, 16, Grey(0x40));
    MEMIMG* out = Filled(16, 16, 0xDEADBEEF);
    ASSERT_EQ(0, RunMemImgFilter(0, big, nullptr, out, 0, FilterDownScale, 0, 0, 16, 16, 0, 0, 0, 0, 0, c.factor));
    int written = 16 / c.effective;
    EXPECT_EQ(Grey(0x40), At(out, written - 1, written - 1)) << c.factor;
    EXPECT_EQ(0xDEADBEEFu, At(out, written, 0)) << c.factor;
    EXPECT_EQ(0xDEADBEEFu, At(out, 0, written)) << c.factor;
  }
}

TEST_F(Filters, BrightClipDropsOrFillsOneSide)
{
  const uint32_t dark = Grey(16, 0x30), bright = Grey(192, 0x90), old = 0x11223344;
  const uint32_t fill = Argb(128, 0, 255, 0);
  struct Case { int32_t compare, fillFlag; uint32_t darkOut, brightOut; } cases[] = {
      {BrightClip::Less, 0, old, bright},    {BrightClip::Less, 1, fill, bright},
      {BrightClip::Greater, 0, dark, old},   {BrightClip::Greater, 1, dark, fill},
      {BrightClip::Less, 2, fill, bright},   // any non-zero flag fills
  };
  for (const Case& c : cases) {
    MEMIMG* source = Make(2, 1, {dark, bright});
    MEMIMG* dest = Filled(2, 1, old);
    ASSERT_EQ(0, RunMemImgFilter(0, source, nullptr, dest, 0, FilterBrightClip, 0, 0, 2, 1, 0, 0, 0, 0, 0, c.compare,
                                 128, c.fillFlag, 0x00FF00u, 128));
    EXPECT_EQ(c.darkOut, At(dest, 0, 0)) << c.compare << " fill " << c.fillFlag;
    EXPECT_EQ(c.brightOut, At(dest, 1, 0)) << c.compare << " fill " << c.fillFlag;
  }
  // The border is exclusive on both sides: a pixel of luminance exactly at it is kept.
  MEMIMG* at = Make(1, 1, {Argb(255, 0, 0, 0)});
  ASSERT_EQ(0, FilterMemImg(at, FilterBrightClip, BrightClip::Less, 0, 1, 0xFFFFFFu, 255));
  EXPECT_EQ(Argb(255, 0, 0, 0), At(at, 0, 0));
  // An unknown compare draws nothing and fails.
  MEMIMG* source = Make(1, 1, {dark});
  EXPECT_EQ(-1, FilterMemImg(source, FilterBrightClip, 3, 128, 0));
  EXPECT_EQ(dark, At(source, 0, 0));
}

TEST_F(Filters, HsbWorkedCases)
{
  struct Case { int32_t mode, hue, saturation, brightness; uint32_t in, out; } cases[] = {
      {0, 0, 0, 0, Argb(0x55, 255, 0, 0), Argb(0x55, 253, 0, 0)},  // L = 127 scales by 254 / 256
      {0, 120, 0, 0, Argb(255, 255, 0, 0), Argb(255, 0, 253, 0)},  // red turned to green
      {0, -90, 0, 0, Argb(255, 255, 0, 0), Argb(255, 127, 0, 253)},  // hue 1152: sector 4, f 128
      {2, -90, 0, 0, Argb(255, 255, 0, 0), Argb(255, 253, 0, 0)},  // other modes limit the hue to 0-360
      {0, 0, -255, 0, Argb(255, 255, 0, 0), Grey(127)},            // no saturation: grey of L
      {0, 0, 0, 255, Argb(255, 10, 200, 30), Grey(254)},           // full brightness: white, L = 255
      {0, 0, 0, -255, Argb(255, 10, 200, 30), Grey(0)},
      {1, 200, 0, 0, Grey(100), Grey(100)},                         // hue lock keeps greys for L <= 128
      {1, 200, 0, 0, Grey(255), Grey(254)},
      {1, 360, 0, 0, Argb(255, 0, 0, 255), Argb(255, 253, 0, 0)},  // hue 1536 wraps to red
      {0, 0, 0, 1000, Argb(255, 10, 200, 30), Grey(254)},           // beyond 255 acts as 255
      {0, 0, 51, 0, Argb(255, 200, 100, 100), Argb(255, 248, 50, 50)},  // s' = 1: S 120 -> 240, L 150
      // Hue lock in the middle of each sector, on a colour of L 127 and full saturation.
      {1, 30, 0, 0, Argb(255, 255, 0, 0), Argb(255, 253, 127, 0)},
      {1, 90, 0, 0, Argb(255, 255, 0, 0), Argb(255, 126, 253, 0)},
      {1, 150, 0, 0, Argb(255, 255, 0, 0), Argb(255, 0, 253, 127)},
      {1, 210, 0, 0, Argb(255, 255, 0, 0), Argb(255, 0, 126, 253)},
      {1, 270, 0, 0, Argb(255, 255, 0, 0), Argb(255, 127, 0, 253)},
      {1, 330, 0, 0, Argb(255, 255, 0, 0), Argb(255, 253, 0, 126)},
  };
  for (const Case& c : cases) {
    MEMIMG* image = Make(1, 1, {c.in});
    ASSERT_EQ(0, FilterMemImg(image, FilterHsb, c.mode, c.hue, c.saturation, c.brightness));
    EXPECT_EQ(c.out, At(image, 0, 0)) << std::hex << c.mode << " " << std::dec << c.hue << " " << c.saturation << " "
                                      << c.brightness;
  }
}

TEST_F(Filters, LevelRangesAndCurve)
{
  struct Case { int32_t inMin, inMax, gamma, outMin, outMax; uint8_t in, out; } cases[] = {
      {0, 255, 100, 0, 255, 255, 254},  // the output scale divides by 256
      {0, 255, 100, 0, 255, 128, 127},
      {0, 255, 100, 0, 255, 1, 0},
      {0, 255, 200, 0, 255, 64, 126},   // T[64] = sqrt(64 / 255) x 255 = 127
      {0, 255, 100, 255, 0, 200, 0},    // out min lowered to out max
      {0, 255, 100, 100, 200, 0, 100},
      {50, 150, 100, 0, 255, 40, 0},    // below the input range
      {50, 150, 100, 0, 255, 200, 254}, // above it
      {50, 150, 100, 0, 255, 100, 127}, // k = 50 x 256 / 100 = 128
      // An empty input range (min above max takes max) is a step just above it.
      {200, 100, 100, 0, 255, 50, 0},
      {200, 100, 100, 0, 255, 150, 254},
      {128, 128, 100, 0, 255, 127, 0},
      {128, 128, 100, 0, 255, 200, 254},
  };
  for (const Case& c : cases) {
    MEMIMG* image = Make(1, 1, {Argb(0x42, c.in, c.in, c.in)});
    ASSERT_EQ(0, FilterMemImg(image, FilterLevel, c.inMin, c.inMax, c.gamma, c.outMin, c.outMax));
    EXPECT_EQ(Argb(0x42, c.out, c.out, c.out), At(image, 0, 0))
        << c.inMin << "-" << c.inMax << " g" << c.gamma << " " << c.outMin << "-" << c.outMax << " in " << (int)c.in;
  }
}

TEST_F(Filters, TwoColorPicksByLuminance)
{
  const uint32_t one = 0xFF0000u, two = 0x0000FFu;
  MEMIMG* image = Make(3, 1, {Grey(0), Grey(127), Grey(200)});
  ASSERT_EQ(0, FilterMemImg(image, FilterTwoColor, 128, one, 0x40, two, 0xC0));
  EXPECT_EQ((std::vector<uint32_t>{Argb(0x40, 255, 0, 0), Argb(0x40, 255, 0, 0), Argb(0xC0, 0, 0, 255)}),
            Pixels(image));
  // Threshold 0: colour 2 everywhere, its alpha included.
  MEMIMG* zero = Make(2, 1, {Grey(0), Grey(255)});
  ASSERT_EQ(0, FilterMemImg(zero, FilterTwoColor, 0, one, 0x40, two, 0xC0));
  EXPECT_EQ((std::vector<uint32_t>{Argb(0xC0, 0, 0, 255), Argb(0xC0, 0, 0, 255)}), Pixels(zero));
}

TEST_F(Filters, GradientMapSamplesTheFirstRow)
{
  std::vector<uint32_t> row;
  for (uint32_t i = 0; i < 10; i++) row.push_back(Argb(0x10 + i, 20 * i, 0, 0));
  row.resize(20, Grey(77));  // the second row takes no part
  MEMIMG* gradient = Make(10, 2, row);
  struct Case { int32_t reverse; uint32_t in, out; } cases[] = {
      {0, Grey(255), row[(254 * 10) / 256]},  // white reaches entry 254 only
      {0, Grey(0), row[0]},
      {0, Grey(128), row[(127 * 10) / 256]},
      {1, Grey(0), row[(255 * 10) / 256]},   // reversed: entry 0 is the last sample
      {1, Grey(255), row[(1 * 10) / 256]},
  };
  for (const Case& c : cases) {
    MEMIMG* image = Make(1, 1, {c.in});
    ASSERT_EQ(0, FilterMemImg(image, FilterGradientMap, gradient, c.reverse));
    EXPECT_EQ(c.out, At(image, 0, 0)) << c.reverse << " " << std::hex << c.in;
  }
  MEMIMG* image = Make(1, 1, {Grey(9)});
  EXPECT_EQ(-1, FilterMemImg(image, FilterGradientMap, (MEMIMG*)nullptr, 0));
  MEMIMG released = {};
  EXPECT_EQ(-1, FilterMemImg(image, FilterGradientMap, &released, 0));
  EXPECT_EQ(Grey(9), At(image, 0, 0));
}

}  // namespace
