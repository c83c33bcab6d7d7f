/*
 * Works out the bytes a blit should leave behind without touching the destination. ExpectBlit and
 * ExpectStretch copy the destination's buffer, find the source pixel for each covered position and
 * pass it to DrawOne, which gathers its class, colour, alpha and blend factor for ref::BlitPixel
 * and writes the result into the copy. The clip rectangle is read from the renderer's global draw
 * state, but mode, parameter and brightness come from the BlitCase, so the caller must keep the
 * two in step.
 */
#include "sweep_support.h"
#include <algorithm>

// The values are positional and must follow the field order of ref::Draw. The form turns into two
// flags, palette and alpha, and a direct source sets neither.
ref::Draw DrawOf(const BlitCase& c)
{
  return ref::Draw{c.is32, c.path, (int)c.mode, c.param, c.bright, c.blend, c.form == kSrcPalette, c.form == kSrcAlpha,
                   c.mmx};
}

uint32_t SourceColor(const MEMIMG* source, int i, int j)
{
  const MemImgInfo* info = source->info;
  const uint8_t* p = PixelAt(source, i, j);
  bool is32 = info->colorType == kMemImgXrgb8888;
  if (info->paletteFlag) return is32 ? ((const uint32_t*)info->palette)[*p] : ((const uint16_t*)info->palette)[*p];
  // An RGB565 pixel with alpha keeps its colour in the first two bytes, so the 16-bit load leaves
  // the alpha out, while a 32-bit load returns it in the top byte.
  return is32 ? Load32(p) : Load16(p);
}

uint32_t SourceAlpha(const MEMIMG* source, int i, int j)
{
  const uint8_t* p = PixelAt(source, i, j);
  return source->info->colorType == kMemImgXrgb8888 ? p[3] : p[2];
}

