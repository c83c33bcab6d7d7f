// The title, the countdown, the fight and its result screens: each scene handler runs once
// per pass of the scene loop, reads its keys, updates the state, draws and presents itself.
#include "core/engine.h"
#include "game/game.h"

namespace {

// DirectInput codes of the menu and pause keys.
enum { kKeyReturn = 0x1C, kKeyUp = 0xC8, kKeyDown = 0xD0, kKeyPause = 0x19 };

enum { kTitleRowFight = 0, kTitleRowExit = 1, kTitleRowRanking = 2, kTitleRows = 3,
       kCursorFramePasses = 9, kLastTick = 60, kCountdownSkip = 60, kKeyWaitMilliseconds = 200,
       kResultWaitMilliseconds = 1000, kMusicPlayType = 4, kTextEdge = 1, kEscapeLookMilliseconds = 20 };

uint32_t White() { return MakeScreenColor(255, 255, 255); }
uint32_t Black() { return MakeScreenColor(0, 0, 0); }

void FillBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) { DrawRectangle(x1, y1, x2, y2, color, 1); }

// The wait after a menu key: with the frame around it, a held key repeats about four times a second.
void WaitAfterKey() { WaitNoticingEscape(kKeyWaitMilliseconds); }

// A bar over its frame: the frame spans 301 pixels, the bar grows right from x 110.
void DrawBar(int32_t x, int32_t y1, int32_t y2, int32_t value, uint32_t frameColor, uint32_t barColor)
{
  FillBox(x - 1, y1 - 1, x + 301, y2 + 1, frameColor);
  FillBox(x, y1, x - 1 + value, y2, barColor);
}

void DrawStatusBars(const BattleRecord& record)
{
  uint32_t frame = MakeScreenColor(255, 140, 0), health = MakeScreenColor(255, 255, 0);
  DrawBar(110, 2, 17, record.playerHP, frame, health);
  DrawBar(110, 22, 37, record.enemyHP, frame, health);
  FillBox(189, 429, 291, 451, MakeScreenColor(255, 105, 180));
  FillBox(190, 430, 189 + record.playerGauge, 449, MakeScreenColor(255, 20, 147));
}

void DrawFighter(const Fighter& fighter) { DrawGraphic(fighter.state.x, fighter.state.y, fighter.state.frame, 1); }

// The right-hand panel: the fight's figures, then how to play.
void DrawPanelTexts(const BattleRecord& record)
{
  const struct { int32_t y; const char* format; int32_t value; } kValueLines[] = {
    {40, "タイム:%d", g_game.seconds},
    {60, "カウンター:%d", record.counterCount},
    {80, "ジャスト　:%d", record.justCount},
    {100, "最大コンボ:%d", record.maxCombo},
    {120, "コンボ:%d", record.combo},
    {140, "最大ダメージ:%d", record.maxDamage},
    {160, "ダメージ:%d", record.damage}};
  for (const auto& line : kValueLines) DrawFormattedText(505, line.y, White(), line.format, line.value);
  static const struct { int32_t y; const char* text; } kControlLines[] = {
    {320, " 操作"}, {360, "A:小攻撃"}, {380, "S:大攻撃"}, {400, "D:防御"}, {440, "P:一時停止"}};
  for (const auto& line : kControlLines) DrawPlainText(525, line.y, line.text, White(), kTextEdge);
}

// ---- Title -------------------------------------------------------------------------------

// Each of the four cursor frames shows for nine passes.
void AdvanceCursorAnimation()
{
  g_game.tick += 1;
  if (g_game.tick < kCursorFramePasses) return;
  g_game.tick = 0;
  g_game.cursorFrame = (g_game.cursorFrame + 1) % kCursorFrameCount;
}

void ChooseTitleRow()
{
  switch (g_game.titleCursor) {
    case kTitleRowFight:
      PlaySoundEffect(g_game.confirmSound);
      g_game.seconds = 0;
      SeedRandom(0);  // every fight's opponent plays the same
      WaitAfterKey();
      g_game.scene = GameScene::Countdown;
      break;
    case kTitleRowExit:
      PlaySoundEffect(g_game.hitSound);
      g_game.quitRequested = 1;
      break;
    case kTitleRowRanking:
      PlaySoundEffect(g_game.confirmSound);
      WaitAfterKey();
      g_game.scene = GameScene::RankingView;
      break;
  }
}

void MoveTitleCursor(int32_t step)
{
  g_game.titleCursor = (g_game.titleCursor + step + kTitleRows) % kTitleRows;
  DrawTitleScreen();
  PlaySoundEffect(g_game.cursorSound);
  WaitAfterKey();
}

// ---- Results -----------------------------------------------------------------------------

// The result stays until a key is pressed; the waits keep the fight's last key from doing it.
void WaitForResultKey()
{
  WaitNoticingEscape(kResultWaitMilliseconds);
  WaitForInputNoticingEscape();
  WaitAfterKey();
}

