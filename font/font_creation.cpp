// Font creation: a GDI font per handle with its leading correction and cell size, its glyph cache
// in a texture page or in memory, made at once or by a loading job.
#include <cstring>
#include "font/font_local.h"
#include "graphics/graphics_services.h"

namespace {

const int32_t FontCharSetTable[5] = {1, 128, 129, 136, 134};
const char kDefaultFace[] = "ＭＳ ゴシック";

}  // namespace

// An index outside 0 to 4, such as a negative one, gives 1, GDI's default character set; index 1
// gives 128.
int32_t GdiCharSet(int32_t charSet) { return (charSet >= 0 && charSet < 5) ? FontCharSetTable[charSet] : 1; }

// A null face becomes the empty string, which MakeFontWithFallbacks takes as a request for the
// default face. lstrcpynA cuts a longer name to size - 1 bytes and always ends it with a zero.
void CopyFace(char* out, size_t size, const char* face)
{
  lstrcpynA(out, face ? face : "", (int)size);
}

namespace {

// Whether the face is installed in the character set; an automatic set falls back to 0.
int FaceHasCharSet(const char* face, int32_t charSet)
{
  char small[16 * 64];
  int32_t count = ListFontFaces(small, 16, face, charSet);
  char* names = small;
  // A full buffer may mean the list was cut off, so the faces are counted first and then listed
  // again into a block large enough for them. With 15 or fewer names the stack buffer is complete.
  if (count >= 16) {
    count = ListFontFaces(nullptr, 0, face, charSet);
    names = (char*)MEM_ALLOC((size_t)count * 64);
    if (!names) return 0;
    count = ListFontFaces(names, count, face, charSet);
  }
  int found = 0;
  // Names sit 64 bytes apart and must match exactly, including case.
  for (int32_t i = 0; i < count && !found; i++) found = strcmp(names + i * 64, face) == 0;
  if (names != small) MemFree(names);
  return found;
}

HFONT MakeGdiFont(int32_t height, int32_t weight, int32_t italic, int32_t gdiCharSet, const char* face)
{
  // A positive height asks GDI for a cell height, which includes internal leading; that is why
  // MakeCorrectedFont may have to ask again. The 3 turns GDI's own antialiasing off, and the 1
  // asks for fixed pitch.
  return CreateFontA(height, 0, 0, 0, weight, italic, 0, 0, (DWORD)gdiCharSet, 0, 0, 3, 1, face);
}

// Thickness counts in hundreds of GDI weight, so 6 becomes 600. A named face is retried with other
// character sets but never swapped for the default face here; null tells the caller that every
// attempt failed.
HFONT MakeFontWithFallbacks(const FontRecord* font, int32_t height, int32_t charSet)
{
  int32_t weight = font->thickness * 100;
  HFONT made;
  if (font->faceName[0]) {
    made = MakeGdiFont(height, weight, font->italic, GdiCharSet(charSet), font->faceName);
    if (!made) made = MakeGdiFont(height, weight, font->italic, 1, font->faceName);
    if (!made) made = MakeGdiFont(height, weight, font->italic, 128, font->faceName);
    if (!made) WriteLog("指定のフォントの作成に失敗しました\n");
    return made;
  }
  made = MakeGdiFont(height, weight, font->italic, GdiCharSet(charSet), kDefaultFace);
  if (!made) made = MakeGdiFont(height, weight, 0, 1, kDefaultFace);
  // With no face name, GDI picks whichever font fits the remaining attributes.
  if (!made) made = MakeGdiFont(height, weight, 0, 1, nullptr);
  if (!made) WriteLog("フォントの作成に失敗しました\n");
  return made;
}

// Makes the GDI font, asked once more with a taller height when it reports leading, so that
// the glyphs fill the requested size. Leaves the font selected into *dc with its metrics.
HFONT MakeCorrectedFont(FontRecord* font, int32_t factor, int32_t charSet, HDC* dc, TEXTMETRICA* metrics)
{
  // Heights here are in supersampled units; only leadingOffset is divided back to final pixels.
  int32_t requested = font->size * factor;
  int32_t correction = 0, firstHeight = 0;
  for (int pass = 0; pass < 2; pass++) {
    HFONT made = MakeFontWithFallbacks(font, requested + correction, charSet);
    if (!made) return nullptr;
    *dc = CreateCompatibleDC(nullptr);
    if (!*dc) {
      WriteLog("ＤＣの取得に失敗しました\n");
      DeleteObject(made);
      return nullptr;
    }
    SelectObject(*dc, made);
    GetTextMetricsA(*dc, metrics);
    // The second pass always ends here, so the height is corrected at most once. The offset is the
    // growth in cell height between the two fonts.
    if (pass == 1) {
      font->leadingOffset = (metrics->tmHeight - firstHeight) / factor;
      return made;
    }
    int32_t leading = metrics->tmInternalLeading + metrics->tmExternalLeading;
    if (leading < 1) {
      font->leadingOffset = 0;
      return made;
    }
    firstHeight = metrics->tmHeight;
    // Scales the height by the share that leading takes. With 32 requested, a measured height of
    // 32 and leading of 4, 32 / (1 - 0.125) is about 36.6, so the second font is asked for roughly
    // 4 units more.
    double corrected = requested / (1.0 - (double)leading / firstHeight);
    correction = TruncFloat((float)corrected) - requested;
    // The DC goes first because GDI will not delete a font that is still selected into one.
    DeleteDC(*dc);
    DeleteObject(made);
  }
  return nullptr;
}

// The largest cell side the font's cache can take: a texture page must hold one cell.
int32_t LargestCellSide(const FontRecord* font)
{
  // Reads useTexture, so the caller must have chosen the cache kind before the request is checked.
  if (!font->useTexture) return kFontMemoryCellMax;
  int32_t width = 0, height = 0;
  GetMaxTextureSize(&width, &height);
  return width < height ? width : height;
}

// Sizes, edges and glyph counts whose cache could not be laid out: sizes and edges grow the
// cell, and a count beyond the slot table would index past it.
int CheckFontRequest(const FontRecord* font, const FontCreateParams* options)
{
  if (font->size < 0 || font->size > LargestCellSide(font) || font->edgeSize < 0 || font->edgeSize > kFontEdgeMax ||
      options->cacheCharCount < 0 || options->cacheCharCount > kGlyphSlotMax)
    return WriteLogLine("フォントのサイズ、縁の幅、キャッシュ文字数のいずれかが範囲外です");
  return 0;
}

int SetUpMemoryCache(FontRecord* font, const FontCreateParams* options)
{
  // Checked again although the size passed CheckFontRequest: the measured cell can be larger than
  // the size, and a font falling back from a texture was only held to the texture limit.
  if (font->cellWidth > kFontMemoryCellMax) return WriteLogLine("フォントの文字セルがキャッシュの最大の辺を超えています");
  FontCacheGeometry g = MemoryCacheGeometry(font->cellWidth, options->cacheCharCount);
  font->memoryBits = MemoryCacheBits(font->fontType);
  font->slotCount = g.slotCount;
  font->cacheWidth = g.width;
  font->cacheHeight = g.height;
  // The strip is one cell wide, with all slots stacked in a single column.
  font->cellsPerColumn = g.slotCount;
  // Rounds each row up to whole bytes: 20 pixels at 1 bit give 27 / 8 = 3 bytes.
  font->memoryPitch = (font->cellWidth * font->memoryBits + 7) / 8;
  MemFree(font->memoryCache);
  font->memoryCache = (uint8_t*)MEM_ALLOC((int64_t)g.height * font->memoryPitch);
  if (!font->memoryCache) {
    WriteLog("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
    return -1;
  }
  return 0;
}

// 0 with the texture page and its transfer image, 1 when the font falls back to a memory strip
// (also for a page larger than the device's textures), -1 when the transfer image cannot be had.
int SetUpTextureCache(FontRecord* font, const FontCreateParams* options, HandleId handle, int32_t fromJob)
{
  FontCacheGeometry g = TextureCacheGeometry(font->cellWidth, options->cacheCharCount);
  font->cacheWidth = g.width;
  font->cacheHeight = g.height;
  font->slotCount = g.slotCount;
  font->cacheLost = 1;
  // Cells are squares with side cellWidth, so the width also sets how many fit down the page.
  font->cellsPerColumn = g.height / font->cellWidth;
  int32_t maxWidth = 0, maxHeight = 0;
  GetMaxTextureSize(&maxWidth, &maxHeight);
  // An edged font needs a page twice as wide, so a cache width of 2048 needs textures of 4096. The
  // 64-bit product keeps the doubling from overflowing.
  bool fits = (int64_t)g.width * ((font->fontType & kFontEdgeBit) ? 2 : 1) <= maxWidth && g.height <= maxHeight;
  if (!fits || RebuildGlyphCacheTexture(handle, fromJob) != 0) {
    WriteLog("テクスチャ文字キャッシュの作成に失敗しました\n");
    // Clearing the flag is what sends CreateFontToHandle on to SetUpMemoryCache.
    font->useTexture = 0;
    return 1;
  }
  int32_t antialiased = (font->fontType & kFontAntialiasBit) ? 1 : 0;
  PixelImage& image = font->transferImage;
  MemFree(image.pixels);
  image = {};
  image.format = *GlyphCachePageFormat(antialiased, font->textureDepth == 32);
  // The transfer image matches the page's size, including the doubled width for edges.
  image.width = font->cacheWidth * ((font->fontType & kFontEdgeBit) ? 2 : 1);
  image.height = font->cacheHeight;
  image.pitch = image.format.bytesPerPixel * image.width;
  image.pixels = (uint8_t*)MEM_ALLOC_ZEROED((size_t)image.pitch * image.height);
  if (!image.pixels) {
    WriteLog("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
    return -1;
  }
  return 0;
}

}  // namespace

// Fills the handle's record in a fixed order: defaults for -1 arguments, cache kind, range check,
// GDI font, cell size, then the cache sized from that cell. A failure can leave the record half
// filled, so both callers delete the handle.
int CreateFontToHandle(int32_t size, const FontCreateParams* options, HandleId handle, const char* face,
                       int32_t thickness, int32_t fontType, int32_t charSet, int32_t edgeSize, int32_t italic,
                       int32_t fromJob)
{
  FontRecord* font = GetFontRecordForJob(handle, fromJob);
  if (!font) return -1;
  if (fontType == -1) fontType = 0;
  if (edgeSize > 1) fontType |= kFontEdgeBit;
  if (size == -1) size = 16;
  if (thickness == -1) thickness = 6;
  if (edgeSize == -1) edgeSize = 1;
  int automaticCharSet = charSet == -1;
  if (automaticCharSet) charSet = GetCharSet();
  // Must come before the supersampling factor and texture depth, which both follow from the final
  // type.
  if (GetScreenColorBits() == 8) fontType &= ~kFontAntialiasBit;
  int32_t factor = FontSupersampling(fontType);
  if (factor == 0) factor = 1;
  font->thickness = thickness;
  font->size = size;
  font->fontType = fontType;
  font->edgeSize = edgeSize;
  font->italic = italic;
  font->charSpacing = 0;
  font->useTexture = (IsDeviceInUse() && !options->noTextureCache && CanMakeTexturePages()) ? 1 : 0;
  font->textureDepth = (font->useTexture && (fontType & kFontAntialiasBit) && !options->noAntialias32Cache) ? 32 : 16;
  if (CheckFontRequest(font, options) != 0) return -1;

  CopyFace(font->faceName, sizeof(font->faceName), face);
  // Only an automatically chosen set is replaced; a set named by the caller is kept even if the
  // face lacks it.
  if (font->faceName[0] && automaticCharSet && !FaceHasCharSet(font->faceName, charSet)) charSet = 0;
  HDC dc = nullptr;
  TEXTMETRICA metrics;
  HFONT made = MakeCorrectedFont(font, factor, charSet, &dc, &metrics);
  if (!made) return -1;
  ComputeFontCell(metrics.tmMaxCharWidth, metrics.tmHeight, factor, fontType, edgeSize, &font->cellWidth,
                  &font->cellHeight);
  // Swapping in a stock font releases the new one from the DC, so it can be deleted later.
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteDC(dc);
  // The old font is kept until its replacement exists.
  if (font->gdiFont) DeleteObject(font->gdiFont);
  font->gdiFont = made;

  if (font->useTexture && SetUpTextureCache(font, options, handle, fromJob) < 0) return -1;
  // Not an else: SetUpTextureCache may have just cleared useTexture, and the memory cache must
  // then be built.
  if (!font->useTexture && SetUpMemoryCache(font, options) != 0) return -1;
  ClearGlyphCache(handle, fromJob);
  font->charSet = charSet;
  font->releaseWatcher = nullptr;
  return 0;
}

// Reads must follow the exact order in which QueueFontCreateJob packs: options, handle, face, then
// six integers. The caller already holds the handle, so a failed creation can only show as its
// deletion.
void RunFontCreateJob(AsyncJob* job)
{
  int32_t at = 0;
  FontCreateParams options = *(const FontCreateParams*)ReadJobParamStruct(job->params, &at);
  HandleId handle = ReadJobParamInt(job->params, &at);
  const char* face = ReadJobParamString(job->params, &at);
  int32_t v[6];
  for (int32_t& value : v) value = ReadJobParamInt(job->params, &at);
  int result = CreateFontToHandle(v[0], &options, handle, face, v[1], v[2], v[3], v[4], v[5], 1);
  EndHandleAsyncLoad(handle);
  if (result != 0) DeleteHandle(handle);
}

namespace {

// The creation as a loading job: the settings packed in the order the job reads them.
int QueueFontCreateJob(const FontCreateParams* options, HandleId handle, const char* face, const int32_t v[6])
{
  // Run twice: with a null block it only adds up the size, then it fills the allocated block.
  // Sharing one routine keeps the size and the contents in step.
  auto pack = [&](uint8_t* block, int32_t* at) {
    WriteJobParamStruct(block, at, options, sizeof *options);
    WriteJobParamInt(block, at, handle);
    WriteJobParamString(block, at, face ? face : "");
    for (int32_t i = 0; i < 6; ++i) WriteJobParamInt(block, at, v[i]);
  };
  int32_t size = 0, at = 0;
  pack(nullptr, &size);
  AsyncJob* job = AllocAsyncJob(size);
  if (!job) return -1;
  pack(job->params, &at);
  job->function = RunFontCreateJob;
  return QueueHandleLoadJob(job, handle);
}

}  // namespace

int32_t NewFontHandle(const FontCreateParams* options, const char* faceName, int32_t size, int32_t thickness,
                      int32_t fontType, int32_t charSet, int32_t edgeSize, int32_t italic, int32_t reuseHandle,
                      int32_t async)
{
  if (!IsAppActive()) WaitWhileInactive();
  HandleId handle = CreateHandle(kHandleTypeFont, reuseHandle);
  if (handle == -1) return -1;
  if (async) {
    // The order must match v[0] to v[5] in RunFontCreateJob.
    const int32_t values[6] = {size, thickness, fontType, charSet, edgeSize, italic};
    // The handle is returned before the font exists; success here means only that the job was
    // queued.
    if (QueueFontCreateJob(options, handle, faceName, values) == 0) return handle;
    DeleteHandle(handle);
    return -1;
  }
  if (CreateFontToHandle(size, options, handle, faceName, thickness, fontType, charSet, edgeSize, italic, 0) != 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int RemoveFontHandle(int32_t handle) { return DeleteHandle(handle); }
