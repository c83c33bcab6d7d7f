// The rasteriser's pixel rules: each mode's worked values on both layouts, checked against the
// reference model and drawn through the triangle and the rotated drawing; the flat colour; and
// a seeded sweep of whole buffers over geometry, clip, mode, modifiers and layouts.
#include "raster_model.h"
#include "sweep_support.h"

namespace {

// Draws with the triangle, quad and rotated routines and checks the pixels they leave against
// worked values, the model, or the same routine under other settings. Mode, parameter, bright
// colour, clip and blend factor table are shared state set before a draw; the images and key flag
// go in the call. A table drives one-pixel draws, while the seeded tests build whole scenes from
// one random sequence, so a seed replays a case. The model must run before the routine, because it
// starts from the bytes the destination holds then. Seeded tests compare whole buffers, so writes
// outside the clip show too.
uint32_t Grey(uint32_t v, uint32_t top = 0) { return top << 24 | v * 0x010101u; }
// Full channels leave colours unscaled: the row "flat, bright off" gets 0x80402010 back unchanged,
// top byte included.
const uint32_t kOff = 0xFFFFFF;

// One row of the table: the inputs of a single-pixel draw and the value that the model, the
// triangle and, for textured forms, the rotated drawing must all reach.
struct Example {
  // Goes into failure messages. Names repeat between modes ("alpha 255, flag on" stands under
  // modes 1, 4, 10 and 11), so read the reported values along with the name.
  const char* what;
  bool is32;
  int form;          // kSrcFlat: the colour argument is src
  uint32_t mode;
  int param;
  uint32_t bright;
  // 0 is a real factor that keeps the destination ("blend factor 0"), which is why a missing blend
  // graphic is -1 and the tests ask for >= 0.
  int factor;        // blend-graphic factor, -1 without a blend graphic
  int transparent;
  uint32_t src;      // as stored; RGB565 with alpha: alpha in bits 16-23; palette: the entry of index 0
  uint32_t dst;
  uint32_t expected;
  // No row's src equals this default, and it lies above both a palette index and an RGB565 texel,
  // so the key can match only in rows that give their own.
  uint32_t key = 0x00ABCDEF;
};

// clang-format off
const Example kExamples[] = {
  // The no-blend mode and the source-alpha gate.
  {"alpha 0, flag on, skipped", true, kSrcAlpha, 0, 255, kOff, -1, 1, 0x00FFFFFF, Grey(100, 0x11), Grey(100, 0x11)},
  {"alpha 255, flag on, whole copy", true, kSrcAlpha, 0, 255, kOff, -1, 1, 0xFF102030, Grey(100, 0x11), 0xFF102030},
  {"alpha 128 mix", true, kSrcAlpha, 0, 255, kOff, -1, 1, Grey(200, 128), Grey(100, 0x11), Grey(150, 0x11)},
  {"alpha 0, flag off, rewritten", true, kSrcAlpha, 0, 255, kOff, -1, 0, 0x00FFFFFF, Grey(100, 0x11), Grey(100, 0x11)},
  {"alpha 255, flag off, mixed", true, kSrcAlpha, 0, 255, kOff, -1, 0, 0xFFFFFFFF, Grey(0, 0x11), Grey(254, 0x11)},
  {"blend factor 255", true, kSrcDirect, 0, 255, kOff, 255, 0, Grey(255), Grey(0, 0x11), Grey(254, 0x11)},
  {"blend factor 0", true, kSrcDirect, 0, 255, kOff, 0, 0, Grey(255), Grey(7, 0x11), Grey(7, 0x11)},
  {"bright on an RGB565 texel", false, kSrcDirect, 0, 255, 0x808080, -1, 0, Rgb565(31, 63, 31), 0, Rgb565(15, 31, 15)},
  {"bright keeps byte X", true, kSrcPalette, 0, 255, 0x808080, -1, 0, 0x80FFFFFF, Grey(0, 0x11), Grey(128, 0x11)},
  {"key differs in byte X", true, kSrcDirect, 0, 255, kOff, -1, 1, 0x01123456, 0, 0x01123456, 0x00123456},
  {"key equal", true, kSrcDirect, 0, 255, kOff, -1, 1, 0x01123456, 5, 5, 0x01123456},
  {"RGB565 key above 0xFFFF", false, kSrcDirect, 0, 255, kOff, -1, 1, 0x1234, 0, 0x1234, 0x11234},
  {"palette key above 255", true, kSrcPalette, 0, 255, kOff, -1, 1, 0x00123456, 0, 0x00123456, 0x100},
  {"palette key equal", true, kSrcPalette, 0, 255, kOff, -1, 1, 0x00123456, 9, 9, 0},
  {"mode 1 at 255 is a copy", true, kSrcAlpha, 1, 255, kOff, -1, 1, 0xFF102030, 0, 0xFF102030},
  // Alpha blend.
  {"p 128 up", true, kSrcDirect, 1, 128, kOff, -1, 0, Grey(200), Grey(100, 0x11), Grey(150, 0x11)},
  {"p 128 down", true, kSrcDirect, 1, 128, kOff, -1, 0, Grey(0), Grey(200), Grey(100)},
  {"form P short of s", true, kSrcDirect, 1, 254, kOff, -1, 0, Grey(255), 0, Grey(253)},
  {"alpha 255, flag on", true, kSrcAlpha, 1, 254, kOff, -1, 1, Grey(255, 255), 0, Grey(253)},
  {"alpha 255, flag off", true, kSrcAlpha, 1, 254, kOff, -1, 0, Grey(255, 255), 0, Grey(252)},
  {"form GA up", true, kSrcAlpha, 1, 254, kOff, 255, 0, Grey(255, 255), 0, Grey(251)},
  {"form GA down", true, kSrcAlpha, 1, 254, kOff, 255, 0, Grey(0, 255), Grey(255), Grey(3)},
  {"form S truncates toward d", false, kSrcDirect, 1, 128, kOff, -1, 0, 0, Rgb565(31, 0, 0), Rgb565(16, 0, 0)},
  {"form S up", false, kSrcDirect, 1, 254, kOff, -1, 0, Rgb565(31, 0, 0), 0, Rgb565(30, 0, 0)},
  {"p 0 draws nothing", true, kSrcDirect, 1, 0, kOff, -1, 0, Grey(200), Grey(3), Grey(3)},
  // Additive: the packed add and its low bits.
  {"1 + 1", true, kSrcDirect, 2, 255, kOff, -1, 0, 0x010101, 0x010101, 0x010102},
  {"3 + 3", true, kSrcDirect, 2, 255, kOff, -1, 0, 0x030303, 0x030303, 0x050506},
  {"128 + 128", true, kSrcDirect, 2, 255, kOff, -1, 0, Grey(128), Grey(128), 0x01FFFFFF},
  {"blue carry", true, kSrcDirect, 2, 255, kOff, -1, 0, 1, 0xFF, 0x1FF},
  {"red 254 + 1", true, kSrcDirect, 2, 255, kOff, -1, 0, 0x010000, 0xFE0000, 0xFF0000},
  {"byte X lost", true, kSrcDirect, 2, 255, kOff, -1, 0, 0, 0xFF123456, 0x123456},
  {"green 62 + 2", false, kSrcDirect, 2, 255, kOff, -1, 0, Rgb565(0, 2, 0), Rgb565(0, 62, 0), Rgb565(1, 62, 0)},
  {"green 1 + 1", false, kSrcDirect, 2, 255, kOff, -1, 0, Rgb565(0, 1, 0), Rgb565(0, 1, 0), Rgb565(0, 1, 0)},
  {"green 63 + 1", false, kSrcDirect, 2, 255, kOff, -1, 0, Rgb565(0, 1, 0), Rgb565(0, 63, 0), Rgb565(0, 63, 0)},
  {"blue 31 + 1", false, kSrcDirect, 2, 255, kOff, -1, 0, Rgb565(0, 0, 1), Rgb565(0, 0, 31), Rgb565(0, 1, 31)},
  {"red 31 + 31", false, kSrcDirect, 2, 255, kOff, -1, 0, Rgb565(31, 0, 0), Rgb565(31, 0, 0), Rgb565(31, 0, 0)},
  {"row A2", true, kSrcDirect, 2, 255, kOff, 255, 0, Grey(255), 0, Grey(253)},
  {"row A3 at 255", true, kSrcAlpha, 2, 255, kOff, -1, 1, Grey(255, 255), 0, Grey(255)},
  {"row A4 at 255", true, kSrcAlpha, 2, 255, kOff, -1, 0, Grey(255, 255), 0, Grey(253)},
  {"alpha 0, flag off", true, kSrcAlpha, 2, 255, kOff, -1, 0, Grey(200, 0), 0x7F123456, 0x123456},
  {"alpha 0, flag off, RGB565", false, kSrcAlpha, 2, 255, kOff, -1, 0, Rgb565(31, 63, 31), 0x1234, 0x1234},
  {"alpha before bright", false, kSrcAlpha, 2, 255, 0x80FFFF, -1, 0, 200u << 16 | Rgb565(31, 0, 0), 0, Rgb565(12, 0, 0)},
  {"row B2", false, kSrcDirect, 2, 255, kOff, 255, 0, Rgb565(31, 0, 0), 0, Rgb565(30, 0, 0)},
  {"p 0 draws nothing", true, kSrcDirect, 2, 0, kOff, -1, 0, Grey(200), Grey(3), Grey(3)},
  // Subtractive: the packed subtract, its guard bits and the palette at p = 0.
  {"low bits from below", true, kSrcDirect, 3, 255, kOff, -1, 0, 0x102030, 0xAB203040, 0x111110},
  {"green and red rise", true, kSrcDirect, 3, 255, kOff, -1, 0, Grey(1), Grey(0x80, 7), 0x81817F},
  {"green 2 - 1", true, kSrcDirect, 3, 255, kOff, -1, 0, 0x000100, 0x000200, 0x010300},
  {"black texel", true, kSrcDirect, 3, 255, kOff, -1, 0, 0, 0x55123456, 0x133556},
  {"white on white", true, kSrcDirect, 3, 255, kOff, -1, 0, Grey(255), Grey(255), 0x010100},
  {"blue clamps", true, kSrcDirect, 3, 255, kOff, -1, 0, 0x11, 0x10, 0x10000},
  {"RGB565 black texel", false, kSrcDirect, 3, 255, kOff, -1, 0, 0, Rgb565(31, 63, 31), Rgb565(31, 62, 31)},
  {"RGB565 low bits", false, kSrcDirect, 3, 255, kOff, -1, 0, 0, Rgb565(2, 17, 20), Rgb565(3, 16, 20)},
  {"RGB565 white", false, kSrcDirect, 3, 255, kOff, -1, 0, 0xFFFF, 0xFFFF, Rgb565(1, 0, 0)},
  {"palette at p 0", true, kSrcPalette, 3, 0, kOff, -1, 0, Grey(200), 0x55123456, 0x133556},
  {"direct at p 0", true, kSrcDirect, 3, 0, kOff, -1, 0, Grey(200), 0x55123456, 0x55123456},
  {"p 128", true, kSrcDirect, 3, 128, kOff, -1, 0, Grey(255), Grey(200), 0x494948},
  // Multiplicative: the parameter takes no part.
  {"white darkens by one", true, kSrcDirect, 4, 0, kOff, -1, 0, Grey(255), 0x11C80100, 0x11C70000},
  {"128 on 255", true, kSrcDirect, 4, 128, kOff, -1, 0, Grey(128), Grey(255), Grey(127)},
  {"factor 255", true, kSrcDirect, 4, 255, kOff, 255, 0, Grey(255), Grey(255), Grey(253)},
  {"factor and alpha 255", true, kSrcAlpha, 4, 255, kOff, 255, 0, Grey(255, 255), Grey(255), Grey(252)},
  {"RGB565 white", false, kSrcDirect, 4, 255, kOff, -1, 0, 0xFFFF, 0xFFFF, Rgb565(30, 62, 30)},
  {"RGB565 factor 255", false, kSrcDirect, 4, 255, kOff, 255, 0, 0xFFFF, 0xFFFF, Rgb565(29, 61, 29)},
  {"alpha 0, flag off, black", true, kSrcAlpha, 4, 255, kOff, -1, 0, Grey(255, 0), Grey(200, 0x11), Grey(0, 0x11)},
  {"alpha 0, flag on, black", true, kSrcAlpha, 4, 255, kOff, -1, 1, Grey(255, 0), Grey(200, 0x11), Grey(0, 0x11)},
  {"alpha 0, RGB565, black", false, kSrcAlpha, 4, 255, kOff, -1, 1, 0xFFFF, 0xFFFF, 0},
  {"alpha 255, flag on", true, kSrcAlpha, 4, 255, kOff, -1, 1, Grey(255, 255), Grey(255), Grey(254)},
  {"alpha 255, flag off", true, kSrcAlpha, 4, 255, kOff, -1, 0, Grey(255, 255), Grey(255), Grey(253)},
  {"RGB565 alpha 255, flag off", false, kSrcAlpha, 4, 255, kOff, -1, 0, 255u << 16 | 0xFFFF, 0xFFFF, Rgb565(29, 61, 29)},
  {"bright 128", true, kSrcDirect, 4, 255, 0x808080, -1, 0, Grey(255), Grey(255), Grey(127)},
  {"RGB565 bright 128", false, kSrcDirect, 4, 255, 0x808080, -1, 0, 0xFFFF, 0xFFFF, Rgb565(14, 30, 14)},
  {"keyed black stays", true, kSrcDirect, 4, 255, kOff, -1, 1, 0, Grey(9), Grey(9), 0},
  // Inverted source.
  {"form P short of 255", true, kSrcDirect, 10, 255, kOff, -1, 0, 0, 0, Grey(254)},
  {"form P down", true, kSrcDirect, 10, 255, kOff, -1, 0, Grey(255), Grey(255), 0},
  {"form P at 254", true, kSrcDirect, 10, 254, kOff, -1, 0, 0, 0, Grey(253)},
  {"form S exact", false, kSrcDirect, 10, 255, kOff, -1, 0, 0, 0, Rgb565(31, 63, 31)},
  {"form S toward d", false, kSrcDirect, 10, 128, kOff, -1, 0, Rgb565(31, 0, 0), Rgb565(31, 0, 0), Rgb565(16, 31, 15)},
  {"form P rounds down", true, kSrcDirect, 10, 128, kOff, -1, 0, Grey(255), Grey(255), Grey(127)},
  {"form G up", true, kSrcDirect, 10, 255, kOff, 255, 0, 0, 0, Grey(253)},
  {"form G down", true, kSrcDirect, 10, 255, kOff, 255, 0, Grey(255), Grey(255), Grey(1)},
  {"alpha 255, flag on", true, kSrcAlpha, 10, 255, kOff, -1, 1, Grey(0, 255), 0, Grey(254)},
  {"alpha 255, flag off", true, kSrcAlpha, 10, 255, kOff, -1, 0, Grey(0, 255), 0, Grey(253)},
  {"RGB565 alpha 255, flag on", false, kSrcAlpha, 10, 255, kOff, -1, 1, 255u << 16, 0, Rgb565(31, 63, 31)},
  {"RGB565 alpha 255, flag off", false, kSrcAlpha, 10, 255, kOff, -1, 0, 255u << 16, 0, Rgb565(30, 62, 30)},
  {"form GA up", true, kSrcAlpha, 10, 255, kOff, 255, 0, Grey(0, 255), 0, Grey(252)},
  {"form GA down", true, kSrcAlpha, 10, 255, kOff, 255, 0, Grey(255, 255), Grey(255), Grey(2)},
  {"alpha 0 leaves d", true, kSrcAlpha, 10, 255, kOff, -1, 0, Grey(0, 0), Grey(77, 3), Grey(77, 3)},
  {"bright scales the inverse", true, kSrcDirect, 10, 255, 0x808080, -1, 0, 0, Grey(128), Grey(128)},
  {"p 0 keeps d", true, kSrcDirect, 10, 0, kOff, -1, 0, 0, Grey(77, 3), Grey(77, 3)},
  // Weighted multiplicative.
  {"p 255 gives t", true, kSrcDirect, 11, 255, kOff, -1, 0, Grey(100), Grey(200), Grey(78)},
  {"p 128", true, kSrcDirect, 11, 128, kOff, -1, 0, Grey(100), Grey(200), Grey(139)},
  {"white darkens, p 1", true, kSrcDirect, 11, 1, kOff, -1, 0, Grey(255), Grey(200), Grey(199)},
  {"white darkens, p 255", true, kSrcDirect, 11, 255, kOff, -1, 0, Grey(255), Grey(200), Grey(199)},
  {"RGB565 white, p 254", false, kSrcDirect, 11, 254, kOff, -1, 0, 0xFFFF, Rgb565(20, 40, 20), Rgb565(20, 40, 20)},
  {"RGB565 white, p 255", false, kSrcDirect, 11, 255, kOff, -1, 0, 0xFFFF, Rgb565(20, 40, 20), Rgb565(19, 39, 19)},
  {"black, p 128", true, kSrcDirect, 11, 128, kOff, -1, 0, 0, Grey(255), Grey(127)},
  {"RGB565 black, p 128", false, kSrcDirect, 11, 128, kOff, -1, 0, 0, Rgb565(31, 0, 31), Rgb565(16, 0, 16)},
  {"alpha 255, flag on", true, kSrcAlpha, 11, 255, kOff, -1, 1, Grey(0, 255), Grey(255), 0},
  {"alpha 255, flag off", true, kSrcAlpha, 11, 255, kOff, -1, 0, Grey(0, 255), Grey(255), Grey(1)},
  {"alpha 255, p 200, flag on", true, kSrcAlpha, 11, 200, kOff, -1, 1, Grey(100, 255), Grey(200), Grey(104)},
  {"alpha 255, p 200, flag off", true, kSrcAlpha, 11, 200, kOff, -1, 0, Grey(100, 255), Grey(200), Grey(105)},
  {"factor 255, flag on", true, kSrcAlpha, 11, 255, kOff, 255, 1, Grey(0, 255), Grey(255), Grey(1)},
  {"factor 255, flag off", true, kSrcAlpha, 11, 255, kOff, 255, 0, Grey(0, 255), Grey(255), Grey(2)},
  {"RGB565 alpha 255, flag on", false, kSrcAlpha, 11, 128, kOff, -1, 1, 255u << 16, Rgb565(31, 0, 0), Rgb565(16, 0, 0)},
  {"RGB565 alpha 255, flag off", false, kSrcAlpha, 11, 128, kOff, -1, 0, 255u << 16, Rgb565(31, 0, 0), Rgb565(15, 0, 0)},
  {"fine green", false, kSrcAlpha, 11, 255, kOff, -1, 0, 200u << 16 | Rgb565(0, 1, 0), Rgb565(0, 9, 0), Rgb565(0, 2, 0)},
  {"alpha 0 keeps d", true, kSrcAlpha, 11, 255, kOff, -1, 1, Grey(0, 0), Grey(200, 9), Grey(200, 9)},
  // The flat colour: prepared once with the bright rows, then the mode's plain form.
  {"flat, bright off", true, kSrcFlat, 0, 255, kOff, 255, 1, 0x80402010, 0, 0x80402010},
  {"flat RGB565, bright 128", false, kSrcFlat, 0, 255, 0x808080, -1, 0, 0xFFFF, 0, 0x7BEF},
  {"flat, bright per channel", true, kSrcFlat, 0, 255, 0x8040FF, -1, 0, 0x80FF8040, 0, 0x80802040},
  {"flat RGB565, bits above 15 ignored", false, kSrcFlat, 0, 255, kOff, -1, 0, 0xABCD1234, 0, 0x1234},
  {"flat alpha blend", true, kSrcFlat, 1, 128, kOff, -1, 0, Grey(200), Grey(100, 5), Grey(150, 5)},
  {"flat p 0", true, kSrcFlat, 1, 0, kOff, -1, 0, Grey(200), Grey(100, 5), Grey(100, 5)},
  {"flat subtract p 0", true, kSrcFlat, 3, 0, kOff, -1, 0, Grey(200), Grey(100, 5), Grey(100, 5)},
  {"flat white multiply", true, kSrcFlat, 4, 9, kOff, -1, 0, Grey(255), 0x11C80100, 0x11C70000},
  {"flat inverse of bright black", true, kSrcFlat, 10, 255, 0x808080, -1, 0, 0, 0, Grey(254)},
  {"flat inverse of bright white", true, kSrcFlat, 10, 255, 0x808080, -1, 0, Grey(255), 0, Grey(126)},
};
// clang-format on

class RasterModes : public SoftRender {
 protected:
  // Plain pointers into images made by the fixture. src is null for the flat colour and blend is
  // null when the row has no factor; both nulls are passed on to the draw calls as they are.
  struct Setup {
    MEMIMG* src;
    MEMIMG* dst;
    MEMIMG* blend;
  };
  // Builds the images of one row and also sets the shared mode, bright colour and factor table, so
  // the draw must follow before another row is prepared.
  Setup Prepare(const Example& e)
  {
    int type = e.is32 ? kMemImgXrgb8888 : kMemImgRgb565;
    // The destination is 4 by 4 although one pixel is drawn, which leaves neighbours that can be
    // checked for stray writes.
    Setup s{nullptr, Make(4, 4, type), nullptr};
    // All 16 pixels get the row's dst, so any of them outside the drawn one can be compared with
    // the same value.
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) e.is32 ? Set32(s.dst, x, y, e.dst) : Set16(s.dst, x, y, e.dst);
    if (e.form != kSrcFlat) {
      // A single texel is enough: each value in the table depends on one source and one
      // destination pixel, not on position.
      s.src = Make(1, 1, type, e.form == kSrcPalette, e.form == kSrcAlpha, e.key);
      // The colour goes into palette entry 0 and the index byte is not written here, so these rows
      // count on Make leaving that byte 0. The key is compared with the index: "palette key equal"
      // uses key 0.
      if (e.form == kSrcPalette) {
        if (e.is32) Store32((uint8_t*)s.src->info->palette, e.src);
        else Store16((uint8_t*)s.src->info->palette, (uint16_t)e.src);
      } else if (e.is32 || e.form == kSrcAlpha) {
        // An RGB565 texel with alpha needs the wider store, since its alpha sits above the colour:
        // 200u << 16 | Rgb565(31, 0, 0) would lose the 200 in a 16-bit store.
        Store32(s.src->pixels, e.src);
      } else {
        Store16(s.src->pixels, (uint16_t)e.src);
      }
    }
    // The factor is reached through the table: the blend pixel holds 7 and entry 7 holds the
    // factor. Flat rows may have one as well; "flat, bright off" passes factor 255 and still
    // expects the plain colour.
    if (e.factor >= 0) {
      s.blend = Make(1, 1, kMemImgGrey8);
      s.blend->pixels[0] = 7;
      BlendGraphicFactorTable[7] = (uint8_t)e.factor;
    }
    // The draw calls have no arguments for mode, parameter or bright colour, so these two calls
    // are how the row's values reach them.
    SetMemImgBlendMode(e.mode, e.param);
    SetMemImgBright(e.bright);
    return s;
  }
  // Reads at the width of the layout, so an RGB565 result comes back without its neighbour's bits
  // and compares directly with expected.
  uint32_t PixelOf(const MEMIMG* dst, bool is32) { return is32 ? Get32(dst, 0, 0) : Get16(dst, 0, 0); }
};