void ShowLostOrDrawn(const char* text)
{
  DrawPlainText(200, 240, text, Black(), kTextEdge);
  PresentFrame();
  WaitForResultKey();
  ResetBattle(&g_game.battle);
  g_game.scene = GameScene::Title;
}

void EndFightOn(BattleOutcome outcome)
{
  static const GameScene kResultScenes[] = {GameScene::Battle, GameScene::Victory, GameScene::Defeat,
                                            GameScene::DrawnGame};
  if (outcome == BattleOutcome::Ongoing) return;
  StopSoundHandle(g_game.musicSound);
  g_game.scene = kResultScenes[(int)outcome];
}

}  // namespace

void WaitNoticingEscape(int32_t milliseconds)
{
  for (int32_t waited = 0; waited < milliseconds && !g_game.quitRequested; waited += kEscapeLookMilliseconds) {
    WaitMilliseconds(kEscapeLookMilliseconds);
    if (IsKeyDown(KeyEscape)) g_game.quitRequested = 1;
  }
}

void WaitForInputNoticingEscape()
{
  if (!g_game.quitRequested && WaitForAnyInput() == KeyEscape) g_game.quitRequested = 1;
}

void DrawTitleScreen()
{
  ClearDrawTarget();
  DrawGraphic(0, 0, g_game.titleImage, 1);
  DrawGraphic(250, 320, g_game.menuImage, 1);
  DrawGraphic(180, 338 + 42 * g_game.titleCursor, g_game.cursorFrames[g_game.cursorFrame], 1);
  DrawFormattedText(2, 460, White(), "Brevant  -  art, sound and music made for this game");
  DrawGraphicRotated(575, 30, 0.15, 0.0, g_game.logoImage, 1, 0);
  PresentFrame();
}

void DrawBattleScreen()
{
  const BattleRecord& record = g_game.battle;
  ClearDrawTarget();
  DrawGraphic(0, 0, g_game.groundImage, 1);
  FillBox(0, 0, 639, 39, White());
  FillBox(500, 0, 639, 479, Black());
  DrawPlainText(60, 0, "1P HP", MakeScreenColor(0, 0, 255), kTextEdge);
  DrawPlainText(60, 20, "2P HP", MakeScreenColor(255, 0, 0), kTextEdge);
  DrawStatusBars(record);
  DrawFighter(record.player);
  DrawFighter(record.enemy);
  DrawPanelTexts(record);
  PresentFrame();
}

// The enemy's colour is drawn second, so a frame in which both were hit shows it.
void DrawHitFlash()
{
  if (g_game.playerFlash == 1) FillBox(0, 0, 639, 479, MakeScreenColor(250, 110, 30));
  if (g_game.enemyFlash == 1) FillBox(0, 0, 639, 479, MakeScreenColor(180, 250, 146));
  PresentFrame();
  g_game.playerFlash = g_game.enemyFlash = 0;
}

void RunTitleScene()
{
  DrawTitleScreen();
  AdvanceCursorAnimation();
  if (IsKeyDown(kKeyReturn)) ChooseTitleRow();
  else if (IsKeyDown(kKeyUp)) MoveTitleCursor(-1);
  else if (IsKeyDown(kKeyDown)) MoveTitleCursor(1);
}

// The fight's screen in its reset state with 2, 1 and, on the last pass, 0 over it. The tick
// goes on from the title's value; RETURN skips the rest.
void RunCountdownScene()
{
  DrawBattleScreen();
  DrawFormattedText(240, 240, Black(), "%d", 2 - g_game.tick / 30);
  PresentFrame();
  g_game.tick += 1;
  if (IsKeyDown(kKeyReturn)) g_game.tick += kCountdownSkip;
  if (g_game.tick <= kLastTick) return;
  g_game.scene = GameScene::Battle;
  g_game.tick = 0;
}

// One battle frame. The music starts again on the first frame after it ended.
void RunBattleScene()
{
  if (IsSoundHandlePlaying(g_game.musicSound) == 0) PlaySoundHandle(g_game.musicSound, kMusicPlayType, 1);
  if (IsKeyDown(kKeyPause)) {
    WaitAfterKey();
    WaitForInputNoticingEscape();
  }
  AdvanceBattleFrame();
  if (g_game.playerFlash == 1 || g_game.enemyFlash == 1) DrawHitFlash();
  DrawBattleScreen();
  EndFightOn(JudgeBattle(&g_game.battle));
}

// Drawn over the last battle frame, which is not cleared.
void RunVictoryScene()
{
  BattleRecord& record = g_game.battle;
  AddVictoryScore(&record);
  DrawPlainText(200, 240, "　勝利！", Black(), kTextEdge);
  DrawFormattedText(200, 260, Black(), "スコア:%d", record.score);
  PresentFrame();
  PresentFrame();
  WaitForResultKey();
  g_game.scoreToPost = record.score;
  ResetBattle(&record);
  g_game.scene = GameScene::NameEntry;
}

void RunDefeatScene() { ShowLostOrDrawn("　敗北！"); }
void RunDrawnGameScene() { ShowLostOrDrawn("引き分け！"); }
