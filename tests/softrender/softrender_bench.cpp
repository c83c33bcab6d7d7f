// The software renderer's common draws beside references that do the same work on the same
// pixels of the same format: memcpy of the same bytes for copies, memset for fills, pixman
// for the blends it has (onto an x8r8g8b8 or r5g6b5 screen), and a plain loop where pixman
// has no fast form of the operation (multiply), all sides of both formats interleaved in one
// run. Two 128x128 sprites land on a 640x480 screen: a synthetic one (a solid disc, a soft
// edge, clear corners) and a fighter's cell cut from the game's own sheet, loaded through the
// engine's image loader; the whole-image copy and fills of the screen are timed as well. Each
// line prints its ratio to its reference beside its goal.
#include "image/image.h"
#include "softrender/softrender_local.h"
#include "tests/support/bench.h"
#include <pixman.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const int kScreenW = 640, kScreenH = 480, kSprite = 128, kAt = 200, kStretched = 192;
const char kSheet[] = "jikyara.png";
const int kCellX = 0, kCellY = 0;  // the fighter's first standing cell

// Sprite-like alpha: a solid disc, a soft edge and clear corners.
int SpriteAlpha(int x, int y)
{
  double d = std::hypot(x - kSprite / 2.0 + 0.5, y - kSprite / 2.0 + 0.5) / (kSprite / 2.0);
  return d < 0.85 ? 255 : (d > 0.97 ? 0 : (int)(255 * (0.97 - d) / 0.12));
}

uint32_t SpriteColor(int x, int y) { return 0xFF000000u | (uint32_t)(x * 2) << 16 | (uint32_t)(y * 2) << 8 | (uint32_t)(x ^ y); }

