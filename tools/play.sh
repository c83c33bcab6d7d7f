#!/usr/bin/env bash
# Builds Brevant and plays it under Wine on your display; words given are passed on to the game
# (tools/play.sh -software, tools/play.sh -fullscreen). With no display it plays on a virtual
# screen instead: it saves a screenshot of the title, starts a fight (RETURN), throws a few
# blows (A, S), saves a screenshot of the fight, ends the game with ESC and says where they are.
set -euo pipefail
. "$(dirname "$0")/env.sh"
"$QOVRA_ROOT/tools/setup.sh" x86_64-w64-mingw32
"$QOVRA_ROOT/tools/build.sh" x86_64-w64-mingw32
game=$QOVRA_ROOT/build/x86_64-w64-mingw32/game/Brevant.exe

# Each run gets a wineserver of its own, so a test run or another play beside it neither stops
# this one nor is stopped by it: a wineserver serves one prefix folder, and this run's folder
# is a linked copy of the project's prefix (the registry files, which Wine rewrites, copied).
use_own_wineserver() {
  local prefix
  prefix=$(mktemp -d "$QOVRA_CACHE/wine-play.XXXXXX") || { echo "cannot make a Wine prefix in $QOVRA_CACHE" >&2; exit 1; }
  cp -al "$WINEPREFIX"/. "$prefix"/ && for reg in "$prefix"/*.reg; do cp --remove-destination "$WINEPREFIX/${reg##*/}" "$reg"; done \
    || { rm -rf "$prefix"; echo "cannot copy the Wine prefix $WINEPREFIX to $prefix" >&2; exit 1; }
  export WINEPREFIX=$prefix
}

end_own_wineserver() {
  "$QOVRA_WINESERVER" -k 2>/dev/null || true
  "$QOVRA_WINESERVER" -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}

use_own_wineserver
if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
  trap end_own_wineserver EXIT INT TERM
  cd "$(dirname "$game")"  # the game finds its art beside it only when started from its folder
  "$QOVRA_WINE" "$game" "$@"
  exit
fi

. "$QOVRA_ROOT/tools/virtual-screen.sh"
trap 'stop_virtual_screen; rm -rf "$WINEPREFIX"' EXIT INT TERM
start_virtual_screen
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
[ -n "$window" ] || { echo "the game's window did not open; see $(dirname "$game")/Log.txt" >&2; exit 1; }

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
