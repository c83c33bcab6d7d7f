// The rasteriser's frames: a triangle with affine texture mapping or in one flat colour, a whole
// image on four free corners, and an image turned and scaled about a centre. Each checks its
// arguments, builds its geometry in 18-bit fixed point (Fixed18), picks one span loop for the
// call and hands it the rows it covers.
#include "softrender/raster_local.h"
#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kFixedOne = 262144;  // 1.0 in Fixed18
constexpr int32_t kFixedHalf = 131072;
// Coordinates, their differences and source sizes stay below 8192 so every Fixed18 value fits.
constexpr int32_t kCoordMin = -8192, kCoordMax = 8191;

// The integer part truncated toward zero (minus one half gives 0), as every position takes it.
int32_t Fixed18ToInt(int32_t f) { return f / kFixedOne; }
int32_t ToFixed(int32_t v) { return (int32_t)((uint32_t)v << 18); }
bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool PassesRasterGuards(const MEMIMG* dest, const MEMIMG* src)
{
  const MemImgInfo* d = dest->info;
  if (src && src->info->colorType != d->colorType) return false;
  return d->paletteFlag != 1 && d->alphaFlag != 1;
}

bool IsDrawnColorType(int32_t type) { return type == kMemImgRgb565 || type == kMemImgXrgb8888; }

int SourceKindOf(const MemImgInfo* info)
{
  if (info->paletteFlag == 1) return kSrcPalette;
  return info->alphaFlag == 1 ? kSrcAlpha : kSrcDirect;
}

// A source whose size keeps W << 18 in range, and a blend graphic that covers it: the blend
// graphic is read at the texel's own column and row.
bool SourceFits(const MEMIMG* src, const MEMIMG* blend)
{
  if (src->width < 0 || src->height < 0 || src->width > kCoordMax || src->height > kCoordMax) return false;
  return !blend || (blend->width >= src->width && blend->height >= src->height);
}

// The span mode of this call, or -1 when the blend mode or its parameter draws nothing. Mode 1
// at full strength is a copy; mode 3 at p = 0 still rewrites pixels from palette sources.
int RasterModeOf(int source)
{
  int mode = KernelModeOf(g_memImgDrawState.blendMode);
  int32_t p = g_memImgDrawState.blendParam;
  if (mode == kModeAlpha && p == 255) return kModeCopy;
  if ((mode == kModeAlpha || mode == kModeAdd) && p == 0) return -1;
  if (mode == kModeSub && p == 0 && source != kSrcPalette) return -1;
  return mode;
}

// The flat colour with the bright rows applied once; the 5- and 6-bit fields of an RGB565
// colour index the rows as they are.
uint32_t PrepareFlatColor(uint32_t colour, int is32)
{
  uint32_t bright = g_memImgDrawState.brightColor;
  const int32_t* r = MulDiv255Table[(bright >> 16) & 255];
  const int32_t* g = MulDiv255Table[(bright >> 8) & 255];
  const int32_t* b = MulDiv255Table[bright & 255];
  if (!is32) {
    colour &= 0xFFFF;
    return (uint32_t)(r[colour >> 11] << 11 | g[(colour >> 5) & 63] << 5 | b[colour & 31]);
  }
  return (colour & 0xFF000000u) | (uint32_t)r[(colour >> 16) & 255] << 16 | (uint32_t)g[(colour >> 8) & 255] << 8 |
         (uint32_t)b[colour & 255];
}

// The per-call values of the span loops and the loop itself; false when nothing is drawn.
bool PrepareSpans(const MEMIMG* dest, const MEMIMG* src, const MEMIMG* blend, int32_t transparent, int rowTables,
                  SpanJob* job, SpanFunc* kernel)
{
  int32_t type = dest->info->colorType;
  int source = src ? SourceKindOf(src->info) : kSrcFlat;
  int mode = RasterModeOf(source);
  if (!IsDrawnColorType(type) || mode < 0) return false;
  *job = SpanJob{};
  SetUpTableRows(&job->rows);
  job->factors = BlendGraphicFactorTable;
  if (src) {
    const MemImgInfo* si = src->info;
    job->src = src->pixels;
    job->srcPitch = si->pitch;
    job->width18 = (uint32_t)src->width << 18;
    job->height18 = (uint32_t)src->height << 18;
    job->key = si->transparentColor;
    job->palette = (const uint8_t*)si->palette;
  }
  if (src && blend) {
    job->blend = blend->pixels;
    job->blendPitch = blend->info->pitch;
  }
  bool bright = src && IsBrightOn(g_memImgDrawState.brightColor);
  RasterKey key{rowTables, type == kMemImgXrgb8888, source, mode, src && blend, bright, src && transparent != 0};
  int index = SpanKernelIndex(CanonicalSpanKey(key));
  int level = UseVectorForms();
  SpanFunc vector = level != kVectorNone ? GetVectorSpanKernel(index) : nullptr;
  job->avx2 = level == kVectorAvx2;
  *kernel = vector ? vector : GetSpanKernel(index);
  return true;
}

