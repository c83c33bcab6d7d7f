// Real key presses, sent by xdotool to the engine's window on the virtual screen, reach
// IsKeyDown, ReadPadState's keyboard mapping and FindAnyInput.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include <vector>
#include "core/core_local.h"
#include "input/input_local.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"

namespace {

const char kCaption[] = "QovraRealKeysTest";
// Far beyond any real delay, however busy the machine: only turns a key that never arrives, or
// an xdotool that never ends, into a failure that names it.
const DWORD kLostAfterMs = 60000;

// The Unix path of a file in the current folder, which Wine maps to drive Z:.
std::string UnixPathHere(const char* name)
{
  char here[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(MAX_PATH, here);
  if (length < 2 || length >= MAX_PATH || (here[0] != 'Z' && here[0] != 'z') || here[1] != ':') return "";
  std::string path = std::string(here + 2) + "\\" + name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Runs the host's xdotool and waits for its exit code. Wine hands back no process handle
// that waits for a Unix program, so a shell writes the code into a file when xdotool ends.
bool RunXdotool(const std::string& arguments)
{
  const char kDone[] = "xdotool.done";
  std::string done = UnixPathHere(kDone);
  if (done.empty()) return false;
  DeleteFileA(kDone);
  std::string command = "Z:\\bin\\sh -c \"/usr/bin/xdotool " + arguments + "; echo $? > '" + done + ".part' && mv '" +
                        done + ".part' '" + done + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  for (DWORD start = GetTickCount(); GetTickCount() - start < kLostAfterMs;) {
    std::ifstream result(kDone);
    int code = -1;
    if (result >> code) {
      result.close();
      DeleteFileA(kDone);
      return code == 0;
    }
    Sleep(10);
  }
  return false;
}

// Pumps until the key reads as wanted; false when it never does.
bool WaitForKey(int keyCode, int wanted)
{
  for (DWORD start = GetTickCount(); GetTickCount() - start < kLostAfterMs;) {
    if (PumpMessages() != 0) return false;
    if (IsKeyDown(keyCode) == wanted) return true;
    Sleep(10);
  }
  return false;
}

class RealKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    ASSERT_EQ(StartTestEngine(kCaption), 0);
    ASSERT_TRUE(RunXdotool(std::string("search --sync --name '^") + kCaption + "$' windowfocus --sync"));
  }
  static void TearDownTestSuite() { ShutdownEngine(); }

  static void Press(const char* key) { ASSERT_TRUE(RunXdotool(std::string("keydown ") + key)); }
  static void Release(const char* key) { ASSERT_TRUE(RunXdotool(std::string("keyup ") + key)); }
};

TEST_F(RealKeys, PressedKeysReadAsDownAndReleasedAsUp)
{
  struct Case { const char* key; std::vector<int> keyCodes; };
  const Case cases[] = {
      {"a", {0x1E}}, {"p", {0x19}}, {"s", {0x1F}}, {"d", {0x20}}, {"z", {0x2C}},
      {"Left", {0xCB}}, {"Right", {0xCD}}, {"Up", {0xC8}}, {"Down", {0xD0}},
      {"Escape", {0x01}}, {"Return", {0x1C, 0x9C}}, {"KP_Enter", {0x1C, 0x9C}},
  };
  for (const Case& c : cases) {
    Press(c.key);
    for (int code : c.keyCodes) EXPECT_TRUE(WaitForKey(code, 1)) << c.key << " as 0x" << std::hex << code;
    EXPECT_EQ(IsKeyDown(0x30), 0) << "B was never pressed";
    Release(c.key);
    for (int code : c.keyCodes) EXPECT_TRUE(WaitForKey(code, 0)) << c.key << " released, 0x" << std::hex << code;
  }
}

// Before Windows Vista the DirectInput keyboard fills the key array; its Enter keys are apart.
TEST_F(RealKeys, DirectInputSourceBeforeVista)
{
  ASSERT_TRUE(g_input.keyboard);
  int32_t osKind = g_window.osKind;
  g_window.osKind = 0x107;
  const struct { const char* key; int down, up; } cases[] = {
      {"a", 0x1E, 0x1F}, {"Escape", 0x01, 0x1C}, {"Return", 0x1C, 0x9C}, {"KP_Enter", 0x9C, 0x1C},
      {"Left", 0xCB, 0x4B},
  };
  for (const auto& c : cases) {
    Press(c.key);
    EXPECT_TRUE(WaitForKey(c.down, 1)) << c.key;
    EXPECT_EQ(IsKeyDown(c.up), 0) << c.key;
    Release(c.key);
    EXPECT_TRUE(WaitForKey(c.down, 0)) << c.key;
  }
  g_window.osKind = osKind;
}

TEST_F(RealKeys, PadOneReadsItsMappedKeysWithoutAPad)
{
  EXPECT_EQ(ReadPadState(0x1001), 0);
  Press("Left");
  Press("x");
  ASSERT_TRUE(WaitForKey(0x2D, 1));
  EXPECT_EQ(ReadPadState(0x1001), 2 | 1 << 5);
  EXPECT_EQ(ReadPadState(0x1000), 2 | 1 << 5);  // pad 0 reads pad 1's mapping
  EXPECT_EQ(ReadPadState(0x1002), 0);           // pad 2 has no keys
  EXPECT_EQ(ReadPadState(1), 0);                // no pad attached, no keys asked for
  Release("x");
  Release("Left");
  ASSERT_TRUE(WaitForKey(0xCB, 0));
  EXPECT_EQ(ReadPadState(0x1001), 0);
}

TEST_F(RealKeys, FindAnyInputReportsTheFirstKeyDown)
{
  ASSERT_TRUE(WaitForKey(0x1E, 0));
  EXPECT_EQ(FindAnyInput(7), 0);
  Press("w");
  ASSERT_TRUE(WaitForKey(0x11, 1));
  EXPECT_EQ(FindAnyInput(1), 0x11);
  EXPECT_EQ(FindAnyInput(6), 0);  // keys not asked for
  Release("w");
  ASSERT_TRUE(WaitForKey(0x11, 0));
  SetHookF10Flag();
  EXPECT_EQ(FindAnyInput(1), 0x44);
  ClearHookF10Flag();
  EXPECT_EQ(FindAnyInput(1), 0);
}

}  // namespace
