// Font handles: a GDI font per handle with its leading correction, cell size and glyph cache
// storage, the engine's default font, the face enumeration and the font system's life.
#include <cmath>
#include <cstring>
#include "font/font_local.h"
#include "graphics/device/device.h"
#include "graphics/graphics.h"

namespace {

const int32_t FontCharSetTable[5] = {1, 128, 129, 136, 134};
const char kDefaultFace[] = "ＭＳ ゴシック";

// What a font is made from: the default font's settings, or a font saved for re-creation.
struct FontSettings {
  char faceName[256];          // empty = the default face
  int32_t size, thickness, fontType, charSet, edgeSize, italic, charSpacing;
};

struct DefaultFontSettings {
  HandleId handle;             // 0 before the first creation, -1 after its deletion
  FontSettings settings;
};

struct FontSystem {
  int32_t initialised;
  FontCreateParams createParams;   // engine-wide; nothing changes it
  DefaultFontSettings defaults;
};
FontSystem s_fonts;

int32_t GdiCharSet(int32_t charSet) { return (charSet >= 0 && charSet < 5) ? FontCharSetTable[charSet] : 1; }

void CopyFace(char* out, size_t size, const char* face)
{
  lstrcpynA(out, face ? face : "", (int)size);
}

FontSettings SettingsOf(const FontRecord* font)
{
  FontSettings s;
  lstrcpynA(s.faceName, font->faceName, sizeof(s.faceName));
  s.size = font->size;
  s.thickness = font->thickness;
  s.fontType = font->fontType;
  s.charSet = font->charSet;
  s.edgeSize = font->edgeSize;
  s.italic = font->italic;
  s.charSpacing = font->charSpacing;
  return s;
}

}  // namespace

// ---- Geometry ------------------------------------------------------------------------------

int IsFontType(int32_t t)
{
  return t == 0 || t == 1 || t == 2 || t == 3 || t == 0x12 || t == 0x13 || t == 0x22 || t == 0x23;
}

int32_t FontSupersampling(int32_t fontType)
{
  if (!IsFontType(fontType)) return 0;
  if ((fontType & 0x30) == 0x10) return 4;
  if ((fontType & 0x30) == 0x20) return 8;
  return 1;
}

int32_t MemoryCacheBits(int32_t fontType) { return fontType == 0 ? 1 : 8; }

void ComputeFontCell(int32_t maxCharWidth, int32_t height, int32_t factor, int32_t fontType, int32_t edgeSize,
                     int32_t* cellWidth, int32_t* cellHeight)
{
  int32_t edge = (fontType & kFontEdgeBit) ? 2 * edgeSize : 0;
  int32_t width = (maxCharWidth / factor + 4 + edge + 7) / 8 * 8;
  int32_t lineHeight = height / factor + 1 + edge;
  if (lineHeight & 1) lineHeight++;
  *cellWidth = width < lineHeight ? lineHeight : width;
  *cellHeight = lineHeight;
}

FontCacheGeometry TextureCacheGeometry(int32_t cellWidth, int32_t requestedCount)
{
  FontCacheGeometry g;
  if (requestedCount == 0) {
    g.width = g.height = 512;
    int32_t count = (512 / cellWidth) * (512 / cellWidth);
    while (count < 10) {
      if (g.width <= g.height) g.width *= 2;
      else g.height *= 2;
      count = (g.height / cellWidth) * (g.width / cellWidth);
    }
    g.slotCount = count;
  } else {
    int32_t n = (int32_t)sqrtf((float)requestedCount) + 1;
    int32_t page = 8;
    while (page < cellWidth * n) page *= 2;
    g.width = g.height = page;
    g.slotCount = (page / cellWidth) * (page / cellWidth);
  }
  if (g.slotCount > kGlyphSlotMax) g.slotCount = kGlyphSlotMax;
  return g;
}

FontCacheGeometry MemoryCacheGeometry(int32_t cellWidth, int32_t requestedCount)
{
  FontCacheGeometry g;
  int32_t count = requestedCount;
  if (count == 0) {
    count = 327680 / (cellWidth * cellWidth);
    if (count < 20) count = 20;
  }
  g.slotCount = count > kGlyphSlotMax ? kGlyphSlotMax : count;
  g.width = cellWidth;
  g.height = g.slotCount * cellWidth;
  return g;
}

// ---- Records and queries -------------------------------------------------------------------

