// Hit resolution between the two fighters, the end of a fight and the victory score.
#include <functional>
#include <string>
#include <tuple>
#include "tests/game/game_fixture.h"

namespace {

const MotionKind kUnseen = static_cast<MotionKind>(-1);  // differs from every kind

class Battle : public GameTest {
 protected:
  // Puts both fighters into rows as if the resolution had not seen them yet.
  void Place(int32_t playerRow, int32_t enemyRow)
  {
    EnterMotionRow(&player(), playerRow);
    EnterMotionRow(&enemy(), enemyRow);
    battle().playerLastKind = battle().enemyLastKind = kUnseen;
    g_game.tick = 0;
  }

  std::vector<int32_t> PlayedSounds()
  {
    std::vector<int32_t> sounds;
    for (const FakeCall& call : FakeCallsNamed("play")) sounds.push_back(call.args[0]);
    return sounds;
  }

  int32_t Sound(const std::string& name)
  {
    if (name == "hit") return g_game.hitSound;
    if (name == "counter") return g_game.counterSound;
    if (name == "guard") return g_game.guardSound;
    return g_game.confirmSound;
  }
};

struct HitCase {
  const char* what;
  int32_t playerRow, enemyRow, gauge;
  int32_t result;
  int32_t playerHP, enemyHP, playerGauge, enemyGauge;
  int32_t playerRowAfter, enemyRowAfter;
  const char* sound;  // empty: none
  int32_t playerFlash, enemyFlash;
  int32_t combo, damage, counters, justs;
};

// Every fight starts these cases with a chain of one hit for 11 and full bars.
const HitCase kHitCases[] = {
  // what                           P   E   G  res  pHP  eHP  pG   eG  P'  E'  sound     fl fl cmb dmg cnt jst
  {"clean light, gauge 100",        21,  0, 100, 0, 300, 289, 100, 100, 21, 26, "hit",     0, 0, 1, 11, 0, 0},
  {"clean light, gauge 0",          21,  0,   0, 0, 300, 299,   0, 100, 21,  0, "hit",     0, 0, 1,  1, 0, 0},
  {"clean heavy flashes",           27,  0, 100, 0, 300, 267, 100, 100, 27, 26, "hit",     0, 1, 1, 33, 0, 0},
  {"combo heavy on a stunned enemy",27, 26, 100, 0, 300, 284, 100, 100, 27, 26, "hit",     0, 0, 2, 27, 0, 0},
  {"heavy counter hit",             27, 12, 100, 0, 300, 267, 110,  90, 27, 26, "counter", 0, 1, 1, 33, 1, 0},
  {"light counter, no stun at 15",  21, 19, 100, 0, 300, 289, 110,  70, 21, 19, "counter", 0, 0, 1, 11, 1, 0},
  {"enemy heavy on an idle player",  0, 23, 100, 1, 260, 300, 100, 100, 11, 23, "hit",     1, 0, 1, 11, 0, 0},
  {"enemy light counters a commit", 19, 14, 100, 1, 285, 300,  90, 100, 11, 14, "counter", 0, 0, 1, 11, 0, 0},
  {"enemy heavy on a combo start",  31, 23, 100, 1, 260, 300,  90, 100, 11, 23, "counter", 1, 0, 1, 11, 0, 0},
  {"guarded heavy, gauge 100",      16, 23, 100, 0, 290, 300, 100, 100, 30, 23, "guard",   0, 0, 1, 11, 0, 0},
  {"guarded heavy, gauge 0",        16, 23,   0, 0, 260, 300,   0, 100, 30, 23, "guard",   0, 0, 1, 11, 0, 0},
  {"guard start below 0 gauge",     13, 23,   0, 0, 259, 300,   0, 100, 30, 23, "guard",   0, 0, 1, 11, 0, 0},
  {"just guard of the heavy",       14, 23, 100, 0, 300, 300, 130, 100, 30, 26, "confirm", 0, 0, 1, 11, 0, 1},
  {"trade heavy for heavy",         27, 23, 100, 1, 260, 267, 100, 100, 11, 26, "hit",     0, 1, 1, 33, 0, 0},
  {"trade light for light",         21, 14, 100, 1, 285, 289, 100, 100, 11, 26, "hit",     0, 0, 1, 11, 0, 0},
  {"repelled by a guard",           21, 29, 100, 1, 290, 300, 100, 100, 11, 29, "guard",   0, 0, 1, 11, 0, 0},
  {"a stunned player is not hit",   11, 23, 100, 0, 300, 300, 100, 100, 11, 23, "",        0, 0, 1, 11, 0, 0},
  {"idle pair: gauges only",         0,  0,  50, 0, 300, 300,  52, 100,  0,  0, "",        0, 0, 1, 11, 0, 0},
};

TEST_F(Battle, HitTable)
{
  for (const HitCase& c : kHitCases) {
    SetUp();
    Place(c.playerRow, c.enemyRow);
    battle().playerGauge = c.gauge;
    battle().combo = battle().maxCombo = 1;
    battle().damage = battle().maxDamage = 11;
    EXPECT_EQ(ResolveHits(&battle()), c.result) << c.what;
    EXPECT_EQ(battle().playerHP, c.playerHP) << c.what;
    EXPECT_EQ(battle().enemyHP, c.enemyHP) << c.what;
    EXPECT_EQ(battle().playerGauge, c.playerGauge) << c.what;
    EXPECT_EQ(battle().enemyGauge, c.enemyGauge) << c.what;
    EXPECT_EQ(player().state.entry, c.playerRowAfter) << c.what;
    EXPECT_EQ(enemy().state.entry, c.enemyRowAfter) << c.what;
    std::vector<int32_t> sounds;
    if (*c.sound) sounds.push_back(Sound(c.sound));
    EXPECT_EQ(PlayedSounds(), sounds) << c.what;
    EXPECT_EQ(g_game.playerFlash, c.playerFlash) << c.what;
    EXPECT_EQ(g_game.enemyFlash, c.enemyFlash) << c.what;
    EXPECT_EQ(battle().combo, c.combo) << c.what;
    EXPECT_EQ(battle().damage, c.damage) << c.what;
    EXPECT_EQ(battle().maxCombo, std::max(1, c.combo)) << c.what;
    EXPECT_EQ(battle().maxDamage, std::max(11, c.damage)) << c.what;
    EXPECT_EQ(battle().counterCount, c.counters) << c.what;
    EXPECT_EQ(battle().justCount, c.justs) << c.what;
    // The kinds seen at the start are recorded, not the ones entered by the case.
    EXPECT_EQ(battle().playerLastKind, player().table.rows[c.playerRow].kind) << c.what;
    EXPECT_EQ(battle().enemyLastKind, enemy().table.rows[c.enemyRow].kind) << c.what;
  }
}

TEST_F(Battle, OddTickOrUnchangedKindsOnlyClamp)
{
  struct Case { const char* what; int32_t tick; MotionKind lastPlayer; };
  const Case cases[] = {{"odd tick", 1, kUnseen}, {"kinds unchanged", 2, MotionKind::Active}};
  for (const Case& c : cases) {
    SetUp();
    Place(21, 23);
    battle().playerLastKind = c.lastPlayer;
    battle().enemyLastKind = c.tick % 2 ? kUnseen : MotionKind::Active;
    g_game.tick = c.tick;
    battle().playerHP = -3;
    battle().enemyGauge = -7;
    EXPECT_EQ(ResolveHits(&battle()), 0) << c.what;
    EXPECT_EQ(battle().playerHP, 0) << c.what;
    EXPECT_EQ(battle().enemyHP, 300) << c.what;
    EXPECT_EQ(battle().enemyGauge, 0) << c.what;
    EXPECT_EQ(battle().playerLastKind, c.lastPlayer) << c.what;
    EXPECT_TRUE(PlayedSounds().empty()) << c.what;
  }
}

// An attack row of 3 frames meets the enemy twice: a clean hit, then a halved combo hit
// when the enemy's kind has changed to stunned by the next even tick.
TEST_F(Battle, AttackRowResolvedTwiceGivesAComboHit)
{
  Place(21, 0);
  g_game.tick = 0;
  ResolveHits(&battle());
  g_game.tick = 1;
  ResolveHits(&battle());
  g_game.tick = 2;
  ResolveHits(&battle());
  EXPECT_EQ(battle().enemyHP, 300 - 11 - 5);
  EXPECT_EQ(battle().combo, 2);
  EXPECT_EQ(battle().damage, 16);
  EXPECT_EQ(battle().maxCombo, 2);
  EXPECT_EQ(battle().maxDamage, 16);
  g_game.tick = 4;
  ResolveHits(&battle());  // nothing changed any more
  EXPECT_EQ(battle().enemyHP, 284);
  EXPECT_EQ(PlayedSounds().size(), 2u);
}

TEST_F(Battle, BestChainOutlivesANewOne)
{
  battle().maxCombo = 4;
  battle().maxDamage = 60;
  Place(21, 0);
  ResolveHits(&battle());
  EXPECT_EQ(battle().combo, 1);
  EXPECT_EQ(battle().maxCombo, 4);
  EXPECT_EQ(battle().maxDamage, 60);
}

TEST_F(Battle, JustGuardBonusIsCappedByTheNextResolution)
{
  Place(14, 23);
  ResolveHits(&battle());
  EXPECT_EQ(battle().playerGauge, 130);
  g_game.tick = 2;
  ResolveHits(&battle());  // player now in its guard-hit row, enemy stunned: kinds changed
  EXPECT_EQ(battle().playerGauge, 100);
}

TEST_F(Battle, PlaySoundEffectRestartsAPlayingSound)
{
  g_fake.playingSounds = {g_game.hitSound};
  PlaySoundEffect(g_game.hitSound);
  PlaySoundEffect(g_game.guardSound);
  PlaySoundEffect(-1);
  EXPECT_EQ(g_fake.calls, (std::vector<FakeCall>{{"stop", {g_game.hitSound}, ""},
                                                 {"play", {g_game.hitSound, 1, 1}, ""},
                                                 {"play", {g_game.guardSound, 1, 1}, ""}}));
}

TEST_F(Battle, ResetPreparesAFreshFight)
{
  Place(27, 23);
  player().state.x = enemy().state.y = 5;
  battle().playerHP = 7;
  battle().enemyGauge = 3;
  battle().score = battle().counterCount = battle().maxCombo = battle().maxDamage = 9;
  ResetBattle(&battle());
  EXPECT_EQ(battle().playerHP, 300);
  EXPECT_EQ(battle().enemyHP, 300);
  EXPECT_EQ(battle().playerGauge, 100);
  EXPECT_EQ(battle().enemyGauge, 100);
  EXPECT_EQ(battle().score, 0);
  EXPECT_EQ(battle().counterCount, 0);
  EXPECT_EQ(battle().maxCombo, 0);
  EXPECT_EQ(battle().maxDamage, 0);
  EXPECT_EQ(battle().playerLastKind, MotionKind::Neutral);
  EXPECT_EQ(battle().enemyLastKind, MotionKind::Neutral);
  for (auto [fighter, x, y] : {std::tuple{&player(), 176, 296}, std::tuple{&enemy(), 176, 80}}) {
    EXPECT_EQ(fighter->state.entry, 0);
    EXPECT_EQ(fighter->state.counter, 0);
    EXPECT_EQ(fighter->state.kind, MotionKind::Neutral);
    EXPECT_EQ(fighter->state.frame, fighter->table.rows[0].frame);
    EXPECT_EQ(fighter->state.x, x);
    EXPECT_EQ(fighter->state.y, y);
  }
}

TEST_F(Battle, EndConditions)
{
  struct Case { int32_t playerHP, enemyHP; BattleOutcome outcome; };
  const Case cases[] = {{1, 1, BattleOutcome::Ongoing}, {1, 0, BattleOutcome::Victory},
                        {300, -5, BattleOutcome::Victory}, {0, 1, BattleOutcome::Defeat},
                        {0, 0, BattleOutcome::DrawnGame}, {-1, -9, BattleOutcome::DrawnGame}};
  for (const Case& c : cases) {
    battle().playerHP = c.playerHP;
    battle().enemyHP = c.enemyHP;
    EXPECT_EQ(JudgeBattle(&battle()), c.outcome) << c.playerHP << " " << c.enemyHP;
  }
}

TEST_F(Battle, TradeThatEndsBothIsADrawnGame)
{
  Place(27, 23);
  battle().playerHP = 40;
  battle().enemyHP = 33;
  ResolveHits(&battle());
  EXPECT_EQ(battle().playerHP, 0);
  EXPECT_EQ(battle().enemyHP, 0);
  EXPECT_EQ(JudgeBattle(&battle()), BattleOutcome::DrawnGame);
}

TEST_F(Battle, TimeBonusSteps)
{
  const std::pair<int32_t, int32_t> cases[] = {
    {0, 400}, {29, 400}, {30, 250}, {39, 250}, {40, 200}, {49, 200}, {50, 150}, {59, 150},
    {60, 100}, {79, 100}, {80, 60}, {99, 60}, {100, 40}, {119, 40}, {120, 20}, {149, 20},
    {150, 10}, {179, 10}, {180, 0}, {5000, 0}};
  for (auto [seconds, bonus] : cases) EXPECT_EQ(VictoryTimeBonus(seconds), bonus) << seconds;
}

TEST_F(Battle, VictoryScoreSumsTimeChainsGuardsCountersAndHP)
{
  g_game.seconds = 45;
  battle().maxDamage = 50;
  battle().maxCombo = 3;
  battle().justCount = 2;
  battle().counterCount = 1;
  battle().playerHP = 120;
  AddVictoryScore(&battle());
  EXPECT_EQ(battle().score, 200 + 50 + 10 * (3 + 2 + 1) + 120);
}

// Whole fights against the seeded enemy, the player's keys chosen afresh on every frame.
struct FightLog {
  BattleOutcome outcome = BattleOutcome::Ongoing;
  int32_t frames = 0;
  int32_t playerHP = 0, enemyHP = 0, score = 0, sounds = 0;
};

using Player = std::function<std::set<int32_t>(int32_t frame)>;

FightLog Fight(uint32_t seed, Player keysAt)
{
  g_fake.seed = seed;
  FightLog log;
  while (log.outcome == BattleOutcome::Ongoing && log.frames < 100000) {
    g_fake.keysDown = keysAt(log.frames);
    AdvanceBattleFrame();
    const BattleRecord& record = g_game.battle;
    EXPECT_GE(record.playerHP, 0);
    EXPECT_GE(record.enemyHP, 0);
    EXPECT_GE(record.playerGauge, 0);
    EXPECT_LE(record.playerGauge, 140);
    EXPECT_LE(record.enemyGauge, 100);
    log.outcome = JudgeBattle(&record);
    ++log.frames;
  }
  if (log.outcome == BattleOutcome::Victory) AddVictoryScore(&g_game.battle);
  log.playerHP = g_game.battle.playerHP;
  log.enemyHP = g_game.battle.enemyHP;
  log.score = g_game.battle.score;
  log.sounds = (int32_t)FakeCallsNamed("play").size();
  return log;
}

// Attacks and guards by a fixed rhythm, blind to the enemy.
std::set<int32_t> RhythmKeys(int32_t frame)
{
  static const std::set<int32_t> rhythm[] = {{kKeyLight}, {}, {}, {kKeyHeavy}, {}, {kKeyGuard}, {kKeyGuard}, {}};
  return rhythm[(frame / 7) % 8];
}

// The fight must end, stay within its bounds on every frame, and repeat exactly.
TEST_F(Battle, ScriptedFightsEndAndRepeat)
{
  for (uint32_t seed : {0u, 1u, 77u}) {
    SetUp();
    FightLog first = Fight(seed, RhythmKeys);
    SetUp();
    FightLog second = Fight(seed, RhythmKeys);
    EXPECT_NE(first.outcome, BattleOutcome::Ongoing) << seed;
    EXPECT_GT(first.sounds, 0) << seed;
    EXPECT_EQ(first.frames, second.frames) << seed;
    EXPECT_EQ(first.playerHP, second.playerHP) << seed;
    EXPECT_EQ(first.enemyHP, second.enemyHP) << seed;
    EXPECT_EQ(first.score, second.score) << seed;
    if (first.outcome == BattleOutcome::Victory) {
      EXPECT_GE(first.score, first.playerHP) << seed;
    }
  }
}

// What a player who has learnt the fight reads from the enemy's wind-up pose: the frames until
// its blow lands; -1 while it is not winding up.
int32_t FramesUntilEnemyBlow(const Fighter& enemy)
{
  if (enemy.state.kind != MotionKind::Committed) return -1;
  const MotionEntry* rows = enemy.table.rows;
  int32_t frames = enemy.state.duration - enemy.state.counter + 1;
  for (int32_t row = rows[enemy.state.entry].next, step = 0; row != 0 && step < kMotionRows;
       row = rows[row].next, ++step) {
    if (rows[row].kind == MotionKind::Active) return frames;
    frames += rows[row].duration + 1;
  }
  return -1;
}

// A fifth of a second; with this fight's enemy any lead from 10 to 13 frames just-guards every
// blow, 9 or 14 lets one through.
enum { kGuardLead = 12 };

// Taps key when the enemy's wind-up says its blow is lead frames away, and S as soon as the
// panel counts a just guard. It reads the fight afresh on every frame instead of replaying
// keys, so a change to the guard's window, the stun or the blows shows as a lost or dearer fight.
Player ReactingPlayer(int32_t key, int32_t lead)
{
  return [key, lead, justsSeen = 0](int32_t) mutable {
    const BattleRecord& record = g_game.battle;
    bool justGuarded = record.justCount > justsSeen;
    justsSeen = record.justCount;
    if (justGuarded) return std::set<int32_t>{kKeyHeavy};
    if (FramesUntilEnemyBlow(record.enemy) == lead) return std::set<int32_t>{key};
    return std::set<int32_t>{};
  };
}

Player Mashing(std::set<int32_t> keys)
{
  return [keys](int32_t frame) { return frame % 2 ? keys : std::set<int32_t>{}; };
}

// Seed 0, as the title seeds every fight; the fake's generator is not the engine's, so the
// enemy chooses other attacks than in the game, from the same table.
TEST_F(Battle, JustGuardsAnsweredWithTheHeavyAttackWinUnhurt)
{
  FightLog log = Fight(0, ReactingPlayer(kKeyGuard, kGuardLead));
  EXPECT_EQ(log.outcome, BattleOutcome::Victory);
  EXPECT_EQ(log.playerHP, 300);
  // Under 30 seconds 400, the best chain 25 + 12, two hits a chain, ten just guards, full health.
  EXPECT_EQ(log.score, 400 + 37 + 10 * (2 + 10) + 300);
}

// What the manual warns of, in the same fight. A light attack needs 13 to 15 frames to land:
// swung a fifth of a second before the blow it is counter-hit in its start-up; swung earlier
// it lands, but a light hit does not stop the heavy wind-up.
TEST_F(Battle, MashingHoldingGuardOrSwingingAtAWindUpLoses)
{
  const struct { const char* what; Player keysAt; } players[] = {
    {"mashing A", Mashing({kKeyLight})},
    {"mashing S", Mashing({kKeyHeavy})},
    {"mashing A and S", Mashing({kKeyLight, kKeyHeavy})},
    {"holding D", [](int32_t) { return std::set<int32_t>{kKeyGuard}; }},
    {"A where D belongs", ReactingPlayer(kKeyLight, kGuardLead)},
    {"A a third of a second before the blow", ReactingPlayer(kKeyLight, 20)}};
  for (const auto& player : players) {
    SetUp();
    EXPECT_EQ(Fight(0, player.keysAt).outcome, BattleOutcome::Defeat) << player.what;
  }
}

}  // namespace
