// The frames of the plain and the stretched blit: guards, clipping, the per-call pointers and
// table rows, and the hand-over to the pixel loop the kernel table picks.
#include "softrender/softrender_local.h"

namespace {

bool PassesBlitGuards(const MEMIMG* dest, const MEMIMG* source)
{
  const MemImgInfo* d = dest->info;
  return source->info->colorType == d->colorType && d->paletteFlag != 1 && d->alphaFlag != 1;
}

int SourceFormOf(const MemImgInfo* info)
{
  if (info->paletteFlag) return kSrcPalette;
  return info->alphaFlag ? kSrcAlpha : kSrcDirect;
}

// The transparent key as the loops compare it: an index, an RGB565 word or a whole pixel.
uint32_t KeyOf(const MemImgInfo* info)
{
  if (info->paletteFlag) return info->transparentColor & 0xFF;
  return info->colorType == kMemImgRgb565 ? info->transparentColor & 0xFFFF : info->transparentColor;
}

// The values every loop reads; pointers and skips are set by each frame.
bool PrepareJob(DrawJob* job, const MemImgInfo* source, uint8_t* scratch)
{
  if (source->colorType != kMemImgRgb565 && source->colorType != kMemImgXrgb8888) return false;
  SetUpTableRows(&job->rows);
  job->key = KeyOf(source);
  job->factors = BlendGraphicFactorTable;
  job->palette = scratch;
  if (source->paletteFlag) memcpy(scratch, source->palette, source->colorType == kMemImgXrgb8888 ? 1024 : 512);
  return true;
}

// A run-length table is used only for the view it was built for; any other view of the
// storage walks the plain path, so no row can run past the drawn width.
bool RunLengthTableFits(const MEMIMG* source)
{
  const MemImgInfo* info = source->info;
  return info->runLengthValid == 1 && info->runLengthTable && info->runLengthViewPixels == source->pixels &&
         info->runLengthViewWidth == source->width && info->runLengthViewHeight == source->height;
}

}  // namespace

RECT MakeRect(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
  auto fit = [](int64_t v) { return (LONG)(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v)); };
  return RECT{fit(left), fit(top), fit(right), fit(bottom)};
}

void BlitMemImg(MEMIMG* dest, const MEMIMG* source, int32_t x, int32_t y, int32_t transparent, const MEMIMG* blend)
{
  if (!PassesBlitGuards(dest, source)) return;
  RECT area = MakeRect(x, y, (int64_t)x + source->width, (int64_t)y + source->height);
  RECT clip = DrawClip(dest);
  ClipRect(&area, &clip);
  int32_t w = area.right - area.left, h = area.bottom - area.top;
  int mode = ResolveDrawMode();
  if (w == 0 || h == 0 || mode < 0) return;
  const MemImgInfo* si = source->info;
  const MemImgInfo* di = dest->info;
  DrawJob job{};
  if (!PrepareJob(&job, si, g_softRender.paletteScratch)) return;
  bool runLength = transparent == 1 && w == source->width && h == source->height && RunLengthTableFits(source);
  int32_t sourceBytes = MemImgBytesPerPixel(si), destBytes = MemImgBytesPerPixel(di);
  intptr_t sx = area.left - (LONG)x, sy = area.top - (LONG)y;
  job.width = w;
  job.height = h;
  job.src = source->pixels + sy * si->pitch + sx * sourceBytes;
  job.srcSkip = si->pitch - (intptr_t)w * sourceBytes;
  job.dst = dest->pixels + (intptr_t)area.top * di->pitch + (intptr_t)area.left * destBytes;
  job.dstSkip = di->pitch - (intptr_t)w * destBytes;
  if (blend) {
    job.blend = blend->pixels + sy * blend->info->pitch + sx;
    job.blendSkip = blend->info->pitch - w;
  }
  job.runLengths = si->runLengthTable;
  RunBlitKernel(runLength ? kPathRunLength : kPathPlain, si->colorType == kMemImgXrgb8888, SourceFormOf(si), mode,
                blend != nullptr, transparent, &job);
}

namespace {

// The first drawn column of a clipped axis: source position q = cut * 65536 / step and the
// counter left until the next source step, so the clipped walk matches the unclipped one.
void StartAxis(int64_t cut, int64_t step, int64_t* first, int64_t* counter)
{
  *first = cut * 65536 / step;
  *counter = step - (cut * 65536) % step;
}

}  // namespace

// Refuses what would divide by zero or overflow 16.16: an empty source, a rectangle of
// 32768 or more pixels, or a source more than 65536 times the rectangle.
void BlitMemImgStretched(MEMIMG* dest, const MEMIMG* source, const RECT* corners, int32_t transparent,
                         const MEMIMG* blend)
{
  bool mirrorX = corners->left > corners->right, mirrorY = corners->top > corners->bottom;
  int64_t left = mirrorX ? corners->right : corners->left, right = mirrorX ? corners->left : corners->right;
  int64_t top = mirrorY ? corners->bottom : corners->top, bottom = mirrorY ? corners->top : corners->bottom;
  int64_t width = right - left, height = bottom - top;
  if (width == 0 || height == 0) return;
  if (width == source->width && height == source->height && !mirrorX && !mirrorY) {
    BlitMemImg(dest, source, (int32_t)left, (int32_t)top, transparent, blend);
    return;
  }
  if (width >= 32768 || height >= 32768 || source->width <= 0 || source->height <= 0) return;
  if (!PassesBlitGuards(dest, source)) return;
  int64_t stepX = (uint32_t)(width * 65536) / (uint32_t)source->width;
  int64_t stepY = (uint32_t)(height * 65536) / (uint32_t)source->height;
  if (stepX == 0 || stepY == 0) return;
  RECT area = MakeRect(left, top, right, bottom);
  RECT clip = DrawClip(dest);
  ClipRect(&area, &clip);
  int mode = ResolveDrawMode();
  if (area.right == area.left || area.bottom == area.top || mode < 0) return;
  const MemImgInfo* si = source->info;
  const MemImgInfo* di = dest->info;
  DrawJob job{};
  if (!PrepareJob(&job, si, g_softRender.stretchPaletteScratch)) return;
  int64_t column, row;
  StartAxis(area.left - left, stepX, &column, &job.columnStart);
  StartAxis(area.top - top, stepY, &row, &job.rowStart);
  if (mirrorX) column = source->width - 1 - column;
  if (mirrorY) row = source->height - 1 - row;
  int32_t sourceBytes = MemImgBytesPerPixel(si);
  job.stepX = stepX;
  job.stepY = stepY;
  job.width = area.right - area.left;
  job.height = area.bottom - area.top;
  job.src = source->pixels + column * sourceBytes + row * si->pitch;
  job.srcColumnStep = mirrorX ? -sourceBytes : sourceBytes;
  job.srcSkip = mirrorY ? -(intptr_t)si->pitch : si->pitch;
  job.dst = dest->pixels + (intptr_t)area.top * di->pitch + (intptr_t)area.left * MemImgBytesPerPixel(di);
  job.dstSkip = di->pitch;
  if (blend) {
    job.blend = blend->pixels + column + row * blend->info->pitch;
    job.blendColumnStep = mirrorX ? -1 : 1;
    job.blendSkip = mirrorY ? -(intptr_t)blend->info->pitch : blend->info->pitch;
  }
  RunBlitKernel(kPathStretch, si->colorType == kMemImgXrgb8888, SourceFormOf(si), mode, blend != nullptr,
                transparent, &job);
}
