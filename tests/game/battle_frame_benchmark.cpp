// Time per battle frame at 640 x 480: the frame's update (input, stepping, hit resolution,
// time) and its drawing and presenting with the vertical-blank wait switched off, beside the
// same frame replayed on a bare Direct3D 9 device (goal: within 1.3x of it) and beside the
// update alone, with the presents and paints each engine frame costs (goal: 1 and 0).
// "-software" measures the software screen instead. Runs in a folder that holds the game's art.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include "core/engine.h"
#include "game/game.h"
#include "tests/game/bare_scene.h"
#include "tests/support/bench.h"
#include "tests/support/engine_test.h"

namespace {

const double kGoalOverBare = 1.3;
const int kRounds = 9, kRepeats = 10;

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
  SetVSyncWait(0);
  if (!software) WatchEngineDevice();
  if (StartTestEngine("BattleFrameBenchmark") != 0) return 1;
  SetDrawTarget(DrawTargetBack);
  PrepareGame();
  SeedRandom(0);
  if (software) {
    std::vector<BenchTimes> t = TimeInterleaved({PlayFrame, UpdateOnly}, kRounds, kRepeats);
    PrintRatio("battle frame, software screen", t[0], t[1], "update alone", 0);
    ShutdownEngine();
    return 0;
  }
  PlayFrame();
  RecordEngineFrame(PlayFrame);
  if (OpenBareDevice() < 0) {
    printf("  the bare device could not be made\n");
    ShutdownEngine();
    return 1;
  }
  int presents, paints;
  TakeEngineFrameCounts(&presents, &paints);
  std::vector<BenchTimes> t = TimeInterleaved({PlayFrame, DrawBareFrame, UpdateOnly}, kRounds, kRepeats);
  TakeEngineFrameCounts(&presents, &paints);
  int frames = kRounds * kRepeats + 1;  // the warm-up run too
  PrintRatio("battle frame, device", t[0], t[1], "the same scene, bare device", kGoalOverBare);
  PrintRatio("battle frame, device", t[0], t[2], "update alone", 0);
  printf("  presents per frame %.2f (goal 1), paints per frame %.2f (goal 0)%s\n", (double)presents / frames,
         (double)paints / frames, presents == frames && paints == 0 ? "" : "  MISSED");
  CloseBareDevice();
  ShutdownEngine();
  return 0;
}
