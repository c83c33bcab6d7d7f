// The SSE2 forms against the scalar loops they stand in for, byte for byte: sprites with clear,
// solid and edge pixels (some through a blend graphic), plain and stretched, clipped on every
// side, widths that leave every tail length, and views that start off any 16-byte boundary.
#include "softrender_fixture.h"
#include <algorithm>
#include <string>
#include <utility>

namespace {

class VectorForms : public SoftRender {
 protected:
  std::mt19937 rng_;
  int Rand(int n) { return (int)(rng_() % (uint32_t)n); }

  // A view of a larger image, starting 0-3 pixels in, so rows start at any alignment.
  MEMIMG* OffsetView(int width, int height, int type, int form)
  {
    MEMIMG* parent = Make(width + 3, height + 1, type, form == kSrcPalette, form == kSrcAlpha);
    for (size_t i = 0; i < (size_t)parent->info->pitch * parent->info->fullHeight; i++) parent->info->pixels[i] = (uint8_t)rng_();
    if (form == kSrcPalette)
      for (int i = 0; i < 1024; i++) ((uint8_t*)parent->info->palette)[i] = (uint8_t)rng_();
    MEMIMG* view = new MEMIMG();
    images_.push_back(view);
    CreateMemImgView(view, parent, Rand(4), Rand(2), width, height);
    return view;
  }

  // A sprite: a solid disc, a soft edge around it and a clear field outside; palette and
  // direct sources get the key in the clear field instead.
  void PaintSprite(MEMIMG* sprite, bool is32, int form, uint32_t key)
  {
    float cx = sprite->width / 2.0f, cy = sprite->height / 2.0f, r = (sprite->width + sprite->height) / 4.0f;
    for (int y = 0; y < sprite->height; y++)
      for (int x = 0; x < sprite->width; x++) {
        float d = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
        int a = d < 0.4f ? 255 : (d > 1.0f ? 0 : (int)(255 * (1.0f - d) / 0.6f));
        uint8_t* p = PixelAt(sprite, x, y);
        if (form == kSrcAlpha) p[is32 ? 3 : 2] = (uint8_t)a;
        else if (a == 0 && form == kSrcPalette) p[0] = (uint8_t)key;
        else if (a == 0) is32 ? Store32(p, key) : Store16(p, (uint16_t)key);
      }
  }

  // Draws once with the vector forms and once without, from the same destination bytes.
  template <class DrawFunc>
  void ExpectSame(MEMIMG* dest, DrawFunc draw, const std::string& what)
  {
    std::vector<uint8_t> before = Bytes(dest);
    SetSoftRenderVectorChoice(1);
    draw();
    std::vector<uint8_t> vector = Bytes(dest);
    memcpy(dest->info->pixels, before.data(), before.size());
    SetSoftRenderVectorChoice(0);
    draw();
    EXPECT_EQ(Bytes(dest), vector) << what;
  }