// ---- Triangle ---------------------------------------------------------------------------------

struct Corner { int32_t x, y, u, v; };  // Fixed18

struct EdgeSegment { int32_t x, step, rows; };

// One side of the triangle: one or two segments, walked one row at a time.
struct TriangleSide {
  EdgeSegment segments[2];
  int count, current;
  uint32_t position;
  int32_t rows;
  void Start() { Enter(0); }
  void Enter(int i) { current = i; position = (uint32_t)segments[i].x; rows = segments[i].rows; }
  bool OnLast() const { return current + 1 == count; }
  void Step() { position += (uint32_t)segments[current].step; rows--; }
  int32_t Column() const { return Fixed18ToInt((int32_t)position); }
};

// u and v at destination pixel (x, y): the origin's texel plus the gradients' steps, in 32 bits.
struct TextureMap {
  int32_t x0, y0;
  uint32_t u0, v0;
  int32_t uPerX, uPerY, vPerX, vPerY;
};

bool CoordinatesFit(const MemImgTriangleVertex* v)
{
  const int32_t MemImgTriangleVertex::*fields[4] = {&MemImgTriangleVertex::x, &MemImgTriangleVertex::y,
                                                    &MemImgTriangleVertex::u, &MemImgTriangleVertex::v};
  for (auto f : fields) {
    int32_t lo = std::min({v[0].*f, v[1].*f, v[2].*f}), hi = std::max({v[0].*f, v[1].*f, v[2].*f});
    if (lo < kCoordMin || hi > kCoordMax || (int64_t)hi - lo > kCoordMax) return false;
  }
  return true;
}

EdgeSegment Segment(int32_t fromX, int32_t toX, int32_t rows) { return EdgeSegment{fromX, (toX - fromX) / rows, rows}; }
int32_t RowsBetween(const Corner& a, const Corner& b) { return Fixed18ToInt(b.y - a.y); }

// A side of one segment each, both spanning the same rows; false for no row.
bool SingleSegments(TriangleSide* left, TriangleSide* right, int32_t leftFrom, int32_t leftTo, int32_t rightFrom,
                    int32_t rightTo, int32_t rows)
{
  if (rows == 0) return false;
  left->segments[0] = Segment(leftFrom, leftTo, rows);
  right->segments[0] = Segment(rightFrom, rightTo, rows);
  return true;
}

// The sides from the corners in Y order; false for a row count of 0.
bool BuildEdges(const Corner& top, const Corner& mid, const Corner& bottom, TriangleSide* left, TriangleSide* right)
{
  left->count = right->count = 1;
  if (top.y == mid.y) {  // flat top: both sides run to the bottom corner
    const Corner& r = top.x > mid.x ? top : mid;
    const Corner& l = top.x > mid.x ? mid : top;
    return SingleSegments(left, right, l.x, bottom.x, r.x, bottom.x, RowsBetween(l, bottom));
  }
  if (mid.y == bottom.y) {  // flat bottom: both sides run from the top corner
    const Corner& l = mid.x > bottom.x ? bottom : mid;
    const Corner& r = mid.x > bottom.x ? mid : bottom;
    return SingleSegments(left, right, top.x, l.x, top.x, r.x, RowsBetween(top, mid));
  }
  int32_t upper = RowsBetween(top, mid), lower = RowsBetween(mid, bottom), all = RowsBetween(top, bottom);
  if (upper == 0 || lower == 0 || all == 0) return false;
  // X change per row toward the middle and toward the bottom corner.
  double toMiddle = (double)(mid.x - top.x) / ((double)(mid.y - top.y) * (1.0 / kFixedOne));
  double toBottom = (double)(bottom.x - top.x) / ((double)(bottom.y - top.y) * (1.0 / kFixedOne));
  TriangleSide* bent = toMiddle < toBottom ? left : right;
  TriangleSide* straight = toMiddle < toBottom ? right : left;
  // A lower right segment starts one unit right of the middle corner.
  int32_t lowerStart = bent == right ? mid.x + 1 : mid.x;
  bent->count = 2;
  bent->segments[0] = Segment(top.x, mid.x, upper);
  bent->segments[1] = Segment(lowerStart, bottom.x, lower);
  straight->segments[0] = Segment(top.x, bottom.x, all);
  return true;
}

