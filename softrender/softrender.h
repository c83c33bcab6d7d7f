// Software renderer: memory images (MEMIMG views over shared storage), the process-wide
// draw state and lookup tables, and the blits, fills and lines that draw into memory images
// whenever no Direct3D device is in use.
#pragma once
#include <windows.h>
#include <cstdint>

struct ColorFormat;
struct PixelImage;

enum { kMemImgValid = 0x12345678 };

// Pixel layouts: 0 RGB565, 1 XRGB8888, 2 8-bit grey, 3 16-bit grey.
enum MemImgColorType { kMemImgRgb565 = 0, kMemImgXrgb8888 = 1, kMemImgGrey8 = 2, kMemImgGrey16 = 3 };

// Shared, reference-counted storage behind one or more views.
struct MemImgInfo {
  int32_t refCount;
  int32_t fullWidth;
  int32_t fullHeight;
  int32_t pitch;
  int32_t pitchShift;              // log2 of the pitch, or -1
  const ColorFormat* format;       // cached, never freed
  uint32_t transparentColor;
  int32_t colorType;
  int32_t paletteFlag;
  int32_t paletteEntryCount;
  int32_t alphaFlag;
  int32_t premultipliedValid;
  int32_t runLengthValid;
  int32_t externalPixels;
  void* palette;                   // 256 entries in the layout's pixel format
  void* paletteCopy;               // directly behind the palette in one 2048-byte block
  uint8_t* pixels;
  uint8_t* premultiplied;
  uint8_t* runLengthTable;         // (full width + 5) x full height bytes
  // The view the run-length table describes; a table is used only for that view.
  const uint8_t* runLengthViewPixels;
  int32_t runLengthViewWidth;
  int32_t runLengthViewHeight;
};

// One view of pixels in a MemImgInfo.
struct MEMIMG {
  uint32_t validity;               // kMemImgValid while valid
  int32_t width;
  int32_t height;
  uint8_t* pixels;                 // this view's top-left pixel
  uint8_t* premultiplied;          // the same pixel in the premultiplied buffer, or null
  MemImgInfo* info;
};

// Process-wide software draw parameters, kept in step with graphics' draw settings.
struct MemImgDrawState {
  int32_t screenColorType;
  RECT clip;                       // right and bottom exclusive; the only bound of every draw
  uint32_t blendMode;              // 0-4, 10, 11 draw; anything else draws nothing
  int32_t blendParam;              // 0-255
  uint32_t brightColor;            // 0x??RRGGBB; low 24 bits 0xFFFFFF = off
};

// One triangle corner: destination pixel x, y and source texel u, v.
struct MemImgTriangleVertex {
  int32_t x, y, u, v;
};

// One line of DrawMemImgLines: start (drawn), end (not drawn), colour, an unread word.
struct MemImgLineRecord {
  int32_t x1, y1, x2, y2;
  uint32_t color;
  int32_t unused;
};

extern MemImgDrawState g_memImgDrawState;
extern int32_t MulDiv255Table[256][256];             // [p][n] = floor(n * p / 255)
extern int32_t SignedScaleTable[256][512];           // [p][d + 255] = p * d / 255 toward zero
extern uint8_t Blend6Table[64][64][64];              // [a][s][d] = floor((a*s + (63-a)*d) / 63)
extern uint8_t BlendGraphicFactorTable[256];         // factor per blend-graphic grey value

// ---- Memory images ------------------------------------------------------------------
int CreateMemImg(MEMIMG* image, int32_t width, int32_t height, int32_t pitch, uint32_t transparentColor,
                 int32_t colorType, int32_t paletteFlag, int32_t alphaFlag, int32_t auxBuffers, void* pixels);
int CreateScreenMemImg(MEMIMG* image, int32_t width, int32_t height, int32_t colorType);  // -1 = default type
void CreateMemImgView(MEMIMG* view, const MEMIMG* parent, int32_t x, int32_t y, int32_t width, int32_t height);
int IsMemImgValid(const MEMIMG* image);                                   // 1 valid, else 0
void ReleaseMemImg(MEMIMG* image);                                        // the last view frees the storage
int TransferPixelImageToMemImg(const PixelImage* source, const PixelImage* alpha, MEMIMG* dest, int32_t sourceX,
                               int32_t sourceY, int32_t width, int32_t height, int32_t targetX, int32_t targetY,
                               int32_t keyToAlpha);                       // negative on failure
const ColorFormat* GetMemImgColorFormat(uint32_t colorType, int32_t alphaFlag, int32_t paletteFlag);
int CopyMemImgRegion(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int32_t x, int32_t y);
void FillMemImgRaw(MEMIMG* image, const RECT* rect, uint32_t value);     // no blending, clipped to the view

// ---- Draw state and tables ----------------------------------------------------------
int BuildBlendLookupTables();
int SetScreenMemImgColorType(int32_t colorType);
int SetMemImgClipRect(const RECT* rect);
int SetMemImgBlendMode(uint32_t mode, int32_t param);
int SetMemImgBright(uint32_t color);
void BuildBlendGraphicFactors(int32_t param, int32_t range);

// ---- Drawing ------------------------------------------------------------------------
void BlitMemImg(MEMIMG* dest, const MEMIMG* source, int32_t x, int32_t y, int32_t transparent, const MEMIMG* blend);
void BlitMemImgStretched(MEMIMG* dest, const MEMIMG* source, const RECT* corners, int32_t transparent,
                         const MEMIMG* blend);
void FillMemImgBlended(MEMIMG* dest, const RECT* corners, uint32_t color);
void DrawMemImgLine(MEMIMG* dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
void DrawMemImgLines(MEMIMG* dest, const MemImgLineRecord* lines, int32_t count);
// A textured triangle, or with src null one in the flat colour (XRGB8888, or RGB565 in the low 16 bits).
void DrawMemImgTriangle(MEMIMG* dest, const MEMIMG* src, const MemImgTriangleVertex* vertices, int32_t transparent,
                        const MEMIMG* blendGraphic, uint32_t colour);
// The whole source on four corners x, y: top-left, top-right, bottom-left, bottom-right.
void DrawMemImgQuad(MEMIMG* dest, const MEMIMG* src, const int32_t* corners, int32_t transparent,
                    const MEMIMG* blendGraphic);
// The whole source centred on (x, y), turned clockwise by angle (radians), scaled, optionally mirrored.
void BlitMemImgRotated(MEMIMG* dest, const MEMIMG* source, int32_t x, int32_t y, float angle, float scale,
                       int32_t transparent, int32_t mirror, const MEMIMG* blendGraphic);
