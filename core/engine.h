// The engine calls the game makes: lifecycle, window settings, waits. The other modules'
// game-facing calls are in their own headers, included here so the game needs only this one.
#pragma once
#include <cstdint>
#include "core/core.h"  // random numbers and the other engine services
#include "graphics/graphics.h"
#include "input/input.h"
#include "sound/sound.h"

int StartEngine();                           // 0 on success or when already running, -1 on failure
int ShutdownEngine();                        // 0; nothing to do when not running
int PumpMessages();                          // -1 once the quit flag is set, else 0
int PumpMessagesUnlocked();                  // the same without the engine lock, for engine waits
int ClearEndRequest();
int SetEndRequest();
int IsEndRequested();
[[noreturn]] void FatalExit(const char* text);            // log, shut down, exit code -1
[[noreturn]] void FatalExitFormat(const char* format, ...);
int MustWaitWhileInactive();
void WaitWhileInactive();                    // pumps while the application is inactive

int WaitMilliseconds(int32_t milliseconds);  // pumps messages, ends by polling the clock
int WaitForAnyInput();                       // key code, -1 pad or mouse, 0 at the end

int SetWindowCaption(const char* text);      // also names the window class
int SetWindowIconResource(int32_t iconId);
int ChangeWindowMode(int32_t windowed);      // 1 windowed, 0 full screen
int IsWindowedMode();

