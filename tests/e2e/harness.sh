# Sourced by end-to-end tests: runs Brevant.exe under Wine on the test run's virtual screen
# and drives it the way a player would.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/env.sh"

E2E_PID=""
E2E_DIR=""
E2E_WINDOW=""

fail() { echo "FAIL: $*" >&2; e2e_kill; exit 1; }

# A passing test leaves nothing behind; a failing one keeps its folder to be looked at.
e2e_finish() {
  local status=$?
  [ -n "$E2E_DIR" ] || return 0
  e2e_kill
  if [ "$status" -eq 0 ]; then rm -rf "$E2E_DIR"; else echo "the game's folder is kept: $E2E_DIR" >&2; fi
}
trap e2e_finish EXIT

# e2e_start EXE [WORD...]: copies the game and what lies beside it into a fresh folder and
# starts it with the given command-line words.
e2e_start() {
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/brevant-e2e.XXXXXX")
  cp -r "$(dirname "$1")"/. "$E2E_DIR"/
  local exe=$1
  shift
  (cd "$E2E_DIR" && exec "$QOVRA_WINE" "$E2E_DIR/$(basename "$exe")" "$@") > "$E2E_DIR/wine.out" 2>&1 &
  E2E_PID=$!
}

e2e_running() { kill -0 "$E2E_PID" 2>/dev/null; }

# e2e_find_window [SECONDS]: waits for the window captioned "Brevant".
e2e_find_window() {
  local deadline=$(( $(date +%s) + ${1:-30} ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    E2E_WINDOW=$(xdotool search --name '^Brevant$' 2>/dev/null | head -n1 || true)
    [ -n "$E2E_WINDOW" ] && return 0
    e2e_running || fail "the game ended before its window appeared"
    sleep 0.2
  done
  fail "no window captioned Brevant"
}

# e2e_key KEY...: focuses the game's window and presses each key (xdotool key names), holding
# it for a tenth of a second as a player would: the game samples the keyboard once a frame.
e2e_key() {
  # The window may be gone already (a repeated press while the game ends): the keys go anyway.
  xdotool windowactivate --sync "$E2E_WINDOW" 2>/dev/null || xdotool windowfocus "$E2E_WINDOW" 2>/dev/null || true
  for key in "$@"; do
    xdotool keydown "$key"
    sleep 0.1
    xdotool keyup "$key"
    sleep 0.08
  done
}

e2e_screenshot() { import -window root "$1"; }

# e2e_wait_exit [SECONDS]: waits for the game to end and sets E2E_EXIT_CODE. Call it
# directly, not in $(...): only this shell can wait for the game's process.
E2E_EXIT_CODE=""
e2e_wait_exit() {
  local deadline=$(( $(date +%s) + ${1:-20} ))
  while e2e_running; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "the game did not end"
    sleep 0.1
  done
  local code=0
  wait "$E2E_PID" || code=$?
  E2E_PID=""
  E2E_EXIT_CODE=$code
}

e2e_kill() {
  [ -n "$E2E_PID" ] && e2e_running && kill "$E2E_PID" 2>/dev/null || true
  [ -n "$E2E_PID" ] && wait "$E2E_PID" 2>/dev/null || true
  E2E_PID=""
}

e2e_log() { cat "$E2E_DIR/Log.txt"; }

# e2e_expect_line REGEX: the game's log holds a line that is exactly this after its stamp.
e2e_expect_line() {
  local log
  log=$(e2e_log | iconv -f CP932 -t UTF-8 | tr -d '\r')
  grep -qE "^[0-9]+:$1\$" <<< "$log" || fail "missing log line: $1"
}

e2e_expect_no_leaks() { e2e_expect_line "	Total size:0\(0\.000kb\)  Alloc num:0"; }

# e2e_play_and_escape EXE [WORD...]: starts the game with the words, lets it run a second,
# ends it with ESC and expects exit code 0.
e2e_play_and_escape() {
  e2e_start "$@"
  e2e_find_window
  sleep 1
  e2e_running || fail "the game ended by itself (${*:2}): $(cat "$E2E_DIR/wine.out")"
  e2e_find_window  # again: a full-screen mode change may have replaced the first window
  # A loaded machine may still be starting the game: press again while its window is there
  # (shutting down takes a few seconds under Wine, and the window goes first).
  local tries
  for tries in 1 2 3 4 5; do
    e2e_key Escape || true
    for _ in $(seq 60); do e2e_running && sleep 0.1; done
    e2e_running && xdotool search --name '^Brevant$' > /dev/null 2>&1 || break
  done
  e2e_wait_exit 20
  [ "$E2E_EXIT_CODE" = "0" ] || fail "exit code $E2E_EXIT_CODE after ESC (${*:2})"
}
