// Font handles: the records behind them and their glyph cache storage, the engine's default
// font, the rebuild of every font after a device reset and the font system's life.
#include <cstring>
#include "font/font_local.h"
#include "graphics/device/device.h"
#include "graphics/graphics_services.h"

namespace {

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

// Copies by value, the face name included, so the result stays usable after the record is deleted.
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
// ---- Records and queries -------------------------------------------------------------------

FontRecord* GetFontRecordForJob(HandleId handle, int32_t fromJob)
{
  FontRecord* font = LookupHandle<FontRecord>(handle, kHandleTypeFont);
  // A font still being loaded is hidden from ordinary callers; the loading job passes fromJob to
  // reach its own half-made record. The acquire load keeps later reads of the record from moving
  // ahead of this test.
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
  // The copy has no bound of its own, so the caller's buffer must have room for the record's full
  // 256 bytes.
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
  // A record holds a single watcher: a new one replaces the last and null ends the watch. The
  // integer must outlive the font or be detached first, because ReleaseFontRecord writes 1 through
  // this pointer.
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
  // 0 counts as a graphic handle in ReleaseFontRecord, so a record without a page must hold -1 in
  // both fields.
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
    // The notification points into this record, so it is detached before the page is deleted. The
    // edge graphic is derived from the page and goes before it.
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
  // Codes and slots point at each other, so both tables are emptied together; clearing one alone
  // would leave pointers to entries that no longer match.
  memset(font->codes, 0, sizeof(font->codes));
  memset(font->slots, 0, sizeof(font->slots));
  // Slot i gets cell i and keeps it while glyphs come and go, so reusing a slot reuses the same
  // pixels.
  for (int32_t i = 0; i < font->slotCount; i++) font->slots[i].cell = i;
  // The terminator sits just past the slots in use. kGlyphSlotMax is one below the array size,
  // which leaves room for it at the largest count.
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
  // A lambda without captures converts to a plain function pointer, so the closure itself travels
  // as an address in the first argument.
  request.function = [](MainThreadRequest* r) { return (*reinterpret_cast<Call*>(r->arguments[0]))(); };
  request.arguments[0] = (intptr_t)&call;
  return CallOnMainThread(&request);
}

}  // namespace

int RebuildGlyphCacheTexture(HandleId handle, int32_t fromJob)
{
  FontRecord* font = GetFontRecordForJob(handle, fromJob);
  if (!font) return -1;
  // Any value but 1 means the page is still there, and the call succeeds without touching the
  // cached glyphs.
  if (font->cacheLost != 1) return 0;
  font->cacheLost = 0;
  bool edged = (font->fontType & kFontEdgeBit) != 0;
  int32_t antialiased = (font->fontType & kFontAntialiasBit) ? 1 : 0;
  font->edgeGraphic = -1;
  auto makePage = [=] {
    // An edged font gets a page of double width, with glyph bodies in the left half and their
    // edges in the right. The edge graphic is a view of that right half, not a second page.
    font->cacheGraphic = MakeGlyphCachePage(font->cacheWidth * (edged ? 2 : 1), font->cacheHeight, antialiased,
                                            font->textureDepth == 32);
    if (font->cacheGraphic < 0) return -1;
    if (edged)
      font->edgeGraphic = DeriveGraphicAllowLoading(font->cacheWidth, 0, font->cacheWidth, font->cacheHeight,
                                                    font->cacheGraphic, 1);
    // From here on, losing the page is reported in cacheLost, which is what lets a later call of
    // this function rebuild it.
    SetGraphicDeleteNotify(font->cacheGraphic, &font->cacheLost);
    return 0;
  };
  if ((fromJob ? RunOnMainThread(makePage) : makePage()) < 0) return -1;
  // The new page holds none of the old glyphs. Codes still marked as cached would make text draw
  // from cells that were never filled.
  ClearGlyphCache(handle, fromJob);
  return 0;
}


// ---- Default font --------------------------------------------------------------------------

namespace {

// Compares the settings that shape the glyphs. Character spacing is left out, so a difference in
// spacing alone does not remake the font.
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
  // Ties the stored handle to the font's life: a deletion elsewhere turns it into -1, and the
  // default never names a dead font. Without a valid handle there is nothing to attach.
  if (handle > 0) AttachHandleDeletedFlag(handle, &s_fonts.defaults.handle);
}

}  // namespace

