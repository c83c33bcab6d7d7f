# Sourced by end-to-end tests: runs Brevant.exe under Wine on the test run's virtual screen
# and drives it the way a player would (tools/drive-game.sh, which a play's demo uses too).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/env.sh"
. "$QOVRA_ROOT/tools/virtual-screen.sh"
. "$QOVRA_ROOT/tools/drive-game.sh"

# Plays (tools/play-game.sh) of these tests use a prefix of their own beside the test run's:
# the user's plays and the test run's wineserver are left alone.
E2E_PLAY_PREFIX=$WINEPREFIX-e2e-play

# A passing test leaves nothing behind; a failing one keeps its folder to be looked at.
e2e_finish() {
  local status=$?
  trap - ERR
  e2e_kill
  e2e_end_plays
  [ -n "$E2E_DIR" ] || return 0
  if [ "$status" -eq 0 ]; then rm -rf "$E2E_DIR"; else echo "the game's folder is kept: $E2E_DIR" >&2; fi
}
trap e2e_finish EXIT

# e2e_copy EXE: copies the game and what lies beside it into a fresh folder, E2E_DIR. E2E_PLAY
# plays the copy as tools/play.sh does: on the display in DISPLAY or, with none, the demo, which
# saves its screenshots in E2E_DIR.
E2E_PLAY=()
e2e_copy() {
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/brevant-e2e.XXXXXX")
  cp -r "$(dirname "$1")"/. "$E2E_DIR"/
  E2E_PLAY=("$QOVRA_ROOT/tools/play-game.sh" "$E2E_PLAY_PREFIX" "$E2E_DIR" "$E2E_DIR/$(basename "$1")")
}

# e2e_start EXE [WORD...]: starts a fresh copy of the game with the given command-line words.
e2e_start() {
  e2e_copy "$1"
  local exe=$1
  shift
  (cd "$E2E_DIR" && exec "$QOVRA_WINE" "$E2E_DIR/$(basename "$exe")" "$@") > "$E2E_DIR/wine.out" 2>&1 &
  E2E_PID=$!
}

# e2e_expect_plays_ended: nothing runs in the plays' prefix, nor a virtual screen started for it.
e2e_expect_plays_ended() {
  local left
  left=$(wine_processes "$E2E_PLAY_PREFIX"; virtual_screens "$E2E_PLAY_PREFIX")
  [ -z "$left" ] || fail "the plays left these running: $left"
}

# What a failing play left (its Wine programs, its virtual screen) is ended, and the plays'
# prefix goes.
e2e_end_plays() {
  [ -e "$E2E_PLAY_PREFIX.lock" ] || return 0
  end_what_runs_in "$E2E_PLAY_PREFIX"
  rm -rf "$E2E_PLAY_PREFIX" "$E2E_PLAY_PREFIX.lock"
}

# e2e_copy_for_plays EXE: e2e_copy, and the plays' temporary files go in the test's folder (a
# killed play leaves its demo's). Wine keeps its wineserver's folder there too, so the test's
# own clean-up, after a failure, finds it as well.
e2e_copy_for_plays() {
  e2e_copy "$1"
  export TMPDIR=$E2E_DIR
}

# e2e_start_play OUTPUT: starts a play without a display, as from a terminal (Ctrl-C's signal not
# ignored, as it is in a script's background command), in a session of its own, whose id is the
# play's, PLAY: the short-lived programs of its demo (a screenshot, a sleep) stay in it, killed
# or not. Its virtual screen and its Wine programs run in sessions of their own, and are found
# by the plays' prefix.
e2e_start_play() {
  DISPLAY="" env --default-signal=INT setsid "${E2E_PLAY[@]}" > "$1" 2>&1 &
  PLAY=$!
}

# e2e_wait_for_step OUTPUT STEP: waits until the play says it is waiting for STEP.
e2e_wait_for_step() {
  until grep -q "^waiting for $2" "$1"; do
    kill -0 "$PLAY" 2> /dev/null || fail "the play ended before it waited for $2: $(cat "$1")"
    sleep 0.2
  done
}

# e2e_expect_nothing_left SESSION...: no Wine program of the plays runs, nor a virtual screen
# started for them, nor any process left in these plays' own sessions.
e2e_expect_nothing_left() {
  e2e_expect_plays_ended
  local left
  left=$(ps -s "$(IFS=,; echo "$*")" -o stat=,pid=,args= | grep -v '^Z' || true)
  [ -z "$left" ] || fail "the plays left these running: $left"
}

# e2e_shot NAME [FILE]: a screenshot of each screen the test reaches (or FILE, one taken
# already), kept in the game's folder as NN-NAME.png; fails when the screen is black or the
# same as the screenshot before it.
E2E_SHOT=""
E2E_SHOT_COUNT=0
e2e_shot() {
  mkdir -p "$E2E_DIR/shots"
  E2E_SHOT_COUNT=$((E2E_SHOT_COUNT + 1))
  local shot
  shot=$E2E_DIR/shots/$(printf %02d "$E2E_SHOT_COUNT")-$1.png
  if [ -n "${2:-}" ]; then cp "$2" "$shot"; else e2e_screenshot "$shot" || fail "$1: $E2E_SEEN"; fi
  e2e_grey brightest 0 0 640 480 "$shot" || fail "$1: $E2E_SEEN"
  e2e_grey_is 'g > 0.1' || fail "$1: the screen is black"
  if [ -n "$E2E_SHOT" ]; then
    e2e_pixels_differing "$E2E_SHOT" "$shot" || fail "$1: $E2E_SEEN"
    [ "$E2E_DIFFERING" -gt 0 ] || fail "$1: the screen did not change from $(basename "$E2E_SHOT")"
  fi
  E2E_SHOT=$shot
}

# e2e_wait_for_ranking: waits until the ranking view has fetched its rows and shows its
# "Press Enter Key..." line (the fetch runs RankPostTool, seconds on a busy machine).
e2e_wait_for_ranking() { e2e_wait_for_text 230 440 150 16 white; }

e2e_log() { cat "$E2E_DIR/Log.txt"; }

# e2e_expect_line REGEX: the game's log holds a line that is exactly this after its stamp.
e2e_expect_line() {
  local log
  log=$(e2e_log | iconv -f CP932 -t UTF-8 | tr -d '\r')
  grep -qE "^[0-9]+:$1\$" <<< "$log" || fail "missing log line: $1"
}

e2e_expect_no_leaks() { e2e_expect_line "	Total size:0\(0\.000kb\)  Alloc num:0"; }

# e2e_play_and_escape EXE [WORD...]: starts the game with the words, waits for its title (the
# game reads keys from then on), ends it with ESC and expects exit code 0.
e2e_play_and_escape() {
  e2e_start "$@"
  e2e_find_window
  e2e_wait_for_title
  e2e_find_window  # again: a full-screen mode change may have replaced the first window
  e2e_escape_until_ended
  [ "$E2E_EXIT_CODE" = "0" ] || fail "exit code $E2E_EXIT_CODE after ESC (${*:2})"
}
