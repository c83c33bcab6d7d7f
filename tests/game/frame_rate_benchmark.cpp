// The game's frame rate as a player meets it: the real scene loop, vertical-blank wait on, run
// for ten seconds on the title and ten in a fight (a fight that ends starts again). Prints
// frames (presents) per second and the spread of the frame times (the 10th to the 90th
// percentile over the median; a pass that presents twice, as a hit's flash does, counts as two
// frames of half its time). Goal: 60 frames a second with a spread under 10%. "-software" runs
// the software screen. Runs in a folder that holds the game's art.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include "core/engine.h"
#include "game/game.h"
#include "graphics/graphics_local.h"
#include "tests/support/engine_test.h"

namespace {

const double kSeconds = 10, kGoalFps = 59.5, kGoalSpread = 0.10;

double Percentile(std::vector<double> values, double fraction)
{
  std::sort(values.begin(), values.end());
  return values[(size_t)(fraction * (values.size() - 1))];
}

// Runs the scene loop for kSeconds; keep holds the loop on its scene.
void MeasureScene(const char* what, void (*keep)())
{
  std::vector<double> frames;
  uint64_t start = GetTickUs(), last = start, firstPresent = g_device.vblank.presents;
  while (GetTickUs() - start < kSeconds * 1e6) {
    keep();
    uint64_t presents = g_device.vblank.presents;
    RunCurrentScene();  // which presents last: the time taken here is when the frame was shown
    uint64_t now = GetTickUs(), shown = std::max<uint64_t>(g_device.vblank.presents - presents, 1);
    for (uint64_t i = 0; i < shown; ++i) frames.push_back((now - last) / 1000.0 / shown);
    last = now;
    PumpMessages();
  }
  double fps = (g_device.vblank.presents - firstPresent) / ((last - start) / 1e6);
  double median = Percentile(frames, 0.5);
  double spread = (Percentile(frames, 0.9) - Percentile(frames, 0.1)) / median;
  bool met = fps >= kGoalFps && spread < kGoalSpread;
  printf("  %-12s %6.1f frames/s  frame %5.2f ms  spread %4.1f%%  (goal 60 frames/s, spread < %.0f%%)%s\n", what, fps,
         median, spread * 100, kGoalSpread * 100, met ? "" : "  MISSED");
}

void StayOnTitle() { g_game.scene = GameScene::Title; }

void KeepFighting()
{
  if (g_game.scene == GameScene::Battle) return;
  ResetBattle(&g_game.battle);
  g_game.scene = GameScene::Battle;
}

}  // namespace

int main(int argc, char** argv)
{
  bool software = argc > 1 && strcmp(argv[1], "-software") == 0;
  SetScreenMode(640, 480, 16, 60);
  if (software) SetHardwareRenderingAllowed(0);
  if (StartTestEngine("FrameRateBenchmark") != 0) return 1;
  SetDrawTarget(DrawTargetBack);
  PrepareGame();
  printf("  screen: %s\n", software ? "software" : "device");
  MeasureScene("title", StayOnTitle);
  MeasureScene("fight", KeepFighting);
  ShutdownEngine();
  return 0;
}
