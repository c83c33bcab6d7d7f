// Fonts inside the module: the font record behind a handle, its glyph cache and the calls
// shared by the handle, cache and renderer files.
#pragma once
#include <windows.h>
#include <cstdint>
#include "core/core.h"
#include "font/font.h"
#include "image/image.h"

struct MEMIMG;
struct GlyphCodeEntry;

enum {
  kFontMaxCount = 40,
  kGlyphSlotCount = 2025,       // the last used slot is followed by a terminator
  kGlyphSlotMax = 2024,
  kGlyphCodeCount = 65536,
  kFontEdgeBit = 1,
  kFontAntialiasBit = 2,
  kFontEdgeMax = 16,            // edge sizes beyond this make no sense as text and loop for long
  kFontMemoryCellMax = 4096,    // a memory strip's cell; a texture cell is bound by the device
};

struct GlyphCacheSlot {
  uint8_t used;
  int16_t xOffset;
  int16_t yOffset;
  int16_t advance;
  int32_t cell;
  int16_t width;
  int16_t height;
  GlyphCodeEntry* code;
};

struct GlyphCodeEntry {
  int32_t cached;
  GlyphCacheSlot* slot;
};

struct FontRecord {
  HandleHeader header;
  int32_t* releaseWatcher;
  GlyphCacheSlot slots[kGlyphSlotCount];
  GlyphCodeEntry codes[kGlyphCodeCount];
  int32_t nextSlot;
  int32_t slotCount;
  uint8_t* memoryCache;
  int32_t memoryPitch;
  int32_t memoryBits;
  char faceName[256];
  int32_t thickness;
  int32_t size;
  int32_t cellHeight;
  int32_t leadingOffset;
  int32_t italic;
  int32_t charSpacing;
  int32_t cellWidth;
  HFONT gdiFont;
  int32_t fontType;
  int32_t charSet;
  int32_t edgeSize;
  int32_t cacheWidth;
  int32_t cacheHeight;
  int32_t cellsPerColumn;
  HandleId cacheGraphic;
  HandleId edgeGraphic;
  int32_t cacheLost;
  PixelImage transferImage;
  int32_t textureDepth;
  int32_t useTexture;
};

// Cache geometry that follows from a font's metrics alone.
struct FontCacheGeometry {
  int32_t width, height;     // page (texture) or strip (memory)
  int32_t slotCount;
};
int32_t FontSupersampling(int32_t fontType);     // 1, 4 or 8; 0 for no font type
int IsFontType(int32_t fontType);
void ComputeFontCell(int32_t maxCharWidth, int32_t height, int32_t factor, int32_t fontType, int32_t edgeSize,
                     int32_t* cellWidth, int32_t* cellHeight);
FontCacheGeometry TextureCacheGeometry(int32_t cellWidth, int32_t requestedCount);
FontCacheGeometry MemoryCacheGeometry(int32_t cellWidth, int32_t requestedCount);
int32_t MemoryCacheBits(int32_t fontType);

FontRecord* GetFontRecord(HandleId handle);                   // null unless valid and loaded
FontRecord* GetFontRecordForJob(HandleId handle, int32_t fromJob);
// The loading job of an asynchronous NewFontHandle: the font is made, or its handle deleted.
void RunFontCreateJob(AsyncJob* job);
int CreateFontToHandle(int32_t size, const FontCreateParams* options, HandleId handle, const char* face,
                       int32_t thickness, int32_t fontType, int32_t charSet, int32_t edgeSize, int32_t italic,
                       int32_t fromJob);
int ClearGlyphCache(HandleId handle, int32_t fromJob);
int RebuildGlyphCacheTexture(HandleId handle, int32_t fromJob);
int CanMakeTexturePages();                     // 1 once blank graphic handles can be made

// Glyph cache: 3-byte character entries {first, second, 0}.
int CacheStringGlyphs(const char* text, int32_t maxLength, HandleId handle, uint8_t* listOut, int32_t* countOut);
GlyphCacheSlot* RenderGlyphsToCache(HandleId handle, int32_t count, const uint8_t* list);
int BuildBitCountTable();
int32_t CountBits(uint8_t value);

// Text renderer: measures (draw 0) or draws a text; the advance total, or -1.
int RenderText(int32_t draw, int32_t x, int32_t y, int32_t scaled, double scaleX, double scaleY, const char* text,
               uint32_t colour, MEMIMG* image, const RECT* clip, int32_t transparent, HandleId handle,
               uint32_t edgeColour, int32_t length, int32_t vertical, SIZE* sizeOut);

// The pixel values the renderer writes for the two colours under the current brightness.
void TextPixelColours(uint32_t colour, uint32_t edgeColour, uint32_t* text, uint32_t* edge);

// Device text: each glyph drawn from the font's cache page.
int RenderTextFromTexture(int32_t handle, const char* text, int32_t x, int32_t y, uint32_t colour, uint32_t edgeColour,
                          int32_t vertical);

// Software text: into the draw target, or through a work image when blending needs one.
int RenderTextThroughMemoryImage(int32_t handle, int32_t x, int32_t y, const char* text, uint32_t colour,
                                 uint32_t edgeColour, int32_t vertical);

// The on-screen log over the frame while it is shown; the present calls it as its overlay.
int DrawScreenLogIfShown();

// The GDI character set of the engine's (0-4; others give the default set).
int32_t GdiCharSet(int32_t charSet);
void CopyFace(char* out, size_t size, const char* face);  // a null face is the empty name
