// The fighters' motion tables, the battle keys and how each fighter steps through its rows.
#include <map>
#include "tests/game/game_fixture.h"

namespace {

using Motion = GameTest;

// Steps the player n frames with one input and returns the rows it was in after each frame.
RowRuns StepPlayer(Fighter* fighter, BattleInput input, int32_t gauge, int32_t frames)
{
  RowRuns runs;
  for (int32_t i = 0; i < frames; ++i) {
    // Each step gets the same gauge, as nothing here lowers it. The row is noted after the step,
    // so the frame on which the first row was entered is missing from its run: row 0 lasts three
    // frames but shows as two.
    StepPlayerMotion(fighter, input, gauge);
    AppendRow(&runs, fighter->state.entry);
  }
  return runs;
}

// Which derived handle came from which cell of which sheet, by the fake's call record.
std::map<int32_t, std::pair<std::string, SheetCell>> CellsOfHandles()
{
  std::map<int32_t, std::pair<std::string, SheetCell>> cells;
  std::map<int32_t, std::string> sheets;
  for (const FakeCall& call : g_fake.calls) {
    // One pass is enough because a sheet is loaded before it is cut. A load keeps its new handle
    // in args[1]; a cut keeps its source sheet in args[4] and its own handle in args[5], after the
    // cell's x and y in args[0] and args[1].
    if (call.name == "loadGraphic") sheets[call.args[1]] = call.text;
    if (call.name == "derive") cells[call.args[5]] = {sheets[call.args[4]], {call.args[0], call.args[1]}};
  }
  return cells;
}

TEST_F(Motion, StartUpLoadsInOrderAndCutsEveryCell)
{
  // The fixture has already prepared the game once and cleared the calls, so the start-up is run
  // again to have its calls on record.
  ResetFakeEngine();
  PrepareGame();
  std::vector<std::string> loads;
  for (const FakeCall& call : g_fake.calls)
    if (call.name == "loadGraphic" || call.name == "loadSound") loads.push_back(call.text);
  EXPECT_EQ(loads, (std::vector<std::string>{"jikyara.png", "teki.png", "tytle.png", "menu.png",
                                             "jimen.png", "cur.png", "tovimar_vector_color.png",
                                             "zq5_hit005.wav", "zq5_hit004.wav", "zq5_pon002.wav",
                                             "zq5_metalhit001.wav", "zq5_slidedoor002.wav",
                                             "game_orvandel_1_battle01.ogg"}));
  for (const FakeCall& call : FakeCallsNamed("loadSound")) EXPECT_EQ(call.args, (std::vector<int32_t>{3, -1}));
  std::vector<int32_t> volumes;
  for (const FakeCall& call : FakeCallsNamed("volume")) volumes.push_back(call.args[0]);
  // The volume comes first in the recorded arguments and the sound second. The sixth and last call
  // is the quiet one, and the next check ties it to the music.
  EXPECT_EQ(volumes, (std::vector<int32_t>{255, 255, 255, 255, 255, 5}));
  EXPECT_EQ(FakeCallsNamed("volume").back().args[1], g_game.musicSound);

  std::vector<FakeCall> derived = FakeCallsNamed("derive");
  // Cuts 0 to 36 are the fighters' 128 by 128 frames. Cuts 37 to 40 are four 48 by 24 strips
  // stacked downwards, the last at y = 72. Only the first four arguments are compared there, which
  // leaves out the source and the new handle.
  ASSERT_EQ(derived.size(), 18u + 19u + 4u);
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_EQ(std::vector<int32_t>(derived[37 + i].args.begin(), derived[37 + i].args.begin() + 4),
              (std::vector<int32_t>{0, 24 * i, 48, 24}));
  for (int32_t i = 0; i < 37; ++i) {
    EXPECT_EQ(derived[i].args[2], 128);
    EXPECT_EQ(derived[i].args[3], 128);
  }
  EXPECT_EQ(player().state.stunEntry, 11);
  EXPECT_EQ(player().state.guardHitEntry, 30);
  EXPECT_EQ(enemy().state.stunEntry, 26);
  EXPECT_EQ(enemy().state.guardHitEntry, 0);
}

// Each row shows the frame cut from its own cell; rows never entered keep the defaults.
TEST_F(Motion, RowsShowTheFramesOfTheirCells)
{
  ResetFakeEngine();
  PrepareGame();
  auto cells = CellsOfHandles();
  struct Case { bool isPlayer; int32_t row; int32_t x, y; };
  const Case cases[] = {
    {true, 0, 0, 0}, {true, 4, 0, 0}, {true, 5, 128, 0}, {true, 11, 0, 128}, {true, 12, 128, 128},
    {true, 14, 128, 256}, {true, 21, 256, 384}, {true, 29, 640, 512}, {true, 30, 256, 256},
    {true, 48, 384, 512}, {false, 1, 128, 0}, {false, 14, 384, 384}, {false, 16, 640, 384},
    {false, 21, 256, 512}, {false, 25, 768, 512}, {false, 27, 128, 128}, {false, 36, 512, 512}};
  for (const Case& c : cases) {
    const Fighter& fighter = c.isPlayer ? player() : enemy();
    auto found = cells.find(fighter.table.rows[c.row].frame);
    // This must be an ASSERT: the lines below read through the iterator, which they may not do at
    // the end of the map.
    ASSERT_NE(found, cells.end()) << c.row;
    EXPECT_EQ(found->second.first, c.isPlayer ? "jikyara.png" : "teki.png") << c.row;
    EXPECT_EQ(found->second.second.x, c.x) << c.row;
    EXPECT_EQ(found->second.second.y, c.y) << c.row;
  }
  const std::pair<Fighter*, int32_t> unused[] = {{&player(), 49}, {&player(), 63}, {&enemy(), 5},
                                                 {&enemy(), 10}, {&enemy(), 37}};
  for (auto [fighter, row] : unused) {
    const MotionEntry& entry = fighter->table.rows[row];
    EXPECT_EQ(entry.frame, 0);
    EXPECT_EQ(entry.duration, 0);
    EXPECT_EQ(entry.kind, MotionKind::Neutral);
    EXPECT_EQ(entry.stunThreshold, 10);
    EXPECT_EQ(entry.next, 0);
    EXPECT_EQ(entry.nextOnLight, -1);
    EXPECT_EQ(entry.nextOnHeavy, -1);
    EXPECT_EQ(entry.nextOnGuard, -1);
  }
}

TEST_F(Motion, BattleKeysReportPressesAndHeldGuard)
{
  using K = std::set<int32_t>;
  const int32_t A = kKeyLight, S = kKeyHeavy, D = kKeyGuard;
  const BattleInput N = BattleInput::None, L = BattleInput::Light, H = BattleInput::Heavy,
                    G = BattleInput::Guard;
  struct Case { const char* what; std::vector<K> frames; std::vector<BattleInput> expected; };
  // The expected values fit a single remembered key. With A and S both held, reporting one makes
  // the other count as new, so they alternate. Guard is reported on each frame it is down and
  // replaces the remembered key, so A counts as new again after D is released.
  const Case cases[] = {
    {"D held", {{D}, {D}, {D}}, {G, G, G}},
    {"A held", {{A}, {A}, {A}}, {L, N, N}},
    {"A pressed twice", {{A}, {}, {A}}, {L, N, L}},
    {"A and S held alternate", {{A, S}, {A, S}, {A, S}, {A, S}}, {L, H, L, H}},
    {"S held, then A added", {{S}, {S, A}, {S, A}}, {H, L, H}},
    {"D before A before S", {{D, A, S}, {A, S}}, {G, L}},
    {"releasing D while A is held", {{A}, {A, D}, {A}}, {L, G, L}},
    {"A kept while held, cleared when released", {{A}, {A}, {}, {A}}, {L, N, N, L}},
  };
  for (const Case& c : cases) {
    // Without this a key left from the case before would swallow the first press: "A held" ends
    // with Light remembered, and "A pressed twice" begins with A.
    g_game.lastKey = BattleInput::None;
    std::vector<BattleInput> got;
    for (const K& keys : c.frames) {
      g_fake.keysDown = keys;
      got.push_back(ReadBattleInput());
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST_F(Motion, IdleRowsLoopThreeFramesEach)
{
  RowRuns runs = StepPlayer(&player(), BattleInput::None, 100, 34);
  // 34 steps split into 2 for the rest of row 0, 10 rows of 3, and 2 after the return to row 0.
  RowRuns expected = {{0, 2}};
  for (int32_t row = 1; row <= 10; ++row) expected.push_back({row, 3});
  expected.push_back({0, 2});
  EXPECT_EQ(runs, expected);
}

TEST_F(Motion, PlayerAttacksAndGuardRunThroughTheirRows)
{
  struct Case { const char* what; BattleInput input; RowRuns expected; };
  const Case cases[] = {
    {"light", BattleInput::Light, {{0, 2}, {19, 3}, {41, 4}, {20, 6}, {21, 3}, {45, 4}, {22, 6}, {23, 11}, {0, 1}}},
    {"heavy", BattleInput::Heavy, {{0, 2}, {24, 3}, {42, 9}, {25, 11}, {26, 6}, {27, 3}, {46, 9}, {28, 11}, {29, 11}, {0, 1}}},
    {"guard", BattleInput::Guard, {{0, 2}, {13, 2}, {40, 5}, {14, 6}, {15, 3}, {16, 6}, {17, 6}, {18, 6}, {0, 1}}},
  };
  for (const Case& c : cases) {
    EnterMotionRow(&player(), 0);
    RowRuns runs;
    // Stops once as many runs as expected have begun, so the closing row 0 shows a single frame.
    for (int32_t frame = 0; runs.size() < c.expected.size(); ++frame) {
      // The key is let go after the third step so that no follow-up is taken later. A Light still
      // held when row 22 runs out would lead to row 31 instead of 23.
      BattleInput input = frame < 3 ? c.input : BattleInput::None;  // taken when row 0 runs out
      StepPlayerMotion(&player(), input, 100);
      AppendRow(&runs, player().state.entry);
    }
    EXPECT_EQ(runs, c.expected) << c.what;
  }
}

// The just-guard window covers the 8th to 13th frames after the guard began.
TEST_F(Motion, JustGuardWindow)
{
  // Entering row 13 is itself the first frame, so loop frame 7 is the 8th. Rows 13 and 40 take 2 +
  // 5 = 7 frames, and the window is the 6 frames of row 14 that follow.
  EnterMotionRow(&player(), 13);
  for (int32_t frame = 1; frame <= 15; ++frame) {
    StepPlayerMotion(&player(), BattleInput::None, 100);
    EXPECT_EQ(player().state.kind == MotionKind::JustGuard, frame >= 7 && frame <= 12) << frame;
  }
}

TEST_F(Motion, InputSuccessorNeedsTheGaugeForItsCost)
{
  struct Case { int32_t row; BattleInput input; int32_t gauge; int32_t expectedRow; int expectedResult; };
  // The gauge cases sit on both sides of each cost: 9 and 10 for Light, 24 and 25 for Heavy, 1 and
  // 2 for Guard. The result is 1 only when the input's successor is taken, which is how row 15
  // entering itself is told from an ordinary move. Rows 21 and 11 refuse the input even with a
  // gauge of 100.
  const Case cases[] = {
    {0, BattleInput::Light, 9, 1, 0},   {0, BattleInput::Light, 10, 19, 1},
    {0, BattleInput::Heavy, 24, 1, 0},  {0, BattleInput::Heavy, 25, 24, 1},
    {15, BattleInput::Guard, 2, 15, 1}, {15, BattleInput::Guard, 1, 16, 0},
    {30, BattleInput::Guard, 0, 30, 1}, {22, BattleInput::Light, 10, 31, 1},
    {29, BattleInput::Heavy, 25, 35, 1}, {21, BattleInput::Light, 100, 45, 0},
    {11, BattleInput::Guard, 100, 12, 0}};
  for (const Case& c : cases) {
    EnterMotionRow(&player(), c.row);
    player().state.counter = player().state.duration;  // the row runs out on this step
    EXPECT_EQ(StepPlayerMotion(&player(), c.input, c.gauge), c.expectedResult) << c.row;
    EXPECT_EQ(player().state.entry, c.expectedRow) << c.row;
    EXPECT_EQ(player().state.counter, 0);
  }
}

TEST_F(Motion, EnemyChoosesByItsGaugeOnReturningToRowZero)
{
  struct Case { int32_t gauge; int32_t random; int32_t range; int32_t row; };
  // Above 50 the enemy draws 0 or 1 and goes to row 3 or 4. From 31 to 50 it draws 0 to 2 and from
  // 0 to 30 it draws 0 or 1, and the draw is the row itself. The gauges 51, 50, 31 and 30 pin down
  // the borders.
  const Case cases[] = {{100, 0, 1, 3}, {51, 1, 1, 4}, {50, 2, 2, 2}, {31, 0, 2, 0},
                        {30, 1, 1, 1}, {0, 0, 1, 0}};
  for (const Case& c : cases) {
    g_fake.randomRanges.clear();
    g_fake.scriptedRandom = {c.random};
    EnterMotionRow(&enemy(), 17);
    // Row 17 runs out on the next step, so one step makes the choice.
    enemy().state.counter = 10;
    EXPECT_EQ(StepEnemyMotion(&enemy(), c.gauge), 1);
    EXPECT_EQ(enemy().state.entry, c.row) << c.gauge;
    EXPECT_EQ(g_fake.randomRanges, std::vector<int32_t>{c.range}) << c.gauge;
  }
}

TEST_F(Motion, EnemyHeavyAttackChain)
{
  EnterMotionRow(&enemy(), 4);
  // The frame on which row 4 was entered is counted here, so unlike the player's runs the first
  // one has its full length.
  RowRuns runs = {{4, 1}};
  int32_t newRows = 0;
  g_fake.scriptedRandom = {0};
  while (runs.size() < 13) {
    newRows += StepEnemyMotion(&enemy(), 20);
    AppendRow(&runs, enemy().state.entry);
  }
  EXPECT_EQ(runs, (RowRuns{{4, 6}, {18, 6}, {19, 3}, {35, 4}, {20, 6}, {21, 21}, {22, 6},
                           {23, 3}, {36, 4}, {24, 16}, {25, 11}, {32, 11}, {0, 1}}));
  // Thirteen rows but twelve changes, since row 4 was entered before the loop. The single draw
  // falls on the return to row 0.
  EXPECT_EQ(newRows, 12);
  EXPECT_EQ(g_fake.randomRanges, std::vector<int32_t>{1});
}

TEST_F(Motion, StunRestartsWhenEnteredAgain)
{
  // Starts inside the second stun row, so a stun that merely carried on would show row 12 or a
  // counter above 0.
  EnterMotionRow(&player(), 12);
  player().state.counter = 9;
  EnterStunMotion(&player());
  EXPECT_EQ(player().state.entry, 11);
  EXPECT_EQ(player().state.counter, 0);
  EXPECT_EQ(player().state.kind, MotionKind::Stunned);
  EXPECT_EQ(player().state.duration, 15);
  EXPECT_EQ(player().state.frame, player().table.rows[11].frame);
}

// Battle frames with an enemy that stands idle: how the buffered key reaches the player's rows.
class BufferedInput : public GameTest {
 protected:
  void SetUp() override
  {
    GameTest::SetUp();
    enemy().table.rows[0].duration = 100000;
    // The state holds its own copy of the row's duration, taken on entry, so the longer one counts
    // only after row 0 is entered again.
    EnterMotionRow(&enemy(), 0);
  }

  // Runs frames with the given keys down and returns the player's rows.
  RowRuns Frames(std::set<int32_t> keys, int32_t count)
  {
    RowRuns runs;
    // The keys stay down for all the frames of this call. Nothing is reset between calls, so
    // successive calls form one timeline.
    g_fake.keysDown = keys;
    for (int32_t i = 0; i < count; ++i) {
      AdvanceBattleFrame();
      AppendRow(&runs, player().state.entry);
    }
    return runs;
  }
};

TEST_F(BufferedInput, PressDuringAnAttackWaitsForAFollowUpRow)
{
  Frames({kKeyLight}, 1);
  Frames({}, 2);                      // row 0 runs out: the light attack starts
  EXPECT_EQ(player().state.entry, 19);
  Frames({kKeyLight}, 1);             // pressed in row 19, which has no follow-up
  EXPECT_EQ(g_game.inputBuffer, BattleInput::Light);
  RowRuns runs = Frames({}, 30);
  // Row 19 shows one frame because its first two passed in the calls above. The press stays
  // buffered through five rows and is used when row 22 runs out, leading to row 31.
  EXPECT_EQ(runs, (RowRuns{{19, 1}, {41, 4}, {20, 6}, {21, 3}, {45, 4}, {22, 6}, {31, 3}, {43, 3}}));
  EXPECT_EQ(g_game.inputBuffer, BattleInput::None);
  // The pad is read once a frame: 1 + 2 + 1 + 30.
  EXPECT_EQ(g_fake.padReads, 34);
}

TEST_F(BufferedInput, TappedGuardStaysBufferedAndHeldGuardRepeats)
{
  Frames({kKeyGuard}, 1);
  Frames({}, 1);
  EXPECT_EQ(g_game.inputBuffer, BattleInput::Guard);
  Frames({}, 1);
  EXPECT_EQ(player().state.entry, 13);
  EXPECT_EQ(g_game.inputBuffer, BattleInput::None);
  // Holding guard in row 15 needs a gauge of at least 2 at each repeat; a full gauge keeps the
  // cost from ending it within these 25 frames.
  g_game.battle.playerGauge = 100;
  RowRuns runs = Frames({kKeyGuard}, 25);  // the guard rows change the gauge on even ticks only
  EXPECT_EQ(runs.front(), (std::pair<int32_t, int32_t>{13, 1}));
  EXPECT_EQ(runs[1], (std::pair<int32_t, int32_t>{40, 5}));
  EXPECT_EQ(runs[2], (std::pair<int32_t, int32_t>{14, 6}));
  // Row 15 enters itself while guard is held, and AppendRow joins the repeats into one run. Row 16
  // would mean that the guard had been dropped.
  for (size_t i = 3; i < runs.size(); ++i) EXPECT_EQ(runs[i].first, 15);
}

TEST_F(BufferedInput, LightWaitsForTheGauge)
{
  battle().playerGauge = 9;
  g_game.tick = 1;  // odd: no resolution adds the idle rows' gauge this frame
  Frames({kKeyLight}, 1);
  Frames({}, 1);
  g_game.tick = 1;
  Frames({}, 1);   // row 0 runs out with 9 gauge: refused, the idle loop goes on
  EXPECT_EQ(player().state.entry, 1);
  EXPECT_EQ(g_game.inputBuffer, BattleInput::Light);
  // No key is pressed again from here on: the refused press is still buffered and starts the
  // attack when row 1 runs out, three frames later.
  battle().playerGauge = 10;
  g_game.tick = 1;
  Frames({}, 3);
  EXPECT_EQ(player().state.entry, 19);
}

TEST_F(BufferedInput, StunnedPlayerReadsNoKeysAndHitsClearTheBuffer)
{
  // Both are filled beforehand so that the checks after the hit show them being cleared and not
  // merely still empty.
  g_game.keptInput = g_game.inputBuffer = BattleInput::Light;
  EnterMotionRow(&enemy(), 13);
  enemy().state.counter = 5;   // the enemy's attack frame begins on the next frame
  g_game.tick = 0;
  Frames({}, 1);
  EXPECT_EQ(player().state.entry, 11);
  EXPECT_EQ(g_game.keptInput, BattleInput::None);
  EXPECT_EQ(g_game.inputBuffer, BattleInput::None);
  int32_t reads = g_fake.keyReads;
  RowRuns runs = Frames({kKeyLight}, 31);
  EXPECT_EQ(g_fake.keyReads, reads);
  // The hit's own frame was the first of row 11, so 15 of its 16 remain; with 16 frames of row 12
  // they make up the 31. The read count above stays the same although A is down throughout.
  EXPECT_EQ(runs, (RowRuns{{11, 15}, {12, 16}}));
  EXPECT_EQ(g_game.inputBuffer, BattleInput::None);
  Frames({kKeyLight}, 2);      // the stun's last frame, then keys count again
  EXPECT_EQ(g_game.inputBuffer, BattleInput::Light);
}

TEST_F(BufferedInput, TimeCountsSixtyOneFramesASecond)
{
  Frames({}, 60);
  // The tick runs from 0 to 60, and the 61st frame sets it back to 0 and adds the second, so ten
  // seconds take 610 frames.
  EXPECT_EQ(g_game.seconds, 0);
  EXPECT_EQ(g_game.tick, 60);
  Frames({}, 1);
  EXPECT_EQ(g_game.seconds, 1);
  EXPECT_EQ(g_game.tick, 0);
}

}  // namespace