FontRecord* GetFontRecordForJob(HandleId handle, int32_t fromJob)
{
  FontRecord* font = LookupHandle<FontRecord>(handle, kHandleTypeFont);
  if (!font || (!fromJob && font->header.asyncLoadCount.load(std::memory_order_acquire) != 0)) return nullptr;
  return font;
}

FontRecord* GetFontRecord(HandleId handle) { return GetFontRecordForJob(handle, 0); }

int FontHandleIsValid(int32_t handle) { return GetFontRecord(handle) ? 1 : 0; }

int32_t QueryFontSize(int32_t handle)
{
  FontRecord* font = GetFontRecord(handle);
  return font ? font->size : -1;
}

int QueryFontState(char* faceOut, int32_t* sizeOut, int32_t* thicknessOut, int32_t handle)
{
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  if (faceOut) lstrcpyA(faceOut, font->faceName);
  if (sizeOut) *sizeOut = font->size;
  if (thicknessOut) *thicknessOut = font->thickness;
  return 0;
}

int SetFontCharSpacing(int32_t spacing, int32_t handle)
{
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  font->charSpacing = spacing;
  return 0;
}

int WatchFontRelease(int32_t handle, int32_t* watcher)
{
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  font->releaseWatcher = watcher;
  if (watcher) *watcher = 0;
  return 0;
}

int32_t CurrentDefaultFont() { return s_fonts.defaults.handle; }

void ReadFontCreateParams(FontCreateParams* out) { *out = s_fonts.createParams; }

namespace {

int InitFontRecord(void* record)
{
  FontRecord* font = static_cast<FontRecord*>(record);
  font->cacheGraphic = -1;
  font->edgeGraphic = -1;
  return 0;
}

int ReleaseFontRecord(void* record)
{
  FontRecord* font = static_cast<FontRecord*>(record);
  if (font->gdiFont) DeleteObject(font->gdiFont);
  font->gdiFont = nullptr;
  MemFree(font->memoryCache);
  font->memoryCache = nullptr;
  MemFree(font->transferImage.pixels);
  font->transferImage.pixels = nullptr;
  if (font->cacheGraphic >= 0) {
    SetGraphicDeleteNotify(font->cacheGraphic, nullptr);  // the record goes with it
    if (font->edgeGraphic >= 0) DeleteGraphic(font->edgeGraphic);
    DeleteGraphic(font->cacheGraphic);
  }
  font->cacheGraphic = font->edgeGraphic = -1;
  if (font->releaseWatcher) *font->releaseWatcher = 1;
  return 0;
}

}  // namespace

// ---- Cache storage -------------------------------------------------------------------------

int ClearGlyphCache(HandleId handle, int32_t fromJob)
{
  FontRecord* font = GetFontRecordForJob(handle, fromJob);
  if (!font) return -1;
  memset(font->codes, 0, sizeof(font->codes));
  memset(font->slots, 0, sizeof(font->slots));
  for (int32_t i = 0; i < font->slotCount; i++) font->slots[i].cell = i;
  font->slots[font->slotCount].cell = -1;
  font->nextSlot = 0;
  return 0;
}

int CanMakeTexturePages() { return 1; }

namespace {

// A loading job's page and its graphic handles are made by the main thread, which alone touches
// the device; the worker waits, so the call on its stack outlives the request.
template <typename Call>
int RunOnMainThread(Call call)
{
  MainThreadRequest request = {};
  request.function = [](MainThreadRequest* r) { return (*reinterpret_cast<Call*>(r->arguments[0]))(); };
  request.arguments[0] = (intptr_t)&call;
  return CallOnMainThread(&request);
}

}  // namespace

int RebuildGlyphCacheTexture(HandleId handle, int32_t fromJob)
{
  FontRecord* font = GetFontRecordForJob(handle, fromJob);
  if (!font) return -1;
  if (font->cacheLost != 1) return 0;
  font->cacheLost = 0;
  bool edged = (font->fontType & kFontEdgeBit) != 0;
  int32_t antialiased = (font->fontType & kFontAntialiasBit) ? 1 : 0;
  font->edgeGraphic = -1;
  auto makePage = [=] {
    font->cacheGraphic = MakeGlyphCachePage(font->cacheWidth * (edged ? 2 : 1), font->cacheHeight, antialiased,
                                            font->textureDepth == 32);
    if (font->cacheGraphic < 0) return -1;
    if (edged)
      font->edgeGraphic = DeriveGraphicAllowLoading(font->cacheWidth, 0, font->cacheWidth, font->cacheHeight,
                                                    font->cacheGraphic, 1);
    SetGraphicDeleteNotify(font->cacheGraphic, &font->cacheLost);
    return 0;
  };
  if ((fromJob ? RunOnMainThread(makePage) : makePage()) < 0) return -1;
  ClearGlyphCache(handle, fromJob);
  return 0;
}

