// The benchmark's reference sides through pixman.
#include "tests/softrender/pixman_reference.h"
#include <pixman.h>

// Wraps caller-owned pixel buffers as pixman images and hands out functions that composite one
// sprite onto the screen. pixman uses the given memory directly, so the buffers must outlive the
// wrapper. The returned functions keep only its pointer, so none may run after the release.
struct PixmanSprites {
  pixman_image_t* sources[3];  // by PixmanSide
  pixman_image_t* target;
  int size;
};

PixmanSprites* MakePixmanSprites(uint32_t* premultiplied, uint32_t* translucent, int size, void* screen, int width,
                                 int height, int pitch, bool is32)
{
  PixmanSprites* s = new PixmanSprites;
  s->size = size;
  s->sources[kPixmanOver] = pixman_image_create_bits(PIXMAN_a8r8g8b8, size, size, premultiplied, size * 4);
  s->sources[kPixmanOverTranslucent] = pixman_image_create_bits(PIXMAN_a8r8g8b8, size, size, translucent, size * 4);
  // The same premultiplied bytes as for OVER, but the x8 format ignores their alpha, so SRC copies
  // plain colour.
  s->sources[kPixmanSrc] = pixman_image_create_bits(PIXMAN_x8r8g8b8, size, size, premultiplied, size * 4);
  s->target = pixman_image_create_bits(is32 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5, width, height, (uint32_t*)screen, pitch);
  return s;
}

void ReleasePixmanSprites(PixmanSprites* s)
{
  for (pixman_image_t* image : s->sources) pixman_image_unref(image);
  pixman_image_unref(s->target);
  delete s;
}

std::function<void()> PixmanDraw(PixmanSprites* s, PixmanSide side, int x, int y)
{
  pixman_op_t op = side == kPixmanSrc ? PIXMAN_OP_SRC : PIXMAN_OP_OVER;
  return [=] { pixman_image_composite32(op, s->sources[side], nullptr, s->target, 0, 0, 0, 0, x, y, s->size, s->size); };
}
