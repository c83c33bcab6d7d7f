#!/usr/bin/env bash
# Builds Brevant (the game, RankPostTool and the folder to ship; not the tests) and plays it
# under Wine (tools/play-game.sh) on your display; words given are passed on to the game
# (tools/play.sh -software, tools/play.sh -fullscreen). With no display it plays the demo on a
# virtual screen and saves its screenshots in build/.
set -euo pipefail
. "$(dirname "$0")/env.sh"
"$QOVRA_ROOT/tools/setup.sh" x86_64-w64-mingw32
"$QOVRA_ROOT/tools/build.sh" x86_64-w64-mingw32 Brevant RankPostTool brevant_ship  # not the tests
exec "$QOVRA_ROOT/tools/play-game.sh" "$WINEPREFIX-play" "$QOVRA_ROOT/build" \
  "$QOVRA_ROOT/build/x86_64-w64-mingw32/game/Brevant.exe" "$@"