// ---- Face names ----------------------------------------------------------------------------

namespace {

struct FaceList {
  char* names;       // 64 chars per name
  int32_t count;
  int32_t maxCount;
};

int CALLBACK CollectFontFaceName(const LOGFONTA* logFont, const TEXTMETRICA*, DWORD, LPARAM context)
{
  FaceList* list = reinterpret_cast<FaceList*>(context);
  const char* name = (const char*)reinterpret_cast<const ENUMLOGFONTEXA*>(logFont)->elfFullName;
  if (name[0] == '@') return 1;
  for (int32_t i = 0; i < list->count; i++)
    if (strcmp(list->names + i * 64, name) == 0) return 1;
  lstrcpynA(list->names + list->count * 64, name, 64);
  list->count++;
  return list->maxCount == 0 || list->count < list->maxCount;
}

}  // namespace

int ListFontFaces(char* names, int32_t maxCount, const char* face, int32_t charSet)
{
  enum { kScratchNames = 4096 };
  FaceList list = {names, 0, maxCount};
  if (!names) {
    list.names = (char*)MEM_ALLOC(kScratchNames * 64);
    if (!list.names) return 0;
    if (maxCount == 0 || maxCount > kScratchNames) list.maxCount = kScratchNames;  // the scratch list's end
  }
  LOGFONTA logFont;
  memset(&logFont, 0, sizeof(logFont));
  logFont.lfCharSet = (BYTE)(charSet < 0 ? 1 : GdiCharSet(charSet));
  if (face) lstrcpynA(logFont.lfFaceName, face, 32);
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExA(screen, &logFont, (FONTENUMPROCA)CollectFontFaceName, (LPARAM)&list, 0);
  ReleaseDC(nullptr, screen);
  if (!names) MemFree(list.names);
  return list.count;
}

// ---- Creation ------------------------------------------------------------------------------

namespace {

// Whether the face is installed in the character set; an automatic set falls back to 0.
int FaceHasCharSet(const char* face, int32_t charSet)
{
  char small[16 * 64];
  int32_t count = ListFontFaces(small, 16, face, charSet);
  char* names = small;
  if (count >= 16) {
    count = ListFontFaces(nullptr, 0, face, charSet);
    names = (char*)MEM_ALLOC((size_t)count * 64);
    if (!names) return 0;
    count = ListFontFaces(names, count, face, charSet);
  }
  int found = 0;
  for (int32_t i = 0; i < count && !found; i++) found = strcmp(names + i * 64, face) == 0;
  if (names != small) MemFree(names);
  return found;
}

HFONT MakeGdiFont(int32_t height, int32_t weight, int32_t italic, int32_t gdiCharSet, const char* face)
{
  return CreateFontA(height, 0, 0, 0, weight, italic, 0, 0, (DWORD)gdiCharSet, 0, 0, 3, 1, face);
}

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
  if (!made) made = MakeGdiFont(height, weight, 0, 1, nullptr);
  if (!made) WriteLog("フォントの作成に失敗しました\n");
  return made;
}

// Makes the GDI font, asked once more with a taller height when it reports leading, so that
// the glyphs fill the requested size. Leaves the font selected into *dc with its metrics.
HFONT MakeCorrectedFont(FontRecord* font, int32_t factor, int32_t charSet, HDC* dc, TEXTMETRICA* metrics)
{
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
    double corrected = requested / (1.0 - (double)leading / firstHeight);
    correction = TruncFloat((float)corrected) - requested;
    DeleteDC(*dc);
    DeleteObject(made);
  }
  return nullptr;
}

