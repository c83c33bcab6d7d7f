// Glyph cache: finds the characters of a text that are not cached and renders them from GDI
// outlines into the next slots of the font's ring, with grey levels from supersampling and
// grown edges for edged fonts.
#include <cstring>
#include "font/font_local.h"
#include "graphics/graphics_services.h"

namespace {

// Renders missing characters of a text into a font's cache. CacheStringGlyphs splits the text into
// entries and gathers the uncached ones; RenderGlyphsToCache evicts the slot at nextSlot for each
// and has RenderGlyph fetch the GDI outline, reduce it to levels and store it in the memory strip
// or the texture page. Texture cells are sent to the device together at the end of a batch. The
// lists, the bit table and the pending rectangle are shared static state, so calls must not
// overlap, and BuildBitCountTable has to run before a supersampled glyph is rendered.
enum { kFixedListLength = 256, kEntryBytes = 3 };

struct GlyphCacheScratch {
  uint8_t bitCount[256];
  uint8_t newList[kFixedListLength * kEntryBytes];
  uint16_t codeList[kFixedListLength];
  uint8_t charList[kFixedListLength * kEntryBytes];
  RECT pagePending;  // cells of the page's left half stored since the last transfer
};
GlyphCacheScratch s_scratch;

// Edge masks for edge sizes 2 to 4, rows top to bottom, centred on the glyph pixel.
const char* const kEdgeMask2[] = {"01110", "11111", "11111", "11111", "01110"};
const char* const kEdgeMask3[] = {"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"};
const char* const kEdgeMask4[] = {"001111100", "011111110", "111111111", "111111111", "111111111",
                                  "111111111", "111111111", "011111110", "001111100"};

// Whether the neighbour (dx, dy) of a pixel belongs to its edge.
bool InEdge(int32_t edgeSize, int32_t dx, int32_t dy)
{
  // Exactly one offset is non-zero, which leaves the four direct neighbours and excludes the pixel
  // itself.
  if (edgeSize == 1) return (dx == 0) != (dy == 0);
  if (edgeSize > 4) return true;
  const char* const* mask = edgeSize == 2 ? kEdgeMask2 : edgeSize == 3 ? kEdgeMask3 : kEdgeMask4;
  // A mask has 2 * edgeSize + 1 rows and columns, so adding the edge size turns an offset into an
  // index. For size 2, (-2, -2) reads the corner '0' and (0, -2) the '1' in the middle of the top
  // row.
  return mask[dy + edgeSize][dx + edgeSize] == '1';
}

// A glyph bitmap as GDI or the supersampling left it: 1-bit rows or one level per byte.
struct GlyphImage {
  const uint8_t* pixels;   // first row
  int32_t pitch;
  int32_t width, height;
  bool oneBit;
};

int32_t GlyphLevel(const GlyphImage& g, int32_t u, int32_t v)
{
  const uint8_t* row = g.pixels + (size_t)v * g.pitch;
  // The leftmost pixel is the highest bit: u = 10 lies in byte 1, shifted down by 7 - 2 = 5.
  if (g.oneBit) return (row[u >> 3] >> (7 - (u & 7))) & 1;
  return row[u];
}

uint8_t* CellRow(FontRecord* font, int32_t cell, int32_t row)
{
  // Cells are stacked in one strip, each cellWidth rows tall. With a cell width of 24, row 5 of
  // cell 3 is row 77 of the strip.
  return font->memoryCache + ((size_t)cell * font->cellWidth + row) * font->memoryPitch;
}

// Writes body and edge into the same bytes. One-bit fonts store 1 for body and 2 for edge; grey
// fonts keep the body in the low four bits and the edge in the high four. RenderGlyph has cleared
// the cell and limited the glyph to leave room for the edge, so the centre pixel needs no bounds
// test.
void StoreLevelsWithEdge(FontRecord* font, int32_t cell, const GlyphImage& g, int32_t e, bool oneBit)
{
  int32_t side = font->cellWidth;
  for (int32_t v = 0; v < g.height; v++) {
    for (int32_t u = 0; u < g.width; u++) {
      int32_t level = GlyphLevel(g, u, v);
      if (level == 0) continue;
      // Levels run from 1 to 16 here, and taking one off makes them fit four bits; level 16
      // becomes 15.
      int32_t value = oneBit ? 1 : level - 1;
      uint8_t* centre = CellRow(font, cell, e + v) + e + u;
      *centre = oneBit ? 1 : (uint8_t)((*centre & 0xF0) | value);
      for (int32_t dy = -e; dy <= e; dy++) {
        for (int32_t dx = -e; dx <= e; dx++) {
          int32_t px = e + u + dx, py = e + v + dy;
          if (px < 0 || py < 0 || px >= side || py >= side) continue;
          bool centreCell = dx == 0 && dy == 0;
          // The pixel itself also receives edge coverage in grey fonts with an edge of 2 or more.
          // One-bit fonts and edge size 1 leave it out.
          if (centreCell ? (oneBit || e == 1) : !InEdge(e, dx, dy)) continue;
          uint8_t* p = CellRow(font, cell, py) + px;
          if (oneBit) {
            // Body wins over edge in either order: a 1 is not replaced here, and a body pixel
            // visited later overwrites a 2. Overlapping grey edges keep the stronger value, so
            // 0x35 with value 8 becomes 0x85.
            if (*p != 1) *p = 2;
          } else if ((*p >> 4) < value) {
            *p = (uint8_t)((*p & 0x0F) | (value << 4));
          }
        }
      }
    }
  }
}

void StoreIntoMemoryCache(FontRecord* font, int32_t cell, const GlyphImage& g, int32_t e)
{
  switch (font->fontType) {
    case 0:
      for (int32_t v = 0; v < g.height; v++) {
        // One-bit rows are copied packed, rounded up to whole bytes: 10 pixels take 2.
        int32_t bytes = (g.width + 7) / 8;
        memcpy(CellRow(font, cell, v), g.pixels + (size_t)v * g.pitch, bytes);
      }
      break;
    case 2: case 0x12: case 0x22:
      for (int32_t v = 0; v < g.height; v++)
        for (int32_t u = 0; u < g.width; u++) {
          int32_t level = GlyphLevel(g, u, v);
          // Level 0 can be skipped because RenderGlyph cleared the cell beforehand.
          if (level > 0) CellRow(font, cell, v)[u] = (uint8_t)(level - 1);
        }
      break;
    case 1: StoreLevelsWithEdge(font, cell, g, e, true); break;
    case 3: case 0x13: case 0x23: StoreLevelsWithEdge(font, cell, g, e, false); break;
  }
}

// ---- Texture cache: white pixels whose alpha carries the coverage -----------------------------

// Neighbours that a texture edge grows into: a full square for edge size 1, the masks above
// for 2 to 4 (centre included), the full square beyond.
bool InTextureEdge(int32_t edgeSize, int32_t dx, int32_t dy)
{
  if (edgeSize == 1) return dx != 0 || dy != 0;
  return InEdge(edgeSize, dx, dy);
}

struct TexturePixels {
  const ColorFormat* format;
  uint32_t white;
  int32_t levels;   // 1 (one bit), 16 or 64
};

uint32_t LevelPixel(const TexturePixels& t, int32_t v)
{
  const ColorFormat& f = *t.format;
  if (v == 0) return t.white;
  if (t.levels == 1) return f.alphaMask | t.white;
  // Levels 1 to 16 fill the top four alpha bits. Taking one off keeps level 16 from running past
  // the field: with 4 alpha bits at bit 12, 16 << 12 is 0x10000 and less one gives 0xFFFF, full
  // alpha, while level 8 gives alpha 7.
  if (t.levels == 16) return ((uint32_t(v) << (f.alphaWidth + f.alphaShift - 4)) - 1) | t.white;
  // 64 levels use the top six alpha bits, again one lower: with 8 bits of alpha, level 64 becomes
  // 63 << 2 = 252.
  return (uint32_t(v - 1) << (f.alphaWidth + f.alphaShift - 6)) | t.white;
}

void PutTexel(PixelImage& image, int32_t x, int32_t y, uint32_t value)
{
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  uint8_t* p = image.pixels + (size_t)y * image.pitch + (size_t)x * image.format.bytesPerPixel;
  if (image.format.bytesPerPixel == 2) *(uint16_t*)p = (uint16_t)value;
  else *(uint32_t*)p = value;
}

void StoreIntoTexturePlain(FontRecord* font, int32_t x, int32_t y, const GlyphImage& g, const TexturePixels& t)
{
  for (int32_t v = 0; v < g.height; v++)
    for (int32_t u = 0; u < g.width; u++) PutTexel(font->transferImage, x + u, y + v, LevelPixel(t, GlyphLevel(g, u, v)));
}

// The body in the left half, its edge in the right half; edge coverage adds up as
// 1 - (1 - a)(1 - b) where neighbours overlap.
void StoreIntoTextureEdged(FontRecord* font, int32_t x, int32_t y, const GlyphImage& g, int32_t e,
                           const TexturePixels& t)
{
  // The planes include a border of e on each side, so a neighbour offset from any glyph pixel
  // stays inside them and the loops below need no bounds test.
  int32_t w = g.width + 2 * e, h = g.height + 2 * e;
  int32_t* planes = (int32_t*)MEM_ALLOC_ZEROED((size_t)w * h * 2 * sizeof(int32_t));
  if (!planes) FatalExit("アンチエイリアス文字取得用バッファの確保に失敗しました");
  int32_t *body = planes, *edge = planes + (size_t)w * h;
  int32_t full = t.levels;
  for (int32_t v = 0; v < g.height; v++) {
    for (int32_t u = 0; u < g.width; u++) {
      int32_t level = GlyphLevel(g, u, v);
      if (level == 0) continue;
      body[(v + e) * w + u + e] = level;
      for (int32_t dy = -e; dy <= e; dy++)
        for (int32_t dx = -e; dx <= e; dx++) {
          if (!InTextureEdge(e, dx, dy)) continue;
          int32_t& E = edge[(v + e + dy) * w + u + e + dx];
          // Coverage approaches full without passing it. With 16 levels, two neighbours of level 8
          // give 8, then 8 + 8 * 8 / 16 = 12. One-bit glyphs just set the pixel.
          E = full == 1 ? 1 : E + ((full - E) * level) / full;
        }
    }
  }
  const ColorFormat& f = *t.format;
  for (int32_t v = 0; v < h; v++) {
    for (int32_t u = 0; u < w; u++) {
      int32_t b = body[v * w + u], E = edge[v * w + u];
      uint32_t bodyPixel, edgePixel;
      // A fully covered body pixel hides what is under it, so its edge pixel stays transparent. At
      // 64 levels the whole alpha mask is used, since LevelPixel would stop at 252 of 255.
      if (b == full) {
        bodyPixel = full == 64 ? f.alphaMask | t.white : LevelPixel(t, b);
        edgePixel = t.white;
      } else if (full == 1) {
        bodyPixel = t.white;
        edgePixel = LevelPixel(t, E);
      } else if (full == 64) {
        // Scales 64 levels to 8-bit alpha: level 32 becomes 32 * 255 / 64 = 127.
        bodyPixel = b ? (uint32_t(b * 255 / 64) << f.alphaShift) | t.white : t.white;
        edgePixel = E ? (uint32_t(E * 255 / 64) << f.alphaShift) | t.white : t.white;
      } else {
        bodyPixel = LevelPixel(t, b);
        edgePixel = LevelPixel(t, E);
      }
      PutTexel(font->transferImage, x + u, y + v, bodyPixel);
      PutTexel(font->transferImage, x + font->cacheWidth + u, y + v, edgePixel);
    }
  }
  MemFree(planes);
}

// Every transfer sends the page to the device, so a batch's cells go in one transfer: the
// rectangle around them, and the same rectangle of the edge half.
void MarkCellPending(FontRecord* font, int32_t x, int32_t y)
{
  RECT cell = {x, y, x + font->cellWidth, y + font->cellWidth};
  RECT page = {0, 0, font->cacheWidth, font->cacheHeight};
  ClipRect(&cell, &page);
  RECT& p = s_scratch.pagePending;
  // An empty rectangle marks the first cell of a batch. Later cells widen it, so {0, 0, 24, 24}
  // and {48, 24, 72, 48} become {0, 0, 72, 48}.
  if (p.right <= p.left) {
    p = cell;
    return;
  }
  p = {p.left < cell.left ? p.left : cell.left, p.top < cell.top ? p.top : cell.top,
       p.right > cell.right ? p.right : cell.right, p.bottom > cell.bottom ? p.bottom : cell.bottom};
}

void SendPendingCells(FontRecord* font)
{
  RECT rect = s_scratch.pagePending;
  // Emptied before the transfer, so the next batch, perhaps for another font, starts with no cells
  // of this one.
  s_scratch.pagePending = {};
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  TransferImageRectToGraphic(&font->transferImage, &rect, rect.left, rect.top, font->cacheGraphic);
  if (!(font->fontType & kFontEdgeBit)) return;
  RECT right = {rect.left + font->cacheWidth, rect.top, rect.right + font->cacheWidth, rect.bottom};
  TransferImageRectToGraphic(&font->transferImage, &right, right.left, right.top, font->cacheGraphic);
}

// Clears the cell's square (both halves of an edged page) and stores the glyph one pixel
// inside it.
void StoreIntoTextureCache(FontRecord* font, int32_t cell, const GlyphImage& g, int32_t e, int32_t levels)
{
  // Cells run down a column before moving right. With 21 cells per column and a cell width of 24,
  // cell 25 lies at x = 24, y = 96.
  int32_t x = (cell / font->cellsPerColumn) * font->cellWidth, y = (cell % font->cellsPerColumn) * font->cellWidth;
  // A reused cell still holds its former glyph, and the new one may be smaller, so the whole
  // square is wiped first.
  ClearImageRect(&font->transferImage, x, y, font->cellWidth, font->cellWidth);
  if (e) ClearImageRect(&font->transferImage, x + font->cacheWidth, y, font->cellWidth, font->cellWidth);
  const ColorFormat& f = font->transferImage.format;
  TexturePixels t = {&f, f.redMask | f.greenMask | f.blueMask, levels};
  if (e) StoreIntoTextureEdged(font, x + 1, y + 1, g, e, t);
  else StoreIntoTexturePlain(font, x + 1, y + 1, g, t);
  MarkCellPending(font, x, y);
}

// Counts the set bits of each f x f block of a 1-bit outline into one grey level; the blocks
// are aligned to the font's ascent line, r rows above the outline's first row.
uint8_t* SupersampleOutline(const uint8_t* outline, int32_t pitch, int32_t rows, int32_t r, int32_t f,
                            int32_t width, int32_t height, bool levels65, int32_t* outPitch)
{
  // The buffer has a spare row before and after the image. The returned pointer is the start of
  // the allocation, so the caller can free it and must step over the first row to reach the
  // pixels.
  int32_t w2 = (width + 1) & ~1;
  *outPitch = w2 + 4;
  uint8_t* out = (uint8_t*)MEM_ALLOC_ZEROED((size_t)(height + 2) * *outPitch);
  if (!out) FatalExit("文字イメージリサンプリング用バッファの確保に失敗しました");
  uint8_t* image = out + *outPitch;
  for (int32_t oy = 0; oy < height; oy++) {
    for (int32_t k = 0; k < f; k++) {
      // With f = 4 and r = 3, the first three lines of the top block lie above the outline and are
      // skipped; the fourth reads outline row 0.
      int32_t source = oy * f + k - r;
      if (source < 0 || source >= rows) continue;
      const uint8_t* row = outline + (size_t)source * pitch;
      for (int32_t ox = 0; ox < width; ox++) {
        // At factor 8 a block is one byte wide. At factor 4 it is half a byte, the high half for
        // even columns and the low half for odd ones.
        uint8_t bits = f == 8 ? row[ox] : (uint8_t)((ox & 1) ? row[ox >> 1] & 0x0F : row[ox >> 1] >> 4);
        image[(size_t)oy * *outPitch + ox] += s_scratch.bitCount[bits];
      }
    }
  }
  for (int32_t i = 0; i < height * *outPitch; i++) {
    // Brings both factors to the range the storing code expects. A 4 x 4 block counts to 16 and is
    // multiplied up to 64; an 8 x 8 block counts to 64 and is divided down to 16.
    if (f == 4 && levels65) image[i] = (uint8_t)(image[i] * 4);
    if (f == 8 && !levels65) image[i] = (uint8_t)(image[i] >> 2);
  }
  return out;
}

bool IsSpace(const uint8_t* entry) { return entry[0] == 0x20 || (entry[0] == 0x81 && entry[1] == 0x40); }

// Commits a rendered glyph: grows its metrics by the edge on both sides, links slot and code, and
// moves the ring on. It runs last in RenderGlyph because nextSlot must not move for a character
// that failed; the next one then takes the same slot.
void TakeSlot(FontRecord* font, GlyphCacheSlot* slot, const uint8_t* entry, int32_t e)
{
  slot->advance = (int16_t)(slot->advance + 2 * e);
  slot->width = (int16_t)(slot->width + 2 * e);
  slot->height = (int16_t)(slot->height + 2 * e);
  // The first byte is the low half of the index, the same order CacheStringGlyphs uses to look a
  // character up. Changing one without the other would lose cached glyphs.
  GlyphCodeEntry* code = &font->codes[entry[0] + 256 * entry[1]];
  code->cached = 1;
  code->slot = slot;
  slot->code = code;
  slot->used = 1;
  if (++font->nextSlot >= font->slotCount) font->nextSlot = 0;
}

void EvictSlot(GlyphCacheSlot* slot)
{
  if (!slot->used) return;
  // The link back to the code is how the former character is marked as not cached; otherwise it
  // would be drawn with the new glyph.
  if (slot->code) {
    slot->code->cached = 0;
    slot->code->slot = nullptr;
  }
  slot->used = 0;
}

// Renders one character into the slot; false when GDI gives no outline (the slot stays free).
bool RenderGlyph(FontRecord* font, HDC dc, const TEXTMETRICA& metrics, GlyphCacheSlot* slot, const uint8_t* entry)
{
  int32_t e = (font->fontType & kFontEdgeBit) ? font->edgeSize : 0;
  int32_t f = FontSupersampling(font->fontType);
  // FontSupersampling gives 0 for an unknown type, and the factor divides the metrics below.
  if (f == 0) f = 1;
  // GDI supplies grey levels itself for antialiased types without supersampling. The other types
  // start from a one-bit outline.
  bool grey = f == 1 && (font->fontType & kFontAntialiasBit);
  bool levels65 = font->useTexture && font->textureDepth == 32;
  UINT format = grey ? (levels65 ? GGO_GRAY8_BITMAP : GGO_GRAY4_BITMAP) : GGO_BITMAP;
  // GDI takes a double-byte character with the lead byte on top, unlike the index into codes.
  UINT code = entry[1] ? entry[0] * 256u + entry[1] : entry[0];
  // A FIXED holds its fraction before its integer part, so {0, 1} is 1.0.
  static const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm;
  // Without a buffer GDI fills in the metrics and returns the size needed, which may be 0 for a
  // glyph with no pixels.
  DWORD size = GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &kIdentity);
  if (size == GDI_ERROR) {
    WriteLog("GetGlyphOutline 関数が失敗しました\n");
    return false;
  }
  if (!font->useTexture) memset(CellRow(font, slot->cell, 0), 0, (size_t)font->cellWidth * font->memoryPitch);
  if (IsSpace(entry)) {
    // A space has no pixels to store, just its advance rounded to the nearest pixel: 33 at factor
    // 4 gives 35 / 4 = 8.
    slot->advance = (int16_t)((gm.gmCellIncX + f / 2) / f);
    slot->width = slot->height = 0;
    TakeSlot(font, slot, entry, e);
    return true;
  }
  int32_t rows = (int32_t)gm.gmBlackBoxY;
  // An empty outline (size 0) has no rows to divide it into.
  int32_t pitch = (rows > 0 && size > 0) ? (int32_t)(size / rows) & ~3 : 0;
  uint8_t* buffer = (uint8_t*)MEM_ALLOC_ZEROED((size_t)(rows + 2) * pitch + size);
  if (!buffer) FatalExit("アンチエイリアス文字取得用バッファの確保に失敗しました");
  // Zeroed space is left before the outline and one more row after it.
  uint8_t* outline = buffer + (size_t)(rows + 1) * pitch;
  if (size > 0 && GetGlyphOutlineA(dc, code, format, &gm, size, outline, &kIdentity) == GDI_ERROR) {
    WriteLog("GetGlyphOutline 関数が失敗しました\n");
    MemFree(buffer);
    return false;
  }
  // Distance from the ascent line down to the glyph's top. With a distance of 11 at factor 4,
  // yOffset is 2 and r is 3, so the sampling blocks line up with the ascent line for all glyphs
  // and baselines do not jitter.
  int32_t below = metrics.tmAscent - gm.gmptGlyphOrigin.y;
  int32_t r = below % f;
  slot->xOffset = (int16_t)((gm.gmptGlyphOrigin.x + f / 4) / f);
  slot->yOffset = (int16_t)(below / f);
  int32_t width = ((int32_t)gm.gmBlackBoxX + f - 1) / f;
  // The r lines above the outline count too: 3 + 22 rows at factor 4 need 7 pixel rows.
  int32_t height = (r + rows + f - 1) / f;
  if (size == 0) width = height = 0;
  slot->advance = (int16_t)((gm.gmCellIncX + f / 4) / f);
  GlyphImage image = {outline, pitch, width, height, !grey && f == 1};
  uint8_t* sampled = nullptr;
  if (f > 1 && size > 0) {
    sampled = SupersampleOutline(outline, pitch, rows, r, f, width, height, levels65, &image.pitch);
    // Skips the spare row that precedes the sampled image; the pitch was replaced in the call
    // above.
    image.pixels = sampled + image.pitch;
  }
  // A glyph larger than its cell keeps only what fits, so no cell writes into its neighbour;
  // a texture cell holds its glyph one pixel in.
  int32_t room = font->cellWidth - 2 * e - (font->useTexture ? 1 : 0);
  // For a texture cell of 24 with an edge of 2, room is 19: one pixel of inset, two of edge, 19 of
  // glyph and two of edge fill the 24 exactly.
  if (image.width > room) image.width = room;
  if (image.height > room) image.height = room;
  if (font->useTexture) StoreIntoTextureCache(font, slot->cell, image, e, image.oneBit ? 1 : levels65 ? 64 : 16);
  else StoreIntoMemoryCache(font, slot->cell, image, e);
  slot->width = (int16_t)image.width;
  slot->height = (int16_t)image.height;
  MemFree(sampled);
  MemFree(buffer);
  TakeSlot(font, slot, entry, e);
  return true;
}

}  // namespace

