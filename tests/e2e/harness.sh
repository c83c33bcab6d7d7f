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

# The waits below end when what they wait for comes, or fail when the game has ended; a game
# that hangs is ended by the test's own time limit, and the last "waiting for" line says where.
e2e_waiting() { echo "waiting for $*"; }

# e2e_find_window: waits for the window captioned "Brevant".
e2e_find_window() {
  e2e_waiting "the game's window"
  while :; do
    E2E_WINDOW=$(xdotool search --name '^Brevant$' 2>/dev/null | head -n1 || true)
    [ -n "$E2E_WINDOW" ] && return 0
    e2e_running || fail "the game ended before its window appeared"
    sleep 0.2
  done
}

# The window may be gone already (a repeated press while the game ends): the keys go anyway.
e2e_focus() {
  xdotool windowactivate --sync "$E2E_WINDOW" 2>/dev/null || xdotool windowfocus "$E2E_WINDOW" 2>/dev/null || true
}

# e2e_key KEY...: focuses the game's window and taps each key (xdotool key names), holding it
# as a player would (E2E_HOLD seconds, 0.1 unless set). The game reads the keyboard once a
# frame and sees a key only when it is down at a read: at sixty frames a second a tap of a
# tenth of a second is seen, but a frame that outlasts the tap on a busy machine loses it, as it
# would a player's. The callers press again until the screen shows the key was taken, or hold
# the key (e2e_hold). Press, hold and release are one xdotool: a release from a process of its
# own, started on a busy machine, could come after the game's wait after a key, and the next
# screen would take the key held as its own.
e2e_key() {
  e2e_focus
  for key in "$@"; do
    xdotool keydown "$key" sleep "${E2E_HOLD:-0.1}" keyup "$key" sleep 0.08
  done
}

# e2e_hold KEY CHECK...: presses KEY and holds it until the command CHECK succeeds or the game
# has ended, then lets it go: one press, as long as the game needs to take it.
e2e_hold() {
  local key=$1
  shift
  e2e_waiting "$key, held down, to lead to $*"
  e2e_focus
  xdotool keydown "$key"
  while e2e_running && ! "$@"; do sleep 0.1; done
  xdotool keyup "$key"
}

# e2e_stop / e2e_resume: stop and resume the game's process. What the screen shows while it is
# stopped stays, and a key pressed then is read after the frame on the screen: a press can go
# down at a known moment of the game, however long the screenshots take.
e2e_stop() { kill -STOP "$E2E_PID"; }
e2e_resume() { kill -CONT "$E2E_PID"; }

e2e_window_gone() { ! xdotool search --name '^Brevant$' > /dev/null 2>&1; }

e2e_screenshot() { import -window root "$1"; }

# e2e_wait_for_title: waits until the game has drawn its first screen (start-up on a busy
# machine takes seconds to minutes, and until then the window shows the bare backdrop, the
# game's yellow-green, perhaps with a strip of the window frame still beside it) and the next
# screenshot shows the same but for the cursor.
E2E_BACKDROP='rgb(154,205,50)'
e2e_wait_for_title() {
  local spread backdrop
  e2e_waiting "the title"
  while :; do
    e2e_running || fail "the game ended before drawing its title"
    e2e_screenshot "$E2E_DIR/first.png"
    spread=$(convert "$E2E_DIR/first.png" -colorspace gray -format '%[fx:standard_deviation]' info:)
    backdrop=$(convert "$E2E_DIR/first.png" -fuzz 3% -fill black +opaque "$E2E_BACKDROP" \
      -fill white -opaque "$E2E_BACKDROP" -colorspace gray -format '%[fx:mean]' info:)
    if awk -v s="$spread" -v b="$backdrop" 'BEGIN { exit !(s > 0.05 && b < 0.5) }'; then
      e2e_screenshot "$E2E_DIR/next.png"
      same_screen "$E2E_DIR/first.png" "$E2E_DIR/next.png" 5 && return 0
    fi
    sleep 0.5
  done
}

# e2e_pixels_differing A B: how many pixels of two screenshots differ by more than a little.
e2e_pixels_differing() {
  local count
  count=$(compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1 || true)
  printf '%.0f\n' "$count"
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
  if [ -n "${2:-}" ]; then cp "$2" "$shot"; else e2e_screenshot "$shot"; fi
  local brightest
  brightest=$(convert "$shot" -colorspace gray -format '%[fx:maxima]' info:)
  awk -v b="$brightest" 'BEGIN { exit !(b > 0.1) }' || fail "$1: the screen is black"
  if [ -n "$E2E_SHOT" ] && [ "$(e2e_pixels_differing "$E2E_SHOT" "$shot")" -eq 0 ]; then
    fail "$1: the screen did not change from $(basename "$E2E_SHOT")"
  fi
  E2E_SHOT=$shot
}

# e2e_darkest X Y WIDTH HEIGHT [FILE]: the darkest grey (0 black, 1 white) in that part of the
# screen, or of the screenshot FILE; a screenshot taken is kept as $E2E_DIR/match.png.
e2e_darkest() {
  local shot=${5:-$E2E_DIR/match.png}
  [ -n "${5:-}" ] || e2e_screenshot "$shot"
  convert "$shot" -crop "$3x$4+$1+$2" -colorspace gray -format '%[fx:minima]' info:
}

