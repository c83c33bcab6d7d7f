// The ranking view: RankPostTool fetches the first ten rows into "rankingData.dat", which is
// read into the ranking table and shown until RETURN takes the player back to the title.
#include <algorithm>
#include <fstream>
#include <iterator>
#include "core/engine.h"
#include "font/font.h"
#include "game/game.h"

namespace {

const char kRankingFile[] = "rankingData.dat";
// Ten rows written by RankPostTool take well under a kilobyte; anything far past that is not
// a ranking file.
enum { kRankingFileMax = 64 * 1024 };
enum { kKeyReturn = 0x1C, kLeaveWaitMilliseconds = 200 };

// A ranking file is text: a control byte other than a tab or a line end means garbage.
bool IsTextByte(unsigned char byte) { return byte >= 0x20 || byte == '\t' || byte == '\r' || byte == '\n'; }

bool KeepRanking(const char* why)
{
  WriteLogLine("%s %s: the ranking stays as it was", kRankingFile, why);
  return false;
}

// The whole file, or false (with a log line) when it is missing, unreadable or damaged.
bool ReadRankingFile(std::string* bytes)
{
  std::ifstream in(kRankingFile, std::ios::binary);
  if (!in) return KeepRanking("cannot be opened");
  bytes->resize(kRankingFileMax + 1);
  in.read(&(*bytes)[0], (std::streamsize)bytes->size());
  if (in.bad()) return KeepRanking("cannot be read");
  bytes->resize((size_t)in.gcount());
  if (bytes->size() > kRankingFileMax) return KeepRanking("is too long for a ranking");
  for (unsigned char byte : *bytes)
    if (!IsTextByte(byte)) return KeepRanking("holds bytes that are not text");
  return true;
}

// Each field ends with its comma and loses its first and last byte (the quotes); text after
// the last comma, a line end's CR included, is never stored.
void ReadRankingLine(const std::string& line, RankingRow* row)
{
  std::string* fields[kRankingFields] = {&row->name, &row->scoreText, &row->third};
  size_t start = 0;
  for (std::string* field : fields) {
    size_t comma = line.find(',', start);
    if (comma == std::string::npos) return;
    size_t length = comma - start;
    *field = length < 2 ? std::string() : line.substr(start + 1, length - 2);
    start = comma + 1;
  }
}

}  // namespace

void LoadRankingFile()
{
  std::string bytes;
  if (!ReadRankingFile(&bytes)) return;
  size_t start = 0;
  for (RankingRow& row : g_game.ranking.rows) {
    if (start >= bytes.size()) return;
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    ReadRankingLine(bytes.substr(start, end - start), &row);
    start = end + 1;
  }
}

void DrawServerWaitText() { DrawFormattedText(160, 220, MakeScreenColor(255, 255, 255), "サーバ通信中..."); }

// Row n (from 1) in its own colour: the number, then the three texts from the file, drawn as
// plain text since they come from outside; the score is right-aligned for 9-pixel digits.
void DrawRankingRow(int32_t n, const RankingRow& row)
{
  int32_t y = 80 + 30 * (n - 1);
  uint32_t colour = MakeScreenColor(255, 100 + 15 * (n - 1), 50 + 20 * (n - 1));
  DrawFormattedText(60 - 9 * (n / 10), y, colour, "%d", n);
  DrawPlainText(110, y, row.name.c_str(), colour, 0);
  DrawPlainText(355 - 9 * (int32_t)row.scoreText.size(), y, row.scoreText.c_str(), colour, 0);
  DrawPlainText(400, y, row.third.c_str(), colour, 0);
}

int DrawRankingView()
{
  if (g_game.rankingFetchRequested == 1 || g_game.rankingBusy == 1) {
    DrawServerWaitText();
    return 0;
  }
  for (int32_t n = 1; n <= kRankingRows; ++n) DrawRankingRow(n, g_game.ranking.rows[n - 1]);
  DrawFormattedText(230, 440, MakeScreenColor(255, 255, 255), "Press Enter Key...");
  return 0;
}

// Whatever became of the program, the file on the disk is read: rows written by an earlier
// fetch, if any, or nothing.
int FetchRanking()
{
  RankPostOutcome outcome = RunRankPost("RankPostTool.exe getRanking rankingData.dat");
  LoadRankingFile();
  return outcome.end != RankPostEnd::NotStarted;
}

// One pass shows the waiting text, the next blocks in the fetch, later ones wait for RETURN.
int UpdateRankingView()
{
  if (g_game.rankingFetchRequested == 1) {
    g_game.rankingFetchRequested = 0;
    g_game.rankingFetchNow = 1;
    g_game.rankingBusy = 1;
    g_game.rankingLeaving = 0;
    return -1;
  }
  if (g_game.rankingFetchNow == 1) {
    FetchRanking();
    g_game.rankingFetchNow = 0;
    g_game.rankingBusy = 0;
    return -1;
  }
  if (IsKeyDown(kKeyReturn)) {
    g_game.rankingFetchRequested = 1;
    g_game.rankingFetchNow = 0;
    g_game.rankingLeaving = 1;
    WaitNoticingEscape(kLeaveWaitMilliseconds);
    return 0;
  }
  return -1;
}

void RunRankingViewScene()
{
  if (UpdateRankingView() != -1) g_game.scene = GameScene::Title;
  ClearDrawTarget(nullptr);
  if (g_game.rankingLeaving != 1) DrawRankingView();
  PresentFrame();
}

void ResetRankingState()
{
  g_game.rankingFetchRequested = 1;
  g_game.rankingFetchNow = 0;
  g_game.rankingBusy = 0;
  g_game.rankingLeaving = 0;
  g_game.nameStep = NameEntryStep::Start;
  g_game.scoreToPost = 0;
  g_game.playerName.clear();
  g_game.nameCounter = 0;
  g_game.nameRow = 0;
  g_game.nameColumn = 0;
  std::fill(std::begin(g_game.nameKeyDown), std::end(g_game.nameKeyDown), 0);
  std::fill(std::begin(g_game.nameKeyPressed), std::end(g_game.nameKeyPressed), 0);
  g_game.nameRequired = 0;
  g_game.postFailed = 0;
  g_game.runRankPost = RunRankPostProcess;
}
