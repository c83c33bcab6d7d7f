#!/usr/bin/env bash
# Plays a built Brevant.exe: tools/play.sh builds the game and calls this, and the end-to-end
# tests call it on copies of their own. On a display the game plays there, with the words given.
# With none the demo plays on a virtual screen: a screenshot of the title once it is drawn, a
# fight started (RETURN), a few blows (A, S) once the fight is on, a screenshot of the fight,
# ESC, and where the screenshots are. Each step waits for the screen it needs, at most
# QOVRA_PLAY_WAIT_LIMIT seconds (300 unless set), and the demo fails, saying what did not come
# and what it saw last, rather than save a wrong picture; while it looks at the fight the game
# waits, so the fight cannot pass unseen. Ends with the game's exit code (1 when the demo
# failed; 255, saying so, when another play runs and this one was refused).
# usage: play-game.sh PLAY_PREFIX SHOT_FOLDER EXE [WORD...]
set -euo pipefail
. "$(dirname "$0")/env.sh"
. "$QOVRA_ROOT/tools/virtual-screen.sh"
. "$QOVRA_ROOT/tools/drive-game.sh"
play_prefix=$1
shots=$2
game=$3
shift 3
log=$(dirname "$game")/Log.txt
read_log="The game's log, in Japanese (Shift-JIS), shows with: iconv -f CP932 $log"

# Plays share one wineserver, as programs on one Windows machine share it: a game started while
# another plays finds its window and is refused, adding that line to the first one's Log.txt
# instead of starting the file afresh. It is not a test run's wineserver (a test run ends its
# own), so it serves a prefix of its own, a linked copy of the project's (the registry files,
# which Wine rewrites, copied). Each play holds a shared claim on that prefix (descriptor 8,
# closed in every program that may outlive it) for as long as it runs; refreshing the copy, and
# ending the wineserver after the last play, take the claim whole, so neither happens under a
# game. A play that finds no other play there takes it whole too, to end what a killed play left.
use_play_prefix() {
  exec 8>> "$play_prefix.lock"
  if flock -n 8; then
    prepare_play_prefix
  else
    qovra_wait_for_lock 8 "another play to refresh, clear or end the Wine prefix $play_prefix" -s
    if play_prefix_outdated; then
      qovra_wait_for_lock 8 "the plays in $play_prefix to end, to copy $WINEPREFIX there afresh"
      prepare_play_prefix
    fi
  fi
  touch "$play_prefix"  # in use: the set-up drops only prefixes unused for two weeks
  export WINEPREFIX=$play_prefix
}

# With the claim whole, no play uses the prefix: whatever runs there was left by a play that was
# killed (which runs no clean-up), and its game would refuse this one as a second start.
prepare_play_prefix() {
  end_what_killed_plays_left
  if play_prefix_outdated; then copy_play_prefix; fi
  flock -s 8
}

end_what_killed_plays_left() {
  local programs screens
  programs=$(wine_processes "$play_prefix" | wc -l)
  screens=$(virtual_screens "$play_prefix" | wc -l)
  [ "$programs" -gt 0 ] || [ "$screens" -gt 0 ] || return 0
  qovra_log "ending what a play that was killed left running in $play_prefix (Wine programs:" \
    "$programs, virtual screens: $screens)" >&2
  end_what_runs_in "$play_prefix"
}

play_prefix_outdated() { [ ! -f "$play_prefix/.done" ] || [ "$WINEPREFIX/.done" -nt "$play_prefix/.done" ]; }

copy_play_prefix() {
  rm -rf "$play_prefix" && mkdir -p "$play_prefix" && cp -al "$WINEPREFIX"/. "$play_prefix"/ \
    && for reg in "$play_prefix"/*.reg; do cp --remove-destination "$WINEPREFIX/${reg##*/}" "$reg"; done \
    || { rm -rf "$play_prefix"; echo "cannot copy the Wine prefix $WINEPREFIX to $play_prefix" >&2; exit 1; }
}

