// The ranking view: RankPostTool fetches the first ten rows into "rankingData.dat", which is
// read into the ranking table and shown until RETURN takes the player back to the title.
#include <fstream>
#include "core/engine.h"
#include "game/game.h"

namespace {

const char kRankingFile[] = "rankingData.dat";
// Ten rows written by RankPostTool take well under a kilobyte; anything far past that is not
// a ranking file.
enum { kRankingFileMax = 64 * 1024 };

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

void RunRankingViewScene() { g_game.scene = GameScene::Title; }

