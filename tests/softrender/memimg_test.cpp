// Memory images: creation and pitch, views and their reference counts, release, the raw fill,
// the cached colour formats, and transfers from pixel images with their run-length tables.
#include "softrender_fixture.h"
#include "image/image.h"
#include <deque>

namespace {

// Creates memory images, writes into them and compares the resulting records, pixel bytes and
// derived tables with worked-out values. A record points to pixels and to an info block that holds
// pitch, flags, palette and reference count; views share that block, so a count read through one
// record reflects holds taken through another. The transfer tests start from pixel images: a
// transfer converts the pixels, then the tests read the run-length codes, premultiplied copy or
// palette it left beside them. Results below zero mean failure. Records declared locally are
// released by the test, and an info pointer is usable only while a reference remains.
TEST_F(SoftRender, PitchAndPitchShift)
{
  // A shift of -1 means the pitch must be multiplied. Four RGB565 pixels take 8 bytes padded to a
  // pitch of 16 and still expect -1, while eight fill 16 bytes exactly and expect 4.
  struct Case { int width, height, type, pitch, shift; } cases[] = {
      {640, 480, kMemImgRgb565, 1280, -1}, {640, 480, kMemImgXrgb8888, 2560, -1}, {256, 16, kMemImgXrgb8888, 1024, 10},
      {3, 1, kMemImgRgb565, 16, -1},       {4, 1, kMemImgRgb565, 16, -1},         {8, 1, kMemImgRgb565, 16, 4},
  };
  for (const Case& c : cases) {
    MEMIMG image = {};
    ASSERT_EQ(0, CreateScreenMemImg(&image, c.width, c.height, c.type));
    EXPECT_EQ(c.pitch, image.info->pitch) << c.width << "x" << c.height;
    EXPECT_EQ(c.shift, image.info->pitchShift) << c.width << "x" << c.height;
    ReleaseMemImg(&image);
  }
  SetScreenMemImgColorType(kMemImgXrgb8888);
  MEMIMG image = {};
  // Type -1 takes the colour type set just before, so the setter has to run first.
  ASSERT_EQ(0, CreateScreenMemImg(&image, 5, 5, -1));
  EXPECT_EQ(kMemImgXrgb8888, image.info->colorType);
  ReleaseMemImg(&image);
}

TEST_F(SoftRender, CreationClearsImpossibleFlags)
{
  // Grey drops both requested flags; in the 32-bit image below, a palette wins over alpha.
  MEMIMG* grey = Make(4, 4, kMemImgGrey8, 1, 1);
  EXPECT_EQ(0, grey->info->paletteFlag);
  EXPECT_EQ(0, grey->info->alphaFlag);
  EXPECT_EQ(nullptr, grey->info->palette);
  MEMIMG* palette = Make(4, 4, kMemImgXrgb8888, 1, 1);
  EXPECT_EQ(1, palette->info->paletteFlag);
  EXPECT_EQ(0, palette->info->alphaFlag);
  // The copy follows the palette in one block: 256 entries of 4 bytes put it 1024 bytes on.
  EXPECT_EQ((uint8_t*)palette->info->palette + 1024, palette->info->paletteCopy);
  EXPECT_EQ(4, MemImgBytesPerPixel(Make(1, 1, kMemImgRgb565, 0, 1)->info));
  MEMIMG* aux = Make(10, 3, kMemImgXrgb8888, 0, 1, 0, 1);
  EXPECT_NE(nullptr, aux->premultiplied);
  EXPECT_NE(nullptr, aux->info->runLengthTable);
  MEMIMG copy = *aux;
  // Creating over a valid record is refused, and the byte comparison shows that the record keeps
  // its pointers.
  EXPECT_EQ(-1, CreateMemImg(aux, 2, 2, -1, 0, 0, 0, 0, 0, nullptr));
  EXPECT_EQ(0, memcmp(&copy, aux, sizeof(copy)));
}

TEST_F(SoftRender, CallerPixelsAndFailedCreation)
{
  uint8_t buffer[64];
  MEMIMG image = {};
  ASSERT_EQ(0, CreateMemImg(&image, 4, 4, 16, 0, kMemImgXrgb8888, 0, 0, 0, buffer));
  EXPECT_EQ(buffer, image.pixels);
  EXPECT_EQ(4, image.info->pitchShift);
  ReleaseMemImg(&image);  // must not free the caller's buffer
  MEMIMG huge = {};
  // 2^20 by 2^20 pixels of 4 bytes is 2^42 bytes, beyond a 32-bit size. The failure leaves no info
  // block, so there is nothing to release.
  EXPECT_EQ(-1, CreateMemImg(&huge, 1 << 20, 1 << 20, -1, 0, kMemImgXrgb8888, 0, 0, 0, nullptr));
  EXPECT_EQ(0, IsMemImgValid(&huge));
  EXPECT_EQ(nullptr, huge.info);
}

TEST_F(SoftRender, ViewsShareStorageAndCountReferences)
{
  MEMIMG* parent = Make(32, 32, kMemImgXrgb8888);
  MEMIMG view = {}, untouched = {};
  memset(&untouched, 0xCD, sizeof(untouched));
  // 12 + 20 = 32 just reaches the parent's edge. The view at 13 would end at 33, so it is refused
  // rather than clipped, and its record keeps the 0xCD pattern.
  CreateMemImgView(&view, parent, 12, 12, 20, 20);
  ASSERT_EQ(1, IsMemImgValid(&view));
  EXPECT_EQ(parent->pixels + 12 * 4 + 12 * parent->info->pitch, view.pixels);
  EXPECT_EQ(2, parent->info->refCount);
  MEMIMG refused = untouched;
  CreateMemImgView(&refused, parent, 13, 0, 20, 4);
  EXPECT_EQ(0, memcmp(&refused, &untouched, sizeof(refused)));
  // A view of a view is relative to it.
  MEMIMG inner = {};
  CreateMemImgView(&inner, &view, 1, 2, 3, 3);
  EXPECT_EQ(view.pixels + 4 + 2 * parent->info->pitch, inner.pixels);
  // The inner view adds its reference to the shared storage, not to the view it was cut from:
  // parent, view and inner make 3.
  EXPECT_EQ(3, parent->info->refCount);
  // Releasing the parent first: it is invalid at once, the storage lives on for the views.
  MemImgInfo* info = parent->info;
  ReleaseMemImg(parent);
  EXPECT_EQ(0, IsMemImgValid(parent));
  EXPECT_EQ(2, info->refCount);
  ReleaseMemImg(&inner);
  ReleaseMemImg(&inner);  // a second release does nothing
  // If the repeated release had counted, this would be 0 and the remaining view would have lost
  // its storage. The next release drops the last reference, so info must not be read after it.
  EXPECT_EQ(1, info->refCount);
  ReleaseMemImg(&view);
}

// A view made over a valid record releases what it held; a released parent gives no view.
TEST_F(SoftRender, ViewOverValidViewAndViewOfReleasedParent)
{
  MEMIMG* first = Make(8, 8, kMemImgRgb565);
  MEMIMG* second = Make(8, 8, kMemImgRgb565);
  MEMIMG view = {};
  CreateMemImgView(&view, first, 0, 0, 4, 4);
  EXPECT_EQ(2, first->info->refCount);
  CreateMemImgView(&view, second, 1, 1, 4, 4);
  EXPECT_EQ(1, first->info->refCount);
  EXPECT_EQ(2, second->info->refCount);
  // Source and destination are the same record, so its old position has to be used before it is
  // overwritten: (1, 1) within (1, 1) lands at (2, 2) of the second image.
  CreateMemImgView(&view, &view, 1, 1, 2, 2);  // a view of itself keeps one reference
  EXPECT_EQ(2, second->info->refCount);
  EXPECT_EQ(second->pixels + 2 * 2 + 2 * second->info->pitch, view.pixels);
  ReleaseMemImg(&view);
  MEMIMG released = {};
  CreateMemImgView(&released, first, 0, 0, 2, 2);
  ReleaseMemImg(&released);
  MEMIMG orphan = {};
  CreateMemImgView(&orphan, &released, 0, 0, 1, 1);
  EXPECT_EQ(0, IsMemImgValid(&orphan));
  EXPECT_EQ(1, first->info->refCount);
}

TEST_F(SoftRender, RawFillClipsToTheView)
{
  MEMIMG* image = Make(6, 4, kMemImgRgb565);
  std::vector<uint8_t> before = Bytes(image);
  // Left 5 lies beyond right 2, so the rectangle is empty and the fill must not swap its sides.
  RECT reversed = {5, 5, 2, 8};
  FillMemImgRaw(image, &reversed, 0xFFFF);
  EXPECT_EQ(before, Bytes(image));
  // Clipped to the 6x4 image this leaves columns 4 and 5 of rows 2 and 3; comparing the bytes as a
  // whole also catches writes elsewhere.
  RECT past = {4, 2, 100, 100};
  FillMemImgRaw(image, &past, 0xABCD);
  std::vector<uint8_t> expected = before;
  for (int y = 2; y < 4; y++)
    for (int x = 4; x < 6; x++) Store16(&expected[y * image->info->pitch + x * 2], 0xABCD);
  EXPECT_EQ(expected, Bytes(image));
  MEMIMG* grey = Make(3, 2, kMemImgGrey8);
  // A grey pixel keeps only the low byte of the value, 0x77, checked at the last pixel of the last
  // row.
  FillMemImgRaw(grey, nullptr, 0x1234577);
  EXPECT_EQ(0x77, grey->pixels[grey->info->pitch + 2]);
}

TEST_F(SoftRender, ColorFormatsAreCachedPerLayout)
{
  EXPECT_EQ(nullptr, GetMemImgColorFormat(7, 0, 0));
  EXPECT_EQ(nullptr, GetMemImgColorFormat((uint32_t)-1, 0, 0));
  const ColorFormat* plain16 = GetMemImgColorFormat(0, 0, 0);
  EXPECT_EQ(plain16, GetMemImgColorFormat(0, 0, 0));
  // Flags count as zero or nonzero, so 5 and 9 find the same cached entry as 1 and 1. Comparing
  // pointers shows that no second format was made.
  EXPECT_EQ(GetMemImgColorFormat(1, 5, 9), GetMemImgColorFormat(1, 1, 1));
  EXPECT_EQ(16, plain16->colorDepth);
  EXPECT_EQ(0xF800u, plain16->redMask);
  const ColorFormat* alpha16 = GetMemImgColorFormat(0, 1, 0);
  EXPECT_EQ(4, alpha16->bytesPerPixel);
  // RGB565 with alpha widens to 4 bytes, with the colour in the low 16 bits and alpha in bits 16
  // to 23.
  EXPECT_EQ(0xFF0000u, alpha16->alphaMask);
  EXPECT_EQ(0xFF000000u, GetMemImgColorFormat(1, 1, 0)->alphaMask);
  EXPECT_EQ(8, GetMemImgColorFormat(1, 0, 1)->colorDepth);
  const ColorFormat* grey16 = GetMemImgColorFormat(3, 1, 1);
  EXPECT_EQ(2, grey16->bytesPerPixel);
  EXPECT_EQ(0xFFFFu, grey16->alphaMask);
  EXPECT_EQ(16, grey16->redWidth);
  EXPECT_EQ(GetMemImgColorFormat(2, 0, 0), GetMemImgColorFormat(2, 1, 0));
}

// ---- Transfers -----------------------------------------------------------------------------

class Transfer : public SoftRender {
 protected:
  void TearDown() override
  {
    // The pixel images belong to this class, so they are released here before the base class tears
    // down its own state.
    for (PixelImage& image : pixelImages_) ReleaseImage(&image);
    SoftRender::TearDown();
  }
  PixelImage* Argb(int width, int height, uint32_t fill)
  {
    pixelImages_.emplace_back();
    PixelImage* image = &pixelImages_.back();
    EXPECT_EQ(0, CreateArgb32Image(width, height, image));
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) Store32(image->pixels + y * image->pitch + x * 4, fill);
    return image;
  }
  void SetArgb(PixelImage* image, int x, int y, uint32_t v) { Store32(image->pixels + y * image->pitch + x * 4, v); }
  std::vector<uint8_t> Codes(const MEMIMG* image, size_t count)
  {
    return std::vector<uint8_t>(image->info->runLengthTable, image->info->runLengthTable + count);
  }
  // Tests hold pointers to earlier images while adding more; a deque keeps its elements in place
  // when it grows at the end, where a vector could move them.
  std::deque<PixelImage> pixelImages_;
};

