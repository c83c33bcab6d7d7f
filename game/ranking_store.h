// The local ranking kept by RankPostTool: a store file beside the program holding every
// score ever posted, and the ranking file the game reads, written from it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RankingEntry {
  std::string name;   // letters, digits and half-width katakana, 1 to 15 bytes
  int32_t score;
  std::string date;   // "YYYY/MM/DD", the day the score was posted
};

enum { kRankingNameMax = 15, kRankingScoreDigitsMax = 9, kRankingRowsShown = 10 };

// RankPostTool's exit codes.
enum RankPostResult {
  kRankPostOk = 0,
  kRankPostUsage = 1,       // unknown command, wrong number of arguments, or a FILE that is not
                            // a plain file name or is a program or one of the store's files
  kRankPostRefused = 2,     // a name, score or post the store may not take
  kRankPostDamaged = 3,     // the store was damaged: kept aside, the command ran on a new one
  kRankPostFailed = 4       // a file could not be read or written; nothing was changed
};

bool IsValidRankingName(const std::string& name);
bool ParseRankingScore(const std::string& text, int32_t* score);

std::string FormatRankingStore(const std::vector<RankingEntry>& entries);
bool ParseRankingStore(const std::string& bytes, std::vector<RankingEntry>* entries);
// Best first; a new score goes after every stored score it does not beat.
void InsertRankingEntry(std::vector<RankingEntry>* entries, const RankingEntry& entry);
// The ten rows the game reads: "name","score","date", and a line end, best first; rows past
// the stored scores hold empty fields.
std::string FormatRankingRows(const std::vector<RankingEntry>& entries);

// Writes a temporary file beside the path, then puts it in the path's place in one step.
bool ReplaceFileContents(const std::string& path, const std::string& bytes);

// Runs one command line (the arguments after the program name) against the store; messages
// go to the standard error; returns the exit code.
int RunRankPostTool(const std::vector<std::string>& args, const std::string& storePath,
                    const std::string& today);
