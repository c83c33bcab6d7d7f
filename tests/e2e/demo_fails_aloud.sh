#!/usr/bin/env bash
# The demo's waits on a starved or broken machine, with stand-ins for the programs it looks with
# and a sleep for its game: a look whose program is cut off, fails or prints no number is a
# failed look, and the wait ends at its limit with a line that names what it waited for, how long
# and what its last look saw (never silently, never read as "the same screen"); fights that end
# before their screenshot are started again only so often; a virtual screen that never says its
# display's number is given up at the limit, and ended.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/shots"
convert -size 640x480 xc:'rgb(154,205,50)' "$work/backdrop.png"

# stub NAME BODY: a stand-in for the program NAME, a shell script of BODY.
stub() { printf '#!/bin/sh\n%s\n' "$2" > "$work/bin/$1"; chmod +x "$work/bin/$1"; }
unstub() { rm -f "$work/bin"/*; }
# The screenshot shows FILE: the stand-in for import copies it to its last argument.
screen_shows() { stub import "for last; do :; done; cp '$1' \"\$last\""; }

# run_case NAME LIMIT EXPECTED COMMANDS: runs COMMANDS in a shell that drives a sleeping "game"
# with waits of LIMIT seconds; it must end with 1 and print a line matching EXPECTED (an ERE),
# or, with EXPECTED "pass", end with 0 and print no failure.
failures=0
run_case() {
  local name=$1 limit=$2 expected=$3 status=0
  PATH="$work/bin:$PATH" E2E_WAIT_LIMIT=$limit timeout 60 bash -c '
    set -euo pipefail
    . "$1/tools/env.sh"
    . "$1/tools/virtual-screen.sh"
    . "$1/tools/drive-game.sh"
    E2E_DIR=$2
    sleep 600 &
    E2E_PID=$!
    trap e2e_kill EXIT  # a case may end the shell before its last line
    eval "$3"' _ "$root" "$work/shots" "$4" > "$work/$name.out" 2>&1 || status=$?
  if [ "$expected" = pass ]; then
    [ "$status" = 0 ] && ! grep -q FAIL "$work/$name.out" && return 0
  elif [ "$status" = 1 ] && grep -qE "$expected" "$work/$name.out"; then
    return 0
  fi
  echo "FAIL: $name ended with $status, printing:"
  sed 's/^/  /' "$work/$name.out"
  failures=$((failures + 1))
}

# The waits for the title: a screenshot measured by convert, then two compared. On a busy machine
# a stand-in too can still run when the wait's time is up, and is cut off then.
cut='( \([a-z]+ was cut off then\))?'
screen_shows "$root/docs/title.png"
run_case title_drawn 20 pass e2e_wait_for_title
stub convert 'exec sleep 600'
run_case convert_cut_off 2 '^FAIL: waited [0-9]+ s for the title, which did not come \(convert was cut off then\)' \
  e2e_wait_for_title
stub convert 'echo "convert: unable to read the screen" >&2; exit 1'
run_case convert_fails 2 "^FAIL: waited [0-9]+ s for the title, which did not come$cut; the last look saw no measure: convert ended with 1, printing \"convert: unable to read the screen\"" \
  e2e_wait_for_title
rm "$work/bin/convert"
stub compare 'exit 1'
run_case compare_prints_nothing 2 "^FAIL: waited [0-9]+ s for the title, which did not come$cut; the last look saw (no measure: compare ended with 1, printing \"\"|a screen whose greys)" \
  e2e_wait_for_title
screen_shows "$work/backdrop.png"
rm "$work/bin/compare"
run_case backdrop_only 2 "^FAIL: waited [0-9]+ s for the title, which did not come$cut; the last look saw a screen whose greys spread 0, 1 of it the backdrop" \
  e2e_wait_for_title

# A look at the fight, a title cursor and a text measured by no number are failed looks too.
stub convert 'echo "not a number"'
run_case look_measures_nothing 2 "^FAIL: waited [0-9]+ s for the fight, which did not come$cut; the last look saw no measure: convert ended with 0, printing \"not a number\"" \
  e2e_wait_for_fight
screen_shows "$root/docs/title.png"
run_case cursor_measures_nothing 2 "^FAIL: waited [0-9]+ s for the title menu.s cursor on START, which did not come$cut; the last look saw no measure" \
  'e2e_key() { :; }; e2e_title_select 0'
run_case text_measures_nothing 2 "^FAIL: waited [0-9]+ s for text at 236,238 \(absent\), which did not come$cut; the last look saw no measure" \
  'e2e_wait_for_text 236 238 30 20 absent'

# A key press that fails says so.
unstub
stub xdotool 'echo "Cannot open display" >&2; exit 1'
run_case key_fails 20 '^FAIL: xdotool keydown a sleep 0.1 keyup a sleep 0.08 ended with 1, printing "Cannot open display"' \
  'e2e_waiting "a press"; e2e_key a'

# Any other step that fails, where set -e ends the script, names itself first.
run_case unexpected_failure 20 "^FAIL: 'false' ended with 1 while waiting for a press \([0-9]+ s\)" \
  'e2e_waiting "a press"; false'

# Fights that all end before their screenshot: five, then the demo fails.
unstub
run_case fights_bounded 20 '^FAIL: 5 fights in a row ended before their screenshot' \
  'e2e_wait_for_title() { :; }; e2e_fight_shot() { return 1; }; e2e_press_until() { :; }
   e2e_demo "$E2E_DIR/title.png" "$E2E_DIR/fight.png"'
another=$(grep -c 'the fight ended before its screenshot: another' "$work/fights_bounded.out" || true)
[ "$another" = 4 ] || { echo "FAIL: fights_bounded started $another fights again, not 4"; failures=$((failures + 1)); }

# A virtual screen that never writes its display's number.
stub Xvfb "echo \$\$ > '$work/xvfb.pid'; exec sleep 600"
run_case xvfb_silent 2 '^waited [0-9]+ s for the virtual screen \(Xvfb\) to write its display.s number: it wrote none' \
  'QOVRA_PLAY_WAIT_LIMIT=2 start_xvfb'
if kill -0 "$(cat "$work/xvfb.pid")" 2> /dev/null; then
  kill "$(cat "$work/xvfb.pid")"
  echo "FAIL: the silent virtual screen was left running"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] || exit 1
echo "PASS"