// Runs each row through the model first and then the routines. A failing model line means the
// table and the model disagree; a failing routine line alone points at the routine.
TEST_F(RasterModes, WorkedValuesThroughTheModelAndBothRoutines)
{
  for (const Example& e : kExamples) {
    RasterCase c{e.is32, e.form, e.mode, e.param, e.bright, e.factor >= 0, e.transparent};
    Setup s = Prepare(e);
    // Worked out for textured rows too, where the model takes its colour from the source. For
    // "flat RGB565, bright 128", 0xFFFF has fields 31, 63, 31, which scale to 15, 31, 15, that is
    // 0x7BEF.
    uint32_t prepared = PreparedColor(e.is32, e.src, e.bright);
    // One produced pixel, destination (0, 0) from texel (0, 0). This comes before the draw because
    // the model reads s.dst as its starting point.
    std::vector<uint8_t> model = ExpectRaster(c, s.dst, s.src, s.blend, {{0, 0, 0, 0}}, prepared);
    EXPECT_EQ(e.expected, e.is32 ? Load32(model.data()) : Load16(model.data())) << "model: " << e.what;
    // This triangle produces pixel (0, 0) from texel (0, 0); its texel at (1, 0) lies outside.
    MemImgTriangleVertex v[3] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
    // The colour is passed raw, not prepared: the routine has to apply the bright colour itself,
    // and passing the prepared value would apply it twice.
    DrawMemImgTriangle(s.dst, s.src, v, e.transparent, s.blend, e.src);
    EXPECT_EQ(e.expected, PixelOf(s.dst, e.is32)) << "triangle: " << e.what;
    // The rotated drawing takes no colour argument, so a flat row is finished after the triangle.
    if (e.form == kSrcFlat) continue;
    // The triangle has already changed the destination. Without fresh images a mixing row would be
    // applied twice: "p 128 up" would start from 150 instead of 100 and end above 150.
    s = Prepare(e);
    // Angle 0 and scale 1 at the origin put the one texel on pixel (0, 0), the same pixel the
    // triangle produced.
    BlitMemImgRotated(s.dst, s.src, 0, 0, 0, 1, e.transparent, 0, s.blend);
    EXPECT_EQ(e.expected, PixelOf(s.dst, e.is32)) << "rotated: " << e.what;
    // Pixel (1, 1) lies diagonally next to the drawn one and must keep the dst it was filled with.
    EXPECT_EQ(e.is32 ? Get32(s.dst, 1, 1) : Get16(s.dst, 1, 1), e.dst) << "rotated, outside: " << e.what;
  }
}

