#!/usr/bin/env bash
# Builds Brevant (the game, RankPostTool and the folder to ship; not the tests) and plays it
# under Wine on your display; words given are passed on to the game
# (tools/play.sh -software, tools/play.sh -fullscreen). With no display it plays on a virtual
# screen instead: it saves a screenshot of the title, starts a fight (RETURN), throws a few
# blows (A, S), saves a screenshot of the fight, ends the game with ESC and says where they are.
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
trap stop_virtual_screen EXIT INT TERM
start_xvfb
title_shot=$QOVRA_ROOT/build/screenshot-title.png
fight_shot=$QOVRA_ROOT/build/screenshot-fight.png
(cd "$(dirname "$game")" && exec "$QOVRA_WINE" "$game" "$@") &
pid=$!

window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^Brevant$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  kill -0 "$pid" 2>/dev/null && { kill "$pid"; echo "the game's window did not open" >&2; } \
    || echo "the game ended before its window opened (a game already playing refuses a second one)" >&2
  echo "see its log, $(dirname "$game")/Log.txt" >&2
  exit 1
fi

# hold KEY SECONDS: the game reads the keys once a frame, so each key is held a while.
hold() {
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null || true
  xdotool keydown "$1"
  sleep "$2"
  xdotool keyup "$1"
}

sleep "${QOVRA_PLAY_SECONDS:-4}"
import -window root "$title_shot"
hold Return 0.8  # held through the countdown's first frame, which it skips
sleep 1
# Slow frames on a busy machine: each blow is held long enough for the fight to see it, and
# the picture is taken while the last one lands.
for key in a s a s a; do hold "$key" 0.4; sleep 0.3; done
xdotool keydown s
sleep 0.5
import -window root "$fight_shot"
xdotool keyup s

# ESC is held for several frames and pressed again while the game is still there: shutting
# down takes a few seconds under Wine.
for _ in $(seq 10); do
  kill -0 "$pid" 2>/dev/null || break
  hold Escape 0.5
  for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null && sleep 0.1; done
done
status=0
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid" 2>/dev/null || true
  echo "the game did not end on ESC and was stopped" >&2
  status=1
fi
wait "$pid" 2>/dev/null || status=$?
echo "No display: the game ran on a virtual screen and ended with exit code $status; screenshots saved to"
echo "$title_shot and $fight_shot; its log is $(dirname "$game")/Log.txt"
exit $status
