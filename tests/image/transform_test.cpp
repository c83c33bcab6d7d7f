// Mirroring, turning, halving, scaled copies and YUV frame conversion.
#include "image/image.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

// Views the pixel buffer as one flat array, so pixel (x, y) is index y * width + x. This holds
// only for 32-bit formats, whose rows follow one another without padding.
uint32_t* Argb(PixelImage* image) { return (uint32_t*)image->pixels; }

// Each pixel's value is its own index, so after a transform the value tells which pixel landed
// there. The caller owns the buffer and must pass the image to ReleaseImage.
PixelImage NumberedImage(int width, int height)
{
  PixelImage image = {};
  EXPECT_EQ(0, CreateArgb32Image(width, height, &image));
  for (int i = 0; i < width * height; i++) Argb(&image)[i] = (uint32_t)i;
  return image;
}

}  // namespace

TEST(MirrorAndRotate, InPlace)
{
  // With an odd width the middle pixel, 2, has to stay where it is.
  PixelImage image = NumberedImage(5, 1);
  EXPECT_EQ(0, MirrorImageX(&image));
  EXPECT_EQ((std::vector<uint32_t>{4, 3, 2, 1, 0}), std::vector<uint32_t>(Argb(&image), Argb(&image) + 5));
  ReleaseImage(&image);

  // Odd in both directions: index i must end up holding 8 - i, so the middle row is reversed
  // within itself and the centre pixel 4 stays.
  image = NumberedImage(3, 3);
  EXPECT_EQ(0, RotateImage180(&image));
  EXPECT_EQ(5u, Argb(&image)[3]);  // (0, 1) <- (2, 1)
  EXPECT_EQ(3u, Argb(&image)[5]);
  EXPECT_EQ(4u, Argb(&image)[4]);
  EXPECT_EQ(8u, Argb(&image)[0]);
  image.width = 0;
  EXPECT_EQ(-1, MirrorImageX(&image));
  image.format.kind = ColorKindDxt1;
  EXPECT_EQ(-1, RotateImage180(&image));
  // The struct still owns its buffer, so the altered fields are put back before the release.
  image.format.kind = 0;
  image.width = 3;
  ReleaseImage(&image);
}

TEST(ShrinkPixelsHalf, AveragesPerChannel)
{
  ColorFormat argb, rgb565, rgb24;
  InitArgb32ColorFormat(&argb);
  InitColorFormat(&rgb565, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0);
  InitRgb24ColorFormat(&rgb24);
  // Two opaque black pixels above two transparent ones: alpha averages to 510 / 4 = 127.5 and is
  // cut to 127, 0x7F.
  uint32_t block[4] = {0xFF000000, 0xFF000000, 0x00000000, 0x00000000}, out = 0;
  EXPECT_EQ(0, ShrinkPixelsHalf(&argb, &out, 4, block, 8, 0, 0, 0, 0, 2, 2));
  EXPECT_EQ(0x7F000000u, out);
  // A source block is at most 2 by 2 pixels; a width of 3 is refused.
  EXPECT_EQ(-1, ShrinkPixelsHalf(&argb, &out, 4, block, 8, 0, 0, 0, 0, 3, 2));

  // Green is 63 and 0, which averages to 31. Halving the whole 16-bit word would give 0x3F0
  // instead, with green's lowest bit spilling into blue, so the channels have to be separated
  // first.
  uint16_t pair[2] = {0x07E0, 0x0000}, half = 0;
  EXPECT_EQ(0, ShrinkPixelsHalf(&rgb565, &half, 2, pair, 4, 0, 0, 0, 0, 2, 1));
  EXPECT_EQ(31 << 5, half);
  // A column pair averages rows.
  EXPECT_EQ(0, ShrinkPixelsHalf(&rgb565, &half, 2, pair, 2, 0, 0, 0, 0, 1, 2));
  EXPECT_EQ(31 << 5, half);
  uint32_t pixels[2] = {0x11223344, 0x55667788}, single = 0;
  // A block of one pixel is copied unchanged. The source x of 1 selects the second pixel.
  EXPECT_EQ(0, ShrinkPixelsHalf(&argb, &single, 4, pixels, 8, 0, 0, 1, 0, 1, 1));
  EXPECT_EQ(0x55667788u, single);
  // Other depths: a single pixel writes nothing, anything larger is refused.
  uint8_t rgb[6] = {1, 2, 3, 4, 5, 6}, one[3] = {};
  EXPECT_EQ(0, ShrinkPixelsHalf(&rgb24, one, 3, rgb, 6, 0, 0, 1, 0, 1, 1));
  EXPECT_EQ(0, one[0]);
  EXPECT_EQ(-1, ShrinkPixelsHalf(&rgb24, one, 3, rgb, 6, 0, 0, 0, 0, 2, 1));
}

