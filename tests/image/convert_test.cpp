// Pixel rectangle conversion: the dedicated pairs, the general path and its options.
#include "image/image.h"
#include "image/image_local.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

// Feeds small pixel rectangles through ConvertPixelRect and compares the written values with
// hand-worked ones. MakeFormat turns an enum value into a ColorFormat, ConvertRow stores a row of
// values in that layout, converts it and loads the result back, and the kPairs table drives both.
// Tests that need a palette change, an alpha image, a pitch or an offset call ConvertPixelRect
// directly. The last test covers clipped copies between two allocated images.
enum FormatId { Pal8, Gray8, Rgb565, Rgb555, Argb1555, Rgb24, Xrgb32, Argb32, X8R8G8B8, Argb4444 };

ColorFormat MakeFormat(FormatId id)
{
  ColorFormat f;
  // The initialisers do not set every field, so clearing first gives the rest known values. The
  // conversion of index 0 to black relies on this for palette entry 0.
  memset(&f, 0, sizeof f);
  switch (id) {
  case Pal8:
    InitPaletteColorFormat(&f);
    // Entries hold blue, green, red, reserved, so this one is the colour 0x102030. In 5-6-5 that
    // is red 2, green 8, blue 6, or 0x1106. Entry 2 is 0xFF00FF, the key colour of the keyed
    // cases.
    f.palette[1] = PaletteEntry{0x30, 0x20, 0x10, 0};
    f.palette[2] = PaletteEntry{0xFF, 0x00, 0xFF, 0};
    f.palette[3] = PaletteEntry{0xF8, 0xFC, 0xF8, 0};
    break;
  case Gray8: InitGrayColorFormat(&f); break;
  case Rgb565: InitColorFormat(&f, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0); break;
  case Rgb555: InitColorFormat(&f, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0); break;
  case Argb1555: InitColorFormat(&f, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0); break;
  case Rgb24: InitRgb24ColorFormat(&f); break;
  case Xrgb32: InitXrgb32ColorFormat(&f); break;
  case Argb32: InitArgb32ColorFormat(&f); break;
  case X8R8G8B8: InitColorFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0); break;
  case Argb4444: InitColorFormat(&f, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0); break;
  }
  return f;
}

// Converts one row of pixels given as little-endian values; returns the written values.
struct RowResult {
  int result;
  std::vector<uint32_t> pixels;
};

RowResult ConvertRow(FormatId dstId, FormatId srcId, const std::vector<uint32_t>& src, int keyToAlpha = 0,
                     uint32_t key = 0, int alphaOnly = 0, int alphaFromRed = 0)
{
  ColorFormat dst = MakeFormat(dstId), sf = MakeFormat(srcId);
  int n = (int)src.size();
  // Four bytes a pixel is enough for the widest format here. The output starts as 0xEE so that a
  // byte the conversion fails to write does not pass for a zero.
  std::vector<uint8_t> in(n * 4 + 4), out(n * 4 + 4, 0xEE);
  for (int i = 0; i < n; i++) StorePixel(&in[i * sf.bytesPerPixel], sf.bytesPerPixel, src[i]);
  RECT rect = {0, 0, n, 1};
  RowResult r;
  // With a single row the pitch never has to match the pixel size, so n * 4 serves every format.
  // The null arguments mean that no alpha image is given.
  r.result = ConvertPixelRect(out.data(), n * 4, &dst, in.data(), n * 4, &sf, nullptr, 0, nullptr, 0, 0, &rect,
                              keyToAlpha, key, alphaOnly, alphaFromRed, 0);
  for (int i = 0; i < n; i++) r.pixels.push_back(LoadPixel(&out[i * dst.bytesPerPixel], dst.bytesPerPixel));
  return r;
}

// The in and expected values are raw pixels in the layout of src and dst, not ARGB colours. The
// dedicated flag tells whether FindDedicatedConversion must have a routine for the pair or the
// general path must take it.
struct PairCase {
  const char* name;
  FormatId dst, src;
  int keyToAlpha;
  uint32_t key;
  bool dedicated;
  std::vector<uint32_t> in, expected;
};

