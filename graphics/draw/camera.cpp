// Camera, projection and transforms: the world, view, projection and viewport matrices with the
// combined matrices derived from them, the projection settings, the camera set-ups, and the
// default camera of a draw target that makes one world unit one pixel at depth 0.
#include "graphics/draw/draw_local.h"

namespace {

CameraState& Camera() { return g_draw.camera; }

bool IsDeviceDrawing() { return g_device.screen.deviceInUse != 0; }

// Queued vertices are flushed first because they belong to the old matrix. The valid mark must be
// cleared before RefreshTransformChain, which otherwise returns early and keeps stale products.
void StoreMatrix(Mat4* field, const Mat4* matrix)
{
  FlushVertexBatch();
  *field = *matrix;
  Camera().combinedValid = 0;
  RefreshTransformChain();
}

// The device projection: projection x viewport x the inverse viewport of the draw area.
void SendDeviceProjection()
{
  if (!IsDeviceDrawing()) return;
  Mat4 device;
  MultiplyMatrix(&device, &Camera().projection, &Camera().viewport);
  MultiplyMatrix(&device, &device, &Camera().drawArea);
  SetDeviceProjectionMatrix(&device);
}

}  // namespace

// Only fields are written here; no matrix is rebuilt or sent until something calls
// RefreshProjection.
void ResetCameraDefaults()
{
  CameraState& c = Camera();
  c.projectionKind = 0;
  c.nearZ = 10.0f;
  c.farZ = 10000.0f;
  c.dotAspect = 1.0f;
  // Pi / 3, a field of view of 60 degrees.
  c.fieldOfView = 1.0471976f;
  MakeIdentityMatrix(&c.projectionSource);
  c.viewportScale = 1.0f;
}

int SetWorldMatrix(const Mat4* matrix)
{
  StoreMatrix(&Camera().world, matrix);
  if (IsDeviceDrawing()) SetDeviceWorldMatrix(matrix);
  return 0;
}

int SetViewMatrix(const Mat4* matrix)
{
  StoreMatrix(&Camera().view, matrix);
  if (IsDeviceDrawing()) SetDeviceViewMatrix(matrix);
  return 0;
}

int SetProjectionMatrix(const Mat4* matrix)
{
  StoreMatrix(&Camera().projection, matrix);
  SendDeviceProjection();
  return 0;
}

int SetViewportMatrix(const Mat4* matrix)
{
  StoreMatrix(&Camera().viewport, matrix);
  SendDeviceProjection();
  return 0;
}

// The products are in row-vector order, so a point passes through world, view, projection and
// viewport in turn. The inverse is only marked stale here; ScreenPointToWorld computes it when it
// is needed.
int RefreshTransformChain()
{
  CameraState& c = Camera();
  if (c.combinedValid) return 0;
  MultiplyMatrix(&c.viewProjectionViewport, &c.view, &c.projection);
  MultiplyMatrix(&c.viewProjectionViewport, &c.viewProjectionViewport, &c.viewport);
  MultiplyMatrix(&c.full, &c.world, &c.viewProjectionViewport);
  c.inverseValid = 0;
  c.combinedValid = 1;
  return 0;
}

int RefreshProjection()
{
  CameraState& c = Camera();
  if (c.projectionKind == 0) {
    // Height over width: a 640 x 480 target with dotAspect 1 gives 0.75. A zero width is replaced
    // by 1 to avoid the division by zero.
    float aspect = (float)g_draw.targetHeight / (float)(g_draw.targetWidth ? g_draw.targetWidth : 1) * c.dotAspect;
    Mat4 perspective;
    // When the build fails, projectionSource keeps its last good matrix and that one is sent
    // again.
    if (MakePerspectiveMatrix(&perspective, c.fieldOfView, c.nearZ, c.farZ, aspect) == 0) c.projectionSource = perspective;
  }
  return SetProjectionMatrix(&c.projectionSource);
}

