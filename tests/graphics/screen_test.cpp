// Screen modes end to end on the virtual screen: settings before start-up, full screen on the
// 640 x 480 display, the software screen presented through GDI, and mode changes while running.
#include <gtest/gtest.h>
#include "graphics/draw/draw_local.h"
#include "image/image.h"
#include "tests/graphics/fake_device.h"
#include "tests/support/engine_test.h"

namespace {

// None of the three fits a 5-6-5 pixel exactly: 154 >> 3 is 19 and 19 << 3 is 152, 205 becomes 204
// and 50 becomes 48. Checks on a 16-bit screen therefore need a tolerance.
const int kRed = 154, kGreen = 205, kBlue = 50;

class Screen : public ::testing::Test {
 protected:
  void SetUp() override { SetBackdropColor(kRed, kGreen, kBlue); }
  void TearDown() override
  {
    // Asked before the shutdown, after which the answer would always be no. A test that never
    // started the engine, or stopped it itself, has no allocation summary of its own to check.
    bool started = IsEngineRunning();
    ShutdownEngine();
    if (started) {
      EXPECT_NE(ReadLogBytes().find("Total size:0(0.000kb)  Alloc num:0"), std::string::npos) << "no leaks";
    }
    // These settings outlive the engine, so they are put back for the next test. With the engine
    // stopped they are only recorded, and no device has to change.
    SetHardwareRenderingAllowed(1);
    ChangeWindowMode(1);
    SetScreenMode(640, 480, 16, 60);
  }

  static void ExpectBackdropAt(int x, int y)
  {
    RECT r = {x, y, x + 1, y + 1};
    PixelImage image;
    // A failed ASSERT leaves only this helper: the pixel is neither read nor unlocked, and the
    // calling test goes on.
    ASSERT_EQ(LockScreenPixels(&r, &image, -1, 1, 0), 0);
    // A screen pixel is taken as four or two bytes wide. It is read before the unlock, while
    // image.pixels still points at locked memory.
    uint32_t pixel = image.format.bytesPerPixel == 4 ? *(const uint32_t*)image.pixels : *(const uint16_t*)image.pixels;
    int red, green, blue, alpha;
    UnpackColor(&image.format, pixel, &red, &green, &blue, &alpha);
    UnlockScreenPixels();
    // 8 is one step of a 5-bit channel (256 / 32), which also covers green's finer 6 bits; 32-bit
    // pixels must match exactly.
    int tolerance = image.format.bytesPerPixel == 4 ? 0 : 8;
    EXPECT_NEAR(red, kRed, tolerance);
    EXPECT_NEAR(green, kGreen, tolerance);
    EXPECT_NEAR(blue, kBlue, tolerance);
  }
};

TEST_F(Screen, SettingsBeforeStartUpAreOnlyRecorded)
{
  EXPECT_EQ(SetScreenMode(640, 480, 16, 60), 0);
  EXPECT_EQ(SetScreenMode(0, 480, 16, 60), -1);
  EXPECT_EQ(SetScreenMode(640, 480, 24, 60), -1);
  int32_t width, height, bits;
  QueryScreenSizeAndBits(&width, &height, &bits);
  // The two refused calls, width 0 and 24 bits, have left the accepted mode in place.
  EXPECT_TRUE(width == 640 && height == 480 && bits == 16);
  DisplayModeEntry entry;
  // Index -1 and the index equal to the count lie just outside the list on either side; both fill
  // the entry with -1 rather than leave it untouched.
  ReadDisplayModeEntry(&entry, -1);
  EXPECT_TRUE(entry.width == -1 && entry.height == -1 && entry.colorBits == -1 && entry.refreshRate == -1);
  ReadDisplayModeEntry(&entry, CountDisplayModes());
  EXPECT_EQ(entry.width, -1);
  EXPECT_EQ(PresentFrame(), -1) << "nothing to present before start-up";
}

TEST_F(Screen, WindowedDeviceShowsTheBackdrop)
{
  ASSERT_EQ(StartTestEngine("ScreenTest"), 0);
  EXPECT_EQ(IsDeviceInUse(), 1);
  EXPECT_EQ(GetDrawTarget(), DrawTargetFront);
  // Start-up leaves the front as the target, so a test that draws and then presents has to select
  // the back first.
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  EXPECT_EQ(PresentFrame(), 0);
  ExpectBackdropAt(0, 0);
  ExpectBackdropAt(639, 479);
  EXPECT_EQ(SetScreenMode(640, 480, 16, 60), 0) << "a window keeps the desktop's depth: that is no failure";
  EXPECT_EQ(SetScreenMode(320, 240, 32, 0), 0);
  EXPECT_EQ(g_device.screen.width, 320);
  EXPECT_EQ(IsDeviceInUse(), 1);
  EXPECT_EQ(g_draw.targetWidth, 320) << "the draw target was selected again";
}

// What reaches the platform while frames are drawn on the real device: swap-chain presents,
// counted on their way through the call table, and paint messages to the engine's window.
struct FrameCounts {
  int presents = 0, paints = 0;
  // Both originals are null until the test stores them, and the two counting functions call
  // through them, so they must be stored before any frame is drawn with the hooks in.
  decltype(DeviceCallTable::SwapChainPresent) platformPresent = nullptr;
  WNDPROC engineProc = nullptr;
};
// Global because the hooks are plain function pointers and get no argument that could carry the
// counters.
FrameCounts g_counts;

HRESULT CountingPresent(IDirect3DSwapChain9* chain, const RECT* source, const RECT* destination, HWND window,
                        const RGNDATA* dirty, DWORD flags)
{
  ++g_counts.presents;
  return g_counts.platformPresent(chain, source, destination, window, dirty, flags);
}

LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
  if (message == WM_PAINT) ++g_counts.paints;
  return CallWindowProcA(g_counts.engineProc, window, message, w, l);
}

