// Plain and stretched blits: the worked examples (through the reference model and through the
// renderer), the frame's guards, clipping and path choice, and a seeded sweep over every
// combination of layout, source form, mode, parameter and modifier.
#include "sweep_support.h"

namespace {

const uint32_t kWhite = 0xFFFFFF, kWhite565 = 0xFFFF;

// One source pixel drawn over one destination value, with the settings that choose the loop. The
// tables fill it by position, so a new field has to match every initialiser. The expected value is
// a literal, so an error shared by the model and the renderer still shows.
struct Example {
  const char* what;
  bool is32;
  ref::Path path;
  uint32_t mode;
  int param;
  uint32_t bright;
  int factor;       // blend-graphic factor, -1 without a blend graphic
  int form;
  int transparent;
  bool mmx;
  // Used only on the run-length path. The rows show kind 0 leaving the destination, 1 drawing the
  // pixel even at alpha 0, and 2 weighing it by its alpha.
  int rleKind;
  uint32_t src;     // as stored (RGB565 with alpha: alpha in bits 16-23)
  uint32_t dst;
  // Compared as a whole 32-bit or 16-bit load, so a 32-bit row has to give byte 3 as well and a
  // 16-bit row has to keep the upper half zero.
  uint32_t expected;
};

class BlitExamples : public SoftRender {
 protected:
  // Draws one source pixel over dst through the renderer and through the model; returns both.
  std::pair<uint32_t, uint32_t> Run(const Example& e)
  {
    int type = e.is32 ? kMemImgXrgb8888 : kMemImgRgb565;
    MEMIMG* src = Make(1, 1, type, 0, e.form == kSrcAlpha, 0x00ABCDEF, e.path == ref::kRunLength);
    MEMIMG* dst = Make(2, 1, type);
    MEMIMG* blend = nullptr;
    // A 16-bit source with alpha keeps each pixel in 32 bits, the alpha above the colour word, so
    // it needs the 32-bit store too.
    if (e.is32 || e.form == kSrcAlpha) Store32(src->pixels, e.src);
    else Store16(src->pixels, (uint16_t)e.src);
    for (int x = 0; x < 2; x++) e.is32 ? Set32(dst, x, 0, e.dst) : Set16(dst, x, 0, e.dst);
    if (e.factor >= 0) {
      blend = Make(1, 1, kMemImgGrey8);
      // The blend graphic holds an index into BlendGraphicFactorTable and not the factor itself,
      // so 7 could be any byte as long as the same table entry is set.
      blend->pixels[0] = 7;
      BlendGraphicFactorTable[7] = (uint8_t)e.factor;
    }
    if (e.path == ref::kRunLength) {
      // The top two bits are the kind and the low six the run less one, so kind 2 gives 0x80, a
      // run of one pixel. Kind 3, the 0xC0 that follows, ends the row.
      src->info->runLengthTable[0] = (uint8_t)(e.rleKind << 6);
      src->info->runLengthTable[1] = 0xC0;
      // The table is obeyed only if it is marked valid and describes the very view being drawn;
      // otherwise the plain path would run and the example would test the wrong loop.
      src->info->runLengthValid = 1;
      src->info->runLengthViewPixels = src->pixels;
      src->info->runLengthViewWidth = src->info->runLengthViewHeight = 1;
    }
    SetMemImgBlendMode(e.mode, e.param);
    SetMemImgBright(e.bright);
    SetSoftRenderMmxChoice(e.mmx);
    BlitCase c{e.is32, e.form, e.mode, e.param, e.bright, e.factor >= 0, e.transparent, e.mmx, e.path};
    RECT corners = {0, 0, 2, 1};
    // The model comes first because it works from the destination's present pixels, which the
    // renderer is about to overwrite.
    std::vector<uint8_t> model = e.path == ref::kStretch ? ExpectStretch(c, dst, src, corners, blend)
                                                          : ExpectBlit(c, dst, src, 0, 0, blend);
    if (e.path == ref::kStretch) BlitMemImgStretched(dst, src, &corners, e.transparent, blend);
    else BlitMemImg(dst, src, 0, 0, e.transparent, blend);
    uint32_t modelPixel = e.is32 ? Load32(model.data()) : Load16(model.data());
    uint32_t drawn = e.is32 ? Get32(dst, 0, 0) : Get16(dst, 0, 0);
    return {modelPixel, drawn};
  }
  // Every example through the vector forms and through the scalar loops alone.
  void Check(const Example* examples, size_t count)
  {
    for (int vector : {1, 0})
      for (size_t i = 0; i < count; i++) {
        SetSoftRenderVectorChoice(vector);
        std::pair<uint32_t, uint32_t> got = Run(examples[i]);
        EXPECT_EQ(examples[i].expected, got.first) << "model: " << examples[i].what;
        EXPECT_EQ(examples[i].expected, got.second) << "renderer, vector " << vector << ": " << examples[i].what;
      }
  }
};

using ref::kPlain;
using ref::kRunLength;
using ref::kStretch;

// Near-identical rows pin loops that round differently and so cannot be merged. Adding (1, 1, 32)
// to (192, 127, 16) is exact on the plain MMX path, (193, 128, 48). Without MMX both sides lose
// low bits in red and green, giving 192 and 126, and the run-length and stretched forms come out
// one short in green alone.
TEST_F(BlitExamples, ThirtyTwoBitWorkedExamples)
{
  // Blend weights divide by 256: 255 at P 200 over black is 255 * 200 / 256 = 199. P 255 in mode 1
  // is a straight copy instead. Multiply gives the destination no share of its own, so alpha 0
  // blackens the pixel unless the transparent flag is 1, which leaves it alone.
  const Example examples[] = {
      {"halving drops low bits and byte 3", true, kPlain, 1, 128, kWhite, -1, kSrcDirect, 0, false, 0, Rgb(1, 1, 1, 9), Rgb(1, 1, 1, 7), Rgb(0, 0, 0, 0)},
      {"halving, MMX form", true, kPlain, 1, 128, kWhite, -1, kSrcDirect, 0, true, 0, Rgb(1, 1, 1, 9), Rgb(1, 1, 1, 7), Rgb(0, 0, 0, 0)},
      {"halving with a blend graphic is a shift", true, kPlain, 1, 128, kWhite, 255, kSrcDirect, 0, false, 0, Rgb(1, 1, 1, 9), Rgb(1, 1, 1, 7), Rgb(1, 1, 1, 7)},
      {"P 200 of 255 over 0", true, kPlain, 1, 200, kWhite, -1, kSrcDirect, 0, false, 0, Rgb(255, 255, 255), 0, Rgb(199, 199, 199)},
      {"P 255 copies the whole pixel", true, kPlain, 1, 255, kWhite, -1, kSrcDirect, 0, false, 0, Rgb(1, 2, 3, 4), Rgb(9, 9, 9, 9), Rgb(1, 2, 3, 4)},
      {"P 0 draws nothing", true, kPlain, 1, 0, kWhite, -1, kSrcDirect, 0, false, 0, Rgb(1, 2, 3, 4), Rgb(9, 9, 9, 9), Rgb(9, 9, 9, 9)},
      {"full add, run-length general form", true, kRunLength, 2, 255, kWhite, -1, kSrcDirect, 1, false, 1, Rgb(1, 1, 32), Rgb(192, 127, 16), Rgb(193, 127, 48)},
      {"full add fast loop", true, kPlain, 2, 255, kWhite, -1, kSrcDirect, 0, false, 0, Rgb(1, 1, 32), Rgb(192, 127, 16), Rgb(192, 126, 48)},
      {"full add MMX", true, kPlain, 2, 255, kWhite, -1, kSrcDirect, 0, true, 0, Rgb(1, 1, 32), Rgb(192, 127, 16), Rgb(193, 128, 48)},
      {"add saturates, red carry in byte 3", true, kPlain, 2, 255, 0xFFFFFFFF, 255, kSrcDirect, 0, false, 0, Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(255, 255, 255, 1)},
      {"subtracting black still passes the guards", true, kPlain, 3, 100, kWhite, -1, kSrcDirect, 0, false, 0, 0, Rgb(52, 86, 120, 18), Rgb(53, 87, 120, 0)},
      {"multiply, alpha 0 keyed", true, kPlain, 4, 0, kWhite, -1, kSrcAlpha, 1, false, 0, Rgb(9, 9, 9, 0), Rgb(50, 60, 70, 3), Rgb(50, 60, 70, 3)},
      {"multiply, alpha 0 unkeyed", true, kPlain, 4, 0, kWhite, -1, kSrcAlpha, 0, false, 0, Rgb(9, 9, 9, 0), Rgb(50, 60, 70, 3), Rgb(0, 0, 0, 3)},
      {"multiply, alpha 0 run-length kind 0", true, kRunLength, 4, 0, kWhite, -1, kSrcAlpha, 1, false, 0, Rgb(9, 9, 9, 0), Rgb(50, 60, 70, 3), Rgb(50, 60, 70, 3)},
      {"copy of an alpha source is whole", true, kPlain, 0, 0, kWhite, -1, kSrcAlpha, 0, false, 0, Rgb(255, 0, 0, 128), Rgb(0, 0, 0, 5), Rgb(255, 0, 0, 128)},
      {"bright colour makes alpha weigh", true, kPlain, 0, 0, 0xFFFFFE, -1, kSrcAlpha, 0, false, 0, Rgb(255, 0, 0, 128), Rgb(0, 0, 0, 5), Rgb(127, 0, 0, 5)},
      {"bright 128 halves white, byte 3 kept", true, kPlain, 0, 0, 0x808080, -1, kSrcDirect, 0, false, 0, Rgb(255, 255, 255, 1), Rgb(0, 0, 0, 6), Rgb(128, 128, 128, 6)},
      {"invert black over black", true, kPlain, 10, 255, kWhite, -1, kSrcDirect, 0, false, 0, 0, 0, Rgb(254, 254, 254)},
      {"stretched halving is a shift", true, kStretch, 1, 128, kWhite, -1, kSrcDirect, 0, false, 0, Rgb(1, 1, 1, 9), Rgb(1, 1, 1, 7), Rgb(1, 1, 1, 7)},
      {"stretched full add keeps low bits", true, kStretch, 2, 255, kWhite, -1, kSrcDirect, 0, false, 0, Rgb(1, 1, 32), Rgb(192, 127, 16), Rgb(193, 127, 48)},
      {"stretched full add, MMX too", true, kStretch, 2, 255, kWhite, -1, kSrcDirect, 0, true, 0, Rgb(1, 1, 32), Rgb(192, 127, 16), Rgb(193, 127, 48)},
      {"stretched full subtract, MMX", true, kStretch, 3, 255, kWhite, -1, kSrcDirect, 0, true, 0, Rgb(32, 48, 64, 16), Rgb(255, 255, 0, 5), Rgb(223, 207, 0, 0)},
      {"stretched full subtract", true, kStretch, 3, 255, kWhite, -1, kSrcDirect, 0, false, 0, Rgb(32, 48, 64, 16), Rgb(255, 255, 0, 5), Rgb(223, 206, 0, 0)},
      {"plain full subtract, MMX", true, kPlain, 3, 255, kWhite, -1, kSrcDirect, 0, true, 0, Rgb(32, 48, 64, 16), Rgb(255, 255, 0, 5), Rgb(223, 207, 0, 0)},
      {"plain full subtract", true, kPlain, 3, 255, kWhite, -1, kSrcDirect, 0, false, 0, Rgb(32, 48, 64, 16), Rgb(255, 255, 0, 5), Rgb(223, 206, 0, 0)},
      {"stretched copy of alpha weighs", true, kStretch, 0, 0, kWhite, -1, kSrcAlpha, 0, false, 0, Rgb(255, 0, 0, 128), 0, Rgb(127, 0, 0)},
      {"stretched multiply, alpha 0 keyed", true, kStretch, 4, 0, kWhite, -1, kSrcAlpha, 1, false, 0, Rgb(9, 9, 9, 0), Rgb(50, 60, 70, 3), Rgb(50, 60, 70, 3)},
  };
  Check(examples, sizeof(examples) / sizeof(examples[0]));
}

TEST_F(BlitExamples, SixteenBitWorkedExamples)
{
  // a128 | w is white at alpha 128, and a kSrcAlpha row whose source is w alone has alpha 0.
  const uint32_t w = kWhite565, a128 = 128u << 16, a255 = 255u << 16;
  // Plain P 128 halves each side before adding, so white over white is 15 + 15, 31 + 31, 15 + 15
  // and not white, while the run-length form gets white back. Stretched draws round in their own
  // way as well: black over white at P 100 gives (19, 39, 19) against the plain (18, 38, 18).
  const Example examples[] = {
      {"halving white over white", false, kPlain, 1, 128, kWhite, -1, kSrcDirect, 0, false, 0, w, w, Rgb565(30, 62, 30)},
      {"halving (1,2,1)", false, kPlain, 1, 128, kWhite, -1, kSrcDirect, 0, false, 0, Rgb565(1, 2, 1), Rgb565(1, 2, 1), Rgb565(0, 2, 0)},
      {"run-length step(128) white over white", false, kRunLength, 1, 128, kWhite, -1, kSrcDirect, 1, false, 1, w, w, w},
      {"halving white over black", false, kPlain, 1, 128, kWhite, -1, kSrcDirect, 0, false, 0, w, 0, Rgb565(15, 31, 15)},
      {"run-length white over black", false, kRunLength, 1, 128, kWhite, -1, kSrcDirect, 1, false, 1, w, 0, Rgb565(15, 31, 15)},
      {"cube block 31", false, kPlain, 1, 127, kWhite, -1, kSrcDirect, 0, false, 0, w, 0, Rgb565(15, 31, 15)},
      {"cube block 32", false, kPlain, 1, 129, kWhite, -1, kSrcDirect, 0, false, 0, w, 0, Rgb565(15, 32, 15)},
      {"P 255 copies", false, kPlain, 1, 255, kWhite, -1, kSrcDirect, 0, false, 0, Rgb565(3, 4, 5), w, Rgb565(3, 4, 5)},
      {"P 0 draws nothing", false, kPlain, 1, 0, kWhite, -1, kSrcDirect, 0, false, 0, Rgb565(3, 4, 5), w, w},
      {"lone full add of red drops a bit", false, kPlain, 2, 255, kWhite, -1, kSrcDirect, 0, false, 0, Rgb565(31, 0, 0), 0, Rgb565(30, 0, 0)},
      {"lone full add saturates red", false, kPlain, 2, 255, kWhite, -1, kSrcDirect, 0, false, 0, Rgb565(31, 0, 0), Rgb565(2, 0, 0), Rgb565(31, 0, 0)},
      {"full add without alpha drops low bits", false, kPlain, 2, 255, kWhite, -1, kSrcDirect, 0, false, 0, Rgb565(0, 1, 1), Rgb565(0, 1, 1), Rgb565(0, 0, 2)},
      {"full add of an opaque alpha pixel keeps them", false, kPlain, 2, 255, kWhite, -1, kSrcAlpha, 1, false, 0, a255 | Rgb565(0, 1, 1), Rgb565(0, 1, 1), Rgb565(0, 1, 2)},
      {"add at P 128 keeps low bits", false, kPlain, 2, 128, kWhite, -1, kSrcDirect, 0, false, 0, Rgb565(1, 2, 1), Rgb565(1, 2, 1), Rgb565(1, 3, 1)},
      {"black minus black", false, kPlain, 3, 100, kWhite, -1, kSrcDirect, 0, false, 0, 0, 0, Rgb565(1, 0, 0)},
      {"subtract P 0 draws nothing", false, kPlain, 3, 0, kWhite, -1, kSrcDirect, 0, false, 0, 0, 0, 0},
      {"multiply white by white", false, kPlain, 4, 0, kWhite, -1, kSrcDirect, 0, false, 0, w, w, Rgb565(30, 62, 30)},
      {"multiply, alpha 0 keyed", false, kPlain, 4, 0, kWhite, -1, kSrcAlpha, 1, false, 0, w, w, w},
      {"multiply, alpha 128", false, kPlain, 4, 0, kWhite, -1, kSrcAlpha, 1, false, 0, a128 | w, w, Rgb565(15, 31, 15)},
      {"multiply, alpha 0 unkeyed", false, kPlain, 4, 0, kWhite, -1, kSrcAlpha, 0, false, 0, w, w, 0},
      {"copy of an alpha source takes the word", false, kPlain, 0, 0, kWhite, -1, kSrcAlpha, 0, false, 0, Rgb565(1, 2, 3), w, Rgb565(1, 2, 3)},
      {"bright makes alpha 0 weigh nothing", false, kPlain, 0, 0, 0xFFFFFE, -1, kSrcAlpha, 0, false, 0, w, Rgb565(2, 17, 20), Rgb565(2, 17, 20)},
      {"bright blue 254, alpha 255", false, kPlain, 0, 0, 0xFFFFFE, -1, kSrcAlpha, 0, false, 0, a255 | w, Rgb565(2, 17, 20), Rgb565(30, 62, 29)},
      {"run-length kind 2 shifts at alpha 255", false, kRunLength, 0, 0, kWhite, -1, kSrcAlpha, 1, false, 2, a255 | w, Rgb565(2, 17, 20), Rgb565(30, 62, 30)},
      {"run-length kind 2 at alpha 0", false, kRunLength, 0, 0, kWhite, -1, kSrcAlpha, 1, false, 2, w, Rgb565(2, 17, 20), Rgb565(2, 17, 20)},
      {"run-length kind 1 copies", false, kRunLength, 0, 0, kWhite, -1, kSrcAlpha, 1, false, 1, w, Rgb565(2, 17, 20), w},
      {"run-length kind 0 skips", false, kRunLength, 0, 0, kWhite, -1, kSrcAlpha, 1, false, 0, a255 | w, Rgb565(2, 17, 20), Rgb565(2, 17, 20)},
      {"invert black", false, kPlain, 10, 255, kWhite, -1, kSrcDirect, 0, false, 0, 0, Rgb565(2, 17, 20), w},
      {"product white", false, kPlain, 11, 255, kWhite, -1, kSrcDirect, 0, false, 0, w, Rgb565(2, 17, 20), Rgb565(1, 16, 19)},
      {"bright 128", false, kPlain, 0, 0, 0x808080, -1, kSrcDirect, 0, false, 0, w, 0, Rgb565(15, 31, 15)},
      {"stretched copy of alpha weighs", false, kStretch, 0, 0, kWhite, -1, kSrcAlpha, 0, false, 0, a128 | w, 0, 0x7BEF},
      {"stretched alpha blend steps", false, kStretch, 1, 100, kWhite, -1, kSrcDirect, 0, false, 0, 0, w, Rgb565(19, 39, 19)},
      {"plain alpha blend uses the cube", false, kPlain, 1, 100, kWhite, -1, kSrcDirect, 0, false, 0, 0, w, Rgb565(18, 38, 18)},
      {"stretched P 128 steps", false, kStretch, 1, 128, kWhite, -1, kSrcDirect, 0, false, 0, 0, w, Rgb565(16, 32, 16)},
      {"plain P 128 halves", false, kPlain, 1, 128, kWhite, -1, kSrcDirect, 0, false, 0, 0, w, 0x7BEF},
  };
  Check(examples, sizeof(examples) / sizeof(examples[0]));
}

TEST_F(BlitExamples, ModesThatDrawNothing)
{
  // The list has numbers between the drawing modes and others far past them, up to 0xFFFFFFFF, so
  // a mode cannot serve as a table index without a range check. Only the renderer's half of the
  // pair is looked at here.
  for (uint32_t mode : {5u, 6u, 7u, 8u, 9u, 12u, 100u, 0xFFFFFFFFu})
    for (bool is32 : {true, false}) {
      Example e = {"", is32, kPlain, mode, 200, kWhite, -1, kSrcDirect, 0, false, 0, 0x1234, 0x4321, 0x4321};
      EXPECT_EQ(0x4321u, Run(e).second) << mode;
      e.path = kStretch;
      EXPECT_EQ(0x4321u, Run(e).second) << mode;
    }
}

// RGB565 full add and subtract run on pairs from each row's first drawn column.
TEST_F(SoftRender, SixteenBitPairsStartAtTheFirstDrawnColumn)
{
  MEMIMG* src = Make(5, 1, kMemImgRgb565, 0, 0, 0x0001);
  MEMIMG* dst = Make(5, 1, kMemImgRgb565);
  for (int x = 0; x < 5; x++) Set16(src, x, 0, x % 2 ? 0 : Rgb565(31, 0, 0));
  // Restores the destination, which the previous draw changed. A pair is added as one 32-bit word
  // with the first pixel in the low half: red 31 + 2 is 33, which overflows bit 15, and the carry
  // lands in bit 16, the lowest blue bit of the black second pixel.
  auto draw = [&](LONG clipLeft, int param) {
    for (int x = 0; x < 5; x++) Set16(dst, x, 0, x % 2 ? 0 : Rgb565(2, 0, 0));
    Clip(clipLeft, 0, 5, 1);
    SetMemImgBlendMode(2, param);
    BlitMemImg(dst, src, 0, 0, 0, nullptr);
  };
  draw(0, 255);
  EXPECT_EQ(Rgb565(31, 0, 0), Get16(dst, 0, 0));
  EXPECT_EQ(Rgb565(0, 0, 1), Get16(dst, 1, 0));   // the first pixel's red carry
  EXPECT_EQ(Rgb565(31, 0, 0), Get16(dst, 4, 0));  // a lone last pixel
  // One below full strength the add no longer works on pairs, so no carry reaches column 1.
  draw(0, 254);
  EXPECT_EQ(0u, Get16(dst, 1, 0));
  draw(1, 255);  // pairs (1, 2), (3, 4): column 2's red carry has nowhere to go
  EXPECT_EQ(0u, Get16(dst, 1, 0));
  EXPECT_EQ(Rgb565(31, 0, 0), Get16(dst, 2, 0));
  EXPECT_EQ(0u, Get16(dst, 3, 0));
  // Subtracting black from black in a pair: the second pixel's blue guard survives.
  Set16(src, 0, 0, 0), Set16(src, 1, 0, 0), Set16(dst, 0, 0, 0), Set16(dst, 1, 0, 0);
  Clip(0, 0, 2, 1);
  SetMemImgBlendMode(3, 255);
  BlitMemImg(dst, src, 0, 0, 0, nullptr);
  EXPECT_EQ(Rgb565(1, 0, 0), Get16(dst, 0, 0));
  EXPECT_EQ(Rgb565(1, 0, 1), Get16(dst, 1, 0));
}

TEST_F(SoftRender, GuardsRefuseMismatchedAndUnsupportedDestinations)
{
  struct Dest { int type, palette, alpha; } dests[] = {{kMemImgRgb565, 0, 0}, {kMemImgXrgb8888, 1, 0},
                                                       {kMemImgXrgb8888, 0, 1}, {kMemImgGrey8, 0, 0}};
  for (const Dest& d : dests) {
    // The grey destination gets a grey source, so it is the format itself that is refused. The
    // others get XRGB8888, which mismatches only the RGB565 one; the two 32-bit destinations are
    // refused for their palette or their alpha.
    MEMIMG* src = Make(4, 4, d.type == kMemImgGrey8 ? kMemImgGrey8 : kMemImgXrgb8888);
    MEMIMG* dst = Make(4, 4, d.type, d.palette, d.alpha);
    memset(src->info->pixels, 0x5A, (size_t)src->info->pitch * 4);
    std::vector<uint8_t> before = Bytes(dst);
    BlitMemImg(dst, src, 0, 0, 0, nullptr);
    RECT corners = {0, 0, 3, 3};
    BlitMemImgStretched(dst, src, &corners, 0, nullptr);
    EXPECT_EQ(before, Bytes(dst)) << d.type << d.palette << d.alpha;
  }
}

// The drawn part starts at the first visible source column, and so does the blend graphic.
TEST_F(SoftRender, ClippingReadsSourceAndBlendFromTheVisibleColumn)
{
  MEMIMG* src = Make(6, 1, kMemImgXrgb8888);
  MEMIMG* blend = Make(6, 1, kMemImgGrey8);
  MEMIMG* dst = Make(6, 1, kMemImgXrgb8888);
  for (int x = 0; x < 6; x++) Set32(src, x, 0, Rgb(255, 255, 255)), blend->pixels[x] = (uint8_t)x;
  // Blend columns 0 to 5 get the factors 0, 50 and so on up to 250, so the brightness drawn tells
  // which column was read: column 3 gives 255 * 150 / 256 = 149, where column 0 would leave black.
  for (int i = 0; i < 256; i++) BlendGraphicFactorTable[i] = (uint8_t)(i * 50);
  Clip(0, 0, 6, 1);
  BlitMemImg(dst, src, -3, 0, 0, blend);
  EXPECT_EQ(Rgb(149, 149, 149), Get32(dst, 0, 0));  // shift(150, 8) by the factor of blend column 3
  EXPECT_EQ(0u, Get32(dst, 3, 0));
  std::vector<uint8_t> before = Bytes(dst);
  BlitMemImg(dst, src, -6, 0, 0, blend);  // wholly left of the clip
  EXPECT_EQ(before, Bytes(dst));
}

// A run-length table is obeyed only by the view it describes, fully visible, with flag 1.
TEST_F(SoftRender, RunLengthPathChoice)
{
  MEMIMG* src = Make(4, 2, kMemImgXrgb8888, 0, 0, 0, 1);
  MEMIMG* dst = Make(6, 2, kMemImgXrgb8888);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) Set32(src, x, y, Rgb(9, 9, 9));
  // 0x01 is kind 0 with a run of 2, 0x41 is kind 1 with a run of 2, 0x43 draws all 4 pixels of the
  // second row, and 0xC0 ends each row.
  const uint8_t table[] = {0x01, 0x41, 0xC0, 0x43, 0xC0};  // row 0: two skipped, two drawn
  memcpy(src->info->runLengthTable, table, sizeof(table));
  src->info->runLengthValid = 1;
  src->info->runLengthViewPixels = src->pixels;
  src->info->runLengthViewWidth = 4;
  src->info->runLengthViewHeight = 2;
  // Source pixel 0 lies under the skipped run but holds a colour, so its place in the destination
  // tells the path: 0 means the table was obeyed, (9, 9, 9) that the plain loop ran. The fill
  // wipes what the previous draw left.
  auto drawnAt = [&](int x, int transparent) {
    FillMemImgRaw(dst, nullptr, 0);
    BlitMemImg(dst, src, x, 0, transparent, nullptr);
    return Get32(dst, x, 0);
  };
  EXPECT_EQ(0u, drawnAt(0, 1));               // the table skips pixel 0 whatever it holds
  EXPECT_EQ(Rgb(9, 9, 9), drawnAt(0, 2));     // flag 2: the plain path with the key test
  Clip(0, 0, 5, 2);
  EXPECT_EQ(Rgb(9, 9, 9), drawnAt(2, 1));     // clipped by one pixel: the plain path
  // The full clip comes back so that only the view can turn the table down: it starts one column
  // in and is three wide, while the table describes four columns from column 0.
  Clip(0, 0, 6, 2);
  MEMIMG view = {};
  CreateMemImgView(&view, src, 1, 0, 3, 2);   // another view of the storage: plain path
  FillMemImgRaw(dst, nullptr, 0);
  BlitMemImg(dst, &view, 0, 0, 1, nullptr);
  EXPECT_EQ(Rgb(9, 9, 9), Get32(dst, 0, 0));
  EXPECT_EQ(0u, Get32(dst, 3, 0));
  ReleaseMemImg(&view);
}

