// The name entry through the fake engine: the cursor and its wrapping, typing and erasing,
// the empty-name prompt, the post's command line, the Showing step's passes and positions,
// and what the player sees when RankPostTool does not store the score.
#include <cstring>
#include "tests/game/ranking_fixture.h"

namespace {

enum { kUp = 0xC8, kDown = 0xD0, kLeft = 0xCB, kRight = 0xCD, kReturn = 0x1C };

const int32_t kRed = FakeColour(240, 20, 20);
const FakeCall kPostFailedLine = {"ftext", {160, 250, kRed}, "送信できませんでした"};

class NameEntry : public RankingTest {
 protected:
  void SetUp() override
  {
    RankingTest::SetUp();
    g_game.scene = GameScene::NameEntry;
  }
  void Press(int32_t key, int times = 1)
  {
    for (int i = 0; i < times; ++i) {
      Pass({key});
      Pass();
    }
  }
  // From the Start step: types grid entries by moving down and right from (0, 0), then sends.
  void TypeAndSend(int32_t score)
  {
    g_game.scoreToPost = score;
    Pass();
    Press(kReturn);           // A
    Press(kDown, 6);
    Press(kReturn);           // the first katakana
    Press(kDown, 6);          // row 12: send
    Pass({kReturn});
  }
  // Passes until the scene changes: how many drew the name on the Showing step.
  int ShowingPasses()
  {
    int showing = 0;
    for (int pass = 0; pass < 1000 && g_game.scene == GameScene::NameEntry; ++pass)
      for (const FakeCall& call : Pass())
        if (call.name == "text" && call.args[0] == 160 && call.args[1] == 220) ++showing;
    return showing;
  }
};

TEST_F(NameEntry, GridHoldsOneShiftJisByteEach)
{
  for (const char* entry : NameEntryGrid) EXPECT_EQ(std::strlen(entry), 1u);
  const std::pair<int, const char*> spots[] = {{0, "A"}, {26, "1"}, {59, "8"}, {60, "\xB1"}, {96, "9"},
                                               {98, "0"}, {99, "\xD6"}, {106, "\xDF"}, {107, "\xA6"}, {109, "\xDD"}};
  for (const auto& [index, entry] : spots) EXPECT_STREQ(NameEntryGrid[index], entry) << index;
}

// Moves take effect in the order UP, DOWN, RIGHT, LEFT; RETURN acts on the row they reach.
TEST_F(NameEntry, CursorWrapsInAllFourDirections)
{
  const struct {
    int32_t row, column;
    std::set<int32_t> keys;
    int32_t toRow, toColumn;
  } cases[] = {
    {0, 4, {kUp}, 13, 4}, {13, 4, {kDown}, 0, 4}, {3, 9, {kRight}, 3, 0}, {3, 0, {kLeft}, 3, 9},
    {10, 4, {kDown}, 11, 4}, {5, 5, {kUp, kDown}, 5, 5}, {0, 0, {kUp, kLeft}, 13, 9}, {7, 2, {kLeft, kRight}, 7, 2},
  };
  for (const auto& c : cases) {
    Pass();  // Start
    g_game.nameRow = c.row;
    g_game.nameColumn = c.column;
    Pass(c.keys);
    EXPECT_EQ(g_game.nameRow, c.toRow) << c.row << "," << c.column;
    EXPECT_EQ(g_game.nameColumn, c.toColumn) << c.row << "," << c.column;
    g_game.nameStep = NameEntryStep::Start;
  }
  Pass();
  Pass({kRight, kReturn});
  EXPECT_EQ(g_game.playerName, "B");
}

TEST_F(NameEntry, ReturnHeldWhenTheSceneBeginsEntersA)
{
  g_game.nameKeyDown[4] = 1;  // held since the victory screen
  Pass({kReturn});
  EXPECT_EQ(g_game.nameStep, NameEntryStep::Editing);
  EXPECT_EQ(g_game.playerName, "");
  Pass({kReturn});
  Pass({kReturn});  // still held: no second A
  EXPECT_EQ(g_game.playerName, "A");
}

TEST_F(NameEntry, NameHoldsFifteenBytesAndErasesToEmpty)
{
  Pass();
  Press(kReturn, 16);
  EXPECT_EQ(g_game.playerName, std::string(15, 'A'));
  Press(kDown, 11);  // row 11: erase
  Press(kReturn, 14);
  EXPECT_EQ(g_game.playerName, "A");
  Press(kReturn, 3);
  EXPECT_EQ(g_game.playerName, "");
  EXPECT_EQ(g_game.nameStep, NameEntryStep::Editing);
}

TEST_F(NameEntry, SendingAnEmptyNameAsksForOne)
{
  Pass();
  Press(kUp, 2);  // row 12: send
  std::vector<FakeCall> calls = Pass({kReturn});
  EXPECT_EQ(g_game.nameStep, NameEntryStep::Editing);
  EXPECT_EQ(g_game.nameRequired, 1);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1], FakeCall({"ftext", {230, 10, kRed}, "名前を入力してください"}));
  EXPECT_EQ(Pass()[1], calls[1]);  // until the scene ends
  EXPECT_TRUE(g_fakeRankPost.runs.empty());
}

