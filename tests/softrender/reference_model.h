// An independent, slow model of the software renderer's pixel arithmetic, written channel by
// channel from the per-channel rules (saturation with carries, guards and borrows), never
// from the packed word tricks the renderer uses.
#pragma once
#include <cstdint>

namespace ref {

enum Class { kSkip, kOpaque, kTranslucent };
enum Path { kPlain, kRunLength, kStretch };

// One draw's settings as the model sees them.
struct Draw {
  bool is32;
  Path path;
  int mode;            // engine blend mode
  int param;           // 0-255
  uint32_t bright;     // 0x??RRGGBB
  bool hasBlend;
  bool paletteSource;
  bool alphaSource;
  bool mmx;
};

// Fast loops that replace the general formula for this draw, if any.
enum Fast { kNone, kHalf, kFullAdd, kFullSub };
Fast FastOf(const Draw& d);

uint32_t MulDiv255(uint32_t p, uint32_t n);
int32_t SignedScale(int32_t p, int32_t d);

// Per-channel saturating forms. kPairSecond | carry (or borrow) marks the second pixel of an
// RGB565 pair: its lowest blue bit is cleared in both operands (a guard in the subtract's
// destination) and takes the first pixel's red carry (or borrow).
enum : uint32_t { kPairSecond = 0x80000000u };
uint32_t Add8888(uint32_t u, uint32_t d, bool keepLowBits);
uint32_t Sub8888(uint32_t u, uint32_t d);
uint32_t Add565(uint32_t u, uint32_t d, bool keepLowBits, uint32_t carryIntoBlue = 0, uint32_t* redCarry = nullptr);
uint32_t Sub565(uint32_t u, uint32_t d, uint32_t borrowIntoBlue = 0, uint32_t* redBorrow = nullptr);

// New destination pixel for one drawn source pixel (colour is the source pixel or palette
// entry as stored; factor is the blend-graphic factor when the draw has one).
uint32_t BlitPixel(const Draw& d, Class c, uint32_t color, uint32_t alpha, uint32_t factor, uint32_t dest);

// The same rule with no test of whether the mode and parameter draw and no fast loop: the
// rasteriser's pixels, whose frames decide themselves what draws.
uint32_t CombinePixel(const Draw& d, Class c, uint32_t color, uint32_t alpha, uint32_t factor, uint32_t dest);

// Fills and lines: one colour, scaled by (c * b) >> 8.
uint32_t ColourPixel(bool is32, int mode, int param, uint32_t bright, uint32_t color, uint32_t dest);

}  // namespace ref