// Pass the previous result back in to chain buffers; their order matters, and an empty buffer
// leaves the hash as it was.
uint64_t Fold(uint64_t hash, const std::vector<uint8_t>& bytes)
{
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

void RandomiseImage(MEMIMG* image, std::mt19937& rng)
{
  for (size_t i = 0; i < (size_t)image->info->pitch * image->info->fullHeight; i++) image->info->pixels[i] = (uint8_t)rng();
}

void RandomiseAlphaBytes(MEMIMG* image, bool is32, std::mt19937& rng)
{
  static const uint8_t special[] = {0, 255, 0, 255, 128};
  // About half the bytes come from the table, where 0 and 255 each fill two of the five places.
  // Only the view's own pixels are touched.
  for (int y = 0; y < image->height; y++)
    for (int x = 0; x < image->width; x++) PixelAt(image, x, y)[is32 ? 3 : 2] = rng() % 2 ? special[rng() % 5] : (uint8_t)rng();
}

namespace {

// A palette source is matched by index, not by colour. In 32-bit the whole word must match, top
// byte included: 0xFF102030 is not the key 0x00102030.
bool IsKey(const MEMIMG* source, int i, int j)
{
  const MemImgInfo* info = source->info;
  const uint8_t* p = PixelAt(source, i, j);
  if (info->paletteFlag) return *p == (info->transparentColor & 255);
  if (info->colorType == kMemImgXrgb8888) return Load32(p) == info->transparentColor;
  return Load16(p) == (info->transparentColor & 0xFFFF);
}

}  // namespace

// On the run-length path the code's kind decides and the pixel itself is not looked at; elsewhere
// the class comes from the pixel's alpha or from the key.
ref::Class ClassOf(const BlitCase& c, const MEMIMG* source, int i, int j, int rleKind)
{
  bool alpha = c.form == kSrcAlpha;
  if (c.path == ref::kRunLength) {
    if (rleKind == 0) return ref::kSkip;
    return rleKind == 2 && alpha ? ref::kTranslucent : ref::kOpaque;
  }
  if (alpha) {
    uint32_t a = SourceAlpha(source, i, j);
    bool copyMode = c.mode == 0 || (c.mode == 1 && c.param == 255);
    bool brightOn = (c.bright & 0xFFFFFF) != 0xFFFFFF;
    // Without transparency the alpha value does not choose the class: the whole image is opaque
    // for an unmodified plain copy and translucent otherwise. Mode 1 with parameter 255 counts as
    // a copy, with 200 it does not.
    if (c.transparent == 0)
      return c.path == ref::kPlain && copyMode && !brightOn && !c.blend ? ref::kOpaque : ref::kTranslucent;
    return a == 0 ? ref::kSkip : (a == 255 ? ref::kOpaque : ref::kTranslucent);
  }
  return c.transparent && IsKey(source, i, j) ? ref::kSkip : ref::kOpaque;
}

namespace {

// Addresses pixels through dest but reads and writes out, which must therefore be a copy of dest's
// whole buffer. It holds references, so the case and the buffer must outlive it.
struct Writer {
  const BlitCase& c;
  const MEMIMG* dest;
  std::vector<uint8_t>& out;
  size_t Offset(int x, int y) const
  {
    return (size_t)(PixelAt(dest, x, y) - dest->info->pixels);
  }
  uint32_t Read(int x, int y) const
  {
    return c.is32 ? Load32(&out[Offset(x, y)]) : Load16(&out[Offset(x, y)]);
  }
  void Write(int x, int y, uint32_t v)
  {
    if (c.is32) Store32(&out[Offset(x, y)], v);
    else Store16(&out[Offset(x, y)], (uint16_t)v);
  }
};

uint32_t FactorOf(const MEMIMG* blend, int i, int j)
{
  return blend ? BlendGraphicFactorTable[*PixelAt(blend, i, j)] : 0;
}

void DrawOne(const BlitCase& c, Writer& w, const MEMIMG* source, const MEMIMG* blend, int i, int j, int x, int y,
             int rleKind)
{
  ref::Class cls = ClassOf(c, source, i, j, rleKind);
  uint32_t alpha = c.form == kSrcAlpha ? SourceAlpha(source, i, j) : 0;
  // The write is unconditional, so for a skipped pixel ref::BlitPixel has to hand back the
  // destination value it was given.
  w.Write(x, y, ref::BlitPixel(DrawOf(c), cls, SourceColor(source, i, j), alpha, FactorOf(blend, i, j), w.Read(x, y)));
}

// When this fails the expected result is an untouched destination: formats must match, and the
// destination may have neither palette nor alpha.
bool GuardsPass(const MEMIMG* dest, const MEMIMG* source)
{
  const MemImgInfo* d = dest->info;
  return source->info->colorType == d->colorType && !d->paletteFlag && !d->alphaFlag && d->colorType < 2;
}

// RGB565 full add/subtract on the plain walk: pairs from the first drawn column of each row.
void DrawPairs(const BlitCase& c, Writer& w, const MEMIMG* source, int x, int y, const RECT& area)
{
  bool add = c.mode == 2;
  for (int Y = area.top; Y < area.bottom; Y++) {
    // Pairing starts at the clipped left edge, not at the sprite's: an area from 3 to 8 gives (3,
    // 4), (5, 6) and a lone 7.
    for (int X = area.left; X < area.right; X += 2) {
      int i = X - x, j = Y - y;
      bool draw0 = ClassOf(c, source, i, j, 0) != ref::kSkip;
      bool hasSecond = X + 1 < area.right;
      bool draw1 = hasSecond && ClassOf(c, source, i + 1, j, 0) != ref::kSkip;
      uint32_t s0 = SourceColor(source, i, j), d0 = w.Read(X, Y);
      if (draw0 && draw1) {
        // Only when both pixels are drawn does the first one's carry reach the second; a pixel
        // whose partner is skipped or cut off is computed alone.
        uint32_t s1 = SourceColor(source, i + 1, j), d1 = w.Read(X + 1, Y), carry = 0;
        if (add) {
          w.Write(X, Y, ref::Add565(s0, d0, false, 0, &carry));
          w.Write(X + 1, Y, ref::Add565(s1, d1, false, ref::kPairSecond | carry));
        } else {
          w.Write(X, Y, ref::Sub565(s0, d0, 0, &carry));
          w.Write(X + 1, Y, ref::Sub565(s1, d1, ref::kPairSecond | carry));
        }
      } else if (draw0) {
        w.Write(X, Y, add ? ref::Add565(s0, d0, false) : ref::Sub565(s0, d0));
      } else if (draw1) {
        uint32_t s1 = SourceColor(source, i + 1, j), d1 = w.Read(X + 1, Y);
        w.Write(X + 1, Y, add ? ref::Add565(s1, d1, false) : ref::Sub565(s1, d1));
      }
    }
  }
}

}  // namespace

std::vector<uint8_t> ExpectBlit(const BlitCase& c, const MEMIMG* dest, const MEMIMG* source, int x, int y,
                                const MEMIMG* blend)
{
  std::vector<uint8_t> out = Bytes(dest);
  if (!GuardsPass(dest, source)) return out;
  Writer w{c, dest, out};
  const RECT& clip = g_memImgDrawState.clip;
  // The area is cut by the clip rectangle only, not by the destination's size, so the clip or the
  // position must keep it inside the image.
  RECT area = {std::max<LONG>(x, clip.left), std::max<LONG>(y, clip.top),
               std::min<LONG>(x + source->width, clip.right), std::min<LONG>(y + source->height, clip.bottom)};
  if (area.right <= area.left || area.bottom <= area.top) return out;
  BlitCase drawn = c;
  const MemImgInfo* si = source->info;
  bool whole = area.right - area.left == source->width && area.bottom - area.top == source->height;
  // The table describes one particular view, so it counts only if the source has the same first
  // pixel, width and height. A clipped blit takes the plain walk instead.
  bool tableFits = si->runLengthValid == 1 && si->runLengthViewPixels == source->pixels &&
                   si->runLengthViewWidth == source->width && si->runLengthViewHeight == source->height;
  drawn.path = c.transparent == 1 && whole && tableFits ? ref::kRunLength : ref::kPlain;
  if (drawn.path == ref::kRunLength) {
    const uint8_t* code = si->runLengthTable;
    for (int j = 0; j < source->height; j++) {
      int i = 0;
      // The top two bits are the kind and the low six the length less one: 0x85 is kind 2 for 6
      // pixels. A code with both top bits set ends the row.
      for (uint8_t b = *code++; (b & 0xC0) != 0xC0; b = *code++)
        for (int n = 0; n <= (b & 63); n++, i++) DrawOne(drawn, w, source, blend, i, j, x + i, y + j, b >> 6);
    }
    return out;
  }
  ref::Fast fast = ref::FastOf(DrawOf(drawn));
  if (!c.is32 && (fast == ref::kFullAdd || fast == ref::kFullSub)) {
    DrawPairs(drawn, w, source, x, y, area);
    return out;
  }
  for (int Y = area.top; Y < area.bottom; Y++)
    for (int X = area.left; X < area.right; X++) DrawOne(drawn, w, source, blend, X - x, Y - y, X, Y, 0);
  return out;
}

std::vector<uint8_t> ExpectStretch(const BlitCase& c, const MEMIMG* dest, const MEMIMG* source, RECT corners,
                                   const MEMIMG* blend)
{
  bool mirrorX = corners.left > corners.right, mirrorY = corners.top > corners.bottom;
  LONG L = std::min(corners.left, corners.right), R = std::max(corners.left, corners.right);
  LONG T = std::min(corners.top, corners.bottom), B = std::max(corners.top, corners.bottom);
  // An unmirrored rectangle of the source's own size is an ordinary blit, which may then use the
  // run-length table or RGB565 pairs.
  if (R - L == source->width && B - T == source->height && !mirrorX && !mirrorY)
    return ExpectBlit(c, dest, source, L, T, blend);
  std::vector<uint8_t> out = Bytes(dest);
  if (R == L || B == T || !GuardsPass(dest, source)) return out;
  Writer w{c, dest, out};
  BlitCase drawn = c;
  drawn.path = ref::kStretch;
  // Destination pixels per source pixel in 16.16 fixed point. Stretching 3 columns to 10 gives
  // 655360 / 3 = 218453, so column 3 reads source 0 (196608 / 218453) and column 4 reads source 1.
  uint64_t stepX = (uint64_t)(R - L) * 65536 / source->width, stepY = (uint64_t)(B - T) * 65536 / source->height;
  const RECT& clip = g_memImgDrawState.clip;
  for (LONG Y = std::max(T, clip.top); Y < std::min(B, clip.bottom); Y++) {
    for (LONG X = std::max(L, clip.left); X < std::min(R, clip.right); X++) {
      // Measured from the unclipped corner, so clipping hides pixels without shifting which source
      // pixel the others read.
      int i = (int)((uint64_t)(X - L) * 65536 / stepX), j = (int)((uint64_t)(Y - T) * 65536 / stepY);
      if (mirrorX) i = source->width - 1 - i;
      if (mirrorY) j = source->height - 1 - j;
      DrawOne(drawn, w, source, blend, i, j, X, Y, 0);
    }
  }
  return out;
}
