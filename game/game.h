// The fighting game's own declarations, shared by its source files.
#pragma once
#include <windows.h>

enum { kGameIconResource = 107 };

void RunCurrentScene();  // the handler registered for the current scene
