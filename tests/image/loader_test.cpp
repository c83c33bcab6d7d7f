// The loader table and the load entries, and each file format's pixels byte for byte.
#include "core/core_local.h"
#include "image_fixtures.h"
#include "image/image_local.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

// Puts the pixel's bytes together with the lowest first, so the result lines up with the format's
// channel masks. A 3-byte pixel leaves the top byte 0, and blue 1, green 2, red 3 reads as
// 0x030201.
uint32_t PixelValue(const PixelImage& image, int x, int y)
{
  const uint8_t* p = image.pixels + y * image.pitch + x * image.format.bytesPerPixel;
  uint32_t v = 0;
  for (int i = 0; i < image.format.bytesPerPixel; i++) v |= (uint32_t)p[i] << (8 * i);
  return v;
}

// For images of one byte a pixel, where that byte is the palette index; x is therefore not scaled
// by a pixel size. The result is 0xRRGGBB, without the entry's reserved byte.
uint32_t PaletteColour(const PixelImage& image, int x, int y)
{
  const PaletteEntry& e = image.format.palette[image.pixels[y * image.pitch + x]];
  return (uint32_t)e.red << 16 | e.green << 8 | e.blue;
}

void WriteFile(const char* name, const Bytes& bytes)
{
  FILE* f = fopen(name, "wb");
  // A failed ASSERT returns from this helper alone, which has to be void for that; the calling
  // test records the failure and carries on.
  ASSERT_TRUE(f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// What `run` writes to standard error.
std::string StandardErrorDuring(const std::function<void()>& run)
{
  // Text buffered before the switch has to reach the old target, or it would end up in the
  // capture.
  fflush(stderr);
  int saved = _dup(_fileno(stderr));
  // Truncating drops what an earlier capture left, so the text read back belongs to this run.
  int capture = _open("stderr.txt", _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
  _dup2(capture, _fileno(stderr));
  // Standard error now holds its own duplicate of the file, so this descriptor is no longer
  // needed.
  _close(capture);
  run();
  // Flushed again before the switch back, or the tail of the text would miss the file. Restoring
  // the descriptor then closes the capture, and it can be read.
  fflush(stderr);
  _dup2(saved, _fileno(stderr));
  _close(saved);
  Bytes written = ReadFileBytes("stderr.txt");
  return std::string(written.begin(), written.end());
}

// Three pixels take 9 bytes and three zeros pad the row to 12. The pixels are grey, so byte order
// within a pixel does not matter here, and a loaded image has 0x0A0A0A at its top left.
Bytes Rgb24BottomUp3x2()
{
  // File rows bottom first: the bottom row is 1 2 3, the top row 10 20 30 (colours as bytes).
  return {1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30, 0, 0, 0};
}

}  // namespace

// ---- Loader table and load entries -------------------------------------------------

TEST(ImageLoading, EmptyDataIsRefusedByEveryLoader)
{
  PixelImage image = {};
  EXPECT_EQ(-1, LoadFromMemory(Bytes(), &image));
  // The signature fits a BMP but no header follows, so the length has to be checked before any
  // field is read.
  EXPECT_EQ(-1, LoadFromMemory(Bytes{'B', 'M'}, &image));
  // A refused load leaves nothing to release.
  EXPECT_EQ(nullptr, image.pixels);
}

TEST(ImageLoading, LoadersGoByContentNotByName)
{
  PixelImage image = {};
  ASSERT_EQ(0, LoadPixelImage("rgb_named.bmp", nullptr, 0, 0, &image, 0));
  EXPECT_EQ(24, image.format.colorDepth);
  EXPECT_EQ(4, image.width);
  ReleaseImage(&image);
  // A file that does not exist gives the same -1 as content that is refused.
  EXPECT_EQ(-1, LoadPixelImage("no_such_file.png", nullptr, 0, 0, &image, 0));
}

TEST(ImageLoading, MirrorOnLoad)
{
  PixelImage image = {};
  Bytes bmp = MakeBmp(3, 2, 24, 0, {}, Rgb24BottomUp3x2());
  // The last argument asks for the mirror. It swaps left and right only: the top row 10 20 30
  // becomes 30 20 10, so 0x1E comes first, and the rows keep their places.
  ASSERT_EQ(0, LoadPixelImage(nullptr, bmp.data(), (int32_t)bmp.size(), 1, &image, 1));
  EXPECT_EQ(0x1E1E1Eu, PixelValue(image, 0, 0));
  EXPECT_EQ(0x0A0A0Au, PixelValue(image, 2, 0));
  ReleaseImage(&image);
}

TEST(ImageLoading, DibDelivery)
{
  Bytes bmp = MakeBmp(3, 2, 24, 0, {}, Rgb24BottomUp3x2());
  BITMAPINFO* info = nullptr;
  void* bits = nullptr;
  ASSERT_EQ(0, LoadImageOrDib(nullptr, bmp.data(), (int32_t)bmp.size(), 1, 1, 0, nullptr, &info, &bits));
  // The negative height says the rows are delivered top first although the file held them bottom
  // first; the first byte below is accordingly 10, from the top row.
  EXPECT_EQ(-2, info->bmiHeader.biHeight);
  EXPECT_EQ(24, info->bmiHeader.biBitCount);
  EXPECT_EQ(10, ((uint8_t*)bits)[0]);
  // The pixels and the header are separate blocks, and the caller frees both.
  MemFree(bits);
  MemFree(info);
}

// The last dot is sought in the whole path, so data.old/pic gets its suffix inside the folder's
// name, and a name without a dot gets it at the end. The search steps over double-byte characters:
// 0x83 0x5C stays together although its second byte is a backslash on its own.
TEST(AlphaFileName, InsertsBeforeTheLastDot)
{
  char out[MAX_PATH];
  struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"chara.png", "chara_a.png"},
      {"noext", "noext_a"},
      {"data.old/pic", "data_a.old/pic"},
      {"\x83\x5C.png", "\x83\x5C_a.png"},
      // A lead byte right before the dot keeps the dot as its second byte.
      {"ab\x88.png", "ab\x88._apng"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(0, MakeAlphaFileName(out, sizeof out, c.name));
    EXPECT_STREQ(c.expected, out);
  }
  char small[8];
  // abcde_a.png needs 12 bytes with its terminating zero. On failure the output is an empty
  // string, not a cut name.
  EXPECT_EQ(-1, MakeAlphaFileName(small, sizeof small, "abcde.png"));
  EXPECT_STREQ("", small);
  // MAX_PATH is 260: 257 characters, two of suffix and the zero fill the buffer exactly, and one
  // more character is refused.
  std::string longName(MAX_PATH - 3, 'x');
  EXPECT_EQ(0, MakeAlphaFileName(out, sizeof out, longName.c_str()));
  longName += "y";
  EXPECT_EQ(-1, MakeAlphaFileName(out, sizeof out, longName.c_str()));
}

TEST(ImagePair, FromFilesAndFromMemory)
{
  Bytes bmp = MakeBmp(3, 2, 24, 0, {}, Rgb24BottomUp3x2());
  WriteFile("pair.bmp", bmp);
  WriteFile("pair_a.bmp", bmp);
  WriteFile("single.bmp", bmp);
  PixelImage image = {}, alpha = {};
  // Only the first name is given; the alpha file is found by adding _a to it. The result is 0 when
  // both load, 1 when the image has no alpha beside it and -1 when the image itself is missing.
  EXPECT_EQ(0, LoadImagePair("pair.bmp", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0));
  EXPECT_EQ(3, alpha.width);
  ReleaseImage(&image);
  ReleaseImage(&alpha);
  EXPECT_EQ(1, LoadImagePair("single.bmp", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0));
  EXPECT_EQ(nullptr, alpha.pixels);
  ReleaseImage(&image);
  EXPECT_EQ(-1, LoadImagePair("missing.bmp", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0));

  Bytes junk = {1, 2, 3};
  // Alpha data that cannot be loaded counts like a missing alpha file: the result is 1 and the
  // image is still delivered.
  EXPECT_EQ(1, LoadImagePair(nullptr, bmp.data(), (int32_t)bmp.size(), 1, junk.data(), 3, 1, &image, &alpha, 0));
  EXPECT_EQ(3, image.width);
  ReleaseImage(&image);
  EXPECT_EQ(0, LoadImagePair(nullptr, bmp.data(), (int32_t)bmp.size(), 1, bmp.data(), (int32_t)bmp.size(), 1, &image,
                             &alpha, 0));
  ReleaseImage(&image);
  ReleaseImage(&alpha);
}

// ---- BMP ---------------------------------------------------------------------------

TEST(LoadBmpImage, BottomUp24BitRowsTurnOver)
{
  PixelImage image = {};
  ASSERT_EQ(0, LoadFromMemory(MakeBmp(3, 2, 24, 0, {}, Rgb24BottomUp3x2()), &image));
  // Nine bytes of pixels are rounded up to the BMP's multiple of 4.
  EXPECT_EQ(12, image.pitch);
  EXPECT_EQ(24, image.format.colorDepth);
  EXPECT_EQ(0x0A0A0Au, PixelValue(image, 0, 0));
  // The last pixel of the bottom row, which came first in the file.
  EXPECT_EQ(0x030303u, PixelValue(image, 2, 1));
  ReleaseImage(&image);
  // A file one byte short of its rows is refused.
  Bytes cut = Rgb24BottomUp3x2();
  // The byte dropped is mere padding of the last row, so the length is checked against whole
  // padded rows, not against the pixels alone.
  cut.pop_back();
  EXPECT_EQ(-1, LoadFromMemory(MakeBmp(3, 2, 24, 0, {}, cut), &image));
}

TEST(LoadBmpImage, PaletteAnd32BitLayouts)
{
  Bytes table;
  // The fourth byte of the entries is set to 0xAA to show that the loader clears it, as the check
  // of reserved below expects.
  for (int i = 0; i < 256; i++) PutU32(&table, 0xAA000000u | (uint32_t)i * 0x010101);
  PixelImage image = {};
  ASSERT_EQ(0, LoadFromMemory(MakeBmp(2, -1, 8, 0, table, {7, 9, 0, 0}), &image));
  EXPECT_EQ(1, image.format.bytesPerPixel);
  EXPECT_EQ(0, image.format.palette[9].reserved);
  EXPECT_EQ(0x090909u, PaletteColour(image, 1, 0));
  ReleaseImage(&image);

  ASSERT_EQ(0, LoadFromMemory(MakeBmp(1, 1, 32, 0, {}, {1, 2, 3, 0}), &image));
  // The format claims an alpha channel, yet the file's fourth byte is kept as it is: 0 stays 0 and
  // is not turned opaque.
  EXPECT_EQ(0xFF000000u, image.format.alphaMask);
  EXPECT_EQ(0x00030201u, PixelValue(image, 0, 0));
  ReleaseImage(&image);
}

TEST(LoadBmpImage, FourBitAndRunLengthLayouts)
{
  Bytes table;
  for (int i = 0; i < 16; i++) PutU32(&table, (uint32_t)i);
  PixelImage image = {};
  ASSERT_EQ(0, LoadFromMemory(MakeBmp(3, 1, 4, 0, table, {0x12, 0x30, 0, 0}), &image));
  EXPECT_EQ(4, image.pitch);
  // The high nibble is the left pixel, and each index gets a byte of its own; the spare nibble of
  // 0x30 is not a pixel.
  EXPECT_EQ((Bytes{1, 2, 3}), Bytes(image.pixels, image.pixels + 3));
  // The file has 16 colours, and entries past them are zero. Reading four bytes from blue covers
  // the whole entry.
  EXPECT_EQ(0u, LoadU32(&image.format.palette[200].blue));
  ReleaseImage(&image);

  // RLE4: a run of 3 alternating nibbles, then 3 literal nibbles of which the last falls
  // outside the row.
  ASSERT_EQ(0, LoadFromMemory(MakeBmp(5, -1, 4, 2, table, {3, 0x45, 0, 3, 0x67, 0x80, 0, 1}), &image));
  // The run of 0x45 gives 4 5 4, and the literals add 6 and 7 before the row is full. Their two
  // bytes are already an even count, so the end code follows without padding.
  EXPECT_EQ((Bytes{4, 5, 4, 6, 7}), Bytes(image.pixels, image.pixels + 5));
  ReleaseImage(&image);

  // RLE8 in a bottom-up file: 10 pixels of 5 on the bottom row, a delta of (200, 1) moves up
  // a row to pixel 210, and a literal run of 3 with its padding byte.
  Bytes table8;
  for (int i = 0; i < 256; i++) PutU32(&table8, (uint32_t)i);
  Bytes rle = {10, 5, 0, 2, 200, 1, 0, 3, 7, 8, 9, 0, 0, 1};
  ASSERT_EQ(0, LoadFromMemory(MakeBmp(220, 2, 8, 1, table8, rle), &image));
  // The file is bottom-up, so its first row is the second one in memory, one pitch further on.
  EXPECT_EQ(5, image.pixels[image.pitch + 9]);
  // Pixels that a delta jumps over stay 0.
  EXPECT_EQ(0, image.pixels[image.pitch + 10]);
  EXPECT_EQ((Bytes{7, 8, 9}), Bytes(image.pixels + 210, image.pixels + 213));
  ReleaseImage(&image);
}

TEST(LoadBmpImage, RunLengthNeedsItsOwnBitCount)
{
  // RLE8 codes in a 4-bit file would fill rows twice as wide as the file's row size.
  Bytes table;
  for (int i = 0; i < 16; i++) PutU32(&table, (uint32_t)i);
  PixelImage image = {};
  EXPECT_EQ(-1, LoadFromMemory(MakeBmp(16, 2, 4, 1, table, {16, 7, 0, 0, 16, 7, 0, 1}), &image));
  EXPECT_EQ(-1, LoadFromMemory(MakeBmp(16, 2, 8, 2, table, {16, 7, 0, 1}), &image));
  CheckAllMemBlocks();
}

TEST(LoadBmpImage, OtherLayoutsGoThroughGdi)
{
  PixelImage image = {};
  // 1 bit: 0x40 sets the second pixel only.
  Bytes mono = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  // Two table entries, black and white, serve the 1-bit pixels; the image comes out as 24-bit
  // colour, not as a palette.
  ASSERT_EQ(0, LoadFromMemory(MakeBmp(2, 1, 1, 0, mono, {0x40, 0, 0, 0}), &image));
  EXPECT_EQ(24, image.format.colorDepth);
  EXPECT_EQ(0x000000u, PixelValue(image, 0, 0));
  EXPECT_EQ(0xFFFFFFu, PixelValue(image, 1, 0) & 0xFFFFFF);
  ReleaseImage(&image);
  ASSERT_EQ(0, LoadFromMemory(MakeBmp(1, 1, 16, 0, {}, {0x00, 0x7C, 0, 0}), &image));
  EXPECT_EQ(24, image.format.colorDepth);
  // The bytes 00 7C form 0x7C00, the five red bits of a 555 pixel all set. They widen to 0xFF in
  // the third byte, where red lies.
  EXPECT_EQ(0xFF, image.pixels[2]);
  ReleaseImage(&image);
}

TEST(DibConversions, InPlaceGdiAndBack)
{
  // A 40-byte header and 256 colours of 4 bytes take 1064 bytes, so a full palette fits.
  BITMAPINFO* info = (BITMAPINFO*)MemAlloc(1068, __FILE__, __LINE__);
  memset(info, 0, 1068);
  info->bmiHeader.biSize = 40;
  info->bmiHeader.biWidth = 2;
  // Negative, so the rows are top first and the pixels can be used where they lie.
  info->bmiHeader.biHeight = -1;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 24;
  uint8_t bits[8] = {1, 2, 3, 4, 5, 6};
  PixelImage image = {};
  // A result of 0 means the image points into the caller's own bits, as the next check shows. Such
  // an image owns nothing, so it is not released here.
  EXPECT_EQ(0, DibToImage(info, bits, &image));
  EXPECT_EQ(bits, image.pixels);
  EXPECT_EQ(8, image.pitch);
  void* out = nullptr;
  EXPECT_EQ(0, ImageToDib(&image, info, &out, 0, 0));
  EXPECT_EQ((void*)bits, out);
  // The fourth argument set to 1 demands a copy even where the pixels could be shared. The result
  // 1 says that out is a new block for the caller to free.
  EXPECT_EQ(1, ImageToDib(&image, info, &out, 1, 0));
  EXPECT_NE((void*)bits, out);
  MemFree(out);

  // A positive height means bottom-up rows, which are copied even when there is just one. The
  // result is 1, and this time the image has to be released.
  info->bmiHeader.biHeight = 1;
  EXPECT_EQ(1, DibToImage(info, bits, &image));
  EXPECT_EQ(0x030201u, PixelValue(image, 0, 0));
  ReleaseImage(&image);

  ASSERT_EQ(0, CreateArgb32Image(2, 1, &image));
  ((uint32_t*)image.pixels)[0] = 0x80112233;
  // 32-bit pixels are delivered as 24-bit ones in a new block. The alpha 0x80 is dropped and the
  // colours are not scaled by it: 0x80112233 gives 33 22 11.
  EXPECT_EQ(1, ImageToDib(&image, info, &out, 0, 0));
  EXPECT_EQ(24, info->bmiHeader.biBitCount);
  EXPECT_EQ(0x33, ((uint8_t*)out)[0]);
  EXPECT_EQ(0x11, ((uint8_t*)out)[2]);
  MemFree(out);
  ReleaseImage(&image);
  MemFree(info);
}

// ---- TGA and BGRA ------------------------------------------------------------------

TEST(LoadTgaImage, OrientationAndImageId)
{
  TgaSpec spec;
  spec.width = 1;
  spec.height = 2;
  // With bit 0x20 clear the file's first row is the bottom one, so the pixel of 2s ends up on top.
  spec.descriptor = 0x08;
  Bytes data = {1, 1, 1, 1, 2, 2, 2, 2};
  PixelImage image = {};
  ASSERT_EQ(0, LoadFromMemory(MakeTga(spec, {}, data), &image));
  EXPECT_EQ(0x02020202u, PixelValue(image, 0, 0));
  ReleaseImage(&image);
  spec.descriptor = 0x28;
  // MakeTga puts five id bytes before the pixels; reading 0x01010101 shows that they were skipped.
  spec.idLength = 5;
  ASSERT_EQ(0, LoadFromMemory(MakeTga(spec, {}, data), &image));
  EXPECT_EQ(0x01010101u, PixelValue(image, 0, 0));
  EXPECT_EQ(0xFF000000u, image.format.alphaMask);
  ReleaseImage(&image);
  // Right to left.
  spec.width = 2;
  spec.height = 1;
  // Bit 0x10 added to 0x28 stores each row from right to left, so the file's second pixel is the
  // left one.
  spec.descriptor = 0x38;
  ASSERT_EQ(0, LoadFromMemory(MakeTga(spec, {}, data), &image));
  EXPECT_EQ(0x02020202u, PixelValue(image, 0, 0));
  ReleaseImage(&image);
}

TEST(LoadTgaImage, RunLengthWithAndWithoutFooter)
{
  TgaSpec spec;
  spec.imageType = 10;
  spec.pixelDepth = 24;
  spec.width = 3;
  spec.height = 1;
  // A repeat packet of 2, then a literal packet of 1.
  Bytes data = {0x81, 9, 8, 7, 0x00, 1, 2, 3};
  // The footer adds 26 bytes after the packets, and they must not be taken for more pixels: the
  // result is the same with and without it.
  for (bool footer : {false, true}) {
    spec.footer = footer;
    PixelImage image = {};
    ASSERT_EQ(0, LoadFromMemory(MakeTga(spec, {}, data), &image));
    // Rows are packed: 3 pixels of 3 bytes, not rounded up to 12 as in a BMP.
    EXPECT_EQ(9, image.pitch);
    EXPECT_EQ((Bytes{9, 8, 7, 9, 8, 7, 1, 2, 3}), Bytes(image.pixels, image.pixels + 9));
    ReleaseImage(&image);
  }
}

TEST(LoadTgaImage, ColourMapAtAnOffset)
{
  TgaSpec spec;
  spec.imageType = 1;
  // The map covers entries 240 to 255. Pixel values count from entry 0, so 240 picks the map's
  // first colour, 0x100, and 255 its last, 0x10F; 7 lies before the map and gives 0.
  spec.mapFirst = 240;
  spec.mapLength = 16;
  spec.mapEntryBits = 16;
  spec.width = 3;
  spec.pixelDepth = 8;
  Bytes map;
  for (int i = 0; i < 16; i++) PutU16(&map, 0x100 + i);
  PixelImage image = {};
  ASSERT_EQ(0, LoadFromMemory(MakeTga(spec, map, {240, 255, 7}), &image));
  // The mapped colours are written out as 16-bit pixels, so the image has no palette indices left.
  EXPECT_EQ(2, image.format.bytesPerPixel);
  EXPECT_EQ(0x8000u, image.format.noChannelMask);
  EXPECT_EQ(0, image.format.noChannelWidth);
  EXPECT_EQ(0x100u, PixelValue(image, 0, 0));
  EXPECT_EQ(0x10Fu, PixelValue(image, 1, 0));
  EXPECT_EQ(0u, PixelValue(image, 2, 0));
  ReleaseImage(&image);
  // A map running past entry 255 is refused.
  spec.mapFirst = 241;
  EXPECT_EQ(-1, LoadFromMemory(MakeTga(spec, map, {240, 255, 7}), &image));
}

TEST(LoadTgaImage, RefusedHeaders)
{
  struct {
    const char* what;
    void (*change)(TgaSpec*);
  } cases[] = {
      {"x origin 1", [](TgaSpec* s) { s->xOrigin = 1; }},
      {"width 8193", [](TgaSpec* s) { s->width = 8193; }},
      {"grey type 3", [](TgaSpec* s) { s->imageType = 3; }},
      {"depth 8", [](TgaSpec* s) { s->pixelDepth = 8; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TgaSpec spec;
    c.change(&spec);
    PixelImage image = {};
    // The data is long enough for even 8193 pixels of 4 bytes. A default TgaSpec loads, as
    // MessagesStayOffStandardError shows, so the one changed field is what brings the refusal.
    EXPECT_EQ(-1, LoadFromMemory(MakeTga(spec, {}, Bytes(4 * 8193)), &image));
  }
}

TEST(LoadBgraImage, EightAndSixteenBitSamples)
{
  PixelImage image = {};
  // Samples are low byte first and their high byte is kept: 00 11 is 0x1100 and becomes 0x11.
  ASSERT_EQ(0, LoadFromMemory(MakeBgra(0x10101010, 1, 1, {0x00, 0x11, 0x00, 0x22, 0x00, 0x33, 0x00, 0x44}), &image));
  EXPECT_EQ(0x44332211u, PixelValue(image, 0, 0));
  EXPECT_EQ(0xFF000000u, image.format.alphaMask);
  ReleaseImage(&image);
  ASSERT_EQ(0, LoadFromMemory(MakeBgra(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), &image));
  EXPECT_EQ(0x08070605u, PixelValue(image, 1, 0));
  ReleaseImage(&image);
  // The byte count is 2 to the power 62, which is 0 when cut to 32 bits, so a length check in
  // 32-bit arithmetic would let it through.
  EXPECT_EQ(-1, LoadFromMemory(MakeBgra(0x08080808, 0x40000000, 0x40000000, Bytes(8)), &image));
  EXPECT_EQ(-1, LoadFromMemory(MakeBgra(0x08080808, -1, 1, Bytes(8)), &image));
  // Four pixels need 16 bytes, one more than is given.
  EXPECT_EQ(-1, LoadFromMemory(MakeBgra(0x08080808, 2, 2, Bytes(15)), &image));
  EXPECT_EQ(-1, LoadFromMemory(MakeBgra(0x08080800, 1, 1, Bytes(4)), &image));
}

// ---- PNG and JPEG ------------------------------------------------------------------

struct PngCase {
  const char* file;
  int bytesPerPixel;
  std::vector<uint32_t> row0, row1;  // pixel values as stored
};

TEST(LoadPngImage, ColourTypesAndTransforms)
{
  // Values are as PixelValue reads them, with alpha in the top byte. The 8-bit, 16-bit and
  // interlaced files must give identical pixels, and 0x000A141E shows that a fully transparent
  // pixel keeps its colour. In grey_alpha.png 0x8032 is grey 0x32 with alpha 0x80.
  const PngCase cases[] = {
      {"rgba.png", 4, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF}, {0xFF000000, 0x000A141E, 0xFFC86432, 0xFF808080}},
      {"rgba16.png", 4, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF}, {0xFF000000, 0x000A141E, 0xFFC86432, 0xFF808080}},
      {"interlaced.png", 4, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF}, {0xFF000000, 0x000A141E, 0xFFC86432, 0xFF808080}},
      {"rgb.png", 3, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, {0x000000, 0x0A141E, 0xC86432, 0x808080}},
      {"grey.png", 1, {0, 50, 100, 255}, {1, 2, 3, 200}},
      {"grey_alpha.png", 2, {0xFF00, 0x8032, 0x0064, 0xFFFF}, {0xFF01, 0xFF02, 0xFF03, 0x07C8}},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.file);
    PixelImage image = {};
    ASSERT_EQ(0, LoadFromMemory(ReadFileBytes(c.file), &image));
    EXPECT_EQ(c.bytesPerPixel, image.format.bytesPerPixel);
    EXPECT_EQ(4 * c.bytesPerPixel, image.pitch);
    for (int x = 0; x < 4; x++) {
      EXPECT_EQ(c.row0[x], PixelValue(image, x, 0)) << x;
      EXPECT_EQ(c.row1[x], PixelValue(image, x, 1)) << x;
    }
    ReleaseImage(&image);
  }
}