TEST(StretchImageRect, NearestBilinearAndChecks)
{
  PixelImage src = NumberedImage(2, 2), dst = {};
  ASSERT_EQ(0, CreateArgb32Image(4, 4, &dst));
  // Four distinct opaque values, so each sampled pixel can be traced to one source pixel.
  for (int i = 0; i < 4; i++) Argb(&src)[i] = 0xFF000000u | (uint32_t)(i + 1) * 0x10;
  // Nearest sampling doubles each source pixel into a 2 by 2 block: index 5 is (1, 1) and comes
  // from (0, 0), index 2 is (2, 0) and comes from (1, 0).
  EXPECT_EQ(0, StretchImageRect(0, 0, 2, 2, &src, 0, 0, 4, 4, &dst, 0));
  EXPECT_EQ(Argb(&src)[0], Argb(&dst)[5]);
  EXPECT_EQ(Argb(&src)[1], Argb(&dst)[2]);
  EXPECT_EQ(Argb(&src)[3], Argb(&dst)[15]);

  // At fx = fy = 0 the weights sum to 65534, so 255 becomes 254.
  for (int i = 0; i < 4; i++) Argb(&src)[i] = 0xFFFF0000;
  EXPECT_EQ(0, StretchImageRect(0, 0, 2, 2, &src, 0, 0, 4, 4, &dst, 1));
  EXPECT_EQ(0xFEFE0000u, Argb(&dst)[0]);

  // A marker value: refused calls must leave the destination untouched. The first asks for 3
  // columns of a 2-column source, the second for a destination of zero width.
  Argb(&dst)[0] = 7;
  EXPECT_EQ(-1, StretchImageRect(0, 0, 3, 2, &src, 0, 0, 4, 4, &dst, 0));
  EXPECT_EQ(-1, StretchImageRect(0, 0, 2, 2, &src, 0, 0, 0, 4, &dst, 0));
  EXPECT_EQ(7u, Argb(&dst)[0]);

  // Equal sizes copy with conversion, as CopyImageRect does.
  PixelImage rgb = {};
  // Only lends its format to CreateImageLike; it has no pixels of its own and needs no release.
  PixelImage model = {};
  InitRgb24ColorFormat(&model.format);
  ASSERT_EQ(0, CreateImageLike(2, 2, &model, &rgb));
  // Stored blue first, this gives the bytes 0x44, 0x33, 0x22; the alpha 0x11 has no place in 24
  // bits.
  Argb(&src)[0] = 0x11223344;
  EXPECT_EQ(0, StretchImageRect(0, 0, 2, 2, &src, 0, 0, 2, 2, &rgb, 0));
  EXPECT_EQ(0x44, rgb.pixels[0]);
  EXPECT_EQ(0x22, rgb.pixels[2]);
  ReleaseImage(&rgb);
  ReleaseImage(&src);
  ReleaseImage(&dst);
}

struct YuvCase {
  int y, u, v;
  int blue, green, red;
};

