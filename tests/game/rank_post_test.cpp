// The ranking program: what it accepts, how it orders and keeps scores, what it does with a
// damaged store, and the exact bytes of the file the game reads.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <fstream>
#include <sstream>
#include "game/ranking_store.h"

namespace {

const char kStore[] = "store_under_test.txt";
const char kToday[] = "2026/12/14";

std::string ReadFile(const std::string& path)
{
  // Binary mode keeps CR LF as it stands, which the row checks depend on. A file that cannot be
  // opened gives an empty string, so a missing file and an empty one look alike here.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

// The rows file the game reads: these rows, then empty ones up to ten.
std::string TenRows(const std::string& rows)
{
  std::string all = rows;
  // Starts from the line ends already there: four rows start n at 4 and six empty rows follow; ten
  // or more get none.
  for (auto n = std::count(rows.begin(), rows.end(), '\n'); n < 10; ++n) all += "\"\",\"\",\"\",\r\n";
  return all;
}

class RankPost : public ::testing::Test {
 protected:
  void SetUp() override
  {
    for (const char* name : {kStore, "rows.dat"}) DeleteFileA(name);
    // The damaged-store test expects its first copy under ".damaged-1" and the next under
    // ".damaged-2", so copies left by an earlier test would upset those names.
    for (int n = 1; n < 4; ++n) DeleteFileA((std::string(kStore) + ".damaged-" + std::to_string(n)).c_str());
  }

  int Run(std::vector<std::string> args) { return RunRankPostTool(args, kStore, kToday); }
  std::string Rows()
  {
    EXPECT_EQ(Run({"getRanking", "rows.dat"}), kRankPostOk);
    return ReadFile("rows.dat");
  }
};

TEST_F(RankPost, NamesAndScoresAreChecked)
{
  // 15 bytes is the longest name taken, 16 is refused. Single bytes such as \xB1 pass, while the
  // pair \x82\xA0 does not. The last entry gives its length, as a plain literal would end at the
  // zero byte and become the valid name "A".
  const std::pair<std::string, bool> names[] = {
    {"A", true}, {"ALICE", true}, {"abcXYZ0189", true}, {"ABCDEFGHIJKLMNO", true},
    {"\xB1\xB2\xDD\xDF\xA6\xDE", true}, {"", false}, {"ABCDEFGHIJKLMNOP", false},
    {"AL ICE", false}, {"A,B", false}, {"\"A\"", false}, {"%s", false}, {"A\tB", false},
    {"\x82\xA0", false}, {"\x7F", false}, {"A\nB", false}, {std::string("A\0B", 3), false}};
  for (const auto& [name, valid] : names) EXPECT_EQ(IsValidRankingName(name), valid) << name;

  // An expected -1 stands for refusal, which cannot clash with a score because signs are refused.
  // 999999999 passes and 1000000000 does not; leading zeros are allowed, so "007" is read as 7.
  const std::pair<std::string, int32_t> scores[] = {
    {"0", 0}, {"1200", 1200}, {"999999999", 999999999}, {"007", 7}, {"1000000000", -1},
    {"", -1}, {"-5", -1}, {"+5", -1}, {"12a", -1}, {" 12", -1}, {"1e3", -1}};
  for (const auto& [text, expected] : scores) {
    int32_t score = -1;
    EXPECT_EQ(ParseRankingScore(text, &score), expected >= 0) << text;
    if (expected >= 0) {
      EXPECT_EQ(score, expected) << text;
    }
  }
}

TEST_F(RankPost, RefusedCommandsChangeNothing)
{
  ASSERT_EQ(Run({"putRanking", "ALICE", "1200"}), kRankPostOk);
  std::string before = ReadFile(kStore);
  const std::vector<std::string> refused[] = {
    {"putRanking", "BAD,NAME", "5"}, {"putRanking", "ALICE", "-5"}, {"putRanking", "", "5"},
    {"putRanking", "ALICE", "12345678901"}};
  for (const auto& args : refused) EXPECT_EQ(Run(args), kRankPostRefused) << args[1] << " " << args[2];
  const std::vector<std::string> usage[] = {
    {}, {"putRanking", "ALICE"}, {"putRanking", "A", "1", "2"}, {"getRanking"}, {"getranking", "x"}, {"list"}};
  for (const auto& args : usage) EXPECT_EQ(Run(args), kRankPostUsage);
  EXPECT_EQ(ReadFile(kStore), before);
}

TEST_F(RankPost, RowsAreBestFirstAndTiesKeepTheirOrder)
{
  EXPECT_EQ(Rows(), TenRows(""));  // no store yet: an empty ranking
  for (auto [name, score] : {std::pair{"ALICE", "1200"}, {"BOB", "3000"}, {"CAROL", "1200"}, {"DAN", "0"}})
    ASSERT_EQ(Run({"putRanking", name, score}), kRankPostOk);
  EXPECT_EQ(Rows(), TenRows("\"BOB\",\"3000\",\"2026/12/14\",\r\n"
                            "\"ALICE\",\"1200\",\"2026/12/14\",\r\n"
                            "\"CAROL\",\"1200\",\"2026/12/14\",\r\n"
                            "\"DAN\",\"0\",\"2026/12/14\",\r\n"));
  // The store has its own layout: a header line, then score, date and name parted by tabs with LF
  // ends, in the same order as the rows.
  EXPECT_EQ(ReadFile(kStore),
            "BrevantRanking 1\n3000\t2026/12/14\tBOB\n1200\t2026/12/14\tALICE\n"
            "1200\t2026/12/14\tCAROL\n0\t2026/12/14\tDAN\n");
}

// The game shows ten rows; the store keeps every score.
TEST_F(RankPost, TenRowsShownEveryScoreKept)
{
  // Scores rise from 10 to 120, so each post becomes the new best, and P1 and P2 end below the ten
  // rows shown.
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(Run({"putRanking", "P" + std::to_string(i), std::to_string(i * 10)}), kRankPostOk);
  std::string rows = Rows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 10);
  EXPECT_EQ(rows.substr(0, rows.find('\n') + 1), "\"P12\",\"120\",\"2026/12/14\",\r\n");
  std::vector<RankingEntry> entries;
  ASSERT_TRUE(ParseRankingStore(ReadFile(kStore), &entries));
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries.back().name, "P1");
}

