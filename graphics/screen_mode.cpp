// Changes of screen mode while the engine runs: graphics ends and starts again in the new mode,
// with the modules on it ended and started around it through the device's listener slots.
#include "graphics/draw/draw_local.h"
#include "softrender/softrender.h"

namespace {

struct SavedMode {
  int32_t width, height, bits, refresh;
};

SavedMode CurrentMode() { return {g_device.screen.width, g_device.screen.height, g_device.screen.colorBits, g_device.screen.refreshRate}; }

void StoreMode(const SavedMode& mode)
{
  SetScreenResolution(mode.width, mode.height);
  g_device.screen.colorBits = mode.bits;
  g_device.screen.refreshRate = mode.refresh;
  SetScreenMemImgColorType(mode.bits == 32 ? kMemImgXrgb8888 : kMemImgRgb565);
}

// Starts graphics again after the mode failed: the emulated 320 x 240, the previous mode,
// then 640 x 480 x 16; when even that fails the process cannot go on.
void StartWithFallBacks(const SavedMode& previous)
{
  if (StartGraphics() == 0) return;
  if (g_device.screen.width == 320 && g_device.screen.height == 240) {
    SetScreenResolution(640, 480);
    Enable320x240Emulation(1);
    if (StartGraphics() == 0) return;
  }
  StoreMode(previous);
  if (StartGraphics() == 0) return;
  StoreMode({640, 480, 16, 0});
  if (StartGraphics() == 0) return;
  FatalExit("予期せぬ画面モード変更不能現象が起きました2\n");
}

// The target size, bits and refresh rate of a change, with -1 taking the current value. The
// current size is the one the program sees, so an emulated 320 x 240 stays emulated when the
// window mode changes.
SavedMode TargetMode(int32_t width, int32_t height, int32_t bits, int32_t force, int32_t refresh)
{
  int32_t currentWidth, currentHeight;
  QueryScreenSizeAndBits(&currentWidth, &currentHeight, nullptr);
  SavedMode target = {width == -1 ? currentWidth : width, height == -1 ? currentHeight : height, bits, refresh};
  if (!IsWindowedMode() && target.width == 320 && target.height == 240) {
    g_device.screen.auto320 = 1;
    target.width = 640;
    target.height = 480;
  } else {
    if (IsWindowedMode() && force && g_device.screen.auto320 && g_device.screen.width == 640 && g_device.screen.height == 480) {
      target.width = 320;
      target.height = 240;
    }
    g_device.screen.auto320 = 0;
  }
  if (target.bits == -1) target.bits = g_device.screen.colorBits;
  if (target.refresh == -1) target.refresh = g_device.screen.refreshRate;
  return target;
}

}  // namespace

int ChangeScreenMode(int32_t width, int32_t height, int32_t bits, int32_t force, int32_t refresh)
{
  FlushVertexBatch();
  bool wasStarted = g_device.screen.started != 0;
  SavedMode target = TargetMode(width, height, bits, force, refresh);
  SavedMode previous = CurrentMode();
  if (target.width == previous.width && target.height == previous.height && target.bits == previous.bits &&
      target.refresh == previous.refresh && !force)
    return 0;
  WriteLog("画面モード変更処理を開始します\n");
  IndentLog();
  if (!IsEngineStarting() && !IsEngineRunning()) return OutdentLog(), 0;
  if (!IsWindowedMode() && !HasDisplayMode(target.width, target.height, target.bits ? target.bits : 16))
    return OutdentLog(), 0;
  if (wasStarted) {
    NotifyDeviceListeners(&DeviceListener::end);
    ShutdownGraphics();
  }
  StoreMode(target);
  StartWithFallBacks(previous);
  NotifyDeviceListeners(&DeviceListener::start);
  if (IsWindowedMode()) ApplyWindowStyle();
  OutdentLog();
  WriteLog("画面モード変更処理は正常に終了しました\n");
  PumpMessagesUnlocked();
  SetDrawTarget(g_draw.drawTarget);
  return 0;
}

int SetScreenMode(int32_t width, int32_t height, int32_t bits, int32_t refresh)
{
  if (width <= 0 || height <= 0 || (bits != 8 && bits != 16 && bits != 32)) return -1;
  if (!IsEngineRunning()) {
    StoreMode({width, height, bits, refresh});
    return 0;
  }
  SavedMode before = CurrentMode();
  ChangeScreenMode(width, height, bits, 0, refresh);
  SavedMode after = CurrentMode();
  // A window takes the desktop's depth and refresh rate whatever was asked, so in a window the
  // size alone tells whether the request was met.
  if (after.width == width && after.height == height) return 0;
  bool changed = before.width != after.width || before.height != after.height || before.bits != after.bits ||
                 before.refresh != after.refresh;
  bool fellBack = after.width == 640 && after.height == 480 && (IsFullScreen() || (after.bits == 16 && after.refresh == 0));
  return changed && fellBack ? -2 : -1;
}
