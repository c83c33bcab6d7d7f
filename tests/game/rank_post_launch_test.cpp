// RankPostTool run for real through the game's launcher: the copy beside this test program is
// started while the working directory is the test's own, where the rows file is written; a
// post, a fetch and the rows read back into the table, and a run held past its wait ended.
#include "tests/game/ranking_fixture.h"

namespace {

// A file beside the running test program, where the launcher looks for RankPostTool.
std::string Beside(const char* name)
{
  char self[MAX_PATH];
  std::string path(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
  return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

std::string Today()
{
  SYSTEMTIME now;
  GetLocalTime(&now);
  char date[16];
  snprintf(date, sizeof date, "%04u/%02u/%02u", now.wYear, now.wMonth, now.wDay);
  return date;
}

class RankPostLaunch : public RankingTest {
 protected:
  void SetUp() override
  {
    RankingTest::SetUp();
    g_game.runRankPost = RunRankPostProcess;
    DeleteFileA(Beside("rankingStore.txt").c_str());
  }
  void TearDown() override
  {
    DeleteFileA(Beside("rankingStore.txt").c_str());
    DeleteFileA(Beside("rankingStore.txt.damaged-1").c_str());
  }
};

TEST_F(RankPostLaunch, PostsFetchesAndReadsBack)
{
  ASSERT_NE(GetFileAttributesA(Beside("RankPostTool.exe").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(GetFileAttributesA("RankPostTool.exe"), INVALID_FILE_ATTRIBUTES);  // not in the working directory
  EXPECT_TRUE(RankPostSucceeded(RunRankPost("RankPostTool.exe putRanking ALICE 1200")));
  EXPECT_TRUE(RankPostSucceeded(RunRankPost("RankPostTool.exe putRanking \xB1\xB2 3000")));
  RankPostOutcome refused = RunRankPost("RankPostTool.exe putRanking BAD,NAME 5");
  EXPECT_EQ(refused.end, RankPostEnd::Exited);
  EXPECT_EQ(refused.exitCode, 2u);
  EXPECT_FALSE(RankPostSucceeded(refused));

  EXPECT_EQ(FetchRanking(), 1);
  const RankingRow& first = g_game.ranking.rows[0];
  const RankingRow& second = g_game.ranking.rows[1];
  EXPECT_EQ(std::vector<std::string>({first.name, first.scoreText, first.third}),
            std::vector<std::string>({"\xB1\xB2", "3000", Today()}));
  EXPECT_EQ(std::vector<std::string>({second.name, second.scoreText, second.third}),
            std::vector<std::string>({"ALICE", "1200", Today()}));
  EXPECT_EQ(g_game.ranking.rows[2].name, "");
  std::vector<FakeCall> logs = FakeCallsNamed("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].text, "RankPostTool ended with exit code 2 (the name or score was refused, or the store is full; "
                          "nothing was stored): RankPostTool.exe putRanking BAD,NAME 5");
}

// A view after the store was damaged and set aside shows none of the rows read before: they
// are no longer stored.
TEST_F(RankPostLaunch, ViewAfterADamagedStoreShowsNoStaleRow)
{
  for (const char* post : {"RankPostTool.exe putRanking ALICE 1200", "RankPostTool.exe putRanking BOB 900"})
    ASSERT_TRUE(RankPostSucceeded(RunRankPost(post)));
  ASSERT_EQ(FetchRanking(), 1);
  ASSERT_EQ(g_game.ranking.rows[1].name, "BOB");

  std::ofstream(Beside("rankingStore.txt"), std::ios::binary) << "damaged";
  EXPECT_EQ(FetchRanking(), 1);
  for (const RankingRow& row : g_game.ranking.rows)
    EXPECT_EQ(std::vector<std::string>({row.name, row.scoreText, row.third}), std::vector<std::string>(3));
  EXPECT_NE(GetFileAttributesA(Beside("rankingStore.txt.damaged-1").c_str()), INVALID_FILE_ATTRIBUTES);
}

// RankPostTool waits seconds for a busy store; a shorter wait ends it, and the store it
// leaves behind still takes the next post. The waits step through the program's start-up,
// where a run with a console, ended then, left its console host running with this test's
// output (which ctest's emulator then names).
TEST_F(RankPostLaunch, RunHeldPastItsWaitIsEnded)
{
  std::string lock = Beside("rankingStore.txt.lock");
  HANDLE held = CreateFileA(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  for (uint32_t wait = 0; wait <= 300; wait += 20)
    EXPECT_EQ(RunRankPostProcess("RankPostTool.exe putRanking ALICE 1200", wait).end, RankPostEnd::TimedOut) << wait;
  CloseHandle(held);
  DeleteFileA(lock.c_str());
  RankPostOutcome outcome = RunRankPostProcess("RankPostTool.exe putRanking ALICE 1200", 30000);
  EXPECT_EQ(outcome.end, RankPostEnd::Exited);
  EXPECT_EQ(outcome.exitCode, 0u);
}

// A copy in the working directory, which a search of the path would find, is never run.
TEST_F(RankPostLaunch, OnlyTheCopyBesideTheGameIsRun)
{
  std::string beside = Beside("RankPostTool.exe"), aside = Beside("RankPostTool.exe.aside");
  DeleteFileA("rankingStore.txt");
  ASSERT_TRUE(CopyFileA(beside.c_str(), "RankPostTool.exe", FALSE));
  ASSERT_TRUE(MoveFileA(beside.c_str(), aside.c_str()));
  RankPostOutcome outcome = RunRankPost("RankPostTool.exe putRanking ALICE 1200");
  MoveFileA(aside.c_str(), beside.c_str());
  DeleteFileA("RankPostTool.exe");
  EXPECT_EQ(outcome.end, RankPostEnd::NotStarted);
  EXPECT_EQ(GetFileAttributesA("rankingStore.txt"), INVALID_FILE_ATTRIBUTES);
  std::vector<FakeCall> logs = FakeCallsNamed("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].text, "RankPostTool could not be started: RankPostTool.exe putRanking ALICE 1200");
}

}  // namespace
