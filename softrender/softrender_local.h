// Shared inside the software renderer: its state record, the packed pixel arithmetic every
// drawing routine uses, and the kernel table that picks one pixel loop per draw.
#pragma once
#include "softrender/softrender.h"
#include "softrender/blend_ops.h"
#include "core/core.h"
#include <cstring>

// The renderer's own process-wide state (the draw state and tables are public).
struct SoftRenderState {
  uint8_t paletteScratch[1024];         // the plain blit's copy of a palette source
  uint8_t stretchPaletteScratch[1024];  // the stretched blit's own copy
  int32_t mmxChoice;                    // -1 follow IsMmxUsable, 0 never, 1 always (tests force it)
  int32_t optimisedCopies;              // 0 walks straight copies pixel by pixel, as a reference
  int32_t vectorChoice;                 // -1 follow the processor, else a VectorLevel (tests force it)
};
extern SoftRenderState g_softRender;

int UseMmxForms();                              // the MMX choice of this draw
void SetSoftRenderMmxChoice(int32_t choice);    // -1 follow the processor, 0 off, 1 on
void SetSoftRenderOptimisedCopies(int32_t on);  // 0 turns the block copies off
// How far the vector forms go: none (the scalar reference), SSE2, or (where a loop has one)
// the same forms built for AVX2.
enum VectorLevel { kVectorNone, kVectorSse2, kVectorAvx2 };
int ProcessorVectorLevel();                     // the highest level this processor runs
int UseVectorForms();                           // the VectorLevel of this draw
void SetSoftRenderVectorChoice(int32_t choice); // -1 follow the processor, else a level (above the processor's, its own)

int32_t MemImgBytesPerPixel(const MemImgInfo* info);
RECT MakeRect(int64_t left, int64_t top, int64_t right, int64_t bottom);  // each side limited to 32 bits
int IsBrightOn(uint32_t bright);                // low 24 bits other than 0xFFFFFF
RECT DrawClip(const MEMIMG* dest);              // the draw state's clip, kept inside the image

// Engine blend mode 0-11 -> kernel mode, -1 for modes that draw nothing.
enum KernelMode { kModeCopy, kModeAlpha, kModeAdd, kModeSub, kModeMul, kModeInvert, kModeProduct, kModeCount };
int KernelModeOf(uint32_t blendMode);
int ResolveDrawMode();  // the draw state's kernel mode, -1 when nothing is drawn

inline uint32_t Load32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline uint16_t Load16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
inline void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

// The row pointers of the tables a draw uses, fixed once per draw.
struct TableRows {
  int32_t param;
  const int32_t* mulParam;    // MulDiv255Table[param]
  const int32_t* scaleParam;  // &SignedScaleTable[param][255]: indexed by a signed difference
  const uint8_t* cube;        // Blend6Table[param / 4]
  const int32_t* bright[3];   // MulDiv255Table rows of the red, green and blue brightness
};
void SetUpTableRows(TableRows* rows);

// ---- Kernel table ----------------------------------------------------------------------------
enum KernelPath { kPathPlain, kPathRunLength, kPathStretch, kPathCount };
enum KernelSource { kSrcPalette, kSrcDirect, kSrcAlpha, kSrcCount };
enum KernelFast { kFastNone, kFastOn, kFastMmx, kFastCount };  // half blend / full add and subtract

struct KernelKey {
  int path;
  int is32;           // 1 XRGB8888, 0 RGB565
  int source;
  int mode;           // KernelMode
  int blend, bright, transparent;
  int fast;
};

// Everything one pixel loop needs, computed by the frame before the loop runs.
struct DrawJob {
  uint8_t* dst;
  intptr_t dstSkip;          // row skip; the stretched walk uses it as the whole pitch
  const uint8_t* src;
  intptr_t srcSkip;          // row skip; stretched: the source row step
  const uint8_t* blend;
  intptr_t blendSkip;        // row skip; stretched: the blend row step
  int32_t width, height;
  uint32_t key;
  const uint8_t* palette;
  const uint8_t* runLengths;
  TableRows rows;
  const uint8_t* factors;
  // Stretched walk only.
  intptr_t srcColumnStep, blendColumnStep;
  int64_t stepX, stepY, columnStart, rowStart;
};

typedef void (*KernelFunc)(const DrawJob& job);

enum { kKernelCount = kPathCount * 2 * kSrcCount * kModeCount * 2 * 2 * 2 * kFastCount };
int KernelIndex(const KernelKey& key);
KernelKey KernelKeyOf(int index);
KernelKey CanonicalKernelKey(KernelKey key);  // folds combinations that share one loop
KernelFunc GetKernel(int index);
void KernelName(int index, char* buffer, int size);

// Picks and runs the loop for a blit-style draw (mode already checked to draw); the fast
// selector comes from the parameter and the MMX choice here.
void RunBlitKernel(int path, int is32, int source, int mode, int blend, int transparent, DrawJob* job);

// The SSE2 forms (kernels_sse2.cpp): a plain-walk loop for a canonical key, or null where the
// key has none; a fill for (is32, mode), or null (mode 10 is given the inverted colour); value
// is the fill's add or subtract value.
KernelFunc GetVectorKernel(const KernelKey& key);
typedef void (*VectorFillFunc)(uint8_t* row, intptr_t pitch, int32_t width, int32_t height, uint32_t color,
                               int32_t param, uint32_t value);
VectorFillFunc GetVectorFill(int is32, int mode);
