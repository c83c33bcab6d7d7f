// The device back ends of the 2D draws: quads of six vertices per texture piece in the vertex
// batch (plain, stretched, rotated, four corners), boxes, and caller-made vertices. Texel
// centres land on pixel centres through the half-pixel shift; clipping is done on the
// vertices, so a narrowed clip rectangle needs no device call.
#include <cmath>
#include <cstring>
#include <utility>
#include "graphics/draw/draw_local.h"
#include "graphics/handles/handles_local.h"

namespace {

// One corner on its way to the batch: x and y start in graphic pixels and end in screen pixels, u
// and v address the drawn texture, bu and bv the blend texture. Corners are held in the order
// top-left, top-right, bottom-left, bottom-right.
struct QuadCorner {
  float x, y, u, v, bu, bv;
};

enum { kDrawExactPixel = 0x2 };

uint32_t GraphicFlags(const GraphicImageRecord* image, int32_t transparent)
{
  uint32_t flags = transparent ? kDrawTransparent : 0;
  if (image->desc.alpha) flags |= kDrawAlphaChannel;
  if (image->desc.alphaTest) flags |= kDrawAlphaTestTexture;
  return flags;
}

// Skips the set-up while texture and flags match the previous draw. Code that changes other device
// state must therefore set cache.changed, as EnableDepthBuffer3D does, or the next draw may run
// with the old state.
void PrepareFor(IDirect3DBaseTexture9* texture, uint32_t flags)
{
  if (g_device.cache.changed || g_device.cache.previousTexture != texture || g_device.cache.previousFlags != flags)
    PrepareDeviceForDraw(texture, flags);
}

// Prepares with the first piece's texture; graphics of several pieces change to the others through
// SelectPiece.
void PrepareForGraphic(const GraphicHandleRecord* g, uint32_t flags)
{
  BeginSceneOnce();
  PrepareFor(g->image->textures[0].texture, flags);
}

// Pieces are paired by index only when both graphics are cut into the same number; otherwise blend
// piece 0 serves every piece.
const GraphicPiece* BlendPiece(const GraphicHandleRecord* g, const GraphicHandleRecord* blend, int32_t index)
{
  if (!blend) return nullptr;
  return blend->pieceCount == g->pieceCount ? &blend->pieces[index] : &blend->pieces[0];
}

// Binds the piece's texture (and the blend piece's) and re-applies the stages if they changed.
void SelectPiece(const GraphicPiece& piece, const GraphicPiece* blendPiece)
{
  SetDeviceDrawTexture(piece.texture->texture);
  if (g_device.batch.format == 2 && blendPiece)
    SetDeviceBlendTexture(blendPiece->texture->texture, blendPiece->texture->textureWidth,
                          blendPiece->texture->textureHeight);
  if (g_device.cache.textureChanged || g_device.cache.blendChanged) ApplyBlendStateToDevice(1, nullptr, 0);
}

// The piece's corners in graphic pixels with their texture and blend coordinates.
void PieceCorners(const GraphicPiece& p, const GraphicPiece* blendPiece, QuadCorner q[4])
{
  // i & 1 picks the column and i & 2 the row, so u comes from corner 0 or 1 and v from corner 0 or
  // 2. Corner 3 takes u from corner 1 and v from corner 2, which keeps the texture rectangle
  // upright.
  for (int i = 0; i < 4; ++i) {
    const GraphicCorner& c = p.corners[i];
    q[i] = {c.x, c.y, p.corners[i & 1].u, p.corners[i & 2].v, 0.0f, 0.0f};
    if (blendPiece) {
      // The distance from the blend piece's top-left corner, in pixels, times the reciprocal size
      // gives the blend texture coordinate.
      q[i].bu = (c.x - blendPiece->corners[0].x) * g_device.cache.blendInvWidth;
      q[i].bv = (c.y - blendPiece->corners[0].y) * g_device.cache.blendInvHeight;
    }
  }
}

// Six vertices in the quad layout: top-left, top-right, bottom-left, bottom-right, bottom-left,
// top-right. Every vertex gets the colour, so no slot keeps one of an earlier draw.
void WriteQuad(const QuadCorner q[4], uint32_t color)
{
  // The triangles are 0-1-2 and 3-2-1. Both run the same way round and share the diagonal from
  // top-right to bottom-left.
  static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
  uint8_t* at = ReserveBatchVertices(6, D3DPT_TRIANGLELIST);
  int32_t stride = kBatchStride[g_device.batch.format];
  for (int i = 0; i < 6; ++i, at += stride) {
    const QuadCorner& c = q[kOrder[i]];
    float* v = (float*)at;
    v[0] = c.x, v[1] = c.y, v[2] = g_draw.z2DValue;
    // Copied as raw bits, since an assignment to the float slot would convert the number.
    std::memcpy(&v[4], &color, 4);
    // Format 1 has its texture coordinates right after the colour. Format 2 has one more slot at
    // 5, then the blend coordinates, then the texture ones. Other formats get no coordinates.
    if (g_device.batch.format == 1) {
      v[5] = c.u, v[6] = c.v;
    } else if (g_device.batch.format == 2) {
      v[6] = c.bu, v[7] = c.bv, v[8] = c.u, v[9] = c.v;
    }
  }
}

// Moves a corner onto the clip edges; texture coordinates follow at 1 / (scale x texture size)
// per pixel, blend coordinates at the blend reciprocal / scale.
void ClampCorner(QuadCorner* c, const float edges[4], float sx, float sy, const GraphicTexture& t)
{
  // At scale 2 on a texture 256 wide, du is 1/512. A corner 4 pixels left of the clip moves right
  // by 4 and u grows by 4/512, which is 2 texels. A negative scale makes du negative, so mirrored
  // draws follow correctly. Neither scale may be zero.
  float du = 1.0f / (sx * (float)t.textureWidth), dv = 1.0f / (sy * (float)t.textureHeight);
  float dbu = g_device.cache.blendInvWidth / sx, dbv = g_device.cache.blendInvHeight / sy;
  // Each corner is clamped by itself, so a piece wholly beyond an edge collapses onto it and
  // covers no area.
  float dx = c->x < edges[0] ? edges[0] - c->x : c->x > edges[2] ? edges[2] - c->x : 0.0f;
  float dy = c->y < edges[1] ? edges[1] - c->y : c->y > edges[3] ? edges[3] - c->y : 0.0f;
  c->x += dx, c->u += dx * du, c->bu += dx * dbu;
  c->y += dy, c->v += dy * dv, c->bv += dy * dbv;
}

bool Unclipped(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
  const RECT& c = g_draw.clip;
  return left >= c.left && top >= c.top && right <= c.right && bottom <= c.bottom;
}

// Right and bottom are exclusive, so a rectangle that merely touches the clip edge counts as
// outside.
bool WhollyOutside(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
  const RECT& c = g_draw.clip;
  return right <= c.left || bottom <= c.top || top >= c.bottom || left >= c.right;
}

// For each piece: binds its textures, builds its corners, lets place() move them, writes the quad.
template <typename Place>
void DrawPieceQuads(const GraphicHandleRecord* g, const GraphicHandleRecord* blend, Place place)
{
  for (int32_t i = 0; i < g->pieceCount; ++i) {
    const GraphicPiece& p = g->pieces[i];
    const GraphicPiece* bp = g_device.batch.format == 2 ? BlendPiece(g, blend, i) : nullptr;
    // The textures are bound before the quad is written, so each quad joins the batch after its
    // own piece's texture was selected.
    SelectPiece(p, bp);
    QuadCorner q[4];
    PieceCorners(p, bp, q);
    place(p, q);
    WriteQuad(q, g_device.cache.packedDrawColor);
  }
}

// Each piece placed at (tx + sx x, ty + sy y), clamped to the edges when clip is set.
void DrawPiecesScaled(const GraphicHandleRecord* g, const GraphicHandleRecord* blend, float tx, float ty, float sx,
                      float sy, const float* edges)
{
  DrawPieceQuads(g, blend, [&](const GraphicPiece& p, QuadCorner q[4]) {
    for (int i = 0; i < 4; ++i) {
      // Placement comes before clamping, because the edges are in screen pixels.
      q[i].x = tx + sx * q[i].x, q[i].y = ty + sy * q[i].y;
      if (edges) ClampCorner(&q[i], edges, sx, sy, *p.texture);
    }
  });
}

bool DeviceReady() { return g_device.d3d.device != nullptr; }

}  // namespace