int SetNearFarPlanes(float nearZ, float farZ)
{
  Camera().nearZ = nearZ;
  Camera().farZ = farZ;
  return RefreshProjection();
}

int UsePerspectiveProjection(float fieldOfView)
{
  Camera().fieldOfView = fieldOfView;
  Camera().projectionKind = 0;
  return RefreshProjection();
}

// Kind 2 makes RefreshProjection skip the perspective build, so later changes of planes or aspect
// are stored but have no effect until UsePerspectiveProjection is called.
int UseProjectionMatrixDirect(const Mat4* matrix)
{
  Camera().projectionSource = *matrix;
  Camera().projectionKind = 2;
  return RefreshProjection();
}

int SetPixelAspect(float aspect)
{
  Camera().dotAspect = aspect;
  return RefreshProjection();
}

int SetCameraCentrePoint(float x, float y)
{
  Mat4 viewport;
  float scale = Camera().viewportScale;
  MakeViewportMatrix(&viewport, x, y, g_draw.targetWidth * scale, g_draw.targetHeight * scale);
  return SetViewportMatrix(&viewport);
}

int SetCameraLookAt(const Vec3* position, const Vec3* target, const Vec3* up)
{
  Vec3 direction, side, perpendicular;
  SubtractVector(&direction, target, position);
  // The two cross products turn up into a vector at right angles to the view direction. It must
  // not be parallel to that direction, or both products are zero.
  CrossVector(&side, &direction, up);
  CrossVector(&perpendicular, &side, &direction);
  NormalizeVector(&perpendicular, &perpendicular);
  Mat4 view;
  MakeLookAtMatrix(&view, position, target, &perpendicular);
  return SetViewMatrix(&view);
}

Vec3 ScreenPointToWorld(Vec3 screen)
{
  CameraState& c = Camera();
  RefreshTransformChain();
  if (!c.inverseValid && InvertMatrix(&c.fullInverse, &c.full) == 0) c.inverseValid = 1;
  Vec3 out;
  float w = 1.0f;
  MulVector4Matrix(&out, &w, &screen, 1.0f, &c.fullInverse);
  // Undoes the perspective divide; a w of zero gives the origin instead of a division by zero.
  float scale = w != 0.0f ? 1.0f / w : 0.0f;
  return {out.x * scale, out.y * scale, out.z * scale};
}

int EnableDepthBuffer3D(int32_t flag)
{
  if (flag == g_draw.z3D[0]) return 0;
  FlushVertexBatch();
  g_draw.z3D[0] = flag;
  // Makes PrepareFor set the device up again at the next draw, even with the same texture and
  // flags.
  g_device.cache.changed = 1;
  return 0;
}

void InstallDefaultCamera(int32_t width, int32_t height)
{
  SetPixelAspect(1.0f);
  Mat4 identity;
  MakeIdentityMatrix(&identity);
  SetWorldMatrix(&identity);
  Mat4 area;
  MakeViewportMatrix(&area, width / 2.0f, height / 2.0f, (float)width, (float)height);
  // Must be stored before SetCameraCentrePoint, which sends a device projection that is multiplied
  // by drawArea.
  InvertMatrix(&Camera().drawArea, &area);
  SetCameraCentrePoint(width / 2.0f, height / 2.0f);
  // 0.57735026 is the tangent of 30 degrees, half the field of view. A height of 480 gives 240 /
  // 0.57735 = 415.7, where the view spans exactly 480 units at depth 0; the near plane is then
  // 41.57.
  float distance = (float)(height / 2) / 0.57735026f;
  Vec3 eye = {width / 2.0f, height / 2.0f, -distance}, target = {width / 2.0f, height / 2.0f, -distance + 1.0f};
  Vec3 up = {0.0f, 1.0f, 0.0f};
  SetCameraLookAt(&eye, &target, &up);
  UsePerspectiveProjection(1.0471976f);
  SetNearFarPlanes(distance * 0.1f, distance + 20000.0f);
}
