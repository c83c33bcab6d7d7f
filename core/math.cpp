// 3D math for the camera, projection, lights and models (row vectors, left-handed
// projections, translation in the fourth row), and the rectangle clipping of 2D drawing.
#include "core/core_local.h"
#include <cmath>

namespace {

// Supplies vector, plane and matrix helpers that write their results through an out pointer, the
// builders for viewport, projection and view matrices, and a rectangle clipper. The int-returning
// ones give 0, but inversion and the two projection builders give -1 for degenerate input and
// leave the output alone. The only shared state is the screen size kept here, which the projection
// builders use when the caller passes a negative aspect, so it should be set before them.
struct ProjectionScreen {
  int32_t width;
  int32_t height;
};
ProjectionScreen s_projection;

// The aspect is height over width: a 640 x 480 screen gives 0.75, which is also the fallback while
// either side is still zero.
float DefaultAspect(float aspect)
{
  if (aspect >= 0) return aspect;
  if (s_projection.width && s_projection.height) return (float)s_projection.height / (float)s_projection.width;
  return 0.75f;
}

void ZeroMatrix(Mat4* out)
{
  for (auto& row : out->m)
    for (float& value : row) value = 0;
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value > high ? high : value < low ? low : value; }

}  // namespace

// Takes w as 1 and drops the fourth column, so a projected point that needs its w must go through
// MulVector4Matrix.
Vec3 TransformPoint(Vec3 v, const Mat4& m)
{
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
          v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2]};
}

// Leaves out the fourth row, so moving an object does not change its directions.
Vec3 TransformDirection(Vec3 v, const Mat4& m)
{
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
          v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

int MulVectorMatrix(Vec3* out, const Vec3* v, const Mat4* m)
{
  *out = TransformPoint(*v, *m);
  return 0;
}

int MulVector4Matrix(Vec3* outXyz, float* outW, const Vec3* v, float w, const Mat4* m)
{
  // Working copies let outXyz be the same vector as v; w comes back undivided.
  float in[4] = {v->x, v->y, v->z, w}, result[4];
  for (int column = 0; column < 4; ++column) {
    result[column] = 0;
    for (int k = 0; k < 4; ++k) result[column] += in[k] * m->m[k][column];
  }
  *outXyz = {result[0], result[1], result[2]};
  *outW = result[3];
  return 0;
}

int NormalizeVector(Vec3* out, const Vec3* v)
{
  // The vector must not be zero, or 0 / 0 yields NaN components. The length is taken before out is
  // written, so normalising in place works.
  float length = sqrtf(DotVector(v, v));
  *out = {v->x / length, v->y / length, v->z / length};
  return 0;
}

Vec3 MakeUnitVector(float x, float y, float z)
{
  Vec3 v = {x, y, z}, out;
  NormalizeVector(&out, &v);
  return out;
}

int SubtractVector(Vec3* out, const Vec3* a, const Vec3* b)
{
  *out = {a->x - b->x, a->y - b->y, a->z - b->z};
  return 0;
}

int CrossVector(Vec3* out, const Vec3* a, const Vec3* b)
{
  *out = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  return 0;
}

float DotVector(const Vec3* a, const Vec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// The normal is scaled to unit length first, so x * n + d is a true distance: normal (0, 0, 2)
// through (0, 0, 5) gives (0, 0, 1, -5).
Plane* MakePlane(Plane* out, const Vec3* point, const Vec3* normal)
{
  Vec3 unit;
  NormalizeVector(&unit, normal);
  *out = {unit.x, unit.y, unit.z, -DotVector(&unit, point)};
  return out;
}

int MakeIdentityMatrix(Mat4* out)
{
  ZeroMatrix(out);
  for (int i = 0; i < 4; ++i) out->m[i][i] = 1;
  return 0;
}

int MultiplyMatrix(Mat4* out, const Mat4* a, const Mat4* b)
{
  if (!out) return 0;
  // Collected locally so that out may be a or b. With row vectors, a takes effect before b.
  Mat4 product;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      product.m[i][j] = 0;
      for (int k = 0; k < 4; ++k) product.m[i][j] += a->m[i][k] * b->m[k][j];
    }
  *out = product;
  return 0;
}

int TransposeMatrix(Mat4* out, const Mat4* m)
{
  Mat4 transposed;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) transposed.m[i][j] = m->m[j][i];
  *out = transposed;
  return 0;
}

