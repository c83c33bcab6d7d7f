// The software renderer's common draws beside memcpy of the same bytes and beside pixman (OVER
// and SRC of the same sprite), all sides interleaved in one run. A 128x128 sprite with clear,
// solid and edge pixels lands on a 640x480 screen; the whole-image copy and fills of the
// screen are timed as well. Each line prints its ratio to memcpy beside its goal.
#include "softrender/softrender_local.h"
#include "tests/softrender/pixman_reference.h"
#include "tests/support/bench.h"
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kScreenW = 640, kScreenH = 480, kSprite = 128, kAt = 200;

// Reference sides whose ratio in the same run is the goal of other sides.
enum { kNoReference = 0, kOverSprite = 1, kOverTranslucent = 2 };

struct Side {
  std::string what;
  std::function<void()> run;
  double goal;       // ratio to memcpy, 0 for none
  int goalFrom = 0;  // or a reference side's ratio
};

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
  MEMIMG screen{}, whole{}, keyed{}, alpha{}, palette{}, grey{}, runLength{};
  std::vector<uint32_t> premultiplied;  // pixman's form of the alpha sprite
  std::vector<uint32_t> translucent;    // the same colours, every pixel at alpha 200
  PixmanSprites* pixman = nullptr;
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
  m.premultiplied.resize(kSprite * kSprite);
  m.translucent.resize(kSprite * kSprite);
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
      uint32_t premultiplied = (uint32_t)a << 24, translucent = 200u << 24;
      for (int sh = 0; sh < 24; sh += 8) {
        premultiplied |= (((c >> sh) & 255) * a / 255) << sh;
        translucent |= (((c >> sh) & 255) * 200 / 255) << sh;
      }
      m.premultiplied[y * kSprite + x] = premultiplied;
      m.translucent[y * kSprite + x] = translucent;
    }
  m.palette.info->transparentColor = 0;
  BuildRunLengths(&m.runLength);
}

void MakeImages(Images& m)
{
  int type = m.is32 ? kMemImgXrgb8888 : kMemImgRgb565;
  CreateMemImg(&m.screen, kScreenW, kScreenH, -1, 0, type, 0, 0, 0, nullptr);
  CreateMemImg(&m.whole, kScreenW, kScreenH, -1, 0, type, 0, 0, 0, nullptr);
  for (MEMIMG* image : {&m.screen, &m.whole})
    for (int i = 0; i < image->info->pitch * kScreenH; i++) image->info->pixels[i] = (uint8_t)(i * 131 >> 3);
  PaintSprites(m);
  m.pixman = MakePixmanSprites(m.premultiplied.data(), m.translucent.data(), kSprite, m.screen.pixels, kScreenW, kScreenH,
                               m.screen.info->pitch, m.is32);
}

