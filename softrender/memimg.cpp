// Memory images: views (MEMIMG) over reference-counted storage (MemImgInfo), with an optional
// palette, premultiplied copy and run-length table, and the raw fill.
#include "softrender/softrender_local.h"
#include "image/image.h"

int32_t MemImgBytesPerPixel(const MemImgInfo* info)
{
  static const int32_t plain[4] = {2, 4, 1, 2};
  if (info->paletteFlag) return 1;
  if (info->colorType == kMemImgRgb565 && info->alphaFlag) return 4;
  return (uint32_t)info->colorType < 4 ? plain[info->colorType] : 0;
}

namespace {

// Pitch shift: k when the smallest power of two 2^k >= the row size equals the stored pitch.
int32_t PitchShiftOf(int64_t rowBytes, int32_t pitch)
{
  int32_t k = 0;
  while (((int64_t)1 << k) < rowBytes) k++;
  return ((int64_t)1 << k) == pitch ? k : -1;
}

void* AllocBytes(int64_t size, bool zeroed)
{
  if (size < 0 || size > INT32_MAX) return nullptr;
  return zeroed ? MemAllocZeroed((int32_t)size, "", 0) : MemAlloc((int32_t)size, "", 0);
}

// Frees what the storage owns, then the storage itself.
void FreeStorage(MemImgInfo* info)
{
  if (!info->externalPixels) MemFree(info->pixels);
  MemFree(info->premultiplied);
  MemFree(info->runLengthTable);
  MemFree(info->palette);
  MemFree(info);
}

int FillStorage(MemImgInfo* info, int32_t width, int32_t height, int32_t pitch, int32_t auxBuffers, void* pixels)
{
  if (info->paletteFlag) {
    info->palette = AllocBytes(2048, true);
    if (!info->palette) return -1;
    info->paletteCopy = (uint8_t*)info->palette + 1024;
  }
  int64_t rowBytes = (int64_t)width * MemImgBytesPerPixel(info);
  int64_t stored = pitch == -1 ? (rowBytes + 15) / 16 * 16 : pitch;
  // A pitch below the row would let each row's pixels run into the next row, and the last past the end.
  if (stored > INT32_MAX || stored < rowBytes) return -1;
  info->pitch = (int32_t)stored;
  info->pitchShift = PitchShiftOf(pitch == -1 ? rowBytes : pitch, info->pitch);
  info->format = GetMemImgColorFormat((uint32_t)info->colorType, info->alphaFlag, info->paletteFlag);
  int64_t size = (int64_t)info->pitch * height;
  info->externalPixels = pixels != nullptr;
  info->pixels = pixels ? (uint8_t*)pixels : (uint8_t*)AllocBytes(size, false);
  if (!info->pixels) return -1;
  if (auxBuffers && info->alphaFlag && !(info->premultiplied = (uint8_t*)AllocBytes(size, false))) return -1;
  if (auxBuffers && info->colorType != kMemImgGrey8 &&
      !(info->runLengthTable = (uint8_t*)AllocBytes(((int64_t)width + 5) * height, false)))
    return -1;
  return 0;
}

}  // namespace

// A failed creation frees everything it allocated and leaves the record invalid with no
// storage, so nothing is left half-built behind it.
int CreateMemImg(MEMIMG* image, int32_t width, int32_t height, int32_t pitch, uint32_t transparentColor,
                 int32_t colorType, int32_t paletteFlag, int32_t alphaFlag, int32_t auxBuffers, void* pixels)
{
  if (IsMemImgValid(image) || width < 0 || height < 0) return -1;
  MemImgInfo* info = (MemImgInfo*)AllocBytes(sizeof(MemImgInfo), true);
  if (!info) return -1;
  if (colorType == kMemImgGrey8 || colorType == kMemImgGrey16) paletteFlag = alphaFlag = 0;
  if (paletteFlag) alphaFlag = 0;
  info->refCount = 1;
  info->fullWidth = width;
  info->fullHeight = height;
  info->transparentColor = transparentColor;
  info->colorType = colorType;
  info->paletteFlag = paletteFlag ? 1 : 0;
  info->alphaFlag = alphaFlag ? 1 : 0;
  if (FillStorage(info, width, height, pitch, auxBuffers, pixels) != 0) {
    FreeStorage(info);
    image->validity = 0;
    image->info = nullptr;
    return -1;
  }
  image->validity = kMemImgValid;
  image->width = width;
  image->height = height;
  image->pixels = info->pixels;
  image->premultiplied = info->premultiplied;
  image->info = info;
  return 0;
}

int CreateScreenMemImg(MEMIMG* image, int32_t width, int32_t height, int32_t colorType)
{
  memset(image, 0, sizeof(*image));
  if (colorType == -1) colorType = g_memImgDrawState.screenColorType;
  return CreateMemImg(image, width, height, -1, 0, colorType, 0, 0, 0, nullptr);
}

// A view over a released parent is refused, and a view made over a valid record releases
// what that record held (after the parent gained its reference, so a view of itself works).
void CreateMemImgView(MEMIMG* view, const MEMIMG* parent, int32_t x, int32_t y, int32_t width, int32_t height)
{
  if (!IsMemImgValid(parent) || x < 0 || y < 0 || width < 0 || height < 0 ||
      (int64_t)x + width > parent->width || (int64_t)y + height > parent->height)
    return;
  MemImgInfo* info = parent->info;
  intptr_t offset = (intptr_t)x * MemImgBytesPerPixel(info) + (intptr_t)y * info->pitch;
  MEMIMG made = {kMemImgValid, width, height, parent->pixels + offset,
                 info->premultiplied ? parent->premultiplied + offset : nullptr, info};
  info->refCount++;
  ReleaseMemImg(view);
  *view = made;
}

int IsMemImgValid(const MEMIMG* image) { return image->validity == kMemImgValid && image->info != nullptr; }

void ReleaseMemImg(MEMIMG* image)
{
  if (!IsMemImgValid(image)) return;
  if (--image->info->refCount == 0) FreeStorage(image->info);
  image->validity = 0;
  image->info = nullptr;
}

namespace {

void StorePixel(uint8_t* p, int32_t bytes, uint32_t value)
{
  if (bytes == 1) *p = (uint8_t)value;
  else if (bytes == 2) Store16(p, (uint16_t)value);
  else if (bytes == 4) Store32(p, value);
}

}  // namespace

void FillMemImgRaw(MEMIMG* image, const RECT* rect, uint32_t value)
{
  RECT view = {0, 0, image->width, image->height};
  RECT area = rect ? *rect : view;
  ClipRect(&area, &view);
  int32_t bytes = MemImgBytesPerPixel(image->info);
  for (LONG y = area.top; y < area.bottom; y++) {
    uint8_t* row = image->pixels + (intptr_t)y * image->info->pitch;
    for (LONG x = area.left; x < area.right; x++) StorePixel(row + x * bytes, bytes, value);
  }
}