TEST_F(SoftRender, StretchedColumnsFollowTheSixteenSixteenSteps)
{
  // columns[x] is the source column expected at destination x, which is x * sourceWidth / width
  // rounded down. For 4 into 10, column 5 is 20 / 10 = 2. A step cut to 26214 would reach only
  // 131070 there, just short of 2 * 65536, and show column 1. Swapped left and right corners
  // mirror the row, and clipping must not shift the columns that remain.
  struct Case { int sourceWidth; RECT corners; RECT clip; std::vector<int> columns; } cases[] = {
      {8, {0, 0, 4, 1}, {0, 0, 20, 1}, {0, 2, 4, 6}},
      {4, {0, 0, 10, 1}, {0, 0, 20, 1}, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}},
      {4, {10, 0, 0, 1}, {0, 0, 20, 1}, {3, 3, 3, 2, 2, 1, 1, 1, 0, 0}},
      {3, {0, 0, 7, 1}, {0, 0, 20, 1}, {0, 0, 0, 1, 1, 2, 2}},
      {5, {0, 0, 3, 1}, {0, 0, 20, 1}, {0, 1, 3}},
      {4, {0, 0, 10, 1}, {3, 0, 20, 1}, {-1, -1, -1, 1, 1, 2, 2, 2, 3, 3}},
  };
  for (const Case& c : cases) {
    MEMIMG* src = Make(c.sourceWidth, 1, kMemImgXrgb8888);
    MEMIMG* dst = Make(20, 1, kMemImgXrgb8888);
    // Each pixel holds its column plus one, so 0 means untouched, and a -1 in columns, which
    // becomes 0 in the comparison, marks a destination column the clip keeps out.
    for (int x = 0; x < c.sourceWidth; x++) Set32(src, x, 0, (uint32_t)x + 1);
    SetMemImgClipRect(&c.clip);
    BlitMemImgStretched(dst, src, &c.corners, 0, nullptr);
    for (size_t x = 0; x < c.columns.size(); x++) EXPECT_EQ((uint32_t)(c.columns[x] + 1), Get32(dst, (int)x, 0)) << x;
  }
}