int DrawGraphicHardware(const GraphicHandleRecord* blend, int32_t x, int32_t y, float fx, float fy,
                        const GraphicHandleRecord* g, int32_t transparent, int32_t)
{
  if (!DeviceReady()) return -1;
  int32_t right = x + g->width, bottom = y + g->height;
  // Checked before any device preparation, so an invisible draw changes no state.
  if (WhollyOutside(x, y, right, bottom)) return 0;
  PrepareForGraphic(g, GraphicFlags(g->image, transparent) | kDrawExactPixel);
  const float* edges = Unclipped(x, y, right, bottom) ? nullptr : g_draw.clipF;
  // A draw at x = 100 has its left edge at 99.5, because Direct3D 9 has pixel centres at whole
  // coordinates.
  DrawPiecesScaled(g, blend, fx - 0.5f, fy - 0.5f, 1.0f, 1.0f, edges);
  return 0;
}

int DrawGraphicStretchedHardware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float fx1, float fy1, float fx2,
                                 float fy2, const GraphicHandleRecord* g, const GraphicHandleRecord* blend,
                                 int32_t transparent, int32_t exactPixel)
{
  // A zero width or height is refused here; it would give a zero scale, by which ClampCorner
  // divides.
  if (!DeviceReady() || x1 == x2 || y1 == y2) return -1;
  int32_t minX = x1 < x2 ? x1 : x2, maxX = x1 < x2 ? x2 : x1;
  int32_t minY = y1 < y2 ? y1 : y2, maxY = y1 < y2 ? y2 : y1;
  if (WhollyOutside(minX, minY, maxX, maxY)) return 0;
  uint32_t flags = GraphicFlags(g->image, transparent);
  // The flag is added only for draws that asked with whole-number corners, and not while
  // samplingMode is 1.
  if (exactPixel == 1 && g_draw.samplingMode != 1) flags |= kDrawExactPixel;
  PrepareForGraphic(g, flags);
  // Reversed corners give a negative scale and so a mirrored image: from 132 to 100 over a width
  // of 32 gives -1. The sorted minimum and maximum serve only the clip tests.
  float sx = (fx2 - fx1) / (float)g->width, sy = (fy2 - fy1) / (float)g->height;
  // The edges get the same half-pixel shift as the corners, so that both are compared in the same
  // coordinates.
  float edges[4] = {g_draw.clipF[0] - 0.5f, g_draw.clipF[1] - 0.5f, g_draw.clipF[2] - 0.5f, g_draw.clipF[3] - 0.5f};
  DrawPiecesScaled(g, blend, fx1 - 0.5f, fy1 - 0.5f, sx, sy, Unclipped(minX, minY, maxX, maxY) ? nullptr : edges);
  return 0;
}

