// Brevant's entry point: the engine settings, start-up, the scene loop and shutdown.
#include <windows.h>
#include "core/engine.h"
#include "game/game.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
  SetWindowIconResource(kGameIconResource);
  SetScreenMode(640, 480, 16, 60);
  SetBackdropColor(154, 205, 50);
  SetWindowCaption("Brevant");
  ChangeWindowMode(1);
  if (StartEngine() == -1) return -1;
  SetDrawTarget(DrawTargetBack);
  PrepareGame();

  if (PumpMessages() == 0) {
    for (;;) {
      if (IsKeyDown(KeyEscape)) break;
      RunCurrentScene();
      if (PumpMessages() != 0) break;
    }
  }
  ShutdownEngine();
  return 0;
}
