// The two fighters' motion tables and how each fighter steps through them, one battle
// frame at a time: the player by the buffered key, the enemy by a gauge-weighted choice.
#include "core/engine.h"
#include "game/game.h"
#include <initializer_list>

// Two tables of numbered rows drive the fighters: a row gives the graphic, how long it shows, its
// combat values and the rows that may follow. The tables live inside g_game, get neutral defaults
// during static initialization and receive their real rows once the frame handles exist. In
// battle, keys go into a one-slot buffer, and a step function then counts the current row's frames
// and, when it runs out, enters a successor. The player's successor depends on the buffered input
// and the gauge, the enemy's on its table or, at the end of a chain, on a gauge-weighted draw.
// EnterMotionRow is the one place here that changes the row a fighter is in.
GameGlobals g_game;

namespace {

// One written row: its index, the sheet cell of its frame and the nine other fields.
struct WrittenRow {
  // Used as an index without a range check, so it must stay below kMotionRows.
  int32_t row;
  // Must equal an entry of the fighter's cell list exactly, or the row gets handle 0.
  int32_t cellX, cellY;
  int32_t duration;
  MotionKind kind;
  int32_t damage, stunThreshold, gaugeDelta;
  int32_t next, nextOnLight, nextOnHeavy, nextOnGuard;
};

constexpr MotionKind N = MotionKind::Neutral, A = MotionKind::Active, G = MotionKind::Guard,
                     J = MotionKind::JustGuard, C = MotionKind::Committed,
                     S = MotionKind::ComboStartup, T = MotionKind::Stunned,
                     I = MotionKind::NeutralAlt;

// Idle rows 0-10 form a loop alternating N and I, so the kind changes at each step except from 10
// back to 0. An attack pays its cost in its first row: light runs 19, 41, 20, then Active row 21,
// then recovery 45, 22, 23. Rows 22 and 23 accept another attack through 31 or 35, which is how
// combos chain. A guard runs 13, 40, 14, so JustGuard begins 7 frames after row 13 is entered (2 +
// 5).
const WrittenRow kPlayerRows[] = {
  {0, 0, 0, 2, N, 0, 10, 2, 1, 19, 24, 13},
  {1, 0, 0, 2, I, 0, 10, 2, 2, 19, 24, 13},
  {2, 0, 0, 2, N, 0, 10, 2, 3, 19, 24, 13},
  {3, 0, 0, 2, I, 0, 10, 2, 4, 19, 24, 13},
  {4, 0, 0, 2, N, 0, 10, 2, 5, 19, 24, 13},
  {5, 128, 0, 2, I, 0, 10, 2, 6, 19, 24, 13},
  {6, 128, 0, 2, N, 0, 10, 2, 7, 19, 24, 13},
  {7, 128, 0, 2, I, 0, 10, 2, 8, 19, 24, 13},
  {8, 128, 0, 2, N, 0, 10, 2, 9, 19, 24, 13},
  {9, 128, 0, 2, I, 0, 10, 2, 10, 19, 24, 13},
  {10, 128, 0, 2, N, 0, 10, 2, 0, 19, 24, 13},
  {11, 0, 128, 15, T, 0, 0, 0, 12, -1, -1, -1},
  {12, 128, 128, 15, T, 0, 0, 0, 0, -1, -1, -1},
  {13, 0, 256, 1, G, 0, 10, -5, 40, -1, -1, -1},
  {14, 128, 256, 5, J, 0, 10, 0, 15, -1, -1, -1},
  {15, 256, 256, 2, G, 0, 10, -2, 16, -1, -1, 15},
  {16, 256, 256, 5, G, 0, 10, 0, 17, -1, -1, -1},
  {17, 128, 256, 5, C, 0, 10, 0, 18, -1, -1, -1},
  {18, 0, 256, 5, C, 0, 10, 0, 0, -1, -1, -1},
  {19, 0, 384, 2, C, 0, 10, -10, 41, -1, -1, -1},
  {20, 128, 384, 5, C, 0, 10, 0, 21, -1, -1, -1},
  {21, 256, 384, 2, A, 10, 10, 0, 45, -1, -1, -1},
  {22, 384, 384, 5, C, 0, 10, 0, 23, 31, 35, -1},
  {23, 512, 384, 10, C, 0, 10, 0, 0, 31, 35, -1},
  {24, 0, 512, 2, C, 0, 10, -25, 42, -1, -1, -1},
  {25, 128, 512, 10, C, 0, 10, 0, 26, -1, -1, -1},
  {26, 256, 512, 5, C, 0, 10, 0, 27, -1, -1, -1},
  {27, 384, 512, 2, A, 30, 10, 0, 46, -1, -1, -1},
  {28, 512, 512, 10, C, 0, 10, 0, 29, 31, 35, -1},
  {29, 640, 512, 10, C, 0, 10, 0, 0, 31, 35, -1},
  {30, 256, 256, 2, G, 0, 10, 0, 0, -1, -1, 30},
  {31, 128, 384, 2, S, 0, 10, -10, 43, -1, -1, -1},
  {32, 256, 384, 2, A, 10, 10, 0, 47, -1, -1, -1},
  {33, 384, 384, 5, C, 0, 10, 0, 34, 31, 35, -1},
  {34, 512, 384, 10, C, 0, 10, 0, 0, 31, 35, -1},
  {35, 128, 512, 2, S, 0, 10, -25, 44, -1, -1, -1},
  {36, 256, 512, 5, C, 0, 10, 0, 37, -1, -1, -1},
  {37, 384, 512, 2, A, 30, 10, 0, 48, -1, -1, -1},
  {38, 512, 512, 10, C, 0, 10, 0, 39, 31, 35, -1},
  {39, 640, 512, 10, C, 0, 10, 0, 0, 31, 35, -1},
  {40, 0, 256, 4, G, 0, 10, 0, 14, -1, -1, -1},
  {41, 0, 384, 3, C, 0, 10, 0, 20, -1, -1, -1},
  {42, 0, 512, 8, C, 0, 10, 0, 25, -1, -1, -1},
  {43, 128, 384, 3, C, 0, 10, 0, 32, -1, -1, -1},
  {44, 128, 512, 8, C, 0, 10, 0, 36, -1, -1, -1},
  {45, 256, 384, 3, C, 0, 10, 0, 22, -1, -1, -1},
  {46, 384, 512, 8, C, 0, 10, 0, 28, -1, -1, -1},
  {47, 256, 384, 3, C, 0, 10, 0, 33, -1, -1, -1},
  {48, 384, 512, 8, C, 0, 10, 0, 38, -1, -1, -1},
};

// The enemy takes no input successors.
const WrittenRow kEnemyRows[] = {
  {0, 0, 0, 10, N, 0, 10, 5, 1, -1, -1, -1},
  {1, 128, 0, 10, I, 0, 10, 5, 33, -1, -1, -1},
  {2, 128, 0, 10, N, 0, 10, 5, 28, -1, -1, -1},
  {3, 128, 0, 10, N, 0, 10, 0, 11, -1, -1, -1},
  {4, 0, 0, 5, N, 0, 15, 0, 18, -1, -1, -1},
  {11, 0, 384, 2, C, 0, 10, -10, 33, -1, -1, -1},
  {12, 128, 384, 10, C, 0, 10, 0, 13, -1, -1, -1},
  {13, 256, 384, 5, C, 0, 10, 0, 14, -1, -1, -1},
  {14, 384, 384, 2, A, 15, 10, 0, 34, -1, -1, -1},
  {15, 512, 384, 10, C, 0, 10, 0, 16, -1, -1, -1},
  {16, 640, 384, 10, C, 0, 10, 0, 17, -1, -1, -1},
  {17, 128, 0, 10, N, 0, 10, 0, 0, -1, -1, -1},
  {18, 128, 0, 5, N, 0, 15, 0, 19, -1, -1, -1},
  {19, 0, 512, 2, C, 0, 15, -20, 35, -1, -1, -1},
  {20, 128, 512, 5, C, 0, 15, 0, 21, -1, -1, -1},
  {21, 256, 512, 20, C, 0, 15, 0, 22, -1, -1, -1},
  {22, 384, 512, 5, C, 0, 15, 0, 23, -1, -1, -1},
  {23, 512, 512, 2, A, 40, 15, 0, 36, -1, -1, -1},
  {24, 640, 512, 15, C, 0, 10, 0, 25, -1, -1, -1},
  {25, 768, 512, 10, C, 0, 10, 0, 32, -1, -1, -1},
  {26, 0, 128, 15, T, 0, 0, 0, 27, -1, -1, -1},
  {27, 128, 128, 15, T, 0, 0, 0, 0, -1, -1, -1},
  {28, 0, 256, 5, G, 0, 10, 0, 29, -1, -1, -1},
  {29, 128, 256, 15, G, 0, 10, 0, 30, -1, -1, -1},
  {30, 0, 256, 5, G, 0, 10, 0, 31, -1, -1, -1},
  {31, 0, 0, 10, N, 0, 10, 5, 0, -1, -1, -1},
  {32, 0, 0, 10, N, 0, 10, 0, 0, -1, -1, -1},
  {33, 0, 384, 3, C, 0, 10, 5, 12, -1, -1, -1},
  {34, 384, 384, 3, C, 0, 10, 0, 15, -1, -1, -1},
  {35, 0, 512, 3, C, 0, 15, 0, 20, -1, -1, -1},
  {36, 512, 512, 3, C, 0, 10, 0, 24, -1, -1, -1},
};

// Row numbers in the tables above, so renumbering rows means changing these too. Player rows 11
// and 12 last 16 frames each, a stun of 32 frames before row 0; enemy rows 26 and 27 do the same.
enum { kPlayerStunEntry = 11, kPlayerGuardHitEntry = 30, kEnemyStunEntry = 26 };

// The handle cut from a cell: the frame at the cell's place in the sheet's cell list.
template <int32_t kCount>
int32_t FrameOfCell(const SheetCell (&cells)[kCount], const int32_t* frames, int32_t x, int32_t y)
{
  // The position in the cell list is also the position in frames, so both must keep the same
  // order: player cell (256, 256) is entry 6 and yields frames[6].
  for (int32_t i = 0; i < kCount; ++i)
    if (cells[i].x == x && cells[i].y == y) return frames[i];
  return 0;
}

template <int32_t kRowCount, int32_t kCellCount>
void WriteRows(MotionTable* table, const WrittenRow (&rows)[kRowCount],
               const SheetCell (&cells)[kCellCount], const int32_t* frames)
{
  for (const WrittenRow& w : rows) {
    // Values are matched to MotionEntry's fields by position, so reordering that struct breaks
    // this line. Rows not listed, such as enemy rows 5-10, keep their defaults.
    table->rows[w.row] = {FrameOfCell(cells, frames, w.cellX, w.cellY), w.duration, w.kind,
                          w.damage, w.stunThreshold, w.gaugeDelta, w.next, w.nextOnLight,
                          w.nextOnHeavy, w.nextOnGuard};
  }
}

int32_t RowOfInput(const MotionEntry& row, BattleInput input)
{
  switch (input) {
    case BattleInput::Guard: return row.nextOnGuard;
    case BattleInput::Light: return row.nextOnLight;
    case BattleInput::Heavy: return row.nextOnHeavy;
    default: return -1;
  }
}

// Counts the frame; true when the current row has run out (its counter starts again).
bool RunOutRow(FighterState* state)
{
  // Counting comes before the test, so a duration of 2 gives false, false, true: three frames. A
  // duration of 0 lasts one frame.
  state->counter += 1;
  if (state->counter <= state->duration) return false;
  state->counter = 0;
  return true;
}

// The enemy's choice on a return to row 0: the fuller its gauge, the heavier the attack.
int32_t ChooseEnemyRow(int32_t gauge)
{
  // Both limits are strict: a gauge of 50 falls to the second line and 30 to the last. Row 3 leads
  // to the attack at 11 and row 4 through 18 to the heavier one at 19; row 2 leads to the guard at
  // 28, and row 0 through row 1 to the attack at 33.
  if (gauge > 50) return 3 + RandomUpTo(1);
  if (gauge > 30) return RandomUpTo(2);
  return RandomUpTo(1);
}

// The tables' defaults are in place before WinMain, as every static object's state is.
[[maybe_unused]] const int s_motionDefaultsFilled = (FillMotionDefaults(), 0);

}  // namespace