// Corner order by X (A) and by Y (B): strict compares, so ties keep the lower index first.
void OrderCorners(const Corner* c, int a[3], int b[3])
{
  for (int i = 0; i < 3; i++) a[i] = b[i] = i;
  for (int i = 0; i < 2; i++)
    for (int j = i + 1; j < 3; j++) {
      if (c[a[i]].x > c[a[j]].x) std::swap(a[i], a[j]);
      if (c[b[i]].y > c[b[j]].y) std::swap(b[i], b[j]);
    }
}

int32_t Gradient(int32_t numerator, int32_t det) { return TruncDouble((double)numerator * 262144.0 / det); }

// The texture origin at the leftmost corner and the four gradients; false for collinear corners.
bool BuildTextureMap(const Corner* c, const int a[3], TextureMap* m)
{
  const Corner &o = c[a[0]], &p1 = c[a[1]], &p2 = c[a[2]];
  int32_t dx1 = Fixed18ToInt(p1.x - o.x), dx2 = Fixed18ToInt(p2.x - o.x);
  int32_t dy1 = Fixed18ToInt(p1.y - o.y), dy2 = Fixed18ToInt(p2.y - o.y);
  int32_t du1 = Fixed18ToInt(p1.u - o.u), du2 = Fixed18ToInt(p2.u - o.u);
  int32_t dv1 = Fixed18ToInt(p1.v - o.v), dv2 = Fixed18ToInt(p2.v - o.v);
  int32_t det = dy1 * dx2 - dy2 * dx1;
  if (det == 0) return false;
  m->uPerX = Gradient(dy1 * du2 - dy2 * du1, det);
  m->uPerY = Gradient(du1 * dx2 - dx1 * du2, det);
  m->vPerX = Gradient(dy1 * dv2 - dy2 * dv1, det);
  m->vPerY = Gradient(dv1 * dx2 - dv2 * dx1, det);
  m->x0 = Fixed18ToInt(o.x);
  m->y0 = Fixed18ToInt(o.y);
  m->u0 = (uint32_t)o.u;
  m->v0 = (uint32_t)o.v;
  return true;
}

// Rows from the top corner down, each span from the left to the right side inclusive, clipped.
// A left side that turns its corner goes back to the middle corner's row.
void WalkTriangle(TriangleSide left, TriangleSide right, int32_t y, int32_t middleRow, const TextureMap& m,
                  const MEMIMG* dest, SpanBatch& spans)
{
  RECT clip = DrawClip(dest);
  int32_t bytes = MemImgBytesPerPixel(dest->info), pitch = dest->info->pitch;
  left.Start();
  right.Start();
  for (;;) {
    int32_t x = left.Column(), count = right.Column() - x + 1;
    if (x < clip.left) {
      count -= clip.left - x;
      x = clip.left;
    }
    if (clip.top <= y && y < clip.bottom && x < clip.right && count > 0) {
      uint32_t dy = (uint32_t)(y - m.y0), dx = (uint32_t)(x - m.x0);
      Span span{dest->pixels + (intptr_t)y * pitch + (intptr_t)x * bytes, std::min<int32_t>(count, clip.right - x),
                m.u0 + dy * (uint32_t)m.uPerY + dx * (uint32_t)m.uPerX,
                m.v0 + dy * (uint32_t)m.vPerY + dx * (uint32_t)m.vPerX, (uint32_t)m.uPerX, (uint32_t)m.vPerX};
      spans.Add(span);
    }
    left.Step();
    right.Step();
    y++;
    if (left.rows == 0) {
      if (left.OnLast()) return;
      left.Enter(1);
      y = middleRow;
    }
    if (right.rows == 0) {
      if (right.OnLast()) return;
      right.Enter(1);
    }
  }
}

}  // namespace

