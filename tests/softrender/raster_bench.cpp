// The rasteriser's rotated and four-corner draws beside references that do the same work on
// the same pixels, with the game's own art as the image (a region of jikyara.png, loaded
// through the engine's image loader) onto a screen of four times its area:
// - every rotated draw beside pixman turning the same image the same way with nearest-pixel
//   sampling: SRC for the copy, OVER through a constant mask of 200 for the constant alpha,
//   OVER of the premultiplied image for per-pixel alpha; both formats, 256- and 128-pixel
//   images, two angles;
// - the rotated draw in the modes pixman has no operation for (subtract, multiply, inverted
//   and product; add beside pixman's ADD through the mask), and the four-corner draw as a real
//   warp (two triangles, each its own affine map), beside a plain loop: a scalar walk of the
//   same destination pixels, each mapped back to its texel in 16.16 fixed point and combined
//   by the mode's per-channel formula.
// The goal of every line is at most its reference's time. The spans run in the widest form
// the processor runs; the per-pixel alpha draw with the scalar spans is shown beside.
#include "image/image.h"
#include "softrender/softrender_local.h"
#include "tests/support/bench.h"
#include <pixman.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const double kGoal = 1.0;
const int kRounds = 9;
const char kSheet[] = "jikyara.png";

// One format's images: the source's colours alone and with their alpha, the screen, and
// pixman's images over the same bytes (the alpha source premultiplied, as pixman takes it).
struct Scene {
  bool is32;
  int size;
  MEMIMG opaque{}, alpha{}, screen{};
  std::vector<uint32_t> premultiplied;
  pixman_image_t* pixOpaque = nullptr;
  pixman_image_t* pixAlpha = nullptr;
  pixman_image_t* pixScreen = nullptr;
  pixman_image_t* mask200 = nullptr;
};

std::vector<uint32_t> Premultiply(const MEMIMG& alpha32)
{
  int size = alpha32.width;
  std::vector<uint32_t> out((size_t)size * size);
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      uint32_t c = Load32(alpha32.pixels + y * alpha32.info->pitch + x * 4), a = c >> 24, p = a << 24;
      for (int sh = 0; sh < 24; sh += 8) p |= (((c >> sh) & 255) * a / 255) << sh;
      out[(size_t)y * size + x] = p;
    }
  return out;
}

bool MakeScene(Scene& s, const PixelImage& sheet, bool is32, int size)
{
  s.is32 = is32;
  s.size = size;
  int type = is32 ? kMemImgXrgb8888 : kMemImgRgb565;
  CreateMemImg(&s.opaque, size, size, -1, 0, type, 0, 0, 0, nullptr);
  CreateMemImg(&s.alpha, size, size, -1, 0, type, 0, 1, 0, nullptr);
  CreateMemImg(&s.screen, size * 2, size * 2, -1, 0, type, 0, 0, 0, nullptr);
  for (int i = 0; i < s.screen.info->pitch * size * 2; i++) s.screen.info->pixels[i] = (uint8_t)(i * 131 >> 3);
  for (MEMIMG* image : {&s.opaque, &s.alpha})
    if (TransferPixelImageToMemImg(&sheet, nullptr, image, 0, 0, size, size, 0, 0, 0) < 0) return false;
  MEMIMG alpha32 = {};
  CreateMemImg(&alpha32, size, size, -1, 0, kMemImgXrgb8888, 0, 1, 0, nullptr);
  bool ok = TransferPixelImageToMemImg(&sheet, nullptr, &alpha32, 0, 0, size, size, 0, 0, 0) >= 0;
  s.premultiplied = Premultiply(alpha32);
  ReleaseMemImg(&alpha32);
  pixman_format_code_t format = is32 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5;
  s.pixOpaque = pixman_image_create_bits(format, size, size, (uint32_t*)s.opaque.pixels, s.opaque.info->pitch);
  s.pixAlpha = pixman_image_create_bits(PIXMAN_a8r8g8b8, size, size, s.premultiplied.data(), size * 4);
  s.pixScreen = pixman_image_create_bits(format, size * 2, size * 2, (uint32_t*)s.screen.pixels, s.screen.info->pitch);
  pixman_color_t alpha200 = {0, 0, 0, 200 * 257};
  s.mask200 = pixman_image_create_solid_fill(&alpha200);
  return ok;
}