const SheetCell kPlayerCells[kPlayerFrameCount] = {
  {0, 0}, {128, 0}, {0, 128}, {128, 128}, {0, 256}, {128, 256}, {256, 256}, {0, 384},
  {128, 384}, {256, 384}, {384, 384}, {512, 384}, {0, 512}, {128, 512}, {256, 512},
  {384, 512}, {512, 512}, {640, 512}};

const SheetCell kEnemyCells[kEnemyFrameCount] = {
  {0, 0}, {128, 0}, {0, 128}, {128, 128}, {0, 256}, {128, 256}, {0, 384}, {128, 384},
  {256, 384}, {384, 384}, {512, 384}, {640, 384}, {0, 512}, {128, 512}, {256, 512},
  {384, 512}, {512, 512}, {640, 512}, {768, 512}};

// Must run before FillMotionTables, since it would overwrite the written rows. Frame handles are
// kept; the rest becomes a one-frame Neutral row that returns to row 0 and accepts no input.
void FillMotionDefaults()
{
  for (Fighter* fighter : {&g_game.battle.player, &g_game.battle.enemy}) {
    for (MotionEntry& row : fighter->table.rows)
      row = {row.frame, 0, MotionKind::Neutral, 0, 10, 0, 0, -1, -1, -1};
  }
}

