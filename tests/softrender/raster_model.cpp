/*
 * Predicts in plain 64-bit arithmetic what the software rasteriser should draw, so tests can
 * compare bytes. Geometry comes first: a triangle, a four-corner drawing or a rotation becomes a
 * list of produced pixels, each with its source texel. ExpectRaster then replays that list in
 * order on a copy of the destination, combining one pixel at a time. The list may name a pixel
 * twice, and both its order and its repeats matter to blending modes. No state is kept between
 * calls; the clip is passed in.
 */
#include "raster_model.h"
#include "sweep_support.h"
#include <algorithm>
#include <cmath>

namespace {

// One pixel or texel in 18-bit fixed point, 2^18.
const int64_t kOne = 262144;

// Division by 2^18 truncated toward zero, the walk's only way to whole pixels.
int64_t Whole(int64_t f) { return f / kOne; }
// Keeps the low 32 bits as a signed value, so the 64-bit sums here overflow just as 32-bit ones
// would wrap.
int32_t Wrap(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }
// The range test comes before the cast because converting NaN or an out-of-range double to int is
// undefined; those inputs give INT32_MIN.
int32_t TruncOf(double v) { return std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0 ? (int32_t)v : INT32_MIN; }

bool Inside(uint32_t u, uint32_t v, int width, int height)
{
  // One unsigned comparison per axis covers both ends: a coordinate just below 0 wraps to nearly
  // 2^32 and fails the upper limit.
  return u < ((uint32_t)width << 18) && v < ((uint32_t)height << 18);
}

struct Point { int64_t x, y, u, v; };

// One straight run of a side: x at its first row and its per-row step.
struct Run { int64_t x, step, rows; };

// The step is truncated toward zero: from x = 10 to x = 2 over 13 rows it is -2097152 / 13 =
// -161319. Zero rows give step 0 rather than a division by zero.
Run MakeRun(int64_t from, int64_t to, int64_t rows) { return Run{from, rows ? Wrap(to - from) / (int32_t)rows : 0, rows}; }

// A side of one or two runs.
struct Side {
  Run runs[2];
  int count;
};

}  // namespace

