// The ranking view through the fake engine: one pass with the waiting text, one that fetches
// through RankPostTool, the table drawn from the file, RETURN back to the title, and what a
// fetch that fails, hangs or cannot start leaves on the screen and in the log.
#include "tests/game/ranking_fixture.h"

namespace {

enum { kReturn = 0x1C };
const char kFetch[] = "RankPostTool.exe getRanking rankingData.dat";


class RankingView : public RankingTest {
 protected:
  void SetUp() override
  {
    RankingTest::SetUp();
    g_game.scene = GameScene::RankingView;
  }
};

TEST_F(RankingView, WaitsThenFetchesThenShowsUntilReturn)
{
  g_fakeRankPost.rows = "\"ALICE\",\"1200\",\"X\",\n";
  const FakeCall waiting = {"ftext", {160, 220, kFakeWhite}, "サーバ通信中..."};
  EXPECT_EQ(Pass(), std::vector<FakeCall>({{"clear", {}, ""}, waiting, {"present", {}, ""}}));
  EXPECT_TRUE(g_fakeRankPost.runs.empty());

  std::vector<FakeCall> shown = Pass({kReturn});  // RETURN is not read on the pass that fetches
  ASSERT_EQ(g_fakeRankPost.runs.size(), 1u);
  EXPECT_EQ(g_fakeRankPost.runs[0].commandLine, kFetch);
  EXPECT_EQ(g_fakeRankPost.runs[0].waitMilliseconds, 30000u);
  EXPECT_EQ(shown.size(), 1u + 10 * 4 + 1 + 1);
  EXPECT_EQ(shown[2], FakeCall({"text", {110, 80, FakeColour(255, 100, 50), 0}, "ALICE"}));
  EXPECT_EQ(g_game.scene, GameScene::RankingView);

  EXPECT_EQ(Pass(), shown);  // later passes show the same table and fetch no more
  EXPECT_EQ(g_fakeRankPost.runs.size(), 1u);

  EXPECT_EQ(Pass({kReturn}), std::vector<FakeCall>({{"wait", {200}, ""}, {"clear", {}, ""}, {"present", {}, ""}}));
  EXPECT_EQ(g_game.scene, GameScene::Title);

  // The next visit fetches again.
  g_game.scene = GameScene::RankingView;
  EXPECT_EQ(Pass(), std::vector<FakeCall>({{"clear", {}, ""}, waiting, {"present", {}, ""}}));
  Pass();
  EXPECT_EQ(g_fakeRankPost.runs.size(), 2u);
}

TEST_F(RankingView, RowsAreDrawnAsPlainTextInTheirColours)
{
  g_game.rankingFetchRequested = 0;
  g_game.ranking.rows[0] = {"100%s%n", "1200", "X"};
  g_game.ranking.rows[9] = {"\xB1\xB2", "5", "2026/12/14"};
  DrawRankingView();
  const std::vector<FakeCall>& calls = g_fake.calls;
  ASSERT_EQ(calls.size(), 41u);
  const int32_t first = FakeColour(255, 100, 50), tenth = FakeColour(255, 235, 230);
  EXPECT_EQ(std::vector<FakeCall>(calls.begin(), calls.begin() + 4),
            std::vector<FakeCall>({{"ftext", {60, 80, first}, "1"}, {"text", {110, 80, first, 0}, "100%s%n"},
                                   {"text", {319, 80, first, 0}, "1200"}, {"text", {400, 80, first, 0}, "X"}}));
  EXPECT_EQ(calls[4], FakeCall({"ftext", {60, 110, FakeColour(255, 115, 70)}, "2"}));
  EXPECT_EQ(calls[6], FakeCall({"text", {355, 110, FakeColour(255, 115, 70), 0}, ""}));  // an empty score
  EXPECT_EQ(std::vector<FakeCall>(calls.begin() + 36, calls.end()),
            std::vector<FakeCall>({{"ftext", {51, 350, tenth}, "10"}, {"text", {110, 350, tenth, 0}, "\xB1\xB2"},
                                   {"text", {346, 350, tenth, 0}, "5"}, {"text", {400, 350, tenth, 0}, "2026/12/14"},
                                   {"ftext", {230, 440, kFakeWhite}, "Press Enter Key..."}}));
}

// However the program ends, the fetch reads what is on the disk and the game goes on.
TEST_F(RankingView, FetchThatFailsShowsTheFileOnDiskAndLogsWhy)
{
  const std::string line = std::string(": ") + kFetch;
  const struct {
    const char* what;
    RankPostOutcome outcome;
    bool fileOnDisk;
    int started;
    const char* row1;
    std::vector<std::string> logs;
  } cases[] = {
    {"fetched", {RankPostEnd::Exited, 0}, true, 1, "NEW", {}},
    {"cannot start", {RankPostEnd::NotStarted, 0}, true, 0, "OLD", {"RankPostTool could not be started" + line}},
    {"store busy", {RankPostEnd::Exited, 4}, true, 1, "OLD",
     {"RankPostTool ended with exit code 4 (a file could not be read or written, or the store stayed busy; nothing "
      "was changed)" + line}},
    {"crashed", {RankPostEnd::Exited, 0xC0000005}, true, 1, "OLD",
     {"RankPostTool ended with exit code 3221225477 (not one of RankPostTool's own codes)" + line}},
    {"hangs, no file", {RankPostEnd::TimedOut, 0}, false, 1, "",
     {"RankPostTool did not end within 30 s and was stopped" + line,
      "rankingData.dat cannot be opened: the ranking stays as it was"}},
  };
  for (const auto& c : cases) {
    SetUp();
    g_fakeRankPost.rows = "\"NEW\",\"9\",\"x\",\n";
    g_fakeRankPost.outcomes = {c.outcome};
    if (c.fileOnDisk) WriteRankingFile("\"OLD\",\"1\",\"x\",\n");
    g_fake.calls.clear();
    EXPECT_EQ(FetchRanking(), c.started) << c.what;
    EXPECT_EQ(g_game.ranking.rows[0].name, c.row1) << c.what;
    std::vector<std::string> logs;
    for (const FakeCall& call : FakeCallsNamed("log")) logs.push_back(call.text);
    EXPECT_EQ(logs, c.logs) << c.what;
  }
}

}  // namespace