uint16_t To565(uint32_t c) { return (uint16_t)(((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31)); }

struct Images {
  bool is32;
  MEMIMG screen{}, whole{}, keyed{}, alpha{}, palette{}, grey{}, runLength{}, cell{}, cellRunLength{};
};

// pixman's images of the same pixels: premultiplied 32-bit sources with alpha, the sprite's
// colours and the screen in the format drawn.
struct PixmanImages {
  std::vector<uint32_t> sprite, cell;          // premultiplied
  pixman_image_t* overSprite = nullptr;
  pixman_image_t* overCell = nullptr;
  pixman_image_t* nearestSprite = nullptr;    // scaled to kStretched, nearest pixel
  pixman_image_t* opaqueSprite = nullptr;     // the colours without alpha
  pixman_image_t* mask200 = nullptr;          // a constant mask of alpha 200
  pixman_image_t* target = nullptr;
};

// The run-length codes of the alpha sprite: clear, solid and translucent runs of up to 64.
void BuildRunLengths(MEMIMG* image)
{
  uint8_t* out = image->info->runLengthTable;
  for (int y = 0; y < kSprite; y++) {
    for (int x = 0; x < kSprite;) {
      auto kind = [&](int at) { int a = SpriteAlpha(at, y); return a == 0 ? 0 : (a == 255 ? 1 : 2); };
      int k = kind(x), run = 1;
      while (x + run < kSprite && run < 64 && kind(x + run) == k) run++;
      *out++ = (uint8_t)(k << 6 | (run - 1));
      x += run;
    }
    *out++ = 0xC0;
  }
  image->info->runLengthValid = 1;
  image->info->runLengthViewPixels = image->pixels;
  image->info->runLengthViewWidth = kSprite;
  image->info->runLengthViewHeight = kSprite;
}

void PaintSprites(Images& m)
{
  int type = m.is32 ? kMemImgXrgb8888 : kMemImgRgb565;
  uint32_t key = m.is32 ? 0x00FF00FFu : 0xF81Fu;
  CreateMemImg(&m.keyed, kSprite, kSprite, -1, key, type, 0, 0, 0, nullptr);
  CreateMemImg(&m.alpha, kSprite, kSprite, -1, 0, type, 0, 1, 0, nullptr);
  CreateMemImg(&m.runLength, kSprite, kSprite, -1, 0, type, 0, 1, 1, nullptr);
  CreateMemImg(&m.palette, kSprite, kSprite, -1, 0, type, 1, 0, 0, nullptr);
  CreateMemImg(&m.grey, kSprite, kSprite, -1, 0, kMemImgGrey8, 0, 0, 0, nullptr);
  for (int i = 0; i < 256; i++)
    m.is32 ? Store32((uint8_t*)m.palette.info->palette + i * 4, SpriteColor(i, 255 - i))
           : Store16((uint8_t*)m.palette.info->palette + i * 2, To565(SpriteColor(i, 255 - i)));
  for (int y = 0; y < kSprite; y++)
    for (int x = 0; x < kSprite; x++) {
      uint32_t c = SpriteColor(x, y);
      int a = SpriteAlpha(x, y);
      uint8_t* k = m.keyed.pixels + y * m.keyed.info->pitch + x * (m.is32 ? 4 : 2);
      uint8_t* p = m.alpha.pixels + y * m.alpha.info->pitch + x * 4;
      uint8_t* r = m.runLength.pixels + y * m.runLength.info->pitch + x * 4;
      if (m.is32) {
        Store32(k, a == 0 ? key : c);
        Store32(p, (c & 0xFFFFFF) | (uint32_t)a << 24);
      } else {
        Store16(k, (uint16_t)(a == 0 ? key : To565(c)));
        Store32(p, To565(c) | (uint32_t)a << 16);
      }
      memcpy(r, p, 4);
      m.palette.pixels[y * m.palette.info->pitch + x] = (uint8_t)(a == 0 ? 0 : 1 + (x + y) % 255);
      m.grey.pixels[y * m.grey.info->pitch + x] = (uint8_t)(x * 2);
    }
  m.palette.info->transparentColor = 0;
  BuildRunLengths(&m.runLength);
}

// The cell as the game loads it: the sheet through the engine's image loader, the cell
// converted into an alpha image (and once more into one with run-length codes).
bool CutGameCell(Images& m)
{
  std::ifstream file(kSheet, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  PixelImage sheet = {};
  if (bytes.empty() || LoadPixelImage(nullptr, bytes.data(), (int32_t)bytes.size(), 1, &sheet, 0) != 0) return false;
  int type = m.is32 ? kMemImgXrgb8888 : kMemImgRgb565;
  CreateMemImg(&m.cell, kSprite, kSprite, -1, 0, type, 0, 1, 0, nullptr);
  CreateMemImg(&m.cellRunLength, kSprite, kSprite, -1, 0, type, 0, 1, 1, nullptr);
  bool ok = true;
  for (MEMIMG* image : {&m.cell, &m.cellRunLength})
    ok = ok && TransferPixelImageToMemImg(&sheet, nullptr, image, kCellX, kCellY, kSprite, kSprite, 0, 0, 0) >= 0;
  ReleaseImage(&sheet);
  return ok;
}

void MakeImages(Images& m)
{
  int type = m.is32 ? kMemImgXrgb8888 : kMemImgRgb565;
  CreateMemImg(&m.screen, kScreenW, kScreenH, -1, 0, type, 0, 0, 0, nullptr);
  CreateMemImg(&m.whole, kScreenW, kScreenH, -1, 0, type, 0, 0, 0, nullptr);
  for (MEMIMG* image : {&m.screen, &m.whole})
    for (int i = 0; i < image->info->pitch * kScreenH; i++) image->info->pixels[i] = (uint8_t)(i * 131 >> 3);
  PaintSprites(m);
}

void ReleaseImages(Images& m)
{
  for (MEMIMG* image : {&m.screen, &m.whole, &m.keyed, &m.alpha, &m.palette, &m.grey, &m.runLength, &m.cell,
                        &m.cellRunLength})
    if (image->info) ReleaseMemImg(image);
}

// pixman's premultiplied form of a 32-bit alpha image.
std::vector<uint32_t> Premultiplied(const MEMIMG& image)
{
  std::vector<uint32_t> out(kSprite * kSprite);
  for (int y = 0; y < kSprite; y++)
    for (int x = 0; x < kSprite; x++) {
      uint32_t c = Load32(image.pixels + y * image.info->pitch + x * 4), a = c >> 24, p = a << 24;
      for (int sh = 0; sh < 24; sh += 8) p |= (((c >> sh) & 255) * a / 255) << sh;
      out[y * kSprite + x] = p;
    }
  return out;
}

// The sources with alpha come from the 32-bit images, whose alpha and colours the RGB565 ones share.
void MakePixmanImages(PixmanImages& p, Images& m, Images& m32)
{
  pixman_format_code_t format = m.is32 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5;
  p.sprite = Premultiplied(m32.alpha);
  p.cell = Premultiplied(m32.cell);
  p.overSprite = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSprite, kSprite, p.sprite.data(), kSprite * 4);
  p.overCell = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSprite, kSprite, p.cell.data(), kSprite * 4);
  p.nearestSprite = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSprite, kSprite, p.sprite.data(), kSprite * 4);
  pixman_transform_t scale;
  pixman_transform_init_scale(&scale, pixman_double_to_fixed((double)kSprite / kStretched),
                              pixman_double_to_fixed((double)kSprite / kStretched));
  pixman_image_set_transform(p.nearestSprite, &scale);
  pixman_image_set_filter(p.nearestSprite, PIXMAN_FILTER_NEAREST, nullptr, 0);
  p.opaqueSprite = pixman_image_create_bits(format, kSprite, kSprite, (uint32_t*)m.keyed.pixels, m.keyed.info->pitch);
  pixman_color_t alpha200 = {0, 0, 0, 200 * 257};
  p.mask200 = pixman_image_create_solid_fill(&alpha200);
  p.target = pixman_image_create_bits(format, kScreenW, kScreenH, (uint32_t*)m.screen.pixels, m.screen.info->pitch);
}