// Narrowing drops low bits: 0xFF8040 becomes 31, 32, 8 in 5-6-5, which is 0xFC08. A keyed pixel
// loses its alpha but keeps its colour, so 0xFF00FF gives 0x7C1F in 1-5-5-5. A 5-6-5 source
// matches the key at its own precision: 0xF81F widens only to 0xF800F8, yet it counts as 0xFF00FF.
const PairCase kPairs[] = {
    // Dedicated pairs, in the order of their table.
    {"pal8 to 565", Rgb565, Pal8, 0, 0, true, {1, 3}, {0x1106, 0xFFFF}},
    {"pal8 to 555 sets the top bit", Rgb555, Pal8, 0, 0, true, {1, 0}, {0x8886, 0x8000}},
    {"pal8 to xrgb32", Xrgb32, Pal8, 0, 0, true, {1}, {0xFF102030}},
    {"rgb24 to 565", Rgb565, Rgb24, 0, 0, true, {0xFF8040}, {0xFC08}},
    {"rgb24 to 555", Rgb555, Rgb24, 0, 0, true, {0xFF8040}, {0xFE08}},
    {"rgb24 to argb32 ignores any alpha mask", Argb32, Rgb24, 0, 0, true, {0x123456}, {0xFF123456}},
    {"xrgb32 to 565", Rgb565, Xrgb32, 0, 0, true, {0xAAFF8040}, {0xFC08}},
    {"565 to rgb24 leaves low bits 0", Rgb24, Rgb565, 0, 0, true, {0xFFFF}, {0xF8FCF8}},
    {"565 to xrgb32 has fourth byte 0", Xrgb32, Rgb565, 0, 0, true, {0xFFFF}, {0x00F8FCF8}},
    {"565 to 555 drops the low green bit", Rgb555, Rgb565, 0, 0, true, {0xFFFF, 0x0020}, {0x7FFF, 0x0000}},
    {"555 to 565 repeats the low green bit", Rgb565, Rgb555, 0, 0, true, {0x7FFF, 0x0020, 0x0040}, {0xFFFF, 0x0060, 0x0080}},
    {"pal8 to 1555 keyed", Argb1555, Pal8, 1, 0xFF00FF, true, {2, 1}, {0x7C1F, 0x8886}},
    {"pal8 to argb32 keyed", Argb32, Pal8, 1, 0xFF00FF, true, {2, 1}, {0x00FF00FF, 0xFF102030}},
    {"rgb24 to 1555 keyed", Argb1555, Rgb24, 1, 0xFF00FF, true, {0xFF00FF, 0x102030}, {0x7C1F, 0x8886}},
    {"rgb24 to argb32 keyed", Argb32, Rgb24, 1, 0xFF00FF, true, {0xFF00FF, 0x102030}, {0x00FF00FF, 0xFF102030}},
    {"565 to 1555 keyed", Argb1555, Rgb565, 1, 0xFF00FF, true, {0xF81F, 0x0000}, {0x7C1F, 0x8000}},
    {"565 to argb32 keyed", Argb32, Rgb565, 1, 0xFF00FF, true, {0xF81F, 0x0000}, {0x00F800F8, 0xFF000000}},
    // General path.
    {"xrgb32 to argb32 gives opaque alpha", Argb32, Xrgb32, 0, 0, false, {0x00123456}, {0xFF123456}},
    {"argb32 to x8r8g8b8 sets the unused byte", X8R8G8B8, Argb32, 0, 0, false, {0x00123456}, {0xFF123456}},
    {"555 widened to 8 bits: 31 to 255, 16 to 131", Argb32, Argb1555, 0, 0, false, {0xFC10}, {0xFFFF0083}},
    {"argb32 to 4444 narrows", Argb4444, Argb32, 0, 0, false, {0x80FF7F10}, {0x8F71}},
    {"rgb24 keyed into 4444", Argb4444, Rgb24, 1, 0xFF00FF, false, {0xFF00FF, 0x000000}, {0x0F0F, 0xF000}},
};

}  // namespace

TEST(ConvertPixelRect, TableOfPairs)
{
  for (const PairCase& c : kPairs) {
    SCOPED_TRACE(c.name);
    ColorFormat dst = MakeFormat(c.dst), src = MakeFormat(c.src);
    // The route is checked apart from the pixels, since a pair that slipped to the general path
    // could still give the right values.
    EXPECT_EQ(c.dedicated, FindDedicatedConversion(dst, src, c.keyToAlpha != 0) != nullptr);
    RowResult r = ConvertRow(c.dst, c.src, c.in, c.keyToAlpha, c.key);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(c.expected, r.pixels);
  }
}

TEST(ConvertPixelRect, KeyOnRgb24IntoArgb32)
{
  // The match is exact: 0xFF00FE is one step of blue away from the key and stays opaque.
  RowResult r = ConvertRow(Argb32, Rgb24, {0xFF00FF, 0xFF00FE, 0}, 1, 0x00FF00FF);
  EXPECT_EQ((std::vector<uint32_t>{0x00FF00FF, 0xFFFF00FE, 0xFF000000}), r.pixels);
}

TEST(ConvertPixelRect, AlphaOnlyAndAlphaFromRed)
{
  // Alpha comes from the source's red, 0xAB, and not from its own alpha, 0x11. The colour bytes
  // are written as zero, not left at the 0xEE fill.
  RowResult r = ConvertRow(Argb32, Argb32, {0x11AB2233, 0x22003344}, 0, 0, 1, 1);
  EXPECT_EQ((std::vector<uint32_t>{0xAB000000, 0x00000000}), r.pixels);
  // A grey destination gets the red channel as its value.
  r = ConvertRow(Gray8, Xrgb32, {0x00AB2233}, 0, 0, 1, 1);
  EXPECT_EQ((std::vector<uint32_t>{0xAB}), r.pixels);
}

TEST(ConvertPixelRect, EightBitDestinations)
{
  // Index copies report the largest index.
  RowResult r = ConvertRow(Pal8, Pal8, {4, 9, 2});
  EXPECT_EQ(9, r.result);
  EXPECT_EQ((std::vector<uint32_t>{4, 9, 2}), r.pixels);
  // Deeper sources pick the nearest palette entry.
  r = ConvertRow(Pal8, Rgb24, {0x102030, 0xFF00FF});
  // Both colours are in the palette exactly, so the answers are the entries filled by MakeFormat.
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), r.pixels);
}

