// Flat colour under the draw state: filled rectangles and one-pixel lines. One colour per
// draw, so the bright colour and the scaled add/subtract value are worked out once.
#include "softrender/softrender_local.h"
#include <array>
#include <utility>

namespace {

struct ColourJob {
  uint32_t color;   // after the bright colour
  uint32_t scaled;  // modes 2 and 3: every channel through MulDiv255Table[p], top byte 0
  TableRows rows;
};

// Brightness here is (channel * component) >> 8, not the blits' division by 255.
uint32_t ScaleByBright(bool is32, uint32_t color, uint32_t bright)
{
  if (is32) {
    uint32_t out = color & 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) out |= (((color >> sh) & 255) * ((bright >> sh) & 255) >> 8) << sh;
    return out;
  }
  uint32_t r = ((color >> 11) & 31) * ((bright >> 16) & 255) >> 8;
  uint32_t g = ((color >> 5) & 63) * ((bright >> 8) & 255) >> 8;
  uint32_t b = (color & 31) * (bright & 255) >> 8;
  return r << 11 | g << 5 | b;
}

uint32_t ScaleByParam(bool is32, uint32_t color, const int32_t* row)
{
  if (is32) return (uint32_t)row[(color >> 16) & 255] << 16 | row[(color >> 8) & 255] << 8 | row[color & 255];
  return (uint32_t)row[(color >> 11) & 31] << 11 | row[(color >> 5) & 63] << 5 | row[color & 31];
}

ColourJob PrepareColour(bool is32, uint32_t color)
{
  ColourJob job;
  SetUpTableRows(&job.rows);
  uint32_t bright = g_memImgDrawState.brightColor;
  job.color = IsBrightOn(bright) ? ScaleByBright(is32, color, bright) : color;
  job.scaled = ScaleByParam(is32, job.color, job.rows.mulParam);
  return job;
}

template <int Is32, int Mode>
inline void ApplyColour(uint8_t* p, const ColourJob& c)
{
  constexpr int shifts[3] = {Is32 ? 16 : 11, Is32 ? 8 : 5, 0};
  constexpr int masks[3] = {Is32 ? 255 : 31, Is32 ? 255 : 63, Is32 ? 255 : 31};
  constexpr int fieldBits[3] = {5, 6, 5};  // RGB565 field widths
  uint32_t d = Is32 ? Load32(p) : Load16(p);
  uint32_t out;
  if constexpr (Mode == kModeCopy) {
    out = c.color;
  } else if constexpr (Mode == kModeAdd) {
    out = Is32 ? PackedAdd8888(c.scaled, d, true) : PackedAdd565(c.scaled, d, true);
  } else if constexpr (Mode == kModeSub) {
    out = Is32 ? PackedSub8888(c.scaled, d) : PackedSub565(c.scaled, d);
  } else {
    out = Is32 ? d & 0xFF000000u : 0;
    for (int i = 0; i < 3; i++) {
      int32_t cc = (c.color >> shifts[i]) & masks[i], dc = (d >> shifts[i]) & masks[i];
      int32_t target = Mode == kModeInvert ? masks[i] - cc : cc;
      uint32_t v;
      if (Is32) {  // P/256, floored
        if (Mode == kModeMul) v = BlendMultiply8(target, dc, 1, 8);
        else if (Mode == kModeProduct) v = BlendProduct8(target, dc, (uint32_t)c.rows.param, 8);
        else v = BlendToward8(target, dc, (uint32_t)c.rows.param, 8);
      } else {     // P/255, toward zero
        if (Mode == kModeMul) v = BlendMultiply565(target, dc, 1, fieldBits[i], 0);
        else if (Mode == kModeProduct) v = BlendStep565(ProductTarget565(target, dc, fieldBits[i]), dc, c.rows.scaleParam);
        else v = BlendStep565(target, dc, c.rows.scaleParam);
      }
      out |= v << shifts[i];
    }
  }
  if (Is32) Store32(p, out);
  else Store16(p, (uint16_t)out);  // a 4-byte RGB565 pixel with alpha keeps its upper half
}

typedef void (*FillFunc)(uint8_t* row, intptr_t pitch, int32_t width, int32_t height, const ColourJob& c);
typedef void (*LineFunc)(uint8_t* p, intptr_t majorStep, intptr_t minorStep, int32_t major, int32_t minor,
                         const ColourJob& c);

template <int Is32, int Mode>
void FillRows(uint8_t* row, intptr_t pitch, int32_t width, int32_t height, const ColourJob& c)
{
  for (int32_t y = 0; y < height; y++, row += pitch)
    for (int32_t x = 0; x < width; x++) ApplyColour<Is32, Mode>(row + x * (Is32 ? 4 : 2), c);
}

// Integer stepping along the major axis; the minor axis moves when the error reaches major.
template <int Is32, int Mode>
void LineRun(uint8_t* p, intptr_t majorStep, intptr_t minorStep, int32_t major, int32_t minor, const ColourJob& c)
{
  for (int32_t i = 0, e = 0; i < major; i++, p += majorStep) {
    ApplyColour<Is32, Mode>(p, c);
    e += minor;
    if (e >= major) {
      p += minorStep;
      e -= major;
    }
  }
}

template <size_t... I>
constexpr std::array<FillFunc, sizeof...(I)> MakeFills(std::index_sequence<I...>)
{
  return {{&FillRows<(int)(I / kModeCount), (int)(I % kModeCount)>...}};
}
template <size_t... I>
constexpr std::array<LineFunc, sizeof...(I)> MakeLines(std::index_sequence<I...>)
{
  return {{&LineRun<(int)(I / kModeCount), (int)(I % kModeCount)>...}};
}
constexpr auto kFills = MakeFills(std::make_index_sequence<2 * kModeCount>());
constexpr auto kLines = MakeLines(std::make_index_sequence<2 * kModeCount>());

