#!/usr/bin/env bash
# The demo's waits on a starved or broken machine, with stand-ins for the programs it looks with
# and a sleep for its game: a look whose program is cut off, fails or prints no number is a
# failed look, and the wait ends at its limit with a line that names what it waited for, how long
# and what its last look saw (never silently, never read as "the same screen"); a program that is
# not there is named at once; fights that end before their screenshot are started again only so
# often, and a step that fails in a fight is not taken for a lost one; a virtual screen that
# never says its display's number is given up at the limit, and ended; a game, or a program of a
# prefix, that ignores TERM is killed once its bound is up. No case leaves anything running.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
mkdir "$work/bin" "$work/shots" "$work/usr-bin"
convert -size 640x480 xc:'rgb(154,205,50)' "$work/backdrop.png"
mkfifo "$work/never"  # a stand-in that reads it waits for good without a program of its own

# The stand-ins, and whatever they start, carry this mark in their environment.
mark=DEMO_STAND_IN=$work
stand_ins() { grep -lzxF "$mark" /proc/[0-9]*/environ 2> /dev/null | cut -d/ -f3 || true; }
trap 'kill -KILL $(stand_ins) 2> /dev/null || true; rm -rf "$work"' EXIT

# stub NAME BODY: a stand-in for the program NAME, a shell script of BODY.
stub() { printf '#!/bin/sh\n%s\n' "$2" > "$work/bin/$1"; chmod +x "$work/bin/$1"; }
unstub() { rm -f "$work/bin"/*; }
# The screenshot shows FILE: the stand-in for import copies it to its last argument.
screen_shows() { stub import "for last; do :; done; cp '$1' \"\$last\""; }
# A case whose PATH is "$work/bin:$work/usr-bin" has the machine's programs but for those the
# demo looks with: only their stand-ins.
ln -s /usr/bin/* "$work/usr-bin/"
rm -f "$work/usr-bin"/{xdotool,import,convert,compare,Xvfb}

# run_case NAME LIMIT EXPECTED COMMANDS: runs COMMANDS in a shell that drives a sleeping "game"
# with waits of LIMIT seconds ($work is this test's folder there); it must end with 1 and a last
# line matching EXPECTED (an ERE), or, with EXPECTED "pass", end with 0 and print no failure.
# Either way nothing it started may run on.
failures=0
run_case() {
  local name=$1 limit=$2 expected=$3 status=0
  env "$mark" PATH="$work/bin:$PATH" E2E_WAIT_LIMIT="$limit" timeout -k 5 60 bash -c '
    set -euo pipefail
    . "$1/tools/env.sh"
    . "$1/tools/virtual-screen.sh"
    . "$1/tools/drive-game.sh"
    work=$2
    E2E_DIR=$work/shots
    # started PID NAME: waits until the stand-in PID runs NAME, and so has set itself up first.
    started() {
      for _ in $(seq 100); do grep -qx "$2" "/proc/$1/comm" 2> /dev/null && return; sleep 0.1; done
      echo "the stand-in $1 did not come to run $2 in 10 s"; exit 2
    }
    sleep 600 &
    E2E_PID=$!
    trap e2e_kill EXIT  # a case may end the shell before its last line
    eval "$3"' _ "$root" "$work" "$4" > "$work/$name.out" 2>&1 || status=$?
  expect_nothing_left "$name"
  if [ "$expected" = pass ]; then
    [ "$status" = 0 ] && ! grep -q FAIL "$work/$name.out" && return 0
  elif [ "$status" = 1 ] && tail -n 1 "$work/$name.out" | grep -qE "$expected"; then
    return 0
  fi
  echo "FAIL: $name ended with $status, printing:"
  sed 's/^/  /' "$work/$name.out"
  failures=$((failures + 1))
}

# expect_nothing_left NAME: every stand-in has gone within ten seconds of the case's end (a
# killed one takes a moment to go); those still there are named and killed.
expect_nothing_left() {
  local left end=$((SECONDS + 10))
  while left=$(stand_ins) && [ -n "$left" ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
  [ -n "$left" ] || return 0
  echo "FAIL: $1 left these running: $(ps -o pid=,args= -p "$(paste -sd, <<< "$left")" || true)"
  kill -KILL $left 2> /dev/null || true
  failures=$((failures + 1))
}

# The waits for the title: a screenshot measured by convert, then two compared. On a busy machine
# a stand-in too can still run when the wait's time is up, and is cut off then, with what it
# started (this convert starts a program of its own).
cut='( \([a-z]+ was cut off then\))?'
screen_shows "$root/docs/title.png"
run_case title_drawn 20 pass e2e_wait_for_title
stub convert 'sleep 600 & exec sleep 600'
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

# A program that is not there fails the wait at once, by its name.
unstub
run_case xdotool_missing 20 '^FAIL: xdotool is not there: no program of that name on PATH, needed while waiting for the game.s window$' \
  'PATH=$work/bin:$work/usr-bin; e2e_find_window'
screen_shows "$root/docs/title.png"
run_case convert_missing 20 '^FAIL: convert is not there: no program of that name on PATH, needed while waiting for the title$' \
  'PATH=$work/bin:$work/usr-bin; e2e_wait_for_title'

# A look at the fight, a title cursor, a text and a window search measured by no number, or
# finding nothing, are failed looks too.
stub convert 'echo "not a number"'
run_case look_measures_nothing 2 "^FAIL: waited [0-9]+ s for the fight, which did not come$cut; the last look saw no measure: convert ended with 0, printing \"not a number\"" \
  e2e_wait_for_fight
screen_shows "$root/docs/title.png"
run_case cursor_measures_nothing 2 "^FAIL: waited [0-9]+ s for the title menu.s cursor on START, which did not come$cut; the last look saw no measure" \
  'e2e_key() { :; }; e2e_title_select 0'
run_case text_measures_nothing 2 "^FAIL: waited [0-9]+ s for text at 236,238 \(absent\), which did not come$cut; the last look saw no measure" \
  'e2e_wait_for_text 236 238 30 20 absent'
unstub
stub xdotool 'exit 1'
run_case no_window 2 "^FAIL: waited [0-9]+ s for the game.s window, which did not come$cut; the last look saw no window captioned Brevant: xdotool search ended with 1, printing \"\"$" \
  e2e_find_window

# A key press that fails says so; xdotool cut off while it focuses the window for a press, or
# while it looks whether the window has gone, fails the wait, saying so.
stub xdotool 'echo "Cannot open display" >&2; exit 1'
run_case key_fails 20 '^FAIL: xdotool keydown a sleep 0.1 keyup a sleep 0.08 ended with 1, printing "Cannot open display"' \
  'e2e_waiting "a press"; e2e_key a'
stub xdotool 'exec sleep 600'
run_case focus_cut_off 2 '^FAIL: waited [0-9]+ s for a press, which did not come \(xdotool was cut off then\)$' \
  'e2e_waiting "a press"; e2e_key a'
run_case window_gone_cut_off 2 '^FAIL: waited [0-9]+ s for ESC to end the game, which did not come \(xdotool was cut off then\)$' \
  e2e_escape_until_ended

# Any other step that fails, where set -e ends the script, names itself first; a game that
# ignores the TERM that ends it then is killed, saying so.
unstub
run_case unexpected_failure 20 "^FAIL: 'false' ended with 1 while waiting for a press \([0-9]+ s\)" \
  'e2e_waiting "a press"; false'
run_case game_ignores_term 20 '^the game was still there 1 s after TERM: killed it \(KILL\)$' \
  'e2e_kill; (trap "" TERM; exec sleep 600) & E2E_PID=$!; started $E2E_PID sleep; E2E_KILL_WAIT=1; false'

# Fights that all end before their screenshot: five, then the demo fails. A fight's screenshot
# that cannot be copied fails as itself, at once.
run_case fights_bounded 20 '^FAIL: 5 fights in a row ended before their screenshot' \
  'e2e_wait_for_title() { :; }; e2e_fight_shot() { E2E_FIGHT_LOST=1; }; e2e_press_until() { :; }
   e2e_demo "$E2E_DIR/title.png" "$E2E_DIR/fight.png"'
another=$(grep -c 'the fight ended before its screenshot: another' "$work/fights_bounded.out" || true)
[ "$another" = 4 ] || { echo "FAIL: fights_bounded started $another fights again, not 4"; failures=$((failures + 1)); }
run_case fight_copy_fails 20 "^FAIL: 'cp [^']*fight.png[^']*' ended with 1 while waiting for the fight.s screen with a heavy blow held" \
  'e2e_wait_for_title() { touch "$E2E_DIR/first.png"; }; e2e_title_select() { :; }; e2e_press_until() { :; }
   e2e_wait_for_fight() { :; }; e2e_key() { :; }; e2e_focus() { :; }; e2e_xdotool() { :; }
   e2e_look() { touch "$1"; E2E_LOOK=fight; E2E_GAUGE=spent; }
   e2e_demo "$E2E_DIR/title.png" "$E2E_DIR/no-folder/fight.png"'

# A fight that ended, and left its result for the title, while the heavy blow was held is a
# fight ended; a hit's flash is not. Each look is a screen in turn, the last repeated.
looks_show() {
  printf '%s\n' "$@" > "$work/looks"
  echo 0 > "$work/look"
}
shot_of() { convert -size 640x480 "xc:$1" "$work/$2.png"; }
shot_of 'rgb(250,110,30)' flash
cp "$root/docs/fight.png" "$work/fight.png"
fight_shot='E2E_TITLE=$1/docs/title.png
  e2e_title_select() { :; }; e2e_press_until() { :; }; e2e_wait_for_fight() { :; }; e2e_key() { :; }
  e2e_focus() { :; }; e2e_xdotool() { :; }
  e2e_look() {
    local n; read -r n < "$work/look"; echo $((n + 1)) > "$work/look"
    read -r E2E_LOOK E2E_GAUGE shot < <(sed -n "$((n + 1))p;\$p" "$work/looks" | head -n 1)
    cp "$work/$shot.png" "$1"
  }
  e2e_fight_shot "$E2E_DIR/fight-saved.png"'
cp "$root/docs/title.png" "$work/title.png"
looks_show 'middle full fight' 'other full title'
run_case title_with_blow_held 20 pass "$fight_shot"'; [ -n "$E2E_FIGHT_LOST" ] || echo "FAIL: not taken for a fight ended"'
looks_show 'other full flash' 'fight spent fight'
run_case flash_with_blow_held 20 pass "$fight_shot"'; [ -z "$E2E_FIGHT_LOST" ] && [ -f "$E2E_DIR/fight-saved.png" ] || echo "FAIL: the flash was taken for a fight ended"'

# A wait that fails keeps its last looks, and the wait before them, in turn, in the file its line
# names, those in a row that saw the same as one line with their count: here convert's measures
# make the fight's looks see another screen twice, then the countdown, and again, as a fight's
# screen drawn from the title would; the sixth look ends the game, so that the wait fails after
# those six however slow the machine (a time limit let a loaded one look only twice).
stub convert "n=\$(cat '$work/look'); echo \$((n + 1)) > '$work/look'
[ \$n != 5 ] || kill \$(cat '$work/game')
if [ \$((n % 3)) != 2 ]; then printf '0 1\n0 1\n1 1\n1 1\n0 0\n1 1\n1 1\n'
else printf '1 1\n0 0\n0 1\n1 1\n0 0\n1 1\n1 1\n'; fi"
echo 0 > "$work/look"
run_case looks_kept 30 "^FAIL: the game ended before the fight; the last look saw .*; the looks and waits before it, in turn, are in $work/looks.txt$" \
  'echo "$E2E_PID" > "$work/game"; E2E_LOOKS_FILE=$work/looks.txt; e2e_waiting "the title"; e2e_wait_for_fight'
kept=none
[ ! -f "$work/looks.txt" ] || kept=$(sed 's/^[0-9:]* \((the game.s processor time [0-9.]* s) \)\?//
    s/^to [0-9:]* \((the game.s processor time [0-9.]* s)\)\?, \([0-9]*\) looks: /\2x/
    s/waiting for the title$/T/; s/waiting for the fight$/F/; s/no fight.s screen (the title, a hit.s flash or another screen)$/o/
    s/the fight.s screen with the countdown.s digit, or a fighter, at its middle, the gauge full$/m/' "$work/looks.txt" | paste -sd' ')
[ "$kept" = "T F 2xo m 2xo m" ] \
  || { echo "FAIL: looks_kept kept, in turn (T and F the waits, o another screen, m the countdown, Nx a look's count): $kept"
       failures=$((failures + 1)); }

# A virtual screen that never writes its display's number.
stub Xvfb 'exec sleep 600'
run_case xvfb_silent 2 '^waited [0-9]+ s for the virtual screen \(Xvfb\) to write its display.s number: it wrote none' \
  'QOVRA_PLAY_WAIT_LIMIT=2 start_xvfb'

# A clean-up that finds a program of its prefix ignoring TERM (a virtual screen here, started with
# TERM ignored) waits for it only so long, then kills it and names it.
stub Xvfb "exec 3<> '$work/never'; read -r line <&3"
run_case end_bounded 20 '^waited 2 s for these to end, then killed them: [0-9]+ /bin/sh [^ ]*/bin/Xvfb$' \
  'QOVRA_END_WAIT=2
   (trap "" TERM; WINEPREFIX=$work/prefix exec Xvfb) &
   started $! Xvfb
   trap "e2e_kill; end_what_runs_in $work/prefix" EXIT
   false'

[ "$failures" = 0 ] || exit 1
echo "PASS"