TEST(ConvertPixelRect, PaletteRemapAndIdenticalPalettes)
{
  ColorFormat a = MakeFormat(Pal8), b = MakeFormat(Pal8);
  // The second palette keeps the colour of entry 2 at index 7 and puts another colour at 2, so a
  // plain index copy would show the wrong colour.
  b.palette[7] = a.palette[2];
  b.palette[2] = PaletteEntry{1, 1, 1, 0};
  uint8_t src[3] = {2, 1, 0}, dst[3] = {};
  RECT rect = {0, 0, 3, 1};
  // Index 2 must become 7, while index 1 has the same colour in both palettes and stays. A remap
  // returns 0, unlike an index copy.
  EXPECT_EQ(0, ConvertPixelRect(dst, 4, &b, src, 4, &a, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 1));
  EXPECT_EQ(7, dst[0]);
  EXPECT_EQ(1, dst[1]);
  // With equal palettes the same call falls back to an index copy and returns the largest index,
  // 2.
  EXPECT_EQ(2, ConvertPixelRect(dst, 4, &a, src, 4, &a, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 1));
}

TEST(ConvertPixelRect, AlphaImage)
{
  ColorFormat dst = MakeFormat(Argb32), rgb = MakeFormat(Rgb24), grey = MakeFormat(Gray8), argb = MakeFormat(Argb32);
  uint8_t src[6] = {1, 2, 3, 4, 5, 6}, alpha[2] = {0x40, 0xC0};
  uint32_t out[2] = {};
  RECT rect = {0, 0, 2, 1};
  // The bytes 1, 2, 3 are blue, green, red, so the first pixel is the key colour 0x030201. It
  // still gets 0x40 from the alpha image, which therefore takes precedence over the key.
  ConvertPixelRect(out, 8, &dst, src, 8, &rgb, alpha, 4, &grey, 0, 0, &rect, 1, 0x030201, 0, 0, 0);
  EXPECT_EQ(0x40030201u, out[0]);
  EXPECT_EQ(0xC0060504u, out[1]);
  // A source with alpha of its own ignores the alpha image.
  uint32_t own[2] = {0x11000000, 0x22000000};
  ConvertPixelRect(out, 8, &dst, own, 8, &argb, alpha, 4, &grey, 0, 0, &rect, 0, 0, 0, 0, 0);
  EXPECT_EQ(0x11000000u, out[0]);
}

TEST(ConvertPixelRect, EmptyRectangleAndOffsets)
{
  ColorFormat f = MakeFormat(Argb32);
  uint32_t src[4] = {1, 2, 3, 4}, dst[4] = {};
  // Left equals right, so the width is 0 and the call reports -1 although the height is 2.
  RECT empty = {1, 0, 1, 2};
  EXPECT_EQ(-1, ConvertPixelRect(dst, 8, &f, src, 8, &f, nullptr, 0, nullptr, 0, 0, &empty, 0, 0, 0, 0, 0));
  // With a pitch of 8 bytes, column 1 of row 1 is src[3]. The pixel lands at the start of the
  // destination, not at the rectangle's own position.
  RECT one = {1, 1, 2, 2};
  EXPECT_EQ(0, ConvertPixelRect(dst, 8, &f, src, 8, &f, nullptr, 0, nullptr, 0, 0, &one, 0, 0, 0, 0, 0));
  EXPECT_EQ(4u, dst[0]);
}

TEST(CopyImageRect, ClipsAgainstBothImages)
{
  PixelImage src = {}, dst = {};
  ASSERT_EQ(0, CreateArgb32Image(10, 1, &src));
  ASSERT_EQ(0, CreateArgb32Image(12, 1, &dst));
  for (int x = 0; x < 10; x++) ((uint32_t*)src.pixels)[x] = 100 + x;
  ClearImageRect(&dst, 0, 0, 12, 1);
  // Starting at source x -3 cuts three columns and moves the destination start by as many: source
  // 0 to 6 lands on 3 to 9. Pixels 2 and 10 must keep the cleared value.
  EXPECT_EQ(0, CopyImageRect(-3, 0, 10, 1, 0, 0, &src, &dst));
  uint32_t* out = (uint32_t*)dst.pixels;
  EXPECT_EQ(0u, out[2]);
  EXPECT_EQ(100u, out[3]);
  EXPECT_EQ(106u, out[9]);
  EXPECT_EQ(0u, out[10]);
  // A destination wholly outside the image copies nothing and still counts as success.
  EXPECT_EQ(0, CopyImageRect(0, 0, 10, 1, 20, 0, &src, &dst));
  // Ten pixels placed at 8 in a width of 12 are cut to four, and source pixel 1 replaces the 106
  // at x 9.
  EXPECT_EQ(0, CopyImageAt(8, 0, &src, &dst));
  EXPECT_EQ(101u, out[9]);
  ReleaseImage(&src);
  ReleaseImage(&dst);
}