TEST_F(Transfer, RunLengthRowsOfOpaqueAndAlphaImages)
{
  MEMIMG* opaque = Make(130, 1, kMemImgXrgb8888, 0, 0, 0, 1);
  ASSERT_EQ(0, TransferPixelImageToMemImg(Argb(130, 1, 0xFF102030), nullptr, opaque, 0, 0, 130, 1, 0, 0, 0));
  EXPECT_EQ(1, opaque->info->runLengthValid);
  // The top two bits give the kind of run, the low six its length less one: 0x7F is 64 opaque
  // pixels, so 64 + 64 + 2 makes 130, and 0xC0 ends the row.
  EXPECT_EQ((std::vector<uint8_t>{0x7F, 0x7F, 0x41, 0xC0}), Codes(opaque, 4));
  MEMIMG* alpha = Make(5, 1, kMemImgXrgb8888, 0, 1, 0, 1);
  PixelImage* source = Argb(5, 1, 0);
  const uint32_t alphas[] = {0, 0, 128, 255, 255};
  for (int x = 0; x < 5; x++) SetArgb(source, x, 0, alphas[x] << 24 | 0x806040);
  ASSERT_EQ(0, TransferPixelImageToMemImg(source, nullptr, alpha, 0, 0, 5, 1, 0, 0, 0));
  // Two clear pixels give 0x01, one translucent pixel 0x80 and two opaque ones 0x41.
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x80, 0x41, 0xC0}), Codes(alpha, 4));
  EXPECT_EQ(1, alpha->info->premultipliedValid);
  EXPECT_EQ(0x80u << 24 | 0x40 << 16 | 0x30 << 8 | 0x20, Load32(alpha->premultiplied + 2 * 4));
}