std::vector<Produced> TrianglePixels(const MemImgTriangleVertex* v, RECT clip, int width, int height, bool flat)
{
  std::vector<Produced> out;
  Point p[3];
  // Corners sit at pixel centres, half a unit in, while texel coordinates get no half.
  for (int i = 0; i < 3; i++) p[i] = Point{v[i].x * kOne + kOne / 2, v[i].y * kOne + kOne / 2, v[i].u * kOne, v[i].v * kOne};
  int byX[3] = {0, 1, 2}, byY[3] = {0, 1, 2};
  for (int i = 0; i < 2; i++)
    for (int j = i + 1; j < 3; j++) {
      if (p[byX[i]].x > p[byX[j]].x) std::swap(byX[i], byX[j]);
      if (p[byY[i]].y > p[byY[j]].y) std::swap(byY[i], byY[j]);
    }
  // The leftmost corner is the origin for the texel gradients; the walk down the rows uses the
  // separate order by y.
  const Point &o = p[byX[0]], &a = p[byX[1]], &b = p[byX[2]];
  int64_t dx1 = Whole(a.x - o.x), dx2 = Whole(b.x - o.x), dy1 = Whole(a.y - o.y), dy2 = Whole(b.y - o.y);
  int64_t du1 = Whole(a.u - o.u), du2 = Whole(b.u - o.u), dv1 = Whole(a.v - o.v), dv2 = Whole(b.v - o.v);
  // Twice the signed area, zero when the corners lie on one line. Corners (2,1), (12,1), (2,11)
  // with u = 0, 10, 0 give det = 100 and uPerX = 100 * 262144 / 100, one texel per pixel.
  int64_t det = dy1 * dx2 - dy2 * dx1;
  if (det == 0) return out;
  auto gradient = [&](int64_t n) { return (int64_t)TruncOf((double)n * 262144.0 / (double)det); };
  int64_t uPerX = gradient(dy1 * du2 - dy2 * du1), uPerY = gradient(du1 * dx2 - dx1 * du2);
  int64_t vPerX = gradient(dy1 * dv2 - dy2 * dv1), vPerY = gradient(dv1 * dx2 - dv2 * dx1);
  const Point &t = p[byY[0]], &m = p[byY[1]], &e = p[byY[2]];
  Side left{}, right{};
  if (t.y == m.y) {
    const Point& r = t.x > m.x ? t : m;
    const Point& l = t.x > m.x ? m : t;
    int64_t n = Whole(e.y - l.y);
    left = {{MakeRun(l.x, e.x, n)}, 1}, right = {{MakeRun(r.x, e.x, n)}, 1};
  } else if (m.y == e.y) {
    const Point& l = m.x > e.x ? e : m;
    const Point& r = m.x > e.x ? m : e;
    int64_t n = Whole(m.y - t.y);
    left = {{MakeRun(t.x, l.x, n)}, 1}, right = {{MakeRun(t.x, r.x, n)}, 1};
  } else {
    // With three different rows, one side bends at the middle corner. Comparing the slopes in x
    // per row tells which: the smaller slope lies on the left.
    int64_t upper = Whole(m.y - t.y), lower = Whole(e.y - m.y), all = Whole(e.y - t.y);
    double s1 = (double)(m.x - t.x) / ((double)(m.y - t.y) / 262144.0);
    double s2 = (double)(e.x - t.x) / ((double)(e.y - t.y) / 262144.0);
    if (upper == 0 || lower == 0 || all == 0) return out;
    if (s1 < s2) left = {{MakeRun(t.x, m.x, upper), MakeRun(m.x, e.x, lower)}, 2}, right = {{MakeRun(t.x, e.x, all)}, 1};
    else right = {{MakeRun(t.x, m.x, upper), MakeRun(m.x + 1, e.x, lower)}, 2}, left = {{MakeRun(t.x, e.x, all)}, 1};
  }
  if (left.runs[0].rows == 0) return out;
  // The rows of each side, in walk order; a left side that turns goes back to the middle row.
  std::vector<std::pair<int64_t, int64_t>> rows;  // (y, left x) per walked row
  int64_t y = Whole(t.y);
  for (int s = 0; s < left.count; s++) {
    // The first run has already moved y past its last row, so this can repeat a row. Corners at y
    // = -5, 8, 20 start at Whole(-4.5) = -4, walk 13 rows to 8, then start again at 8.
    if (s == 1) y = Whole(m.y);
    for (int64_t k = 0; k < left.runs[s].rows; k++) rows.push_back({y++, left.runs[s].x + k * left.runs[s].step});
  }
  std::vector<int64_t> rightX;
  for (int s = 0; s < right.count; s++)
    for (int64_t k = 0; k < right.runs[s].rows; k++) rightX.push_back(right.runs[s].x + k * right.runs[s].step);
  size_t walked = std::min(rows.size(), rightX.size());
  int64_t x0 = Whole(o.x), y0 = Whole(o.y);
  for (size_t i = 0; i < walked; i++) {
    int64_t row = rows[i].first, xl = Whole(Wrap(rows[i].second)), xr = Whole(Wrap(rightX[i]));
    // Both ends are drawn, so xl = 2 and xr = 12 give 11 pixels, while clip.right itself is
    // excluded.
    int64_t first = std::max<int64_t>(xl, clip.left), last = std::min<int64_t>(xr, clip.right - 1);
    if (row < clip.top || row >= clip.bottom) continue;
    for (int64_t x = first; x <= last; x++) {
      uint32_t u = (uint32_t)(o.u + (row - y0) * uPerY + (x - x0) * uPerX);
      uint32_t vv = (uint32_t)(o.v + (row - y0) * vPerY + (x - x0) * vPerX);
      // A texel outside the source drops only its own pixel; the row goes on. Flat drawing has no
      // texel and records -1.
      if (flat) out.push_back({(int)x, (int)row, -1, -1});
      else if (Inside(u, vv, width, height)) out.push_back({(int)x, (int)row, (int)(u >> 18), (int)(vv >> 18)});
    }
  }
  return out;
}

