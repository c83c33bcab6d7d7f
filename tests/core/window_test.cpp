// The main window: naming from the caption, the double-start check across two processes,
// closing from outside, the aspect rule while sizing, and the window procedure's hand-overs.
#include "core/core_local.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

TEST(Window, CaptionNamesTheClassAndWindow)
{
  ASSERT_EQ(StartTestEngine("WindowTest"), 0);
  HWND window = GetMainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindWindowA("WindowTest", "WindowTest"), window);
  EXPECT_EQ(IsWindowedMode(), 1);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  EXPECT_EQ(GetWindowLongA(window, GWL_STYLE) & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(GetCharSet(), 1);  // any OEM code page but 949, 950 and 936 reads as Shift-JIS
  EXPECT_EQ(ShutdownEngine(), 0);
  EXPECT_FALSE(IsWindow(window));
}

TEST(WindowChild, SecondInstance)
{
  if (!IsChildRun()) GTEST_SKIP() << "runs only as the child of DoubleStartFailsInTheSecondProcess";
  ExitProcess(StartTestEngine("WindowTest") == -1 ? 3 : 0);
}

TEST(Window, DoubleStartFailsInTheSecondProcess)
{
  ASSERT_EQ(StartTestEngine("WindowTest"), 0);
  HWND window = GetMainWindow();
  EXPECT_EQ(RunChildTest("WindowChild.SecondInstance"), 3ul);
  // The running instance keeps its whole log; the refused one adds its line at the end and
  // nothing else, since it checks before anything is set up.
  std::string log = ReadLogWithoutTimes();
  size_t registered = log.find("ウインドウクラスを登録します");
  size_t refused = log.find("ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n");
  EXPECT_NE(registered, std::string::npos) << log;
  ASSERT_NE(refused, std::string::npos) << log;
  EXPECT_LT(registered, refused);
  EXPECT_EQ(log.find("Alloc memory dump"), std::string::npos) << log;
  EXPECT_TRUE(IsWindow(window));  // the first instance's window is left alone
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(ShutdownEngine(), 0);
}

namespace {

// A window procedure that refuses to let its window be made.
LRESULT CALLBACK RefuseCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_NCCREATE) return FALSE;
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// A class of the engine's name registered beforehand makes the engine's own registration
// fail and its window creation run into a procedure that refuses: start-up fails, and
// shutdown still ends the loader, the file handle table and the timer period.
TEST(Window, FailedWindowCreationLeavesAnEmptyLeakReport)
{
  // The first start-up's class name stays for every later one.
  std::string className = g_window.className[0] ? g_window.className : "WindowRefusedTest";
  WNDCLASSA refusing = {};
  refusing.lpfnWndProc = RefuseCreation;
  refusing.hInstance = GetModuleHandleA(nullptr);
  refusing.lpszClassName = className.c_str();
  ASSERT_NE(RegisterClassA(&refusing), 0);
  EXPECT_EQ(StartTestEngine("WindowRefusedTest"), -1);
  std::string log = ReadLogWithoutTimes();
  EXPECT_NE(log.find("ウインドウの作成に失敗しました\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tTotal size:0(0.000kb)  Alloc num:0\r\n"), std::string::npos) << log;
  EXPECT_EQ(g_window.timerPeriod, 0u);
  EXPECT_EQ(g_engine.running, 0);
  EXPECT_EQ(g_engine.starting, 0);
  UnregisterClassA(className.c_str(), GetModuleHandleA(nullptr));
  // The next start-up finds nothing left over.
  ASSERT_EQ(StartTestEngine("WindowTest"), 0);
  EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(Window, ClosedFromOutside)
{
  ASSERT_EQ(StartTestEngine("WindowTest"), 0);
  PostMessageA(GetMainWindow(), WM_CLOSE, 0, 0);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(g_window.ending, 4);
  EXPECT_EQ(g_window.destroyed, 1);
  EXPECT_EQ(IsEndRequested(), 1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(ShutdownEngine(), 0);
  std::string log = ReadLogWithoutTimes();
  EXPECT_NE(log.find("ウインドウを閉じようとしています\r\n"), std::string::npos);
}

TEST(Window, ProcedureHandOvers)
{
  ASSERT_EQ(StartTestEngine("WindowTest"), 0);
  HWND window = GetMainWindow();
  EXPECT_EQ(SendMessageA(window, 0x505, 12, 34), 0);
  EXPECT_NE(ReadLogWithoutTimes().find("通信エラー No.1\r\n"), std::string::npos);
  EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 1);
  EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, SC_MONITORPOWER, 2), 1);
  EXPECT_EQ(ShutdownEngine(), 0);
  EXPECT_EQ(g_window.ending, 1);  // closed by the shutdown itself, not from outside
}