void ReleaseScene(Scene& s)
{
  for (pixman_image_t* image : {s.pixOpaque, s.pixAlpha, s.pixScreen, s.mask200})
    if (image) pixman_image_unref(image);
  for (MEMIMG* image : {&s.opaque, &s.alpha, &s.screen})
    if (image->info) ReleaseMemImg(image);
}

// Where each destination pixel's centre (x + 0.5, y + 0.5) takes its texel: u = u0 + ux*x + uy*y.
struct Affine {
  double u0, ux, uy, v0, vx, vy;
};

// The rotated draw's inverse map: the image centred on (cx, cy), turned clockwise by angle.
Affine RotationInverse(double cx, double cy, double angle, int size)
{
  double c = std::cos(angle), s = std::sin(angle), half = size / 2.0;
  Affine m = {0, c, s, 0, -s, c};
  m.u0 = half - c * (cx - 0.5) - s * (cy - 0.5);
  m.v0 = half + s * (cx - 0.5) - c * (cy - 0.5);
  return m;
}

// The map that takes three destination corners to three texel corners.
Affine ThroughCorners(const double (&x)[3], const double (&y)[3], const double (&u)[3], const double (&v)[3])
{
  double det = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  auto solve = [&](const double (&t)[3], double* along, double* across) {
    *along = ((t[1] - t[0]) * (y[2] - y[0]) - (t[2] - t[0]) * (y[1] - y[0])) / det;
    *across = ((x[1] - x[0]) * (t[2] - t[0]) - (x[2] - x[0]) * (t[1] - t[0])) / det;
  };
  Affine m;
  solve(u, &m.ux, &m.uy);
  solve(v, &m.vx, &m.vy);
  m.u0 = u[0] - m.ux * (x[0] - 0.5) - m.uy * (y[0] - 0.5);
  m.v0 = v[0] - m.vx * (x[0] - 0.5) - m.vy * (y[0] - 0.5);
  return m;
}

// A region of texel space, a*u + b*v + c >= 0 on each side: the image, or a triangle of it.
struct Edge {
  double a, b, c;
};

// The plain loop's walk: per destination row, the pixels whose texel lies inside every side,
// found by solving each side for x, then one pixel at a time in 16.16 fixed point.
template <class PixelFunc>
void PlainWalk(MEMIMG* dst, const MEMIMG* src, const Affine& m, const std::vector<Edge>& sides, PixelFunc pixel)
{
  int bytes = dst->info->colorType == kMemImgXrgb8888 ? 4 : 2, texelBytes = src->info->alphaFlag ? 4 : bytes;
  for (int y = 0; y < dst->height; y++) {
    double low = 0, high = dst->width - 1;
    for (const Edge& e : sides) {
      double slope = e.a * m.ux + e.b * m.vx, at = e.a * (m.u0 + m.uy * y) + e.b * (m.v0 + m.vy * y) + e.c;
      if (slope > 0) low = std::max(low, -at / slope);
      else if (slope < 0) high = std::min(high, -at / slope);
      else if (at < 0) high = -1;
    }
    int first = (int)std::ceil(std::min(low, (double)dst->width)), last = (int)std::floor(std::max(high, -1.0));
    int32_t u = (int32_t)((m.u0 + m.uy * y + m.ux * first) * 65536), du = (int32_t)(m.ux * 65536);
    int32_t v = (int32_t)((m.v0 + m.vy * y + m.vx * first) * 65536), dv = (int32_t)(m.vx * 65536);
    uint8_t* dp = dst->pixels + (intptr_t)y * dst->info->pitch + (intptr_t)first * bytes;
    for (int x = first; x <= last; x++, u += du, v += dv, dp += bytes) {
      int tu = std::min(std::max(u >> 16, 0), src->width - 1), tv = std::min(std::max(v >> 16, 0), src->height - 1);
      pixel(dp, src->pixels + (intptr_t)tv * src->info->pitch + (intptr_t)tu * texelBytes);
    }
  }
}

