// The dispatcher: refused requests, clipping of the rectangle against both images (negative
// corners carry the destination and the blend area with them), and results that land at the
// destination position.
#include "filter_fixture.h"
#include "core/core_local.h"
#include "tests/support/engine_test.h"

namespace {

TEST_F(Filters, RefusedRequestsChangeNothing)
{
  MEMIMG* image = Filled(4, 4, Grey(60));
  // A zeroed MEMIMG plays the released image: it has no pixels behind it.
  MEMIMG released = {};
  MEMIMG* palette = new MEMIMG();
  // Handed to the fixture before the image is created, so TearDown frees it even if the assertion
  // below ends the test.
  images_.push_back(palette);
  ASSERT_EQ(0, CreateMemImg(palette, 4, 4, -1, 0, kMemImgXrgb8888, 1, 0, 0, nullptr));
  // Each row spoils one thing and leaves the rest of the request valid, so a failure points at the
  // check that let it through.
  struct Case { const char* what; int32_t blendFlag; MEMIMG *source, *blend, *dest; int32_t type, x2, y2; } cases[] = {
      {"released source", 0, &released, nullptr, image, FilterInvert, 4, 4},
      {"null destination", 0, image, nullptr, nullptr, FilterInvert, 4, 4},
      {"empty width", 0, image, nullptr, image, FilterInvert, 0, 4},
      {"empty height", 0, image, nullptr, image, FilterInvert, 4, -2},
      {"filter type 10", 0, image, nullptr, image, 10, 4, 4},
      {"filter type -1", 0, image, nullptr, image, -1, 4, 4},
      {"blend type 17", 1, image, image, image, 17, 4, 4},
      {"no blend graphic", 1, image, nullptr, image, BlendTypeNormal, 4, 4},
      {"released blend graphic", 1, image, &released, image, BlendTypeNormal, 4, 4},
      {"palette destination", 0, image, nullptr, palette, FilterInvert, 4, 4},
      {"palette source", 0, palette, nullptr, image, FilterInvert, 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(-1, RunMemImgFilter(c.blendFlag, c.source, c.blend, c.dest, 255, c.type, 0, 0, c.x2, c.y2, 0, 0, 0, 0, 0))
        << c.what;
    // The image takes part in each row as source, blend or destination, so this catches a request
    // that is refused only after some pixels were written.
    EXPECT_EQ(std::vector<uint32_t>(16, Grey(60)), Pixels(image)) << c.what;
  }
  EXPECT_EQ(-1, FilterMemImg(&released, FilterInvert));
}

TEST_F(Filters, ClippedToNothingSucceedsWithoutChange)
{
  // These rectangles have a positive size and merely miss an image, which gives 0, unlike the
  // empty ones above that give -1. In the last row the destination of -3 moves the start from 0 to
  // 3, where it meets x2 and leaves no columns.
  struct Case { const char* what; int32_t x1, y1, x2, y2, destX, destY; } cases[] = {
      {"right of the source", 4, 0, 8, 4, 0, 0},     {"below the source", 0, 5, 4, 9, 0, 0},
      {"left of the source", -6, 0, -1, 4, 0, 0},    {"destination beyond", 0, 0, 4, 4, 4, 0},
      {"destination below", 0, 0, 4, 4, 0, 7},       {"negative dest eats it", 0, 0, 3, 4, -3, 0},
  };
  for (const Case& c : cases) {
    // A new image for each row keeps a stray write in one from failing the next.
    MEMIMG* image = Filled(4, 4, Grey(60));
    EXPECT_EQ(0, RunMemImgFilter(0, image, nullptr, image, 0, FilterInvert, c.x1, c.y1, c.x2, c.y2, 0, 0, 0, c.destX,
                                 c.destY))
        << c.what;
    EXPECT_EQ(std::vector<uint32_t>(16, Grey(60)), Pixels(image)) << c.what;
  }
}

TEST_F(Filters, RectanglesLandAtTheDestinationPosition)
{
  // Source columns hold 10, 20, 30, 40; the destination is filled with 1 and Invert shows
  // which source pixel went where.
  const uint32_t kept = Grey(1);
  // Column 0 holds 10 and so reads 245 after Invert, column 3 holds 40 and reads 215. No result
  // equals the fill of 1, so an untouched pixel cannot pass for a filtered one.
  auto inverted = [](uint32_t column) { return Grey(255 - 10 * (column + 1)); };
  // With a start of -2 the two missing columns push the destination to 2, so source column 0 lands
  // there and columns 2 and 3 fall off the right edge. With a destination of -1 it is source
  // column 0 that is lost.
  struct Case { const char* what; int32_t x1, x2, destX; std::vector<uint32_t> row; } cases[] = {
      {"in place", 0, 4, 0, {inverted(0), inverted(1), inverted(2), inverted(3)}},
      {"shifted right, cut at the edge", 0, 4, 2, {kept, kept, inverted(0), inverted(1)}},
      {"negative start moves the destination", -2, 4, 0, {kept, kept, inverted(0), inverted(1)}},
      {"negative destination moves the start", 0, 4, -1, {inverted(1), inverted(2), inverted(3), kept}},
      {"inner part", 1, 3, 1, {kept, inverted(1), inverted(2), kept}},
      {"right limited to the source", 2, 9, 0, {inverted(2), inverted(3), kept, kept}},
  };
  for (const Case& c : cases) {
    MEMIMG* source = Make(4, 1, {Grey(10), Grey(20), Grey(30), Grey(40)});
    MEMIMG* dest = Filled(4, 1, kept);
    ASSERT_EQ(0, RunMemImgFilter(0, source, nullptr, dest, 0, FilterInvert, c.x1, 0, c.x2, 1, 0, 0, 0, c.destX, 0))
        << c.what;
    EXPECT_EQ(c.row, Pixels(dest)) << c.what;
  }
}

TEST_F(Filters, ClipMovesTheBlendAreaWithTheRectangle)
{
  // Calls the clipping directly, since the moved blend corner cannot be read off a filtered image.
  // First row: the start moves from -3 to 0 and takes blend and destination to 3; that leaves 7 of
  // the 10 destination columns, so x2 drops from 8 to 7.
  struct Case { int32_t x1, destX, factor; int32_t wantX1, wantX2, wantBlendX, wantDestX; } cases[] = {
      {-3, 0, 0, 0, 7, 3, 3},   // the start moves in; blend and destination follow, cut at 10
      {0, -2, 0, 2, 8, 2, 0},   // the destination moves in; start and blend follow
      {-1, -1, 0, 0, 8, 1, 0},  // the first move already brings the destination to 0
      {0, 6, 0, 0, 4, 0, 6},    // cut to the 10-wide destination
      {0, 6, 2, 0, 8, 0, 6},    // DownScale by 2: 8 / 2 pixels still fit
      {0, 8, 2, 0, 4, 0, 8},    // ... and at 8 only 2 do, from 4 source columns
  };
  for (const Case& c : cases) {
    FilterJob job = {};
    // Factor 0 marks a row without scaling. With DownScale the room left in the destination counts
    // factor times as many source columns.
    job.type = c.factor ? FilterDownScale : FilterInvert;
    job.args.factor = c.factor;
    job.x1 = c.x1, job.x2 = 8, job.y1 = 0, job.y2 = 1, job.destX = c.destX;
    // The source is 8 wide and the destination 10, both one row high. The result 1 means that
    // something is left to filter.
    ASSERT_EQ(1, ClipFilterJob(&job, 8, 1, 10, 1));
    EXPECT_EQ(c.wantX1, job.x1);
    EXPECT_EQ(c.wantX2, job.x2);
    EXPECT_EQ(c.wantBlendX, job.blendX);
    EXPECT_EQ(c.wantDestX, job.destX);
  }
}

TEST_F(Filters, SourceWithoutAlphaReadsOpaque)
{
  // The final 0 creates the source without an alpha channel, so the zero top bytes are not
  // transparency; taken as alpha they would turn the result black.
  MEMIMG* source = Make(2, 1, {0x00102030, 0x00FFFFFF}, 0);
  MEMIMG* dest = Make(2, 1, {});
  ASSERT_EQ(0, RunMemImgFilter(0, source, nullptr, dest, 0, FilterPremultipliedAlpha, 0, 0, 2, 1, 0, 0, 0, 0, 0));
  // Opaque still loses a little, because the product is shifted down by 8: 0x10 x 255 / 256 is
  // 15.9, stored as 0x0F, and 255 becomes 254.
  EXPECT_EQ((std::vector<uint32_t>{Argb(255, 0x0F, 0x1F, 0x2F), Grey(254)}), Pixels(dest));
}

}  // namespace

namespace {

// The allocator's totals line as the log writes it now.
std::string MemTotalsNow()
{
  // The log is started on the first call only; later calls just append another totals line to it.
  static bool started = false;
  if (!started) {
    LoadSystemApis();
    char directory[MAX_PATH] = "";
    GetFileCurrentDir(directory);
    SetLogFolderIfEmpty(directory);
    StartLog();
    started = true;
  }
  LogMemTotals();
  std::string log = ReadLogBytes();
  // Each call adds a line, so the search runs from the end to find the newest, which is cut at its
  // carriage return. If there is none the result is empty.
  size_t at = log.rfind("Total size:");
  return at == std::string::npos ? "" : log.substr(at, log.find('\r', at) - at);
}

TEST_F(Filters, RepeatedCallsKeepNothing)
{
  MEMIMG* source = Filled(24, 16, Argb(200, 90, 140, 30));
  MEMIMG* blend = Filled(24, 16, Argb(100, 10, 240, 70));
  MEMIMG* dest = Filled(24, 16, Grey(3));
  MEMIMG* gradient = Filled(8, 1, Grey(50));
  // Taken once the four images exist, so they count in both readings and only what the filter
  // calls keep can make a difference.
  std::string before = MemTotalsNow();
  // Without this, two empty results would compare equal and the test would pass having measured
  // nothing.
  ASSERT_NE("", before);
  for (int round = 0; round < 100; round++) {
    auto filter = [&](int32_t type, auto... args) {
      // The rectangle starts inside the source and lands at another position, so the clipping and
      // offset paths run too. Results are not checked here because two of the calls are meant to
      // fail, and a refusal must give its memory back as well.
      return RunMemImgFilter(0, source, nullptr, dest, 0, type, 1, 1, 20, 15, 0, 0, 0, 2, 0, args...);
    };
    filter(FilterMono, 30, -40);
    filter(FilterGauss, 32, 300);
    filter(FilterDownScale, 4);
    filter(FilterBrightClip, BrightClip::Less, 100, 1, 0xFF00FFu, 9);
    filter(FilterBrightClip, 7, 100, 0);                // refused by the routine
    filter(FilterHsb, 0, 45, 20, 10);
    filter(FilterInvert);
    filter(FilterLevel, 10, 240, 150, 5, 250);
    filter(FilterTwoColor, 90, 0xFFu, 10, 0xFF00u, 20);
    filter(FilterGradientMap, gradient, 1);
    filter(FilterGradientMap, (MEMIMG*)nullptr, 0);    // refused by the routine
    filter(FilterPremultipliedAlpha);
    // The last four arguments are the channel selectors that BlendTypeRgbaSelectMix reads; the
    // other tests run the remaining types without them.
    for (int32_t type = 0; type <= 16; type++)
      RunMemImgFilter(1, source, blend, dest, 180, type, 0, 0, 24, 16, 0, 0, 0, 0, 0, 0, 5, 2, 7);
  }
  EXPECT_EQ(before, MemTotalsNow());
}

}  // namespace

namespace {

// 16-bit images go through ARGB32 copies and back: Invert still maps every field v to its
// maximum - v, so two calls restore the image.
TEST_F(Filters, SixteenBitImagesRoundTrip)
{
  MEMIMG* image = new MEMIMG();
  images_.push_back(image);
  ASSERT_EQ(0, CreateMemImg(image, 64, 1, -1, 0, kMemImgRgb565, 0, 0, 0, nullptr));
  uint16_t* pixels = (uint16_t*)image->pixels;
  // Red climbs and blue falls through 0 to 31, each value twice, while green takes 0 to 63 once,
  // so each field meets its whole range. At i = 63 the pixel is 0xFFE0.
  for (uint32_t i = 0; i < 64; i++) pixels[i] = (uint16_t)((i >> 1) << 11 | i << 5 | (31 - (i >> 1)));
  std::vector<uint16_t> before(pixels, pixels + 64);
  ASSERT_EQ(0, FilterMemImg(image, FilterInvert));
  // Maximum - v is the same as flipping the bits of a field, 31 - v in five bits and 63 - v in
  // six, so the expected pixel is the complement of the whole word.
  for (uint32_t i = 0; i < 64; i++)
    EXPECT_EQ((uint16_t)(~before[i]), pixels[i]) << i;
  ASSERT_EQ(0, FilterMemImg(image, FilterInvert));
  EXPECT_EQ(before, std::vector<uint16_t>(pixels, pixels + 64));
}

}  // namespace