std::vector<Produced> QuadPixels(const int32_t* c, RECT clip, int width, int height)
{
  // The box is widened by 2 before and 4 after the corners, and the whole drawing is dropped if it
  // misses the clip.
  int64_t minX = std::min({c[0], c[2], c[4], c[6]}) - 2, maxX = std::max({c[0], c[2], c[4], c[6]}) + 4;
  int64_t minY = std::min({c[1], c[3], c[5], c[7]}) - 2, maxY = std::max({c[1], c[3], c[5], c[7]}) + 4;
  if (std::max<int64_t>(minX, clip.left) >= std::min<int64_t>(maxX, clip.right) ||
      std::max<int64_t>(minY, clip.top) >= std::min<int64_t>(maxY, clip.bottom))
    return {};
  MemImgTriangleVertex v[4] = {{c[0], c[1], 0, 0}, {c[2], c[3], width, 0}, {c[4], c[5], 0, height},
                               {c[6], c[7], width, height}};
  std::vector<Produced> out = TrianglePixels(v, clip, width, height, false);
  // Corners 1, 2, 3 share the edge 1-2 with the first triangle, so pixels on that diagonal can
  // appear twice. An empty first triangle does not stop this one.
  std::vector<Produced> second = TrianglePixels(v + 1, clip, width, height, false);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

std::vector<Produced> RotatedPixels(int x, int y, float angle, float scale, bool mirror, RECT clip, int width,
                                    int height)
{
  if (scale == 0.0f) return {};  // refused: it would divide by zero
  float sn, cn, sp, cp;
  SinCosF(-angle, &sn, &cn);
  SinCosF(angle, &sp, &cp);
  int32_t sN = TruncOf(sn * 262144.0f), cN = TruncOf(cn * 262144.0f), sP = TruncOf(sp * 262144.0f),
          cP = TruncOf(cp * 262144.0f);
  float hw = (float)(uint32_t)width * scale * 0.5f, hh = (float)(uint32_t)height * scale * 0.5f;
  float a = (float)cP * hw, b = (float)sP * hw, c = (float)cP * hh, d = (float)sP * hh;
  int64_t cx = (int64_t)x * kOne, cy = (int64_t)y * kOne;
  // The centre plus the turned half extents, each truncated to fixed point before it is added.
  int64_t X[4] = {cx + TruncOf(d - a), cx + TruncOf(-a - d), cx + TruncOf(a - d), cx + TruncOf(a + d)};  // TL BL BR TR
  int64_t Y[4] = {cy + TruncOf(-c - b), cy + TruncOf(c - b), cy + TruncOf(c + b), cy + TruncOf(b - c)};
  if (mirror) {
    // QuadPixels expects top left, top right, bottom left, bottom right; passing the right corners
    // as left ones makes the mirror image.
    int32_t corners[8] = {(int32_t)Whole(X[3]), (int32_t)Whole(Y[3]), (int32_t)Whole(X[0]), (int32_t)Whole(Y[0]),
                          (int32_t)Whole(X[2]), (int32_t)Whole(Y[2]), (int32_t)Whole(X[1]), (int32_t)Whole(Y[1])};
    return QuadPixels(corners, clip, width, height);
  }
  int64_t left = Whole(*std::min_element(X, X + 4)) - 2, right = Whole(*std::max_element(X, X + 4)) + 4;
  int64_t top = Whole(*std::min_element(Y, Y + 4)) - 2, bottom = Whole(*std::max_element(Y, Y + 4)) + 4;
  // Clamping comes before the mapping, so the starting texel belongs to the first clipped pixel,
  // and rows below is at least 1.
  left = std::min<int64_t>(std::max<int64_t>(left, clip.left), clip.right);
  right = std::min<int64_t>(std::max<int64_t>(right, clip.left), clip.right);
  top = std::min<int64_t>(std::max<int64_t>(top, clip.top), clip.bottom);
  bottom = std::min<int64_t>(std::max<int64_t>(bottom, clip.top), clip.bottom);
  if (left >= right || top >= bottom) return {};
  // Turns an offset from the centre back by the angle and divides by the scale, giving a texel
  // offset. At angle 0 and scale 2 one pixel moves half a texel.
  auto map = [&](int64_t dx, int64_t dy, bool forV) {
    int64_t bracket = forV ? dx * sN + dy * cN : dx * cN - dy * sN;
    return (int64_t)TruncOf((float)((double)bracket / scale));
  };
  // Halved as an integer, so a width of 5 centres on texel 2.
  int64_t halfU = (int64_t)(width >> 1) << 18, halfV = (int64_t)(height >> 1) << 18;
  int64_t u0 = map(left - x, top - y, false) + halfU, v0 = map(left - x, top - y, true) + halfV;
  int64_t u1 = map(left - x, bottom - y, false) + halfU, v1 = map(left - x, bottom - y, true) + halfV;
  int64_t rows = bottom - top;
  // The row step is the difference between the top and bottom edges shared over the clipped rows,
  // so its truncation depends on the clip.
  int64_t duRow = Wrap(u1 - u0) / rows, dvRow = Wrap(v1 - v0) / rows;
  int64_t du = TruncOf((float)cP / scale), dv = TruncOf((float)sN / scale);
  std::vector<Produced> out;
  for (int64_t j = 0; j < rows; j++)
    for (int64_t i = 0; i < right - left; i++) {
      uint32_t u = (uint32_t)(u0 + j * duRow + i * du), v = (uint32_t)(v0 + j * dvRow + i * dv);
      if (Inside(u, v, width, height)) out.push_back({(int)(left + i), (int)(top + j), (int)(u >> 18), (int)(v >> 18)});
    }
  return out;
}

bool RasterDraws(const RasterCase& c)
{
  uint32_t m = c.mode;
  // Leaves modes 0 to 4, 10 and 11.
  if (m > 11 || (m >= 5 && m <= 9)) return false;
  if ((m == 1 || m == 2) && c.param == 0) return false;
  // Mode 3 with param 0 still draws when the source has a palette.
  return !(m == 3 && c.param == 0 && c.form != kSrcPalette);
}

uint32_t PreparedColor(bool is32, uint32_t color, uint32_t bright)
{
  uint32_t out = is32 ? color & 0xFF000000u : 0;
  for (int i = 0; i < 3; i++) {
    uint32_t b = (bright >> (16 - 8 * i)) & 255;
    // 8-bit channels at 16, 8 and 0, or 5-6-5 at 11, 5 and 0; bright is read as 8-bit channels in
    // both cases.
    int shift = is32 ? 16 - 8 * i : (i == 0 ? 11 : (i == 1 ? 5 : 0));
    uint32_t mask = is32 ? 255 : (i == 1 ? 63 : 31);
    out |= ref::MulDiv255(b, (color >> shift) & mask) << shift;
  }
  return out;
}

uint32_t RasterPixel(const RasterCase& c, const MEMIMG* source, const MEMIMG* blend, int i, int j, uint32_t color,
                     uint32_t dest)
{
  // Flat drawing returns before source is touched, so it may be null here.
  if (c.form == kSrcFlat) return ref::ColourPixel(c.is32, (int)c.mode, c.param, 0xFFFFFF, color, dest);
  const MemImgInfo* info = source->info;
  const uint8_t* p = PixelAt(source, i, j);
  uint32_t stored = c.form == kSrcPalette ? *p : (c.is32 ? Load32(p) : Load16(p));
  uint32_t a = SourceAlpha(source, i, j);
  ref::Class cls = ref::kOpaque;
  if (c.form == kSrcAlpha) {
    // With transparency on, alpha 255 is opaque and alpha 0 is skipped, except in mode 4, which
    // still combines it. The colour key below applies only to sources without alpha, and for a
    // palette source it is compared with the index.
    if (!c.transparent) cls = ref::kTranslucent;
    else if (a == 255) cls = ref::kOpaque;
    else cls = a == 0 && c.mode != 4 ? ref::kSkip : ref::kTranslucent;
  } else if (c.transparent && stored == info->transparentColor) {
    cls = ref::kSkip;
  }
  // Looked up at the source texel, not the destination pixel, so the blend graphic must cover
  // every sampled texel.
  uint32_t factor = c.blend ? BlendGraphicFactorTable[*(blend->pixels + (intptr_t)j * blend->info->pitch + i)] : 0;
  ref::Draw d{c.is32, ref::kStretch, (int)c.mode, c.param, c.bright, c.blend, c.form == kSrcPalette,
              c.form == kSrcAlpha, false};
  return ref::CombinePixel(d, cls, SourceColor(source, i, j), a, factor, dest);
}

std::vector<uint8_t> ExpectRaster(const RasterCase& c, const MEMIMG* dest, const MEMIMG* source, const MEMIMG* blend,
                                  const std::vector<Produced>& pixels, uint32_t color)
{
  std::vector<uint8_t> out = Bytes(dest);
  if (!RasterDraws(c)) return out;
  for (const Produced& px : pixels) {
    // The offset from info->pixels carries over to the copy, and dest itself stays unchanged.
    uint8_t* at = out.data() + (PixelAt(dest, px.x, px.y) - dest->info->pixels);
    // Read from the copy, so a pixel produced twice combines with its own first result.
    uint32_t old = c.is32 ? Load32(at) : Load16(at);
    uint32_t now = RasterPixel(c, source, blend, px.column, px.row, color, old);
    if (c.is32) Store32(at, now);
    else Store16(at, (uint16_t)now);
  }
  return out;
}
