// The fight's rules: what the two fighters' current motion kinds do to each other once per
// battle frame, when the fight is over, and what a victory scores. Positions play no part.
#include "core/engine.h"
#include "game/game.h"
#include <initializer_list>

namespace {

// Each frame runs in a fixed order: AdvanceBattleFrame reads the pad, steps both motions, then
// calls ResolveHits, which samples the resulting kinds and compares them with the pair last
// resolved. On a change it applies the gauge deltas and picks one case by the pair of kinds, the
// player's attack being looked at first. HP, gauges, chain counters and the last kinds live in the
// BattleRecord, while tick, seconds, flashes and input buffers live in g_game. ResetBattle has to
// run before the first frame, and JudgeBattle and AddVictoryScore only read what the frames left
// behind.
enum { kFullHP = 300, kFullGauge = 100, kRepelDamage = 10, kJustGuardBonus = 30,
       kCounterGaugeSwing = 10, kFlashDamage = 20, kLastTick = 60 };

// Returns a reference into the fighter's own table, so state.entry must be a valid row index; it
// is not checked here.
const MotionEntry& CurrentRow(const Fighter& fighter)
{
  return fighter.table.rows[fighter.state.entry];
}

bool IsIdle(MotionKind kind) { return kind == MotionKind::Neutral || kind == MotionKind::NeutralAlt; }

void CapGauge(int32_t* gauge) { if (*gauge > kFullGauge) *gauge = kFullGauge; }
void ClampAtZero(int32_t* value) { if (*value < 0) *value = 0; }

// The rows current when the case is decided; stun entered meanwhile does not change them.
struct Rows {
  const MotionEntry& player;
  const MotionEntry& enemy;
};

// The enemy's attack frame lands on an idle player, or, as a counter hit, on a committed one.
void EnemyHitsPlayer(BattleRecord* record, const Rows& rows, int32_t sound)
{
  // Kept in the record because the stun test, the HP loss and the flash below all use this one
  // value.
  record->lastEnemyDamage = rows.enemy.damage;
  // A threshold equal to the damage already stuns: threshold 20 against damage 20 enters stun, 21
  // does not.
  if (rows.player.stunThreshold <= record->lastEnemyDamage) EnterStunMotion(&record->player);
  record->playerHP -= record->lastEnemyDamage;
  PlaySoundEffect(sound);
  record->playerHitFlag = 1;
  if (record->lastEnemyDamage > kFlashDamage) g_game.playerFlash = 1;
}

// A guard takes less of the blow the fuller the gauge: (10000 - 75 G) D / 10000.
void GuardEnemyAttack(BattleRecord* record, const Rows& rows)
{
  // With D = 40, a gauge of 100 costs 2500 x 40 / 10000 = 10 HP and an empty gauge the full 40.
  // playerHitFlag stays 0, so a guarded blow does not wipe the player's buffered input.
  record->playerHP -= (10000 - 75 * record->playerGauge) * rows.enemy.damage / 10000;
  PlaySoundEffect(g_game.guardSound);
  EnterMotionRow(&record->player, record->player.state.guardHitEntry);
}

// The player loses no HP. The gauge may stand above 100 afterwards, for example 100 + 30 = 130,
// until the next resolution caps it.
void JustGuardEnemyAttack(BattleRecord* record, const Rows& rows)
{
  if (rows.enemy.stunThreshold <= 100) EnterStunMotion(&record->enemy);
  EnterMotionRow(&record->player, record->player.state.guardHitEntry);
  record->playerGauge += kJustGuardBonus;
  PlaySoundEffect(g_game.confirmSound);
  record->justCount += 1;
}

// The player's attack frame lands: (G + 10) D / divisor, stunning at the enemy's threshold.
void PlayerHitsEnemy(BattleRecord* record, const Rows& rows, int32_t divisor, int32_t sound)
{
  // With D = 20 and divisor 100, a gauge of 100 deals 110 x 20 / 100 = 22 and an empty one 2.
  // Integer division drops the remainder.
  record->lastPlayerDamage = (record->playerGauge + 10) * rows.player.damage / divisor;
  if (rows.enemy.stunThreshold <= record->lastPlayerDamage) EnterStunMotion(&record->enemy);
  record->enemyHP -= record->lastPlayerDamage;
  PlaySoundEffect(sound);
}

// A hit that is not a combo starts a new chain.
void StartChain(BattleRecord* record)
{
  record->damage = record->lastPlayerDamage;
  record->combo = 1;
  if (record->lastPlayerDamage > kFlashDamage) g_game.enemyFlash = 1;
}

// The damage is worked out before the gauge swing, so the extra 10 helps only later hits. The
// enemy's gauge may dip below zero here; ResolveHits clamps it before returning.
void CounterHitEnemy(BattleRecord* record, const Rows& rows)
{
  PlayerHitsEnemy(record, rows, 100, g_game.counterSound);
  record->playerGauge += kCounterGaugeSwing;
  record->enemyGauge -= kCounterGaugeSwing;
  record->counterCount += 1;
  StartChain(record);
}

// Divisor 200 halves the damage of a follow-up. A first hit of 22 followed by one of 11 leaves
// combo at 2 and damage at 33.
void ComboHitEnemy(BattleRecord* record, const Rows& rows)
{
  PlayerHitsEnemy(record, rows, 200, g_game.hitSound);
  record->combo += 1;
  record->damage += record->lastPlayerDamage;
}

// Both attack frames at once: both land, one sound, only the enemy's flash.
void Trade(BattleRecord* record, const Rows& rows)
{
  record->lastPlayerDamage = (record->playerGauge + 10) * rows.player.damage / 100;
  record->lastEnemyDamage = rows.enemy.damage;
  if (rows.player.stunThreshold <= record->lastEnemyDamage) EnterStunMotion(&record->player);
  if (rows.enemy.stunThreshold <= record->lastPlayerDamage) EnterStunMotion(&record->enemy);
  record->playerHP -= record->lastEnemyDamage;
  record->enemyHP -= record->lastPlayerDamage;
  PlaySoundEffect(g_game.hitSound);
  record->playerHitFlag = 1;
  StartChain(record);
}

// The enemy loses nothing, and the chain counters keep their values. Setting playerHitFlag makes
// the frame drop the player's buffered input, as a real hit does.
void RepelPlayerAttack(BattleRecord* record, const Rows& rows)
{
  if (rows.player.stunThreshold <= kRepelDamage) EnterStunMotion(&record->player);
  record->playerHP -= kRepelDamage;
  PlaySoundEffect(g_game.guardSound);
  record->playerHitFlag = 1;
}

// A stunned player cannot be hit at all.
void ResolveEnemyAttack(BattleRecord* record, const Rows& rows)
{
  MotionKind player = record->playerKind;
  if (IsIdle(player)) EnemyHitsPlayer(record, rows, g_game.hitSound);
  else if (player == MotionKind::Committed || player == MotionKind::ComboStartup)
    EnemyHitsPlayer(record, rows, g_game.counterSound);
  else if (player == MotionKind::Guard) GuardEnemyAttack(record, rows);
  else if (player == MotionKind::JustGuard) JustGuardEnemyAttack(record, rows);
}

// Enemy kinds without a branch here let the attack pass with no effect.
void ResolvePlayerAttack(BattleRecord* record, const Rows& rows)
{
  MotionKind enemy = record->enemyKind;
  if (IsIdle(enemy)) {
    PlayerHitsEnemy(record, rows, 100, g_game.hitSound);
    StartChain(record);
  } else if (enemy == MotionKind::Stunned) ComboHitEnemy(record, rows);
  else if (enemy == MotionKind::Committed) CounterHitEnemy(record, rows);
  else if (enemy == MotionKind::Active) Trade(record, rows);
  else if (enemy == MotionKind::Guard) RepelPlayerAttack(record, rows);
  // Runs after every case, since the next chain overwrites combo and damage and the victory score
  // needs the best of each.
  if (record->combo > record->maxCombo) record->maxCombo = record->combo;
  if (record->damage > record->maxDamage) record->maxDamage = record->damage;
}

// One acting resolution: the rows' gauge changes, then the case of the two kinds.
void ResolveKindChange(BattleRecord* record)
{
  Rows rows = {CurrentRow(record->player), CurrentRow(record->enemy)};
  // Deltas come before the hits, so damage and guarding use the updated gauge: 95 with a delta of
  // 10 is capped to 100 and then used.
  record->playerGauge += rows.player.gaugeDelta;
  CapGauge(&record->playerGauge);
  record->enemyGauge += rows.enemy.gaugeDelta;
  CapGauge(&record->enemyGauge);
  // When both are Active this branch wins and ResolvePlayerAttack handles it as a trade, so
  // ResolveEnemyAttack never sees an attacking player.
  if (record->playerKind == MotionKind::Active) ResolvePlayerAttack(record, rows);
  else if (record->enemyKind == MotionKind::Active) ResolveEnemyAttack(record, rows);
  // Stores the kinds sampled at the start of the call, not any entered during it, so a stun or
  // guard reaction that alters a kind still counts as a change on a later acting tick.
  record->playerLastKind = record->playerKind;
  record->enemyLastKind = record->enemyKind;
}

}  // namespace