// The key is compared with the whole stored pixel, top byte included.
TEST_F(Transfer, KeyComparesTheWholePixel)
{
  MEMIMG* image = Make(1, 1, kMemImgXrgb8888, 0, 0, 0, 1);
  PixelImage* source = Argb(1, 1, 0xFFFF00FF);
  ASSERT_LE(0, TransferPixelImageToMemImg(source, nullptr, image, 0, 0, 1, 1, 0, 0, 0));
  // The key has to match what the transfer stored, so the pixel is read back. The codes are made
  // during a transfer, hence the repeat after each change of key.
  uint32_t stored = Load32(image->pixels);
  image->info->transparentColor = stored ^ 0xFF000000u;  // same low 24 bits, other top byte
  ASSERT_LE(0, TransferPixelImageToMemImg(source, nullptr, image, 0, 0, 1, 1, 0, 0, 0));
  EXPECT_EQ(0x40, image->info->runLengthTable[0]);
  image->info->transparentColor = stored;
  ASSERT_LE(0, TransferPixelImageToMemImg(source, nullptr, image, 0, 0, 1, 1, 0, 0, 0));
  EXPECT_EQ(0x00, image->info->runLengthTable[0]);
}

// RGB565 with alpha: the alpha byte is byte 2; the premultiplied copy scales each field.
TEST_F(Transfer, Rgb565WithAlphaRunsAndPremultipliedCopy)
{
  MEMIMG* image = Make(3, 1, kMemImgRgb565, 0, 1, 0, 1);
  PixelImage* source = Argb(3, 1, 0);
  const uint32_t alphas[] = {0, 128, 255};
  for (int x = 0; x < 3; x++) SetArgb(source, x, 0, alphas[x] << 24 | 0xFFFFFF);
  ASSERT_EQ(0, TransferPixelImageToMemImg(source, nullptr, image, 0, 0, 3, 1, 0, 0, 0));
  EXPECT_EQ(0xFFFFu, Get32(image, 1, 0) & 0xFFFF);
  EXPECT_EQ(128u, (Get32(image, 1, 0) >> 16) & 255);
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x80, 0x40, 0xC0}), Codes(image, 4));
  // At alpha 128 the five-bit fields go from 31 to 15 and the six-bit green from 63 to 31, rounded
  // down.
  EXPECT_EQ(128u << 16 | 15 << 11 | 31 << 5 | 15, Load32(image->premultiplied + 4));
}

