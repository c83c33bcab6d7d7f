// Graphics start-up and shutdown, once per engine start and again after a screen-mode change:
// the screen defaults, the device or the software screen, the handle types graphics owns and
// the draw settings; and the rebuild of the device after it was lost.
#include "graphics/shader_local.h"
#include "filter/filter.h"
#include "font/font.h"
#include "image/image.h"
#include "input/input.h"
#include "model/model.h"
#include "softrender/softrender.h"

int32_t FilterSelfTestPassed;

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

const uint8_t kSelfTestColors[4][3] = {{204, 168, 80}, {128, 100, 245}, {66, 222, 143}, {34, 255, 78}};

// Each written channel plus what Invert left there must be 255, give or take one.
bool SelfTestPixelsInverted(const PixelImage& written, const PixelImage& read)
{
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t c = 0; c < 3; ++c) {
      int32_t sum = written.pixels[i * written.pitch + 4 * i + c] + read.pixels[i * read.pitch + 4 * i + c];
      if (sum < 254 || sum > 256) return false;
    }
  return true;
}

// Inverts an 8 x 8 draw-able graphic in place with in-place passes allowed and reads it back:
// the flag stays set only when the device's filter pass gave the exact complements.
void RunFilterSelfTest()
{
  GraphicCreateParams params;
  GetGraphicCreateParams(&params);
  params.drawable = 1;
  params.drawableAlpha = 0;
  HandleId graphic = MakeBlankGraphic(&params, 8, 8);
  PixelImage written = {}, read = {};
  if (graphic != -1 && CreateXrgb32Image(8, 8, &written) == 0 && CreateXrgb32Image(8, 8, &read) == 0) {
    ClearImageRect(&written, 0, 0, 8, 8);
    for (int32_t i = 0; i < 4; ++i) {
      uint8_t* p = written.pixels + i * written.pitch + 4 * i;
      p[0] = kSelfTestColors[i][2], p[1] = kSelfTestColors[i][1], p[2] = kSelfTestColors[i][0], p[3] = 255;
    }
    TransferImageKeepCopy(&written, nullptr, 0, 0, graphic);
    FilterSelfTestPassed = 1;
    FilterGraphic(graphic, FilterInvert);
    FilterSelfTestPassed = 0;
    PixelImage locked;
    RECT area = {0, 0, 8, 8};
    if (LockScreenPixels(&area, &locked, graphic, 1, 0) == 0) {
      CopyImageRect(0, 0, 8, 8, 0, 0, &locked, &read);
      UnlockScreenPixels();
      FilterSelfTestPassed = SelfTestPixelsInverted(written, read) ? 1 : 0;
    }
  }
  if (graphic != -1) DeleteGraphic(graphic);
  ReleaseImage(&written);
  ReleaseImage(&read);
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
  FilterSelfTestPassed = 0;
  if (g_screen.deviceInUse && g_shaders.available) RunFilterSelfTest();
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

// Every graphic, model texture and font made again, synchronously: no loading worker may touch
// the device while the rebuild runs.
int RunGraphicRestore()
{
  int asyncSwitch = IsAsyncLoadEnabled();
  SetAsyncLoadEnabled(0);
  (g_draw.restoreHandler ? g_draw.restoreHandler : RestoreAllGraphics)();
  RecreateModelTextures();
  RecreateAllFonts();
  SetAsyncLoadEnabled(asyncSwitch);
  return 0;
}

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
    // One processor: the workers only run while this thread truly sleeps.
    Sleep(GetProcessorCount() > 1 ? 0 : 2);
  }
  ReleaseDeviceObjects();
  StopDirect3D();
  // A rebuild may follow a change of screen mode, so the input devices take their cooperative
  // level afresh.
  ShutdownInputDevices();
  SetupInputDevices();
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
  RunGraphicRestore();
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
  ReapplyBlendGraphic();
  return 0;
}

int RecoverLostDevice() { return ReinitializeGraphics(); }