// Writes tables and entry rows only. The current state keeps its old frame and duration until
// EnterMotionRow is next called.
void FillMotionTables(const int32_t* playerFrames, const int32_t* enemyFrames)
{
  Fighter& player = g_game.battle.player;
  Fighter& enemy = g_game.battle.enemy;
  WriteRows(&player.table, kPlayerRows, kPlayerCells, playerFrames);
  WriteRows(&enemy.table, kEnemyRows, kEnemyCells, enemyFrames);
  player.state.stunEntry = kPlayerStunEntry;
  player.state.guardHitEntry = kPlayerGuardHitEntry;
  enemy.state.stunEntry = kEnemyStunEntry;
}

void EnterMotionRow(Fighter* fighter, int32_t row)
{
  // The row number is not checked. Damage, stun threshold and gauge change are not copied into the
  // state; they are found through state.entry.
  const MotionEntry& entry = fighter->table.rows[row];
  fighter->state.frame = entry.frame;
  fighter->state.kind = entry.kind;
  fighter->state.duration = entry.duration;
  // Needed when a row is cut short, as by a stun: RunOutRow clears the counter only when a row
  // expires.
  fighter->state.counter = 0;
  fighter->state.entry = row;
}

void EnterStunMotion(Fighter* fighter) { EnterMotionRow(fighter, fighter->state.stunEntry); }