namespace {

// Radians: four degrees on either side of 0, 90, 180, 270 and 360 degrees.
const double kSnapWindows[5][2] = {{-0.06981317007977318, 0.06981317007977318},
                                   {1.5009831567151235, 1.6406094968746698},
                                   {3.07177948351002, 3.2114058236695664},
                                   {4.642575810304916, 4.782202150464463},
                                   {6.213372137099813, 6.3529984772593595}};

bool InSnapWindow(double angle)
{
  // Angles are not reduced to one turn. Whatever lies below the first window or above the last one
  // counts as inside, so 7.0 gives true.
  if (angle < -0.06981317007977318 || angle > 6.3529984772593595) return true;
  for (const auto& w : kSnapWindows)
    if (angle > w[0] && angle < w[1]) return true;
  return false;
}

// cx and cy are the pivot in graphic pixels, px and py the screen point it lands on. sx is
// negative for a mirrored draw. When rotated is false the sine and cosine are left out and corners
// are only scaled and moved.
struct Rotation {
  float sin, cos, cx, cy, px, py, sx, sy;
  bool rotated;
};

// Takes the offset from the pivot, scales it, turns it and then adds the screen position. Scaling
// comes before turning, so a mirrored image flips along its own width. As y grows downward, a
// positive angle turns clockwise: (1,0) at a quarter turn becomes (0,1).
void MapCorner(const Rotation& r, float gx, float gy, float* x, float* y)
{
  float ox = r.sx * (gx - r.cx), oy = r.sy * (gy - r.cy);
  float rx = r.rotated ? r.cos * ox - r.sin * oy : ox, ry = r.rotated ? r.sin * ox + r.cos * oy : oy;
  *x = r.px + rx, *y = r.py + ry;
}

// Moves all six x (or y) by -0.5 when the quad's edges came out parallel to that axis.
void SnapQuad(QuadCorner q[4], bool snapX, bool snapY)
{
  // Both pairs of edges are tested because after a quarter turn the top edge, 0 to 1, is the
  // vertical one.
  bool xParallel = std::fabs(q[0].x - q[2].x) < 0.01f || std::fabs(q[0].x - q[1].x) < 0.01f;
  bool yParallel = std::fabs(q[0].y - q[1].y) < 0.01f || std::fabs(q[0].y - q[2].y) < 0.01f;
  for (int i = 0; i < 4; ++i) {
    if (snapX && xParallel) q[i].x -= 0.5f;
    if (snapY && yParallel) q[i].y -= 0.5f;
  }
}

bool WholePixel(float v)
{
  // The fraction may fall just short of 1 through rounding, so both ends are accepted: 12.9995
  // counts as whole.
  float f = std::fabs(v - std::trunc(v));
  return f < 0.001f || f > 0.999f;
}

}  // namespace