TEST_F(RankPost, DamagedStoreIsKeptAsideAndReported)
{
  // In order: no header, a missing final line end, a non-digit in a score, a lower score above a
  // higher one, a date with the wrong separators, a name with a comma, and a leading zero, which a
  // post may have ("007") but a stored score may not.
  const std::string damaged[] = {
    "garbage", "BrevantRanking 1\n1200\t2026/12/14\tALICE",  // cut short
    "BrevantRanking 1\n12x\t2026/12/14\tALICE\n", "BrevantRanking 1\n5\t2026/12/14\tALICE\n9\t2026/12/14\tBOB\n",
    "BrevantRanking 1\n5\t2026-12-14\tALICE\n", "BrevantRanking 1\n5\t2026/12/14\tA,B\n",
    "BrevantRanking 1\n05\t2026/12/14\tALICE\n"};
  for (const std::string& bytes : damaged) {
    std::vector<RankingEntry> entries;
    EXPECT_FALSE(ParseRankingStore(bytes, &entries)) << bytes;
  }
  WriteFile(kStore, damaged[0]);
  // kRankPostDamaged does not mean the post was lost: the bad store is set aside and ALICE goes
  // into a new one, as the next fetch shows.
  EXPECT_EQ(Run({"putRanking", "ALICE", "1200"}), kRankPostDamaged);
  EXPECT_EQ(ReadFile(std::string(kStore) + ".damaged-1"), damaged[0]);
  EXPECT_EQ(Rows(), TenRows("\"ALICE\",\"1200\",\"2026/12/14\",\r\n"));
  WriteFile(kStore, damaged[1]);
  // The second damaged store takes the next number, so the first copy survives. The fetch still
  // writes its file, with ten empty rows.
  EXPECT_EQ(Run({"getRanking", "rows.dat"}), kRankPostDamaged);
  EXPECT_EQ(ReadFile(std::string(kStore) + ".damaged-1"), damaged[0]);
  EXPECT_EQ(ReadFile(std::string(kStore) + ".damaged-2"), damaged[1]);
  EXPECT_EQ(ReadFile("rows.dat"), TenRows(""));  // ALICE is gone with the store set aside
}

