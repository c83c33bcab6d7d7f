// The name entry after a victory. Not built yet: it goes on to the ranking view.
#include "game/game.h"

void RunNameEntryScene() { g_game.scene = GameScene::RankingView; }
