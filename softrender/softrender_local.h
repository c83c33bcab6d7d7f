// Shared inside the software renderer: its state record, the packed pixel arithmetic every
// drawing routine uses, and the kernel table that picks one pixel loop per draw.
#pragma once
#include "softrender/softrender.h"
#include "core/core.h"
#include <cstring>

// The renderer's own process-wide state (the draw state and tables are public).
struct SoftRenderState {
  uint8_t paletteScratch[1024];         // the plain blit's copy of a palette source
  uint8_t stretchPaletteScratch[1024];  // the stretched blit's own copy
  int32_t mmxChoice;                    // -1 follow IsMmxUsable, 0 never, 1 always (tests force it)
  int32_t optimisedCopies;              // 0 walks straight copies pixel by pixel, as a reference
};
extern SoftRenderState g_softRender;

int UseMmxForms();                              // the MMX choice of this draw
void SetSoftRenderMmxChoice(int32_t choice);    // -1 follow the processor, 0 off, 1 on
void SetSoftRenderOptimisedCopies(int32_t on);  // 0 turns the block copies off

int32_t MemImgBytesPerPixel(const MemImgInfo* info);
RECT MakeRect(int64_t left, int64_t top, int64_t right, int64_t bottom);  // each side limited to 32 bits
int IsBrightOn(uint32_t bright);                // low 24 bits other than 0xFFFFFF

// Engine blend mode 0-11 -> kernel mode, -1 for modes that draw nothing.
enum KernelMode { kModeCopy, kModeAlpha, kModeAdd, kModeSub, kModeMul, kModeInvert, kModeProduct, kModeCount };
int KernelModeOf(uint32_t blendMode);
int ResolveDrawMode();  // the draw state's kernel mode, -1 when nothing is drawn

inline uint32_t Load32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline uint16_t Load16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
inline void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

// ---- Packed arithmetic on whole pixels ---------------------------------------------------
// Saturating add by carry bits: green's and red's lowest bits are dropped from the operands
// so each channel's carry lands in the next channel's freed bit; K - (K >> 8) turns a carry
// into a full channel of ones. Byte 3 ends as red's carry.
inline uint32_t PackedAdd8888(uint32_t u, uint32_t d, bool keepLowBits)
{
  uint32_t x = (u & 0x00FEFEFFu) + (d & 0x00FEFEFFu);
  uint32_t k = x & 0x01010100u;
  uint32_t r = x | (k - (k >> 8));
  if (keepLowBits) r |= (u | d) & 0x00010100u;
  return r;
}

// Saturating subtract by guard bits: a guard set above each channel survives only when the
// channel did not borrow, and K - (K >> 8) keeps exactly those channels.
inline uint32_t PackedSub8888(uint32_t u, uint32_t d)
{
  uint32_t t = (d | 0x01010100u) - (u & 0x00FEFEFFu);
  uint32_t k = t & 0x01010100u;
  return t & (k - (k >> 8));
}

// ((S >> 1) & 0x7F7F7F) + ((D >> 1) & 0x7F7F7F): every channel halved and summed, byte 3 0.
inline uint32_t Average8888(uint32_t s, uint32_t d) { return ((s >> 1) & 0x007F7F7Fu) + ((d >> 1) & 0x007F7F7Fu); }

// The MMX forms: each of the four bytes saturates on its own, byte 3 included.
inline uint32_t BytewiseAddSat(uint32_t s, uint32_t d)
{
  uint32_t r = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    uint32_t v = ((s >> sh) & 255) + ((d >> sh) & 255);
    r |= (v > 255 ? 255 : v) << sh;
  }
  return r;
}
inline uint32_t BytewiseSubSat(uint32_t s, uint32_t d)
{
  uint32_t r = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    int32_t v = (int32_t)((d >> sh) & 255) - (int32_t)((s >> sh) & 255);
    r |= (uint32_t)(v < 0 ? 0 : v) << sh;
  }
  return r;
}

// RGB565 forms of the same tricks: carries land in bits 5, 11 and 16; K - (K >> 5) fills a field.
inline uint16_t PackedAdd565(uint32_t u, uint32_t d, bool keepLowBits)
{
  uint32_t x = (u & 0xF7DFu) + (d & 0xF7DFu);
  uint32_t k = x & 0x10820u;
  uint32_t y = x | (k - (k >> 5));
  if (keepLowBits) y |= (u | d) & 0x0820u;
  return (uint16_t)y;
}
inline uint16_t PackedSub565(uint32_t u, uint32_t d)
{
  uint32_t t = (d | 0x10820u) - (u & 0xF7DFu);
  uint32_t k = t & 0x10820u;
  return (uint16_t)(t & (k - (k >> 5)));
}

// Two pixels (second << 16 | first) at once: the second pixel's lowest blue bit is the first
// pixel's red carry bit, and the second red's carry out of bit 31 is folded back by C << 27.
inline uint32_t PackedAdd565Pair(uint32_t u, uint32_t d)
{
  uint64_t x = (uint64_t)(u & 0xF7DEF7DFu) + (d & 0xF7DEF7DFu);
  uint32_t c = (uint32_t)(x >> 32);
  uint32_t x32 = (uint32_t)x;
  uint32_t k = x32 & 0x08210820u;
  return x32 | (k - ((k >> 5) | (c << 27)));
}
inline uint32_t PackedSub565Pair(uint32_t u, uint32_t d)
{
  uint32_t dg = d | 0x08210820u;
  uint32_t ua = u & 0xF7DEF7DFu;
  uint32_t t = dg - ua;
  uint32_t borrow = dg < ua;
  uint32_t k = t & 0x08210820u;
  uint32_t m = (k - (k >> 5)) | (borrow ? 0u : 0xF8000000u);
  return t & m;
}

// ((s >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF): each field halved, rounded down, and summed.
inline uint16_t Average565(uint32_t s, uint32_t d) { return (uint16_t)(((s >> 1) & 0x7BEFu) + ((d >> 1) & 0x7BEFu)); }

// ---- Per-channel moves -----------------------------------------------------------------------
// shift(W, k) = (x*W + d*(2^k - W)) >> k, computed as (d*2^k + (x - d)*W) >> k, never negative.
inline uint32_t ShiftToward(int32_t x, int32_t d, uint32_t weight, int k)
{
  return (uint32_t)((((int64_t)d << k) + (int64_t)(x - d) * weight) >> k);
}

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