TEST(LoadPngImage, FormatsOfTheResult)
{
  PixelImage image = {};
  ASSERT_EQ(0, LoadFromMemory(ReadFileBytes("grey_alpha.png"), &image));
  EXPECT_EQ(16, image.format.colorDepth);
  // The alpha byte of a grey pixel is recorded as belonging to no channel, so the format reports
  // an alpha width of 0.
  EXPECT_EQ(0xFF00u, image.format.noChannelMask);
  EXPECT_EQ(0, image.format.alphaWidth);
  int r, g, b, a;
  // The pixel is 0x8032, and its grey 0x32 is returned as 50 for the colours checked.
  GetImagePixel(&image, 1, 0, &r, &g, &b, &a);
  EXPECT_EQ(50, r);
  EXPECT_EQ(50, b);
  ReleaseImage(&image);

  ASSERT_EQ(0, LoadFromMemory(ReadFileBytes("rgb3.png"), &image));
  // Three pixels of 3 bytes, without padding to a multiple of 4.
  EXPECT_EQ(9, image.pitch);
  ReleaseImage(&image);

  // A 4-bit palette without transparency stays a palette; the unused entries are black.
  ASSERT_EQ(0, LoadFromMemory(ReadFileBytes("palette4.png"), &image));
  EXPECT_EQ(1, image.format.bytesPerPixel);
  // The 4-bit indices are unpacked to one byte each, so four pixels fill 4 bytes.
  EXPECT_EQ(4, image.pitch);
  EXPECT_EQ(0xFF0000u, PaletteColour(image, 0, 0));
  EXPECT_EQ(0xC86432u, PaletteColour(image, 2, 1));
  EXPECT_EQ(0u, LoadU32(&image.format.palette[255].blue));
  ReleaseImage(&image);

  // With a tRNS chunk the palette is expanded, the transparency becoming alpha.
  ASSERT_EQ(0, LoadFromMemory(ReadFileBytes("palette_trns.png"), &image));
  EXPECT_EQ(4, image.format.bytesPerPixel);
  EXPECT_EQ(0xFFFF0000u, PixelValue(image, 0, 0));
  EXPECT_EQ(0u, PixelValue(image, 1, 1) >> 24);
  ReleaseImage(&image);

  // A PNG cut short is refused outright, while a JPEG cut short still loads, as the last test
  // shows.
  EXPECT_EQ(-1, LoadFromMemory(ReadFileBytes("plasma_cut.png"), &image));
  ASSERT_EQ(0, LoadFromMemory(ReadFileBytes("plasma.png"), &image));
  EXPECT_EQ(64, image.width);
  ReleaseImage(&image);
}

