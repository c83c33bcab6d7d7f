// The steps around a software filter pass: the images are read into ARGB32 copies, a kernel
// computes the destination copy, and the copy is written back at the destination position.
#include "filter/filter_local.h"
#include "graphics/graphics_services.h"
#include "softrender/softrender.h"
#include <cstring>

namespace {

// A new ARGB32 image with every byte 0: the pixels a routine leaves unwritten (and the part of
// a blend image its graphic does not cover) are transparent black, never stale memory.
int CreateBlankImage(int32_t width, int32_t height, PixelImage* image)
{
  if (CreateArgb32Image(width, height, image) < 0) return -1;
  memset(image->pixels, 0, (size_t)image->pitch * height);
  return 0;
}

// The memory image's pixels described as a pixel image, without a copy.
void DescribeMemImg(const MEMIMG* image, PixelImage* view)
{
  *view = PixelImage();
  view->format = *image->info->format;
  view->width = image->width;
  view->height = image->height;
  view->pitch = image->info->pitch;
  view->pixels = image->pixels;
}

// Palette images are refused: their format does not carry the palette the pixels index.
int ReadMemImgToImage(const MEMIMG* image, PixelImage* out, const RECT* rect)
{
  if (!image || !IsMemImgValid(image) || image->info->paletteFlag) return -1;
  RECT r = rect ? *rect : RECT{0, 0, image->width, image->height};
  if (CreateBlankImage(r.right - r.left, r.bottom - r.top, out) < 0) return -1;
  PixelImage view;
  DescribeMemImg(image, &view);
  CopyImageRect(r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, &view, out);
  return 0;
}

int WriteImageToSurface(const FilterJob* job)
{
  const FilterSurface& target = job->passTarget;
  if (target.memImg)
    return TransferPixelImageToMemImg(&job->destImage, nullptr, target.memImg, 0, 0, job->outputWidth,
                                      job->outputHeight, job->destX, job->destY, 0);
  RECT whole = {0, 0, job->outputWidth, job->outputHeight};
  return TransferImageRectToGraphic(&job->destImage, &whole, job->destX, job->destY, target.graphic);
}

}  // namespace

int ReadSurfaceToImage(const FilterSurface& surface, PixelImage* out, const RECT* rect)
{
  if (surface.memImg) return ReadMemImgToImage(surface.memImg, out, rect);
  return ReadGraphicToImage(surface.graphic, out, rect);
}

int QuerySurfaceSize(const FilterSurface& surface, int32_t* width, int32_t* height)
{
  if (!surface.memImg) return QueryGraphicSize(surface.graphic, width, height);
  if (!IsMemImgValid(surface.memImg)) return -1;
  *width = surface.memImg->width;
  *height = surface.memImg->height;
  return 0;
}

void ReleaseFilterImages(FilterJob* job)
{
  ReleaseImage(&job->sourceImage);
  ReleaseImage(&job->blendImage);
  ReleaseImage(&job->destImage);
}

int PrepareSoftwareFilter(FilterJob* job, int32_t blank, int32_t outputWidth, int32_t outputHeight)
{
  if (outputWidth < 0 || outputHeight < 0) {
    outputWidth = job->x2 - job->x1;
    outputHeight = job->y2 - job->y1;
  }
  job->outputWidth = outputWidth;
  job->outputHeight = outputHeight;
  job->sourceImage = job->blendImage = job->destImage = PixelImage();
  RECT source = {job->x1, job->y1, job->x2, job->y2};
  RECT dest = {job->destX, job->destY, job->destX + outputWidth, job->destY + outputHeight};
  bool ok = ReadSurfaceToImage(job->passSource, &job->sourceImage, &source) == 0 &&
            (!job->blendFlag || ReadSurfaceToImage(job->blendGraphic, &job->blendImage, &source) == 0) &&
            (blank ? CreateBlankImage(outputWidth, outputHeight, &job->destImage)
                   : ReadSurfaceToImage(job->passTarget, &job->destImage, &dest)) == 0;
  if (ok) return 0;
  ReleaseFilterImages(job);
  return -1;
}

// A result that cannot be written back is a failure of the call, not a success.
int FinishSoftwareFilter(FilterJob* job)
{
  ReleaseImage(&job->sourceImage);
  ReleaseImage(&job->blendImage);
  int result = 0;
  if (job->destImage.pixels) {
    if (WriteImageToSurface(job) < 0) result = -1;
    ReleaseImage(&job->destImage);
  }
  return result;
}