// ---- Seeded sweep ------------------------------------------------------------------------

enum Shape { kTriangle, kQuad, kRotated, kMirrored, kShapeCount };

// Holds the generator and the scene builder shared by the seeded tests. Every random choice takes
// the next number from rng_, so adding, removing or moving one changes all later choices of that
// case.
class RasterSweep : public SoftRender {
 protected:
  // Reseeded at the start of each case, so that a case does not depend on the ones run before it.
  std::mt19937 rng_;
  // Gives 0 to n - 1; n must be above 0. The remainder is taken unsigned, as a large value turned
  // into int first could give a negative result.
  int Rand(int n) { return (int)(rng_() % (uint32_t)n); }
  void Randomise(MEMIMG* image) { RandomiseImage(image, rng_); }
  void RandomiseAlpha(MEMIMG* image, bool is32) { RandomiseAlphaBytes(image, is32, rng_); }
  // 32-bit alpha bytes in runs of 1 to 12 pixels, each clear, solid or of one random value.
  void AlphaInRuns(MEMIMG* image)
  {
    // The run counter starts again at 0 in each row, so a run does not carry over to the next row.
    // With left set to 3 at x, the pixels x to x + 2 share the value and x + 3 starts a new run.
    for (int y = 0; y < image->height; y++)
      for (int x = 0, left = 0, value = 0; x < image->width; x++, left--) {
        // A third of the runs get a random value, a third 255 and a third 0; the random value may
        // itself be 0 or 255.
        if (left == 0) left = 1 + Rand(12), value = Rand(3) == 0 ? Rand(256) : (Rand(2) ? 255 : 0);
        // Byte 3 exists only in a 4-byte pixel, so this is for 32-bit images; the three colour
        // bytes stay as they were.
        PixelAt(image, x, y)[3] = (uint8_t)value;
      }
  }
  // One draw with this seed; the failure names the seed and the first differing byte.
  std::vector<uint8_t> RunCase(const RasterCase& c, int shape, uint32_t seed, std::string* failure)
  {
    // Must come before the first Rand, or the case would depend on earlier ones and the seed in a
    // failure message would not replay it.
    rng_.seed(seed);
    bool flat = c.form == kSrcFlat;
    int type = c.is32 ? kMemImgXrgb8888 : kMemImgRgb565;
    // Sources of 1 to 9 by 1 to 7 texels include single rows, columns and texels, where the edges
    // of the source matter most.
    int w = 1 + Rand(9), h = 1 + Rand(7);
    MEMIMG* src = flat ? nullptr : Make(w, h, type, c.form == kSrcPalette, c.form == kSrcAlpha);
    // Made straight after the source, which gives it index 1 in images_ when there is a source.
    // MmxChoiceChangesNothing reads it by that index, so keep the order.
    MEMIMG* dst = Make(24, 20, type);
    // At least as large as the source, and sometimes one pixel wider or taller, so the two images
    // can have different row lengths. A flat draw gets none even when c.blend is set.
    MEMIMG* blend = c.blend && !flat ? Make(w + Rand(2), h + Rand(2), kMemImgGrey8) : nullptr;
    Randomise(dst);
    if (src) {
      Randomise(src);
      if (c.form == kSrcAlpha) RandomiseAlpha(src, c.is32);
      if (c.form == kSrcPalette)
        for (int i = 0; i < 1024; i++) ((uint8_t*)src->info->palette)[i] = (uint8_t)rng_();
      // The key is copied from a texel that exists, as a random 32-bit key would hardly ever
      // match. For a palette source it is the index byte, and for RGB565 with alpha the 16 colour
      // bits without the alpha.
      const uint8_t* keyed = PixelAt(src, Rand(w), Rand(h));
      src->info->transparentColor = c.form == kSrcPalette ? keyed[0] : (c.is32 ? Load32(keyed) : Load16(keyed));
    }
    if (blend) Randomise(blend);
    // Each entry is a random byte two times in three, and 0 or 255 one time in six each, so both
    // ends of the factor range turn up often.
    for (int i = 0; i < 256; i++) BlendGraphicFactorTable[i] = Rand(3) ? (uint8_t)rng_() : (Rand(2) ? 0 : 255);
    // Cuts 0 to 4 pixels from each side of the 24 by 20 destination, which leaves at least 16 by
    // 12 to draw in.
    Clip(Rand(5), Rand(5), 24 - Rand(5), 20 - Rand(5));
    // Read back from the drawing state, so the model works with the very rectangle the routine
    // will use.
    RECT clip = g_memImgDrawState.clip;
    SetMemImgBlendMode(c.mode, c.param);
    SetMemImgBright(c.bright);
    // Drawn from the generator for textured cases as well, where the triangle call still passes it
    // along. The model gets the prepared form and the routine the raw one.
    uint32_t color = rng_();
    uint32_t prepared = PreparedColor(c.is32, color, c.bright);
    std::vector<uint8_t> expected;
    // A flat case is drawn as a triangle whatever the shape, since neither the quad nor the
    // rotated call takes a colour.
    if (shape == kTriangle || flat) {
      MemImgTriangleVertex v[3];
      // Positions run from -3 to 26 across and -3 to 22 down, so corners fall beyond every side of
      // the destination. Texel coordinates run from -w to 2w - 1 and -h to 2h - 1, reaching
      // outside the source both ways.
      for (MemImgTriangleVertex& p : v) p = {Rand(30) - 3, Rand(26) - 3, Rand(3 * w) - w, Rand(3 * h) - h};
      expected = ExpectRaster(c, dst, src, blend, TrianglePixels(v, clip, w, h, flat), prepared);
      DrawMemImgTriangle(dst, src, v, c.transparent, blend, color);
    } else if (shape == kQuad) {
      int32_t corners[8];
      // Even entries are x and odd ones y. The four corners are independent, so crossed, folded
      // and empty quads come up as well as plain ones.
      for (int i = 0; i < 8; i++) corners[i] = Rand(i % 2 ? 26 : 30) - 3;
      expected = ExpectRaster(c, dst, src, blend, QuadPixels(corners, clip, w, h), prepared);
      DrawMemImgQuad(dst, src, corners, c.transparent, blend);
    } else {
      int x = Rand(24), y = Rand(20);
      // The scale runs from -1.25 to just under 2.5, so negative scales and exactly 0 (Rand giving
      // 100) are part of the sweep.
      float angle = (float)(Rand(2000) - 1000) / 150.0f, scale = (float)(Rand(300) - 100) / 80.0f;
      expected = ExpectRaster(c, dst, src, blend, RotatedPixels(x, y, angle, scale, shape == kMirrored, clip, w, h),
                              prepared);
      BlitMemImgRotated(dst, src, x, y, angle, scale, c.transparent, shape == kMirrored, blend);
    }
    // Takes the whole buffer, so a write outside the clip or the shape counts as a difference.
    std::vector<uint8_t> got = Bytes(dst);
    if (got != expected) {
      // The search has no end check: it relies on both buffers having the same size, and as they
      // differ somewhere it stops before the end.
      size_t at = 0;
      while (got[at] == expected[at]) at++;
      int differing = 0;
      for (size_t i = 0; i < got.size(); i++) differing += got[i] != expected[i];
      *failure = "seed " + std::to_string(seed) + ": first difference at byte " + std::to_string(at) + " (" +
                 std::to_string(got[at]) + " against " + std::to_string(expected[at]) + "), " +
                 std::to_string(differing) + " bytes differ";
    }
    // Returns what was drawn, not what the model expected, so a checksum over it follows the
    // routines themselves.
    return got;
  }
};

