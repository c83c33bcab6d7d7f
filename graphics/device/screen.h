// What the game calls of the device layer: screen modes, presenting and the vertical blank, and
// whether drawing goes through the device. Free of Direct3D types, so graphics.h can pass it on.
#pragma once
#include <cstdint>

struct MEMIMG;

// ---- Screen modes and presenting (before start-up modes are only recorded) ---------------
struct DisplayModeEntry {
  int32_t width;
  int32_t height;
  int32_t colorBits;
  int32_t refreshRate;
};
int SetBackdropColor(int32_t red, int32_t green, int32_t blue);
int GetEffectiveScreenSize(int32_t* width, int32_t* height);
int GetScreenColorBits();
int QueryScreenSizeAndBits(int32_t* width, int32_t* height, int32_t* bits);
int QueryBackdropColor(int32_t* red, int32_t* green, int32_t* blue);  // 1 when one was set
int CountDisplayModes();
DisplayModeEntry* ReadDisplayModeEntry(DisplayModeEntry* entry, int32_t index);
int IsFullScreen();
int ApplyScreen320Emulation();            // full screen at 320 x 240 runs at 640 x 480
int IsScreen320Emulated();                // the 320 x 240 emulation is set or active
int SetHardwareRenderingAllowed(int32_t flag);  // 0 forces the software screen; before start-up only
int IsHardwareRenderingAllowed();
int PresentFrame();                       // shows the frame at the vertical blank; -1 when not running
int RefreshScreen();                      // presents again without new drawing
int IsFramePresentInProgress();
int SetVSyncWait(int32_t wait);
int GetVSyncWait();
struct IDirectDraw7;
IDirectDraw7* GetDirectDrawObject();      // null before graphics start
int IsDeviceReady();
int IsDeviceLost();
int IsDeviceInUse();                      // 1 while drawing goes through Direct3D, 0 software
int SetMenuDialogMode(int32_t flag);
int GetMenuDialogMode();
int EndSceneIfOpen();
MEMIMG* TextWorkImage(int32_t withAlpha); // the screen-sized work images of software text