// Refuses, besides what the frame itself refuses, corners or sources beyond the Fixed18 range
// and a blend graphic smaller than the source: both would read or write outside the images.
void DrawMemImgTriangle(MEMIMG* dest, const MEMIMG* src, const MemImgTriangleVertex* vertices, int32_t transparent,
                        const MEMIMG* blendGraphic, uint32_t colour)
{
  if (!PassesRasterGuards(dest, src) || !CoordinatesFit(vertices)) return;
  if (src && !SourceFits(src, blendGraphic)) return;
  Corner c[3];
  for (int i = 0; i < 3; i++)
    c[i] = Corner{ToFixed(vertices[i].x) + kFixedHalf, ToFixed(vertices[i].y) + kFixedHalf, ToFixed(vertices[i].u),
                  ToFixed(vertices[i].v)};
  int a[3], b[3];
  OrderCorners(c, a, b);
  TextureMap map;
  TriangleSide left, right;
  if (!BuildTextureMap(c, a, &map) || !BuildEdges(c[b[0]], c[b[1]], c[b[2]], &left, &right)) return;
  SpanJob job;
  SpanFunc kernel;
  if (!PrepareSpans(dest, src, blendGraphic, transparent, 0, &job, &kernel)) return;
  if (!src) job.color = PrepareFlatColor(colour, dest->info->colorType == kMemImgXrgb8888);
  SpanBatch spans(job, kernel);
  WalkTriangle(left, right, Fixed18ToInt(c[b[0]].y), Fixed18ToInt(c[b[1]].y), map, dest, spans);
  spans.Flush();
}

// Two triangles sharing the diagonal from the top-right to the bottom-left corner, after a
// quick test of the bounding box against the clip rectangle.
void DrawMemImgQuad(MEMIMG* dest, const MEMIMG* src, const int32_t* corners, int32_t transparent,
                    const MEMIMG* blendGraphic)
{
  if (!src) return;  // the texture corners come from the source's size
  int64_t minX = std::min({corners[0], corners[2], corners[4], corners[6]});
  int64_t maxX = std::max({corners[0], corners[2], corners[4], corners[6]});
  int64_t minY = std::min({corners[1], corners[3], corners[5], corners[7]});
  int64_t maxY = std::max({corners[1], corners[3], corners[5], corners[7]});
  RECT box = MakeRect(minX - 2, minY - 2, maxX + 4, maxY + 4);
  RECT clip = DrawClip(dest);
  ClipRect(&box, &clip);
  if (box.left == box.right || box.top == box.bottom) return;
  int32_t w = src->width, h = src->height;
  MemImgTriangleVertex v[4] = {{corners[0], corners[1], 0, 0}, {corners[2], corners[3], w, 0},
                               {corners[4], corners[5], 0, h}, {corners[6], corners[7], w, h}};
  DrawMemImgTriangle(dest, src, v, transparent, blendGraphic, 0);
  DrawMemImgTriangle(dest, src, v + 1, transparent, blendGraphic, 0);
}

namespace {

// A turned corner in Fixed18: the centre plus the float offset truncated toward zero.
struct TurnedCorner { int64_t x, y; };

// Fixed18 sine and cosine: the single-precision value times 262144, truncated.
int32_t FixedTrig(float value) { return TruncFloat(value * 262144.0f); }

// ((dx * c - dy * s) / scale) truncated, the bracket exact in 64 bits; false when the bracket
// leaves 32 bits, that is when the box lies too far from the centre for Fixed18.
bool InverseMapped(int64_t dx, int64_t dy, int32_t c, int32_t s, float scale, int32_t* out)
{
  int64_t bracket = dx * c - dy * s;
  if (!FitsInt32(bracket)) return false;
  *out = TruncFloat((float)((double)bracket / scale));
  return true;
}

void FillRowTable(const uint8_t** rows, const MEMIMG* image)
{
  for (int32_t i = 0; i < image->height; i++) rows[i] = image->pixels + (intptr_t)i * image->info->pitch;
}

// The box's rows through the row tables; row j of the box starts at uStart + j * du_row.
void WalkRotated(const MEMIMG* dest, const RECT& box, uint32_t u, uint32_t v, int32_t du, int32_t dv, int32_t duRow,
                 int32_t dvRow, SpanBatch& spans)
{
  int32_t bytes = MemImgBytesPerPixel(dest->info), pitch = dest->info->pitch;
  int32_t cols = box.right - box.left;
  for (int32_t y = box.top; y < box.bottom; y++, u += (uint32_t)duRow, v += (uint32_t)dvRow) {
    spans.Add(Span{dest->pixels + (intptr_t)y * pitch + (intptr_t)box.left * bytes, cols, u, v, (uint32_t)du, (uint32_t)dv});
  }
}

}  // namespace