// The vector levels this processor runs, the widest first and the scalar loops last; a level it
// lacks is named, as its forms go unchecked here.
std::vector<int> VectorLevelsHere()
{
  std::vector<int> levels;
  // Counts down by one, so the level constants must be consecutive whole numbers with kVectorNone
  // lowest.
  for (int level = kVectorAvx2; level >= kVectorNone; level--) {
    // Levels are taken as ordered: a processor that reports one level is expected to run all the
    // lower ones too.
    if (level <= ProcessorVectorLevel()) levels.push_back(level);
    else printf("note: this processor lacks vector level %d; its forms are not checked\n", level);
  }
  return levels;
}

// Run with each vector level and with the scalar loops alone: all fold into the same checksum.
TEST_F(RasterSweep, EveryCombinationMatchesTheModel)
{
  // Mode 7 has no rows in kExamples, so it is held to the model alone. The checksum depends on the
  // order and number of entries here, as both decide which seed each combination gets.
  static const uint32_t modes[] = {0, 1, 2, 3, 4, 10, 11, 7};
  // The second colour has three unlike channels, so swapped channels would show, and a set top
  // byte that is not part of the colour.
  static const uint32_t brights[] = {0xFFFFFF, 0xFF123456};
  for (int vector : VectorLevelsHere()) {
    SetSoftRenderVectorChoice(vector);
    // Starts again at 1 for each vector level, so all levels draw the same cases and can share one
    // stored checksum.
    uint32_t seed = 1;
    int failures = 0;
    uint64_t hash = 1469598103934665603ull;
    for (int shape = 0; shape < kShapeCount; shape++)
      for (int is32 = 0; is32 < 2; is32++)
        for (int form = 0; form < kRasterSourceCount; form++)
          for (uint32_t mode : modes)
            for (int param : {0, 128, 255, 77})
              for (int blend = 0; blend < 2; blend++)
                for (uint32_t bright : brights)
                  for (int transparent : {0, 2}) {
                    // Skipped before the seed moves on, so the flat combinations left out use up
                    // no seeds.
                    if (form == kSrcFlat && shape != kTriangle) continue;
                    // Two scenes for each combination, which makes 1024 cases per shape and form
                    // at each vector level.
                    for (int repeat = 0; repeat < 2; repeat++, seed++) {
                      RasterCase c{is32 != 0, form, mode, param, bright, blend != 0, transparent};
                      std::string failure;
                      // Folded in loop order. Changing the loops, the lists or any random choice
                      // in RunCase changes the checksum even if no drawing routine changed.
                      hash = Fold(hash, RunCase(c, shape, seed, &failure));
                      // Reports the first 20 failures of a level in full; further ones are counted
                      // but not printed.
                      if (!failure.empty() && ++failures <= 20)
                        ADD_FAILURE() << "vector " << vector << " shape " << shape << " is32 " << is32 << " form " << form
                                      << " mode " << mode << " param " << param << " blend " << blend << " bright "
                                      << std::hex << bright << std::dec << " transparent " << transparent << ": " << failure;
                      // Images are freed after each case so that thousands do not pile up.
                      // ReleaseMemImg comes first because it needs the struct that delete then
                      // frees.
                      for (MEMIMG* image : images_) ReleaseMemImg(image), delete image;
                      // Without this the list would keep deleted pointers, and the next case would
                      // add its images after them.
                      images_.clear();
                    }
                  }
    // Stored when the sweep first passed against the model: any change to a pixel of any loop shows here.
    EXPECT_EQ(12432804857600757085ull, hash) << "vector " << vector << ": " << hash;
  }
}

