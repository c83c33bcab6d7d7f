// Declarations shared only inside the device layer.
#pragma once
#include "graphics/device/device.h"

// Tells graphics' state listener what changed in the cache.
void TellStateChange(DeviceStateKind kind, int32_t index = 0, int32_t on = 0, const Mat4* matrix = nullptr);