TEST_F(Transfer, PartialTransferClearsTheAuxiliaryFlags)
{
  MEMIMG* image = Make(200, 200, kMemImgXrgb8888, 0, 1, 0, 1);
  ASSERT_EQ(0, TransferPixelImageToMemImg(Argb(200, 200, 0xFF000000), nullptr, image, 0, 0, 200, 200, 0, 0, 0));
  EXPECT_EQ(1, image->info->runLengthValid);
  EXPECT_EQ(1, image->info->premultipliedValid);
  // Writing only a quarter of the image leaves tables that no longer describe all of it, so both
  // must be marked invalid.
  ASSERT_EQ(0, TransferPixelImageToMemImg(Argb(100, 100, 0xFF000000), nullptr, image, 0, 0, 100, 100, 0, 0, 0));
  EXPECT_EQ(0, image->info->runLengthValid);
  EXPECT_EQ(0, image->info->premultipliedValid);
}

// Transfers and region copies stop at the destination's edges.
TEST_F(Transfer, TransfersAndRegionCopiesClipToTheDestination)
{
  MEMIMG* big = Make(8, 4, kMemImgXrgb8888);
  MEMIMG view = {};
  CreateMemImgView(&view, big, 0, 0, 4, 4);
  // Placed at (2, 1), the 8x8 source is cut to columns 2 and 3 and rows 1 to 3. The parent is 8
  // wide, so a write past the view's edge would show up in columns 4 to 7.
  ASSERT_LE(0, TransferPixelImageToMemImg(Argb(8, 8, 0xFF112233), nullptr, &view, 0, 0, 8, 8, 2, 1, 0));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++)
      EXPECT_EQ(x >= 2 && x < 4 && y >= 1 ? 0x112233u : 0u, Get32(big, x, y) & 0xFFFFFF) << x << "," << y;
  MEMIMG* source = Make(6, 6, kMemImgXrgb8888);
  FillMemImgRaw(source, nullptr, 0x00445566);
  FillMemImgRaw(big, nullptr, 0);
  // Cutting the two columns left of the source moves the destination from 1 to 3, so one column
  // fits in the view. Starting at row -1 drops the first source row, and the remaining five still
  // cover all four rows.
  RECT all = {-2, 0, 6, 6};
  ASSERT_LE(0, CopyMemImgRegion(&view, source, &all, 1, -1));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(x >= 3 && x < 4 && y < 4 ? 0x445566u : 0u, Get32(big, x, y)) << x << "," << y;
  ReleaseMemImg(&view);
}