// The rasteriser has no MMX forms: the switch changes no pixel.
TEST_F(RasterSweep, MmxChoiceChangesNothing)
{
  for (uint32_t seed = 1; seed <= 30; seed++) {
    // Odd seeds give additive on RGB565 and even ones subtractive on 32-bit; the form changes with
    // the seed modulo 3.
    RasterCase c{seed % 2 == 0, (int)(seed % 3), seed % 2 ? 2u : 3u, 255, 0xFFFFFF, false, 0};
    std::vector<uint8_t> results[2];
    for (int mmx = 0; mmx < 2; mmx++) {
      SetSoftRenderMmxChoice(mmx);
      std::string failure;
      // The same seed for both settings gives the same scene, so any difference in the results
      // comes from the switch.
      RunCase(c, (int)(seed % kShapeCount), seed, &failure);
      EXPECT_EQ("", failure);
      // Index 1 is the destination, as RunCase makes the source first. It holds only while images_
      // is emptied between runs.
      results[mmx] = Bytes(images_[1]);
      for (MEMIMG* image : images_) ReleaseMemImg(image), delete image;
      images_.clear();
    }
    EXPECT_EQ(results[0], results[1]) << "seed " << seed;
  }
}

}  // namespace

namespace {

// Copies whose texels follow one another along each row move whole runs; they give exactly
// the pixel-by-pixel walk's bytes and the model's, clipped or not, inside the source or not.
TEST_F(RasterSweep, StraightCopiesMatchThePixelWalk)
{
  for (uint32_t seed = 1; seed <= 60; seed++) {
    rng_.seed(seed);
    int type = seed % 2 ? kMemImgXrgb8888 : kMemImgRgb565;
    // The position runs from -8 to 21 across and -8 to 17 down, so the copy may be cut by the clip
    // on any side or miss it entirely.
    int w = 1 + Rand(12), h = 1 + Rand(9), x = Rand(30) - 8, y = Rand(26) - 8;
    MEMIMG* src = Make(w, h, type);
    Randomise(src);
    Clip(Rand(5), Rand(5), 24 - Rand(5), 20 - Rand(5));
    RECT clip = g_memImgDrawState.clip;
    // The corners go top left, top right, bottom left, bottom right, in rows and not around the
    // outline. The quad is exactly w by h, so each pixel step is one texel.
    int32_t corners[8] = {x, y, x + w, y, x, y + h, x + w, y + h};
    // The left edge starts up to 2 texels outside the source. Down the triangle the source row
    // moves 5 texels over 7 pixels, so only the steps along a row are whole texels.
    MemImgTriangleVertex v[3] = {{x, y, -Rand(3), 0}, {x + 9, y, 9 - Rand(3), 0}, {x, y + 7, 0, 5}};
    // Replaces the random u given above, which could have made 11 texels over 9 pixels (-2 to 9)
    // and broken the one-to-one step.
    v[1].u = v[0].u + 9;  // one texel per pixel along x
    // The order, quad, rotated, triangle, has to match the shape numbers used to choose the draw
    // call below.
    std::vector<Produced> pixels[3] = {QuadPixels(corners, clip, w, h),
                                       RotatedPixels(x, y, 0, 1, false, clip, w, h),
                                       TrianglePixels(v, clip, w, h, false)};
    for (int shape = 0; shape < 3; shape++) {
      std::vector<uint8_t> drawn[2];
      MEMIMG* dst = Make(24, 20, type);
      Randomise(dst);
      // Kept so that both settings start from the same bytes.
      std::vector<uint8_t> before = Bytes(dst);
      RasterCase c{type == kMemImgXrgb8888, kSrcDirect, 0, 255, 0xFFFFFF, false, 0};
      std::vector<uint8_t> expected = ExpectRaster(c, dst, src, nullptr, pixels[shape], 0);
      for (int optimised = 0; optimised < 2; optimised++) {
        memcpy(dst->info->pixels, before.data(), before.size());
        // 0 draws by the pixel walk and 1 allows whole runs to be copied; both results are held to
        // the same model bytes.
        SetSoftRenderOptimisedCopies(optimised);
        if (shape == 0) DrawMemImgQuad(dst, src, corners, 0, nullptr);
        else if (shape == 1) BlitMemImgRotated(dst, src, x, y, 0, 1, 0, 0, nullptr);
        else DrawMemImgTriangle(dst, src, v, 0, nullptr, 0);
        drawn[optimised] = Bytes(dst);
        EXPECT_EQ(expected, drawn[optimised]) << "seed " << seed << " shape " << shape << " optimised " << optimised;
      }
    }
  }
}

}  // namespace