int BuildBitCountTable()
{
  // A value's count is its lowest bit plus the count of its upper bits, already filled in because
  // i >> 1 is smaller: 6 gives 0 plus the 2 of 3. Entry 0 reads itself and relies on static
  // storage starting at zero.
  for (int i = 0; i < 256; i++) s_scratch.bitCount[i] = (uint8_t)((i & 1) + s_scratch.bitCount[i >> 1]);
  return 0;
}

int32_t CountBits(uint8_t value) { return s_scratch.bitCount[value]; }

GlyphCacheSlot* RenderGlyphsToCache(HandleId handle, int32_t count, const uint8_t* list)
{
  if (count < 1 || !GetDirectDrawObject()) return nullptr;
  FontRecord* font = GetFontRecord(handle);
  if (!font || (!font->memoryCache && !font->useTexture)) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc || !SelectObject(dc, font->gdiFont)) FatalExit("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
  TEXTMETRICA metrics;
  GetTextMetricsA(dc, &metrics);
  GlyphCacheSlot* last = nullptr;
  for (int32_t i = 0; i < count; i++) {
    GlyphCacheSlot* slot = &font->slots[font->nextSlot];
    // The slot is freed before rendering, so a character that fails leaves an unused slot and not
    // a stale glyph.
    EvictSlot(slot);
    last = slot;
    RenderGlyph(font, dc, metrics, slot, list + i * kEntryBytes);
  }
  if (font->useTexture) SendPendingCells(font);
  // The font is taken out of the context before the context goes, since GDI does not delete a font
  // that is still selected when the record is released.
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteDC(dc);
  return last;
}