void DrawAFrame()
{
  ClearDrawTarget();
  for (int i = 0; i < 40; ++i) DrawFilledBox(i * 12, i * 8, i * 12 + 60, i * 8 + 40, MakeScreenColor(i * 6, 90, 200));
  PresentFrame();
  // Pumped after the present, so that a paint message the present caused is delivered and counted
  // with its own frame.
  PumpMessages();
}

// Each frame is shown by one present and makes the window repaint nothing: a window that
// repaints on every present presents again from its paint handler.
TEST_F(Screen, AFrameOnTheDeviceIsOnePresentAndNoPaint)
{
  ASSERT_EQ(StartTestEngine("ScreenTest"), 0);
  ASSERT_EQ(IsDeviceInUse(), 1);
  SetDrawTarget(DrawTargetBack);
  for (int i = 0; i < 5; ++i) DrawAFrame();  // the window's first paints come and go
  // Drops the counts of the warm-up. It also clears the saved originals, so it has to come before
  // they are stored.
  g_counts = FrameCounts();
  // Saved before the entry is replaced; the other way round CountingPresent would call itself
  // without end.
  g_counts.platformPresent = g_deviceCalls.SwapChainPresent;
  g_deviceCalls.SwapChainPresent = CountingPresent;
  g_counts.engineProc = (WNDPROC)SetWindowLongPtrA(GetMainWindow(), GWLP_WNDPROC, (LONG_PTR)CountingWindowProc);
  const int frames = 30;
  for (int i = 0; i < frames; ++i) DrawAFrame();
  // Both hooks come out before the checks, so the shutdown in TearDown runs on the engine's own
  // procedure and call table.
  SetWindowLongPtrA(GetMainWindow(), GWLP_WNDPROC, (LONG_PTR)g_counts.engineProc);
  g_deviceCalls.SwapChainPresent = g_counts.platformPresent;
  EXPECT_EQ(g_counts.presents, frames);
  EXPECT_EQ(g_counts.paints, 0);
}

TEST_F(Screen, FullScreenOnTheVirtualDisplay)
{
  // Size and window mode are set while the engine is stopped, so the start itself opens the screen
  // in them.
  SetScreenMode(640, 480, 32, 0);
  ChangeWindowMode(0);
  SetWindowCaption("ScreenTest");
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(IsFullScreen(), 1);
  EXPECT_EQ(IsDeviceInUse(), 1);
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  EXPECT_EQ(PresentFrame(), 0);
  ExpectBackdropAt(320, 240);
  EXPECT_EQ(SetScreenMode(800, 600, 32, 0), -1) << "the display lists no such mode";
  // A refused mode leaves the running screen and its device as they were.
  EXPECT_EQ(g_device.screen.width, 640);
  EXPECT_EQ(IsDeviceInUse(), 1);
}

