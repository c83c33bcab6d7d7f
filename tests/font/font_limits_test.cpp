// Fonts at the edges of their sizes, edges and glyph counts, with every engine block before a
// no-access page: requests whose cache cannot be laid out are refused, and every font that is
// made caches and draws its glyphs (ring wraps included) without reaching past a block.
#include <gtest/gtest.h>
#include <climits>
#include <random>
#include <vector>
#include "core/core_local.h"
#include "font/font_local.h"
#include "graphics/graphics.h"
#include "softrender/softrender.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"

namespace {

class FontLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    ASSERT_EQ(StartTestEngine("FontLimitsTest"), 0);
    ASSERT_EQ(IsDeviceInUse(), 1);
    SetDrawTarget(DrawTargetBack);
  }
  static void TearDownTestSuite() { ShutdownEngine(); }
};

struct Request {
  int32_t size, type, edge, count, memory;
};

HandleId MakeFont(const Request& r)
{
  FontCreateParams options = {r.memory, 0, r.count};
  return NewFontHandle(&options, nullptr, r.size, -1, r.type, -1, r.edge, 0, -1, 0);
}

// Caches and draws texts that wrap a small ring, into a memory image or through the device.
void DrawWith(HandleId h)
{
  static const char* const kTexts[] = {"AgQ|_", "\x8a\xbf\x8e\x9a \x81\x40\x82\xa0", "abcdefghijklmnopqrstuvwxyz0123456789",
                                       "W\nW\tW\x7f"};
  FontRecord* font = GetFontRecord(h);
  ASSERT_NE(font, nullptr);
  std::vector<uint32_t> pixels(256 * 128);
  MEMIMG image = {};
  ASSERT_EQ(CreateMemImg(&image, 256, 128, 256 * 4, 0, kMemImgXrgb8888, 0, 1, 0, pixels.data()), 0);
  RECT clip = {0, 0, 256, 128};
  for (const char* text : kTexts) {
    for (int32_t vertical : {0, 1}) {
      if (font->useTexture) DrawTextWithFont(-3, 5, text, 0xFFFFFF, h, 0xFF, vertical);
      else RenderText(1, -3, 5, 0, 1.0, 1.0, text, 0xFFFFFF, &image, &clip, 1, h, 0xFF, -1, vertical, nullptr);
    }
  }
  ReleaseMemImg(&image);
}

TEST_F(FontLimits, RequestsWhoseCacheCannotBeLaidOutAreRefused)
{
  const Request refused[] = {
      {65535, 0, -1, 0, 1},   {6000, 0, -1, 0, 0},     {6000, 0, -1, 0, 1},      {5000, 0x23, -1, 0, 1},
      {-2, 0, -1, 0, 1},      {INT_MIN, 0, -1, 0, 0},  {16, 1, -2, 0, 1},        {16, 1, 4000, 0, 0},
      {16, 1, 17, 0, 1},      {16, 0, INT_MIN, 0, 1},  {16, 0, -1, -1, 1},       {16, 0, -1, -1, 0},
      {16, 0, -1, INT_MAX, 0}, {16, 0, -1, INT_MAX, 1}, {16, 0, -1, kGlyphSlotMax + 1, 1},
  };
  for (const Request& r : refused) {
    SCOPED_TRACE(testing::Message() << "size " << r.size << " type " << r.type << " edge " << r.edge << " count "
                                    << r.count << " memory " << r.memory);
    HandleId h = MakeFont(r);
    EXPECT_EQ(h, -1);
    if (h != -1) RemoveFontHandle(h);
  }
}

TEST_F(FontLimits, FontsAtTheEdgesCacheAndDrawInsideTheirBlocks)
{
  const Request edges[] = {
      {0, 0, -1, 0, 1},          {1, 0x23, 16, 1, 1},      {16, 3, 4, kGlyphSlotMax, 0}, {16, 0x13, 16, 1, 0},
      {2, 1, 0, 2, 0},           {300, 0x12, 4, 2, 0},     {300, 3, 5, 0, 1},            {1000, 0, -1, 1, 1},
      {16, 2, -1, kGlyphSlotMax, 1},
  };
  for (const Request& r : edges) {
    SCOPED_TRACE(testing::Message() << "size " << r.size << " type " << r.type << " edge " << r.edge << " count "
                                    << r.count << " memory " << r.memory);
    HandleId h = MakeFont(r);
    ASSERT_NE(h, -1);
    DrawWith(h);
    RemoveFontHandle(h);
  }
  EXPECT_EQ(CheckAllMemBlocks(), 0);
}

// Fixed-seed requests over sizes, types, edges and counts near their limits, both caches, in
// parts that the test run's parts share out; each request has a seed of its own.
enum { kRandomRequestParts = 3, kRandomRequestsPerPart = 20 };
class FontLimitRequests : public FontLimits, public testing::WithParamInterface<int> {};

TEST_P(FontLimitRequests, RandomRequestsCacheAndDrawInsideTheirBlocks)
{
  const int32_t sizes[] = {-1, 0, 1, 3, 7, 16, 33, 64, 129};  // cells up to 176 with an edge of 16
  const int32_t types[] = {-1, 0, 1, 2, 3, 0x12, 0x13, 0x22, 0x23, 0x10, 7};
  const int32_t edgeSizes[] = {-1, 0, 1, 2, 3, 4, 5, 15, 16};
  const int32_t counts[] = {0, 1, 2, 3, 9, 10, 11, 24, 100};
  for (int i = GetParam() * kRandomRequestsPerPart; i < (GetParam() + 1) * kRandomRequestsPerPart; i++) {
    std::mt19937 random(20261215 + i);
    Request r = {sizes[random() % 9], types[random() % 11], edgeSizes[random() % 9], counts[random() % 9], (int32_t)(random() % 2)};
    SCOPED_TRACE(testing::Message() << "run " << i << ": size " << r.size << " type " << r.type << " edge " << r.edge
                                    << " count " << r.count << " memory " << r.memory);
    HandleId h = MakeFont(r);
    ASSERT_NE(h, -1);
    DrawWith(h);
    RemoveFontHandle(h);
  }
  EXPECT_EQ(CheckAllMemBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, FontLimitRequests, testing::Range(0, (int)kRandomRequestParts));

}  // namespace
