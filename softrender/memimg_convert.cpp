// What ties memory images to the image module: the cached colour format of each layout, the
// transfer of a pixel image into a memory image (with its palette, premultiplied copy and
// run-length table), and the converting region copy.
#include "softrender/softrender_local.h"
#include "image/image.h"
#include <algorithm>

namespace {

struct FormatCache {
  ColorFormat formats[10];
  bool built[10];
};
FormatCache g_formats;

void BuildGreyFormat(ColorFormat* f, int bytes)
{
  uint32_t mask = bytes == 1 ? 0xFFu : 0xFFFFu;
  uint8_t width = (uint8_t)(bytes * 8);
  memset(f, 0, sizeof(*f));
  f->kind = ColorKindPlain;
  f->bytesPerPixel = (uint8_t)bytes;
  f->colorDepth = width;
  f->redWidth = f->greenWidth = f->blueWidth = f->alphaWidth = width;
  f->redMask = f->greenMask = f->blueMask = f->alphaMask = mask;
}

void BuildFormat(int slot, uint32_t colorType, bool alpha, bool palette)
{
  ColorFormat* f = &g_formats.formats[slot];
  if (colorType >= kMemImgGrey8) {
    BuildGreyFormat(f, colorType == kMemImgGrey8 ? 1 : 2);
  } else if (colorType == kMemImgRgb565) {
    InitColorFormat(f, palette ? 8 : (alpha ? 32 : 16), 0xF800, 0x07E0, 0x1F, alpha ? 0xFF0000 : 0, 0, 0, 0);
  } else {
    InitColorFormat(f, palette ? 8 : 32, 0xFF0000, 0xFF00, 0xFF, alpha ? 0xFF000000 : 0, 0, 0, 0);
  }
}

// Clips a copy of rect, from a source of sourceW x sourceH to (*x, *y) of a destination of
// destW x destH, to both images: cutting the source's left or top moves the target with it.
void ClipCopyRect(RECT* rect, int32_t* x, int32_t* y, int32_t sourceW, int32_t sourceH, int32_t destW, int32_t destH)
{
  int64_t left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom, dx = *x, dy = *y;
  if (left < 0) { dx -= left; left = 0; }
  if (top < 0) { dy -= top; top = 0; }
  if (dx < 0) { left -= dx; dx = 0; }
  if (dy < 0) { top -= dy; dy = 0; }
  right = std::min({right, (int64_t)sourceW, left + destW - dx});
  bottom = std::min({bottom, (int64_t)sourceH, top + destH - dy});
  if (right < left) right = left;
  if (bottom < top) bottom = top;
  if (left > INT32_MAX || top > INT32_MAX) left = right = top = bottom = 0;  // nothing of it lies inside
  *rect = {(LONG)left, (LONG)top, (LONG)right, (LONG)bottom};
  *x = (int32_t)std::min<int64_t>(dx, INT32_MAX);
  *y = (int32_t)std::min<int64_t>(dy, INT32_MAX);
}

// Palette entries are bytes blue, green, red, 0; type 1 keeps 0x00RRGGBB, type 0 packs RGB565.
void TransferPalette(MemImgInfo* info, const ColorFormat* source)
{
  for (int i = 0; i < 256; i++) {
    const PaletteEntry& e = source->palette[i];
    if (info->colorType == kMemImgXrgb8888) ((uint32_t*)info->palette)[i] = (uint32_t)e.red << 16 | e.green << 8 | e.blue;
    else ((uint16_t*)info->palette)[i] = (uint16_t)((e.red >> 3) << 11 | (e.green >> 2) << 5 | (e.blue >> 3));
  }
  memcpy(info->paletteCopy, info->palette, info->colorType == kMemImgXrgb8888 ? 1024 : 512);
}

// The premultiplied pixel: each channel (or 5/6-bit field) times alpha >> 8, alpha kept.
void BuildPremultiplied(const MEMIMG* view)
{
  const MemImgInfo* info = view->info;
  for (int32_t y = 0; y < view->height; y++) {
    const uint8_t* src = view->pixels + (intptr_t)y * info->pitch;
    uint8_t* dst = view->premultiplied + (intptr_t)y * info->pitch;
    for (int32_t x = 0; x < view->width; x++, src += 4, dst += 4) {
      uint32_t p = Load32(src), out;
      if (info->colorType == kMemImgXrgb8888) {
        uint32_t a = p >> 24;
        out = a << 24 | (((p >> 16) & 255) * a >> 8) << 16 | (((p >> 8) & 255) * a >> 8) << 8 | ((p & 255) * a >> 8);
      } else {
        uint32_t a = (p >> 16) & 255;
        out = a << 16 | (((p >> 11) & 31) * a >> 8) << 11 | (((p >> 5) & 63) * a >> 8) << 5 | ((p & 31) * a >> 8);
      }
      Store32(dst, out);
    }
  }
}

// Run kind of one pixel: palette index, then alpha, then the whole pixel against the key.
int RunKindOf(const MemImgInfo* info, const uint8_t* p)
{
  if (info->paletteFlag) return p[0] == info->transparentColor ? 0 : 1;
  bool is32 = info->colorType == kMemImgXrgb8888;
  if (info->alphaFlag) {
    uint8_t a = is32 ? p[3] : p[2];
    return a == 0 ? 0 : (a == 255 ? 1 : 2);
  }
  uint32_t value = is32 ? Load32(p) : Load16(p);
  return value == (is32 ? info->transparentColor : (info->transparentColor & 0xFFFF)) ? 0 : 1;
}

void BuildRunLengthTable(const MEMIMG* view)
{
  MemImgInfo* info = view->info;
  int32_t bytes = MemImgBytesPerPixel(info);
  uint8_t* out = info->runLengthTable;
  for (int32_t y = 0; y < view->height; y++) {
    const uint8_t* row = view->pixels + (intptr_t)y * info->pitch;
    for (int32_t x = 0; x < view->width;) {
      int kind = RunKindOf(info, row + x * bytes), run = 1;
      while (run < 64 && x + run < view->width && RunKindOf(info, row + (x + run) * bytes) == kind) run++;
      *out++ = (uint8_t)(kind << 6 | (run - 1));
      x += run;
    }
    *out++ = 0xC0;
  }
  info->runLengthViewPixels = view->pixels;
  info->runLengthViewWidth = view->width;
  info->runLengthViewHeight = view->height;
}

void RebuildAuxiliaryBuffers(const MEMIMG* view)
{
  MemImgInfo* info = view->info;
  info->runLengthValid = 1;
  if (info->alphaFlag && info->premultiplied) {
    info->premultipliedValid = 1;
    BuildPremultiplied(view);
  }
  BuildRunLengthTable(view);
}

}  // namespace

