// The load settings and device queries the 3D models use.
#include "graphics/graphics_local.h"
#include "graphics/handles/handles_local.h"
#include "graphics/shader/shader_local.h"
#include "image/image.h"

int GetGraphicLoadParams(GraphicLoadParams* params)
{
  params->useTransparentColor = 1;
  params->reloadSuppressed = GetReloadDataSetting();
  return 0;
}

int GetMaxTextureSize(int32_t* width, int32_t* height)
{
  bool known = g_device.screen.deviceInUse && g_device.profile.maxTextureWidth > 0;
  *width = known ? g_device.profile.maxTextureWidth : 256;
  *height = known ? g_device.profile.maxTextureHeight : 256;
  return 0;
}

int DeviceRunsVertexShaders20()
{
  if (!g_device.screen.deviceInUse) return 0;
  if (!g_device.profile.hardwareVertexProcessing) return 1;  // emulated vertex shaders reach 3.0
  return g_device.profile.vertexShadersUsable && g_device.profile.pixelShadersUsable;
}

// The built-in shaders decide it at each device start (CreateBasicShaders).
int AreProgrammableShadersInUse() { return g_device.screen.deviceInUse && g_shaders.available ? 1 : 0; }
