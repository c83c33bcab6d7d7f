// Reading "rankingData.dat" into the ranking table: what each line gives, what the file does
// not supply keeps the previous reading, and a missing or damaged file changes nothing.
#include "tests/game/ranking_fixture.h"

namespace {

const char kFile[] = "rankingData.dat";

// Every row filled with texts that tell where they came from.
void FillWithOldRows()
{
  for (int i = 0; i < kRankingRows; ++i) g_game.ranking.rows[i] = {"old" + std::to_string(i + 1), "0", "-"};
}

using Row = std::vector<std::string>;

// The number counts from 1, as the lines of the file do, and has to lie in 1..kRankingRows since
// it is not checked.
Row RowAt(int number)
{
  const RankingRow& row = g_game.ranking.rows[number - 1];
  return {row.name, row.scoreText, row.third};
}

class RankingFile : public RankingTest {};

TEST_F(RankingFile, LinesFillRowsFieldByField)
{
  // A field counts only once a comma ends it, and its first and last bytes are dropped whatever
  // they are: cde gives d, f"g" gives "g and Q gives nothing. A line without commas still uses up
  // a row, whose old texts stay.
  const struct {
    const char* what;
    std::string bytes;
    Row row1, row2;
  } cases[] = {
    {"three quoted fields", "\"ALICE\",\"1200\",\"X\",\n", {"ALICE", "1200", "X"}, {"old2", "0", "-"}},
    {"no last comma keeps the third", "\"ALICE\",\"1200\",\"X\"\n", {"ALICE", "1200", "-"}, {"old2", "0", "-"}},
    {"CR LF line ends", "\"A\",\"1\",\"x\",\r\n\"B\",\"2\",\"y\",\r\n", {"A", "1", "x"}, {"B", "2", "y"}},
    {"no line end at the end", "\"A\",\"1\",\"x\",", {"A", "1", "x"}, {"old2", "0", "-"}},
    {"empty and one-byte fields", ",\"\",Q,\n", {"", "", ""}, {"old2", "0", "-"}},
    {"fields past the third are ignored", "\"A\",\"1\",\"x\",\"extra\",\"more\",\n", {"A", "1", "x"}, {"old2", "0", "-"}},
    {"a line without commas is a row", "nothing here\n\"B\",\"2\",\"y\",\n", {"old1", "0", "-"}, {"B", "2", "y"}},
    {"an empty line is a row", "\n\"B\",\"2\",\"y\",\n", {"old1", "0", "-"}, {"B", "2", "y"}},
    {"quotes are not checked", "ab,cde,f\"g\",\n", {"", "d", "\"g"}, {"old2", "0", "-"}},
    {"a percent sign is kept", "\"100%s%n\",\"5\",\"%d\",\n", {"100%s%n", "5", "%d"}, {"old2", "0", "-"}},
    {"Shift-JIS bytes are kept", "\"\xB1\xB2\x82\xA0\",\"9\",\"z\",\n", {"\xB1\xB2\x82\xA0", "9", "z"}, {"old2", "0", "-"}},
    {"an empty file", "", {"old1", "0", "-"}, {"old2", "0", "-"}},
  };
  for (const auto& c : cases) {
    // Needed before each case, as rows that a file does not supply would otherwise still hold the
    // previous case's texts.
    FillWithOldRows();
    WriteRankingFile(c.bytes);
    LoadRankingFile();
    EXPECT_EQ(RowAt(1), c.row1) << c.what;
    EXPECT_EQ(RowAt(2), c.row2) << c.what;
    EXPECT_EQ(RowAt(10), Row({"old10", "0", "-"})) << c.what;
  }
  // The calls are not cleared between cases, so this covers them all, the empty file included.
  EXPECT_TRUE(FakeCallsNamed("log").empty());
}

TEST_F(RankingFile, TwelveLinesFillTheTenRows)
{
  std::string bytes;
  for (int i = 1; i <= 12; ++i) bytes += "\"P" + std::to_string(i) + "\",\"" + std::to_string(i * 100) + "\",\"d\",\n";
  WriteRankingFile(bytes);
  LoadRankingFile();
  for (int n = 1; n <= kRankingRows; ++n) EXPECT_EQ(RowAt(n), Row({"P" + std::to_string(n), std::to_string(n * 100), "d"}));
}

TEST_F(RankingFile, AShorterReadingKeepsTheRowsItDoesNotSupply)
{
  FillWithOldRows();
  WriteRankingFile("\"A\",\"1\",\"x\",\n\"B\",\"2\",\"y\",\n\"C\",\"3\",\"z\",\n\"D\",\"4\",\"w\",\n\"E\",\"5\",\"v\",\n");
  LoadRankingFile();
  EXPECT_EQ(RowAt(5), Row({"E", "5", "v"}));
  for (int n = 6; n <= kRankingRows; ++n) EXPECT_EQ(RowAt(n), Row({"old" + std::to_string(n), "0", "-"}));
}

// A missing or damaged file leaves the table as it was and says why in the log, instead of
// ending the program or filling the rows with garbage.
TEST_F(RankingFile, MissingOrDamagedFileChangesNothing)
{
  // The count 14 takes the 13-byte row and just the \x01 after it, so one such byte is enough to
  // refuse the file, and the good row ahead of it is not taken either. The long case is 65537
  // bytes, one over the limit.
  const struct {
    const char* what;
    bool present;
    std::string bytes;
    const char* log;
  } cases[] = {
    {"missing", false, "", "rankingData.dat cannot be opened: the ranking stays as it was"},
    {"binary", true, std::string("\"A\",\"1\",\"x\",\n\x01\x02\x00,,,", 14),
     "rankingData.dat holds bytes that are not text: the ranking stays as it was"},
    {"too long", true, std::string(64 * 1024 + 1, ','), "rankingData.dat is too long for a ranking: the ranking stays as it was"},
  };
  for (const auto& c : cases) {
    FillWithOldRows();
    // Cleared because the check below compares the whole list: one log entry and no other call.
    g_fake.calls.clear();
    DeleteFileA(kFile);
    if (c.present) WriteRankingFile(c.bytes);
    LoadRankingFile();
    for (int n = 1; n <= kRankingRows; ++n) EXPECT_EQ(RowAt(n), Row({"old" + std::to_string(n), "0", "-"})) << c.what;
    EXPECT_EQ(g_fake.calls, std::vector<FakeCall>({{"log", {}, c.log}})) << c.what;
  }
  // Exactly the longest file taken is still read.
  WriteRankingFile("\"A\",\"1\",\"x\",\n" + std::string(64 * 1024 - 13, ' '));
  // The row is 13 bytes and the spaces 65523, which makes 65536. The spaces form a second line
  // without commas, so they change no text.
  LoadRankingFile();
  EXPECT_EQ(RowAt(1), Row({"A", "1", "x"}));
}

}  // namespace
