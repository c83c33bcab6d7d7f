// The scene dispatch of the game loop: one handler per scene value.
#include "game/game.h"

namespace {

const struct {
  GameScene scene;
  void (*run)();
} kSceneHandlers[] = {
  {GameScene::Title, RunTitleScene},
  {GameScene::Countdown, RunCountdownScene},
  {GameScene::Battle, RunBattleScene},
  {GameScene::Victory, RunVictoryScene},
  {GameScene::Defeat, RunDefeatScene},
  {GameScene::DrawnGame, RunDrawnGameScene},
  {GameScene::RankingView, RunRankingViewScene},
  {GameScene::NameEntry, RunNameEntryScene},
};

}  // namespace

void RunCurrentScene()
{
  for (const auto& handler : kSceneHandlers)
    if (handler.scene == g_game.scene) {
      handler.run();
      return;
    }
}