// A sound already playing is stopped first so that it restarts from its beginning; a handle
// reported as -1 is left alone.
void PlaySoundEffect(int32_t sound)
{
  int playing = IsSoundHandlePlaying(sound);
  if (playing == -1) return;
  if (playing == 1) StopSoundHandle(sound);
  PlaySoundHandle(sound, 1, 1);
}

// Leaves g_game's tick and seconds as they are, so the battle clock has to be reset separately.
void ResetBattle(BattleRecord* record)
{
  record->playerKind = record->playerLastKind = MotionKind::Neutral;
  record->enemyKind = record->enemyLastKind = MotionKind::Neutral;
  record->playerStepResult = record->enemyStepResult = 0;
  record->playerHP = record->enemyHP = kFullHP;
  record->playerGauge = record->enemyGauge = kFullGauge;
  record->counterCount = record->justCount = 0;
  record->combo = record->maxCombo = 0;
  record->damage = record->maxDamage = 0;
  record->score = 0;
  record->player.state.x = 176;
  record->player.state.y = 296;
  record->enemy.state.x = 176;
  record->enemy.state.y = 80;
  EnterMotionRow(&record->player, 0);
  EnterMotionRow(&record->enemy, 0);
}

// Acts on even ticks only, and only when a fighter's kind changed since the last acting call.
int ResolveHits(BattleRecord* record)
{
  record->playerKind = record->player.state.kind;
  record->enemyKind = record->enemy.state.kind;
  record->playerHitFlag = 0;
  bool changed = record->playerKind != record->playerLastKind ||
                 record->enemyKind != record->enemyLastKind;
  // On an odd tick the last kinds stay untouched, so a change waits for the next even tick unless
  // the kinds have gone back by then. While both kinds stay the same, a long attack frame lands
  // only once.
  if (g_game.tick % 2 == 0 && changed) ResolveKindChange(record);
  // Done on every call, after all the cases, which may subtract past zero freely.
  for (int32_t* value : {&record->playerHP, &record->enemyHP, &record->playerGauge, &record->enemyGauge})
    ClampAtZero(value);
  return record->playerHitFlag;
}