// A and S report once per press, D on every frame it is held; D before A before S.
BattleInput ReadBattleInput()
{
  BattleInput& lastKey = g_game.lastKey;
  if (IsKeyDown(kKeyGuard)) return lastKey = BattleInput::Guard;
  if (IsKeyDown(kKeyLight) && lastKey != BattleInput::Light) return lastKey = BattleInput::Light;
  if (IsKeyDown(kKeyHeavy) && lastKey != BattleInput::Heavy) return lastKey = BattleInput::Heavy;
  // Keeping lastKey while its key is down stops a held A or S from reporting again; releasing it
  // clears lastKey, so the next press counts.
  bool stillHeld = (lastKey == BattleInput::Light && IsKeyDown(kKeyLight)) ||
                   (lastKey == BattleInput::Heavy && IsKeyDown(kKeyHeavy));
  if (!stillHeld) lastKey = BattleInput::None;
  return BattleInput::None;
}

// A stunned player reads no keys; a press stays buffered until a row takes it.
void ReadBattleKeysIntoBuffer()
{
  // While stunned, keptInput and lastKey keep their earlier values.
  if (g_game.battle.player.state.kind != MotionKind::Stunned) g_game.keptInput = ReadBattleInput();
  // None never clears the buffer, while a newer press replaces an older one.
  if (g_game.keptInput != BattleInput::None) g_game.inputBuffer = g_game.keptInput;
}

int StepPlayerMotion(Fighter* fighter, BattleInput input, int32_t gauge)
{
  // Input is looked at only when the row expires, so a press waits out the rest of the current
  // row.
  if (!RunOutRow(&fighter->state)) return 0;
  const MotionEntry& row = fighter->table.rows[fighter->state.entry];
  int32_t successor = RowOfInput(row, input);
  // The successor must be affordable, but the gauge is not charged here. Heavy from row 0 leads to
  // row 24 at -25: a gauge of 25 leaves 0 and is accepted, while 24 is refused, row 1 follows and
  // the result 0 reports the input as not taken.
  if (successor != -1 && gauge + fighter->table.rows[successor].gaugeDelta >= 0) {
    EnterMotionRow(fighter, successor);
    return 1;
  }
  EnterMotionRow(fighter, row.next);
  return 0;
}

int StepEnemyMotion(Fighter* fighter, int32_t gauge)
{
  if (!RunOutRow(&fighter->state)) return 0;
  int32_t next = fighter->table.rows[fighter->state.entry].next;
  // A next of 0 means the chain has ended and a new choice is due, so row 0 is entered only when
  // ChooseEnemyRow returns it.
  EnterMotionRow(fighter, next == 0 ? ChooseEnemyRow(gauge) : next);
  return 1;
}
