// Colour formats, packing and unpacking, image sizes and single-pixel access.
#include "image/image.h"
#include "image/image_local.h"
#include <gtest/gtest.h>

namespace {

// Checks how ColorFormat fields are derived from channel masks, how colours are packed into and
// unpacked from those formats, and how image sizes are worked out and limited. MaskFormat supplies
// the mask-based formats, while other tests use the fixed initialisers. Some images are put
// together by hand over a local variable and must not be passed to ReleaseImage; those from the
// Create functions are released. The module and soft image tests work on state kept between calls,
// so each ends it again before returning.
ColorFormat MaskFormat(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  ColorFormat f;
  InitColorFormat(&f, bits, r, g, b, a, 0, 0, 0);
  return f;
}

}  // namespace

TEST(ColorFormat, InitColorFormatDerivesWidthsShiftsAndUnusedBits)
{
  ColorFormat f = MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
  EXPECT_EQ(8, f.redWidth);
  EXPECT_EQ(8, f.greenWidth);
  EXPECT_EQ(8, f.blueWidth);
  EXPECT_EQ(0, f.alphaWidth);
  EXPECT_EQ(16, f.redShift);
  EXPECT_EQ(8, f.greenShift);
  EXPECT_EQ(0u, f.alphaMask);
  // The unused bits are those that no mask claims: the three colour masks cover the low 24, which
  // leaves a run of 8 starting at bit 24.
  EXPECT_EQ(0xFF000000u, f.noChannelMask);
  EXPECT_EQ(24, f.noChannelShift);
  EXPECT_EQ(8, f.noChannelWidth);
  EXPECT_EQ(4, f.bytesPerPixel);

  // With no masks, the size comes from the channel count and width: 4 * 16 bits make 8 bytes.
  InitColorFormat(&f, 0, 0, 0, 0, 0, 4, 16, 1);
  EXPECT_EQ(8, f.bytesPerPixel);
  EXPECT_EQ(0, f.colorDepth);
  EXPECT_EQ(1, f.floatFlag);
}

TEST(ColorFormat, FixedInitialisersLeaveWhatTheyDoNotOwn)
{
  ColorFormat f;
  // The 0x5A fill marks each byte, so a field that still reads 0x5A was not written. Code that
  // needs such a field must set it itself.
  memset(&f, 0x5A, sizeof f);
  InitArgb32ColorFormat(&f);
  EXPECT_EQ(0x5A, f.noChannelShift);
  EXPECT_EQ(0x5A, f.palette[9].red);
  EXPECT_EQ(0u, f.noChannelMask);
  InitGrayColorFormat(&f);
  EXPECT_EQ(77, f.palette[77].green);
  EXPECT_EQ(0, f.palette[77].reserved);
  EXPECT_EQ(0xFF000000u, f.noChannelMask);
}

TEST(ColorFormat, UpdateUnusedBitsMask)
{
  ColorFormat f = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0);
  // A shift that does not fit the mask shows that only the mask is worked out again. The 5-5-5
  // masks cover 15 bits and leave 0x8000.
  f.noChannelShift = 3;
  EXPECT_EQ(0x8000u, UpdateUnusedBitsMask(&f)->noChannelMask);
  EXPECT_EQ(3, f.noChannelShift);
  f = MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0);
  EXPECT_EQ(0u, UpdateUnusedBitsMask(&f)->noChannelMask);
}

TEST(PackColor, FixedAndMaskFormats)
{
  ColorFormat f;
  InitArgb32ColorFormat(&f);
  EXPECT_EQ(0x40FF8000u, PackColor(&f, 255, 128, 0, 64));
  InitXrgb32ColorFormat(&f);
  // The alpha of 64 is dropped and the fourth byte is filled with 0xFF.
  EXPECT_EQ(0xFFFF8000u, PackColor(&f, 255, 128, 0, 64));
  f = MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0);
  EXPECT_EQ(0xFFFFu, PackColor(&f, 255, 255, 255, 9));
  // Inputs are taken as their low 8 bits.
  EXPECT_EQ(PackColor(&f, 0x1FF, 0, 0, 0), PackColor(&f, 0xFF, 0, 0, 0));
}