// The store is read whole up to 64 MiB: a post that would take it past that is refused and
// leaves it as it was, and a store already past it is damaged and kept aside.
TEST_F(RankPost, StoreNeverGrowsPastWhatCanBeReadBack)
{
  const size_t limit = 64u << 20;
  const std::string longest = "999999999\t2026/12/14\tABCDEFGHIJKLMNO\n";
  std::string full = "BrevantRanking 1\n";
  full.reserve(limit + longest.size());
  while (full.size() + longest.size() <= limit) full += longest;
  WriteFile(kStore, full);
  EXPECT_EQ(Run({"putRanking", "ABCDEFGHIJKLMNO", "999999999"}), kRankPostRefused);
  EXPECT_EQ(ReadFile(kStore), full);
  // Guards the sums below: the short line takes 15 bytes, which the 23 left over can hold.
  // Changing the header or the long line could alter that remainder.
  ASSERT_GE(limit - full.size(), std::string("0\t2026/12/14\tA\n").size());
  EXPECT_EQ(Run({"putRanking", "A", "0"}), kRankPostOk);  // a shorter post still fits
  EXPECT_EQ(ReadFile(kStore).size(), full.size() + 15);

  // This is 14 bytes past the limit, with lines that are otherwise in order, so size alone makes
  // it damaged.
  WriteFile(kStore, full + longest);
  EXPECT_EQ(Run({"getRanking", "rows.dat"}), kRankPostDamaged);
  EXPECT_EQ(ReadFile(std::string(kStore) + ".damaged-1").size(), full.size() + longest.size());
  EXPECT_EQ(ReadFile("rows.dat"), TenRows(""));
  EXPECT_EQ(Run({"putRanking", "ALICE", "1200"}), kRankPostOk);
}

std::string FullPath(const std::string& name)
{
  char full[MAX_PATH];
  // GetFullPathNameA returns the length without the terminator, 0 on failure, or the size needed
  // when the buffer is too small; the last two give an empty string.
  DWORD length = GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
  return std::string(full, length < MAX_PATH ? length : 0);
}

// The rows go only to a plain file name in the current folder: every other name, whatever it
// reaches (the store by another name, a device, another folder, a program), is a usage error
// and changes nothing.
TEST_F(RankPost, RowsGoOnlyToAPlainFileName)
{
  ASSERT_EQ(Run({"putRanking", "ALICE", "1200"}), kRankPostOk);
  const std::string program = "MZ a program beside the tool";
  WriteFile("Brevant.exe", program);
  WriteFile(std::string(kStore) + ".damaged-1", "kept aside");
  std::string before = ReadFile(kStore), upper = kStore, full = FullPath(kStore);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  char shortName[MAX_PATH] = "";
  GetShortPathNameA(kStore, shortName, MAX_PATH);
  // Windows ignores letter case and drops a trailing dot or space, so several of these open the
  // store itself; ":rows" would be a stream inside it, and "Z:" and "C:" without a backslash are
  // relative to a drive's current folder. Device names stay reserved with an extension, as in
  // "nul.dat".
  const std::string hostile[] = {
    kStore, upper, shortName, std::string(kStore) + ".lock", std::string(kStore) + ".tmp",
    std::string(kStore) + ".damaged-1", std::string(kStore) + ".", std::string(kStore) + " ",
    std::string(kStore) + ":rows", ".\\" + std::string(kStore), "./" + std::string(kStore), full,
    "\\\\?\\" + full, "\\\\.\\" + full, "\\\\?\\UNC\\localhost\\share\\rows.dat", "\\\\server\\share\\rows.dat",
    "Z:" + std::string(kStore), "C:rows.dat", "..\\rows.dat", "sub/rows.dat", "\\rows.dat",
    "NUL", "nul.dat", "CON", "Con.txt", "AUX .dat", "PRN", "COM1", "lpt9.dat", "CONOUT$", "CONIN$",
    "Brevant.exe", "RankPostTool.EXE", "engine.dll", "run.bat", "run.cmd", "setup.msi",
    "", ".", "..", "rows?.dat", "*.dat", "a<b", "a>b", "a|b", "a\"b", "rows\tdat", "rows\x7F\x01.dat"};
  for (const std::string& output : hostile) {
    EXPECT_EQ(Run({"getRanking", output}), kRankPostUsage) << output;
    EXPECT_EQ(ReadFile(kStore), before) << output;
  }
  EXPECT_EQ(ReadFile("Brevant.exe"), program);
  EXPECT_EQ(ReadFile(std::string(kStore) + ".damaged-1"), "kept aside");
  // Near misses that must stay allowed: "CONSOLE.dat" and "COM10.dat" merely start like devices,
  // "store_under_test.dat" differs from the store by its extension, and "exe.dat" has "exe" as its
  // stem.
  for (const char* plain : {"rows.dat", "CONSOLE.dat", "COM10.dat", "nul2", "store_under_test.dat", "exe.dat"}) {
    EXPECT_EQ(Run({"getRanking", plain}), kRankPostOk) << plain;
    EXPECT_EQ(ReadFile(plain), TenRows("\"ALICE\",\"1200\",\"2026/12/14\",\r\n")) << plain;
    DeleteFileA(plain);
  }
}

