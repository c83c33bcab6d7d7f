// Graphics start-up and shutdown, once per engine start and again after a screen-mode change:
// the screen defaults, the device or the software screen, the handle types graphics owns and
// the draw settings; and the rebuild of the device after it was lost.
#include "graphics/draw/draw_local.h"
#include "graphics/shader/shader_local.h"
#include "graphics/handles/handles_local.h"
#include "input/input.h"
#include "softrender/softrender.h"

namespace {

struct BufferHandleRecord {
  HandleHeader header;
  IUnknown* buffer;
};

int NoCreateStep(void*) { return 0; }

int ReleaseBufferObject(void* record)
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
  RegisterHandleType(kHandleTypeVertexBuffer, sizeof(BufferHandleRecord), 16384, NoCreateStep, ReleaseBufferObject,
                     "頂点バッファ");
  RegisterHandleType(kHandleTypeIndexBuffer, sizeof(BufferHandleRecord), 16384, NoCreateStep, ReleaseBufferObject,
                     "インデックスバッファ");
}

void ApplyScreenDefaults()
{
  // A size of 0 is 640 x 480; the effective size follows the 320 x 240 emulation.
  if (g_device.screen.width == 0 || g_device.screen.height == 0) SetScreenResolution(640, 480);
  else SetScreenResolution(g_device.screen.width, g_device.screen.height);
  if (g_device.screen.colorBits == 0) {
    g_device.screen.colorBits = 16;
    SetScreenMemImgColorType(kMemImgRgb565);
  }
  if (!IsWindowedMode() && g_device.screen.width == 320 && g_device.screen.height == 240) {
    g_device.screen.auto320 = 1;
    SetScreenResolution(640, 480);
  }
}

int RunRestoreHandler() { return (g_draw.restoreHandler ? g_draw.restoreHandler : RestoreAllGraphics)(); }

// The device's built-in shaders and the shader handles' objects come and go with the device.
int StartDeviceWithShaders()
{
  if (StartDirect3D() < 0) return -1;
  return g_device.screen.deviceInUse ? SetUpDeviceShaders() : 0;
}

int StopDeviceWithShaders()
{
  ReleaseShaderHandleObjects();
  ReleaseDeviceShaders();
  return StopDirect3D();
}

// Graphics makes its own objects again itself, in the rebuild's order.
void RegisterDeviceListeners()
{
  const DeviceListener graphics = {ReleaseDeviceObjects, nullptr, nullptr, nullptr, nullptr};
  const DeviceListener masks = {ReleaseMaskSurfaces, nullptr, nullptr, nullptr, nullptr};
  SetDeviceListener(kDeviceListenerGraphics, &graphics);
  SetDeviceListener(kDeviceListenerMasks, &masks);
}

void DrainQueuedLoads()
{
  while (CountQueuedAsyncJobs() > 0) {
    RunMainThreadRequests();
    // One processor: the workers only run while this thread truly sleeps.
    Sleep(GetProcessorCount() > 1 ? 0 : 2);
  }
}

// The screen is cleared twice on the new device before anything is restored onto it.
void ClearAndPresentTwice()
{
  for (int i = 0; i < 2; ++i) {
    ClearDrawTarget();
    PresentFrameRect(nullptr);
  }
}

// The camera and draw area the program had before the loss, over the default camera that
// selecting the draw target installed.
void RestoreCameraAndClip(const CameraState& saved)
{
  const RECT& clip = g_device.screen.requestedClip;
  SetDrawClipRect(clip.left, clip.top, clip.right, clip.bottom);
  SetWorldMatrix(&saved.world);
  SetViewMatrix(&saved.view);
  UseProjectionMatrixDirect(&saved.projection);
  SetViewportMatrix(&saved.viewport);
}

}  // namespace

// The device's start sets its own states; these are graphics' on top of them.
int SetUpDrawStates()
{
  SetUpDeviceStates();
  PrepareDeviceForDraw(nullptr, 0);
  uint8_t* point = ReserveBatchVertices(1, D3DPT_POINTLIST);
  ((float*)point)[0] = ((float*)point)[1] = 0.0f;
  return 0;
}

