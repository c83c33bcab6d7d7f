// The one header the game includes: the engine core's calls (lifecycle, window settings,
// waits) and the other modules' game-facing calls.
#pragma once
#include "core/core.h"
#include "spine/spine.h"
#include "graphics/graphics.h"
#include "input/input.h"
#include "sound/sound.h"
#include "font/font.h"