// Sizes that would divide by zero or overflow 16.16 draw nothing.
TEST_F(SoftRender, StretchedRefusesEmptyAndOversizedRectangles)
{
  MEMIMG* src = Make(2, 2, kMemImgXrgb8888);
  MEMIMG* dst = Make(8, 8, kMemImgXrgb8888);
  memset(src->info->pixels, 0x77, (size_t)src->info->pitch * 2);
  std::vector<uint8_t> before = Bytes(dst);
  // 32768 in 16.16 is 2 to the 31st, one more than a signed 32-bit value holds. In the last
  // rectangle neither corner passes 32767, but the width is 4 + 32768 = 32772.
  for (RECT r : {RECT{3, 0, 3, 5}, RECT{0, 2, 5, 2}, RECT{0, 0, 40000, 4}, RECT{0, 0, 4, 32768}, RECT{-32768, 0, 4, 4}}) {
    BlitMemImgStretched(dst, src, &r, 0, nullptr);
    EXPECT_EQ(before, Bytes(dst)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  MEMIMG empty = {};
  // The destination rectangle is a good one here and the source has no columns, so the source size
  // needs a check of its own.
  CreateMemImgView(&empty, src, 0, 0, 0, 2);
  RECT r = {0, 0, 4, 4};
  BlitMemImgStretched(dst, &empty, &r, 0, nullptr);
  EXPECT_EQ(before, Bytes(dst));
  ReleaseMemImg(&empty);
}

// ---- Seeded sweep ------------------------------------------------------------------------

class Sweep : public SoftRender {
 protected:
  // The random choices of a case come from this one generator, so adding, dropping or moving a
  // draw changes those after it and with them the checksum stored in the sweep.
  std::mt19937 rng_;
  int Rand(int n) { return (int)(rng_() % (uint32_t)n); }
  void Randomise(MEMIMG* image) { RandomiseImage(image, rng_); }
  void RandomiseAlpha(MEMIMG* image, bool is32) { RandomiseAlphaBytes(image, is32, rng_); }
  // Gives each row runs of random kinds 0 to 2 that add up to exactly the image width, then an end
  // byte of kind 3. The low bits of the end byte are random, so a loop that took them for a length
  // would show.
  void RandomRunLengths(MEMIMG* image)
  {
    uint8_t* out = image->info->runLengthTable;
    for (int y = 0; y < image->height; y++) {
      for (int x = 0; x < image->width;) {
        // 64 is the longest run that six bits can hold as run - 1. A run is at least 1, which
        // keeps the loop moving.
        int run = 1 + Rand(std::min(64, image->width - x));
        *out++ = (uint8_t)(Rand(3) << 6 | (run - 1));
        x += run;
      }
      *out++ = (uint8_t)(0xC0 | Rand(64));
    }
    image->info->runLengthValid = 1;
    image->info->runLengthViewPixels = image->pixels;
    image->info->runLengthViewWidth = image->width;
    image->info->runLengthViewHeight = image->height;
  }
  // One draw of case c with the given seed; returns the destination's bytes after it.
  std::vector<uint8_t> RunCase(const BlitCase& c, uint32_t seed, std::string* failure)
  {
    // Seeding here makes a case depend on its settings and seed alone, so a reported failure can
    // be repeated without the cases before it.
    rng_.seed(seed);
    int type = c.is32 ? kMemImgXrgb8888 : kMemImgRgb565;
    // Up to 70 columns lets a run-length row be wider than its longest run.
    int w = 1 + Rand(c.path == ref::kRunLength ? 70 : 9), h = 1 + Rand(5);
    MEMIMG* src = Make(w, h, type, c.form == kSrcPalette, c.form == kSrcAlpha, 0, c.path == ref::kRunLength);
    MEMIMG* dst = Make(w + 12, h + 8, type);
    MEMIMG* blend = c.blend ? Make(w, h, kMemImgGrey8) : nullptr;
    Randomise(src), Randomise(dst);
    if (blend) Randomise(blend);
    if (c.form == kSrcAlpha) RandomiseAlpha(src, c.is32);
    if (c.form == kSrcPalette)
      for (int i = 0; i < 1024; i++) ((uint8_t*)src->info->palette)[i] = (uint8_t)rng_();
    // One entry in three is forced to 0 or 255, the ends of the range, which random bytes alone
    // would give only twice in 256.
    for (int i = 0; i < 256; i++) BlendGraphicFactorTable[i] = Rand(3) ? (uint8_t)rng_() : (Rand(2) ? 0 : 255);
    // The key is a value that occurs in the source, so keyed pixels are skipped.
    const uint8_t* keyed = PixelAt(src, Rand(w), Rand(h));
    // For a palette source the key is an index and not a colour, and for RGB565 it is the 16-bit
    // colour word without any alpha stored above it. It has to be read after the fills that set
    // the pixels.
    src->info->transparentColor = c.form == kSrcPalette ? keyed[0] : (c.is32 ? Load32(keyed) : Load16(keyed));
    if (c.path == ref::kRunLength) RandomRunLengths(src);
    Clip(Rand(4), Rand(3), dst->width - Rand(4), dst->height - Rand(3));
    SetMemImgBlendMode(c.mode, c.param);
    SetMemImgBright(c.bright);
    SetSoftRenderMmxChoice(c.mmx);
    std::vector<uint8_t> expected;
    if (c.path == ref::kStretch) {
      // The corners are picked independently, so rectangles also come out mirrored, empty or
      // partly outside: left runs from -2 to width - 3 and right from 0 to width.
      int x1 = Rand(dst->width), y1 = Rand(dst->height), x2 = Rand(dst->width + 1), y2 = Rand(dst->height + 1);
      RECT corners = {x1 - 2, y1 - 1, x2, y2};
      expected = ExpectStretch(c, dst, src, corners, blend);
      BlitMemImgStretched(dst, src, &corners, c.transparent, blend);
    } else {
      // A run-length draw has to be wholly visible or the table is ignored. At (4, 3) it is: the
      // clip starts at column 3 and row 2 at the latest and ends at w + 9 and h + 6 at the
      // earliest, while the image ends at w + 4 and h + 3. Plain draws may be cut on any side.
      bool whole = c.path == ref::kRunLength;
      int x = whole ? 4 : Rand(dst->width + 4) - 4, y = whole ? 3 : Rand(dst->height + 2) - 2;
      expected = ExpectBlit(c, dst, src, x, y, blend);
      BlitMemImg(dst, src, x, y, c.transparent, blend);
    }
    std::vector<uint8_t> got = Bytes(dst);
    if (got != expected) {
      size_t at = 0;
      while (got[at] == expected[at]) at++;
      *failure = "seed " + std::to_string(seed) + ": first difference at byte " + std::to_string(at);
    }
    // The renderer's bytes, not the model's, go into the checksum.
    return got;
  }
};

// Run with the vector forms on and with the scalar loops alone: both fold into the same checksum.
TEST_F(Sweep, EveryCombinationMatchesTheModel)
{
  static const uint32_t modes[] = {0, 1, 2, 3, 4, 10, 11, 7};
  // White leaves a plain copy unchanged, 0xFF123456 gives each channel its own strength with byte
  // 3 set too, and 0xFFFFFE is a single step from white, in blue alone.
  static const uint32_t brights[] = {0xFFFFFF, 0xFF123456, 0xFFFFFE};
  for (int vector : {1, 0}) {
    SetSoftRenderVectorChoice(vector);
    uint64_t hash = 1469598103934665603ull;
    // Starts again at 1 for each pass, so both passes draw the same images. It advances in the
    // innermost loop header, also for skipped cases, so a seed belongs to a place in the nest.
    // Adding a value to a list or swapping loops renumbers the cases and changes the checksum.
    uint32_t seed = 1;
    int failures = 0;
    for (int path = 0; path < 3; path++)
      for (int is32 = 0; is32 < 2; is32++)
        for (int form = 0; form < kSrcCount; form++)
          for (uint32_t mode : modes)
            for (int param : {0, 1, 128, 200, 255})
              for (int blend = 0; blend < 2; blend++)
                for (uint32_t bright : brights)
                  for (int transparent : {0, 1, 2})
                    for (int mmx = 0; mmx < 2; mmx++, seed++) {
                      // Only flag 1 makes the renderer obey the table; with 0 or 2 the plain path
                      // would be held against the run-length model.
                      if (path == ref::kRunLength && transparent != 1) continue;
                      BlitCase c{is32 != 0, form, mode, param, bright, blend != 0, transparent, mmx != 0, (ref::Path)path};
                      std::string failure;
                      hash = Fold(hash, RunCase(c, seed, &failure));
                      // Each pass describes its first 20 mismatches; the checksum below still
                      // covers the rest.
                      if (!failure.empty() && ++failures <= 20)
                        ADD_FAILURE() << "vector " << vector << " path " << path << " is32 " << is32 << " form " << form << " mode " << mode
                                      << " param " << param << " blend " << blend << " bright " << std::hex << bright
                                      << std::dec << " transparent " << transparent << " mmx " << mmx << ": " << failure;
                      // Without this, the images of all the cases would pile up until the test
                      // ends. The list has to be emptied as well, or the next round would release
                      // the same pointers again.
                      for (MEMIMG* image : images_) ReleaseMemImg(image), delete image;
                      images_.clear();
                    }
    // Stored when the sweep first passed against the model: any change to a pixel of any loop shows here.
    EXPECT_EQ(8658327048355294675ull, hash) << "vector " << vector << ": " << hash;
  }
}

// The optimised whole-row copies give exactly the pixel-by-pixel walk's bytes.
TEST_F(Sweep, OptimisedCopiesMatchThePixelWalk)
{
  for (uint32_t seed = 1; seed <= 40; seed++) {
    // Mode 0 at white brightness, with no key, blend graphic or MMX, is a pure copy. Even seeds
    // take 32 bits and odd ones 16. Both calls reseed with the same number, so images, clip and
    // position agree and only the copy setting differs.
    BlitCase c{seed % 2 == 0, kSrcDirect, 0, 255, 0xFFFFFF, false, 0, false, ref::kPlain};
    std::string failure;
    SetSoftRenderOptimisedCopies(1);
    std::vector<uint8_t> fast = RunCase(c, seed, &failure);
    SetSoftRenderOptimisedCopies(0);
    std::vector<uint8_t> slow = RunCase(c, seed, &failure);
    EXPECT_EQ(fast, slow) << "seed " << seed;
  }
}

}  // namespace