TEST(PackColor, TenBitChannelsAreFilledNotShiftedByNegativeCounts)
{
  // Taking an 8-bit value to 10 bits as a right shift by 8 - 10 would be a negative count, which
  // C++ leaves undefined. Full input must reach 1023, and 255 must reach 3 in the two alpha bits.
  ColorFormat f = MaskFormat(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000);
  EXPECT_EQ(0xFFFFFFFFu, PackColor(&f, 255, 255, 255, 255));
  EXPECT_EQ(0u, PackColor(&f, 0, 0, 0, 0));
  int r, g, b, a;
  UnpackColor(&f, 0xFFFFFFFF, &r, &g, &b, &a);
  EXPECT_EQ(255, r);
  EXPECT_EQ(255, a);
  PixelImage image = {};
  image.format = f;
  image.width = image.height = 1;
  image.pitch = 4;
  uint32_t pixel = 0x3FF00000;  // red at full scale
  image.pixels = (uint8_t*)&pixel;
  // Red 1023 comes back as 255, and the two clear top bits give alpha 0.
  EXPECT_EQ(0x00FF0000u, GetPixelArgbCode(&image, 0, 0));
}

TEST(PackColor, PaletteTakesTheFirstNearestEntry)
{
  ColorFormat f;
  memset(&f, 0, sizeof f);
  InitPaletteColorFormat(&f);
  // The grey filler is far from the colours asked for, so only entries 3 and 7 compete. They are
  // equal, and the lower index must win.
  for (int i = 0; i < 256; i++) f.palette[i] = PaletteEntry{200, 200, 200, 0};
  f.palette[3] = f.palette[7] = PaletteEntry{30, 20, 10, 0};
  EXPECT_EQ(3u, PackColor(&f, 10, 20, 30, 0));
  // Red is 2 away from both entries, so this tie is between inexact matches.
  EXPECT_EQ(3u, PackColor(&f, 12, 20, 30, 0));
}

TEST(UnpackColor, OneBitAlphaAndNullOutputs)
{
  ColorFormat f = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
  // Starting at -1 tells an output written as 0 from one that was never written.
  int r = -1, g = -1, b = -1, a = -1;
  UnpackColor(&f, 0x7C00, &r, &g, &b, &a);
  EXPECT_EQ(255, r);
  EXPECT_EQ(0, g);
  EXPECT_EQ(0, b);
  EXPECT_EQ(0, a);
  // Null outputs are skipped, so a caller can ask for a single channel.
  UnpackColor(&f, 0x8000, nullptr, nullptr, nullptr, &a);
  EXPECT_EQ(255, a);
  // 5-bit 16 scales to 16 * 255 / 31 = 131.
  UnpackColor(&f, 16 << 10, &r, nullptr, nullptr, nullptr);
  EXPECT_EQ(131, r);
}

TEST(PixelImage, CreateSizesAndRelease)
{
  PixelImage source = {}, image = {};
  InitRgb24ColorFormat(&source.format);
  ASSERT_EQ(0, CreateImageLike(3, 2, &source, &image));
  // Three pixels of 3 bytes make 9, rounded up to a multiple of 4, and two such rows make 24.
  EXPECT_EQ(12, image.pitch);
  EXPECT_EQ(24, GetImageDataSize(&image));
  ReleaseImage(&image);
  EXPECT_EQ(nullptr, image.pixels);
  EXPECT_EQ(0, image.width);
  ASSERT_EQ(0, CreateXrgb32Image(64, 64, &image));
  EXPECT_EQ(16384, GetImageDataSize(&image));
  ReleaseImage(&image);
  // Sizes whose product leaves the 31-bit range are refused, not wrapped.
  EXPECT_EQ(-1, CreateArgb32Image(70000, 70000, &image));
  // A refused size leaves no buffer behind, so there is nothing to release.
  EXPECT_EQ(nullptr, image.pixels);
  EXPECT_EQ(-1, CreateArgb32Image(-4, 4, &image));
}

