#!/usr/bin/env bash
# Builds Brevant and plays it under Wine on your display. With no display it plays on a
# virtual screen instead: it saves a screenshot of the title, starts a fight (RETURN), throws
# a few blows (A, S), saves a screenshot of the fight, ends the game and says where they are.
set -euo pipefail
. "$(dirname "$0")/env.sh"
"$QOVRA_ROOT/tools/setup.sh" x86_64-w64-mingw32
"$QOVRA_ROOT/tools/build.sh" x86_64-w64-mingw32
game=$QOVRA_ROOT/build/x86_64-w64-mingw32/game/Brevant.exe

if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
  cd "$(dirname "$game")"
  exec "$QOVRA_WINE" "$game"
fi

. "$QOVRA_ROOT/tools/virtual-screen.sh"
trap stop_virtual_screen EXIT INT TERM
start_virtual_screen
title_shot=$QOVRA_ROOT/build/screenshot-title.png
fight_shot=$QOVRA_ROOT/build/screenshot-fight.png
(cd "$(dirname "$game")" && exec "$QOVRA_WINE" "$game") &
pid=$!

window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^Brevant$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the game's window did not open" >&2; exit 1; }

# hold KEY SECONDS: the game reads the keys once a frame, so each key is held a while.
hold() {
  xdotool windowactivate --sync "$window" 2>/dev/null || true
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

xdotool windowactivate --sync "$window" key Escape 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "No display: the game ran on a virtual screen; screenshots saved to $title_shot and $fight_shot"
