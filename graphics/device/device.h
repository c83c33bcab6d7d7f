// The graphics device: what graphics above it calls, and what the modules above graphics
// register with it so it can tell them of device loss without naming them.
#pragma once
#include <cstdint>

// ---- Listeners ------------------------------------------------------------------------------
// Each module that keeps things on the device registers its calls once, in its own slot; the
// device calls the slots in this order, whatever order they registered in. A call left null is
// skipped, and each call does nothing harmful while its module is not set up.
enum DeviceListenerSlot {
  kDeviceListenerGraphics, kDeviceListenerMasks, kDeviceListenerFonts, kDeviceListenerModels,
  kDeviceListenerFilters, kDeviceListenerGame, kDeviceListenerCount
};
struct DeviceListener {
  int (*release)();  // the device's objects are about to go (device loss, leaving full screen)
  int (*restore)();  // they were made again on a new device
  int (*end)();      // graphics is about to end for a change of screen mode
  int (*start)();    // graphics started again in the new mode
};
int SetDeviceListener(int32_t slot, const DeviceListener* listener);  // null empties the slot; -1 for a bad slot
int NotifyDeviceListeners(int (*DeviceListener::*call)());            // e.g. &DeviceListener::restore; 0

// Drawn over every frame just before it is shown (the on-screen log); null for none.
int SetPresentOverlay(int (*overlay)());
int DrawPresentOverlay();
