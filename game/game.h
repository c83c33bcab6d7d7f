// The fighting game's own declarations, shared by its source files: the motion tables that
// drive the two fighters, the record of one fight and the game's single state record.
#pragma once
#include <cstdint>
#include "game/ranking.h"

enum { kGameIconResource = 107 };

// DirectInput codes of the battle keys.
enum { kKeyLight = 0x1E, kKeyHeavy = 0x1F, kKeyGuard = 0x20 };
// ReadPadState's argument: pad 1 together with its keyboard mapping.
enum { kPadOneWithKeys = 0x1001 };

enum class GameScene : int32_t {
  Title = 0, Countdown = 1, Battle = 2, Victory = 3, Defeat = 4, DrawnGame = 5,
  RankingView = 11, NameEntry = 21
};

enum class MotionKind : int32_t {
  Neutral = 0, Active = 1, Guard = 2, JustGuard = 3, Committed = 4, ComboStartup = 5,
  Stunned = 6, NeutralAlt = 7
};

enum class BattleInput : int32_t { None = 0, Guard = 1, Light = 2, Heavy = 3 };

// One row of a motion table.
struct MotionEntry {
  int32_t frame;          // graphic handle shown
  int32_t duration;       // shown for duration + 1 battle frames
  MotionKind kind;
  int32_t damage;         // dealt when this Active row connects
  int32_t stunThreshold;  // damage taken in this row that stuns the owner
  int32_t gaugeDelta;     // added per resolved kind change; the player's cost of entering
  int32_t next;
  int32_t nextOnLight;    // -1: none
  int32_t nextOnHeavy;
  int32_t nextOnGuard;
};

enum { kMotionRows = 64 };
struct MotionTable {
  MotionEntry rows[kMotionRows];
};

struct FighterState {
  int32_t frame;
  MotionKind kind;
  int32_t counter;        // frames spent in the current row
  int32_t duration;
  int32_t entry;          // index of the current row
  int32_t x, y;
  int32_t stunEntry;
  int32_t guardHitEntry;
};

struct Fighter {
  FighterState state;
  MotionTable table;
};

struct BattleRecord {
  MotionKind playerKind, playerLastKind;
  int32_t playerStepResult;
  MotionKind enemyKind, enemyLastKind;
  int32_t enemyStepResult;
  int32_t playerHitFlag;
  int32_t playerHP, playerGauge, enemyHP, enemyGauge;
  int32_t counterCount, justCount;
  int32_t combo, maxCombo;
  int32_t damage, maxDamage;
  int32_t score;
  int32_t lastPlayerDamage, lastEnemyDamage;
  Fighter player, enemy;
};

enum { kPlayerFrameCount = 18, kEnemyFrameCount = 19, kCursorFrameCount = 4 };

// The game's single process-wide state record; everything starts at 0 or empty.
struct GameGlobals {
  GameScene scene;
  int32_t playerFrames[kPlayerFrameCount];
  int32_t enemyFrames[kEnemyFrameCount];
  int32_t cursorFrames[kCursorFrameCount];
  int32_t cursorFrame;
  int32_t titleImage, menuImage, groundImage, logoImage;
  int32_t counterSound, hitSound, cursorSound, confirmSound, guardSound, musicSound;
  BattleInput lastKey;      // the last input ReadBattleInput reported
  BattleInput keptInput;    // the last value ReadBattleInput returned in the battle frame
  BattleInput inputBuffer;  // handed to StepPlayerMotion until a row takes it
  int32_t tick;             // battle frame counter 0-60; hits resolve on even ticks
  int32_t seconds;          // one per 61 battle frames
  int32_t playerFlash, enemyFlash;
  int32_t titleCursor;      // the title menu row: 0 fight, 1 exit, 2 ranking
  int32_t quitRequested;    // the title's exit row, or ESC during a wait: the scene loop ends
  BattleRecord battle;

