// The ranking view. Not built yet: it returns to the title.
#include "game/game.h"

void RunRankingViewScene() { g_game.scene = GameScene::Title; }
