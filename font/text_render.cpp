// Text renderer: measures a text with a font and writes its cached glyphs straight into a
// memory image in the screen's pixel layout, edge first, horizontally or turned for vertical
// text.
#include <cstddef>
#include <cstring>
#include "font/font_local.h"
#include "graphics/graphics_services.h"
#include "softrender/softrender.h"

namespace {

enum { kFixedCharCount = 256 };
uint8_t s_charList[kFixedCharCount * 3];

const uint8_t kBitMasks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

struct TextColours {
  uint32_t text, edge;        // screen pixel values
  int32_t textRgb[3], edgeRgb[3];
};

// The colours scaled by the draw brightness, each channel x brightness / 255, as pixel values
// without the bits the screen's black sets.
TextColours MakeTextColours(uint32_t colour, uint32_t edgeColour)
{
  TextColours c;
  uint32_t bright = g_memImgDrawState.brightColor;
  const int32_t brightRgb[3] = {(int32_t)(bright >> 16) & 255, (int32_t)(bright >> 8) & 255, (int32_t)bright & 255};
  uint32_t blackBits = MakeScreenColor(0, 0, 0);
  SplitScreenColor(colour, &c.textRgb[0], &c.textRgb[1], &c.textRgb[2]);
  SplitScreenColor(edgeColour, &c.edgeRgb[0], &c.edgeRgb[1], &c.edgeRgb[2]);
  for (int i = 0; i < 3; i++) {
    c.textRgb[i] = c.textRgb[i] * brightRgb[i] / 255;
    c.edgeRgb[i] = c.edgeRgb[i] * brightRgb[i] / 255;
  }
  c.text = MakeScreenColor(c.textRgb[0], c.textRgb[1], c.textRgb[2]) & ~blackBits;
  c.edge = MakeScreenColor(c.edgeRgb[0], c.edgeRgb[1], c.edgeRgb[2]) & ~blackBits;
  return c;
}

// One destination pixel of the memory path: whether it is written, and its value.
struct GlyphPixel {
  bool write;
  uint32_t value;
};

// Alpha over a colour in the screen's layout: bits 16-23 over RGB565, the top byte over XRGB.
uint32_t WithAlpha(uint32_t colour, int32_t alpha, int32_t bits)
{
  if (bits == 16) return (colour & 0xFFFF) | ((uint32_t)alpha << 16);
  return (colour & 0xFFFFFF) | ((uint32_t)alpha << 24);
}

// Body b over edge e of an antialiased edged glyph, mixed per channel by t = b x 4096 / A.
uint32_t MixBodyOverEdge(const TextColours& c, int32_t b, int32_t e, int32_t bits)
{
  int32_t alpha = (15 - b) * e + 16 * b;
  int32_t t = (b * 4096) / alpha;
  static const int32_t kShift16[3] = {11, 5, 0}, kMask16[3] = {31, 63, 31};
  static const int32_t kShift32[3] = {16, 8, 0};
  uint32_t out = 0;
  for (int i = 0; i < 3; i++) {
    int32_t shift = bits == 16 ? kShift16[i] : kShift32[i];
    int32_t mask = bits == 16 ? kMask16[i] : 255;
    int32_t text = (int32_t)(c.text >> shift) & mask, edge = (int32_t)(c.edge >> shift) & mask;
    int32_t mixed = edge + (((text - edge) * t) >> 8);  // arithmetic shift: floor
    out |= (uint32_t)mixed << shift;
  }
  return WithAlpha(out, alpha, bits);
}

GlyphPixel PixelFor(const FontRecord* font, const uint8_t* cellRow, int32_t u, const TextColours& c, int32_t bits)
{
  switch (font->fontType) {
    case 0:
      return {(cellRow[u >> 3] & kBitMasks[u & 7]) != 0, c.text};
    case 1:
      return {cellRow[u] != 0, cellRow[u] == 1 ? c.text : c.edge};
    case 2: case 0x12: case 0x22:
      return {cellRow[u] != 0, WithAlpha(c.text, cellRow[u] * 16, bits)};
    case 3: case 0x13: case 0x23: {
      int32_t body = cellRow[u] & 15, edge = cellRow[u] >> 4;
      if (body == 0) return {edge != 0, WithAlpha(c.edge, edge * 16, bits)};
      if (body == 15) return {true, WithAlpha(c.text, 255, bits)};
      return {true, MixBodyOverEdge(c, body, edge, bits)};
    }
  }
  return {false, 0};
}

// Bytes per destination pixel for this font on this screen, 0 when nothing can be drawn.
int32_t PixelBytes(const FontRecord* font, int32_t bits)
{
  bool antialiased = (font->fontType & kFontAntialiasBit) != 0;
  if (bits == 8) return antialiased ? 0 : 1;
  if (bits == 16) return antialiased ? 4 : 2;
  if (bits == 32) return 4;
  return 0;
}

void WritePixel(uint8_t* p, int32_t bytes, uint32_t value)
{
  if (bytes == 1) *p = (uint8_t)value;
  else if (bytes == 2) *(uint16_t*)p = (uint16_t)value;
  else *(uint32_t*)p = value;
}

struct GlyphPlacement {
  int32_t left, top;       // where glyph pixel (0, 0) lands (horizontal) or the column's right edge
  bool vertical;
};

// Writes the glyph's visible pixels; only the part inside the clip is walked, and the
// destination steps by one pixel per glyph column (down a row for vertical text).
void DrawGlyphToImage(const FontRecord* font, const GlyphCacheSlot* slot, const GlyphPlacement& at,
                      const TextColours& colours, MEMIMG* image, const RECT* clip, int32_t transparent)
{
  int32_t bits = GetScreenColorBits();
  int32_t bytes = PixelBytes(font, bits);
  if (bytes == 0 || !IsFontType(font->fontType)) return;
  RECT area = at.vertical ? RECT{at.left - slot->height, at.top, at.left, at.top + slot->width}
                          : RECT{at.left, at.top, at.left + slot->width, at.top + slot->height};
  if (clip) ClipRect(&area, clip);
  if (area.right <= area.left || area.bottom <= area.top) return;
  int32_t pitch = image->info->pitch;
  int32_t u0, u1, v0, v1;
  ptrdiff_t stepU, stepV;
  ptrdiff_t origin;  // offset of where glyph pixel (0, 0) lands, possibly outside the image
  if (at.vertical) {
    u0 = area.top - at.top, u1 = area.bottom - at.top;
    v0 = at.left - area.right, v1 = at.left - area.left;
    stepU = pitch, stepV = -bytes;
    origin = (ptrdiff_t)at.top * pitch + (ptrdiff_t)(at.left - 1) * bytes;
  } else {
    u0 = area.left - at.left, u1 = area.right - at.left;
    v0 = area.top - at.top, v1 = area.bottom - at.top;
    stepU = bytes, stepV = pitch;
    origin = (ptrdiff_t)at.top * pitch + (ptrdiff_t)at.left * bytes;
  }
  for (int32_t v = v0; v < v1; v++) {
    const uint8_t* cellRow = font->memoryCache + ((size_t)slot->cell * font->cellWidth + v) * font->memoryPitch;
    uint8_t* dest = image->pixels + (origin + v * stepV + u0 * stepU);
    for (int32_t u = u0; u < u1; u++, dest += stepU) {
      GlyphPixel pixel = PixelFor(font, cellRow, u, colours, bits);
      if (pixel.write) WritePixel(dest, bytes, pixel.value);
      else if (!transparent) WritePixel(dest, bytes, 0);
    }
  }
}

// ---- Texture path: the white page coloured by the brightness --------------------------------

uint32_t Packed(const int32_t rgb[3]) { return 0xFF000000u | (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[2]; }

struct PageGlyph {
  int32_t cx, cy, w, h;   // the glyph's rectangle in the page
};

void SetClipWithin(RECT glyph, const RECT& saved)
{
  ClipRect(&glyph, &saved);
  SetDrawClipRect(glyph.left, glyph.top, glyph.right, glyph.bottom);
}

void DrawPageGlyph(const FontRecord* font, HandleId page, bool edgePage, const PageGlyph& g, const GlyphCacheSlot* slot,
                   int32_t x, int32_t y, double total, int32_t scaled, double sx, double sy, bool vertical)
{
  if (!vertical && !scaled) {
    DrawGraphicRegion(x + (int32_t)total + slot->xOffset, y + slot->yOffset, g.cx, g.cy, g.w, g.h, page, 1, 0);
    return;
  }
  if (!vertical) {
    float left = (float)(x + total + slot->xOffset * sx), top = (float)(y + slot->yOffset * sy);
    DrawGraphicRegionStretchedF(left, top, left + (float)(g.w * sx), top + (float)(g.h * sy), g.cx, g.cy, g.w, g.h,
                                page, 1);
    return;
  }
  RECT saved = g_memImgDrawState.clip;
  if (!scaled) {
    int32_t R = x + font->cellHeight - slot->yOffset, T = y + (int32_t)total + slot->xOffset;
    int32_t pw = 0, ph = 0;
    QueryGraphicSize(font->cacheGraphic, &pw, &ph);
    if (edgePage) pw /= 2;
    float X0 = (float)(R + g.cy) - 0.5f, Y0 = (float)(T - g.cx) - 0.5f;
    SetClipWithin(RECT{R - g.h - 1, T, R + 1, T + g.w}, saved);
    DrawGraphicQuadF(X0, Y0, X0, Y0 + pw, X0 - ph, Y0 + pw, X0 - ph, Y0, page, 1);
  } else {
    float X = (float)(x + (font->cellHeight - slot->yOffset) * sx), Y = (float)(y + total + slot->xOffset * sy);
    float X2 = X - (float)(g.h * sx), Y2 = Y + (float)(g.w * sy);
    SetClipWithin(RECT{(int32_t)(X - (int32_t)(g.h * sx)) - 1, (int32_t)Y, (int32_t)X + 1, (int32_t)Y2}, saved);
    HandleId glyph = DeriveGraphic(g.cx, g.cy, g.w, g.h, page);
    if (!edgePage) SetSamplingMode(1);
    if (glyph >= 0) {
      DrawGraphicQuadF(X - 0.5f, Y - 0.5f, X - 0.5f, Y2 - 0.5f, X2 - 0.5f, Y2 - 0.5f, X2 - 0.5f, Y - 0.5f, glyph, 1);
      DeleteGraphic(glyph);
    }
  }
  SetDrawClipRect(saved.left, saved.top, saved.right, saved.bottom);
}

// Edge first from the edge page, then the body, each coloured through the brightness.
void DrawGlyphFromPage(const FontRecord* font, const GlyphCacheSlot* slot, const TextColours& c, int32_t x, int32_t y,
                       double total, int32_t scaled, double sx, double sy, bool vertical)
{
  PageGlyph g = {(slot->cell / font->cellsPerColumn) * font->cellWidth + 1,
                 (slot->cell % font->cellsPerColumn) * font->cellWidth + 1, slot->width, slot->height};
  uint32_t bright = g_memImgDrawState.brightColor;
  if (font->edgeGraphic >= 0) {
    SetBrightnessPacked(Packed(c.edgeRgb));
    DrawPageGlyph(font, font->edgeGraphic, true, g, slot, x, y, total, scaled, sx, sy, vertical);
  }
  SetBrightnessPacked(Packed(c.textRgb));
  DrawPageGlyph(font, font->cacheGraphic, false, g, slot, x, y, total, scaled, sx, sy, vertical);
  SetBrightnessPacked(bright);
}

bool IsBlankCharacter(const uint8_t* entry) { return entry[0] == 0x20 || (entry[0] == 0x81 && entry[1] == 0x40); }

// Page glyphs are drawn without the blend graphic: it would mix into the glyphs, and a draw
// refuses a page larger than the blend graphic. It is put back after the text.
struct SavedBlendGraphic {
  int32_t graphic, kind, first, second;
};

SavedBlendGraphic SwitchBlendGraphicOff()
{
  SavedBlendGraphic saved;
  GetBlendGraphic(&saved.graphic, &saved.kind, &saved.first, &saved.second);
  if (saved.graphic > 0) SetBlendGraphicWithParams(-1, 0, 0);
  return saved;
}

void RestoreBlendGraphic(const SavedBlendGraphic& saved)
{
  if (saved.graphic > 0) SetBlendGraphic(saved.graphic, saved.kind, saved.first, saved.second);
}

// Walks the characters with the pen, rendering glyphs the batch could not keep and drawing
// each one that shows; the advance total, or -1 when a glyph cannot be rendered.
double DrawCharacters(FontRecord* font, HandleId handle, const uint8_t* list, int32_t count, int32_t draw, int32_t x,
                      int32_t y, int32_t scaled, double scaleX, double scaleY, const TextColours& colours,
                      MEMIMG* image, const RECT* clip, int32_t transparent, int32_t vertical)
{
  double total = 0.0, advanceScale = vertical ? scaleY : scaleX;
  for (int32_t i = 0; i < count; i++) {
    const uint8_t* entry = list + i * 3;
    GlyphCodeEntry* code = &font->codes[entry[0] + 256 * entry[1]];
    if (!code->cached && !RenderGlyphsToCache(handle, 1, entry)) {
      WriteLog("テキストキャッシュの作成に失敗しました");
      return -1.0;
    }
    const GlyphCacheSlot* slot = code->slot;
    if (!slot) continue;  // GDI had no outline for it: nothing drawn, no advance
    bool shows = draw == 1 && !IsBlankCharacter(entry) && slot->width && slot->height;
    if (shows && font->useTexture) {
      DrawGlyphFromPage(font, slot, colours, x, y, total, scaled, scaleX, scaleY, vertical != 0);
    } else if (shows && image) {
      int32_t pen = (int32_t)total;
      GlyphPlacement at = vertical ? GlyphPlacement{x + font->cellHeight - slot->yOffset, y + pen + slot->xOffset, true}
                                   : GlyphPlacement{x + pen + slot->xOffset, y + slot->yOffset, false};
      DrawGlyphToImage(font, slot, at, colours, image, clip, transparent);
    }
    total += (slot->advance + font->charSpacing) * advanceScale;
  }
  return total;
}

}  // namespace

void TextPixelColours(uint32_t colour, uint32_t edgeColour, uint32_t* text, uint32_t* edge)
{
  TextColours c = MakeTextColours(colour, edgeColour);
  *text = c.text;
  *edge = c.edge;
}

int RenderText(int32_t draw, int32_t x, int32_t y, int32_t scaled, double scaleX, double scaleY, const char* text,
               uint32_t colour, MEMIMG* image, const RECT* clip, int32_t transparent, HandleId handle,
               uint32_t edgeColour, int32_t length, int32_t vertical, SIZE* sizeOut)
{
  if (!GetDirectDrawObject()) return -1;
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  if (!font->useTexture || (draw == 1 && !scaled)) {
    scaleX = scaleY = 1.0;
    scaled = 0;
  }
  int32_t shift = (int32_t)(font->leadingOffset * scaleY) / 2;
  if (vertical) x -= shift;
  else y -= shift;
  TextColours colours = MakeTextColours(colour, edgeColour);
  if (!text || !text[0]) return 0;
  int32_t n = (int32_t)strlen(text);
  if (length != -1 && length < n) n = length;
  uint8_t* list = n > kFixedCharCount ? (uint8_t*)MEM_ALLOC((size_t)n * 3) : s_charList;
  if (!list) return -1;
  int32_t count = 0;
  if (CacheStringGlyphs(text, n, handle, list, &count) != 0) count = 0;
  bool fromPage = draw == 1 && font->useTexture;
  SavedBlendGraphic blend = {};
  if (fromPage) blend = SwitchBlendGraphicOff();
  double total = DrawCharacters(font, handle, list, count, draw, x, y, scaled, scaleX, scaleY, colours, image, clip,
                                transparent, vertical);
  if (fromPage) RestoreBlendGraphic(blend);
  if (list != s_charList) MemFree(list);
  if (total < 0) return -1;
  int32_t advance = (int32_t)total;
  if (sizeOut) *sizeOut = vertical ? SIZE{font->cellHeight, advance} : SIZE{advance, font->cellHeight};
  return advance;
}