void ReleaseImages(Images& m)
{
  ReleasePixmanSprites(m.pixman);
  for (MEMIMG* image : {&m.screen, &m.whole, &m.keyed, &m.alpha, &m.palette, &m.grey, &m.runLength}) ReleaseMemImg(image);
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

// A side without a run is a reference that was not built: it is named as missing, and the
// goals taken from it are not checked.
void RunGroup(const char* title, std::vector<Side>& sides, int repeats)
{
  std::vector<std::function<void()>> runs;
  for (const Side& s : sides) runs.push_back(s.run ? s.run : [] {});
  std::vector<BenchTimes> t = TimeInterleaved(runs, 9, repeats);
  printf("%s\n", title);
  for (size_t i = 0; i < sides.size(); i++) {
    int from = sides[i].goalFrom;
    if (!sides[i].run) {
      printf("%s: missing, its library was not built\n", sides[i].what.c_str());
      continue;
    }
    double goal = !from ? sides[i].goal : (sides[from].run ? t[from].Median() / t[0].Median() : 0);
    PrintRatio(sides[i].what.c_str(), t[i], t[0], "memcpy", goal);
  }
}

void BenchFormat(bool is32)
{
  Images m;
  m.is32 = is32;
  MakeImages(m);
  MEMIMG* screen = &m.screen;
  int bytes = is32 ? 4 : 2;
  RECT sprite = {kAt, kAt, kAt + kSprite, kAt + kSprite}, all = {0, 0, kScreenW, kScreenH};
  SetMemImgClipRect(&all);
  BuildBlendGraphicFactors(128, 64);
  auto blit = [=](const MEMIMG* source, int transparent, const MEMIMG* blend = nullptr) {
    return [=] { BlitMemImg(screen, source, kAt, kAt, transparent, blend); };
  };
  auto fill = [=](RECT r) { return [=] { FillMemImgBlended(screen, &r, 0x336699); }; };
  std::vector<uint8_t> rows(kSprite * kSprite * 4);
  std::vector<Side> sides = {
      {"memcpy of the sprite's rows", [=, &rows] {
         for (int y = 0; y < kSprite; y++)
           memcpy(screen->pixels + (kAt + y) * screen->info->pitch + kAt * bytes, rows.data() + y * kSprite * bytes,
                  (size_t)kSprite * bytes);
       }, 0},
      {"pixman OVER of the sprite", PixmanDraw(m.pixman, kPixmanOver, kAt, kAt), 0},
      {"pixman OVER, every pixel alpha 200", PixmanDraw(m.pixman, kPixmanOverTranslucent, kAt, kAt), 0},
      {"pixman SRC (reference)", PixmanDraw(m.pixman, kPixmanSrc, kAt, kAt), 0},
      {"opaque copy", Draw(blit(&m.keyed, 0), 0, 255), 1.5},
      {"colour-key copy", Draw(blit(&m.keyed, 1), 0, 255), 2},
      {"per-pixel alpha", Draw(blit(&m.alpha, 1), 0, 255), 0, kOverSprite},
      {"per-pixel alpha, scalar loop", Draw(blit(&m.alpha, 1), 0, 255, 0xFFFFFF, 0), 0},
      {"per-pixel translucent, P 200", Draw(blit(&m.alpha, 1), 1, 200), 0, kOverTranslucent},
      {"constant alpha P 200", Draw(blit(&m.keyed, 0), 1, 200), 0, kOverTranslucent},
      {"constant alpha P 200, scalar loop", Draw(blit(&m.keyed, 0), 1, 200, 0xFFFFFF, 0), 0},
      {"add P 200", Draw(blit(&m.keyed, 0), 2, 200), 0, kOverTranslucent},
      {"subtract P 200", Draw(blit(&m.keyed, 0), 3, 200), 0, kOverTranslucent},
      {"multiply", Draw(blit(&m.keyed, 0), 4, 0), 0, kOverTranslucent},
      {"brightness, colour key", Draw(blit(&m.keyed, 1), 0, 255, 0x8080C0), 0},
      {"blend graphic", Draw(blit(&m.keyed, 0, &m.grey), 0, 255), 0},
      {"palette source, colour key", Draw(blit(&m.palette, 1), 0, 255), 0},
      {"run-length walk, alpha", Draw(blit(&m.runLength, 1), 0, 255), 0},
      {"fill", Draw(fill(sprite), 0, 255), 1.5},
      {"blended fill P 128", Draw(fill(sprite), 1, 128), 0},
      {"additive fill P 200", Draw(fill(sprite), 2, 200), 0},
  };
  char title[96];
  snprintf(title, sizeof title, "%d-bit: a %dx%d sprite onto a %dx%d screen", is32 ? 32 : 16, kSprite, kSprite, kScreenW,
           kScreenH);
  RunGroup(title, sides, 400);
  std::vector<uint8_t> frame((size_t)m.whole.info->pitch * kScreenH);
  std::vector<Side> whole = {
      {"memcpy of the whole image", [&] { memcpy(screen->pixels, frame.data(), frame.size()); }, 0},
      {"whole-image copy", Draw([&] { BlitMemImg(screen, &m.whole, 0, 0, 0, nullptr); }, 0, 255), 1.5},
      {"whole-image colour-key copy", Draw([&] { BlitMemImg(screen, &m.whole, 0, 0, 1, nullptr); }, 0, 255), 2},
      {"whole-screen fill", Draw(fill(all), 0, 255), 1.5},
      {"whole-screen blended fill P 128", Draw(fill(all), 1, 128), 0},
  };
  snprintf(title, sizeof title, "%d-bit: the whole %dx%d image", is32 ? 32 : 16, kScreenW, kScreenH);
  RunGroup(title, whole, 40);
  ReleaseImages(m);
}

}  // namespace

int main()
{
  BuildBlendLookupTables();
  printf("Medians of 9 interleaved rounds; +- is half the range over the median. Goals are ratios to memcpy;\n"
         "the per-pixel draws aim at pixman OVER's ratio on the sprite, the draws that blend every pixel at\n"
         "pixman OVER's ratio on the same sprite at alpha 200, both in the same run.\n");
  BenchFormat(true);
  BenchFormat(false);
  return 0;
}