// Every state the cache holds goes to the rebuilt device. The render, sampler and stage states
// of the blend, filter, addressing, fog and depth settings go from their copies in
// ReapplyAllDeviceStates at the end, with the shader constants.
int ReapplyDeviceStates()
{
  if (!IsDeviceReady()) return -1;
  CacheRenderState(D3DRS_DITHERENABLE, FALSE);
  g_device.cache.drawTexture = nullptr;
  DropVertexBatch();
  g_device.cache.reapply = 1;
  g_device.cache.changed = 1;
  FlushVertexBatch();
  RefreshTransformChain();
  SetDeviceWorldMatrix(&g_draw.camera.world);
  SetDeviceViewMatrix(&g_draw.camera.view);
  SetProjectionMatrix(&g_draw.camera.projection);
  SetViewportMatrix(&g_draw.camera.viewport);
  ResendLightingStates();
  ResendDeviceLights();
  SetDeviceViewportRect(g_draw.clip.left, g_draw.clip.top, g_draw.clip.right, g_draw.clip.bottom);
  SetDeviceScissorRect(&g_draw.clip);
  ResetTexCoordIndices();
  ReapplyAllDeviceStates();
  g_device.cache.reapply = 0;
  return 0;
}

int StartGraphics()
{
  if (g_device.screen.started) return 0;
  InstallDeviceStateMirror();
  ApplyScreenDefaults();
  InitShaderConstantBanks();
  SelectShaderConstantBanks(1);
  if (StartDeviceWithShaders() < 0) {
    ShutdownGraphics();
    return -1;
  }
  RegisterGraphicsHandleTypes();
  RegisterDeviceListeners();
  InstallMovieSurfaceCalls();
  g_device.screen.started = 1;
  if (g_device.screen.deviceInUse) SetUpDrawStates();
  else MakeSoftwareScreen();
  ResetDrawSettings();
  BuildBlendLookupTables();
  ReapplyAllDeviceStates();
  return 0;
}

int ShutdownGraphics()
{
  TerminateMasks();
  if (!g_device.screen.started) {
    StopDeviceWithShaders();  // a failed start may have loaded the library already
    return 0;
  }
  DeleteHandlesOfType(kHandleTypeGraphic, nullptr);
  DeleteHandlesOfType(kHandleTypeVertexBuffer, nullptr);
  DeleteHandlesOfType(kHandleTypeIndexBuffer, nullptr);
  DeleteHandlesOfType(kHandleTypeShader, nullptr);
  DeleteAllLights();
  DeleteDefaultLight();
  ReleaseAllMemoryTextures();
  FreeDrawCallScratch();
  KillTimer(GetMainWindow(), 0x7FFF);
  StopDeviceWithShaders();
  ReleaseSoftwareScreen();
  ReleaseShaderArchives();
  UnregisterHandleType(kHandleTypeVertexBuffer);
  UnregisterHandleType(kHandleTypeIndexBuffer);
  UnregisterHandleType(kHandleTypeShader);
  UnregisterHandleType(kHandleTypeGraphic);
  g_device.screen.started = 0;
  g_device.screen.deviceInUse = 0;
  return 0;
}

int InstallGraphicRestoreHandler(int (*handler)())
{
  g_draw.restoreHandler = handler ? handler : RestoreAllGraphics;
  return 0;
}

int HasGraphicRestoreHandler() { return g_draw.restoreHandler ? 1 : 0; }

// The graphics refilled by the restore handler, then the models' textures and the fonts made
// again from them, synchronously: no loading worker may touch the device meanwhile.
int RunGraphicRestore()
{
  int asyncSwitch = IsAsyncLoadEnabled();
  SetAsyncLoadEnabled(0);
  RunRestoreHandler();
  NotifyDeviceListeners(&DeviceListener::restore);
  SetAsyncLoadEnabled(asyncSwitch);
  return 0;
}

void ReleaseGraphicsDevice()
{
  if (g_device.screen.deviceInUse) FlushVertexBatch();
  StopDeviceWithShaders();
}

// The device is made anew, not reset: the state cache keeps every state through it and sends
// them to the new device, and the objects come back before what is drawn with them.
int ReinitializeGraphics()
{
  DrainQueuedLoads();
  StopDeviceWithShaders();
  // A rebuild may follow a change of screen mode, so the input devices take their cooperative
  // level afresh.
  ShutdownInputDevices();
  SetupInputDevices();
  StartDeviceWithShaders();
  if (!g_device.screen.deviceInUse) {
    if (!SoftwareScreen()) MakeSoftwareScreen();
    return 0;
  }
  RecreateDeviceObjects();
  RecreateShaderHandleObjects();
  RecreateMaskScreen();
  CameraState saved = g_draw.camera;
  SetDrawTarget(g_draw.drawTarget);
  ReapplyDeviceStates();
  ClearAndPresentTwice();
  RunGraphicRestore();
  ReapplyAllDeviceStates();
  NotifyDeviceListeners(&DeviceListener::reapplied);
  g_draw.lighting.resendAll = 1;
  RestoreCameraAndClip(saved);
  RestoreRenderTargetSlots();
  ReapplyBlendGraphic();
  return 0;
}

int RecoverLostDevice() { return ReinitializeGraphics(); }
