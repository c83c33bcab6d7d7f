// Input: keyboard, joypads and text entry. Every key argument is a DirectInput key code.
#pragma once
#include <windows.h>
#include <cstdint>

enum { KeyEscape = 0x01 };

// ---- Devices and keyboard -----------------------------------------------------------
int SetupInputDevices();                 // 0 set up (or already), -1 when key notification fails
int ShutdownInputDevices();              // always 0; harmless when not set up
int RefreshKeyboardState(int32_t processMessagesFirst);  // 1 refreshed, 0 skipped
int IsKeyDown(int32_t keyCode);          // 1 down, 0 up
int FindAnyInput(int32_t sources);       // bits: 1 keyboard, 2 joypads, 4 mouse
int WaitForAnyInput();                   // key code, -1 pad or mouse, 0 at the end; pumps meanwhile
int ReadMouseButtons();                  // bits: 1 left, 2 right, 4 middle, then buttons 4-8
int ReacquireInputDevices();             // after an activation change
int SetHookF10Flag();
int ClearHookF10Flag();
int SetHookSecondFlag();
int ClearHookSecondFlag();

// ---- Joypads ------------------------------------------------------------------------
int ReadPadState(int32_t padNumber);     // pad from 1; + 0x1000 adds the keys mapped to it
int StopPadVibration(int32_t padNumber);
int UpdatePadVibrationTimers();          // per pump pass
int ApplyJoypadVibration();              // motors and effects in line with the requests

// ---- Text input ---------------------------------------------------------------------
int ResetTextInputState();
int PushInputChar(uint8_t byte);         // -1 when the text-input ring is full
LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int ProcessTextEntry();
int DeleteAllTextEntryHandles();