// 320 x 240 in full screen runs on a 640 x 480 back buffer whose top-left quarter is shown doubled.
TEST_F(Screen, FullScreen320IsEmulatedOn640)
{
  // Installed before the start, so that the device is created through the fake and its present
  // parameters are recorded.
  InstallFakeDevice();
  SetScreenMode(320, 240, 16, 0);
  ChangeWindowMode(0);
  SetWindowCaption("ScreenTest");
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(g_device.screen.width, 640);
  EXPECT_EQ(g_device.screen.height, 480);
  int32_t width, height;
  GetEffectiveScreenSize(&width, &height);
  EXPECT_TRUE(width == 320 && height == 240);
  QueryScreenSizeAndBits(&width, &height, nullptr);
  EXPECT_TRUE(width == 320 && height == 240);
  ASSERT_FALSE(g_fake.presentParams.empty());
  EXPECT_EQ(g_fake.presentParams.back().BackBufferWidth, 640u);
  g_fake.Clear();
  PresentFrame();
  const RecordedCall* present = g_fake.Last("Present", 320);
  ASSERT_NE(present, nullptr) << "the source is the top-left quarter";
  EXPECT_EQ(present->b, 640u) << "shown over the whole screen";
  // Stopped here rather than in TearDown, because the engine must let go of the fake's objects
  // before the platform's calls return. TearDown then finds no running engine and skips the leak
  // check.
  ShutdownEngine();
  RestorePlatformDevice();
  // TearDown resets neither of these, and left on they would carry over into the next start.
  Enable320x240Emulation(0);
  g_device.screen.auto320 = 0;
}

TEST_F(Screen, SoftwareScreenInFullScreen)
{
  // Must come before the start, which chooses between device and software screen.
  ASSERT_EQ(SetHardwareRenderingAllowed(0), 0);
  SetScreenMode(640, 480, 32, 0);
  ChangeWindowMode(0);
  SetWindowCaption("ScreenTest");
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(IsFullScreen(), 1);
  EXPECT_EQ(IsDeviceInUse(), 0);
  EXPECT_NE(ReadLogBytes().find("画面解像度を変更します... 成功しました"), std::string::npos) << "the display mode changed";
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  EXPECT_EQ(PresentFrame(), 0);
  ExpectBackdropAt(320, 240);
}

TEST_F(Screen, SoftwareScreenPresentsThroughGdi)
{
  ASSERT_EQ(SetHardwareRenderingAllowed(0), 0);
  ASSERT_EQ(StartTestEngine("ScreenTest"), 0);
  EXPECT_EQ(IsDeviceInUse(), 0);
  EXPECT_EQ(IsDeviceReady(), 0);
  ASSERT_NE(SoftwareScreen(), nullptr);
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  // Read from the back target before anything is presented; the window itself is checked further
  // down through its own DC.
  ExpectBackdropAt(10, 10);
  EXPECT_EQ(PresentFrame(), 0);
  HDC dc = GetDC(GetMainWindow());
  COLORREF shown = GetPixel(dc, 10, 10);
  ReleaseDC(GetMainWindow(), dc);
  // Pure red fills the top five bits, 31 << 11 = 0xF800. Splitting it must give 255 again, not 31
  // << 3 = 248.
  EXPECT_EQ(MakeScreenColor(255, 0, 0), 0xF800u);
  int32_t r, g, b;
  SplitScreenColor(0xF800, &r, &g, &b);
  EXPECT_TRUE(r == 255 && g == 0 && b == 0);
  // The software screen has 16 bits, so each channel is within one step of 5 or 6 bits.
  EXPECT_NEAR(GetRValue(shown), kRed, 8) << "the window shows the software screen";
  EXPECT_NEAR(GetGValue(shown), kGreen, 4);
  EXPECT_NEAR(GetBValue(shown), kBlue, 8);
}

}  // namespace
