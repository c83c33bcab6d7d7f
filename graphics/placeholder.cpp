// Stands in for graphics until it is built: no device, every step does nothing.
#include "graphics/graphics.h"

int SetScreenMode(int32_t, int32_t, int32_t, int32_t) { return 0; }
int SetBackdropColor(int32_t, int32_t, int32_t) { return 0; }
int SetDrawTarget(int32_t) { return 0; }
int GetEffectiveScreenSize(int32_t* width, int32_t* height)
{
  if (width) *width = 640;
  if (height) *height = 480;
  return 0;
}
int GetScreenColorBits() { return 16; }
int CountDisplayModes() { return 0; }
DisplayModeEntry* ReadDisplayModeEntry(DisplayModeEntry* entry, int32_t)
{
  *entry = {-1, -1, -1, -1};
  return entry;
}
int IsHardwareRenderingAllowed() { return 1; }
int ApplyScreen320Emulation() { return 0; }
int InstallGraphicRestoreHandler(int (*)()) { return 0; }
int StartGraphics() { return 0; }
int ShutdownGraphics() { return 0; }
int RefreshScreen() { return 0; }
int IsFramePresentInProgress() { return 0; }
IDirectDraw7* GetDirectDrawObject() { return nullptr; }
int IsDeviceReady() { return 0; }
int IsDeviceLost() { return 0; }
int IsDeviceInUse() { return 0; }
int EndSceneIfOpen() { return 0; }
int RecoverLostDevice() { return 0; }
void ReleaseGraphicsDevice() {}
int HasGraphicRestoreHandler() { return 1; }
int IsFullScreen() { return 0; }
int IsScreen320Emulated() { return 0; }
int QueryScreenSizeAndBits(int32_t* width, int32_t* height, int32_t* bits)
{
  GetEffectiveScreenSize(width, height);
  if (bits) *bits = GetScreenColorBits();
  return 0;
}
int QueryBackdropColor(int32_t*, int32_t*, int32_t*) { return 0; }
int ChangeScreenMode(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int GetDrawTarget() { return DrawTargetFront; }
int SetMaskActive(int32_t) { return 0; }
int GetMaskRequest() { return 0; }
int SetVSyncWait(int32_t) { return 0; }
int GetVSyncWait() { return 1; }
int32_t LoadGraphicFile(const char*, int32_t) { return -1; }
int32_t DeriveGraphic(int32_t, int32_t, int32_t, int32_t, int32_t) { return -1; }