// The plain loop's pixel: each channel (8 bits, or an RGB565 field) by the mode's formula, P
// the parameter and a the texel's alpha.
enum PlainMode { kPlainCopy, kPlainConstantAlpha, kPlainAlpha, kPlainSubtract, kPlainMultiply, kPlainInverted, kPlainProduct };

int PlainChannel(PlainMode mode, int s, int d, int full, int p, int a)
{
  switch (mode) {
    case kPlainCopy: return s;
    case kPlainConstantAlpha: return d + (s - d) * p / 256;
    case kPlainAlpha: return d + (s - d) * a / 256;
    case kPlainSubtract: return std::max(0, d - s * p / 255);
    case kPlainMultiply: return s * d / full;
    case kPlainInverted: return d + (full - s - d) * p / 256;
    default: return d + (s * d / full - d) * p / 256;
  }
}

template <bool Is32>
void PlainPixel(PlainMode mode, int p, uint8_t* dp, const uint8_t* tp)
{
  static const int shifts[3] = {Is32 ? 16 : 11, Is32 ? 8 : 5, 0}, fulls[3] = {Is32 ? 255 : 31, Is32 ? 255 : 63, Is32 ? 255 : 31};
  uint32_t s = Is32 ? Load32(tp) : Load16(tp), d = Is32 ? Load32(dp) : Load16(dp);
  int a = mode == kPlainAlpha ? tp[Is32 ? 3 : 2] : 0;
  if (mode == kPlainAlpha && a == 0) return;
  uint32_t out = Is32 ? d & 0xFF000000u : 0;
  for (int c = 0; c < 3; c++) {
    int full = fulls[c];
    out |= (uint32_t)PlainChannel(mode, (int)(s >> shifts[c]) & full, (int)(d >> shifts[c]) & full, full, p, a) << shifts[c];
  }
  if (Is32) Store32(dp, out);
  else Store16(dp, (uint16_t)out);
}

std::function<void()> PlainLoop(Scene& s, PlainMode mode, int p, const Affine& m, const std::vector<Edge>& sides)
{
  const MEMIMG* src = mode == kPlainAlpha ? &s.alpha : &s.opaque;
  return [=, &s] {
    if (s.is32) PlainWalk(&s.screen, src, m, sides, [&](uint8_t* dp, const uint8_t* tp) { PlainPixel<true>(mode, p, dp, tp); });
    else PlainWalk(&s.screen, src, m, sides, [&](uint8_t* dp, const uint8_t* tp) { PlainPixel<false>(mode, p, dp, tp); });
  };
}

// One draw under a draw state; the vector forms follow `vector` and are switched back on after.
std::function<void()> Draw(std::function<void()> draw, uint32_t mode, int param, int vector = -1)
{
  return [=] {
    SetMemImgBlendMode(mode, param);
    SetSoftRenderVectorChoice(vector);
    draw();
    SetSoftRenderVectorChoice(-1);
  };
}

struct Line {
  std::string what;
  std::function<void()> run;
  int reference;  // the index of the line it is judged against; its own for a reference
  double goal;
};

// The lines timed interleaved; each but the references printed beside its reference.
void RunLines(const std::vector<Line>& lines)
{
  std::vector<std::function<void()>> runs;
  for (const Line& line : lines) runs.push_back(line.run);
  std::vector<BenchTimes> t = TimeInterleaved(runs, kRounds, 10);
  for (size_t i = 0; i < lines.size(); i++) {
    size_t base = (size_t)lines[i].reference;
    if (base != i) PrintRatio(lines[i].what.c_str(), t[i], t[base], lines[base].what.c_str(), lines[i].goal);
  }
}

// The screen's pixels that a turned square of the image covers, as pixman's composite rectangle.
RECT TurnedBox(const Scene& s, double angle)
{
  double reach = s.size / 2.0 * (std::fabs(std::cos(angle)) + std::fabs(std::sin(angle)));
  int centre = s.size, low = std::max(0, (int)std::floor(centre - reach)), high = std::min(2 * s.size, (int)std::ceil(centre + reach));
  return RECT{low, low, high, high};
}