void ReleasePixmanImages(PixmanImages& p)
{
  for (pixman_image_t* image : {p.overSprite, p.overCell, p.nearestSprite, p.opaqueSprite, p.mask200, p.target})
    pixman_image_unref(image);
}

// One draw under a draw state; the vector forms follow `vector` and are switched back on after.
std::function<void()> Draw(std::function<void()> draw, uint32_t mode, int param, uint32_t bright = 0xFFFFFF,
                           int vector = 1)
{
  return [=] {
    SetMemImgBlendMode(mode, param);
    SetMemImgBright(bright);
    SetSoftRenderVectorChoice(vector);
    draw();
    SetSoftRenderVectorChoice(-1);
  };
}

// What a draw is judged against, in its own format: memcpy or memset of the same bytes, pixman
// doing the same work, the plain multiply loop, or the side just before it (a fill of the same
// pixels as a line).
enum Judge { kMemcpy, kMemset, kOverSprite, kOverCell, kOverMask, kOverMaskCell, kAdd, kMultiply, kNearest, kJudgeCount, kPrevious };

struct DrawSide {
  std::string what;
  std::function<void()> run;
  int judge;
  double goal;          // the ratio to the reference, 0 for none
  bool scalar = false;  // the scalar reference loop, shown beside its vector form
};

