// The engine's spine (spine.cpp): the one place that starts and ends every module, in one
// fixed order. The game starts and ends the engine here; the core's window and pump reach
// the modules through the hooks the spine installs in the core (core/lifecycle.h).
#pragma once
#include "core/core.h"

int StartEngine();                           // 0 on success or when already running, -1 on failure
int ShutdownEngine();                        // 0; nothing to do when not running
int StartEngineUnlocked();                   // the same without the engine lock
int ShutdownEngineUnlocked();                // also run by a failed start-up and a fatal exit
