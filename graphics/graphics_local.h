// What every part of graphics above the device includes (the device's header and graphics' own
// public ones), and the start-up calls of graphics/ itself. Each part (draw/, handles/, shader/)
// has its own local header with its record; the device's are in graphics/device/device.h.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>
#include <cstdint>
#include "core/core.h"
#include "graphics/device/device.h"
#include "graphics/graphics.h"
#include "graphics/graphics_services.h"

// ---- Start-up ----------------------------------------------------------------------------
int ReinitializeGraphics();
int SetUpDrawStates();                  // the device's states, then graphics' draw states on top
int ReapplyDeviceStates();              // after a rebuild: every cached state, the camera and clip sent again
int RunGraphicRestore();                // the restore handler, then the listeners' restore calls; 0
