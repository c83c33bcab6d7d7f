// Block-compressed graphics whose sides are not multiples of 4, on the real device with every
// engine block before a no-access page: the transfer copies only the blocks the image keeps.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "graphics/graphics_services.h"
#include "tests/graphics/pixel_fixtures.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"

namespace {

void PutU32(std::vector<uint8_t>* b, uint32_t v)
{
  for (int i = 0; i < 4; i++) b->push_back((uint8_t)(v >> (8 * i)));
}

// A DDS file of the DXT kind, as an encoder writes it: (w + 3) / 4 x (h + 3) / 4 blocks, all
// of one colour (end colours equal, every index 0).
std::vector<uint8_t> SolidDds(int kind, uint32_t width, uint32_t height, uint16_t colour565)
{
  std::vector<uint8_t> file = {'D', 'D', 'S', ' '};
  uint32_t header[31] = {124, 0x1007, height, width};
  header[18] = 32;
  header[19] = 0x4;
  header[20] = 'D' | 'X' << 8 | 'T' << 16 | (uint32_t)('0' + kind) << 24;
  header[26] = 0x1000;
  for (uint32_t word : header) PutU32(&file, word);
  size_t blocks = (size_t)((width + 3) / 4) * ((height + 3) / 4);
  for (size_t i = 0; i < blocks; i++) {
    if (kind != 1) file.insert(file.end(), {0xFF, 0xFF, 0, 0, 0, 0, 0, 0});  // alpha 255 in DXT5
    file.insert(file.end(), {(uint8_t)colour565, (uint8_t)(colour565 >> 8), (uint8_t)colour565,
                             (uint8_t)(colour565 >> 8), 0, 0, 0, 0});
  }
  return file;
}

class DxtSides : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    SetScreenMode(640, 480, 32, 60);
    ASSERT_EQ(StartTestEngine("DxtSidesTest"), 0);
    ASSERT_EQ(IsDeviceInUse(), 1);
    SetDrawTarget(DrawTargetBack);
  }
  static void TearDownTestSuite() { ShutdownEngine(); }
};

TEST_F(DxtSides, OnlyTheWholeBlocksAreCopied)
{
  struct Case {
    int kind;
    uint32_t width, height;
    size_t fileBytes;
  } cases[] = {{1, 37, 23, 608}, {5, 37, 23, 1088}, {1, 6, 6, 160}, {5, 4, 9, 176}, {1, 3, 3, 136}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "DXT" << c.kind << " " << c.width << " x " << c.height);
    std::vector<uint8_t> file = SolidDds(c.kind, c.width, c.height, 0xF800);
    ASSERT_EQ(c.fileBytes, file.size());
    GraphicLoadParams params;
    GetGraphicLoadParams(&params);
    int32_t g = LoadGraphicFromMemory(&params, -1, file.data(), (int32_t)file.size());
    ASSERT_NE(g, -1);
    ClearDrawTarget();
    EXPECT_EQ(DrawGraphic(10, 10, g, 0), 0);
    // The top-left texel belongs to a whole block where the image has one.
    std::vector<uint32_t> pixel = ReadScreenArea(RECT{10, 10, 11, 11});
    ASSERT_EQ(pixel.size(), 1u);
    if (c.width >= 4 && c.height >= 4) {
      EXPECT_EQ(pixel[0], 0xFF0000u);
    }
    DeleteGraphic(g);
  }
}

}  // namespace
