// A game with RankPostTool replaced: every command line the game would run is recorded, and
// each run ends the way the test scripts it, without starting a process.
#pragma once
#include <windows.h>
#include <deque>
#include <fstream>
#include <string>
#include <vector>
#include "tests/game/game_fixture.h"

struct FakeRankPostRun {
  std::string commandLine;
  uint32_t waitMilliseconds;
};

struct FakeRankPost {
  std::vector<FakeRankPostRun> runs;
  std::deque<RankPostOutcome> outcomes;  // taken in order; past them a run exits with 0
  std::string rows;                      // what a getRanking run that exits with 0 writes
};
inline FakeRankPost g_fakeRankPost;

inline void WriteRankingFile(const std::string& bytes) { std::ofstream("rankingData.dat", std::ios::binary) << bytes; }

inline RankPostOutcome FakeRunRankPost(const std::string& commandLine, uint32_t waitMilliseconds)
{
  g_fakeRankPost.runs.push_back({commandLine, waitMilliseconds});
  RankPostOutcome outcome = {RankPostEnd::Exited, 0};
  if (!g_fakeRankPost.outcomes.empty()) {
    outcome = g_fakeRankPost.outcomes.front();
    g_fakeRankPost.outcomes.pop_front();
  }
  bool wroteRows = outcome.end == RankPostEnd::Exited && outcome.exitCode == 0;
  if (wroteRows && commandLine.find(" getRanking ") != std::string::npos) WriteRankingFile(g_fakeRankPost.rows);
  return outcome;
}

// A colour as the fake engine's MakeScreenColor makes it.
inline int32_t FakeColour(int32_t r, int32_t g, int32_t b) { return (int32_t)(r << 16 | g << 8 | b); }
const int32_t kFakeWhite = FakeColour(255, 255, 255);

class RankingTest : public GameTest {
 protected:
  void SetUp() override
  {
    GameTest::SetUp();
    g_fakeRankPost = FakeRankPost();
    g_game.runRankPost = FakeRunRankPost;
    DeleteFileA("rankingData.dat");
  }
  // One pass of the scene loop: the scene's handler run with these keys down; its calls.
  std::vector<FakeCall> Pass(std::set<int32_t> keys = {})
  {
    g_fake.keysDown = keys;
    g_fake.calls.clear();
    RunCurrentScene();
    return g_fake.calls;
  }
};