int DrawGraphicRotatedHardware(int32_t x, int32_t y, double scale, double angle, const GraphicHandleRecord* g,
                               const GraphicHandleRecord* blend, int32_t transparent, int32_t mirror)
{
  if (!DeviceReady() || scale == 0.0) return -1;
  PrepareForGraphic(g, GraphicFlags(g->image, transparent));
  Rotation r = {0.0f, 1.0f, 0, 0, 0, 0, 0, 0, angle != 0.0};
  if (r.rotated) r.sin = std::sin((float)angle), r.cos = std::cos((float)angle);
  int32_t w = g->width, h = g->height;
  bool oddW = w & 1, oddH = h & 1, symmetric;
  // The pivot is chosen so that at scale 1 an unturned quad has its edges on half pixels. A width
  // of 5 at x = 100 uses cx = 2.5 and px = 100, so the left edge is 97.5. A height of 4 beside it
  // uses cy = 1.5 and py = y, which again ends on a half. With both sizes even, the shift is in px
  // and py instead.
  if (scale != 1.0) {
    r.cx = w * 0.5f, r.cy = h * 0.5f, r.px = x - 0.5f, r.py = y - 0.5f, symmetric = true;
  } else if (!oddW && !oddH) {
    r.cx = (float)(w / 2), r.cy = (float)(h / 2), r.px = x - 0.5f, r.py = y - 0.5f, symmetric = false;
  } else {
    r.cx = w * 0.5f - (oddW ? 0.0f : 0.5f), r.cy = h * 0.5f - (oddH ? 0.0f : 0.5f);
    r.px = (float)x, r.py = (float)y, symmetric = oddW && oddH;
  }
  // Only the horizontal scale changes sign, and since scaling is about the pivot, the mirrored
  // image stays in place.
  r.sy = (float)scale, r.sx = mirror == 1 ? -r.sy : r.sy;
  // Snapping is limited to turned graphics with an odd side, near a quarter turn and without the
  // two-texture format.
  bool snap = r.rotated && (oddW || oddH) && InSnapWindow(angle) && g_device.batch.format != 2;
  bool onePiece = g->pieceCount == 1 && symmetric;
  DrawPieceQuads(g, blend, [&](const GraphicPiece&, QuadCorner q[4]) {
    float gx[4] = {q[0].x, q[1].x, q[2].x, q[3].x}, gy[4] = {q[0].y, q[1].y, q[2].y, q[3].y};
    for (int c = 0; c < 4; ++c) MapCorner(r, gx[c], gy[c], &q[c].x, &q[c].y);
    if (onePiece) {  // point-symmetric: the opposite corners are exact reflections
      // With px = 100 and q[0].x = 97.5, q[3].x becomes exactly 102.5. Turning all four corners
      // separately could leave opposite edges slightly different through rounding.
      q[3].x = 2 * r.px - q[0].x, q[3].y = 2 * r.py - q[0].y;
      q[2].x = 2 * r.px - q[1].x, q[2].y = 2 * r.py - q[1].y;
    }
    // A single symmetric piece may snap on both axes. Otherwise an axis may snap only when that
    // size is odd and the piece's first corner already lies on a whole pixel.
    if (snap) SnapQuad(q, onePiece || (oddW && WholePixel(q[0].x)), onePiece || (oddH && WholePixel(q[0].y)));
  });
  return 0;
}

