// Declarations shared only inside the input module: its state records, the pad steps that
// set-up and shutdown call, and the pure arithmetic that turns device readings into input.
#pragma once
#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <windows.h>
#include <imm.h>
#include <dinput.h>
#include <xinput.h>
#include <cstdint>
#include "core/core.h"
#include "input/input.h"

enum {
  kMaxPads = 16,
  kPadInputs = 32,
  kCodesPerPadInput = 4,
  kPadDeadZone = 22937,   // 35 % of the axis half range, in 1/65536
  kPadWithKeys = 0x1000,  // ReadPadState: also read the keys mapped to the pad
};

typedef DWORD(WINAPI* XInputGetStateFunction)(DWORD userIndex, XINPUT_STATE* state);
typedef DWORD(WINAPI* XInputSetStateFunction)(DWORD userIndex, XINPUT_VIBRATION* vibration);

struct JoypadRecord {
  int32_t xinputIndex;  // 0-3 XInput, -1 DirectInput
  XINPUT_STATE xinputState;
  IDirectInputDevice7A* device;
  IDirectInputEffect* constantEffect;
  IDirectInputEffect* sineEffect;
  HANDLE event;
  DIJOYSTATE state;     // axes -1000..1000, POV -1 centred, button bytes 0x80 down
  int32_t hasZAndR;     // winmm pads
  uint32_t lastUpdateMs;
  int32_t vibrationRequested;
  int32_t vibrationPower;  // 0-10000
  int32_t playMs;          // negative: without end
  int32_t elapsedMs;
  int32_t lastTickMs;
  int32_t applied[2];      // the two motors or effects
  char instanceName[260];
  char productName[260];
  int32_t deadZone;
};

// Per pad and pad input, four key codes (0 or less = none); input i is bit i of ReadPadState.
typedef int32_t PadKeyMapping[kMaxPads][kPadInputs][kCodesPerPadInput];

struct InputSystemState {
  HMODULE xinputLibrary;
  XInputGetStateFunction xinputGetState;
  XInputSetStateFunction xinputSetState;
  int32_t directInputUnavailable;  // kept over set-ups: once 1, always the plain path
  int32_t directInput8;
  void* directInput;               // NULL not set up, kPlainInput, or IDirectInput7A/8A
  IDirectInputDevice7A* mouse;
  IDirectInputDevice7A* keyboard;
  HANDLE keyboardEvent;
  uint32_t lastRefreshMs;
  uint8_t keys[256];               // by DirectInput key code; 0x80 = down
  int32_t padMappingReady;         // kept over set-ups
  PadKeyMapping padKeys;           // kept over set-ups
  int32_t plainMouseStored;
  uint8_t plainMouseButtons[3];    // left, right, middle: 1 down
  int32_t padCount;
  JoypadRecord pads[kMaxPads];
  int32_t f10Held;
  // Outside the part that set-up clears.
  uint8_t refreshing;
  int32_t settingUp;
};
extern InputSystemState g_input;

// The DirectInput object's value while input runs on the plain Windows functions.
inline void* const kPlainInput = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

inline bool HasDirectInput() { return g_input.directInput && g_input.directInput != kPlainInput; }
bool IsVistaOrLater();
uint32_t ReadTimeMs();  // timeGetTime, 0 while winmm is not bound
IDirectInputDevice7A* CreateInputDevice(REFGUID device);  // NULL on failure
bool IsEventNotificationAccepted(HRESULT result);          // DI_POLLEDDEVICE counts as success

// The common start of every input query: waits while inactive and sets input up when it is
// not. False when the query must answer "nothing" without reading.
bool BeginInputQuery();

// ---- Keyboard -------------------------------------------------------------------------
struct KeyCodeRow {
  uint16_t virtualKey;
  uint16_t keyCode;
};
extern const KeyCodeRow KeyCodeTable[];  // ends with a row whose virtual key is 0xFFFF
void TranslateVirtualKeys(const uint8_t virtualKeys[256], uint8_t keys[256]);

// ---- Joypads --------------------------------------------------------------------------
int SetupJoypads();
BOOL CALLBACK AddDirectInputJoypad(LPCDIDEVICEINSTANCEA instance, LPVOID context);  // enumeration
int ReleaseJoypads();
int CountWinmmJoypads();
int PollJoypad(int32_t index);
void FillDefaultPadKeyMapping(PadKeyMapping mapping);

int32_t ScaleWinmmAxis(uint32_t position, int32_t deadZone);
int32_t ScaleThumbAxis(int32_t value, int32_t deadZone);
int32_t ScaleTriggers(int32_t left, int32_t right, int32_t deadZone);
void TranslateXInputState(const XINPUT_GAMEPAD& pad, int32_t deadZone, DIJOYSTATE* state);
void ClearPadInputState(DIJOYSTATE* state);
uint32_t PadStateBits(const DIJOYSTATE& state);
uint32_t MappedKeyBits(const int32_t inputs[kPadInputs][kCodesPerPadInput], const uint8_t keys[256]);

// ---- Text input ------------------------------------------------------------------------
enum { kTextRingSize = 1025, kTextEntryCount = 256 };

struct TextEntryRecord {
  int32_t used;
  int32_t check;
  int32_t selectionStart, selectionEnd, cursor;
  char* text;  // engine heap
  int32_t textLength;
};

struct TextInputState {
  uint8_t ring[kTextRingSize];
  int32_t writeIndex;
  int32_t readIndex;
  int32_t composing;
  int32_t compositionCursor;  // in characters
  int32_t imeOpen;
  char composition[1024];
  uint8_t clauses[4096];
  int32_t clauseCount;
  uint8_t attributes[1024];
  int32_t attributeLength;
  CANDIDATELIST* candidates;  // MemAlloc block
  int32_t candidateBytes;     // 0 = none
  int32_t imeMessageSeen;
  int32_t activeEntry;        // -1 none
  TextEntryRecord entries[kTextEntryCount];
  int32_t waitingForOpenStatus;
};
extern TextInputState g_textInput;

int CountCharsInBytes(const char* text, int32_t byteLength);
