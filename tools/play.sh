#!/usr/bin/env bash
# Builds Brevant (the game, RankPostTool and the folder to ship; not the tests) and plays it
# under Wine on your display; words given are passed on to the game
# (tools/play.sh -software, tools/play.sh -fullscreen). With no display it plays on a virtual
# screen instead: it saves a screenshot of the title once the title is drawn, starts a fight
# (RETURN), throws a few blows (A, S) once the fight is on, saves a screenshot of the fight,
# ends the game with ESC and says where they are. Each of these waits for the screen it needs,
# at most QOVRA_PLAY_WAIT_LIMIT seconds (300 unless set), and the demo fails, saying what did
# not come, rather than save a wrong picture.
set -euo pipefail
. "$(dirname "$0")/env.sh"
"$QOVRA_ROOT/tools/setup.sh" x86_64-w64-mingw32
"$QOVRA_ROOT/tools/build.sh" x86_64-w64-mingw32 Brevant RankPostTool brevant_ship  # not the tests
game=$QOVRA_ROOT/build/x86_64-w64-mingw32/game/Brevant.exe

# Plays share one wineserver, as programs on one Windows machine share it: a game started while
# another plays finds its window and is refused, adding that line to the first one's Log.txt
# instead of starting the file afresh. It is not a test run's wineserver (a test run ends its
# own), so it serves a prefix of its own, a linked copy of the project's (the registry files,
# which Wine rewrites, copied). Wine starts it with the first play and ends it after the last.
use_play_prefix() {
  local play=$WINEPREFIX-play
  exec 7>> "$play.lock"
  flock 7
  if [ ! -f "$play/.done" ] || [ "$WINEPREFIX/.done" -nt "$play/.done" ]; then
    rm -rf "$play" && mkdir -p "$play" && cp -al "$WINEPREFIX"/. "$play"/ \
      && for reg in "$play"/*.reg; do cp --remove-destination "$WINEPREFIX/${reg##*/}" "$reg"; done \
      || { rm -rf "$play"; echo "cannot copy the Wine prefix $WINEPREFIX to $play" >&2; exit 1; }
  fi
  touch "$play"  # in use: the set-up drops only prefixes unused for two weeks
  exec 7>&-
  export WINEPREFIX=$play
}

use_play_prefix
if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
  cd "$(dirname "$game")"  # the game finds its art beside it only when started from its folder
  exec "$QOVRA_WINE" "$game" "$@"
fi

. "$QOVRA_ROOT/tools/virtual-screen.sh"
. "$QOVRA_ROOT/tools/drive-game.sh"
E2E_WAIT_LIMIT=${QOVRA_PLAY_WAIT_LIMIT:-300}
log=$(dirname "$game")/Log.txt
fail() {
  echo "the demo failed: $*; no screenshot was saved. The game's log is $log (a game started while" \
    "another plays is refused there)" >&2
  e2e_kill
  exit 1
}
title_shot=$QOVRA_ROOT/build/screenshot-title.png
fight_shot=$QOVRA_ROOT/build/screenshot-fight.png
rm -f "$title_shot" "$fight_shot"
E2E_DIR=$(mktemp -d)
trap 'e2e_kill; stop_virtual_screen; rm -rf "$E2E_DIR"' EXIT INT TERM
start_xvfb
# Wine's desktop and services, started here with their output elsewhere, do not tell the
# terminal that the virtual screen went away when it ends.
start_wine_background_programs
(cd "$(dirname "$game")" && exec "$QOVRA_WINE" "$game" "$@") &
E2E_PID=$!
e2e_find_window
e2e_demo "$E2E_DIR/demo-title.png" "$E2E_DIR/demo-fight.png"
e2e_escape_until_ended
mv "$E2E_DIR/demo-title.png" "$title_shot"
mv "$E2E_DIR/demo-fight.png" "$fight_shot"
echo "No display: the game ran on a virtual screen and ended with exit code $E2E_EXIT_CODE; screenshots saved to"
echo "$title_shot and $fight_shot; its log is $log"
exit "$E2E_EXIT_CODE"
