// The device's reaction to activation changes: the engine does not reset a lost device, it
// rebuilds it on return, and in full screen it gives the screen back when the user leaves.
#include "core/core.h"
#include "graphics/graphics.h"

namespace {

void RebuildOnReturn(int32_t engineRunning)
{
  if (IsWindowedMode()) {
    if (!IsDeviceReady()) return;
    EndSceneIfOpen();
    if (IsDeviceLost()) RecoverLostDevice();
  } else if (engineRunning) {
    RecoverLostDevice();
  }
}

// Without a restore handler the device could never be rebuilt, so the window is closed.
int GiveUpFullScreen()
{
  ReleaseGraphicsDevice();
  if (GetOsKind() >= kOsKindVista || !IsDeviceInUse()) {
    ChangeDisplaySettingsA(nullptr, 0);
    ShowWindow(GetMainWindow(), SW_MINIMIZE);
  }
  if (IsWindowedMode() || !IsFullScreen() || !GetDirectDrawObject()) return kDeviceUntouched;
  SetDesktopComposition(1);
  if (HasGraphicRestoreHandler()) return kDeviceReleased;
  WriteLog("復元関数が登録されていないため終了します\n");
  RequestWindowClose();
  return kDeviceClosedWindow;
}

}  // namespace

int ReactToDeviceActivation(int32_t active, int32_t engineRunning)
{
  if (active) {
    RebuildOnReturn(engineRunning);
    return kDeviceUntouched;
  }
  return IsWindowedMode() ? kDeviceUntouched : GiveUpFullScreen();
}
