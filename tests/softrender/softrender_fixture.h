// Shared by the software renderer's tests: a fixture that resets the draw state, and small
// helpers to make and fill memory images.
#pragma once
#include "softrender/softrender_local.h"
#include <gtest/gtest.h>
#include <random>
#include <vector>

class SoftRender : public ::testing::Test {
 protected:
  void SetUp() override
  {
    BuildBlendLookupTables();
    RECT screen = {0, 0, 1 << 20, 1 << 20};
    SetMemImgClipRect(&screen);
    SetMemImgBlendMode(0, 255);
    SetMemImgBright(0xFFFFFF);
    SetSoftRenderMmxChoice(0);
    SetSoftRenderOptimisedCopies(1);
  }
  // Every release finishes before any MEMIMG is deleted, because images_ can hold both a view and
  // its parent. The vector choice is put back here as well, since a test may leave it forced on or
  // off.
  void TearDown() override
  {
    for (MEMIMG* image : images_) ReleaseMemImg(image);
    for (MEMIMG* image : images_) delete image;
    SetSoftRenderMmxChoice(-1);
    SetSoftRenderVectorChoice(-1);
  }
  // A new image the fixture releases; its whole buffer (padding included) is zeroed.
  MEMIMG* Make(int32_t width, int32_t height, int32_t type, int32_t palette = 0, int32_t alpha = 0,
               uint32_t transparent = 0, int32_t aux = 0)
  {
    MEMIMG* image = new MEMIMG();
    images_.push_back(image);
    EXPECT_EQ(0, CreateMemImg(image, width, height, -1, transparent, type, palette, alpha, aux, nullptr));
    memset(image->info->pixels, 0, (size_t)image->info->pitch * height);
    return image;
  }
  void Clip(LONG left, LONG top, LONG right, LONG bottom)
  {
    RECT r = {left, top, right, bottom};
    SetMemImgClipRect(&r);
  }
  std::vector<MEMIMG*> images_;
};

// Copies from the start of the shared buffer, not from the image's own first pixel, so for a view
// it also takes in the parent's pixels around it and a stray write there shows up in a comparison.
inline std::vector<uint8_t> Bytes(const MEMIMG* image)
{
  const uint8_t* p = image->info->pixels;
  return std::vector<uint8_t>(p, p + (size_t)image->info->pitch * image->info->fullHeight);
}

// Steps from the image's own origin by the buffer's pitch: with a pitch of 16 and 4-byte pixels,
// (3, 2) is 2 * 16 + 3 * 4 = 44 bytes in. Coordinates are not checked.
inline uint8_t* PixelAt(const MEMIMG* image, int x, int y)
{
  return image->pixels + (intptr_t)y * image->info->pitch + (intptr_t)x * MemImgBytesPerPixel(image->info);
}
inline uint32_t Get32(const MEMIMG* image, int x, int y) { return Load32(PixelAt(image, x, y)); }
inline uint32_t Get16(const MEMIMG* image, int x, int y) { return Load16(PixelAt(image, x, y)); }
inline void Set32(const MEMIMG* image, int x, int y, uint32_t v) { Store32(PixelAt(image, x, y), v); }
inline void Set16(const MEMIMG* image, int x, int y, uint32_t v) { Store16(PixelAt(image, x, y), (uint16_t)v); }

inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t top = 0) { return top << 24 | r << 16 | g << 8 | b; }
// Takes field values, not 8-bit channels: r and b up to 31, g up to 63. Nothing is masked, so a
// larger value spills into the next field. Rgb565(31, 0, 0) is 0xF800.
inline uint32_t Rgb565(uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; }
