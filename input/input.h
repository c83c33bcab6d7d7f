// Input: keyboard, joypads and text entry. Every key argument is a DirectInput key code.
#pragma once
#include <cstdint>

enum { KeyEscape = 0x01 };

int IsKeyDown(int32_t keyCode);          // 1 down, 0 up
int32_t ReadPadState(int32_t padNumber);  // input bits; + 0x1000 adds the mapped keys
int SetupInputDevices();
int ShutdownInputDevices();
int RefreshKeyboardState(int32_t processMessagesFirst);
int UpdatePadVibrationTimers();
int ProcessTextEntry();
int ResetTextInputState();