namespace {

// Spans of every mode along the source's rows (one texel per pixel, starting outside it too)
// and turned ones, wide enough for whole steps, every tail and more than one run of texels
// fetched ahead, from narrow and wide rows, of sources with and without alpha: each vector
// level gives the scalar loops' bytes. Alpha comes in runs, so whole steps of clear, solid and
// translucent texels come along as a sprite's do.
TEST_F(RasterSweep, WideSpansMatchTheScalarLoops)
{
  // The count is repeated as Rand(7) below; an added mode is not reached until that number grows
  // with it.
  static const uint32_t modes[] = {0, 1, 2, 3, 4, 10, 11};
  std::vector<int> levels = VectorLevelsHere();
  for (uint32_t seed = 1; seed <= 300; seed++) {
    rng_.seed(seed);
    int type = seed % 2 ? kMemImgXrgb8888 : kMemImgRgb565;
    // The source may be as wide as the destination, while x goes up to 291, so spans run from
    // nothing visible to nearly the full row.
    int w = 1 + Rand(300), h = 1 + Rand(6), x = Rand(300) - 8, y = Rand(12) - 4;
    // Seeds that are odd and divisible by 3, such as 3, 9 and 15, so 50 of the 300.
    bool alpha = type == kMemImgXrgb8888 && seed % 3 == 0;
    // Every fifth source is a view into an image whose rows pass 32767 bytes.
    MEMIMG* parent = Make(seed % 5 ? w : 8200, h, type, 0, alpha);
    Randomise(parent);
    // Overwrites the alpha bytes that Randomise left. Independent random bytes would almost never
    // give a whole vector step that is all clear or all solid.
    if (alpha) AlphaInRuns(parent);
    MEMIMG* src = parent;
    if (seed % 5 == 0) {
      src = new MEMIMG();
      // The view is allocated by hand, so it has to be put on the list itself to be freed with the
      // others.
      images_.push_back(src);
      // Takes the last w columns of the parent, so the view ends at the parent's right edge and
      // reading too far ahead would pass the end of the row.
      CreateMemImgView(src, parent, 8200 - w, 0, w, h);
    }
    MEMIMG* dst = Make(300, 16, type);
    Randomise(dst);
    // Taken from a texel inside the view, so the key can match something that is actually drawn.
    const uint8_t* keyed = PixelAt(src, Rand(w), Rand(h));
    uint32_t key = type == kMemImgXrgb8888 ? Load32(keyed) : Load16(keyed);
    // An RGB565 texel never equals a key above 16 bits.
    src->info->transparentColor = Rand(4) ? key : key | 0x10000;
    SetMemImgBlendMode(modes[Rand(7)], Rand(256));
    SetMemImgBright(Rand(2) ? 0xFFFFFF : rng_());
    Clip(Rand(5), Rand(3), 300 - Rand(5), 16 - Rand(3));
    int transparent = Rand(2);
    int32_t corners[8] = {x, y, x + w, y, x, y + h, x + w, y + h};
    MemImgTriangleVertex v[3] = {{x, y, -Rand(5), 0}, {x + 30, y, 0, 0}, {x, y + 9, 0, h}};
    // 30 texels over 30 pixels keeps the step at one texel, starting up to 4 texels left of the
    // source.
    v[1].u = v[0].u + 30;
    // The scale stays between 0.25 and just under 4, with no zero or negative values, unlike in
    // RunCase.
    float angle = (float)(Rand(2000) - 1000) / 150.0f, scale = (float)(Rand(300) + 20) / 80.0f;
    // Indexed by the level itself, hence the size; entries of levels this processor lacks stay
    // empty and are not compared.
    std::vector<uint8_t> before = Bytes(dst), drawn[kVectorAvx2 + 1];
    for (int vector : levels) {
      // Each level has to start from the same bytes, since the blending modes read the
      // destination.
      memcpy(dst->info->pixels, before.data(), before.size());
      SetSoftRenderVectorChoice(vector);
      // The three draws land on top of one another without a reset, so later ones also blend over
      // what earlier ones left. A mismatch therefore does not say which of the three caused it.
      DrawMemImgQuad(dst, src, corners, transparent, nullptr);
      DrawMemImgTriangle(dst, src, v, transparent, nullptr, 0);
      BlitMemImgRotated(dst, src, x, y, angle, scale, transparent, 0, nullptr);
      drawn[vector] = Bytes(dst);
    }
    // A second loop is needed because the scalar level is drawn last, so its bytes are not there
    // while the wider levels are drawn. The model is not used here; the scalar loops are held to
    // it in EveryCombinationMatchesTheModel.
    for (int vector : levels) EXPECT_EQ(drawn[kVectorNone], drawn[vector]) << "seed " << seed << " level " << vector;
  }
}

}  // namespace