std::vector<DrawSide> Draws(Images& m)
{
  MEMIMG* screen = &m.screen;
  auto blit = [=](const MEMIMG* source, int transparent, const MEMIMG* blend = nullptr) {
    return [=] { BlitMemImg(screen, source, kAt, kAt, transparent, blend); };
  };
  auto stretch = [=](const MEMIMG* source, int transparent) {
    return [=] {
      RECT corners = {kAt, kAt, kAt + kStretched, kAt + kStretched};
      BlitMemImgStretched(screen, source, &corners, transparent, nullptr);
    };
  };
  auto fill = [=](RECT r) { return [=] { FillMemImgBlended(screen, &r, 0x336699); }; };
  auto line = [=](int x1, int y1, int x2, int y2) { return [=] { DrawMemImgLine(screen, x1, y1, x2, y2, 0x336699); }; };
  RECT sprite = {kAt, kAt, kAt + kSprite, kAt + kSprite};
  return {
      {"opaque copy", Draw(blit(&m.keyed, 0), 0, 255), kMemcpy, 1.5},
      {"colour-key copy", Draw(blit(&m.keyed, 1), 0, 255), kMemcpy, 2},
      {"per-pixel alpha", Draw(blit(&m.alpha, 1), 0, 255), kOverSprite, 1},
      {"per-pixel alpha, scalar loop", Draw(blit(&m.alpha, 1), 0, 255, 0xFFFFFF, 0), kOverSprite, 0, true},
      {"per-pixel alpha, game cell", Draw(blit(&m.cell, 1), 0, 255), kOverCell, 1},
      {"per-pixel translucent, P 200", Draw(blit(&m.alpha, 1), 1, 200), kOverMask, 1},
      {"game cell translucent, P 200", Draw(blit(&m.cell, 1), 1, 200), kOverMaskCell, 1},
      {"constant alpha P 200", Draw(blit(&m.keyed, 0), 1, 200), kOverMask, 1},
      {"constant alpha P 200, scalar loop", Draw(blit(&m.keyed, 0), 1, 200, 0xFFFFFF, 0), kOverMask, 0, true},
      {"add P 200", Draw(blit(&m.keyed, 0), 2, 200), kAdd, 1},
      {"subtract P 200", Draw(blit(&m.keyed, 0), 3, 200), kAdd, 1},
      {"multiply", Draw(blit(&m.keyed, 0), 4, 0), kMultiply, 1},
      {"multiply, scalar loop", Draw(blit(&m.keyed, 0), 4, 0, 0xFFFFFF, 0), kMultiply, 0, true},
      {"brightness, colour key", Draw(blit(&m.keyed, 1), 0, 255, 0x8080C0), kMemcpy, 0},
      {"blend graphic", Draw(blit(&m.keyed, 0, &m.grey), 0, 255), kMemcpy, 0},
      {"palette source, colour key", Draw(blit(&m.palette, 1), 0, 255), kMemcpy, 0},
      {"palette source, scalar loop", Draw(blit(&m.palette, 1), 0, 255, 0xFFFFFF, 0), kMemcpy, 0, true},
      {"run-length walk, alpha", Draw(blit(&m.runLength, 1), 0, 255), kOverSprite, 1},
      {"run-length walk, scalar loop", Draw(blit(&m.runLength, 1), 0, 255, 0xFFFFFF, 0), kOverSprite, 0, true},
      {"run-length walk, game cell", Draw(blit(&m.cellRunLength, 1), 0, 255), kOverCell, 1},
      {"stretched 1.5x, per-pixel alpha", Draw(stretch(&m.alpha, 1), 0, 255), kNearest, 1},
      {"stretched 1.5x, scalar loop", Draw(stretch(&m.alpha, 1), 0, 255, 0xFFFFFF, 0), kNearest, 0, true},
      {"stretched 1.5x, colour key", Draw(stretch(&m.keyed, 1), 0, 255), kNearest, 1},
      {"fill", Draw(fill(sprite), 0, 255), kMemset, 1.5},
      {"blended fill P 128", Draw(fill(sprite), 1, 128), kMemset, 0},
      {"additive fill P 200", Draw(fill(sprite), 2, 200), kMemset, 0},
      {"blended fill P 128, one row", Draw(fill({0, 100, kScreenW, 101}), 1, 128), kMemset, 0},
      {"blended line P 128, level", Draw(line(kScreenW - 1, 100, -1, 100), 1, 128), kPrevious, 1.2},
      {"blended fill P 128, one column", Draw(fill({100, 0, 101, kScreenH}), 1, 128), kMemset, 0},
      {"blended line P 128, upright", Draw(line(100, 0, 100, kScreenH), 1, 128), kPrevious, 1.2},
      {"blended line P 128, slanted", Draw(line(0, 0, kScreenW, kScreenH), 1, 128), kMemcpy, 0},
  };
}

// The plain loop of the multiply: every pixel of the sprite's rectangle, each channel (or
// RGB565 field) times the destination's over its full value, as a shift.
void PlainMultiply(Images& m)
{
  const MEMIMG& s = m.keyed;
  MEMIMG& d = m.screen;
  for (int y = 0; y < kSprite; y++)
    for (int x = 0; x < kSprite; x++) {
      const uint8_t* sp = s.pixels + y * s.info->pitch + x * (m.is32 ? 4 : 2);
      uint8_t* dp = d.pixels + (kAt + y) * d.info->pitch + (kAt + x) * (m.is32 ? 4 : 2);
      if (m.is32) {
        uint32_t a = Load32(sp), b = Load32(dp), out = b & 0xFF000000u;
        for (int sh = 0; sh < 24; sh += 8) out |= (((a >> sh) & 255) * ((b >> sh) & 255) >> 8) << sh;
        Store32(dp, out);
      } else {
        uint32_t a = Load16(sp), b = Load16(dp);
        uint32_t red = ((a >> 11) * (b >> 11)) >> 5, green = (((a >> 5) & 63) * ((b >> 5) & 63)) >> 6, blue = ((a & 31) * (b & 31)) >> 5;
        Store16(dp, (uint16_t)(red << 11 | green << 5 | blue));
      }
    }
}