// A grey destination reports a failed conversion instead of hiding it.
TEST_F(Transfer, FailedConversionIsReported)
{
  MEMIMG* grey = Make(4, 4, kMemImgGrey8);
  // A width of 0 makes the conversion fail; the RGB565 case below does it with a height of 0.
  EXPECT_GT(0, TransferPixelImageToMemImg(Argb(4, 4, 0xFFFFFFFF), nullptr, grey, 0, 0, 0, 4, 0, 0, 0));
  EXPECT_LE(0, TransferPixelImageToMemImg(Argb(4, 4, 0xFF7F0000), nullptr, grey, 0, 0, 4, 4, 0, 0, 0));
  // Pure red 0x7F gives grey 0x7F at full strength, so this is not a weighted mean of the
  // channels.
  EXPECT_EQ(0x7F, grey->pixels[0]);
  MEMIMG* plain = Make(4, 4, kMemImgRgb565, 0, 0, 0, 1);
  EXPECT_GT(0, TransferPixelImageToMemImg(Argb(4, 4, 0), nullptr, plain, 0, 0, 4, 0, 0, 0, 0));
  EXPECT_EQ(0, plain->info->runLengthValid);
}

TEST_F(Transfer, PaletteDestinationGetsThePalette)
{
  PixelImage source = {};
  InitPaletteColorFormat(&source.format);
  source.width = 2, source.height = 1, source.pitch = 4;
  uint8_t indexes[4] = {3, 7, 0, 0};
  // The pixels are a local array, so this image stays out of the list that TearDown releases.
  source.pixels = indexes;
  source.format.palette[7] = PaletteEntry{0x18, 0x24, 0xF8, 0};
  MEMIMG* image32 = Make(2, 1, kMemImgXrgb8888, 1);
  MEMIMG* image16 = Make(2, 1, kMemImgRgb565, 1);
  ASSERT_LE(0, TransferPixelImageToMemImg(&source, nullptr, image32, 0, 0, 2, 1, 0, 0, 0));
  ASSERT_LE(0, TransferPixelImageToMemImg(&source, nullptr, image16, 0, 0, 2, 1, 0, 0, 0));
  EXPECT_EQ(8, image32->info->paletteEntryCount);
  EXPECT_EQ(7, image32->pixels[1]);
  // The entry's bytes are blue, green, red: 0x18, 0x24, 0xF8 become 0x00F82418, and in RGB565 the
  // fields 31, 9 and 3.
  EXPECT_EQ(0x00F82418u, ((uint32_t*)image32->info->palette)[7]);
  EXPECT_EQ((0xF8 >> 3) << 11 | (0x24 >> 2) << 5 | (0x18 >> 3), ((uint16_t*)image16->info->palette)[7]);
  EXPECT_EQ(0, memcmp(image16->info->palette, image16->info->paletteCopy, 512));
}

}  // namespace