int UpdateDefaultFont()
{
  HandleId& current = s_fonts.defaults.handle;
  const FontSettings& d = s_fonts.defaults.settings;
  if (current > 0) {
    FontRecord* font = GetFontRecord(current);
    // A default font that already has these settings is kept, and with it its handle and cached
    // glyphs.
    if (font && DefaultFontMatches(font)) return 0;
    DeleteHandle(current);
  }
  if (!IsAppActive()) WaitWhileInactive();
  HandleId handle = CreateHandle(kHandleTypeFont, -1);
  // The handle comes first and the font is built into it. When building fails the empty handle is
  // deleted again, so -1 is what gets adopted. The edge size is passed on for edged types alone;
  // others get -1.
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
  // -1 asks for the built-in value, the same 16 and 6 that InitializeFontSystem sets.
  d.size = size == -1 ? 16 : size;
  d.thickness = thickness == -1 ? 6 : thickness;
  return UpdateDefaultFont();
}

namespace {

// What must survive the deletion of a record so that an equal font can take its place: the id, the
// settings and the two addresses through which holders learn of a loss.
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
  // Compares the slot part of the handle, because the caller walks slot numbers and does not know
  // the full ids.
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
  // Holders keep the old number, so a handle with any other id is of no use and counts as a
  // failure.
  bool made = CreateHandle(kHandleTypeFont, saved.id) == saved.id;
  if (made && CreateFontToHandle(s.size, &s_fonts.createParams, saved.id, s.faceName, s.thickness, s.fontType,
                                 s.charSet, s.edgeSize, s.italic, 0) != 0) {
    DeleteHandle(saved.id);
    made = false;
  }
  if (!made) {  // the holders learn that the font is gone
    // RecreateAllFonts detached both addresses before the deletion, so the loss has to be written
    // here by hand.
    if (saved.deletedFlag) *saved.deletedFlag = -1;
    if (saved.watcher) *saved.watcher = 1;
    return;
  }
  SetFontCharSpacing(s.charSpacing, saved.id);
  // Reattached only once the font exists again; WatchFontRelease also sets the watcher back to 0.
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
  // Going by slot ends each walk over the handles before a font is deleted and made again, so the
  // walk never runs over a list that is changing. A remade font returns to its own slot, which the
  // loop has passed, and is not met twice.
  for (int32_t slot = 0; slot < kFontMaxCount; slot++) {
    SlotFinder finder = {slot, nullptr};
    ForEachHandle(kHandleTypeFont, FindFontInSlot, &finder);
    if (!finder.found) continue;
    SavedFont saved = SaveFont(finder.found);
    finder.found->header.deletedFlag = nullptr;  // the deletion is not the holders' loss
    finder.found->releaseWatcher = nullptr;
    // The old handle must be gone before RecreateFont asks for the same id.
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
  // The live font's own settings win over the stored defaults. They are copied now because the
  // next step deletes the record they come from.
  if (font) saved = SettingsOf(font);
  else saved.faceName[0] = 0;
  DeleteHandlesOfType(kHandleTypeFont, nullptr);
  // At shutdown the fonts are just deleted; otherwise a new default font is made from the saved
  // settings.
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
  // Brings the default handle to 0, meaning not created yet, and clears the creation parameters.
  // The defaults below must therefore come after it.
  memset(&s_fonts, 0, sizeof(s_fonts));
  RegisterHandleType(kHandleTypeFont, sizeof(FontRecord), kFontMaxCount, InitFontRecord, ReleaseFontRecord,
                     "フォント");
  FontSettings& d = s_fonts.defaults.settings;
  d.size = 16;
  d.thickness = 6;
  d.fontType = 0;
  d.charSet = GetCharSet();
  d.edgeSize = 1;
  // Supersampled glyphs are counted through this table, so it is filled before the first font can
  // be made.
  BuildBitCountTable();
  s_fonts.initialised = 1;
  const DeviceListener fonts = {nullptr, RecreateAllFonts, TerminateFontSystem, InitializeFontSystem, nullptr};
  SetDeviceListener(kDeviceListenerFonts, &fonts);
  SetPresentOverlay(DrawScreenLogIfShown);
  // Without a DirectDraw object this returns early and makes no font; the handle then stays 0
  // while the system counts as initialised.
  RestartFonts(0);
  return 0;
}

int TerminateFontSystem()
{
  if (!s_fonts.initialised) return -1;
  // The overlay draws text, so it is removed before the fonts it needs are deleted.
  SetPresentOverlay(nullptr);
  RestartFonts(1);
  // RestartFonts does nothing without a DirectDraw object, and the default font would then still
  // exist. After a normal run its deleted flag has already changed the handle and this is skipped.
  if (s_fonts.defaults.handle > 0) DeleteHandle(s_fonts.defaults.handle);
  UnregisterHandleType(kHandleTypeFont);
  s_fonts.initialised = 0;
  return 0;
}
