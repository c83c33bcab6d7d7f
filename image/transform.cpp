// Geometric operations: mirroring and turning images in place, halving pixel rectangles by
// averaging (mip levels), and scaled copies through the single-pixel functions.
#include "image/image_local.h"
#include <algorithm>

namespace {

// Mirroring and turning exchange pixels pairwise through SwapPixels, whose 4-byte buffer is why
// both let only sizes of 1 to 4 bytes through to it. ShrinkPixelsHalf works on bare pixel buffers
// described by a format and averages raw pixel values, while StretchImageRect walks the
// destination and fetches source pixels as separate channels, blending four of them when asked.
void SwapPixels(uint8_t* a, uint8_t* b, int bytes)
{
  uint8_t t[4];
  memcpy(t, a, bytes);
  memcpy(a, b, bytes);
  memcpy(b, t, bytes);
}

}  // namespace

int MirrorImageX(PixelImage* image)
{
  if (image->width == 0 || image->height == 0) return -1;
  int bytes = image->format.bytesPerPixel;
  // Other pixel sizes and formats with a nonzero kind report success here and leave the image
  // untouched.
  if (bytes < 1 || bytes > 4 || image->format.kind) return 0;
  // Only half the width is walked, or each pair would be swapped back. At width 5, columns 0 and
  // 4, then 1 and 3, trade places and column 2 stays.
  for (int32_t y = 0; y < image->height; y++)
    for (int32_t x = 0; x < image->width / 2; x++) SwapPixels(PixelAt(image, x, y), PixelAt(image, image->width - 1 - x, y), bytes);
  return 0;
}

int RotateImage180(PixelImage* image)
{
  if (image->format.kind) return -1;
  int bytes = image->format.bytesPerPixel;
  if (bytes < 1 || bytes > 4) return 0;
  int64_t count = (int64_t)image->width * image->height;
  // Pixel i in reading order trades places with pixel count - 1 - i.
  for (int64_t i = 0; i < count / 2; i++) {
    // In a 3 x 2 image, pixel 1 at (1, 0) pairs with pixel 4 at (1, 1). An empty image has count
    // 0, so the divisions by width are not reached.
    int64_t j = count - 1 - i;
    SwapPixels(PixelAt(image, (int32_t)(i % image->width), (int32_t)(i / image->width)),
               PixelAt(image, (int32_t)(j % image->width), (int32_t)(j / image->width)), bytes);
  }
  return 0;
}

namespace {

// Averages n pixels channel by channel; the no-channel bits of the result are 0.
uint32_t AveragePixels(const ColorFormat& f, const uint32_t* p, int n, int shift)
{
  const uint32_t masks[4] = {f.redMask, f.greenMask, f.blueMask, f.alphaMask};
  const int shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
  uint32_t out = 0;
  for (int c = 0; c < 4; c++) {
    // The caller's shift must be the base-2 logarithm of n. The 64-bit sum has room for any
    // channel width, and the result rounds down: 31, 30, 30 and 30 add up to 121 and give 30.
    uint64_t sum = 0;
    for (int i = 0; i < n; i++) sum += (p[i] & masks[c]) >> shifts[c];
    out |= (uint32_t)((sum >> shift) << shifts[c]) & masks[c];
  }
  return out;
}

}  // namespace

int ShrinkPixelsHalf(const ColorFormat* format, void* dstPixels, int32_t dstPitch,
                     const void* srcPixels, int32_t srcPitch, int32_t dstX, int32_t dstY,
                     int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight)
{
  if ((srcWidth != 1 && srcWidth % 2) || (srcHeight != 1 && srcHeight % 2)) return -1;
  int bytes = format->colorDepth / 8;
  const uint8_t* src = (const uint8_t*)srcPixels + (intptr_t)srcY * srcPitch + (intptr_t)srcX * format->bytesPerPixel;
  uint8_t* dst = (uint8_t*)dstPixels + (intptr_t)dstY * dstPitch + (intptr_t)dstX * format->bytesPerPixel;
  bool single = srcWidth == 1 && srcHeight == 1;
  if (format->colorDepth != 16 && format->colorDepth != 32) return single ? 0 : -1;
  if (single) {
    memcpy(dst, src, bytes);
    return 0;
  }
  // A side of 1 gets step 0: its neighbour offsets then point back at the same pixel, so nothing
  // beyond that side is read, and an 8 x 1 source becomes 4 x 1.
  int stepX = srcWidth == 1 ? 0 : 1, stepY = srcHeight == 1 ? 0 : 1;
  int32_t outWidth = srcWidth == 1 ? 1 : srcWidth / 2, outHeight = srcHeight == 1 ? 1 : srcHeight / 2;
  int n = (stepX + 1) * (stepY + 1);
  for (int32_t j = 0; j < outHeight; j++) {
    const uint8_t* row = src + (intptr_t)(j << stepY) * srcPitch;
    for (int32_t i = 0; i < outWidth; i++) {
      const uint8_t* p = row + (intptr_t)(i << stepX) * bytes;
      uint32_t block[4] = {LoadPixel(p, bytes), LoadPixel(p + stepX * bytes, bytes), LoadPixel(p + stepY * srcPitch, bytes),
                           LoadPixel(p + stepY * srcPitch + stepX * bytes, bytes)};
      // Pairs use the first two entries; 2 x 2 blocks all four.
      if (n == 2 && stepY) block[1] = block[2];
      StorePixel(dst + (intptr_t)j * dstPitch + (intptr_t)i * bytes, bytes, AveragePixels(*format, block, n, n == 4 ? 2 : 1));
    }
  }
  return 0;
}