TEST_F(RankPost, ReplacingLeavesNoTemporaryBehind)
{
  ASSERT_TRUE(ReplaceFileContents("rows.dat", "first"));
  ASSERT_TRUE(ReplaceFileContents("rows.dat", "second"));
  EXPECT_EQ(ReadFile("rows.dat"), "second");
  EXPECT_EQ(GetFileAttributesA("rows.dat.tmp"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(ReplaceFileContents("no_such_folder\\rows.dat", "x"));
}

// The program itself, started as the game starts it, from a copy in this folder.
int RunProgram(const std::string& commandLine)
{
  std::string line = commandLine;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    return -1;
  CloseHandle(process.hThread);
  // The exit code is final only once the process has ended; before that GetExitCodeProcess reports
  // STILL_ACTIVE.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return (int)code;
}

TEST_F(RankPost, ProgramPostsAndFetchesBesideItself)
{
  char self[MAX_PATH];
  std::string path(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
  // For "C:\b\tests\game\t.exe" this gives "C:\b", so the tool is taken from "C:\b\game". Without
  // "\tests\" the whole path stays, and the copy below fails.
  std::string buildRoot = path.substr(0, path.rfind("\\tests\\"));
  ASSERT_TRUE(CopyFileA((buildRoot + "\\game\\RankPostTool.exe").c_str(), "RankPostTool.exe", FALSE));
  // The program uses its own file names, which SetUp does not clear; a leftover store would add
  // rows to the fetch.
  DeleteFileA("rankingStore.txt");
  DeleteFileA("rankingData.dat");
  EXPECT_EQ(RunProgram("RankPostTool.exe putRanking ALICE 1200"), 0);
  EXPECT_EQ(RunProgram("RankPostTool.exe putRanking \xB1\xB2 3000"), 0);
  EXPECT_EQ(RunProgram("RankPostTool.exe putRanking BAD,NAME 5"), kRankPostRefused);
  EXPECT_EQ(RunProgram("RankPostTool.exe getRanking rankingData.dat"), 0);
  SYSTEMTIME now;
  GetLocalTime(&now);
  char date[16];
  // The program is given no date, so its rows are expected to carry the local day, in the
  // ten-character form of kToday.
  snprintf(date, sizeof date, "%04u/%02u/%02u", now.wYear, now.wMonth, now.wDay);
  EXPECT_EQ(ReadFile("rankingData.dat"),
            TenRows(std::string("\"\xB1\xB2\",\"3000\",\"") + date + "\",\r\n\"ALICE\",\"1200\",\"" + date + "\",\r\n"));

  // Device paths and the game beside the tool, named as an outsider would.
  std::string store = ReadFile("rankingStore.txt");
  WriteFile("Brevant.exe", "MZ the game");
  for (const std::string& output : {"\\\\?\\" + FullPath("rankingStore.txt"), "\\\\.\\" + FullPath("rankingStore.txt"),
                                    std::string("Brevant.exe")})
    EXPECT_EQ(RunProgram("RankPostTool.exe getRanking \"" + output + "\""), kRankPostUsage) << output;
  EXPECT_EQ(ReadFile("rankingStore.txt"), store);
  EXPECT_EQ(ReadFile("Brevant.exe"), "MZ the game");
  // Shows that the store still takes a post after the refused fetches.
  EXPECT_EQ(RunProgram("RankPostTool.exe putRanking BOB 5"), 0);
}

}  // namespace