  // ---- Ranking view, name entry and score posting (ranking_view.cpp, name_entry.cpp) ----
  int32_t rankingFetchRequested;  // a fetch is due on the view's next pass
  int32_t rankingFetchNow;        // the fetch runs on this pass
  int32_t rankingBusy;            // the view shows the waiting text
  int32_t rankingLeaving;         // the view's last pass draws nothing
  RankingTable ranking;           // the last reading of "rankingData.dat"
  NameEntryStep nameStep;
  int32_t nameRow, nameColumn;    // rows 11-13 are the erase, send and do-not-send commands
  uint8_t nameKeyDown[kNameKeyCount], nameKeyPressed[kNameKeyCount];
  int32_t nameRequired;           // send was chosen with an empty name
  int32_t nameCounter;            // passes of the Showing step
  std::string playerName;         // at most kPlayerNameMax bytes from NameEntryGrid
  int32_t scoreToPost;            // set by the victory screen
  int32_t postFailed;             // the last post did not store the score
  RankPostRunner runRankPost;     // RunRankPostProcess; tests run no process through it
};
extern GameGlobals g_game;

// Where a fighter's frame is cut from its sheet.
struct SheetCell {
  int32_t x, y;
};
extern const SheetCell kPlayerCells[kPlayerFrameCount];  // in "jikyara.png"
extern const SheetCell kEnemyCells[kEnemyFrameCount];    // in "teki.png"

// ---- Motion tables and stepping (motion.cpp) ------------------------------------------
void FillMotionDefaults();
void FillMotionTables(const int32_t* playerFrames, const int32_t* enemyFrames);
void EnterMotionRow(Fighter* fighter, int32_t row);
void EnterStunMotion(Fighter* fighter);
BattleInput ReadBattleInput();
void ReadBattleKeysIntoBuffer();  // the input step that precedes the stepping
int StepPlayerMotion(Fighter* fighter, BattleInput input, int32_t gauge);  // 1: input taken
int StepEnemyMotion(Fighter* fighter, int32_t gauge);                       // 1: new row

// ---- Hits, the end of a fight and the score (battle.cpp) -------------------------------
enum class BattleOutcome : int32_t { Ongoing, Victory, Defeat, DrawnGame };

void PlaySoundEffect(int32_t sound);
void ResetBattle(BattleRecord* record);
int ResolveHits(BattleRecord* record);  // 1 when the player was hit, repelled or traded
void AddVictoryScore(BattleRecord* record);
int32_t VictoryTimeBonus(int32_t seconds);
BattleOutcome JudgeBattle(const BattleRecord* record);
// Input, stepping, hit resolution and time of one battle frame; the music, the pause and
// the drawing around it are the battle scene's.
void AdvanceBattleFrame();

// ---- Start-up (startup.cpp) ------------------------------------------------------------
// Loads the art and sound, cuts the fighters' frames, fills the motion tables, resets the fight
// and sets the ranking view and name entry to their start.
void PrepareGame();

// ---- Scenes (scenes.cpp) ---------------------------------------------------------------
void RunCurrentScene();  // the handler registered for the current scene; others run nothing

// The screens of the title, the countdown, the fight and its result (screens.cpp).
// Waits, watching ESC meanwhile: a player's short tap on it can fall inside a wait, where the
// scene loop's own look at the key would miss it.
void WaitNoticingEscape(int32_t milliseconds);
void WaitForInputNoticingEscape();

void DrawTitleScreen();   // each of the three draws and presents one frame
void DrawBattleScreen();
void DrawHitFlash();      // the full-screen colour of a heavy hit; clears both flash flags
void RunTitleScene();
void RunCountdownScene();
void RunBattleScene();
void RunVictoryScene();
void RunDefeatScene();
void RunDrawnGameScene();
void RunRankingViewScene();  // ranking_view.cpp
void RunNameEntryScene();    // name_entry.cpp