namespace {

// 28 bytes, the stride DrawStrips passes, and laid out like batch format 1. Fields cannot be added
// or moved without changing both.
struct GridVertex {
  float x, y, z, rhw;
  uint32_t color;
  float u, v;
};

// Must stay exactly two floats, because DrawGraphicQuadFHardware reads its corner array through
// this type.
struct Point {
  float x, y;
};

// Compares opposite edges with a tolerance of one pixel. Two triangles map a texture evenly only
// onto a parallelogram; on other shapes the image would bend at the diagonal, so those are drawn
// as a grid.
bool IsParallelogram(const Point c[4])
{
  return std::fabs((c[1].x - c[0].x) - (c[3].x - c[2].x)) < 1 && std::fabs((c[1].y - c[0].y) - (c[3].y - c[2].y)) < 1 &&
         std::fabs((c[2].x - c[0].x) - (c[3].x - c[1].x)) < 1 && std::fabs((c[2].y - c[0].y) - (c[3].y - c[1].y)) < 1;
}

void FillGrid(const Point c[4], const GraphicPiece& p, GridVertex grid[64])
{
  // Texture change per screen pixel along x and y, used to move the ends 0.001 pixel inward. This
  // is done only where the piece's edge is not the texture's own edge, so that sampling does not
  // slip into the texels next to the piece.
  float slopeU = (p.corners[3].u - p.corners[0].u) / (c[3].x - c[0].x);
  float slopeV = (p.corners[3].v - p.corners[0].v) / (c[3].y - c[0].y);
  float u0 = p.corners[0].u + (p.corners[0].u >= 0.000001f ? 0.001f * slopeU : 0.0f);
  float u1 = p.corners[3].u + (p.corners[3].u <= 0.99999f ? -0.001f * slopeU : 0.0f);
  float v0 = p.corners[0].v + (p.corners[0].v >= 0.000001f ? 0.001f * slopeV : 0.0f);
  float v1 = p.corners[3].v + (p.corners[3].v <= 0.99999f ? -0.001f * slopeV : 0.0f);
  Point left = c[0], right = c[1];
  // Eight points along an edge leave seven steps between them. Each row runs from a point on the
  // left edge to the matching point on the right edge, while u and v advance evenly by sevenths.
  Point leftStep = {(c[2].x - c[0].x) / 7, (c[2].y - c[0].y) / 7}, rightStep = {(c[3].x - c[1].x) / 7, (c[3].y - c[1].y) / 7};
  for (int r = 0; r < 8; ++r) {
    Point at = left, step = {(right.x - left.x) / 7, (right.y - left.y) / 7};
    for (int col = 0; col < 8; ++col) {
      grid[r * 8 + col] = {at.x, at.y, g_draw.z2DValue, 1.0f, g_device.cache.packedDrawColor, u0 + (u1 - u0) * col / 7,
                           v0 + (v1 - v0) * r / 7};
      at.x += step.x, at.y += step.y;
    }
    left.x += leftStep.x, left.y += leftStep.y, right.x += rightStep.x, right.y += rightStep.y;
  }
}

// A strip of n indices makes n - 2 triangles. The data must use the 28-byte layout of GridVertex,
// and the vertex count is that of the whole grid, because the indices may point anywhere in it.
void DrawStrips(const uint16_t* indices, int32_t count, int32_t vertices, const void* data)
{
  CacheFvf(kBatchFvf[1]);
  g_deviceCalls.DeviceDrawIndexedPrimitiveUP(g_device.d3d.device, D3DPT_TRIANGLESTRIP, 0, vertices, count - 2, indices,
                                             D3DFMT_INDEX16, data, 28);
}

}  // namespace

int DrawVertexGridHardware(int32_t columns, int32_t rows, const void* vertices)
{
  if (!DeviceReady()) return 0;
  // One row needs 2 x columns indices, so 499 columns still fit the array of 1000. The indices are
  // 16-bit, so columns x rows must not exceed 65536.
  if (columns < 2 || rows < 2 || columns > 499) return -1;
  // The grid goes straight to the device; queued vertices must be drawn first or they would appear
  // on top of it.
  FlushVertexBatch();
  uint16_t indices[1000];
  int32_t n = 0;
  for (int32_t r = 0; r + 1 < rows; ++r) {
    // Sends the strip when the next row and its two linking indices would not fit. An 8 x 8 grid
    // needs 16 + 6 x 18 = 124 and goes out as one strip.
    if (n > 0 && n + 2 * columns + 2 > 1000) {
      DrawStrips(indices, n, columns * rows, vertices);
      n = 0;
    }
    // Repeating the last index and the next row's first one joins the rows through triangles
    // without area. Adding exactly two keeps the winding of the following row unchanged.
    if (n > 0) indices[n] = indices[n - 1], indices[n + 1] = (uint16_t)((r + 1) * columns), n += 2;
    for (int32_t c = 0; c < columns; ++c) {
      indices[n++] = (uint16_t)((r + 1) * columns + c);
      indices[n++] = (uint16_t)(r * columns + c);
    }
  }
  if (n > 0) DrawStrips(indices, n, columns * rows, vertices);
  return 0;
}

