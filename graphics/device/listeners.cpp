// The device's word to the modules above it: a fixed table of listener slots, so the device
// tells fonts, models, filters and the game of a lost or rebuilt device without naming them.
#include "graphics/device/device_local.h"

int SetDeviceListener(int32_t slot, const DeviceListener* listener)
{
  if (slot < 0 || slot >= kDeviceListenerCount) return -1;
  g_device.listeners[slot] = listener ? *listener : DeviceListener{};
  return 0;
}

int NotifyDeviceListeners(int (*DeviceListener::*call)())
{
  for (const DeviceListener& listener : g_device.listeners)
    if (listener.*call) (listener.*call)();
  return 0;
}

int SetPresentOverlay(int (*overlay)())
{
  g_device.overlay = overlay;
  return 0;
}

int DrawPresentOverlay() { return g_device.overlay ? g_device.overlay() : 0; }