namespace {

bool RectInside(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const PixelImage* image)
{
  // x2 and y2 are exclusive. Empty and reversed rectangles fail, which keeps the divisors in
  // StretchImageRect above zero.
  return x1 >= 0 && x1 < x2 && x2 <= image->width && y1 >= 0 && y1 < y2 && y2 <= image->height;
}

}  // namespace

struct Rgba {
  int r, g, b, a;
};

namespace {

// Bilinear blend of four pixels with 16-bit weights; the weights sum to at most 65534.
Rgba Blend(const Rgba c[4], uint32_t fx, uint32_t fy)
{
  // The largest product, 65535 x 65535, still fits in 32 unsigned bits. Halfway between two pixels
  // (fx 0x8000, fy 0) the weights are 32766, 32767, 0 and 0, so channel values 0 and 200 give 99.
  uint32_t w[4] = {(0xFFFF - fx) * (0xFFFF - fy) >> 16, fx * (0xFFFF - fy) >> 16, (0xFFFF - fx) * fy >> 16, fx * fy >> 16};
  uint32_t r = 0, g = 0, b = 0, a = 0;
  for (int i = 0; i < 4; i++) {
    r += w[i] * c[i].r;
    g += w[i] * c[i].g;
    b += w[i] * c[i].b;
    a += w[i] * c[i].a;
  }
  return Rgba{(int)(r >> 16), (int)(g >> 16), (int)(b >> 16), (int)(a >> 16)};
}

}  // namespace

int StretchImageRect(int32_t srcX1, int32_t srcY1, int32_t srcX2, int32_t srcY2, PixelImage* src,
                     int32_t dstX1, int32_t dstY1, int32_t dstX2, int32_t dstY2, PixelImage* dst,
                     int bilinear)
{
  if (!RectInside(srcX1, srcY1, srcX2, srcY2, src) || !RectInside(dstX1, dstY1, dstX2, dstY2, dst)) return -1;
  if (srcX2 - srcX1 == dstX2 - dstX1 && srcY2 - srcY1 == dstY2 - dstY1)
    return CopyImageRect(srcX1, srcY1, srcX2 - srcX1, srcY2 - srcY1, dstX1, dstY1, src, dst);
  // Steps are 16.16 fixed point: 4 source pixels over 8 destination pixels step by 32768 and read
  // columns 0, 0, 1, 1 and so on. Rounding down keeps the position below srcX2.
  int64_t stepX = ((int64_t)srcX2 - srcX1) * 65536 / (dstX2 - dstX1);
  int64_t stepY = ((int64_t)srcY2 - srcY1) * 65536 / (dstY2 - dstY1);
  // Neighbours past the right or bottom edge cannot be read; they keep the last values read.
  Rgba c[4] = {};
  int64_t y = (int64_t)srcY1 * 65536;
  for (int32_t dy = dstY1; dy < dstY2; dy++, y += stepY) {
    int64_t x = (int64_t)srcX1 * 65536;
    for (int32_t dx = dstX1; dx < dstX2; dx++, x += stepX) {
      int32_t x0 = (int32_t)(x >> 16), y0 = (int32_t)(y >> 16);
      if (bilinear != 1) {
        GetImagePixel(src, x0, y0, &c[0].r, &c[0].g, &c[0].b, &c[0].a);
        SetImagePixel(dst, dx, dy, c[0].r, c[0].g, c[0].b, c[0].a);
        continue;
      }
      // Bit 0 of i moves right and bit 1 moves down, the order in which Blend lays out its
      // weights.
      for (int i = 0; i < 4; i++) GetImagePixel(src, x0 + (i & 1), y0 + (i >> 1), &c[i].r, &c[i].g, &c[i].b, &c[i].a);
      Rgba out = Blend(c, (uint32_t)(x & 0xFFFF), (uint32_t)(y & 0xFFFF));
      SetImagePixel(dst, dx, dy, out.r, out.g, out.b, out.a);
    }
  }
  return 0;
}
