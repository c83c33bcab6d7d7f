// The key-code table, the pad arithmetic and the pad key mapping, as pure functions.
#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include "input/input_local.h"

namespace {

// The table has no stored length; a row whose virtual key is 0xFFFF ends it. A virtual key may
// fill several rows, as Enter does, but a key code may appear in one row only.
TEST(KeyCodeTable, HasHundredRowsAndNoKeyCodeTwice)
{
  int rows = 0;
  std::set<int> codes;
  for (const KeyCodeRow* row = KeyCodeTable; row->virtualKey != 0xFFFF; ++row, ++rows) {
    // Virtual keys index a 256-byte state array, so a larger value would read past its end.
    EXPECT_LT(row->virtualKey, 256);
    EXPECT_TRUE(codes.insert(row->keyCode).second) << "key code 0x" << std::hex << row->keyCode;
  }
  EXPECT_EQ(rows, 100);
}

TEST(KeyCodeTable, TranslatesTheKeysTheGameReads)
{
  struct Case { int virtualKey; std::vector<int> keyCodes; };
  const Case cases[] = {
      {VK_RETURN, {0x1C, 0x9C}},  // one Enter key, both Enter codes
      {VK_ESCAPE, {0x01}}, {'P', {0x19}}, {'A', {0x1E}}, {'S', {0x1F}}, {'D', {0x20}},
      {VK_LEFT, {0xCB}}, {VK_UP, {0xC8}}, {VK_RIGHT, {0xCD}}, {VK_DOWN, {0xD0}},
      {'0', {0x0B}}, {'9', {0x0A}}, {VK_F11, {0x57}}, {VK_F12, {0x58}}, {VK_OEM_5, {0x7D}},
      {VK_DIVIDE, {0xB5}}, {VK_RMENU, {0xB8}}, {VK_OEM_7, {0x90}},
      {VK_LWIN, {}},  // not in the table: never reads as down
  };
  for (const Case& c : cases) {
    // Starts with every key code set, so the translation has to clear the codes that are not down
    // as well as set those that are.
    uint8_t virtualKeys[256] = {}, keys[256];
    memset(keys, 0xFF, sizeof keys);
    virtualKeys[c.virtualKey] = 0x81;  // down, toggled: the whole byte is copied
    TranslateVirtualKeys(virtualKeys, keys);
    int down = 0;
    // Counting all the nonzero codes catches stray ones; the loop after it checks that the right
    // ones are set.
    for (int code = 0; code < 256; ++code) down += keys[code] != 0;
    EXPECT_EQ(down, (int)c.keyCodes.size()) << "virtual key 0x" << std::hex << c.virtualKey;
    for (int code : c.keyCodes) EXPECT_EQ(keys[code], 0x81) << "key code 0x" << std::hex << code;
  }
}

TEST(PadAxes, WinmmPositionsFollowTheEndpointsAndDeadZone)
{
  // h = 11468, e = 21300: below e the left side, above 44236 the right side.
  const struct { uint32_t position; int32_t axis; } cases[] = {
      {0, -1000}, {10650, -500}, {21299, 0}, {21300, 0}, {32767, 0}, {44236, 0},
      {44237, 0}, {44258, 1}, {54886, 500}, {65535, 1000}, {70000, 1000},
  };
  // Each side is scaled by its own length and truncated toward zero. On the right, 44258 gives 22
  // * 1000 / 21299 = 1, while 44237 gives 0. On the left, 10650 is halfway to the edge at 21300,
  // so -500. Positions above 65535 clamp to 1000.
  for (const auto& c : cases) EXPECT_EQ(ScaleWinmmAxis(c.position, kPadDeadZone), c.axis) << c.position;
}

TEST(PadAxes, ThumbsAndTriggers)
{
  // The range is uneven, but both ends must reach exactly 1000 in size: the negative side spans
  // 21300 steps, the positive 21299. 11500 lies 32 steps past the edge, and 32 * 1000 / 21299
  // truncates to 1.
  const struct { int32_t value, axis; } thumbs[] = {
      {-32768, -1000}, {-11469, 0}, {-11468, 0}, {0, 0}, {11468, 0}, {11500, 1}, {32767, 1000},
  };
  for (const auto& c : thumbs) EXPECT_EQ(ScaleThumbAxis(c.value, kPadDeadZone), c.axis) << c.value;
  // Both triggers share one axis, the first argument pulling it up and the second down, so equal
  // pulls cancel.
  EXPECT_EQ(ScaleTriggers(255, 0, kPadDeadZone), 1000);
  EXPECT_EQ(ScaleTriggers(0, 255, kPadDeadZone), -1000);
  EXPECT_EQ(ScaleTriggers(255, 255, kPadDeadZone), 0);
  EXPECT_EQ(ScaleTriggers(89, 89, kPadDeadZone), 0);  // inside the dead zone
  // Travel counts from the dead zone's edge at 89: (172 - 89) * 1000 / (255 - 89) = 500.
  EXPECT_EQ(ScaleTriggers(172, 0, kPadDeadZone), 500);
}

TEST(PadAxes, XInputPadBecomesJoystickStateAndBits)
{
  XINPUT_GAMEPAD pad = {};
  pad.sThumbLY = 32767;  // stick up
  pad.sThumbLX = 5000;   // inside the dead zone
  pad.sThumbRY = -32768;
  pad.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_DPAD_DOWN | XINPUT_GAMEPAD_DPAD_LEFT;
  // Left without initial values on purpose of the checks below: the translation must write the
  // unpressed buttons and unused hats too.
  DIJOYSTATE state;
  TranslateXInputState(pad, kPadDeadZone, &state);
  // XInput's Y axis grows upward and DirectInput's downward, so the sign flips.
  EXPECT_EQ(state.lY, -1000);
  EXPECT_EQ(state.lX, 0);
  EXPECT_EQ(state.lRy, 1000);
  EXPECT_EQ(state.rgbButtons[0], 0x80);  // A
  EXPECT_EQ(state.rgbButtons[7], 0x80);  // start
  EXPECT_EQ(state.rgbButtons[1], 0);
  // Hats count hundredths of a degree clockwise from up; down (18000) and left (27000) meet at
  // 22500.
  EXPECT_EQ(state.rgdwPOV[0], 22500u);   // down + left
  EXPECT_EQ(state.rgdwPOV[1], (DWORD)-1);
  // Bit 3 is up, and button n is bit 4 + n, so A is bit 4 and start is bit 11. The hat's down and
  // left add nothing here.
  EXPECT_EQ(PadStateBits(state), 8u | 1u << 4 | 1u << 11);
}

TEST(PadAxes, DpadDirections)
{
  // Up is angle 0, so a centred hat needs the separate value -1. Opposite directions cancel to
  // centred as well.
  const struct { WORD buttons; DWORD pov; } cases[] = {
      {0, (DWORD)-1}, {XINPUT_GAMEPAD_DPAD_UP, 0}, {XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_RIGHT, 4500},
      {XINPUT_GAMEPAD_DPAD_RIGHT, 9000}, {XINPUT_GAMEPAD_DPAD_DOWN | XINPUT_GAMEPAD_DPAD_RIGHT, 13500},
      {XINPUT_GAMEPAD_DPAD_DOWN, 18000}, {XINPUT_GAMEPAD_DPAD_LEFT, 27000},
      {XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_LEFT, 31500},
      {XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_DOWN, (DWORD)-1},
  };
  for (const auto& c : cases) {
    XINPUT_GAMEPAD pad = {};
    pad.wButtons = c.buttons;
    DIJOYSTATE state;
    TranslateXInputState(pad, kPadDeadZone, &state);
    EXPECT_EQ(state.rgdwPOV[0], c.pov) << c.buttons;
  }
}

TEST(PadKeys, DefaultMappingOfPadOneWithKeysOnly)
{
  static PadKeyMapping mapping;
  FillDefaultPadKeyMapping(mapping);
  // The low four bits are down, left, right and up, each reachable by two keys; the buttons follow
  // from bit 4.
  const struct { int keyCode; uint32_t bits; } cases[] = {
      {0x50, 1}, {0xD0, 1}, {0x4B, 2}, {0xCB, 2}, {0x4D, 4}, {0xCD, 4}, {0x48, 8}, {0xC8, 8},
      {0x2C, 1 << 4}, {0x2D, 1 << 5}, {0x2E, 1 << 6}, {0x1E, 1 << 7}, {0x1F, 1 << 8},
      {0x20, 1 << 9}, {0x10, 1 << 10}, {0x11, 1 << 11}, {0x01, 1 << 12}, {0x39, 1 << 13},
      {0x1C, 0},  // Enter is not mapped
  };
  for (const auto& c : cases) {
    uint8_t keys[256] = {};
    keys[c.keyCode] = 0x80;
    EXPECT_EQ(MappedKeyBits(mapping[0], keys), c.bits) << "key code 0x" << std::hex << c.keyCode;
    EXPECT_EQ(MappedKeyBits(mapping[1], keys), 0u);  // other pads have no keys
  }
  // Neither -1 nor 0 in a slot stands for a key.
  EXPECT_EQ(mapping[1][0][0], -1);
  EXPECT_EQ(mapping[1][0][1], -1);
  EXPECT_EQ(mapping[1][0][2], 0);
}

TEST(PadKeys, CodesOutsideTheKeyArrayAreIgnored)
{
  int32_t inputs[kPadInputs][kCodesPerPadInput] = {};
  inputs[0][0] = 256;
  inputs[1][0] = 100000;
  inputs[31][3] = 0x1E;
  uint8_t keys[256];
  // With every key down, any accepted code would set its input's bit. The zero entries must stay
  // silent even though keys[0] is down, and 256 is the first code past the array. Only input 31
  // remains, found in its fourth slot.
  memset(keys, 0x80, sizeof keys);
  EXPECT_EQ(MappedKeyBits(inputs, keys), 1u << 31);
}

}  // namespace