int CacheStringGlyphs(const char* text, int32_t maxLength, HandleId handle, uint8_t* listOut, int32_t* countOut)
{
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  int32_t n = (int32_t)strlen(text);
  if (maxLength != -1 && maxLength < n) n = maxLength;
  uint8_t* newList = s_scratch.newList;
  uint16_t* codeList = s_scratch.codeList;
  uint8_t* block = nullptr;
  if (n > kFixedListLength) {
    // Worst case of n single-byte characters: three bytes for each entry and two for each code
    // index.
    block = (uint8_t*)MEM_ALLOC((size_t)n * 5);
    if (!block) return -1;
    newList = block;
    codeList = (uint16_t*)(block + (size_t)n * 3);
  }
  // The caller's list must hold three bytes for each character found. A long text without such a
  // list gets no character list at all, but is still counted and cached.
  uint8_t* list = listOut ? listOut : (n > kFixedListLength ? nullptr : s_scratch.charList);
  const uint8_t* bytes = (const uint8_t*)text;
  int32_t count = 0, fresh = 0;
  for (int32_t i = 0; i < n;) {
    uint8_t entry[kEntryBytes] = {bytes[i], 0, 0};
    // A lead byte at the very end of the range stands as a single byte, so nothing past the length
    // is read.
    bool pair = IsLeadByte(bytes[i], font->charSet) && i + 1 < n;
    if (pair) entry[1] = bytes[i + 1];
    i += pair ? 2 : 1;
    if (list) memcpy(list + count * kEntryBytes, entry, kEntryBytes);
    count++;
    uint16_t index = (uint16_t)(entry[0] + 256 * entry[1]);
    // No more new characters are taken than the ring has slots; further ones would evict glyphs of
    // the same batch.
    if (!font->codes[index].cached && fresh < font->slotCount) {
      font->codes[index].cached = 1;  // so a repeated character is taken once
      memcpy(newList + fresh * kEntryBytes, entry, kEntryBytes);
      codeList[fresh++] = index;
    }
  }
  // The marks served just to drop repeats. They are removed before rendering, because a set mark
  // promises a slot pointer, and a character whose rendering fails must stay uncached.
  for (int32_t i = 0; i < fresh; i++) font->codes[codeList[i]].cached = 0;
  if (fresh > 0) RenderGlyphsToCache(handle, fresh, newList);
  if (countOut) *countOut = count;
  MemFree(block);
  return 0;
}