// pixman's composite of an image turned by the same inverse map, nearest-pixel sampled, over the box.
std::function<void()> PixmanTurned(Scene& s, pixman_op_t op, pixman_image_t* source, pixman_image_t* mask, const Affine& m,
                                   RECT box)
{
  pixman_f_transform_t f = {{{m.ux, m.uy, m.u0 - 0.5 * (m.ux + m.uy)},
                             {m.vx, m.vy, m.v0 - 0.5 * (m.vx + m.vy)},
                             {0, 0, 1}}};
  return [=, &s] {
    pixman_transform_t t;
    pixman_transform_from_pixman_f_transform(&t, &f);
    pixman_image_set_transform(source, &t);
    pixman_image_set_filter(source, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_composite32(op, source, mask, s.pixScreen, box.left, box.top, 0, 0, box.left, box.top,
                             box.right - box.left, box.bottom - box.top);
  };
}

// Copy, constant alpha and per-pixel alpha turned by an angle, each beside pixman doing it.
void BenchTurned(Scene& s, double angle)
{
  int size = s.size;
  Affine m = RotationInverse(size, size, angle, size);
  RECT box = TurnedBox(s, angle);
  auto turned = [&s, angle](MEMIMG* source, int transparent) {
    return [&s, source, angle, transparent] { BlitMemImgRotated(&s.screen, source, s.size, s.size, (float)angle, 1.0f, transparent, 0, nullptr); };
  };
  std::vector<Line> lines = {
      {"pixman SRC", PixmanTurned(s, PIXMAN_OP_SRC, s.pixOpaque, nullptr, m, box), 0, 0},
      {"copy", Draw(turned(&s.opaque, 0), 0, 255), 0, kGoal},
      {"pixman OVER, mask 200", PixmanTurned(s, PIXMAN_OP_OVER, s.pixOpaque, s.mask200, m, box), 2, 0},
      {"constant alpha P 200", Draw(turned(&s.opaque, 0), 1, 200), 2, kGoal},
      {"pixman OVER", PixmanTurned(s, PIXMAN_OP_OVER, s.pixAlpha, nullptr, m, box), 4, 0},
      {"per-pixel alpha", Draw(turned(&s.alpha, 1), 0, 255), 4, kGoal},
      {"per-pixel alpha, scalar spans", Draw(turned(&s.alpha, 1), 0, 255, 0), 4, 0},
  };
  printf("%s, %dx%d image turned by %.1f radians\n", s.is32 ? "32-bit" : "RGB565", size, size, angle);
  RunLines(lines);
}

// The other modes turned by half a radian: add beside pixman's ADD, the rest beside the plain loop.
void BenchOtherModes(Scene& s)
{
  const double angle = 0.5;
  int size = s.size;
  Affine m = RotationInverse(size, size, angle, size);
  std::vector<Edge> image = {{1, 0, 0}, {-1, 0, (double)size}, {0, 1, 0}, {0, -1, (double)size}};
  auto turned = [&s, angle] { BlitMemImgRotated(&s.screen, &s.opaque, s.size, s.size, (float)angle, 1.0f, 0, 0, nullptr); };
  std::vector<Line> lines = {
      {"pixman ADD, mask 200", PixmanTurned(s, PIXMAN_OP_ADD, s.pixOpaque, s.mask200, m, TurnedBox(s, angle)), 0, 0},
      {"add P 200", Draw(turned, 2, 200), 0, kGoal},
      {"plain loop, subtract P 200", PlainLoop(s, kPlainSubtract, 200, m, image), 2, 0},
      {"subtract P 200", Draw(turned, 3, 200), 2, kGoal},
      {"plain loop, multiply", PlainLoop(s, kPlainMultiply, 0, m, image), 4, 0},
      {"multiply", Draw(turned, 4, 0), 4, kGoal},
      {"plain loop, inverted P 200", PlainLoop(s, kPlainInverted, 200, m, image), 6, 0},
      {"inverted P 200 (mode 10)", Draw(turned, 10, 200), 6, kGoal},
      {"plain loop, product P 200", PlainLoop(s, kPlainProduct, 200, m, image), 8, 0},
      {"product P 200 (mode 11)", Draw(turned, 11, 200), 8, kGoal},
  };
  printf("%s, %dx%d image turned by %.1f radians, the other modes\n", s.is32 ? "32-bit" : "RGB565", size, size, angle);
  RunLines(lines);
}

// The four-corner draw as a warp: the image stretched onto a quadrilateral with no two sides
// parallel, drawn as two triangles that share the diagonal from the top-right to the
// bottom-left corner, each with its own affine map, beside the plain loop of the same triangles.
void BenchWarp(Scene& s)
{
  int size = s.size;
  const double corners[4][2] = {{0.10, 0.05}, {1.85, 0.20}, {0.25, 1.90}, {1.95, 1.70}};  // of the image's size
  int32_t at[8];
  double x[4], y[4];
  for (int i = 0; i < 4; i++) {
    x[i] = std::floor(corners[i][0] * size), y[i] = std::floor(corners[i][1] * size);
    at[2 * i] = (int32_t)x[i], at[2 * i + 1] = (int32_t)y[i];
  }
  double n = size;
  Affine upper = ThroughCorners({x[0], x[1], x[2]}, {y[0], y[1], y[2]}, {0, n, 0}, {0, 0, n});
  Affine lower = ThroughCorners({x[1], x[2], x[3]}, {y[1], y[2], y[3]}, {n, 0, n}, {0, n, n});
  std::vector<Edge> upperSides = {{1, 0, 0}, {0, 1, 0}, {-1, -1, n}}, lowerSides = {{-1, 0, n}, {0, -1, n}, {1, 1, -n}};
  auto plain = [&](PlainMode mode, int p) {
    auto first = PlainLoop(s, mode, p, upper, upperSides), second = PlainLoop(s, mode, p, lower, lowerSides);
    return [=] {
      first();
      second();
    };
  };
  auto warp = [&s, at](MEMIMG* source, int transparent) {
    return [&s, at, source, transparent] { DrawMemImgQuad(&s.screen, source, at, transparent, nullptr); };
  };
  std::vector<Line> lines = {
      {"plain loop, copy", plain(kPlainCopy, 255), 0, 0},
      {"four-corner copy", Draw(warp(&s.opaque, 0), 0, 255), 0, kGoal},
      {"plain loop, constant alpha P 200", plain(kPlainConstantAlpha, 200), 2, 0},
      {"four-corner constant alpha P 200", Draw(warp(&s.opaque, 0), 1, 200), 2, kGoal},
      {"plain loop, per-pixel alpha", plain(kPlainAlpha, 255), 4, 0},
      {"four-corner per-pixel alpha", Draw(warp(&s.alpha, 1), 0, 255), 4, kGoal},
  };
  printf("%s, %dx%d image warped onto four corners\n", s.is32 ? "32-bit" : "RGB565", size, size);
  RunLines(lines);
}

}  // namespace

int main()
{
  BuildBlendLookupTables();
  SetMemImgBright(0xFFFFFF);
  std::ifstream file(kSheet, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  PixelImage sheet = {};
  if (bytes.empty() || LoadPixelImage(nullptr, bytes.data(), (int32_t)bytes.size(), 1, &sheet, 0) != 0) {
    printf("%s: missing or unreadable (run in the benchmark's folder)\n", kSheet);
    return 1;
  }
  printf("Medians of %d interleaved rounds; +- is half the range over the median. The image: the top-left\n"
         "of %s; each line's ratio is to the reference named beside it, its goal at most 1x.\n", kRounds, kSheet);
  for (bool is32 : {true, false})
    for (int size : {256, 128}) {
      Scene s;
      if (!MakeScene(s, sheet, is32, size)) return 1;
      RECT clip = {0, 0, 2 * size, 2 * size};
      SetMemImgClipRect(&clip);
      for (double angle : {0.5, 1.2}) BenchTurned(s, angle);
      if (size == 256) {
        BenchOtherModes(s);
        BenchWarp(s);
      }
      ReleaseScene(s);
    }
  ReleaseImage(&sheet);
  return 0;
}
