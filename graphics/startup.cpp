// Graphics start-up and shutdown, once per engine start and again after a screen-mode change:
// the screen defaults, the device or the software screen, the handle types graphics owns and
// the draw settings; and the rebuild of the device after it was lost.
#include "graphics/shader_local.h"
#include "font/font.h"
#include "model/model.h"
#include "softrender/softrender.h"

int32_t FilterSelfTestPassed;

namespace {

struct BufferHandleRecord {
  HandleHeader header;
  IUnknown* buffer;
};

int NoCreateStep(void*) { return 0; }

int ReleaseBufferRecord(void* record)
{
  auto* buffer = (BufferHandleRecord*)record;
  if (buffer->buffer) g_deviceCalls.ReleaseComObject(buffer->buffer);
  buffer->buffer = nullptr;
  return 0;
}

void RegisterGraphicsHandleTypes()
{
  RegisterGraphicHandleType();
  RegisterMaskHandleType();
  RegisterShaderHandleType();
  RegisterHandleType(kHandleTypeVertexBuffer, sizeof(BufferHandleRecord), 16384, NoCreateStep, ReleaseBufferRecord,
                     "頂点バッファ");
  RegisterHandleType(kHandleTypeIndexBuffer, sizeof(BufferHandleRecord), 16384, NoCreateStep, ReleaseBufferRecord,
                     "インデックスバッファ");
}

void ApplyScreenDefaults()
{
  // A size of 0 is 640 x 480; the effective size follows the 320 x 240 emulation.
  if (g_screen.width == 0 || g_screen.height == 0) SetScreenResolution(640, 480);
  else SetScreenResolution(g_screen.width, g_screen.height);
  if (g_screen.colorBits == 0) {
    g_screen.colorBits = 16;
    SetScreenMemImgColorType(kMemImgRgb565);
  }
  if (!IsWindowedMode() && g_screen.width == 320 && g_screen.height == 240) {
    g_screen.auto320 = 1;
    SetScreenResolution(640, 480);
  }
}

}  // namespace

int StartGraphics()
{
  if (g_screen.started) return 0;
  ApplyScreenDefaults();
  InitShaderConstantBanks();
  SelectShaderConstantBanks(1);
  if (StartDirect3D() < 0) {
    ShutdownGraphics();
    return -1;
  }
  RegisterGraphicsHandleTypes();
  InstallMovieSurfaceCalls();
  g_screen.started = 1;
  if (g_screen.deviceInUse) SetUpDeviceStates();
  else MakeSoftwareScreen();
  ResetDrawSettings();
  BuildBlendLookupTables();
  InitializeFontSystem();
  ReapplyAllDeviceStates();
  // The filter self test needs the built-in shaders; until they exist the exact filter path
  // is never taken.
  FilterSelfTestPassed = 0;
  return 0;
}

int ShutdownGraphics()
{
  TerminateFontSystem();
  TerminateMasks();
  if (!g_screen.started) {
    StopDirect3D();  // a failed start may have loaded the library already
    return 0;
  }
  DeleteAllModelInstances();
  DeleteAllModelBases();
  DeleteHandlesOfType(kHandleTypeGraphic, nullptr);
  DeleteHandlesOfType(kHandleTypeVertexBuffer, nullptr);
  DeleteHandlesOfType(kHandleTypeIndexBuffer, nullptr);
  DeleteHandlesOfType(kHandleTypeShader, nullptr);
  DeleteAllLights();
  DeleteDefaultLight();
  ReleaseAllMemoryTextures();
  FreeDrawCallScratch();
  KillTimer(GetMainWindow(), 0x7FFF);
  StopDirect3D();
  ReleaseSoftwareScreen();
  ReleaseShaderArchives();
  UnregisterHandleType(kHandleTypeVertexBuffer);
  UnregisterHandleType(kHandleTypeIndexBuffer);
  UnregisterHandleType(kHandleTypeShader);
  UnregisterHandleType(kHandleTypeGraphic);
  g_screen.started = 0;
  g_screen.deviceInUse = 0;
  return 0;
}

int InstallGraphicRestoreHandler(int (*handler)())
{
  g_draw.restoreHandler = handler ? handler : RestoreAllGraphics;
  return 0;
}

int HasGraphicRestoreHandler() { return g_draw.restoreHandler ? 1 : 0; }

void ReleaseGraphicsDevice()
{
  if (g_screen.deviceInUse) FlushVertexBatch();
  ReleaseDeviceObjects();
  ReleaseMaskSurfaces();
  StopDirect3D();
}

int ReinitializeGraphics()
{
  while (CountQueuedAsyncJobs() > 0) {
    RunMainThreadRequests();
    Sleep(0);
  }
  ReleaseDeviceObjects();
  StopDirect3D();
  StartDirect3D();
  RecreateShaderHandleObjects();
  if (!g_screen.deviceInUse) {
    if (!SoftwareScreen()) MakeSoftwareScreen();
    return 0;
  }
  CameraState saved = g_draw.camera;
  SetUpDeviceStates();
  RecreateDeviceObjects();
  RecreateMaskScreen();
  SetDrawTarget(g_draw.drawTarget);
  ReapplyDeviceStates();
  for (int i = 0; i < 2; ++i) {
    ClearDrawTarget();
    PresentFrameRect(nullptr);
  }
  int asyncSwitch = IsAsyncLoadEnabled();
  SetAsyncLoadEnabled(0);
  if (g_draw.restoreHandler) g_draw.restoreHandler();
  RecreateModelTextures();
  RecreateAllFonts();
  SetAsyncLoadEnabled(asyncSwitch);
  ReapplyAllDeviceStates();
  SetupAllModelVertexBuffers(nullptr);
  g_draw.lighting.resendAll = 1;
  SetDrawClipRect(g_screen.requestedClip.left, g_screen.requestedClip.top, g_screen.requestedClip.right,
                  g_screen.requestedClip.bottom);
  SetWorldMatrix(&saved.world);
  SetViewMatrix(&saved.view);
  UseProjectionMatrixDirect(&saved.projection);
  SetViewportMatrix(&saved.viewport);
  RestoreRenderTargetSlots();
  return 0;
}

int RecoverLostDevice() { return ReinitializeGraphics(); }