namespace {

struct SizingCase {
  int32_t edge;
  int32_t clientWidth, clientHeight;  // proposed
  int32_t expectWidth, expectHeight;
  double scale;
};

}  // namespace

// Frame 6 x 25 around the client area, a 640 x 480 screen on a 1024 x 768 desktop.
TEST(Window, SizingKeepsTheAspect)
{
  const SizingCase cases[] = {
    {WMSZ_RIGHT, 700, 480, 700, 525, 1.09375},
    {WMSZ_BOTTOMRIGHT, 100, 100, 170, 128, 0.265625},
    {WMSZ_LEFT, 320, 480, 320, 240, 0.5},
    {WMSZ_BOTTOM, 640, 960, 990, 743, 743.0 / 480},  // desktop height 768 - 25 limits the client
    {WMSZ_TOPLEFT, 1280, 500, 1018, 763, 1018.0 / 640},
  };
  for (const SizingCase& c : cases) {
    SizingInput in;
    in.proposed = {100, 50, 100 + c.clientWidth + 6, 50 + c.clientHeight + 25};
    in.edge = c.edge;
    in.frameWidth = 6;
    in.frameHeight = 25;
    in.screenWidth = 640;
    in.screenHeight = 480;
    in.desktopWidth = 1024;
    in.desktopHeight = 768;
    double scale = 0;
    RECT r = ApplySizingRule(in, &scale);
    EXPECT_EQ(r.right - r.left - 6, c.expectWidth) << "edge " << c.edge;
    EXPECT_EQ(r.bottom - r.top - 25, c.expectHeight) << "edge " << c.edge;
    EXPECT_DOUBLE_EQ(scale, c.scale) << "edge " << c.edge;
  }
}

// An activation change that arrives while the pump runs waits for the pump's replay.
TEST(Window, ActivationQueuedInsideThePump)
{
  ASSERT_EQ(StartTestEngine("WindowTest"), 0);
  HWND window = GetMainWindow();
  ASSERT_EQ(g_window.active, 1);
  g_window.insidePump = 1;
  SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(g_window.activations.count, 1);
  EXPECT_EQ(g_window.active, 1);
  g_window.insidePump = 0;
  SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);  // outside the pump: applied at once, no change
  EXPECT_EQ(g_window.active, 1);
  g_window.activations.count = 0;
  g_window.activations.readIndex = g_window.activations.writeIndex;
  SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(g_window.active, 0);
  g_window.active = 1;
  EXPECT_EQ(ChangeWindowMode(1), 0);  // already windowed
  EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(Window, SettingsAndQueries)
{
  ASSERT_EQ(StartTestEngine("WindowTest"), 0);
  EXPECT_EQ(QueryDesktopMode(nullptr, nullptr, nullptr), 0);
  int32_t width = 0, height = 0, bits = 0;
  QueryDesktopMode(&width, &height, &bits);
  EXPECT_EQ(width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(bits, 32);

  g_window.scaleX = 2;
  g_window.scaleY = 0;  // read as 1
  double x = 0, y = 0;
  EXPECT_EQ(GetWindowScale(&x, &y), 2.0);
  EXPECT_EQ(y, 1.0);
  SetCursorPos(g_window.client.left + 100, g_window.client.top + 10);
  int32_t mouseX = 0, mouseY = 0;
  ReadMousePosition(&mouseX, &mouseY);
  EXPECT_EQ(mouseX, 50);
  EXPECT_EQ(mouseY, 10);
  g_window.scaleX = g_window.scaleY = 1;

  std::string longCaption(400, 'c');
  SetWindowCaption(longCaption.c_str());
  char text[512] = "";
  GetWindowTextA(GetMainWindow(), text, sizeof text);
  EXPECT_EQ(std::string(text), std::string(255, 'c'));
  SetWindowCaption("WindowTest");
  EXPECT_EQ(ShutdownEngine(), 0);
}

// A buffer sized before the clipboard grew is refused, never overrun.
TEST(Window, ClipboardReadIsBounded)
{
  ASSERT_EQ(StartTestEngine("WindowTest"), 0);
  WriteClipboardText("short");
  int32_t size = ReadClipboardText(nullptr, 0);
  ASSERT_GE(size, 6);
  std::string buffer(size, 'x');
  EXPECT_EQ(ReadClipboardText(&buffer[0], size), 0);
  EXPECT_STREQ(buffer.c_str(), "short");
  WriteClipboardText("a much longer text than before");
  char small[8];
  memset(small, 'y', sizeof small);
  EXPECT_EQ(ReadClipboardText(small, sizeof small), -1);
  EXPECT_EQ(small[7], 'y');
  OpenClipboard(GetMainWindow());
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(ReadClipboardText(nullptr, 0), -1);
  EXPECT_EQ(ShutdownEngine(), 0);
}
