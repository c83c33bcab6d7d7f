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

HANDLE StartForegroundTaker()
{
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command = std::string("\"") + self + "\" --gtest_filter=DeviceLoss.TakeForeground";
  SetEnvironmentVariableA("QOVRA_CHILD_TEST", "1");
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableA("QOVRA_CHILD_TEST", nullptr);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

void PumpFor(DWORD ms)
{
  for (DWORD start = GetTickCount(); GetTickCount() - start < ms;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(10);
  }
}

// The second process: a window of its own in the foreground for a while, then the game's back.
TEST(DeviceLoss, TakeForeground)
{
  if (!IsChildRun()) return;
  HWND window = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "Foreground", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  PumpFor(2000);
  HWND game = FindWindowA(nullptr, kCaption);
  DestroyWindow(window);
  if (game) {
    SetForegroundWindow(game);
    ShowWindow(game, SW_RESTORE);
  }
  PumpFor(500);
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

  HANDLE taker = StartForegroundTaker();
  ASSERT_NE(taker, nullptr);
  bool released = false;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
    if (PumpMessages() != 0) break;
    released |= !IsDeviceReady();
    if (WaitForSingleObject(taker, 0) == WAIT_OBJECT_0 && IsAppActive() && IsDeviceReady()) break;
    Sleep(10);
  }
  CloseHandle(taker);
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
