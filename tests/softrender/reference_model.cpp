/*
 * Computes one destination pixel at a time, in 32-bit or RGB565, by splitting pixels into channels
 * and rebuilding them. BlitPixel drops what does not draw, uses a fast loop's arithmetic if FastOf
 * names one, and otherwise calls Blit32 or Blit16; CombinePixel enters those two directly, and
 * ColourPixel rounds in its own way. Add and subtract gather the scaled source in u and combine it
 * after the channel loop, because carries and borrows pass from one channel to the next. No state
 * is kept between calls, so a caller working on pairs passes the red carry or borrow on itself.
 */
#include "reference_model.h"

namespace ref {

namespace {

uint32_t Chan32(uint32_t x, int i) { return (x >> (16 - 8 * i)) & 255; }  // i: 0 red, 1 green, 2 blue
const int kShift16[3] = {11, 5, 0}, kMask16[3] = {31, 63, 31}, kProductShift16[3] = {5, 6, 5};
uint32_t Field16(uint32_t x, int i) { return (x >> kShift16[i]) & kMask16[i]; }
uint32_t BrightOf(uint32_t bright, int i) { return (bright >> (16 - 8 * i)) & 255; }
bool BrightOn(uint32_t bright) { return (bright & 0xFFFFFF) != 0xFFFFFF; }

// (x*W + d*(2^k - W)) >> k, exactly as written.
uint32_t Shift(uint64_t x, uint64_t d, uint64_t w, int k) { return (uint32_t)((x * w + d * ((1ull << k) - w)) >> k); }
// SignedScale truncates toward zero, so the result stays nearer the destination in both
// directions: p 128 from 13 toward 10 gives 12, where Shift with weight 128 of 256 gives 11.
uint32_t Step(int32_t p, int32_t x, int32_t d) { return (uint32_t)(d + SignedScale(p, x - d)); }
// p falls to steps 0-63, so p below 4 leaves the destination as it is and 252 or more gives the
// source exactly.
uint32_t Cube(int32_t p, int32_t x, int32_t d) { int32_t a = p / 4; return (uint32_t)((a * x + (63 - a) * d) / 63); }

// Mode 0: the colour itself, or shifted toward it by f, a or a*f.
uint32_t Copy(bool tr, bool bl, uint32_t t, uint32_t di, uint32_t a, uint32_t f)
{
  if (!tr && !bl) return t;
  if (!tr) return Shift(t, di, f, 8);
  if (!bl) return Shift(t, di, a, 8);
  return Shift(t, di, a * f, 16);
}

// The source channel after the inversion of mode 10 and the brightness.
uint32_t SourceTarget(const Draw& d, int mode, uint32_t si, uint32_t full, int i)
{
  // Inversion comes first: a 5-bit 10 at brightness 128 becomes 21, then 10; the other order would
  // give 26.
  uint32_t src = mode == 10 ? full - si : si;
  return BrightOn(d.bright) ? MulDiv255(BrightOf(d.bright, i), src) : src;
}

uint32_t BytewiseAdd(uint32_t s, uint32_t d)
{
  uint32_t r = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    uint32_t v = ((s >> sh) & 255) + ((d >> sh) & 255);
    r |= (v > 255 ? 255 : v) << sh;
  }
  return r;
}
uint32_t BytewiseSub(uint32_t s, uint32_t d)
{
  uint32_t r = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    int v = (int)((d >> sh) & 255) - (int)((s >> sh) & 255);
    r |= (uint32_t)(v < 0 ? 0 : v) << sh;
  }
  return r;
}

// Full strength must become a plain copy, since a weight of 255 out of 256 would turn 200 over 0
// into 199.
int ResolvedMode(const Draw& d) { return d.mode == 1 && d.param == 255 ? 0 : d.mode; }
bool Draws(int mode, int param)
{
  bool known = mode <= 4 || mode == 10 || mode == 11;
  return mode >= 0 && known && !((mode == 1 || mode == 2 || mode == 3) && param == 0);
}

