// Brevant's entry point: the engine settings, start-up, the scene loop and shutdown.
#include <windows.h>
#include <cstring>
#include "core/engine.h"
#include "core/process_end.h"
#include "game/game.h"

namespace {

// A player's command-line words: "-fullscreen", and "-software" for drawing without a device.
bool HasWord(const char* commandLine, const char* word) { return commandLine && strstr(commandLine, word); }

// The engine's settings, start-up, the scene loop and shutdown; the program's exit code.
int Play(const char* commandLine)
{
  SetWindowIconResource(kGameIconResource);
  SetScreenMode(640, 480, 16, 60);
  SetBackdropColor(154, 205, 50);
  SetWindowCaption("Brevant");
  ChangeWindowMode(HasWord(commandLine, "-fullscreen") ? 0 : 1);
  if (HasWord(commandLine, "-software")) SetHardwareRenderingAllowed(0);
  if (StartEngine() == -1) return -1;
  SetDrawTarget(DrawTargetBack);
  PrepareGame();

  if (PumpMessages() == 0) {
    for (;;) {
      if (IsKeyDown(KeyEscape)) break;
      RunCurrentScene();
      if (g_game.quitRequested || PumpMessages() != 0) break;
    }
  }
  ShutdownEngine();
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
  return EndProcessWithoutExitHandlers(Play(commandLine));
}
