// A fresh game for each test: the state record cleared, the tables filled with the fake
// engine's handles, the fight reset, and the calls of that start-up forgotten.
#pragma once
#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include "game/game.h"
#include "tests/game/fake_engine.h"

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ResetFakeEngine();
    g_game = GameGlobals();
    FillMotionDefaults();
    PrepareGame();
    g_fake.calls.clear();
  }

  BattleRecord& battle() { return g_game.battle; }
  Fighter& player() { return g_game.battle.player; }
  Fighter& enemy() { return g_game.battle.enemy; }
};

// A sequence of rows as (row, frames spent in it) runs, for comparing whole motions.
using RowRuns = std::vector<std::pair<int32_t, int32_t>>;

inline void AppendRow(RowRuns* runs, int32_t row)
{
  if (!runs->empty() && runs->back().first == row) ++runs->back().second;
  else runs->push_back({row, 1});
}
