// Pure pad arithmetic: every source's readings scaled into one joystick layout (axes
// -1000..1000 outside the dead zone), and that layout and the key mapping turned into input bits.
#include "input/input_local.h"
#include <cstring>

namespace {

int32_t ClampAxis(int64_t value) { return (int32_t)(value < -1000 ? -1000 : value > 1000 ? 1000 : value); }

// Input i of pad 1's default keys: up to two key codes each.
const uint8_t kDefaultPadOneKeys[][2] = {
    {0x50, 0xD0},  // down: numpad 2, down arrow
    {0x4B, 0xCB},  // left
    {0x4D, 0xCD},  // right
    {0x48, 0xC8},  // up
    {0x2C, 0}, {0x2D, 0}, {0x2E, 0}, {0x1E, 0}, {0x1F, 0}, {0x20, 0},  // Z X C A S D
    {0x10, 0}, {0x11, 0}, {0x01, 0}, {0x39, 0},                        // Q W ESC SPACE
};

const WORD kXInputButtons[10] = {
    XINPUT_GAMEPAD_A, XINPUT_GAMEPAD_B, XINPUT_GAMEPAD_X, XINPUT_GAMEPAD_Y,
    XINPUT_GAMEPAD_LEFT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER, XINPUT_GAMEPAD_BACK,
    XINPUT_GAMEPAD_START, XINPUT_GAMEPAD_LEFT_THUMB, XINPUT_GAMEPAD_RIGHT_THUMB,
};

// Hundredths of a degree clockwise from up, by the D-pad's up, down, left, right bits.
DWORD DpadDirection(WORD buttons)
{
  static const DWORD kByBits[16] = {
      // bits: 1 up, 2 down, 4 left, 8 right; opposite pairs read as centred
      (DWORD)-1, 0, 18000, (DWORD)-1, 27000, 31500, 22500, (DWORD)-1,
      9000, 4500, 13500, (DWORD)-1, (DWORD)-1, (DWORD)-1, (DWORD)-1, (DWORD)-1,
  };
  return kByBits[buttons & 0x0F];
}

}  // namespace

// h is the half dead zone on the 0..65535 scale, e the live span below it. The span above the
// dead zone is 32767 - h, one less than e, so dividing it by its own span makes 65535 give 1000
// as the endpoints require (dividing by e would give 999).
int32_t ScaleWinmmAxis(uint32_t position, int32_t deadZone)
{
  int64_t c = position > 65535 ? 65535 : position;
  int64_t h = (int64_t)deadZone * 32768 / 65536;
  int64_t e = 32768 - h;
  if (c < e) return ClampAxis(-((e - c) * 1000 / e));
  if (c > h + 32768) return ClampAxis((c - h - 32768) * 1000 / (32767 - h));
  return 0;
}

// h = dead zone x 32767 >> 16 (11468 for 35 %); -32768 and 32767 both reach the ends.
int32_t ScaleThumbAxis(int32_t value, int32_t deadZone)
{
  int64_t h = (int64_t)deadZone * 32767 >> 16;
  if (value < -h) return ClampAxis((value + h) * 1000 / (32767 - h));
  if (value > h) return ClampAxis((value - h) * 1000 / (32767 - h));
  return 0;
}

// Z: the left trigger pushes it up, the right down; t = dead zone x 255 >> 16 (89 for 35 %).
int32_t ScaleTriggers(int32_t left, int32_t right, int32_t deadZone)
{
  int32_t t = (int32_t)((int64_t)deadZone * 255 >> 16);
  int32_t z = 0;
  if (left > t) z += (left - t) * 1000 / (255 - t);
  if (right > t) z -= (right - t) * 1000 / (255 - t);
  return z;
}

void ClearPadInputState(DIJOYSTATE* state)
{
  memset(state, 0, sizeof *state);
  for (DWORD& pov : state->rgdwPOV) pov = (DWORD)-1;
}

void TranslateXInputState(const XINPUT_GAMEPAD& pad, int32_t deadZone, DIJOYSTATE* state)
{
  ClearPadInputState(state);
  state->lX = ScaleThumbAxis(pad.sThumbLX, deadZone);
  state->lRx = ScaleThumbAxis(pad.sThumbRX, deadZone);
  state->lY = -ScaleThumbAxis(pad.sThumbLY, deadZone);  // up is negative
  state->lRy = -ScaleThumbAxis(pad.sThumbRY, deadZone);
  state->lZ = ScaleTriggers(pad.bLeftTrigger, pad.bRightTrigger, deadZone);
  for (int i = 0; i < 10; ++i) {
    if (pad.wButtons & kXInputButtons[i]) state->rgbButtons[i] = 0x80;
  }
  state->rgdwPOV[0] = DpadDirection(pad.wButtons);
}

uint32_t PadStateBits(const DIJOYSTATE& state)
{
  uint32_t bits = 0;
  if (state.lX < 0) bits |= 2;
  if (state.lX > 0) bits |= 4;
  if (state.lY < 0) bits |= 8;
  if (state.lY > 0) bits |= 1;
  for (int i = 0; i < 24; ++i) {
    if (state.rgbButtons[i] & 0x80) bits |= 1u << (4 + i);
  }
  return bits;
}

// Codes outside the key array are ignored: the mapping is the game's to change.
uint32_t MappedKeyBits(const int32_t inputs[kPadInputs][kCodesPerPadInput], const uint8_t keys[256])
{
  uint32_t bits = 0;
  for (int i = 0; i < kPadInputs; ++i) {
    for (int j = 0; j < kCodesPerPadInput; ++j) {
      int32_t code = inputs[i][j];
      if (code > 0 && code < 256 && (keys[code] & 0x80)) bits |= 1u << i;
    }
  }
  return bits;
}

void FillDefaultPadKeyMapping(PadKeyMapping mapping)
{
  memset(mapping, 0, sizeof(PadKeyMapping));
  for (int pad = 0; pad < kMaxPads; ++pad) {
    for (int input = 0; input < kPadInputs; ++input) {
      mapping[pad][input][0] = mapping[pad][input][1] = -1;
    }
  }
  int inputs = (int)(sizeof kDefaultPadOneKeys / sizeof kDefaultPadOneKeys[0]);
  for (int input = 0; input < inputs; ++input) {
    for (int j = 0; j < 2; ++j) {
      if (kDefaultPadOneKeys[input][j]) mapping[0][input][j] = kDefaultPadOneKeys[input][j];
    }
  }
}
