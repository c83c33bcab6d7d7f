// The game's start-up after the engine runs: its art and sound, the fighters' frames cut
// from their sheets, the motion tables and the first fight. No result is checked: a missing
// file leaves a handle of -1, which the engine refuses wherever it is used.
#include "core/engine.h"
#include "game/game.h"

namespace {

enum { kCellSize = 128, kCursorWidth = 48, kCursorHeight = 24, kEffectVolume = 255,
       kMusicVolume = 5, kSoundBuffers = 3 };

template <int32_t kCount>
void CutFrames(const char* sheetName, const SheetCell (&cells)[kCount], int32_t* frames)
{
  int32_t sheet = LoadGraphicFile(sheetName, 0);
  for (int32_t i = 0; i < kCount; ++i)
    frames[i] = DeriveGraphic(cells[i].x, cells[i].y, kCellSize, kCellSize, sheet);
}

void LoadImages()
{
  CutFrames("jikyara.png", kPlayerCells, g_game.playerFrames);
  CutFrames("teki.png", kEnemyCells, g_game.enemyFrames);
  g_game.titleImage = LoadGraphicFile("tytle.png", 0);
  g_game.menuImage = LoadGraphicFile("menu.png", 0);
  g_game.groundImage = LoadGraphicFile("jimen.png", 0);
  int32_t cursorSheet = LoadGraphicFile("cur.png", 0);
  for (int32_t i = 0; i < kCursorFrameCount; ++i)
    g_game.cursorFrames[i] = DeriveGraphic(0, kCursorHeight * i, kCursorWidth, kCursorHeight, cursorSheet);
  g_game.cursorFrame = 0;
}

void LoadSounds()
{
  const struct { const char* name; int32_t* handle; } kSounds[] = {
    {"zq5_hit005.wav", &g_game.counterSound},
    {"zq5_hit004.wav", &g_game.hitSound},
    {"zq5_pon002.wav", &g_game.cursorSound},
    {"zq5_metalhit001.wav", &g_game.confirmSound},
    {"zq5_slidedoor002.wav", &g_game.guardSound},
    {"game_orvandel_1_battle01.ogg", &g_game.musicSound}};
  for (const auto& sound : kSounds) *sound.handle = LoadSoundFile(sound.name, kSoundBuffers, -1);
  for (const auto& sound : kSounds)
    if (sound.handle != &g_game.musicSound) SetSoundHandleVolume(kEffectVolume, *sound.handle);
  SetSoundHandleVolume(kMusicVolume, g_game.musicSound);
}

}  // namespace

void PrepareGame()
{
  LoadImages();
  FillMotionTables(g_game.playerFrames, g_game.enemyFrames);
  g_game.logoImage = LoadGraphicFile("tovimar_vector_color.png", 0);
  LoadSounds();
  ResetBattle(&g_game.battle);
  ResetRankingState();
}
