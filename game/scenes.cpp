// The scene dispatch of the game loop; no scene is registered yet, so a pass runs nothing.
#include "game/game.h"

void RunCurrentScene() {}