# With no game left, nothing needs the wineserver and the services it started: the last play to
# leave ends them and waits until they are gone, so nothing of the plays runs once it returns. A
# play that leaves while another holds its claim leaves them to that one.
leave_play_prefix() {
  flock -u 8
  if flock -n 8; then end_wineserver; fi
  exec 8>&-
}

# However the play ends, its game and its own Wine programs end with it; the virtual screen goes
# last, once nothing draws on it. A signal that comes now would cut the clean-up short (a second
# Ctrl-C): the clean-up, and the programs it starts, ignore them.
end_play() {
  trap '' INT TERM HUP
  trap - ERR
  e2e_stop_telling
  e2e_kill
  end_desktop_keeper
  leave_play_prefix
  stop_xvfb
  if [ -n "$E2E_DIR" ]; then rm -rf "$E2E_DIR"; fi
}

# The game finds its art beside it only when started from its folder. A Ctrl-C reaches the play,
# whose clean-up ends the game (start_xvfb says why it is not the game's own to take).
start_game() {
  log_size_at_start=$(stat -c %s "$log" 2> /dev/null || echo 0)
  (cd "$(dirname "$game")" && exec setsid "$QOVRA_WINE" "$game" "$@") 8>&- &
  E2E_PID=$!
}

# exit_if_refused CODE: a game started while another plays finds the other's window, appends
# that line to the Log.txt the other writes and ends with exit code 255; its play says so and
# ends with that code. Other failures of the game's start end with 255 too, and append nothing.
exit_if_refused() {
  local appended
  [ "$1" = 255 ] || return 0
  appended=$(tail -c "+$((log_size_at_start + 1))" "$log" 2> /dev/null | iconv -f CP932 -t UTF-8 2> /dev/null || true)
  [[ $appended == *二重起動されています* ]] || return 0
  echo "another play is running, so this one was refused: its game found the other's window and ended" \
    "(exit code 255)" >&2
  exit 255
}

play_on_display() {
  start_game "$@"
  local code=0
  wait "$E2E_PID" || code=$?
  E2E_PID=""
  exit_if_refused "$code"
  exit "$code"
}

# A game that has ended may have been refused, which is no failure of the demo.
fail() {
  if [ -z "$E2E_PID" ]; then exit_if_refused "$E2E_EXIT_CODE"; fi
  echo "the demo failed: $*; no screenshot was saved. $read_log" >&2
  exit 1
}

play_demo() {
  E2E_WAIT_LIMIT=${QOVRA_PLAY_WAIT_LIMIT:-300}
  E2E_LOOKS_FILE=$(dirname "$game")/demo-looks.txt
  rm -f "$E2E_LOOKS_FILE"  # a failed demo's, which this one's line would not name
  local title_shot=$shots/screenshot-title.png fight_shot=$shots/screenshot-fight.png
  E2E_DIR=$(mktemp -d)
  e2e_keep_telling
  start_xvfb
  # Wine's desktop and services, started here with their output elsewhere, do not tell the
  # terminal that the virtual screen went away when it ends.
  start_wine_background_programs
  start_game "$@"
  e2e_find_window
  e2e_demo "$E2E_DIR/demo-title.png" "$E2E_DIR/demo-fight.png"
  e2e_escape_until_ended
  mv "$E2E_DIR/demo-title.png" "$title_shot"
  mv "$E2E_DIR/demo-fight.png" "$fight_shot"
  echo "No display: the game ran on a virtual screen and ended with exit code $E2E_EXIT_CODE; screenshots saved to"
  echo "$title_shot and $fight_shot. $read_log"
  exit "$E2E_EXIT_CODE"
}

use_play_prefix
trap end_play EXIT
trap "e2e_exit_on_signal 130" INT
trap "e2e_exit_on_signal 143" TERM
trap "e2e_exit_on_signal 129" HUP
if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then play_on_display "$@"; else play_demo "$@"; fi