namespace {

void DrawPieceQuadHardware(const Point c[4], const GraphicPiece& p)
{
  // Pieces that share the bound texture skip the binding and the blend set-up.
  if (g_device.cache.drawTexture != p.texture->texture) {
    SetDeviceDrawTexture(p.texture->texture);
    ApplyBlendStateToDevice(1, nullptr, 0);
  }
  if (!IsParallelogram(c)) {
    GridVertex grid[64];
    FillGrid(c, p, grid);
    DrawVertexGridHardware(8, 8, grid);
    return;
  }
  QuadCorner q[4];
  PieceCorners(p, nullptr, q);
  // Only the positions are replaced; the texture coordinates from PieceCorners stay with their
  // corners.
  for (int i = 0; i < 4; ++i) q[i].x = c[i].x, q[i].y = c[i].y;
  // Cross products at corners 0 and 3. With y downward an upright quad gives positive values, and
  // a mirrored one gives negative values at both.
  float c1 = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
  float c2 = (c[2].x - c[3].x) * (c[1].y - c[3].y) - (c[1].x - c[3].x) * (c[2].y - c[3].y);
  if (c1 <= 0 && c2 <= 0) {  // mirrored: swap the off-diagonal corners to keep the winding
    // Whole corners are swapped, coordinates included, so the picture is unchanged and only the
    // direction of the triangles is reversed.
    QuadCorner t = q[1];
    q[1] = q[2], q[2] = t;
  }
  WriteQuad(q, g_device.cache.packedDrawColor);
}

}  // namespace