uint32_t Blit32(const Draw& d, Class c, uint32_t s, uint32_t a, uint32_t f, uint32_t dest)
{
  int mode = ResolvedMode(d);
  uint32_t p = (uint32_t)d.param;
  bool tr = c == kTranslucent, bl = d.hasBlend, bright = BrightOn(d.bright);
  uint32_t out = dest & 0xFF000000u, u = 0;
  // Only this copy takes the source's top byte; below, the destination's is kept except in modes 2
  // and 3, whose helpers set their own.
  if (mode == 0 && !tr && !bl && !bright) return s;
  for (int i = 0; i < 3; i++) {
    uint32_t si = Chan32(s, i), di = Chan32(dest, i);
    uint32_t t = SourceTarget(d, mode, si, 255, i);
    uint32_t v = 0;
    switch (mode) {
      case 0: v = Copy(tr, bl, t, di, a, f); break;
      case 1: case 10: case 11: {
        uint32_t x = mode == 11 ? (t * di) >> 8 : t;
        if (!tr && !bl) v = Shift(x, di, p, 8);
        else if (!tr) v = Shift(x, di, p * f, 16);
        else if (!bl) v = Shift(x, di, p * a, 16);
        else v = Shift(x, di, (uint64_t)p * f * a, 24);
        break;
      }
      case 2: case 3: {
        uint32_t ui;
        if (!tr && !bl) ui = MulDiv255(p, t);
        else if (!tr) ui = (uint32_t)((uint64_t)t * p * f >> 16);
        else if (!bl) ui = (uint32_t)((uint64_t)t * p * a >> 16);
        else ui = (uint32_t)((uint64_t)t * p * f * a >> 24);
        u |= ui << (16 - 8 * i);
        break;
      }
      case 4:
        if (!tr && !bl) v = (t * di) >> 8;
        else if (!tr) v = (uint32_t)((uint64_t)t * f * di >> 16);
        else if (!bl) v = (uint32_t)((uint64_t)t * a * di >> 16);
        else v = (uint32_t)((uint64_t)t * f * a * di >> 24);
        break;
    }
    out |= v << (16 - 8 * i);
  }
  if (mode == 2) return Add8888(u, dest, true);
  if (mode == 3) return Sub8888(u, dest);
  return out;
}

uint32_t Blit16(const Draw& d, Class c, uint32_t s, uint32_t a, uint32_t f, uint32_t dest)
{
  int mode = ResolvedMode(d);
  int32_t p = d.param;
  bool tr = c == kTranslucent, bl = d.hasBlend, bright = BrightOn(d.bright);
  dest &= 0xFFFF;
  if (mode == 0 && !tr && !bl && !bright) return s & 0xFFFF;
  uint32_t out = 0, u = 0;
  for (int i = 0; i < 3; i++) {
    uint32_t si = Field16(s, i), di = Field16(dest, i);
    uint32_t t = SourceTarget(d, mode, si, kMask16[i], i);
    uint32_t v = 0;
    switch (mode) {
      case 0: v = Copy(tr, bl, t, di, a, f); break;
      case 1: case 10: case 11: {
        uint32_t x = mode == 11 ? (t * di) >> kProductShift16[i] : t;
        // Cube serves only opaque pixels without a blend graphic. p is at most 254 here, as
        // ResolvedMode has turned 255 into a copy.
        bool cube = mode == 1 && d.path == kPlain && !bright && !d.alphaSource;
        if (!tr && !bl) v = cube ? Cube(p, (int32_t)x, (int32_t)di) : Step(p, (int32_t)x, (int32_t)di);
        else if (!tr) v = Shift(x, di, f * p, 16);
        else if (!bl && mode == 11 && !bright && i == 1) {
          // Green keeps five more bits of the product by shifting 1 instead of 6; the destination
          // is scaled by 32 to match, and the final 21 removes those five and the weight's
          // sixteen. With si 23, di 50, a 255 and p 128 this gives 34, where the general form
          // gives 33.
          uint64_t w = a * (uint32_t)p;
          v = (uint32_t)((((uint64_t)(si * di) >> 1) * w + 32ull * di * (65536 - w)) >> 21);
        } else if (!bl) v = Shift(x, di, a * p, 16);
        else v = Shift(x, di, (uint64_t)a * f * p, 24);
        break;
      }
      case 2: case 3: {
        // Alpha and factor are applied and truncated before the parameter, whereas Blit32
        // multiplies them together and truncates once. For t 31, p 200 and a 128, inner is 15 and
        // the field 11; one shift would give 12.
        uint32_t inner;
        if (!tr && !bl) inner = t;
        else if (!tr) inner = (t * f) >> 8;
        else if (!bl) inner = bright ? MulDiv255(BrightOf(d.bright, i), (si * a) >> 8) : (si * a) >> 8;
        else inner = (uint32_t)((uint64_t)t * a * f >> 16);
        u |= MulDiv255((uint32_t)p, inner) << kShift16[i];
        break;
      }
      case 4: {
        uint64_t prod = (uint64_t)di * t;
        int sh = kProductShift16[i];
        if (!tr && !bl) v = (uint32_t)(prod >> sh);
        else if (!tr) v = (uint32_t)(prod * f >> (sh + 8));
        else if (!bl) v = (uint32_t)(prod * a >> (sh + 8));
        else v = (uint32_t)(prod * a * f >> (sh + 16));
        break;
      }
    }
    out |= v << kShift16[i];
  }
  if (mode == 2) return Add565(u, dest, true);
  if (mode == 3) return Sub565(u, dest);
  return out;
}

}  // namespace