// One format's reference sides, in the order of Judge: memcpy and memset of the sprite's rows,
// pixman onto the screen of that format, and the plain multiply loop.
std::vector<DrawSide> References(Images& m, PixmanImages& p, std::vector<uint8_t>& rows)
{
  int bytes = m.is32 ? 4 : 2;
  auto eachRow = [&m, bytes](std::function<void(uint8_t*, int)> row) {
    return [&m, bytes, row] {
      for (int y = 0; y < kSprite; y++) row(m.screen.pixels + (kAt + y) * m.screen.info->pitch + kAt * bytes, y);
    };
  };
  auto composite = [&p](pixman_op_t op, pixman_image_t** source, pixman_image_t** mask, int size) {
    return [=, &p] { pixman_image_composite32(op, *source, mask ? *mask : nullptr, p.target, 0, 0, 0, 0, kAt, kAt, size, size); };
  };
  return {
      {"memcpy", eachRow([&rows, bytes](uint8_t* to, int y) { memcpy(to, rows.data() + y * kSprite * bytes, (size_t)kSprite * bytes); }),
       kMemcpy, 0},
      {"memset", eachRow([bytes](uint8_t* to, int) { memset(to, 0x5A, (size_t)kSprite * bytes); }), kMemcpy, 0},
      {"pixman OVER", composite(PIXMAN_OP_OVER, &p.overSprite, nullptr, kSprite), kMemcpy, 0},
      {"pixman OVER, game cell", composite(PIXMAN_OP_OVER, &p.overCell, nullptr, kSprite), kMemcpy, 0},
      {"pixman OVER, mask 200", composite(PIXMAN_OP_OVER, &p.overSprite, &p.mask200, kSprite), kMemcpy, 0},
      {"pixman OVER, cell, mask 200", composite(PIXMAN_OP_OVER, &p.overCell, &p.mask200, kSprite), kMemcpy, 0},
      {"pixman ADD, mask 200", composite(PIXMAN_OP_ADD, &p.opaqueSprite, &p.mask200, kSprite), kMemcpy, 0},
      {"plain loop, multiply", [&m] { PlainMultiply(m); }, kMemcpy, 0},
      {"pixman OVER, nearest 1.5x", composite(PIXMAN_OP_OVER, &p.nearestSprite, nullptr, kStretched), kMemcpy, 0},
  };
}

void PrintSide(const std::vector<DrawSide>& sides, const std::vector<BenchTimes>& t, size_t i, size_t base,
               const char* baseName)
{
  PrintRatio(sides[i].what.c_str(), t[i], t[base], baseName, sides[i].goal);
}

// All sides of both formats in one interleaved run: per format its references, then its draws,
// each judged against the reference of its own format.
void BenchSprites(Images& m32, Images& m16)
{
  BuildBlendGraphicFactors(128, 64);
  std::vector<uint8_t> rows(kSprite * kSprite * 4);
  PixmanImages p32, p16;
  MakePixmanImages(p32, m32, m32);
  MakePixmanImages(p16, m16, m32);
  std::vector<DrawSide> sides;
  size_t firsts[2];
  for (int f = 0; f < 2; f++) {
    Images& m = f == 0 ? m32 : m16;
    firsts[f] = sides.size();
    std::vector<DrawSide> refs = References(m, f == 0 ? p32 : p16, rows), draws = Draws(m);
    sides.insert(sides.end(), refs.begin(), refs.end());
    sides.insert(sides.end(), draws.begin(), draws.end());
  }
  std::vector<std::function<void()>> runs;
  for (const DrawSide& s : sides) runs.push_back(s.run);
  std::vector<BenchTimes> t = TimeInterleaved(runs, 9, 400);
  for (int f = 0; f < 2; f++) {
    size_t first = firsts[f], end = f == 0 ? firsts[1] : sides.size();
    printf("%s: references (a %dx%d sprite onto a %dx%d screen)\n", f == 0 ? "32-bit" : "RGB565", kSprite, kSprite, kScreenW,
           kScreenH);
    for (size_t i = first + 1; i < first + kJudgeCount; i++) PrintSide(sides, t, i, first, "memcpy");
    printf("%s draws\n", f == 0 ? "32-bit" : "RGB565");
    for (size_t i = first + kJudgeCount; i < end; i++) {
      int judge = sides[i].judge;
      size_t base = judge == kPrevious ? i - 1 : first + (size_t)judge;
      PrintSide(sides, t, i, base, judge == kPrevious ? "fill" : sides[base].what.c_str());
    }
  }
  ReleasePixmanImages(p32);
  ReleasePixmanImages(p16);
}