TEST_F(NameEntry, EditingScreenDrawsGridAndCursor)
{
  g_game.scoreToPost = 77;
  Pass();
  Press(kDown, 2);
  Press(kRight, 3);
  std::vector<FakeCall> calls = Pass();
  auto has = [&](const FakeCall& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
  EXPECT_TRUE(has({"ftext", {260, 35, kFakeWhite}, "77"}));
  EXPECT_TRUE(has({"text", {180, 65, kFakeWhite, 0}, ""}));
  EXPECT_TRUE(has({"ftext", {475, 350, kFakeWhite}, "\xDD"}));
  EXPECT_TRUE(has({"box", {259, 146, 283, 170, kFakeWhite, 0}, ""}));
  EXPECT_TRUE(has({"box", {258, 145, 284, 171, kFakeWhite, 0}, ""}));
  Press(kUp, 4);  // row 12
  calls = Pass();
  EXPECT_TRUE(has({"box", {298, 396, 392, 420, kFakeWhite, 0}, ""}));
  EXPECT_TRUE(has({"box", {297, 395, 393, 421, kFakeWhite, 0}, ""}));
}

TEST_F(NameEntry, PostsThenShowsThenGoesToTheRanking)
{
  TypeAndSend(1234);
  EXPECT_EQ(g_game.nameStep, NameEntryStep::Posting);
  EXPECT_TRUE(g_fakeRankPost.runs.empty());  // this pass shows the waiting text; the next one posts
  EXPECT_EQ(g_fake.calls, std::vector<FakeCall>({{"clear", {}, ""}, {"ftext", {160, 220, kFakeWhite}, "サーバ通信中..."},
                                                 {"present", {}, ""}}));

  EXPECT_EQ(Pass(), std::vector<FakeCall>({{"clear", {}, ""}, {"text", {160, 220, kFakeWhite, 0}, "A\xB1"},
                                           {"ftext", {319, 220, kFakeWhite}, "1234"}, {"present", {}, ""}}));
  ASSERT_EQ(g_fakeRankPost.runs.size(), 1u);
  EXPECT_EQ(g_fakeRankPost.runs[0].commandLine, "RankPostTool.exe putRanking A\xB1 1234");
  EXPECT_EQ(g_fakeRankPost.runs[0].waitMilliseconds, 30000u);

  EXPECT_EQ(ShowingPasses(), 180);  // then two blank passes, Done and Start
  EXPECT_EQ(g_game.scene, GameScene::RankingView);
  EXPECT_EQ(g_game.nameStep, NameEntryStep::Start);

  g_game.scene = GameScene::NameEntry;  // the counter now starts from 1
  TypeAndSend(5);
  Pass();
  EXPECT_EQ(ShowingPasses(), 179);
  EXPECT_EQ(g_fakeRankPost.runs.back().commandLine, "RankPostTool.exe putRanking A\xB1 5");
}

TEST_F(NameEntry, DecliningGoesStraightToTheRanking)
{
  Pass();
  Press(kReturn);
  Press(kUp);  // row 13: do not send
  Pass({kReturn});
  EXPECT_EQ(g_game.nameStep, NameEntryStep::Done);
  EXPECT_EQ(g_fake.calls, std::vector<FakeCall>({{"clear", {}, ""}, {"present", {}, ""}}));
  Pass();
  EXPECT_EQ(g_game.scene, GameScene::RankingView);
  EXPECT_TRUE(g_fakeRankPost.runs.empty());
}

TEST_F(NameEntry, ScoreIsRightAlignedOnTheShowingStep)
{
  const std::pair<int32_t, int32_t> scores[] = {{0, 346}, {9, 346}, {10, 337}, {1234, 319}};
  for (auto [score, x] : scores) {
    g_game.nameStep = NameEntryStep::Showing;
    g_game.scoreToPost = score;
    g_fake.calls.clear();
    DrawNameEntry();
    ASSERT_EQ(g_fake.calls.size(), 3u);
    EXPECT_EQ(g_fake.calls[2], FakeCall({"ftext", {x, 220, kFakeWhite}, std::to_string(score)}));
  }
}

// A score RankPostTool did not store is shown to the player, in red under the name and score.
TEST_F(NameEntry, ScoreNotStoredIsShownToThePlayer)
{
  const std::string line = ": RankPostTool.exe putRanking A\xB1 10";
  const struct {
    const char* what;
    RankPostOutcome outcome;
    bool failed;
    std::vector<std::string> logs;
  } cases[] = {
    {"stored", {RankPostEnd::Exited, 0}, false, {}},
    {"stored on a new store", {RankPostEnd::Exited, 3}, false,
     {"RankPostTool ended with exit code 3 (the ranking store was damaged and was set aside as "
      "rankingStore.txt.damaged-N; the command ran on a new, empty store)" + line}},
    {"refused", {RankPostEnd::Exited, 2}, true,
     {"RankPostTool ended with exit code 2 (the name or score was refused, or the store is full; nothing was "
      "stored)" + line}},
    {"store busy", {RankPostEnd::Exited, 4}, true,
     {"RankPostTool ended with exit code 4 (a file could not be read or written, or the store stayed busy; nothing "
      "was changed)" + line}},
    {"hangs", {RankPostEnd::TimedOut, 0}, true, {"RankPostTool did not end within 30 s and was stopped" + line}},
    {"cannot start", {RankPostEnd::NotStarted, 0}, true, {"RankPostTool could not be started" + line}},
  };
  for (const auto& c : cases) {
    SetUp();
    g_fakeRankPost.outcomes = {c.outcome};
    TypeAndSend(10);
    std::vector<FakeCall> calls = Pass();
    std::vector<std::string> logs;
    for (const FakeCall& call : calls)
      if (call.name == "log") logs.push_back(call.text);
    EXPECT_EQ(logs, c.logs) << c.what;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kPostFailedLine), c.failed ? 1 : 0) << c.what;
    calls = Pass();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kPostFailedLine), c.failed ? 1 : 0) << c.what;
    ShowingPasses();
    EXPECT_EQ(g_game.scene, GameScene::RankingView) << c.what;
  }
}

}  // namespace
