// The game's own art through the engine: the title, cells cut from the fighters' sheets and
// the cursor frames, loaded and drawn on the device and on the software screen. Each run saves
// its screen as a BMP beside the test (game_art_device.bmp, game_art_software.bmp).
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "graphics/graphics.h"
#include "tests/graphics/pixel_fixtures.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"

namespace {

const uint32_t kBackdrop = 0x102030;
const RECT kScreen = {0, 0, 640, 480};
std::vector<uint32_t> g_shot;

uint32_t ShotColor(int x, int y) { return g_shot[y * 640 + x]; }

int CountNot(const std::vector<uint32_t>& pixels, const RECT& area, uint32_t colour)
{
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) n += pixels[y * 640 + x] != colour;
  return n;
}

// Title in the top half, fighter cells and cursor frames over the backdrop in the bottom half.
std::vector<uint32_t> DrawGameArt()
{
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  int32_t title = LoadGraphicFile("tytle.png", 0);
  int32_t player = LoadGraphicFile("jikyara.png", 0), enemy = LoadGraphicFile("teki.png", 0);
  int32_t cursor = LoadGraphicFile("cur.png", 0);
  EXPECT_NE(title, -1);
  EXPECT_NE(player, -1);
  EXPECT_NE(enemy, -1);
  EXPECT_NE(cursor, -1);
  EXPECT_EQ(DrawGraphicStretched(0, 0, 640, 240, title, 0), 0);
  for (int i = 0; i < 4; ++i) {
    int32_t cell = DeriveGraphic(128 * (i % 2), 0, 128, 128, i < 2 ? player : enemy);
    EXPECT_EQ(DrawGraphic(10 + 150 * i, 250, cell, 1), 0);
    DeleteGraphic(cell);
  }
  for (int i = 0; i < 4; ++i) {
    int32_t frame = DeriveGraphic(0, 24 * i, 48, 24, cursor);
    EXPECT_EQ(DrawGraphic(10 + 60 * i, 420, frame, 1), 0);
    DeleteGraphic(frame);
  }
  std::vector<uint32_t> shot = ReadScreenArea(kScreen);
  for (int32_t g : {title, player, enemy, cursor}) DeleteGraphic(g);
  return shot;
}

void RunScene(bool device, const char* shotName)
{
  SetScreenMode(640, 480, 32, 60);
  SetBackdropColor(kBackdrop >> 16, kBackdrop >> 8 & 0xFF, kBackdrop & 0xFF);
  if (!device) SetHardwareRenderingAllowed(0);
  ASSERT_EQ(StartTestEngine("GameArtTest"), 0);
  ASSERT_EQ(IsDeviceInUse(), device ? 1 : 0);
  g_shot = DrawGameArt();
  ASSERT_EQ(g_shot.size(), 640u * 480u);
  WriteBmp24(shotName, 640, 480, ShotColor);
  // The title covers its half; the cells and cursors show over the backdrop.
  EXPECT_EQ(CountNot(g_shot, RECT{0, 0, 640, 240}, kBackdrop), 640 * 240);
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(CountNot(g_shot, RECT{10 + 150 * i, 250, 138 + 150 * i, 378}, kBackdrop), 128 * 128 / 10) << i;
    EXPECT_GT(CountNot(g_shot, RECT{10 + 60 * i, 420, 58 + 60 * i, 444}, kBackdrop), 48 * 24 / 10) << i;
  }
  ShutdownEngine();
}

TEST(GameArt, DrawnOnTheDevice)
{
  if (!IsChildRun()) return;
  RunScene(true, "game_art_device.bmp");
}

TEST(GameArt, DrawnOnTheSoftwareScreen)
{
  if (!IsChildRun()) return;
  RunScene(false, "game_art_software.bmp");
}

std::vector<uint8_t> ReadFileBytes(const char* name)
{
  std::vector<uint8_t> bytes;
  FILE* f = fopen(name, "rb");
  if (!f) return bytes;
  for (int c; (c = fgetc(f)) != EOF;) bytes.push_back((uint8_t)c);
  fclose(f);
  return bytes;
}

// Each screen needs an engine of its own, so each runs in a child process. The screenshots
// agree but for the art's half-transparent edges (the software screen blends them at its
// own precision) and rows of the halved title that fall on texel edges: under 1%.
TEST(GameArt, BothScreensShowTheArt)
{
  if (IsChildRun()) return;
  EXPECT_EQ(RunChildTest("GameArt.DrawnOnTheDevice"), 0u);
  EXPECT_EQ(RunChildTest("GameArt.DrawnOnTheSoftwareScreen"), 0u);
  std::vector<uint8_t> device = ReadFileBytes("game_art_device.bmp"), software = ReadFileBytes("game_art_software.bmp");
  ASSERT_EQ(device.size(), 54u + 640 * 480 * 3);
  ASSERT_EQ(device.size(), software.size());
  int differ = 0;
  for (size_t i = 54; i < device.size(); i += 3) differ += memcmp(&device[i], &software[i], 3) != 0;
  EXPECT_LT(differ, 640 * 480 / 100);
}

}  // namespace