// The whole screen: copies beside memcpy and fills beside memset of the whole image.
void BenchWholeImage(Images& m)
{
  MEMIMG* screen = &m.screen;
  RECT all = {0, 0, kScreenW, kScreenH};
  auto fill = [=](RECT r) { return [=] { FillMemImgBlended(screen, &r, 0x336699); }; };
  std::vector<uint8_t> frame((size_t)m.whole.info->pitch * kScreenH);
  std::vector<DrawSide> sides = {
      {"memcpy of the whole image", [&] { memcpy(screen->pixels, frame.data(), frame.size()); }, kMemcpy, 0},
      {"memset of the whole image", [&] { memset(screen->pixels, 0x5A, frame.size()); }, kMemcpy, 0},
      {"whole-image copy", Draw([&] { BlitMemImg(screen, &m.whole, 0, 0, 0, nullptr); }, 0, 255), kMemcpy, 1.5},
      {"whole-image colour-key copy", Draw([&] { BlitMemImg(screen, &m.whole, 0, 0, 1, nullptr); }, 0, 255), kMemcpy, 2},
      {"whole-screen fill", Draw(fill(all), 0, 255), kMemset, 1.5},
      {"whole-screen blended fill P 128", Draw(fill(all), 1, 128), kMemset, 0},
  };
  std::vector<std::function<void()>> runs;
  for (const DrawSide& s : sides) runs.push_back(s.run);
  std::vector<BenchTimes> t = TimeInterleaved(runs, 9, 40);
  printf("%s: the whole %dx%d image\n", m.is32 ? "32-bit" : "RGB565", kScreenW, kScreenH);
  for (size_t i = 1; i < sides.size(); i++) PrintSide(sides, t, i, (size_t)sides[i].judge, sides[sides[i].judge].what.c_str());
}

// The cell's share of clear, edge and solid pixels, and of groups of four of each.
void PrintCellMakeUp(const MEMIMG& cell)
{
  int counts[3] = {}, groups[3] = {};
  for (int y = 0; y < kSprite; y++)
    for (int x = 0; x < kSprite; x += 4) {
      int kinds = 0;
      for (int i = 0; i < 4; i++) {
        int a = cell.pixels[y * cell.info->pitch + (x + i) * 4 + 3], kind = a == 0 ? 0 : (a == 255 ? 2 : 1);
        counts[kind]++;
        kinds |= 1 << kind;
      }
      if (kinds == 1) groups[0]++;
      if (kinds == 4) groups[2]++;
    }
  double n = kSprite * kSprite;
  printf("Game cell (%s at %d,%d): %.0f%% clear, %.0f%% edge, %.0f%% solid pixels; %.0f%% clear and %.0f%% solid groups of four\n",
         kSheet, kCellX, kCellY, 100 * counts[0] / n, 100 * counts[1] / n, 100 * counts[2] / n, 400 * groups[0] / n,
         400 * groups[2] / n);
}

}  // namespace

int main()
{
  BuildBlendLookupTables();
  Images m32, m16;
  m32.is32 = true;
  m16.is32 = false;
  for (Images* m : {&m32, &m16}) {
    MakeImages(*m);
    if (!CutGameCell(*m)) {
      printf("%s: missing or unreadable (run in the benchmark's folder)\n", kSheet);
      return 1;
    }
  }
  RECT all = {0, 0, kScreenW, kScreenH};
  SetMemImgClipRect(&all);
  printf("Medians of 9 interleaved rounds; +- is half the range over the median. Each line's ratio is to\n"
         "its reference in the same run, beside its goal.\n");
  PrintCellMakeUp(m32.cell);
  BenchSprites(m32, m16);
  BenchWholeImage(m32);
  BenchWholeImage(m16);
  ReleaseImages(m32);
  ReleaseImages(m16);
  return 0;
}
