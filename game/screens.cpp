// The title, the countdown, the fight and its result screens. Not drawn yet: every scene
// returns to the title.
#include "game/game.h"

namespace {
void BackToTitle() { g_game.scene = GameScene::Title; }
}  // namespace

void RunTitleScene() {}
void RunCountdownScene() { BackToTitle(); }
void RunBattleScene() { BackToTitle(); }
void RunVictoryScene() { BackToTitle(); }
void RunDefeatScene() { BackToTitle(); }
void RunDrawnGameScene() { BackToTitle(); }