namespace {

// The corner's two affine maps: from TL for corners on or above the piece's diagonal, from BR
// for the rest, so each triangle follows the screen edges it touches.
Point MapBlendCorner(const Point c[4], const QuadCorner& q, int32_t above, float w, float h)
{
  // q.x / w moves along the top edge and q.y / h along the left edge. With w = 100 and a level top
  // edge from 0 to 200, a corner at (50, 0) lands at x = 99.5.
  if (above)
    return {c[0].x - 0.5f + q.x * (c[1].x - c[0].x) / w + q.y * (c[2].x - c[0].x) / h,
            c[0].y - 0.5f + q.x * (c[1].y - c[0].y) / w + q.y * (c[2].y - c[0].y) / h};
  return {c[3].x - 0.5f + (q.x - w) * (c[2].x - c[3].x) / -w + (q.y - h) * (c[1].x - c[3].x) / -h,
          c[3].y - 0.5f + (q.x - w) * (c[2].y - c[3].y) / -w + (q.y - h) * (c[1].y - c[3].y) / -h};
}

// One textured or blend-textured vertex in the batch's layout.
void WriteStripVertex(uint8_t* at, const Point& p, const QuadCorner& q)
{
  float* v = (float*)at;
  // The two-texture layout has a second colour, set to full white here; the draw colour stays in
  // the first.
  uint32_t white = 0xFFFFFFFF;
  v[0] = p.x, v[1] = p.y, v[2] = g_draw.z2DValue, v[3] = 1.0f;
  std::memcpy(&v[4], &g_device.cache.packedDrawColor, 4);
  if (g_device.batch.format == 2) {
    std::memcpy(&v[5], &white, 4);
    v[6] = q.bu, v[7] = q.bv, v[8] = q.u, v[9] = q.v;
  } else {
    v[5] = q.u, v[6] = q.v;
  }
}

// A blend graphic on four free corners: each piece as one strip of two triangles, straight to
// the device; an upright rectangle is a stretched draw.
int DrawGraphicQuadHardware(const GraphicHandleRecord* g, const int32_t c[8], const GraphicHandleRecord* blend,
                            int32_t transparent)
{
  // The left corners share x, the right corners share x, and each horizontal edge shares y. Such a
  // quad needs no triangle mapping, and the stretched draw also clips it.
  if (c[0] == c[4] && c[2] == c[6] && c[1] == c[3] && c[5] == c[7])
    return DrawGraphicStretchedHardware(c[0], c[1], c[6], c[7], (float)c[0], (float)c[1], (float)c[6], (float)c[7], g,
                                        blend, transparent, 1);
  if (!DeviceReady()) return -1;
  // The strips bypass the batch, so earlier queued draws have to go out first to keep the drawing
  // order.
  FlushVertexBatch();
  PrepareForGraphic(g, GraphicFlags(g->image, transparent) | kDrawExactPixel);
  Point corners[4];
  for (int i = 0; i < 4; ++i) corners[i] = {(float)c[2 * i], (float)c[2 * i + 1]};
  float w = (float)g->width, h = (float)g->height;
  for (int32_t i = 0; i < g->pieceCount; ++i) {
    const GraphicPiece& p = g->pieces[i];
    const GraphicPiece* bp = g_device.batch.format == 2 ? BlendPiece(g, blend, i) : nullptr;
    SelectPiece(p, bp);
    CacheFvf(kBatchFvf[g_device.batch.format]);
    QuadCorner q[4];
    PieceCorners(p, bp, q);
    Point m[4];
    // aboveDiagonal picks the map for each corner separately. On a parallelogram both maps give
    // the same point; on other shapes they differ.
    for (int k = 0; k < 4; ++k) m[k] = MapBlendCorner(corners, q[k], p.aboveDiagonal[k], w, h);
    float cross = (m[1].x - m[0].x) * (m[2].y - m[0].y) - (m[1].y - m[0].y) * (m[2].x - m[0].x);
    float c2 = (m[2].x - m[3].x) * (m[1].y - m[3].y) - (m[1].x - m[3].x) * (m[2].y - m[3].y);
    int order[4] = {0, 1, 2, 3};
    // Both products negative or zero means a mirrored piece, so the middle corners are swapped to
    // restore the winding. The next test needs opposite signs, so the two can never both swap and
    // cancel out.
    if (cross <= 0 && c2 <= 0) std::swap(order[1], order[2]);
    if (cross < 0 && cross * c2 < 0) std::swap(order[1], order[2]);
    // Room for four vertices of the largest layout written here: ten 4-byte slots, 40 bytes each.
    uint8_t strip[4 * 40];
    int32_t stride = kBatchStride[g_device.batch.format];
    for (int k = 0; k < 4; ++k) WriteStripVertex(strip + k * stride, m[order[k]], q[order[k]]);
    g_deviceCalls.DeviceDrawPrimitiveUP(g_device.d3d.device, D3DPT_TRIANGLESTRIP, 2, strip, stride);
  }
  return 0;
}

}  // namespace

int DrawGraphicQuadFHardware(const float* corners, const GraphicHandleRecord* g, const GraphicHandleRecord* blend,
                             int32_t transparent)
{
  if (!DeviceReady()) return -1;
  const Point* c = (const Point*)corners;  // top-left, top-right, bottom-left, bottom-right
  if (blend) {
    int32_t truncated[8];
    // With a blend graphic the corners are cut toward zero to whole pixels, so fractions are lost
    // on this path.
    for (int i = 0; i < 8; ++i) truncated[i] = (int32_t)corners[i];
    return DrawGraphicQuadHardware(g, truncated, blend, transparent);
  }
  PrepareForGraphic(g, GraphicFlags(g->image, transparent));
  if (g->pieceCount == 1) {
    DrawPieceQuadHardware(c, g->pieces[0]);
    return 0;
  }
  for (int32_t i = 0; i < g->pieceCount; ++i) {
    const GraphicPiece& p = g->pieces[i];
    Point placed[4];
    for (int k = 0; k < 4; ++k) {
      // s and t are the piece corner's fractions of the full size. A point is taken at t on the
      // left and right edges, then at s between those two. In a graphic 512 wide, a corner at 256
      // has s = 0.5. Neighbouring pieces with a common corner compute the same point, so no gap
      // opens.
      double s = p.corners[k].x * (1.0 / g->width), t = p.corners[k].y * (1.0 / g->height);
      double lx = c[0].x + (c[2].x - c[0].x) * t, ly = c[0].y + (c[2].y - c[0].y) * t;
      double rx = c[1].x + (c[3].x - c[1].x) * t, ry = c[1].y + (c[3].y - c[1].y) * t;
      placed[k] = {(float)(lx + (rx - lx) * s), (float)(ly + (ry - ly) * s)};
    }
    DrawPieceQuadHardware(placed, p);
  }
  return 0;
}