const ColorFormat* GetMemImgColorFormat(uint32_t colorType, int32_t alphaFlag, int32_t paletteFlag)
{
  if (colorType > 3) return nullptr;
  bool alpha = alphaFlag != 0, palette = paletteFlag != 0;
  int slot = colorType < 2 ? (int)colorType * 4 + alpha * 2 + palette : 6 + (int)colorType;
  if (!g_formats.built[slot]) {
    BuildFormat(slot, colorType, alpha, palette);
    g_formats.built[slot] = true;
  }
  return &g_formats.formats[slot];
}

// The rectangle is clipped to the source image and to the destination view, and a failed
// conversion is passed back as a failure for every destination, grey ones included.
int TransferPixelImageToMemImg(const PixelImage* source, const PixelImage* alpha, MEMIMG* dest, int32_t sourceX,
                               int32_t sourceY, int32_t width, int32_t height, int32_t targetX, int32_t targetY,
                               int32_t keyToAlpha)
{
  MemImgInfo* info = dest->info;
  RECT rect = {sourceX, sourceY, (LONG)((int64_t)sourceX + width), (LONG)((int64_t)sourceY + height)};
  ClipCopyRect(&rect, &targetX, &targetY, source->width, source->height, dest->width, dest->height);
  if (info->colorType == kMemImgGrey8 || info->colorType == kMemImgGrey16)
    return ConvertPixelRect(dest->pixels, info->pitch, info->format, source->pixels, source->pitch, &source->format,
                            nullptr, 0, nullptr, targetX, targetY, &rect, 0, 0, 1, 1, 0);
  int result = ConvertPixelRect(dest->pixels, info->pitch, info->format, source->pixels, source->pitch, &source->format,
                                alpha ? alpha->pixels : nullptr, alpha ? alpha->pitch : 0,
                                alpha ? &alpha->format : nullptr, targetX, targetY, &rect, keyToAlpha,
                                info->transparentColor, 0, 0, 0);
  if (result < 0) return result;
  if (!alpha && info->paletteFlag) info->paletteEntryCount = result + 1;
  if (info->paletteFlag) TransferPalette(info, &source->format);
  info->premultipliedValid = 0;
  info->runLengthValid = 0;
  if (width == dest->width && height == dest->height && info->runLengthTable &&
      (info->colorType == kMemImgRgb565 || info->colorType == kMemImgXrgb8888))
    RebuildAuxiliaryBuffers(dest);
  return result;
}

// Clipped to the source view and the destination view.
int CopyMemImgRegion(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int32_t x, int32_t y)
{
  RECT area = rect ? *rect : RECT{0, 0, source->width, source->height};
  ClipCopyRect(&area, &x, &y, source->width, source->height, dest->width, dest->height);
  return ConvertPixelRect(dest->pixels, dest->info->pitch, dest->info->format, source->pixels, source->info->pitch,
                          source->info->format, nullptr, 0, nullptr, x, y, &area, 0, 0, 0, 0, 0);
}
