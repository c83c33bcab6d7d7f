// The graphic handle and device queries the 3D models use. Graphic handles do not hold
// textures yet, so a graphic made from images keeps its handle and nothing more.
#include "graphics/shader_local.h"
#include "image/image.h"

int GetGraphicLoadParams(GraphicLoadParams* params)
{
  params->useTransparentColor = 1;
  return 0;
}

int32_t CreateGraphicFromBaseImages(const GraphicLoadParams*, int32_t handle, const PixelImage* color,
                                    const PixelImage* alpha)
{
  if (!color || !color->pixels || (alpha && !alpha->pixels)) return -1;
  if (GetTypedHandleRecord(handle, kHandleTypeGraphic)) return handle;  // rebuilt in place
  return CreateHandle(kHandleTypeGraphic, handle);
}

int32_t LoadGraphicFromMemory(const GraphicLoadParams* params, int32_t handle, const void* data, int32_t size)
{
  PixelImage image = {};
  if (LoadPixelImage(nullptr, data, size, 1, &image, 0) < 0) return -1;
  int32_t result = CreateGraphicFromBaseImages(params, handle, &image, nullptr);
  ReleaseImage(&image);
  return result;
}

int DeleteGraphic(int32_t handle) { return DeleteHandle(handle); }

int GetMaxTextureSize(int32_t* width, int32_t* height)
{
  bool known = g_screen.deviceInUse && g_deviceProfile.maxTextureWidth > 0;
  *width = known ? g_deviceProfile.maxTextureWidth : 256;
  *height = known ? g_deviceProfile.maxTextureHeight : 256;
  return 0;
}

int DeviceRunsVertexShaders20()
{
  if (!g_screen.deviceInUse) return 0;
  if (!g_deviceProfile.hardwareVertexProcessing) return 1;  // emulated vertex shaders reach 3.0
  return g_deviceProfile.vertexShadersUsable && g_deviceProfile.pixelShadersUsable;
}

// The built-in shaders decide it at each device start (CreateBasicShaders).
int AreProgrammableShadersInUse() { return g_screen.deviceInUse && g_shaders.available ? 1 : 0; }
