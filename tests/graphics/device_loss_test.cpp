// A real device loss: the game runs full screen on the 640 x 480 virtual display, a second
// process takes the foreground and gives it back; the graphics come back from their reload
// data with the same handles and the same pixels.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>
#include "graphics/graphics_local.h"
#include "image/image.h"
#include "tests/graphics/pixel_fixtures.h"
#include "tests/support/engine_test.h"

namespace {

const char kCaption[] = "DeviceLossTest";

// Four coloured quarters of a 16 x 16 image.
uint32_t QuarterColor(int x, int y)
{
  const uint32_t colours[4] = {0xDC0000, 0x00DC00, 0x0000DC, 0xDCDCDC};
  return colours[(y >= 8) * 2 + (x >= 8)];
}

std::vector<uint32_t> DrawAndRead(int32_t sheet, int32_t cell)
{
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphic(10, 10, sheet, 1), 0);
  EXPECT_EQ(DrawGraphic(40, 10, cell, 1), 0);
  return ReadScreenArea(RECT{0, 0, 64, 32});
}

// The second process: a window of its own in the foreground for a while, then the game's back.
TEST(DeviceLoss, TakeForeground)
{
  if (IsChildRun()) HoldForeground(kCaption);
}

TEST(DeviceLoss, FullScreenFocusLossRestoresEveryGraphic)
{
  if (IsChildRun()) return;
  WriteBmp24("quarters.bmp", 16, 16, QuarterColor);
  SetScreenMode(640, 480, 32, 0);
  ChangeWindowMode(0);
  SetWindowCaption(kCaption);
  ASSERT_EQ(StartEngine(), 0);
  ASSERT_EQ(IsFullScreen(), 1);
  int32_t sheet = LoadGraphicFile("quarters.bmp", 0);
  int32_t cell = DeriveGraphic(8, 8, 8, 8, sheet);
  ASSERT_NE(cell, -1);
  std::vector<uint32_t> before = DrawAndRead(sheet, cell);
  ASSERT_EQ(before[10 * 64 + 10], 0xDC0000u);
  PresentFrame();

  bool released = LoseDeviceToForegroundTaker("DeviceLoss.TakeForeground");
  ASSERT_TRUE(released) << "the device was never given up";
  ASSERT_TRUE(IsAppActive());
  ASSERT_EQ(IsDeviceReady(), 1);
  EXPECT_EQ(IsGraphicHandleReady(sheet), 1);
  EXPECT_EQ(IsGraphicHandleReady(cell), 1);
  EXPECT_EQ(DrawAndRead(sheet, cell), before);
  ShutdownEngine();
  std::string log = ReadLogWithoutTimes();
  EXPECT_NE(log.find("グラフィックを復帰します"), std::string::npos);
  EXPECT_NE(log.find("グラフィックの復帰が完了しました"), std::string::npos);
}

}  // namespace