// 128 is neutral chroma, so the first two rows are plain grey levels. In the third, blue is 128 +
// 1.772 * 127, clamped to 255, and green is 128 - 0.344 * 127 = 84. In the fourth, red is 76 +
// 1.402 * 127 = 254.
static const YuvCase kYuvCases[] = {
    {255, 128, 128, 255, 255, 255},
    {0, 128, 128, 0, 0, 0},
    {128, 255, 128, 255, 84, 128},
    {76, 85, 255, 0, 0, 254},
};

TEST(YuvFrames, PixelArithmeticInEveryLayout)
{
  PixelImage image = {};
  ASSERT_EQ(0, CreateXrgb32Image(4, 2, &image));
  for (const YuvCase& c : kYuvCases) {
    SCOPED_TRACE(c.y);
    uint8_t y = (uint8_t)c.y, u = (uint8_t)c.u, v = (uint8_t)c.v;
    // Each layout holds the same single colour in a 4 by 2 frame: 8 luma bytes plus 4 chroma bytes
    // when planar, 16 bytes when packed. YV12 stores its V plane before U. NV12 and NV11 have
    // identical bytes at this size, though NV12 shares chroma between rows and NV11 does not.
    struct Layout {
      int (*fn)(const void*, int32_t, int32_t, PixelImage*);
      std::vector<uint8_t> frame;
    } layouts[] = {
        {CopyYV12FrameToImage, {y, y, y, y, y, y, y, y, v, v, u, u}},
        {CopyNV12FrameToImage, {y, y, y, y, y, y, y, y, u, v, u, v}},
        {CopyNV11FrameToImage, {y, y, y, y, y, y, y, y, u, v, u, v}},
        {CopyYUY2FrameToImage, {y, u, y, v, y, u, y, v, y, u, y, v, y, u, y, v}},
        {CopyUYVYFrameToImage, {u, y, v, y, u, y, v, y, u, y, v, y, u, y, v, y}},
        {CopyYVYUFrameToImage, {y, v, y, u, y, v, y, u, y, v, y, u, y, v, y, u}},
    };
    for (const Layout& layout : layouts) {
      // Clears all 4 * 2 * 4 bytes, so pixels left by the previous layout cannot satisfy the
      // checks.
      memset(image.pixels, 0, 32);
      EXPECT_EQ(0, layout.fn(layout.frame.data(), 4, 2, &image));
      for (int i = 0; i < 8; i++) {
        const uint8_t* p = image.pixels + i * 4;
        EXPECT_EQ(c.blue, p[0]);
        EXPECT_EQ(c.green, p[1]);
        EXPECT_EQ(c.red, p[2]);
        // The fourth byte must be filled with 255 although the format is XRGB.
        EXPECT_EQ(255, p[3]);
      }
    }
  }
  ReleaseImage(&image);
}

TEST(YuvFrames, LumaStepsAndReddishGrey)
{
  PixelImage image = {};
  ASSERT_EQ(0, CreateXrgb32Image(4, 2, &image));
  const uint8_t yuy2[16] = {10, 128, 20, 128, 30, 128, 40, 128, 10, 128, 20, 128, 30, 128, 40, 128};
  CopyYUY2FrameToImage(yuy2, 4, 2, &image);
  // With neutral chroma green equals luma, so this shows that two pixels sharing one chroma pair
  // still keep their own luma.
  for (int i = 0; i < 4; i++) EXPECT_EQ(10 * (i + 1), image.pixels[i * 4 + 1]);
  // V of 255 adds 1.402 * 127 = 178 to red: luma 10 gives 188, while luma 250 would give 428 and
  // must clamp to 255.
  const uint8_t yv12[12] = {10, 100, 250, 0, 0, 0, 0, 0, 255, 255, 128, 128};
  CopyYV12FrameToImage(yv12, 4, 2, &image);
  EXPECT_EQ(10 + 178, image.pixels[2]);
  EXPECT_EQ(255, image.pixels[2 * 4 + 2]);
  ReleaseImage(&image);
}