# e2e_text_shows X Y WIDTH HEIGHT [present|absent|white]: black text stands in that part of the
# screen (or none does, or white text stands there).
e2e_text_shows() {
  local grey
  if [ "${5:-present}" = white ]; then
    e2e_screenshot "$E2E_DIR/match.png"
    grey=$(convert "$E2E_DIR/match.png" -crop "$3x$4+$1+$2" -colorspace gray -format '%[fx:maxima]' info:)
    awk -v g="$grey" 'BEGIN { exit !(g > 0.85) }'
  else
    grey=$(e2e_darkest "$1" "$2" "$3" "$4")
    awk -v g="$grey" -v w="${5:-present}" 'BEGIN { exit !((g < 0.15) == (w == "present")) }'
  fi
}

# e2e_wait_for_text X Y WIDTH HEIGHT [present|absent|white [SAMPLES]]: waits until
# e2e_text_shows holds on SAMPLES screenshots in a row, half a second apart (a screen drawn over
# in a second present shows without its text for a moment); $E2E_DIR/match.png shows the last.
e2e_wait_for_text() {
  local seen=0
  e2e_waiting "text at $1,$2 (${5:-present})"
  while :; do
    e2e_running || fail "the game ended while waiting for text at $1,$2 (${5:-present})"
    if e2e_text_shows "$@"; then
      seen=$((seen + 1))
      [ "$seen" -ge "${6:-1}" ] && return 0
    else
      seen=0
    fi
    sleep 0.5
  done
}

# e2e_wait_for_ranking: waits until the ranking view has fetched its rows and shows its
# "Press Enter Key..." line (the fetch runs RankPostTool, seconds on a busy machine).
e2e_wait_for_ranking() { e2e_wait_for_text 230 440 150 16 white; }

# e2e_wait_exit: waits for the game to end and sets E2E_EXIT_CODE. Call it directly, not in
# $(...): only this shell can wait for the game's process.
E2E_EXIT_CODE=""
e2e_wait_exit() {
  e2e_waiting "the game to end"
  local code=0
  wait "$E2E_PID" || code=$?
  E2E_PID=""
  E2E_EXIT_CODE=$code
}

e2e_kill() {
  [ -n "$E2E_PID" ] && e2e_running && kill -CONT "$E2E_PID" 2>/dev/null && kill "$E2E_PID" 2>/dev/null || true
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

# e2e_escape_until_ended: taps ESC until the game has ended (shutting down takes seconds
# under Wine, and the window goes first) and sets E2E_EXIT_CODE.
e2e_escape_until_ended() {
  e2e_waiting "ESC to end the game"
  while e2e_running && xdotool search --name '^Brevant$' > /dev/null 2>&1; do
    e2e_key Escape || true
    for _ in $(seq 20); do e2e_running && sleep 0.1; done
  done
  e2e_wait_exit
}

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

# On a loaded machine a frame can outlast a short press, and the game samples the keys once a
# frame: the helpers below press again until the screen shows the press took effect.

# e2e_title_row: the title menu row (0-2) the cursor stands at, by the brightest cursor cell.
e2e_title_row() {
  e2e_screenshot "$E2E_DIR/row.png"
  local r
  for r in 0 1 2; do
    printf '%s %s\n' "$(convert "$E2E_DIR/row.png" -crop "48x24+180+$((338 + 42 * r))" -colorspace gray \
      -format '%[fx:mean]' info:)" "$r"
  done | sort -g | tail -n1 | cut -d' ' -f2
}

# e2e_title_select ROW: moves the title cursor up to ROW. A slow frame can miss a press or
# see one twice; the menu wraps, so pressing on until the row shows always gets there.
e2e_title_select() {
  e2e_waiting "the title cursor at row $1"
  until [ "$(e2e_title_row)" = "$1" ]; do
    e2e_running || fail "the game ended before the title cursor reached row $1"
    e2e_key Up
    sleep 0.4
  done
}

# same_screen A B PERCENT: at most PERCENT of the pixels differ.
same_screen() { [ "$(e2e_pixels_differing "$1" "$2")" -le $((640 * 480 * $3 / 100)) ]; }

# e2e_on_title: the screen differs from the title screenshot E2E_TITLE by the cursor alone.
E2E_TITLE=""
e2e_on_title() {
  e2e_screenshot "$E2E_DIR/now.png"
  same_screen "$E2E_TITLE" "$E2E_DIR/now.png" 5
}
e2e_not_on_title() { ! e2e_on_title; }

# e2e_press_until KEY CHECK...: presses KEY until the command CHECK succeeds; 1 when the game
# ends first. A press the game has seen but not yet shown is pressed again: use it with keys
# that the screen reached does not take as its own.
e2e_press_until() {
  local key=$1
  shift
  e2e_waiting "$key to lead to $*"
  while e2e_running; do
    e2e_key "$key"
    sleep 0.6
    "$@" && return 0
  done
  return 1
}