uint32_t MulDiv255(uint32_t p, uint32_t n) { return n * p / 255; }
int32_t SignedScale(int32_t p, int32_t d) { return d < 0 ? -(p * -d / 255) : p * d / 255; }

Fast FastOf(const Draw& d)
{
  int mode = ResolvedMode(d);
  if (d.path == kRunLength || d.hasBlend || BrightOn(d.bright) || d.alphaSource) return kNone;
  if (d.path == kStretch) return mode == 3 && d.param == 255 && d.is32 && d.mmx ? kFullSub : kNone;
  if (mode == 1 && d.param == 128) return kHalf;
  if (mode == 2 && d.param == 255) return kFullAdd;
  if (mode == 3 && d.param == 255) return kFullSub;
  return kNone;
}

uint32_t Add8888(uint32_t u, uint32_t d, bool keepLowBits)
{
  // Blue adds at full precision. Green and red drop their lowest bit so that the carry from below
  // can sit there: blue 200 + 100 saturates and turns green 10 + 20 into 31.
  uint32_t b = Chan32(u, 2) + Chan32(d, 2), cb = b > 255;
  if (cb) b = 255;
  uint32_t g = (Chan32(u, 1) & 254) + (Chan32(d, 1) & 254) + cb, cg = g > 255;
  if (cg) g = 255;
  uint32_t r = (Chan32(u, 0) & 254) + (Chan32(d, 0) & 254) + cg, cr = r > 255;
  if (cr) r = 255;
  // The dropped bits are ORed back, not added, so a carry already in that place is not counted
  // twice.
  if (keepLowBits) {
    g |= (Chan32(u, 1) | Chan32(d, 1)) & 1;
    r |= (Chan32(u, 0) | Chan32(d, 0)) & 1;
  }
  return cr << 24 | r << 16 | g << 8 | b;
}

uint32_t Sub8888(uint32_t u, uint32_t d)
{
  int b = (int)Chan32(d, 2) - (int)Chan32(u, 2), bb = b < 0;
  if (bb) b = 0;
  // The destination's lowest bit is set as a guard that absorbs blue's borrow. Unused, it stays in
  // the result: equal greens of 10 leave 1, or 0 with a borrow.
  int g = (int)(Chan32(d, 1) | 1) - (int)(Chan32(u, 1) & 254) - bb, bg = g < 0;
  if (bg) g = 0;
  int r = (int)(Chan32(d, 0) | 1) - (int)(Chan32(u, 0) & 254) - bg;
  if (r < 0) r = 0;
  return (uint32_t)(r << 16 | g << 8 | b);
}

uint32_t Add565(uint32_t u, uint32_t d, bool keepLowBits, uint32_t carryIntoBlue, uint32_t* redCarry)
{
  uint32_t b = Field16(u, 2) + Field16(d, 2), cb;
  if (carryIntoBlue & kPairSecond) b = (Field16(u, 2) & 30) + (Field16(d, 2) & 30) + (carryIntoBlue & 1);
  cb = b > 31;
  if (cb) b = 31;
  uint32_t g = (Field16(u, 1) & 62) + (Field16(d, 1) & 62) + cb, cg = g > 63;
  // A saturated green has only blue's carry in its lowest bit, so 40 + 40 gives 62 without it and
  // 63 with it.
  if (cg) g = 62 + cb;
  uint32_t r = (Field16(u, 0) & 30) + (Field16(d, 0) & 30) + cg, cr = r > 31;
  if (cr) r = 31;
  if (keepLowBits) {
    g |= (Field16(u, 1) | Field16(d, 1)) & 1;
    r |= (Field16(u, 0) | Field16(d, 0)) & 1;
  }
  if (redCarry) *redCarry = cr;
  return r << 11 | g << 5 | b;
}

uint32_t Sub565(uint32_t u, uint32_t d, uint32_t borrowIntoBlue, uint32_t* redBorrow)
{
  int b = (int)Field16(d, 2) - (int)Field16(u, 2);
  if (borrowIntoBlue & kPairSecond) b = (int)(Field16(d, 2) | 1) - (int)(Field16(u, 2) & 30) - (int)(borrowIntoBlue & 1);
  if (b < 0) b = 0;
  // Green has no guard, and blue's borrow is dropped at the clamp, so green comes out even: 21 - 5
  // gives 16. Its own borrow still reaches red.
  int g = (int)(Field16(d, 1) & 62) - (int)(Field16(u, 1) & 62), gb = g < 0;
  if (gb) g = 0;
  int r = (int)(Field16(d, 0) | 1) - (int)(Field16(u, 0) & 30) - gb;
  // Recorded before the clamp below erases the sign.
  if (redBorrow) *redBorrow = r < 0;
  if (r < 0) r = 0;
  return (uint32_t)(r << 11 | g << 5 | b);
}

