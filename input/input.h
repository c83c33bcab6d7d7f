// Input: keyboard, joypads and text entry. Every key argument is a DirectInput key code.
#pragma once
#include <windows.h>
#include <cstdint>

enum { KeyEscape = 0x01 };

int IsKeyDown(int32_t keyCode);          // 1 down, 0 up
int SetupInputDevices();
int ShutdownInputDevices();
int RefreshKeyboardState(int32_t processMessagesFirst);
int UpdatePadVibrationTimers();
int ProcessTextEntry();
int ResetTextInputState();
int FindAnyInput(int32_t sources);       // bits: 1 keyboard, 2 joypads, 4 mouse
int ReacquireInputDevices();
int ApplyJoypadVibration();
int PushInputChar(uint8_t byte);         // -1 when the text-input ring is full
LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int DeleteAllTextEntryHandles();
int SetHookF10Flag();
int ClearHookF10Flag();
int SetHookSecondFlag();
int ClearHookSecondFlag();
