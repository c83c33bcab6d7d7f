// What the graphic filters need of graphics: a graphic's pixels read into an ARGB32 image,
// piece by piece from its textures or from its memory image.
#include "graphics/graphics_local.h"
#include "image/image.h"
#include "softrender/softrender.h"
#include <cstring>

namespace {

// The part of rect that lies inside the graphic's piece, in texture coordinates; false when
// they do not meet.
bool PieceOverlap(const GraphicPiece& piece, const RECT& rect, RECT* texel, POINT* at)
{
  int32_t left = piece.destX > rect.left ? piece.destX : rect.left;
  int32_t top = piece.destY > rect.top ? piece.destY : rect.top;
  int32_t right = piece.destX + piece.width < rect.right ? piece.destX + piece.width : rect.right;
  int32_t bottom = piece.destY + piece.height < rect.bottom ? piece.destY + piece.height : rect.bottom;
  if (left >= right || top >= bottom) return false;
  *texel = {piece.srcX + left - piece.destX, piece.srcY + top - piece.destY, piece.srcX + right - piece.destX,
            piece.srcY + bottom - piece.destY};
  *at = {left - rect.left, top - rect.top};
  return true;
}

// Copies one locked rectangle of the graphic's texture to at.
int CopyLockedRect(int32_t handle, const RECT& lockRect, int32_t textureIndex, POINT at, PixelImage* image)
{
  PixelImage locked;
  if (LockScreenPixels(&lockRect, &locked, handle, 1, textureIndex) < 0) return -1;
  CopyImageRect(0, 0, locked.width, locked.height, at.x, at.y, &locked, image);
  UnlockScreenPixels();
  return 0;
}

int ReadPieces(const GraphicHandleRecord* g, int32_t handle, const RECT& rect, PixelImage* image)
{
  for (int32_t i = 0; i < g->pieceCount; ++i) {
    const GraphicPiece& piece = g->pieces[i];
    RECT texel;
    POINT at;
    if (!piece.texture || !PieceOverlap(piece, rect, &texel, &at)) continue;
    if (CopyLockedRect(handle, texel, (int32_t)(piece.texture - g->image->textures), at, image) < 0) return -1;
  }
  return 0;
}

// A memory image graphic: its view read in place, clipped to it on both sides.
int ReadView(const MEMIMG* view, const RECT& rect, PixelImage* image)
{
  PixelImage pixels = PixelImage();
  pixels.format = *view->info->format;
  pixels.width = view->width;
  pixels.height = view->height;
  pixels.pitch = view->info->pitch;
  pixels.pixels = view->pixels;
  CopyImageRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0, 0, &pixels, image);
  return 0;
}

}  // namespace

// The image starts transparent black, so a rectangle reaching past the graphic reads 0 there.
int ReadGraphicToImage(int32_t handle, PixelImage* image, const RECT* rect)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
  if (!g || !g->image) return -1;
  RECT r = rect ? *rect : RECT{0, 0, g->width, g->height};
  if (r.right <= r.left || r.bottom <= r.top || CreateArgb32Image(r.right - r.left, r.bottom - r.top, image) < 0)
    return -1;
  memset(image->pixels, 0, (size_t)image->pitch * image->height);
  int result = g->view ? ReadView(g->view, r, image) : g->image->textureCount > 0 ? ReadPieces(g, handle, r, image) : -1;
  if (result < 0) ReleaseImage(image);
  return result;
}
