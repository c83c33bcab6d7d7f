// The ranking view, the name entry after a victory and the starting of RankPostTool, which
// posts scores and fetches the ranking for both.
#pragma once
#include <cstdint>
#include <string>

// One row of the ranking as read from "rankingData.dat"; the texts come from outside the
// program and are only ever drawn as plain text.
struct RankingRow {
  std::string name;
  std::string scoreText;
  std::string third;
};

enum { kRankingRows = 10, kRankingFields = 3 };
struct RankingTable {
  RankingRow rows[kRankingRows];
};

enum class NameEntryStep : int32_t { Start = 0, Editing = 1, Posting = 2, Showing = 3, Done = 4 };

// UP, DOWN, LEFT, RIGHT and RETURN, in the order of the name entry's key bytes.
enum { kNameKeyCount = 5, kPlayerNameMax = 15, kNameGridRows = 11, kNameGridColumns = 10 };
extern const char* const NameEntryGrid[kNameGridRows * kNameGridColumns];  // Shift-JIS bytes

// How a run of RankPostTool ended: its exit code when it exited by itself.
enum class RankPostEnd : int32_t { Exited, NotStarted, TimedOut };
struct RankPostOutcome {
  RankPostEnd end;
  uint32_t exitCode;
};
// Runs one RankPostTool command line and waits at most waitMilliseconds for it. The game
// holds one of these in its state record so that tests can run no process.
using RankPostRunner = RankPostOutcome (*)(const std::string& commandLine, uint32_t waitMilliseconds);

// ---- Starting RankPostTool (rank_post_launch.cpp) ----------------------------------------
// The program beside the running exe, never one on the search path, in the caller's working
// directory; a run past the wait is ended.
RankPostOutcome RunRankPostProcess(const std::string& commandLine, uint32_t waitMilliseconds);
// Runs a command line through the game's runner with the game's bound on the wait, and logs
// whatever went wrong.
RankPostOutcome RunRankPost(const std::string& commandLine);
bool RankPostSucceeded(const RankPostOutcome& outcome);  // the command did its work

// ---- Ranking view (ranking_view.cpp) -----------------------------------------------------
void LoadRankingFile();       // "rankingData.dat" into the table; a missing or damaged file changes nothing
int FetchRanking();           // non-zero when RankPostTool could be started
int UpdateRankingView();      // 0 when the view is left, -1 while it goes on
int DrawRankingView();        // 0; draws without clearing or presenting
void DrawServerWaitText();    // the text shown while RankPostTool runs

// ---- Name entry (name_entry.cpp) ---------------------------------------------------------
void ReadNameEntryKeys();
int UpdateNameEntry();        // 0 when the name entry is over, -1 while it goes on
int DrawNameEntry();          // 0; clears and draws, does not present

// The ranking flags and the name entry's state at their start values; the table keeps its rows.
void ResetRankingState();