  // The alpha-weighted forms over every alpha and every pair of source and destination values:
  // column x carries the value x in every channel (an RGB565 field x / 2 where it has 5 bits) and
  // the alpha runs down the rows, shifted every third column so that groups mix clear, solid and
  // edge pixels. Drawn over every destination value by the plain walk with and without classes
  // and by the run-length walk in runs of 1 to 9 pixels.
  void ExpectEveryAlphaMatches(int type)
  {
    bool is32 = type == kMemImgXrgb8888;
    int n = is32 ? 256 : 64;
    MEMIMG* source = Make(n, 256, type, 0, 1, 0, 1);
    MEMIMG* screen = Make(n, 256, type);
    auto colour = [&](int v) { return is32 ? Rgb(v, 255 - v, v) : Rgb565(v / 2, v, v / 2); };
    // Byte 3 of a 32-bit destination is kept or taken whole: it differs from every channel.
    auto destination = [&](int v) { return is32 ? Rgb(255 - v, v, v, v ^ 0x5A) : Rgb565(v / 2, v, 31 - v / 2); };
    uint8_t* code = source->info->runLengthTable;
    for (int y = 0; y < 256; y++) {
      for (int x = 0; x < n; x++) {
        uint32_t alpha = (uint32_t)(y + 37 * (x / 3)) & 255;
        Store32(PixelAt(source, x, y), is32 ? (colour(x) | alpha << 24) : (colour(x) | alpha << 16));
      }
      for (int x = 0, run = 1 + y % 9; x < n; x += run, run = run % 9 + 1) *code++ = (uint8_t)(2 << 6 | (std::min(run, n - x) - 1));
      *code++ = 0xC0;
    }
    source->info->runLengthViewPixels = source->pixels;
    source->info->runLengthViewWidth = n;
    source->info->runLengthViewHeight = 256;
    for (uint32_t mode : {0u, 1u})
      for (int walk = 0; walk < 3; walk++)  // plain, plain with classes, run-length
        for (int d = 0; d < n; d++) {
          for (int y = 0; y < 256; y++)
            for (int x = 0; x < n; x++) is32 ? Set32(screen, x, y, destination(d)) : Set16(screen, x, y, destination(d));
          SetMemImgBlendMode(mode, 200);
          source->info->runLengthValid = walk == 2;
          ExpectSame(screen, [&] { BlitMemImg(screen, source, 0, 0, walk > 0, nullptr); },
                       "is32 " + std::to_string(is32) + " mode " + std::to_string(mode) + " walk " + std::to_string(walk) +
                           " destination " + std::to_string(d));
        }
  }
};

// The run-length walk over codes of every kind and of lengths 1 to 21 (a register's pixels and
// more, either format), each followed by a lone translucent pixel (the RGB565 walk queues such a
// pixel in the same turn as the run before it), lone pixels at the starts and ends of rows, two
// in a row, and rows of lone pixels only, so that the queue of eight fills across rows.
TEST_F(VectorForms, RunLengthCodesOfEveryKindAndLength)
{
  const int w = 40, h = 3 * 21 * 2 + 4;
  for (int type : {kMemImgRgb565, kMemImgXrgb8888})
    for (uint32_t mode : {0u, 1u}) {
      rng_.seed(type * 2 + mode);
      MEMIMG* source = Make(w, h, type, 0, 1, 0, 1);
      for (size_t i = 0; i < (size_t)source->info->pitch * h; i++) source->info->pixels[i] = (uint8_t)rng_();
      MEMIMG* screen = OffsetView(w + 8, h + 2, type, kSrcDirect);
      uint8_t* code = source->info->runLengthTable;
      for (int y = 0; y < h; y++) {
        bool loneOnly = y >= h - 4;
        // Odd rows start with a lone pixel; the runs between lone pixels step through the kinds
        // and lengths, and the row's last code is cut to fit.
        for (int x = 0, i = y % 2; x < w; i++) {
          int kind = 2, run = 1;
          if (!loneOnly && i % 2 == 0) kind = (y + i / 2) % 3, run = 1 + (y / 6 + 5 * (i / 2)) % 21;
          run = std::min(run, w - x);
          *code++ = (uint8_t)(kind << 6 | (run - 1));
          x += run;
        }
        *code++ = 0xC0;
      }
      source->info->runLengthValid = 1;
      source->info->runLengthViewPixels = source->pixels;
      source->info->runLengthViewWidth = w;
      source->info->runLengthViewHeight = h;
      SetMemImgBlendMode(mode, 200);
      ExpectSame(screen, [&] { BlitMemImg(screen, source, 3, 1, 1, nullptr); },
                 "type " + std::to_string(type) + " mode " + std::to_string(mode));
    }
}

// The plain walk, and the stretched walk from a rectangle of any size, mirrored either way.
TEST_F(VectorForms, BlitsMatchTheScalarLoops)
{
  uint32_t seed = 1;
  for (int stretched = 0; stretched < 2; stretched++)
    for (int is32 = 0; is32 < 2; is32++)
      for (int form : {kSrcPalette, kSrcDirect, kSrcAlpha})
        for (uint32_t mode : {0u, 1u, 2u, 3u, 4u})
          for (int param : {1, 77, 128, 200, 255})
            for (uint32_t bright : {0xFFFFFFu, 0x4080C0u})
              for (int transparent = 0; transparent < 2; transparent++)
                for (int shape = 0; shape < 4; shape++, seed++) {
                  int mmx = shape % 2;
                  rng_.seed(seed);
                  int type = is32 ? kMemImgXrgb8888 : kMemImgRgb565;
                  int w = 1 + Rand(37), h = 1 + Rand(6);
                  MEMIMG* sprite = OffsetView(w, h, type, form);
                  MEMIMG* screen = OffsetView(w + 20, h + 6, type, kSrcDirect);
                  uint32_t key = form == kSrcPalette ? rng_() & 0xFF : (is32 ? rng_() : rng_() & 0xFFFF);
                  sprite->info->transparentColor = key;
                  if (shape > 0) PaintSprite(sprite, is32, form, key);
                  Clip(Rand(6), Rand(3), screen->width - Rand(6), screen->height - Rand(3));
                  SetMemImgBlendMode(mode, param);
                  SetMemImgBright(bright);
                  SetSoftRenderMmxChoice(mmx);
                  // The last shape is drawn through a blend graphic of random grey values and factors.
                  MEMIMG* blend = shape == 3 ? OffsetView(w, h, kMemImgGrey8, kSrcDirect) : nullptr;
                  for (int i = 0; blend && i < 256; i++) BlendGraphicFactorTable[i] = (uint8_t)rng_();
                  int x = Rand(screen->width + 8) - 8, y = Rand(screen->height + 4) - 4;
                  RECT corners = {x, y, x + 1 + Rand(3 * w), y + 1 + Rand(3 * h)};
                  if (Rand(3) == 0) std::swap(corners.left, corners.right);
                  if (Rand(3) == 0) std::swap(corners.top, corners.bottom);
                  ExpectSame(screen, [&] {
                      if (stretched) BlitMemImgStretched(screen, sprite, &corners, transparent, blend);
                      else BlitMemImg(screen, sprite, x, y, transparent, blend);
                    },
                    "seed " + std::to_string(seed) + " stretched " + std::to_string(stretched) + " mode " +
                        std::to_string(mode) + " param " + std::to_string(param) + " bright " + std::to_string(bright) +
                        " is32 " + std::to_string(is32));
                }
}

TEST_F(VectorForms, FillsMatchTheScalarLoops)
{
  uint32_t seed = 1;
  for (int is32 = 0; is32 < 2; is32++)
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 10u, 11u})
      for (int param : {1, 128, 254})
        for (int round = 0; round < 6; round++, seed++) {
          rng_.seed(seed);
          // Every third screen has rows long enough for the plain fill's string stores.
          int width = round % 3 == 0 ? 600 + Rand(40) : 8 + Rand(40);
          MEMIMG* screen = OffsetView(width, 1 + Rand(6), is32 ? kMemImgXrgb8888 : kMemImgRgb565, kSrcDirect);
          RECT corners = {Rand(screen->width + 2) - 1, Rand(screen->height), Rand(screen->width + 2), Rand(screen->height + 1)};
          uint32_t color = rng_();
          SetMemImgBlendMode(mode, param);
          ExpectSame(screen, [&] { FillMemImgBlended(screen, &corners, color); },
                     "seed " + std::to_string(seed) + " mode " + std::to_string(mode));
        }
}