// The largest cell side the font's cache can take: a texture page must hold one cell.
int32_t LargestCellSide(const FontRecord* font)
{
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
  if (font->cellWidth > kFontMemoryCellMax) return WriteLogLine("フォントの文字セルがキャッシュの最大の辺を超えています");
  FontCacheGeometry g = MemoryCacheGeometry(font->cellWidth, options->cacheCharCount);
  font->memoryBits = MemoryCacheBits(font->fontType);
  font->slotCount = g.slotCount;
  font->cacheWidth = g.width;
  font->cacheHeight = g.height;
  font->cellsPerColumn = g.slotCount;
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
  font->cellsPerColumn = g.height / font->cellWidth;
  int32_t maxWidth = 0, maxHeight = 0;
  GetMaxTextureSize(&maxWidth, &maxHeight);
  bool fits = (int64_t)g.width * ((font->fontType & kFontEdgeBit) ? 2 : 1) <= maxWidth && g.height <= maxHeight;
  if (!fits || RebuildGlyphCacheTexture(handle, fromJob) != 0) {
    WriteLog("テクスチャ文字キャッシュの作成に失敗しました\n");
    font->useTexture = 0;
    return 1;
  }
  int32_t antialiased = (font->fontType & kFontAntialiasBit) ? 1 : 0;
  PixelImage& image = font->transferImage;
  MemFree(image.pixels);
  image = {};
  image.format = *GlyphCachePageFormat(antialiased, font->textureDepth == 32);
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
  if (font->faceName[0] && automaticCharSet && !FaceHasCharSet(font->faceName, charSet)) charSet = 0;
  HDC dc = nullptr;
  TEXTMETRICA metrics;
  HFONT made = MakeCorrectedFont(font, factor, charSet, &dc, &metrics);
  if (!made) return -1;
  ComputeFontCell(metrics.tmMaxCharWidth, metrics.tmHeight, factor, fontType, edgeSize, &font->cellWidth,
                  &font->cellHeight);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteDC(dc);
  if (font->gdiFont) DeleteObject(font->gdiFont);
  font->gdiFont = made;

  if (font->useTexture && SetUpTextureCache(font, options, handle, fromJob) < 0) return -1;
  if (!font->useTexture && SetUpMemoryCache(font, options) != 0) return -1;
  ClearGlyphCache(handle, fromJob);
  font->charSet = charSet;
  font->releaseWatcher = nullptr;
  return 0;
}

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
    const int32_t values[6] = {size, thickness, fontType, charSet, edgeSize, italic};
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

// ---- Default font --------------------------------------------------------------------------

namespace {

int DefaultFontMatches(const FontRecord* font)
{
  const FontSettings& d = s_fonts.defaults.settings;
  return strcmp(font->faceName, d.faceName) == 0 && font->fontType == d.fontType && font->size == d.size &&
         font->thickness == d.thickness && font->charSet == d.charSet && font->edgeSize == d.edgeSize &&
         font->italic == d.italic;
}

void AdoptDefaultFont(HandleId handle)
{
  s_fonts.defaults.handle = handle;
  if (handle > 0) AttachHandleDeletedFlag(handle, &s_fonts.defaults.handle);
}

}  // namespace

int UpdateDefaultFont()
{
  HandleId& current = s_fonts.defaults.handle;
  const FontSettings& d = s_fonts.defaults.settings;
  if (current > 0) {
    FontRecord* font = GetFontRecord(current);
    if (font && DefaultFontMatches(font)) return 0;
    DeleteHandle(current);
  }
  if (!IsAppActive()) WaitWhileInactive();
  HandleId handle = CreateHandle(kHandleTypeFont, -1);
  if (handle != -1 &&
      CreateFontToHandle(d.size, &s_fonts.createParams, handle, d.faceName, d.thickness, d.fontType, d.charSet,
                         (d.fontType & kFontEdgeBit) ? d.edgeSize : -1, d.italic, 0) != 0) {
    DeleteHandle(handle);
    handle = -1;
  }
  AdoptDefaultFont(handle);
  SetFontCharSpacing(d.charSpacing, handle);
  return 0;
}

int ConfigureDefaultFont(const char* face, int32_t size, int32_t thickness)
{
  if (!GetDirectDrawObject()) return -1;
  FontSettings& d = s_fonts.defaults.settings;
  CopyFace(d.faceName, sizeof(d.faceName), face);
  d.size = size == -1 ? 16 : size;
  d.thickness = thickness == -1 ? 6 : thickness;
  return UpdateDefaultFont();
}

