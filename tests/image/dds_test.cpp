// DDS files and block decoding.
#include "image_fixtures.h"
#include <gtest/gtest.h>

namespace {

// Decodes one block of the given kind into a 4 x 4 ARGB32 image.
PixelImage DecodeOneBlock(int kind, const Bytes& block)
{
  PixelImage image = {};
  InitArgb32ColorFormat(&image.format);
  // Width and height of 4 make exactly one block. Decoding must reset the kind to 0 and set the
  // pitch to 4 pixels of 4 bytes.
  image.format.kind = (uint8_t)kind;
  image.width = image.height = 4;
  // A block of 8 or 16 bytes cannot hold the 64 decoded bytes, so DecompressImage has to replace
  // this buffer. That is why it comes from MemAlloc and not from the vector. The caller owns the
  // returned image and must release it.
  image.pixels = (uint8_t*)MemAlloc((int32_t)block.size(), __FILE__, __LINE__);
  memcpy(image.pixels, block.data(), block.size());
  EXPECT_EQ(0, DecompressImage(&image));
  EXPECT_EQ(0, image.format.kind);
  EXPECT_EQ(16, image.pitch);
  return image;
}

// Counts texels row by row, which works because the decoded rows have no padding.
uint32_t Texel(const PixelImage& image, int i) { return ((const uint32_t*)image.pixels)[i]; }

}  // namespace

TEST(DecompressImage, Dxt1FourAndThreeColourBlocks)
{
  // The endpoints are little-endian 5-6-5, white then black. The first is larger, which selects
  // four colours. 0xE4 holds the indices 0, 1, 2, 3 from its low bits up, so texels 2 and 3 are
  // the two-thirds and one-third mixes, 170 and 85.
  PixelImage image = DecodeOneBlock(ColorKindDxt1, {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0, 0, 0});
  EXPECT_EQ(0xFFFFFFFFu, Texel(image, 0));
  EXPECT_EQ(0xFF000000u, Texel(image, 1));
  EXPECT_EQ(0xFFAAAAAAu, Texel(image, 2));
  EXPECT_EQ(0xFF555555u, Texel(image, 3));
  ReleaseImage(&image);
  // Now the first endpoint, 0, is smaller than 0xF800, which selects three colours. Index 2 is the
  // average, red 255 / 2 = 127, and index 3 is transparent but keeps that average as its colour.
  image = DecodeOneBlock(ColorKindDxt1, {0x00, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0});
  EXPECT_EQ(0xFF7F0000u, Texel(image, 2));
  EXPECT_EQ(0x007F0000u, Texel(image, 3));
  ReleaseImage(&image);
}

