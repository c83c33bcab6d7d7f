// What font, filter and model call of graphics beyond graphics.h: drawing their own way (the
// software target, masked draws, subtract emulation), the glyph cache pages, the filters' passes
// on the device and the 3D models' graphics.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <cstdint>
#include "graphics/graphics.h"

struct ColorFormat;
struct MEMIMG;

// ---- Drawing beside the draw calls ------------------------------------------------------------
MEMIMG* SoftwareTargetMemImg();           // where software drawing goes; null with a device
MEMIMG* SoftwareBlendMemImg();            // the blend graphic's image in software mode, or null
int BeginMaskedDraw(int32_t left, int32_t top, int32_t right, int32_t bottom);  // opens a masked draw
int EndMaskedDraw(int32_t left, int32_t top, int32_t right, int32_t bottom);    // closes it
int GetMaskNesting();                     // masked draws open
int IsMaskedDrawingOn();                  // 1 while draws go through the mask screen
// Subtractive blending on a device without it: the area is inverted and the draw made additively
// between the two calls, which invert it back and restore the subtractive mode.
int DeviceBlendsSubtractively();          // 1 when the device's blend stage subtracts
int BeginSubtractEmulation(const RECT* rect);
int EndSubtractEmulation(const RECT* rect);

// ---- Graphics of the glyph cache ----------------------------------------------------------------
int32_t DeriveGraphicAllowLoading(int32_t x, int32_t y, int32_t width, int32_t height, int32_t source,
                                  int32_t allowLoading);  // DeriveGraphic, accepting a source still loading
int SetGraphicDeleteNotify(int32_t handle, int32_t* flag);  // 1 is written there on deletion
// A glyph cache page of a font: blank, white and clear; antialiased pages carry an alpha channel
// of 16 or 32 bits, the others are 16-bit with an alpha test. The graphic or -1.
int32_t MakeGlyphCachePage(int32_t width, int32_t height, int32_t antialiased, int32_t bits32);
const ColorFormat* GlyphCachePageFormat(int32_t antialiased, int32_t bits32);

// ---- What the graphic filters need of the device -------------------------------------------
struct FilterGraphicInfo {
  int32_t width, height;
  int32_t textureWidth, textureHeight;  // of the texture holding it
  int32_t drawable;                      // a device render target
  int32_t wholeTexture;                  // one texture piece starting at texel (0, 0)
};
int QueryFilterGraphicInfo(int32_t handle, FilterGraphicInfo* info);
// What was drawn into a multisampled graphic, copied onto its first texture so it can be
// sampled; nothing for other graphics. 0.
int ResolveMultisampleSurface(int32_t graphic);
struct FilterDrawStateSave {
  IDirect3DSurface9* renderTargets[16];  // the device's, slot by slot
  IDirect3DSurface9* depthSurface;       // the device's, a reference the restore gives back
  int32_t blendMode, blendParam, alphaTestMode, alphaTestRef, samplingMode;
};
// Passes then replace the target's pixels (alpha included), sample bilinear, test no alpha and
// write render target 0 alone, without a depth surface.
int SaveFilterDrawState(FilterDrawStateSave* save);
// The draw target, the extra render targets, the saved depth surface and the viewport, and the
// saved settings come back.
int RestoreFilterDrawState(const FilterDrawStateSave* save);
struct FilterQuad {
  int32_t source, blend, target;         // graphics; blend -1 for none
  int32_t shader;                        // pixel shader handle
  float sourceArea[4];                   // left, top, right, bottom in the source's pixels
  float blendArea[4];                    // the same in the blend graphic's pixels
  float destArea[4];                     // in the target's pixels
};
// One filter pass: the source rectangle (texels) drawn with the shader over the destination
// rectangle (pixels) of the target; stage 1 holds the blend graphic's area. 0 or -1.
int DrawFilterPass(const FilterQuad* quad);
// The source's texture pieces drawn at their own place into the draw-able target with the shader.
int DrawGraphicPiecesInto(int32_t source, int32_t target, int32_t shader);
// The code of an entry of the built-in channel-selection table; -1 when it has none.
int GetRgbaMixShaderCode(int32_t index, const void** code, int32_t* size);

// ---- What the 3D models need of graphic handles and the device --------------------------
struct GraphicLoadParams {
  int32_t useTransparentColor;            // the colour key becomes transparency
  int32_t reloadSuppressed;               // the graphic keeps no reload data to restore from
};
int GetGraphicLoadParams(GraphicLoadParams* params);
// The graphic made again under handle (or a new one for -1) from the images, which stay the caller's.
int32_t CreateGraphicFromBaseImages(const GraphicLoadParams* params, int32_t handle, const PixelImage* color,
                                    const PixelImage* alpha);
// An image file held in memory, made again under handle (or a new one for -1); the bytes are kept to restore from.
int32_t LoadGraphicFromMemory(const GraphicLoadParams* params, int32_t handle, const void* data, int32_t size);
int GetMaxTextureSize(int32_t* width, int32_t* height);  // 256 where the device reports 0
int DeviceRunsVertexShaders20();   // in hardware with 2.0 pixel shaders, or emulated
int AreProgrammableShadersInUse(); // the built-in shaders were made: programmable shaders in use