// The arithmetic of the vector forms over its whole domain: every source and destination
// channel (or field) pair under every parameter, for the blends whose divisions and products
// are rebuilt with 16-bit lanes.
TEST_F(VectorForms, EveryParameterAndChannelPair)
{
  for (int is32 = 0; is32 < 2; is32++) {
    int n = is32 ? 256 : 64, type = is32 ? kMemImgXrgb8888 : kMemImgRgb565;
    auto grey = [&](int v) { return is32 ? Rgb(v, v, v, 0x5A) : Rgb565(v / 2, v, v / 2); };
    MEMIMG* source = Make(n, n, type);
    MEMIMG* screen = Make(n, n, type);
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        is32 ? Set32(source, x, y, grey(x)) : Set16(source, x, y, grey(x));
        is32 ? Set32(screen, x, y, grey(y)) : Set16(screen, x, y, grey(y));
      }
    // Fills: column x in colour x, over every destination value down the column.
    auto fillRows = [&] {
      for (int x = 0; x < n; x++) {
        RECT column = {x, 0, x + 1, n};
        FillMemImgBlended(screen, &column, grey(x));
      }
    };
    for (uint32_t mode : {1u, 2u, 3u})
      for (int param = 1; param < 255; param++) {
        SetMemImgBlendMode(mode, param);
        std::string what = "mode " + std::to_string(mode) + " param " + std::to_string(param) + " is32 " + std::to_string(is32);
        ExpectSame(screen, [&] { BlitMemImg(screen, source, 0, 0, 0, nullptr); }, "blit " + what);
        ExpectSame(screen, fillRows, "fill " + what);
      }
  }
}

TEST_F(VectorForms, EveryAlphaAndFieldPairInRgb565) { ExpectEveryAlphaMatches(kMemImgRgb565); }
TEST_F(VectorForms, EveryAlphaAndChannelPairIn32Bit) { ExpectEveryAlphaMatches(kMemImgXrgb8888); }

}  // namespace