// Every load probes the PNG loader with files of other kinds: libpng's messages go to the
// engine's log (a probe to nowhere), never to standard error, and the results stay.
TEST(LoadPngImage, MessagesStayOffStandardError)
{
  PixelImage image = {};
  std::string written = StandardErrorDuring([&] {
    EXPECT_EQ(-1, LoadFromMemory(Bytes(64, 'Q'), &image)) << "no loader takes it";
    EXPECT_EQ(-1, LoadFromMemory(ReadFileBytes("plasma_cut.png"), &image)) << "a PNG cut short";
    EXPECT_EQ(0, LoadPixelImage("rgb_named.bmp", nullptr, 0, 0, &image, 0)) << "found before the PNG loader";
    ReleaseImage(&image);
    Bytes tga = MakeTga(TgaSpec(), Bytes(), Bytes(4, 0x80));
    EXPECT_EQ(0, LoadFromMemory(tga, &image)) << "found after the PNG loader's probe";
    ReleaseImage(&image);
  });
  EXPECT_EQ(written, "");
}

TEST(LoadJpegImage, PixelsMatchTheLibraryWithBlueFirst)
{
  for (const char* name : {"plasma.jpg", "grey.jpg"}) {
    SCOPED_TRACE(name);
    Bytes file = ReadFileBytes(name);
    int components = 0;
    // The expected pixels come from the same library at run time, so no stored values depend on
    // its rounding.
    Bytes expected = DecodeJpegWithLibrary(file, &components);
    PixelImage image = {};
    ASSERT_EQ(0, LoadFromMemory(file, &image));
    EXPECT_EQ(components, image.format.bytesPerPixel);
    EXPECT_EQ(image.width * components, image.pitch);
    // The library puts red first and the engine blue, so the outer bytes of each pixel trade
    // places; a grey pixel is one byte and stays.
    if (components == 3)
      for (size_t i = 0; i < expected.size(); i += 3) std::swap(expected[i], expected[i + 2]);
    EXPECT_EQ(expected, Bytes(image.pixels, image.pixels + expected.size()));
    if (components == 1) {
      // A grey JPEG is loaded as a palette image whose entry 77 is the grey 77, so the sample
      // itself serves as the index.
      EXPECT_EQ(77, image.format.palette[77].red);
    }
    ReleaseImage(&image);
  }
}

TEST(LoadJpegImage, CutShortFileDecodesToItsEnd)
{
  PixelImage image = {};
  // libjpeg treats an early end of data as a warning and finishes the picture, so the load
  // succeeds at the full 64 x 64.
  ASSERT_EQ(0, LoadFromMemory(ReadFileBytes("plasma_cut.jpg"), &image));
  EXPECT_EQ(64, image.width);
  EXPECT_EQ(64, image.height);
  ReleaseImage(&image);
}