uint32_t BlitPixel(const Draw& d, Class c, uint32_t color, uint32_t alpha, uint32_t factor, uint32_t dest)
{
  if (c == kSkip || !Draws(d.mode, d.param)) return dest;
  switch (FastOf(d)) {
    case kHalf:
      // Both sides are halved before adding, so two channels of 255 give 254, and the top byte
      // ends up zero.
      if (d.is32) return ((color >> 1) & 0x7F7F7F) + ((dest >> 1) & 0x7F7F7F);
      {
        uint32_t out = 0;
        for (int i = 0; i < 3; i++) out |= ((Field16(color, i) >> 1) + (Field16(dest, i) >> 1)) << kShift16[i];
        return out;
      }
    case kFullAdd:
      if (d.is32) return d.mmx ? BytewiseAdd(color, dest) : Add8888(color, dest, false);
      return Add565(color, dest, false);
    case kFullSub:
      if (d.is32) return d.mmx ? BytewiseSub(color, dest) : Sub8888(color, dest);
      return Sub565(color, dest);
    case kNone:
      break;
  }
  // Alpha counts only for kTranslucent pixels and factor only with hasBlend.
  return d.is32 ? Blit32(d, c, color, alpha, factor, dest) : Blit16(d, c, color, alpha, factor, dest);
}

// The caller must pass a mode that Draws accepts: mode 5 matches no case and would leave the
// channels at zero.
uint32_t CombinePixel(const Draw& d, Class c, uint32_t color, uint32_t alpha, uint32_t factor, uint32_t dest)
{
  if (c == kSkip) return dest;
  return d.is32 ? Blit32(d, c, color, alpha, factor, dest) : Blit16(d, c, color, alpha, factor, dest);
}

uint32_t ColourPixel(bool is32, int mode, int param, uint32_t bright, uint32_t color, uint32_t dest)
{
  if (!Draws(mode, param)) return dest;
  if (mode == 1 && param == 255) mode = 0;
  int32_t p = param;
  uint32_t c = color;
  // Brightness is divided by 256 here, not 255, and comes before the mode 10 inversion: a 32-bit
  // channel of 100 at brightness 128 becomes 50, then 205 once inverted.
  if (BrightOn(bright)) {
    if (is32) {
      c = color & 0xFF000000u;
      for (int i = 0; i < 3; i++) c |= (Chan32(color, i) * BrightOf(bright, i) >> 8) << (16 - 8 * i);
    } else {
      c = 0;
      for (int i = 0; i < 3; i++) c |= (Field16(color, i) * BrightOf(bright, i) >> 8) << kShift16[i];
    }
  }
  if (mode == 0) return is32 ? c : c & 0xFFFF;
  uint32_t out = is32 ? dest & 0xFF000000u : 0, u = 0;
  for (int i = 0; i < 3; i++) {
    int32_t ci = (int32_t)(is32 ? Chan32(c, i) : Field16(c, i)), di = (int32_t)(is32 ? Chan32(dest, i) : Field16(dest, i));
    int32_t full = is32 ? 255 : kMask16[i], productShift = is32 ? 8 : kProductShift16[i];
    int32_t v = 0;
    switch (mode) {
      // The 32-bit form rounds down and the RGB565 form toward the destination; neither Cube nor
      // the halving at 128 applies to these draws.
      case 1: v = is32 ? (256 * di + (ci - di) * p) >> 8 : di + SignedScale(p, ci - di); break;
      case 2: case 3: u |= MulDiv255((uint32_t)p, (uint32_t)ci) << (is32 ? 16 - 8 * i : kShift16[i]); break;
      case 4: v = di * ci >> productShift; break;
      case 10: v = is32 ? (256 * di + ((255 - ci) - di) * p) >> 8 : di + SignedScale(p, (full - ci) - di); break;
      case 11: {
        int32_t m = di * ci >> productShift;
        v = is32 ? (256 * di + (m - di) * p) >> 8 : di + SignedScale(p, m - di);
        break;
      }
    }
    out |= (uint32_t)v << (is32 ? 16 - 8 * i : kShift16[i]);
  }
  if (mode == 2) return is32 ? Add8888(u, dest, true) : Add565(u, dest & 0xFFFF, true);
  if (mode == 3) return is32 ? Sub8888(u, dest) : Sub565(u, dest & 0xFFFF);
  return out;
}

}  // namespace ref
