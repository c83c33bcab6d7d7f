// Input starts and ends with the engine, with its log lines; set-up after shutdown keeps the
// pad mapping; without DirectInput the plain Windows path serves.
#include <gtest/gtest.h>
#include <string>
#include "input/input_local.h"
#include "tests/support/engine_test.h"

namespace {

bool LogHas(const std::string& text) { return ReadLogWithoutTimes().find(text) != std::string::npos; }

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
  EXPECT_TRUE(LogHas("パッドの数は 0 個です\r\n"));
  EXPECT_TRUE(LogHas("入力関連の初期化をしました\r\n"));
  EXPECT_EQ(IsKeyDown(KeyEscape), 0);
  EXPECT_EQ(ReadPadState(0x1001), 0);
  ShutdownEngine();
  EXPECT_TRUE(LogHas("入力関連の終了処理... 完了\r\n"));
  EXPECT_EQ(g_input.directInputUnavailable, 1) << "remembered for the life of the process";
}

}  // namespace
