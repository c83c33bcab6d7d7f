// Graphics: screen modes, draw targets, presenting, and the start and end of the device.
#pragma once
#include <cstdint>

enum { DrawTargetBack = -2, DrawTargetFront = -4 };

struct DisplayModeEntry {
  int32_t width;
  int32_t height;
  int32_t colorBits;
  int32_t refreshRate;
};

int SetScreenMode(int32_t width, int32_t height, int32_t colorBits, int32_t refreshRate);
int SetBackdropColor(int32_t red, int32_t green, int32_t blue);
int SetDrawTarget(int32_t target);
int GetEffectiveScreenSize(int32_t* width, int32_t* height);
int GetScreenColorBits();
int CountDisplayModes();
DisplayModeEntry* ReadDisplayModeEntry(DisplayModeEntry* entry, int32_t index);
int IsHardwareRenderingAllowed();
int ApplyScreen320Emulation();            // full screen at 320 x 240 runs at 640 x 480
int InstallGraphicRestoreHandler(int (*handler)());
int StartGraphics();
int ShutdownGraphics();
int RefreshScreen();
int IsFramePresentInProgress();
struct IDirectDraw7;
IDirectDraw7* GetDirectDrawObject();      // null before graphics start
int IsDeviceReady();
int IsDeviceLost();
int IsDeviceInUse();                      // 1 while drawing goes through Direct3D, 0 software
int EndSceneIfOpen();
int RecoverLostDevice();
void ReleaseGraphicsDevice();
int HasGraphicRestoreHandler();
int IsFullScreen();
int IsScreen320Emulated();                // the 320 x 240 emulation is set or active
int QueryScreenSizeAndBits(int32_t* width, int32_t* height, int32_t* bits);
int QueryBackdropColor(int32_t* red, int32_t* green, int32_t* blue);  // 1 when one was set
int ChangeScreenMode(int32_t width, int32_t height, int32_t colorBits, int32_t force, int32_t refreshRate);
int GetDrawTarget();
int SetMaskActive(int32_t active);
int GetMaskRequest();
int SetVSyncWait(int32_t wait);
// The device's side of an activation change, the spine's one call for device loss: a window
// rebuilds a lost device, full screen rebuilds it on return and gives the screen back on leave.
enum { kDeviceClosedWindow = -1, kDeviceUntouched = 0, kDeviceReleased = 1 };
int ReactToDeviceActivation(int32_t active, int32_t engineRunning);
int GetVSyncWait();

int32_t LoadGraphicFile(const char* fileName, int32_t flag);  // handle or -1; the flag has no effect
int32_t DeriveGraphic(int32_t x, int32_t y, int32_t width, int32_t height, int32_t source);  // handle or -1
