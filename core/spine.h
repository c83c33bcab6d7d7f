// The engine's spine (spine.cpp): the one place in the engine that calls the other modules.
// Start-up and shutdown (StartEngineUnlocked, ShutdownEngineUnlocked) live there too. The
// rest of the core reaches a module only through these calls, so its base services and its
// window files include no module header.
#pragma once
#include "core/core_local.h"

// ---- What the pump asks of the modules ------------------------------------------------
int RunPumpUpkeep();                         // per pump call, after the activation replay
int ServeWhileInactive();                    // after each message pass while inactive
int RepaintScreen();                         // a repaint that waited for the window to settle
int UpdateMenuAutoShow();                    // full screen: the cursor follows the menu area

// ---- What the window asks of graphics -------------------------------------------------
int ReadScreenSize(int32_t* width, int32_t* height);      // the screen size the game set
int ReadBaseClientSize(int32_t* width, int32_t* height);  // 640 x 480 while 320 x 240 is emulated
int PrepareFullScreen();                     // -1 when the display offers no such size
int ApplyScreenModeChange();                 // the device follows a window mode change
int RefreshMaskAfterMove();                  // a front-buffer mask follows the moved window

// ---- Reactions to window events -------------------------------------------------------
int ReactToActivation(int32_t active);       // -1 when the window had to be closed
int PaintClientArea(HDC dc, const RECT& area);
bool ForwardWithOwnResult(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
void ForwardBeforeDefault(UINT message, WPARAM wParam, LPARAM lParam);