namespace {

uint32_t BoxDiffuse(uint32_t screenColor)
{
  int32_t r, gr, b;
  SplitScreenColor(screenColor, &r, &gr, &b);
  uint32_t bright = g_draw.brightness, packed = MakePackedDrawColor();
  uint32_t red = (bright >> 16 & 0xFF) * (uint32_t)r / 255, green = (bright >> 8 & 0xFF) * (uint32_t)gr / 255;
  uint32_t blue = (bright & 0xFF) * (uint32_t)b / 255;
  // The alpha comes from the packed draw colour, which carries the current draw state, while red,
  // green and blue are the box colour scaled by the brightness: 200 at brightness 128 gives 100.
  return (packed & 0xFF000000) | red << 16 | green << 8 | blue;
}

void PrepareUntextured()
{
  BeginSceneOnce();
  if (g_device.cache.drawTexture) {
    // Queued vertices still need the bound texture, so they are drawn before it is removed.
    FlushVertexBatch();
    SetDeviceDrawTexture(nullptr);
  }
  PrepareFor(nullptr, kDrawVertexColor);
}

void WriteBox(float left, float top, float right, float bottom, uint32_t color)
{
  QuadCorner q[4] = {{left, top, 0, 0, 0, 0}, {right, top, 0, 0, 0, 0}, {left, bottom, 0, 0, 0, 0},
                     {right, bottom, 0, 0, 0, 0}};
  WriteQuad(q, color);
}

}  // namespace

int DrawFilledBoxHardware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
  if (!DeviceReady()) return -1;
  const RECT& c = g_draw.clip;
  int32_t left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1, top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
  // Without a texture there are no coordinates to adjust, so the integer corners are simply cut to
  // the clip. A box with nothing left counts as drawn.
  if (left < c.left) left = c.left;
  if (top < c.top) top = c.top;
  if (right > c.right) right = c.right;
  if (bottom > c.bottom) bottom = c.bottom;
  if (left >= right || top >= bottom) return 0;
  PrepareUntextured();
  WriteBox((float)left, (float)top, (float)right, (float)bottom, BoxDiffuse(color));
  return 0;
}

int DrawBoxOutlineHardware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
  if (!DeviceReady()) return -1;
  PrepareUntextured();
  uint32_t diffuse = BoxDiffuse(color);
  ExchangeReversedCorners(&x1, &y1, &x2, &y2);
  float l = (float)x1, t = (float)y1, r = (float)x2, b = (float)y2;
  // Four bars one pixel thick that never overlap, since a pixel covered twice would be blended
  // twice. The top takes the full width, the sides start below it and the bottom fits between
  // them. From (10,10) to (20,15) they cover 10 + 4 + 4 + 8 = 26 pixels.
  WriteBox(l, t, r, t + 1, diffuse);
  WriteBox(r - 1, t + 1, r, b, diffuse);
  WriteBox(l, t + 1, l + 1, b, diffuse);
  WriteBox(l + 1, b - 1, r - 1, b, diffuse);
  return 0;
}

int DrawUserVerticesHardware(const GraphicHandleRecord* g, const void* vertices, int32_t count, int32_t type,
                             int32_t extraFlags)
{
  if (!DeviceReady()) return -1;
  // These vertices are drawn at once, so queued ones must go first. It also means the caller's
  // array, or the scratch copy, is not needed after the return.
  FlushVertexBatch();
  BeginSceneOnce();
  // The vertices carry a single set of texture coordinates, so a blend texture left from an
  // earlier draw is unbound.
  if (g_device.cache.blendTexture) SetDeviceBlendTexture(nullptr, 0, 0);
  uint32_t flags = (uint32_t)extraFlags | 0x5078;
  IDirect3DBaseTexture9* texture = nullptr;
  if (g) {
    flags |= GraphicFlags(g->image, 0);
    // Without a graphic, or with one that has no textures, the draw runs on vertex colours alone.
    texture = g->image->textureCount > 0 ? g->image->textures[0].texture : nullptr;
  }
  PrepareFor(texture, flags);
  CacheFvf(kBatchFvf[1]);
  int32_t primitives = PrimitiveCount((D3DPRIMITIVETYPE)type, count);
  if (primitives > 0)
    g_deviceCalls.DeviceDrawPrimitiveUP(g_device.d3d.device, (D3DPRIMITIVETYPE)type, primitives, vertices, 28);
  return 0;
}
