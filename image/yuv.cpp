// Video frames in six YUV layouts into XRGB32 images, in 15-bit fixed point without tables.
#include "image/image_local.h"

// Chroma terms shared by every pixel a chroma sample covers.
struct Chroma {
  int32_t blue, green, red;
};

namespace {

Chroma MakeChroma(int u8, int v8)
{
  int32_t u = u8 - 128, v = v8 - 128;
  return Chroma{58064 * u, -11272 * u - 23396 * v, 45940 * v};
}

// 255 x 32768 is the largest sum that still fits in a byte after the shift.
uint8_t ClampSum(int32_t sum)
{
  if (sum < 0) return 0;
  if (sum > 8355840) return 255;
  return (uint8_t)(sum >> 15);
}

void PutYuvPixel(uint8_t* out, int luma, const Chroma& c)
{
  int32_t y = luma * 32768;
  out[0] = ClampSum(y + c.blue);
  out[1] = ClampSum(y + c.green);
  out[2] = ClampSum(y + c.red);
  out[3] = 255;
}

uint8_t* ImageRow(PixelImage* image, int32_t y) { return image->pixels + (intptr_t)y * image->pitch; }

// Planar 4:2:0: two rows of luma per row of chroma; uvStep and offsets place U and V.
void Convert420(const uint8_t* luma, const uint8_t* u, const uint8_t* v, int uvStep, int32_t uvPitch,
                       int32_t width, int32_t height, PixelImage* image)
{
  for (int32_t cy = 0; cy < height / 2; cy++) {
    for (int32_t cx = 0; cx < width / 2; cx++) {
      intptr_t at = (intptr_t)cy * uvPitch + (intptr_t)cx * uvStep;
      Chroma c = MakeChroma(u[at], v[at]);
      for (int i = 0; i < 4; i++) {
        int32_t x = cx * 2 + (i & 1), y = cy * 2 + (i >> 1);
        PutYuvPixel(ImageRow(image, y) + x * 4, luma[(intptr_t)y * width + x], c);
      }
    }
  }
}

}  // namespace

int CopyYV12FrameToImage(const void* frame, int32_t width, int32_t height, PixelImage* image)
{
  const uint8_t* luma = (const uint8_t*)frame;
  const uint8_t* v = luma + (intptr_t)width * height;
  const uint8_t* u = v + (intptr_t)(width / 2) * (height / 2);
  Convert420(luma, u, v, 1, width / 2, width, height, image);
  return 0;
}

int CopyNV12FrameToImage(const void* frame, int32_t width, int32_t height, PixelImage* image)
{
  const uint8_t* luma = (const uint8_t*)frame;
  const uint8_t* uv = luma + (intptr_t)width * height;
  Convert420(luma, uv, uv + 1, 2, width, width, height, image);
  return 0;
}

int CopyNV11FrameToImage(const void* frame, int32_t width, int32_t height, PixelImage* image)
{
  const uint8_t* luma = (const uint8_t*)frame;
  const uint8_t* uv = luma + (intptr_t)width * height;
  for (int32_t y = 0; y < height; y++) {
    const uint8_t* pairs = uv + (intptr_t)y * (width / 2);
    for (int32_t g = 0; g < width / 4; g++) {
      Chroma c = MakeChroma(pairs[2 * g], pairs[2 * g + 1]);
      for (int i = 0; i < 4; i++) PutYuvPixel(ImageRow(image, y) + (g * 4 + i) * 4, luma[(intptr_t)y * width + g * 4 + i], c);
    }
  }
  return 0;
}

namespace {

// Packed 4:2:2: four bytes per pixel pair; the offsets say where Y0, U, Y1 and V sit.
void ConvertPacked(const uint8_t* frame, int y0, int u, int y1, int v, int32_t width, int32_t height, PixelImage* image)
{
  for (int32_t y = 0; y < height; y++) {
    const uint8_t* row = frame + (intptr_t)y * width * 2;
    uint8_t* out = ImageRow(image, y);
    for (int32_t pair = 0; pair < width / 2; pair++) {
      const uint8_t* p = row + pair * 4;
      Chroma c = MakeChroma(p[u], p[v]);
      PutYuvPixel(out + pair * 8, p[y0], c);
      PutYuvPixel(out + pair * 8 + 4, p[y1], c);
    }
  }
}

}  // namespace

int CopyYUY2FrameToImage(const void* f, int32_t w, int32_t h, PixelImage* image) { ConvertPacked((const uint8_t*)f, 0, 1, 2, 3, w, h, image); return 0; }
int CopyUYVYFrameToImage(const void* f, int32_t w, int32_t h, PixelImage* image) { ConvertPacked((const uint8_t*)f, 1, 0, 3, 2, w, h, image); return 0; }
int CopyYVYUFrameToImage(const void* f, int32_t w, int32_t h, PixelImage* image) { ConvertPacked((const uint8_t*)f, 0, 3, 2, 1, w, h, image); return 0; }