namespace {

// Determinant of the 3 x 3 minor that leaves out row r and column c.
float Minor(const Mat4& m, int r, int c)
{
  float s[3][3];
  // si and sj move on only for kept rows and columns, which packs the nine remaining elements
  // together.
  for (int i = 0, si = 0; i < 4; ++i) {
    if (i == r) continue;
    for (int j = 0, sj = 0; j < 4; ++j) {
      if (j == c) continue;
      s[si][sj++] = m.m[i][j];
    }
    ++si;
  }
  return s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) - s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
         s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
}

}  // namespace

// The adjugate (transposed cofactors) divided by the determinant.
int InvertMatrix(Mat4* out, const Mat4* m)
{
  // All cofactors are ready before out is written, so a matrix can be inverted in place.
  float cofactor[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) cofactor[i][j] = ((i + j) % 2 ? -1.0f : 1.0f) * Minor(*m, i, j);
  float determinant = 0;
  for (int j = 0; j < 4; ++j) determinant += m->m[0][j] * cofactor[0][j];
  // The limit is absolute: a uniform scale of 0.004 has determinant 6.4e-8 and is refused.
  if (fabsf(determinant) < 1e-7f) return -1;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = cofactor[j][i] / determinant;
  return 0;
}

int MakeViewportMatrix(Mat4* out, float centreX, float centreY, float width, float height)
{
  ZeroMatrix(out);
  out->m[0][0] = width / 2;
  // Negative because screen y grows downwards: with centre (320, 240) and size 640 x 480, the
  // point (1, 1) lands on (640, 0).
  out->m[1][1] = -height / 2;
  out->m[2][2] = 1;
  out->m[3][3] = 1;
  out->m[3][0] = centreX;
  out->m[3][1] = centreY;
  return 0;
}

int MakePerspectiveMatrix(Mat4* out, float fov, float nearZ, float farZ, float aspect)
{
  aspect = DefaultAspect(aspect);
  float s, c;
  SinCosF(fov / 2, &s, &c);
  // Equal planes would divide by zero in q, and a zero half angle in cot.
  if (fabsf(farZ - nearZ) < 0.0001f || fabsf(s) < 0.0001f) return -1;
  float cot = c / s, q = farZ / (farZ - nearZ);
  ZeroMatrix(out);
  out->m[0][0] = aspect * cot;
  out->m[1][1] = cot;
  out->m[2][2] = q;
  // Copies view z into w; after the divide nearZ maps to 0 and farZ to 1. Planes 1 and 101 give q
  // = 1.01, so z = 101 becomes 101 / 101.
  out->m[2][3] = 1;
  out->m[3][2] = -q * nearZ;
  return 0;
}

int MakeOrthoMatrix(Mat4* out, float size, float nearZ, float farZ, float aspect)
{
  aspect = DefaultAspect(aspect);
  if (fabsf(nearZ - farZ) < 0.0001f) return -1;
  ZeroMatrix(out);
  // size is the visible height and size / aspect the width: 480 at 0.75 spans 640.
  out->m[0][0] = 2 / (size / aspect);
  out->m[1][1] = 2 / size;
  out->m[2][2] = 1 / (farZ - nearZ);
  out->m[3][2] = nearZ / (nearZ - farZ);
  out->m[3][3] = 1;
  return 0;
}

int MakeLookAtMatrix(Mat4* out, const Vec3* eye, const Vec3* target, const Vec3* up)
{
  Vec3 z, x, y;
  SubtractVector(&z, target, eye);
  // up must not be parallel to the view direction, or this product is zero and normalising it
  // gives NaN.
  CrossVector(&x, up, &z);
  CrossVector(&y, &z, &x);
  NormalizeVector(&x, &x);
  NormalizeVector(&y, &y);
  NormalizeVector(&z, &z);
  *out = {{{x.x, y.x, z.x, 0}, {x.y, y.y, z.y, 0}, {x.z, y.z, z.z, 0},
           {-DotVector(&x, eye), -DotVector(&y, eye), -DotVector(&z, eye), 1}}};
  return 0;
}

void SetProjectionScreenSize(int32_t width, int32_t height) { s_projection = {width, height}; }

int ClipRect(RECT* rect, const RECT* clip)
{
  // A reversed rectangle collapses to an empty one before clamping. One wholly outside also ends
  // empty: -50..-10 against 0..640 becomes 0..0.
  if (rect->right < rect->left) rect->right = rect->left;
  if (rect->bottom < rect->top) rect->bottom = rect->top;
  rect->bottom = Clamp(rect->bottom, clip->top, clip->bottom);
  rect->top = Clamp(rect->top, clip->top, clip->bottom);
  rect->right = Clamp(rect->right, clip->left, clip->right);
  rect->left = Clamp(rect->left, clip->left, clip->right);
  return 0;
}
