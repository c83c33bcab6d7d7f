// Stands in for input until it is built: no devices, no key is ever down.
#include "input/input.h"

int IsKeyDown(int32_t) { return 0; }
int SetupInputDevices() { return 0; }
int ShutdownInputDevices() { return 0; }
int RefreshKeyboardState(int32_t) { return 0; }
int UpdatePadVibrationTimers() { return 0; }
int ProcessTextEntry() { return 0; }
int ResetTextInputState() { return 0; }
int FindAnyInput(int32_t) { return 0; }
int ReacquireInputDevices() { return 0; }
int ApplyJoypadVibration() { return 0; }
int PushInputChar(uint8_t) { return 0; }
LRESULT HandleImeMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }
int DeleteAllTextEntryHandles() { return 0; }
int SetHookF10Flag() { return 0; }
int ClearHookF10Flag() { return 0; }
int SetHookSecondFlag() { return 0; }
int ClearHookSecondFlag() { return 0; }