TEST(PixelImage, DataSizeOfMipChains)
{
  PixelImage image = {};
  InitArgb32ColorFormat(&image.format);
  image.format.kind = ColorKindDxt5;
  image.width = image.height = 256;
  image.mipCount = 9;
  EXPECT_EQ(87408, GetImageDataSize(&image));
  // A non-square chain: levels 256x64 .. 1x1 take 8192, 2048, 512, 128, 32, then 8x2 is
  // two blocks (16) and 4x1, 2x1, 1x1 one block each.
  image.format.kind = ColorKindDxt1;
  image.height = 64;
  EXPECT_EQ(8192 + 2048 + 512 + 128 + 32 + 16 + 8 + 8 + 8, GetImageDataSize(&image));
  // A kind without a known block size gives -1 and not a guess.
  image.format.kind = 6;
  EXPECT_EQ(-1, GetImageDataSize(&image));
}

TEST(PixelImage, SingleImagePixels)
{
  PixelImage image = {};
  ASSERT_EQ(0, CreateArgb32Image(2, 2, &image));
  ClearImageRect(&image, 0, 0, 2, 2);
  EXPECT_EQ(-1, SetImagePixel(&image, -1, 0, 1, 2, 3, 4));
  // Row 2 is the first one past a height of 2. The read that follows shows that the refused calls
  // wrote nothing.
  EXPECT_EQ(-1, SetImagePixel(&image, 0, 2, 1, 2, 3, 4));
  EXPECT_EQ(0u, GetPixelArgbCode(&image, 0, 0));
  ASSERT_EQ(0, SetImagePixel(&image, 1, 1, 10, 20, 30, 40));
  // The code is alpha, red, green, blue from the top: 40, 10, 20, 30 are 0x28, 0x0A, 0x14, 0x1E.
  EXPECT_EQ(0x280A141Eu, GetPixelArgbCode(&image, 1, 1));
  int r, g, b, a;
  ASSERT_EQ(0, GetImagePixel(&image, 1, 1, &r, &g, &b, &a));
  EXPECT_EQ(10, r);
  EXPECT_EQ(40, a);
  ReleaseImage(&image);

  PixelImage palette = {};
  InitPaletteColorFormat(&palette.format);
  // Blue is stored first, so the entry reads back as red 1 and blue 3. A palette image has no
  // alpha, which reads as 0.
  palette.format.palette[5] = PaletteEntry{3, 2, 1, 0};
  uint8_t index = 5;
  palette.width = palette.height = 1;
  palette.pitch = 4;
  palette.pixels = &index;
  ASSERT_EQ(0, GetImagePixel(&palette, 0, 0, &r, &g, &b, &a));
  EXPECT_EQ(1, r);
  EXPECT_EQ(3, b);
  EXPECT_EQ(0, a);
}

TEST(ImageModule, StartAndEndFlags)
{
  EXPECT_EQ(0, InitImageModule());
  // A second start or a second end is refused with -1, so the calls must come in pairs.
  EXPECT_EQ(-1, InitImageModule());
  EXPECT_EQ(0, TermImageModule());
  EXPECT_EQ(-1, TermImageModule());
}

TEST(SoftImages, LifecycleWithoutHandles)
{
  // Ending before any start fails, so this test relies on the handles not being set up when it
  // begins.
  EXPECT_EQ(-1, TermSoftImageHandles());
  EXPECT_EQ(0, InitSoftImageHandles());
  EXPECT_EQ(-1, InitSoftImageHandles());
  // Deleting with no images present counts as success.
  EXPECT_EQ(0, DeleteAllSoftImages());
  EXPECT_EQ(0, TermSoftImageHandles());
}

TEST(CheckedSize, RefusesNegativeAndOverflowingProducts)
{
  EXPECT_EQ(24, CheckedSize({2, 3, 4}));
  // A zero factor gives 0 even where the other factors alone would overflow.
  EXPECT_EQ(0, CheckedSize({0, 1 << 30, 1 << 30}));
  EXPECT_EQ(-1, CheckedSize({-1, 4}));
  // The product is 2 to the power 32, which would wrap to 0 in 32 bits and pass for an empty
  // image.
  EXPECT_EQ(-1, CheckedSize({65536, 65536}));
  // The limit itself is still allowed, and one byte more is refused.
  EXPECT_EQ(kMaxImageBytes, CheckedSize({16384, 16384, 2}));
  EXPECT_EQ(-1, CheckedSize({kMaxImageBytes + 1}));
}
