// Time per battle frame at 640 x 480: the frame's update (input, stepping, hit resolution,
// time) and its drawing and presenting with the vertical-blank wait switched off, beside the
// update alone. Goal: a whole frame under 2 ms on the device. "-software" measures the
// software screen instead. Runs in a folder that holds the game's art.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include "core/engine.h"
#include "game/game.h"
#include "tests/support/bench.h"
#include "tests/support/engine_test.h"

namespace {

const double kGoalMicroseconds = 2000;

// A fight that ends starts again, so every timed frame is a frame of a running fight.
void KeepFighting()
{
  if (JudgeBattle(&g_game.battle) != BattleOutcome::Ongoing) ResetBattle(&g_game.battle);
}

void PlayFrame()
{
  AdvanceBattleFrame();
  DrawBattleScreen();
  KeepFighting();
}

void UpdateOnly()
{
  AdvanceBattleFrame();
  KeepFighting();
}

}  // namespace

int main(int argc, char** argv)
{
  bool software = argc > 1 && strcmp(argv[1], "-software") == 0;
  SetScreenMode(640, 480, 16, 60);
  if (software) SetHardwareRenderingAllowed(0);
  if (StartTestEngine("BattleFrameBenchmark") != 0) return 1;
  SetDrawTarget(DrawTargetBack);
  SetVSyncWait(0);
  PrepareGame();
  SeedRandom(0);
  std::vector<BenchTimes> t = TimeInterleaved({PlayFrame, UpdateOnly}, 9, 10);
  const char* screen = software ? "software screen" : "device";
  char what[64];
  snprintf(what, sizeof what, "battle frame, %s", screen);
  PrintRatio(what, t[0], t[1], "update alone", 0);
  double median = t[0].Median() * 1e6;
  if (!software)
    printf("  goal: a frame under %.0f us on the device: %.0f us%s\n", kGoalMicroseconds, median,
           median < kGoalMicroseconds ? "" : "  MISSED");
  ShutdownEngine();
  return 0;
}