namespace {

struct SavedFont {
  HandleId id;
  FontSettings settings;
  int32_t* deletedFlag;
  int32_t* watcher;
};

struct SlotFinder {
  int32_t slot;
  FontRecord* found;
};

int FindFontInSlot(void* record, void* context)
{
  SlotFinder* finder = static_cast<SlotFinder*>(context);
  FontRecord* font = static_cast<FontRecord*>(record);
  if ((font->header.handle & kHandleSlotBits) != finder->slot) return 0;
  finder->found = font;
  return 1;
}

SavedFont SaveFont(const FontRecord* font)
{
  return {font->header.handle, SettingsOf(font), font->header.deletedFlag, font->releaseWatcher};
}

void RecreateFont(const SavedFont& saved)
{
  const FontSettings& s = saved.settings;
  if (!IsAppActive()) WaitWhileInactive();
  bool made = CreateHandle(kHandleTypeFont, saved.id) == saved.id;
  if (made && CreateFontToHandle(s.size, &s_fonts.createParams, saved.id, s.faceName, s.thickness, s.fontType,
                                 s.charSet, s.edgeSize, s.italic, 0) != 0) {
    DeleteHandle(saved.id);
    made = false;
  }
  if (!made) {  // the holders learn that the font is gone
    if (saved.deletedFlag) *saved.deletedFlag = -1;
    if (saved.watcher) *saved.watcher = 1;
    return;
  }
  SetFontCharSpacing(s.charSpacing, saved.id);
  AttachHandleDeletedFlag(saved.id, saved.deletedFlag);
  WatchFontRelease(saved.id, saved.watcher);
}

}  // namespace

// Rebuilds every font in place after a device reset, keeping each one's id, its holder's
// deleted flag and its release watcher, so the default font and the log keep their fonts
// instead of taking new handles at every reset.
int RecreateAllFonts()
{
  if (!IsHandleTypeRegistered(kHandleTypeFont)) return -1;
  for (int32_t slot = 0; slot < kFontMaxCount; slot++) {
    SlotFinder finder = {slot, nullptr};
    ForEachHandle(kHandleTypeFont, FindFontInSlot, &finder);
    if (!finder.found) continue;
    SavedFont saved = SaveFont(finder.found);
    finder.found->header.deletedFlag = nullptr;  // the deletion is not the holders' loss
    finder.found->releaseWatcher = nullptr;
    DeleteHandle(saved.id);
    RecreateFont(saved);
  }
  return 0;
}

// ---- Font system ---------------------------------------------------------------------------

int RestartFonts(int32_t ending)
{
  if (!GetDirectDrawObject()) return -1;
  WriteLog("フォントの初期化を行います\n");
  IndentLog();
  FontSettings saved = s_fonts.defaults.settings;
  FontRecord* font = s_fonts.defaults.handle > 0 ? GetFontRecord(s_fonts.defaults.handle) : nullptr;
  if (font) saved = SettingsOf(font);
  else saved.faceName[0] = 0;
  DeleteHandlesOfType(kHandleTypeFont, nullptr);
  if (!ending) {
    AdoptDefaultFont(NewFontHandle(&s_fonts.createParams, saved.faceName, saved.size, saved.thickness,
                                   saved.fontType, saved.charSet, saved.edgeSize, saved.italic, -1, 0));
  }
  OutdentLog();
  WriteLog("フォントの初期化は正常に終了しました\n");
  return 0;
}

int InitializeFontSystem()
{
  if (s_fonts.initialised) return -1;
  memset(&s_fonts, 0, sizeof(s_fonts));
  RegisterHandleType(kHandleTypeFont, sizeof(FontRecord), kFontMaxCount, InitFontRecord, ReleaseFontRecord,
                     "フォント");
  FontSettings& d = s_fonts.defaults.settings;
  d.size = 16;
  d.thickness = 6;
  d.fontType = 0;
  d.charSet = GetCharSet();
  d.edgeSize = 1;
  BuildBitCountTable();
  s_fonts.initialised = 1;
  const DeviceListener fonts = {nullptr, RecreateAllFonts, TerminateFontSystem, InitializeFontSystem};
  SetDeviceListener(kDeviceListenerFonts, &fonts);
  SetPresentOverlay(DrawScreenLogIfShown);
  RestartFonts(0);
  // The default font's cache page was made behind the state cache: its states go out again, as
  // graphics' start did before the fonts started from there.
  return ResendDeviceStates();
}

int TerminateFontSystem()
{
  if (!s_fonts.initialised) return -1;
  SetPresentOverlay(nullptr);
  RestartFonts(1);
  if (s_fonts.defaults.handle > 0) DeleteHandle(s_fonts.defaults.handle);
  UnregisterHandleType(kHandleTypeFont);
  s_fonts.initialised = 0;
  return 0;
}
