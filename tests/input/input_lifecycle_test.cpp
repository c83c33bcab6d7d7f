// Input starts and ends with the engine, with its log lines; set-up after shutdown keeps the
// pad mapping; without DirectInput the plain Windows path serves; an XInput pad (scripted)
// reads through ReadPadState.
#include <gtest/gtest.h>
#include <string>
#include "input/input_local.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"

namespace {

bool LogHas(const std::string& text) { return ReadLogWithoutTimes().find(text) != std::string::npos; }

// One scripted winmm joystick with Z and R: pushed fully right and down, buttons 1 and 3.
MMRESULT WINAPI ScriptedJoyCaps(UINT_PTR id, LPJOYCAPSA caps, UINT)
{
  if (id != 0) return JOYERR_UNPLUGGED;
  caps->wCaps = JOYCAPS_HASZ | JOYCAPS_HASR;
  return JOYERR_NOERROR;
}

MMRESULT WINAPI ScriptedJoyPosition(UINT id, LPJOYINFOEX info)
{
  if (id != 0) return JOYERR_UNPLUGGED;
  info->dwXpos = 65535;
  info->dwYpos = 65535;
  info->dwZpos = 0;
  info->dwRpos = 32767;
  info->dwUpos = 65535;
  info->dwButtons = 1 | 4;
  return JOYERR_NOERROR;
}

TEST(InputLifecycle, StartsAndEndsWithTheEngineAndKeepsThePadMapping)
{
  ASSERT_EQ(StartTestEngine("QovraInputLifecycleTest"), 0);
  ASSERT_TRUE(HasDirectInput()) << "Wine offers DirectInput";
  EXPECT_EQ(g_input.directInput8, 0) << "DirectInput 7 comes first";
  EXPECT_TRUE(LogHas("DirectInput関係初期化処理\r\n"));
  EXPECT_TRUE(LogHas("DirectInput7 の取得中... 成功\r\n"));
  EXPECT_TRUE(LogHas("キーボードデバイスの初期化... 初期化成功\r\n"));
  EXPECT_TRUE(LogHas("DirectInput 関連の初期化は正常に終了しました\r\n"));
  EXPECT_TRUE(LogHas("文字コードバッファの初期化を行います... 完了しました\r\n"));

  g_input.padKeys[0][4][2] = 0x30;  // the game maps B to button 0 as well
  EXPECT_EQ(ShutdownInputDevices(), 0);
  EXPECT_EQ(ShutdownInputDevices(), 0);
  EXPECT_EQ(g_input.directInput, nullptr);
  EXPECT_EQ(IsKeyDown(0x1E), 0);  // sets input up instead of reading
  EXPECT_TRUE(HasDirectInput());
  EXPECT_EQ(g_input.padKeys[0][4][2], 0x30);
  EXPECT_EQ(g_input.padKeys[0][4][0], 0x2C);
  EXPECT_EQ(IsKeyDown(-1), 0);
  EXPECT_EQ(IsKeyDown(256), 0);

  ShutdownEngine();
  EXPECT_EQ(g_input.directInput, nullptr);
  EXPECT_TRUE(LogHas("DirectInput 関連の終了処理... 完了\r\n"));
}

TEST(InputLifecycle, WithoutDirectInputThePlainPathServes)
{
  g_input.directInputUnavailable = 1;
  ASSERT_EQ(StartTestEngine("QovraInputLifecycleTest"), 0);
  EXPECT_EQ(g_input.directInput, kPlainInput);
  EXPECT_TRUE(LogHas("パッドの数は 0 個です\r\n"));  // no joystick under Wine here
  EXPECT_TRUE(LogHas("入力関連の初期化をしました\r\n"));
  EXPECT_EQ(IsKeyDown(KeyEscape), 0);
  EXPECT_EQ(ReadPadState(0x1001), 0);

  WinmmApis saved = g_systemApis.winmm;
  g_systemApis.winmm.joyGetDevCapsA = ScriptedJoyCaps;
  g_systemApis.winmm.joyGetPosEx = ScriptedJoyPosition;
  ShutdownInputDevices();
  SetupInputDevices();
  EXPECT_EQ(g_input.padCount, 1);
  EXPECT_EQ(ReadPadState(1), 1 | 4 | 1 << 4 | 1 << 6);
  const DIJOYSTATE& state = g_input.pads[0].state;
  EXPECT_EQ(state.lZ, -1000);
  EXPECT_EQ(state.lRz, 0);
  EXPECT_EQ(state.lRx, 1000);
  g_systemApis.winmm = saved;
  ShutdownEngine();
  EXPECT_TRUE(LogHas("入力関連の終了処理... 完了\r\n"));
  EXPECT_EQ(g_input.directInputUnavailable, 1) << "remembered for the life of the process";
  g_input.directInputUnavailable = 0;  // for the tests after this one
}

XINPUT_STATE g_scriptedPad;
DWORD g_scriptedResult;

DWORD WINAPI ScriptedXInputGetState(DWORD user, XINPUT_STATE* state)
{
  if (user != 0) return ERROR_DEVICE_NOT_CONNECTED;
  *state = g_scriptedPad;
  return g_scriptedResult;
}

// Each pad is read at most once per millisecond tick.
int ReadPadOneLater(int32_t padNumber)
{
  Sleep(3);
  return ReadPadState(padNumber);
}

TEST(InputLifecycle, XInputPadReadsThroughReadPadState)
{
  ASSERT_EQ(StartTestEngine("QovraInputLifecycleTest"), 0);
  ASSERT_TRUE(HasDirectInput());
  XInputGetStateFunction saved = g_input.xinputGetState;
  g_input.xinputGetState = ScriptedXInputGetState;
  JoypadRecord& pad = g_input.pads[0];
  pad.xinputIndex = 0;
  pad.deadZone = kPadDeadZone;
  g_input.padCount = 1;
  g_scriptedResult = ERROR_SUCCESS;

  g_scriptedPad.Gamepad.sThumbLY = 32767;  // stick up
  EXPECT_EQ(ReadPadOneLater(1), 8);
  EXPECT_EQ(pad.state.lY, -1000);
  EXPECT_EQ(FindAnyInput(2), -1);
  g_scriptedPad.Gamepad.sThumbLY = 7000;  // inside the dead zone
  g_scriptedPad.Gamepad.wButtons = XINPUT_GAMEPAD_B;
  EXPECT_EQ(ReadPadOneLater(0x1001), 1 << 5);
  EXPECT_EQ(pad.state.lY, 0);
  EXPECT_EQ(ReadPadOneLater(2), 0) << "beyond the pads present";
  g_scriptedResult = ERROR_DEVICE_NOT_CONNECTED;  // unreadable: centred, no buttons
  EXPECT_EQ(ReadPadOneLater(1), 0);
  EXPECT_EQ(FindAnyInput(2), 0);

  g_input.xinputGetState = saved;
  ShutdownEngine();
}

TEST(InputLifecycle, SeventeenthControllerIsNotAdded)
{
  g_input.padCount = kMaxPads;
  DIDEVICEINSTANCEA instance = {};
  instance.dwSize = sizeof instance;
  EXPECT_EQ(AddDirectInputJoypad(&instance, nullptr), DIENUM_STOP);
  EXPECT_EQ(g_input.padCount, kMaxPads);
  g_input.padCount = 0;
}

}  // namespace