// One rectangle under one colour, through the vector fill where there is one.
void FillArea(uint8_t* row, intptr_t pitch, int32_t width, int32_t height, bool is32, int mode, const ColourJob& job)
{
  if (VectorFillFunc vector = UseVectorForms() ? GetVectorFill(is32, mode) : nullptr)
    vector(row, pitch, width, height, mode == kModeInvert ? ~job.color : job.color, job.rows.param, job.scaled);
  else kFills[is32 * kModeCount + mode](row, pitch, width, height, job);
}

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

// TruncDouble of a value first held inside the int32 range, so far-off intersections clamp.
int32_t TruncClamped(double v) { return TruncDouble(v < -2147483648.0 ? -2147483648.0 : (v > 2147483647.0 ? 2147483647.0 : v)); }

}  // namespace

void FillMemImgBlended(MEMIMG* dest, const RECT* corners, uint32_t color)
{
  const MemImgInfo* info = dest->info;
  int mode = ResolveDrawMode();
  if (info->paletteFlag || info->alphaFlag || info->colorType > kMemImgXrgb8888 || mode < 0) return;
  RECT area = {0, 0, dest->width, dest->height};
  if (corners)
    area = {std::min(corners->left, corners->right), std::min(corners->top, corners->bottom),
            std::max(corners->left, corners->right), std::max(corners->top, corners->bottom)};
  RECT clip = DrawClip(dest);
  ClipRect(&area, &clip);
  if (area.right == area.left || area.bottom == area.top) return;
  bool is32 = info->colorType == kMemImgXrgb8888;
  uint8_t* row = dest->pixels + (intptr_t)area.top * info->pitch + (intptr_t)area.left * (is32 ? 4 : 2);
  FillArea(row, info->pitch, area.right - area.left, area.bottom - area.top, is32, mode, PrepareColour(is32, color));
}

void DrawMemImgLine(MEMIMG* dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
  const MemImgInfo* info = dest->info;
  int mode = ResolveDrawMode();
  if (info->paletteFlag || info->colorType > kMemImgXrgb8888 || mode < 0) return;
  const RECT clip = DrawClip(dest);
  LONG L = clip.left, T = clip.top, R = clip.right, B = clip.bottom;
  // An empty clip would clamp the ends into [L, L - 1]: one pixel outside it.
  if (R <= L || B <= T) return;
  if (std::max(x1, x2) < L || std::min(x1, x2) >= R || std::max(y1, y2) < T || std::min(y1, y2) >= B) return;
  // The line as x = P + K*y and y = Q + M*x, from the end points passed in.
  double k = y1 == y2 ? 0.0 : (double)(x2 - x1) / (y2 - y1), m = x1 == x2 ? 0.0 : (double)(y2 - y1) / (x2 - x1);
  double p = x1 - k * y1, q = y1 - m * x1;
  if (x1 < L) x1 = L, y1 = TruncClamped(q + m * L);
  else if (x1 >= R) x1 = R - 1, y1 = TruncClamped(q + m * (R - 1));
  if (x2 < L) x2 = L - 1, y2 = TruncClamped(q + m * (L - 1));
  else if (x2 >= R) x2 = R, y2 = TruncClamped(q + m * R);
  if (y1 < T) y1 = T, x1 = TruncClamped(p + k * T);
  else if (y1 >= B) y1 = B - 1, x1 = TruncClamped(p + k * (B - 1));
  if (y2 < T) y2 = T - 1, x2 = TruncClamped(p + k * (T - 1));
  else if (y2 >= B) y2 = B, x2 = TruncClamped(p + k * B);
  x1 = Clamp(x1, L, R - 1), y1 = Clamp(y1, T, B - 1), x2 = Clamp(x2, L - 1, R), y2 = Clamp(y2, T - 1, B);
  int32_t hx = x2 - x1, hy = y2 - y1, ax = hx < 0 ? -hx : hx, ay = hy < 0 ? -hy : hy;
  if (hx == 0 && hy == 0) return;
  bool is32 = info->colorType == kMemImgXrgb8888;
  intptr_t stepX = (hx < 0 ? -1 : 1) * (intptr_t)MemImgBytesPerPixel(info), stepY = (hy < 0 ? -1 : 1) * (intptr_t)info->pitch;
  uint8_t* start = dest->pixels + (intptr_t)y1 * info->pitch + (intptr_t)x1 * MemImgBytesPerPixel(info);
  ColourJob job = PrepareColour(is32, color);
  // A level or upright line is a one-pixel rectangle from its first pixel in either
  // direction, so it takes the fills (not on a 4-byte RGB565 pixel with alpha).
  if ((hx == 0 || hy == 0) && MemImgBytesPerPixel(info) == (is32 ? 4 : 2)) {
    int32_t n = std::max(ax, ay);
    intptr_t back = (hx < 0 || hy < 0) ? (n - 1) * (hx < 0 ? stepX : stepY) : 0;
    FillArea(start + back, info->pitch, hy == 0 ? n : 1, hy == 0 ? 1 : n, is32, mode, job);
    return;
  }
  LineFunc run = kLines[is32 * kModeCount + mode];
  if (ax >= ay) run(start, stepX, stepY, ax, ay, job);
  else run(start, stepY, stepX, ay, ax, job);
}

void DrawMemImgLines(MEMIMG* dest, const MemImgLineRecord* lines, int32_t count)
{
  for (int32_t i = 0; i < count; i++) DrawMemImgLine(dest, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].color);
}