TEST(DecompressImage, Dxt5AndDxt3Alpha)
{
  // Texel i takes alpha index i (0-7) in the first group.
  Bytes block = {255, 0, 0x88, 0xC6, 0xFA, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  PixelImage image = DecodeOneBlock(ColorKindDxt5, block);
  // With the first alpha larger there are six steps between the ends: index 2 is 6 * 255 / 7 = 218
  // and index 7 is 255 / 7 = 36.
  EXPECT_EQ(218u, Texel(image, 2) >> 24);
  EXPECT_EQ(36u, Texel(image, 7) >> 24);
  ReleaseImage(&image);
  // Swapping the ends selects the other mode, with four steps between them: index 2 is 255 / 5 =
  // 51, and indices 6 and 7 are fixed at 0 and 255.
  block[0] = 0;
  block[1] = 255;
  image = DecodeOneBlock(ColorKindDxt5, block);
  EXPECT_EQ(51u, Texel(image, 2) >> 24);
  EXPECT_EQ(0u, Texel(image, 6) >> 24);
  EXPECT_EQ(255u, Texel(image, 7) >> 24);
  ReleaseImage(&image);
  // Each texel has four bits of alpha, low nibble first, scaled by 17: F, 0, A, 5 give 255, 0,
  // 170, 85.
  image = DecodeOneBlock(ColorKindDxt3, {0x0F, 0x5A, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  EXPECT_EQ(255u, Texel(image, 0) >> 24);
  EXPECT_EQ(0u, Texel(image, 1) >> 24);
  EXPECT_EQ(170u, Texel(image, 2) >> 24);
  EXPECT_EQ(85u, Texel(image, 3) >> 24);
  ReleaseImage(&image);
}

TEST(DecompressImage, PremultipliedColourWithZeroAlphaDoesNotDivide)
{
  // DXT2: alpha 0 for texel 0, 0x8 (136) for texel 1; colour 0x4208 = (65, 64, 65).
  PixelImage image = DecodeOneBlock(ColorKindDxt2, {0x80, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x42, 0x08, 0x42, 0, 0, 0, 0});
  // There is nothing to divide by at alpha 0, so the stored colour comes through unchanged.
  EXPECT_EQ(0x00414041u, Texel(image, 0));
  // Elsewhere the colour is divided by its alpha: 65 * 255 / 136 = 121.
  EXPECT_EQ(65u * 255 / 136, (Texel(image, 1) >> 16) & 0xFF);
  ReleaseImage(&image);
}

TEST(LoadDdsImage, BlockCompressedChainKeepsItsLevels)
{
  DdsSpec spec;
  spec.flags = 0x20000;
  spec.width = spec.height = 256;
  spec.mipCount = 9;
  spec.fourCc = FourCc("DXT5");
  spec.caps = 0x400008;
  // The levels from 256 to 8 take 65536, 16384, 4096, 1024, 256 and 64 bytes. The 4, 2 and 1 pixel
  // levels each still fill a 16-byte block, for 87408 in all.
  Bytes data(87408, 0x33);
  PixelImage image = {};
  ASSERT_EQ(0, LoadFromMemory(MakeDds(spec, data), &image));
  EXPECT_EQ(ColorKindDxt5, image.format.kind);
  EXPECT_EQ(8, image.format.colorDepth);
  EXPECT_EQ(9, image.mipCount);
  EXPECT_EQ(0, image.pitch);
  EXPECT_EQ(87408, GetImageDataSize(&image));
  ReleaseImage(&image);
  // One byte short of the chain is refused.
  data.pop_back();
  EXPECT_EQ(-1, LoadFromMemory(MakeDds(spec, data), &image));
  // Without the mip-count flag only the top level counts.
  spec.flags = 0;
  // The shortened data is accepted now because the top level needs only 65536 bytes. The header
  // still says 9 levels, but the image reports 0.
  ASSERT_EQ(0, LoadFromMemory(MakeDds(spec, data), &image));
  EXPECT_EQ(0, image.mipCount);
  ReleaseImage(&image);
}

TEST(LoadDdsImage, NonSquareChainReadsEachLevelsBlocks)
{
  DdsSpec spec;
  spec.flags = 0x20000;
  spec.width = 16;
  spec.height = 4;
  spec.mipCount = 5;  // 16x4, 8x2, 4x1, 2x1, 1x1: 4 + 2 + 1 + 1 + 1 blocks
  spec.fourCc = FourCc("DXT1");
  spec.caps = 0x400008;
  PixelImage image = {};
  // Each level's blocks are counted from its own size. Quartering the 32 bytes of the top level
  // would give 8 for the 8x2 level, which really takes two blocks, or 16.
  ASSERT_EQ(0, LoadFromMemory(MakeDds(spec, Bytes(9 * 8)), &image));
  EXPECT_EQ(72, GetImageDataSize(&image));
  ReleaseImage(&image);
  EXPECT_EQ(-1, LoadFromMemory(MakeDds(spec, Bytes(8 * 8)), &image));
}

TEST(LoadDdsImage, UncompressedFormatsFromCodesAndMasks)
{
  DdsSpec spec;
  spec.width = 2;
  spec.height = 1;
  // This field can also hold a plain number as a format code. Code 21 must load as 32-bit pixels
  // with alpha in the top byte.
  spec.fourCc = 21;
  PixelImage image = {};
  ASSERT_EQ(0, LoadFromMemory(MakeDds(spec, {1, 2, 3, 4, 5, 6, 7, 8}), &image));
  EXPECT_EQ(0xFF000000u, image.format.alphaMask);
  EXPECT_EQ(8, image.pitch);
  EXPECT_EQ(0x04030201u, ((uint32_t*)image.pixels)[0]);
  ReleaseImage(&image);
  spec.fourCc = 23;
  ASSERT_EQ(0, LoadFromMemory(MakeDds(spec, {0, 0xF8, 0, 0}), &image));
  EXPECT_EQ(0xF800u, image.format.redMask);
  EXPECT_EQ(5, image.format.redWidth);
  EXPECT_EQ(6, image.format.greenWidth);
  ReleaseImage(&image);
  // 10-bit channels: packing a colour into them is defined.
  spec.fourCc = 35;
  ASSERT_EQ(0, LoadFromMemory(MakeDds(spec, Bytes(8)), &image));
  // Full red fills all ten bits, 0x3FF00000, and full alpha fills the two top bits, 0xC0000000.
  EXPECT_EQ(0, SetImagePixel(&image, 0, 0, 255, 0, 0, 255));
  EXPECT_EQ(0xFFF00000u, ((uint32_t*)image.pixels)[0]);
  ReleaseImage(&image);

  // From here the format comes from the bit count and the masks. The spec is reused down to the
  // end of the test, so the later cases inherit the size and the 16 bits set here.
  spec.pixelFlags = 0x41;
  spec.fourCc = 0;
  spec.bits = 16;
  spec.masks[0] = 0x7C00;
  spec.masks[1] = 0x3E0;
  spec.masks[2] = 0x1F;
  spec.masks[3] = 0x8000;
  ASSERT_EQ(0, LoadFromMemory(MakeDds(spec, Bytes(4)), &image));
  EXPECT_EQ(1, image.format.alphaWidth);
  EXPECT_EQ(15, image.format.alphaShift);
  ReleaseImage(&image);

  // Luminance-only files (neither FourCC nor RGB flags) are refused.
  spec.pixelFlags = 0x20000;
  EXPECT_EQ(-1, LoadFromMemory(MakeDds(spec, Bytes(4)), &image));
  // A pitch narrower than the pixels of a row is refused.
  spec.pixelFlags = 0x40;
  spec.flags = 0x8;
  spec.pitch = 2;
  // A row is two pixels of two bytes, 4 in all, against a stated pitch of 2.
  EXPECT_EQ(-1, LoadFromMemory(MakeDds(spec, Bytes(4)), &image));
}

TEST(LoadImageOrDib, MirrorDecodesBlockCompressedData)
{
  DdsSpec spec;
  spec.width = 8;
  spec.fourCc = FourCc("DXT1");
  // Left block white, right block black.
  Bytes data = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes file = MakeDds(spec, data);
  PixelImage image = {};
  // Pixels inside a block cannot be reversed as whole values, so the result must be plain 32-bit
  // pixels. The right block's black then comes first and the left block's white last.
  ASSERT_EQ(0, LoadPixelImage(nullptr, file.data(), (int32_t)file.size(), 1, &image, 1));
  EXPECT_EQ(0, image.format.kind);
  EXPECT_EQ(0xFF000000u, ((uint32_t*)image.pixels)[0]);
  EXPECT_EQ(0xFFFFFFFFu, ((uint32_t*)image.pixels)[7]);
  ReleaseImage(&image);
}
