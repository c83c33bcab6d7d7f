#!/usr/bin/env bash
# Builds Brevant and plays it under Wine on your display. With no display it runs the game
# on a virtual screen for a few seconds, saves a screenshot, says where, and ends the game.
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
shot=$QOVRA_ROOT/build/screenshot.png
(cd "$(dirname "$game")" && exec "$QOVRA_WINE" "$game") &
pid=$!
sleep "${QOVRA_PLAY_SECONDS:-8}"
import -window root "$shot"
window=$(xdotool search --name '^Brevant$' 2>/dev/null | head -n1 || true)
if [ -n "$window" ]; then
  xdotool windowactivate --sync "$window" key Escape 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "No display: the game ran on a virtual screen; screenshot saved to $shot"