// Refuses, besides the frame's own refusals, a scale of 0 or non-finite values, a drawing whose
// corners or box leave the Fixed18 range, sources of 8192 pixels or more, a blend graphic
// smaller than the source, and (unmirrored) sources or blend graphics taller than the row tables.
void BlitMemImgRotated(MEMIMG* dest, const MEMIMG* source, int32_t x, int32_t y, float angle, float scale,
                       int32_t transparent, int32_t mirror, const MEMIMG* blendGraphic)
{
  if (!PassesRasterGuards(dest, source) || !SourceFits(source, blendGraphic)) return;
  if (!std::isfinite(angle) || !std::isfinite(scale) || scale == 0.0f) return;
  uint32_t w = (uint32_t)source->width, h = (uint32_t)source->height;
  float sineN, cosineN, sineP, cosineP;
  SinCosF(-angle, &sineN, &cosineN);
  SinCosF(angle, &sineP, &cosineP);
  int32_t sN = FixedTrig(sineN), cN = FixedTrig(cosineN), sP = FixedTrig(sineP), cP = FixedTrig(cosineP);
  float hw = (float)w * scale * 0.5f, hh = (float)h * scale * 0.5f;
  if (std::fabs(hw) + std::fabs(hh) >= (float)kCoordMax) return;
  float a = (float)cP * hw, b = (float)sP * hw, c = (float)cP * hh, d = (float)sP * hh;
  int64_t cx = (int64_t)x * kFixedOne, cy = (int64_t)y * kFixedOne;
  TurnedCorner topLeft{cx + TruncFloat(d - a), cy + TruncFloat(-c - b)};
  TurnedCorner bottomLeft{cx + TruncFloat(-a - d), cy + TruncFloat(c - b)};
  TurnedCorner bottomRight{cx + TruncFloat(a - d), cy + TruncFloat(c + b)};
  TurnedCorner topRight{cx + TruncFloat(a + d), cy + TruncFloat(b - c)};
  const TurnedCorner* all[4] = {&topLeft, &bottomLeft, &bottomRight, &topRight};
  for (const TurnedCorner* t : all)
    if (!FitsInt32(t->x) || !FitsInt32(t->y)) return;
  if (mirror) {
    // Left and right exchanged: the image's left edge lands on the turned right edge.
    int32_t corners[8];
    const TurnedCorner* order[4] = {&topRight, &topLeft, &bottomRight, &bottomLeft};
    for (int i = 0; i < 4; i++) {
      corners[2 * i] = Fixed18ToInt((int32_t)order[i]->x);
      corners[2 * i + 1] = Fixed18ToInt((int32_t)order[i]->y);
    }
    DrawMemImgQuad(dest, source, corners, transparent, blendGraphic);
    return;
  }
  if (h > kRotateRowCapacity || (blendGraphic && blendGraphic->height > kRotateRowCapacity)) return;
  int32_t du = TruncFloat((float)cP / scale), dv = TruncFloat((float)sN / scale);
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
  for (const TurnedCorner* t : all) {
    minX = std::min(minX, t->x), maxX = std::max(maxX, t->x);
    minY = std::min(minY, t->y), maxY = std::max(maxY, t->y);
  }
  RECT box = MakeRect(Fixed18ToInt((int32_t)minX) - 2, Fixed18ToInt((int32_t)minY) - 2,
                      Fixed18ToInt((int32_t)maxX) + 4, Fixed18ToInt((int32_t)maxY) + 4);
  RECT clip = DrawClip(dest);
  ClipRect(&box, &clip);
  if (box.left == box.right || box.top == box.bottom) return;
  int32_t uStart, vStart, uBottom, vBottom;
  int64_t dx = (int64_t)box.left - x, top = (int64_t)box.top - y, bottom = (int64_t)box.bottom - y;
  if (!InverseMapped(dx, top, cN, sN, scale, &uStart) || !InverseMapped(dx, bottom, cN, sN, scale, &uBottom) ||
      !InverseMapped(top, -dx, cN, sN, scale, &vStart) || !InverseMapped(bottom, -dx, cN, sN, scale, &vBottom))
    return;
  SpanJob job;
  SpanFunc kernel;
  if (!PrepareSpans(dest, source, blendGraphic, transparent, 1, &job, &kernel)) return;
  FillRowTable(g_raster.sourceRows, source);
  job.srcRows = g_raster.sourceRows;
  if (blendGraphic) {
    FillRowTable(g_raster.blendRows, blendGraphic);
    job.blendRows = g_raster.blendRows;
  }
  uint32_t u0 = (uint32_t)uStart + ((w >> 1) << 18), v0 = (uint32_t)vStart + ((h >> 1) << 18);
  uint32_t u1 = (uint32_t)uBottom + ((w >> 1) << 18), v1 = (uint32_t)vBottom + ((h >> 1) << 18);
  int32_t rows = box.bottom - box.top;
  SpanBatch spans(job, kernel);
  WalkRotated(dest, box, u0, v0, du, dv, (int32_t)(u1 - u0) / rows, (int32_t)(v1 - v0) / rows, spans);
  spans.Flush();
}