// The first row whose limit lies above the time wins, so the rows must stay in ascending order: 29
// seconds gives 400, 30 gives 250, and 180 or more gives 0.
int32_t VictoryTimeBonus(int32_t seconds)
{
  static const struct { int32_t below, bonus; } kBonuses[] = {
    {30, 400}, {40, 250}, {50, 200}, {60, 150}, {80, 100}, {100, 60}, {120, 40}, {150, 20},
    {180, 10}};
  for (const auto& step : kBonuses)
    if (seconds < step.below) return step.bonus;
  return 0;
}

// Adds to the score, so it should run once per victory. At 45 seconds with maxDamage 60, maxCombo
// 3, two just guards, one counter and 120 HP left it adds 200 + 60 + 60 + 120 = 440.
void AddVictoryScore(BattleRecord* record)
{
  record->score += VictoryTimeBonus(g_game.seconds) + record->maxDamage +
                   10 * (record->maxCombo + record->justCount + record->counterCount) +
                   record->playerHP;
}

// The double knockout is tested first; a trade can bring it about, and either later test alone
// would hand the fight to one side.
BattleOutcome JudgeBattle(const BattleRecord* record)
{
  bool playerDown = record->playerHP <= 0, enemyDown = record->enemyHP <= 0;
  if (playerDown && enemyDown) return BattleOutcome::DrawnGame;
  if (enemyDown) return BattleOutcome::Victory;
  if (playerDown) return BattleOutcome::Defeat;
  return BattleOutcome::Ongoing;
}

void AdvanceBattleFrame()
{
  BattleRecord& record = g_game.battle;
  ReadPadState(kPadOneWithKeys);
  ReadBattleKeysIntoBuffer();
  // Both motions step before ResolveHits, which reads the kinds they have just reached.
  record.playerStepResult = StepPlayerMotion(&record.player, g_game.inputBuffer, record.playerGauge);
  record.enemyStepResult = StepEnemyMotion(&record.enemy, record.enemyGauge);
  // A result of 1 empties the buffer so that the same input is not handed to the next step.
  if (record.playerStepResult == 1) g_game.inputBuffer = BattleInput::None;
  // A hit on the player also clears keptInput, so nothing pressed before the blow carries over.
  if (ResolveHits(&record) == 1) g_game.keptInput = g_game.inputBuffer = BattleInput::None;
  g_game.tick += 1;
  // The tick runs from 0 to 60 inclusive, so seconds goes up once every 61 calls. ResolveHits has
  // already used the old value for its even-tick test.
  if (g_game.tick > kLastTick) {
    g_game.seconds += 1;
    g_game.tick = 0;
  }
}
