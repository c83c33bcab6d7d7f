# Sourced by tools/play-game.sh and the end-to-end tests' harness: drives Brevant.exe on a virtual
# screen the way a player would, with xdotool, and tells its screens apart by screenshots. The
# caller starts the game and sets E2E_PID (its process) and E2E_DIR (a folder for screenshots).
# Each wait ends when what it waits for comes, or fails when the game has ended. A hung game
# ends a test by the test's own time limit; where no such limit stands over the waits (a play),
# E2E_WAIT_LIMIT gives each wait one, in seconds, and the wait then fails, saying what it
# waited for; each program a step runs is then cut off when the wait's time is up (a screenshot
# once ran for nine minutes on a starved core).

E2E_PID=""
E2E_DIR=""
E2E_WINDOW=""
E2E_WAIT_LIMIT=${E2E_WAIT_LIMIT:-}

fail() { echo "FAIL: $*" >&2; e2e_kill; exit 1; }

e2e_running() { kill -0 "$E2E_PID" 2>/dev/null; }

# The last "waiting for" line says where a hung game stood.
E2E_WAITING_FOR=""
E2E_WAIT_START=0
e2e_waiting() {
  E2E_WAITING_FOR=$*
  E2E_WAIT_START=$SECONDS
  E2E_SEEN=""
  echo "waiting for $*"
}

# e2e_fail_seeing MESSAGE: fails, naming what the present wait's last look saw, if it looked.
e2e_fail_seeing() { fail "$1${E2E_SEEN:+; the last screenshot showed $E2E_SEEN}"; }

# e2e_in_time: fails once the present wait has lasted E2E_WAIT_LIMIT seconds.
e2e_in_time() { [ -z "$E2E_WAIT_LIMIT" ] || [ $((SECONDS - E2E_WAIT_START)) -lt "$E2E_WAIT_LIMIT" ] || e2e_fail_late; }

e2e_fail_late() { e2e_fail_seeing "waited $E2E_WAIT_LIMIT s for $E2E_WAITING_FOR, which did not come"; }

# e2e_bounded COMMAND...: runs COMMAND, cut off once the present wait's time is up; the wait then
# fails here, or, where this runs in a subshell (a $(...)), at the caller's next e2e_in_time.
# The second more lets that check see the time up, as SECONDS counts whole seconds.
e2e_bounded() {
  [ -n "$E2E_WAIT_LIMIT" ] || { "$@"; return; }
  local left=$((E2E_WAIT_LIMIT - (SECONDS - E2E_WAIT_START) + 1)) status=124
  if [ "$left" -gt 0 ]; then
    status=0
    timeout --foreground -k 5 "$left" "$@" || status=$?
  fi
  if [[ $status =~ ^(124|137)$ && $BASHPID = "$$" ]]; then e2e_fail_late; fi
  return $status
}

# e2e_find_window: waits for the window captioned "Brevant".
e2e_find_window() {
  e2e_waiting "the game's window"
  while :; do
    E2E_WINDOW=$(e2e_bounded xdotool search --name '^Brevant$' 2>/dev/null | head -n1 || true)
    [ -n "$E2E_WINDOW" ] && return 0
    e2e_running || { e2e_reap; fail "the game ended with exit code $E2E_EXIT_CODE before its window appeared"; }
    e2e_in_time
    sleep 0.2
  done
}

# The window may be gone already (a repeated press while the game ends): the keys go anyway.
e2e_focus() {
  e2e_bounded xdotool windowactivate --sync "$E2E_WINDOW" 2>/dev/null \
    || e2e_bounded xdotool windowfocus "$E2E_WINDOW" 2>/dev/null || true
}

# e2e_key KEY...: focuses the game's window and taps each key (xdotool key names), holding it
# as a player would (E2E_HOLD seconds, 0.1 unless set). The game reads the keyboard once a
# frame and sees a key only when it is down at a read: at sixty frames a second a tap of a
# tenth of a second is seen, but a frame that outlasts the tap on a busy machine loses it, as it
# would a player's. The callers press again until the screen shows the key was taken, or hold
# the key (e2e_hold). Press, hold and release are one xdotool: a release from a process of its
# own, started on a busy machine, could come after the game's wait after a key, and the next
# screen would take the key held as its own. A game kept stopped (e2e_keep_stopped) gets the
# press, one step of its own (e2e_advance), the release and another step.
e2e_key() {
  e2e_focus
  for key in "$@"; do
    if [ -n "$E2E_KEPT" ]; then
      e2e_bounded xdotool keydown "$key"
      e2e_advance
      e2e_bounded xdotool keyup "$key"
      e2e_advance
    else
      e2e_bounded xdotool keydown "$key" sleep "${E2E_HOLD:-0.1}" keyup "$key" sleep 0.08
    fi
  done
}

# A key as the game's manual names it, for the lines a wait prints.
e2e_key_name() {
  case $1 in
    Return) echo RETURN ;;
    Escape) echo ESC ;;
    *) echo "${1^^}" ;;
  esac
}

# e2e_hold KEY PURPOSE CHECK...: presses KEY and holds it until the command CHECK succeeds or the
# game has ended, then lets it go: one press, as long as the game needs to take it. PURPOSE says
# in a player's words what the key is for ("end the game").
e2e_hold() {
  local key=$1
  e2e_waiting "$(e2e_key_name "$key"), held down, to $2"
  shift 2
  e2e_focus
  e2e_bounded xdotool keydown "$key"
  while e2e_running && ! "$@"; do
    e2e_in_time
    e2e_pass 0.1
  done
  e2e_bounded xdotool keyup "$key"
}

e2e_window_gone() { ! e2e_bounded xdotool search --name '^Brevant$' > /dev/null 2>&1; }

e2e_screenshot() { e2e_bounded import -window root "$1"; }

# e2e_wait_for_title: waits until the game has drawn its first screen (start-up on a busy
# machine takes seconds to minutes, and until then the window shows the bare backdrop, the
# game's yellow-green, perhaps with a strip of the window frame still beside it) and the next
# screenshot shows the same but for the cursor. $E2E_DIR/first.png shows the title.
E2E_BACKDROP='rgb(154,205,50)'
e2e_wait_for_title() {
  local spread backdrop
  e2e_waiting "the title"
  while :; do
    e2e_running || fail "the game ended before drawing its title"
    e2e_in_time
    e2e_screenshot "$E2E_DIR/first.png"
    spread=$(e2e_bounded convert "$E2E_DIR/first.png" -colorspace gray -format '%[fx:standard_deviation]' info:)
    backdrop=$(e2e_bounded convert "$E2E_DIR/first.png" -fuzz 3% -fill black +opaque "$E2E_BACKDROP" \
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
  count=$(e2e_bounded compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1 || true)
  printf '%.0f\n' "$count"
}

# same_screen A B PERCENT: at most PERCENT of the pixels differ.
same_screen() { [ "$(e2e_pixels_differing "$1" "$2")" -le $((640 * 480 * $3 / 100)) ]; }

# e2e_darkest X Y WIDTH HEIGHT [FILE]: the darkest grey (0 black, 1 white) in that part of the
# screen, or of the screenshot FILE; a screenshot taken is kept as $E2E_DIR/match.png.
e2e_darkest() {
  local shot=${5:-$E2E_DIR/match.png}
  [ -n "${5:-}" ] || e2e_screenshot "$shot"
  e2e_bounded convert "$shot" -crop "$3x$4+$1+$2" -colorspace gray -format '%[fx:minima]' info:
}

# e2e_black_text X Y WIDTH HEIGHT [FILE]: black text stands in that part of the screen, or of
# the screenshot FILE.
e2e_black_text() { awk -v g="$(e2e_darkest "$@")" 'BEGIN { exit !(g < 0.15) }'; }

# e2e_text_shows X Y WIDTH HEIGHT [present|absent|white]: black text stands in that part of the
# screen (or none does, or white text stands there).
e2e_text_shows() {
  local grey
  case ${5:-present} in
    white)
      e2e_screenshot "$E2E_DIR/match.png"
      grey=$(e2e_bounded convert "$E2E_DIR/match.png" -crop "$3x$4+$1+$2" -colorspace gray -format '%[fx:maxima]' info:)
      awk -v g="$grey" 'BEGIN { exit !(g > 0.85) }' ;;
    present) e2e_black_text "$1" "$2" "$3" "$4" ;;
    *) ! e2e_black_text "$1" "$2" "$3" "$4" ;;
  esac
}

# e2e_wait_for_text X Y WIDTH HEIGHT [present|absent|white [SAMPLES]]: waits until
# e2e_text_shows holds on SAMPLES screenshots in a row, half a second apart (a screen drawn over
# in a second present shows without its text for a moment); $E2E_DIR/match.png shows the last.
e2e_wait_for_text() {
  local seen=0
  e2e_waiting "text at $1,$2 (${5:-present})"
  while :; do
    e2e_running || fail "the game ended while waiting for text at $1,$2 (${5:-present})"
    e2e_in_time
    if e2e_text_shows "$@"; then
      seen=$((seen + 1))
      [ "$seen" -ge "${6:-1}" ] && return 0
    else
      seen=0
    fi
    e2e_pass 0.5
  done
}

# Where the countdown's digit stands (and, when a fight has ended, the result's first words).
E2E_DIGIT=(236 238 30 20)

# e2e_stop / e2e_resume: stop and resume the game's process. What the screen shows while it is
# stopped stays, and a key pressed then is read after the frame on the screen: a press can go
# down at a known moment of the game, however long the screenshots take.
e2e_stop() { kill -STOP "$E2E_PID" 2> /dev/null || true; }
e2e_resume() { kill -CONT "$E2E_PID" 2> /dev/null || true; }

# e2e_keep_stopped / e2e_let_run: from the first on, the game stays stopped through the driver's own
# steps (screenshots, key presses and releases, the waits between them), which a starved core can
# stretch to seconds, and runs only in e2e_advance: between two looks it goes on as far as the
# driver lets it, not as far as the driver's steps took. The game paces its frames from the time
# of the last one and starts its cadence afresh after a gap, so a resumed game runs no frames to
# catch up; waits of its own measured in milliseconds (after a menu key, before a result takes a
# key) pass while it is stopped.
E2E_KEPT=""
E2E_NAP=""
e2e_keep_stopped() {
  e2e_stop
  E2E_KEPT=1
  exec {E2E_NAP}<> <(:)
}
e2e_let_run() {
  E2E_KEPT=""
  exec {E2E_NAP}>&-
  e2e_resume
}

# e2e_pass SECONDS: the game goes on for about that long: one step of its own when it is kept
# stopped, else a sleep.
e2e_pass() { if [ -n "$E2E_KEPT" ]; then e2e_advance; else sleep "$1"; fi; }

# e2e_advance: lets the stopped game run until it has spent E2E_STEP_CPU hundredths of a second of
# processor time, its threads together, or for E2E_STEP_MS milliseconds, whichever comes first,
# and stops it again. A frame costs the game some 25 ms of processor time, on idle cores and on
# starved ones alike (Mesa draws on the processor), so a step runs a few frames, however long the
# driver's own steps take; the time limit ends the steps in which the game sleeps (its waits after
# a key, a result waiting for one). Polled with bash's builtins alone: a read that times out on a
# pipe of its own, and the game's times read from /proc. The driver's shell, too, can wait for a
# starved core, and the game runs on meanwhile: on two cores beside four busy loops half the
# steps ran at most 12 hundredths (about five frames), 9 in 10 at most 0.64 s, the longest 17.8 s
# (a fight costs it some 25 s): a fight lost before its screenshot is followed by another.
E2E_STEP_CPU=10
E2E_STEP_MS=250
e2e_advance() {
  local start end
  e2e_cpu_time || return 0
  start=$E2E_CPU_TIME
  end=$((${EPOCHREALTIME/./} + E2E_STEP_MS * 1000))
  e2e_resume
  while e2e_cpu_time && [ $((E2E_CPU_TIME - start)) -lt "$E2E_STEP_CPU" ] && [ "${EPOCHREALTIME/./}" -lt "$end" ]; do
    e2e_nap
  done
  e2e_stop
}

# e2e_nap: waits 5 ms. A trap that exits the shell while bash waits in a timed read leaves that
# read's timer set, and the EXIT trap's commands then crash bash ("longjmp causes uninitialized
# stack frame", or a segmentation fault: 40 of 40 Ctrl-Cs): a trap that comes in the nap sets
# E2E_SIGNAL_EXIT (e2e_exit_on_signal), and the shell exits once the read has returned.
E2E_NAPPING=""
E2E_SIGNAL_EXIT=""
e2e_nap() {
  E2E_NAPPING=1
  read -r -t 0.005 -u "$E2E_NAP" || true
  E2E_NAPPING=""
  [ -z "$E2E_SIGNAL_EXIT" ] || exit "$E2E_SIGNAL_EXIT"
}

# e2e_exit_on_signal CODE: what a trap of INT, TERM or HUP does: ignores those signals from now on
# (one that came between the exit and the EXIT trap's first line would end the shell in the middle
# of that trap: a flood of TERM did so in most runs) and exits with CODE, at once or, in a nap,
# once the nap's read has returned.
e2e_exit_on_signal() {
  trap '' INT TERM HUP
  if [ -n "$E2E_NAPPING" ]; then E2E_SIGNAL_EXIT=$1; else exit "$1"; fi
}

# e2e_cpu_time: sets E2E_CPU_TIME to the processor time the game's threads have spent, user and
# system, in hundredths of a second; 1 once the game has ended.
E2E_CPU_TIME=0
e2e_cpu_time() {
  local stat fields
  read -r stat 2> /dev/null < "/proc/$E2E_PID/stat" || return 1
  read -r -a fields <<< "${stat##*) }"
  E2E_CPU_TIME=$((fields[11] + fields[12]))
}

# e2e_look FILE: saves a screenshot in FILE, taken with the game stopped, and sets E2E_LOOK to
# what it shows of the fight: "fight" (the fight's screen, nothing at the countdown digit's
# spot), "middle" (something dark there: the digit or a fighter), "result" (something dark
# where the result's words start: they, or a fighter), "over" (a fighter's health bar empty: the
# fight is over, its result written over its last frame) or "other" (no fight's screen: the
# title, a hit's flash, another screen). The fight's screen is told by what only it draws: the
# white strip behind the health bars, right of their frames, and the black panel at the right
# below its figures. A health bar is empty when no yellow shows at its left end. E2E_GAUGE is
# "spent" when the light pink of an emptied gauge shows at the right end of the gauge's bar (a
# blow was thrown), else "full". The game waits while the demo looks, so no look is too slow to
# catch a fight, however busy the machine: one capture and one measure of the parts, in one
# program.
E2E_LOOK=""
E2E_SEEN=""
E2E_GAUGE=""
e2e_look() {
  local measures
  [ -n "$E2E_KEPT" ] || e2e_stop
  measures=$(e2e_bounded convert x:root -write "$1" -colorspace gray \
    \( -clone 0 -crop 80x30+415+5 \) \( -clone 0 -crop 120x120+510+190 \) \
    \( -clone 0 -crop "${E2E_DIGIT[2]}x${E2E_DIGIT[3]}+${E2E_DIGIT[0]}+${E2E_DIGIT[1]}" \) \
    \( -clone 0 -crop 14x14+217+241 \) \( -clone 0 -crop 8x12+280+434 \) \
    \( -clone 0 -crop 3x8+110+6 \) \( -clone 0 -crop 3x8+110+26 \) -delete 0 \
    -format '%[fx:minima] %[fx:maxima]\n' info: || true)
  E2E_LOOK=$(awk 'NR == 1 { strip = $1 } NR == 2 { panel = $2 } NR == 3 { middle = $1 } NR == 4 { result = $1 }
    NR == 6 { player = $2 } NR == 7 { enemy = $2 }
    END {
      if (strip <= 0.9 || panel >= 0.1) print "other"
      else if (player < 0.8 || enemy < 0.8) print "over"
      else if (result < 0.15) print "result"
      else if (middle < 0.15) print "middle"
      else print "fight"
    }' <<< "$measures")
  E2E_GAUGE=$(awk 'NR == 5 { print ($2 > 0.45 ? "spent" : "full") }' <<< "$measures")
  [ -n "$E2E_KEPT" ] || e2e_resume
  case $E2E_LOOK in
    fight) E2E_SEEN="the fight's screen, nothing at the countdown digit's spot" ;;
    middle) E2E_SEEN="the fight's screen with the countdown's digit, or a fighter, at its middle" ;;
    result) E2E_SEEN="the fight's screen with the result's words, or a fighter, where they stand: the fight may be over" ;;
    over) E2E_SEEN="the fight's screen with a health bar empty: the fight is over" ;;
    *) E2E_SEEN="no fight's screen (the title, a hit's flash or another screen)" ;;
  esac
}

# e2e_wait_for_fight: waits until the fight is on: its screen drawn without the countdown's
# digit on two looks in a row (a screen drawn over in a second present shows without its digit
# for a moment); 1 when a look finds the fight over first (fighters standing at the digit's spot
# hide it, and an idle player loses). Between two looks the game runs for about half a second,
# or one step of its own when it is kept stopped: a few of the thousand frames a fight lasts.
e2e_wait_for_fight() {
  local seen=0
  e2e_waiting "the fight"
  while :; do
    e2e_running || e2e_fail_seeing "the game ended before the fight"
    e2e_in_time
    e2e_look "$E2E_DIR/match.png"
    [ "$E2E_LOOK" != over ] || return 1
    if [ "$E2E_LOOK" = fight ]; then seen=$((seen + 1)); else seen=0; fi
    [ "$seen" -lt 2 ] || return 0
    e2e_pass 0.5
  done
}

# e2e_wait_exit: waits for the game to end and sets E2E_EXIT_CODE. Call it directly, not in
# $(...): only this shell can wait for the game's process.
E2E_EXIT_CODE=""
e2e_wait_exit() {
  e2e_waiting "the game to end"
  while e2e_running; do
    e2e_in_time
    sleep 0.1
  done
  e2e_reap
}

# e2e_reap: sets E2E_EXIT_CODE to the exit code of the game, which has ended.
e2e_reap() {
  E2E_EXIT_CODE=0
  wait "$E2E_PID" || E2E_EXIT_CODE=$?
  E2E_PID=""
}

e2e_kill() {
  [ -n "$E2E_PID" ] && e2e_running && kill -CONT "$E2E_PID" 2>/dev/null && kill "$E2E_PID" 2>/dev/null || true
  [ -n "$E2E_PID" ] && wait "$E2E_PID" 2>/dev/null || true
  E2E_PID=""
}

# e2e_escape_until_ended: taps ESC until the game has ended (shutting down takes seconds
# under Wine, and the window goes first) and sets E2E_EXIT_CODE.
e2e_escape_until_ended() {
  e2e_waiting "ESC to end the game"
  while e2e_running && ! e2e_window_gone; do
    e2e_in_time
    e2e_key Escape || true
    for _ in $(seq 20); do e2e_running && sleep 0.1; done
  done
  e2e_wait_exit
}

# On a loaded machine a frame can outlast a short press, and the game samples the keys once a
# frame: the helpers below press again until the screen shows the press took effect.

# e2e_title_row: the title menu row (0-2) the cursor stands at, by the brightest cursor cell.
e2e_title_row() {
  e2e_screenshot "$E2E_DIR/row.png"
  local r
  for r in 0 1 2; do
    printf '%s %s\n' "$(e2e_bounded convert "$E2E_DIR/row.png" -crop "48x24+180+$((338 + 42 * r))" -colorspace gray \
      -format '%[fx:mean]' info:)" "$r"
  done | sort -g | tail -n1 | cut -d' ' -f2
}

# e2e_title_select ROW: moves the title cursor up to ROW. A slow frame can miss a press or
# see one twice; the menu wraps, so pressing on until the row shows always gets there.
E2E_TITLE_ROWS=(START EXIT RANKING)
e2e_title_select() {
  e2e_waiting "the title menu's cursor on ${E2E_TITLE_ROWS[$1]}"
  until [ "$(e2e_title_row)" = "$1" ]; do
    e2e_running || fail "the game ended before the title cursor reached row $1"
    e2e_in_time
    e2e_key Up
    e2e_pass 0.4
  done
}

# e2e_on_title: the screen differs from the title screenshot E2E_TITLE by the cursor alone.
E2E_TITLE=""
e2e_on_title() {
  e2e_screenshot "$E2E_DIR/now.png"
  same_screen "$E2E_TITLE" "$E2E_DIR/now.png" 5
}
e2e_not_on_title() { ! e2e_on_title; }

# e2e_press_until KEY PURPOSE CHECK...: presses KEY until the command CHECK succeeds; 1 when the
# game ends first. PURPOSE says in a player's words what the key is for ("start the fight"). A
# press the game has seen but not yet shown is pressed again: use it with keys that the screen
# reached does not take as its own.
e2e_press_until() {
  local key=$1
  e2e_waiting "$(e2e_key_name "$key") to $2"
  shift 2
  while e2e_running; do
    e2e_in_time
    e2e_key "$key"
    e2e_pass 0.6
    "$@" && return 0
  done
  return 1
}

# e2e_demo TITLE_SHOT FIGHT_SHOT: with the game's window found, saves the title once it is
# drawn, then, with the game kept stopped but for its steps, starts a fight from the title's
# first row, throws a few blows once the fight is on and saves the fight's screen, taken while a
# heavy blow is held, once the gauge shows a blow spent it (the held key is the first taken
# after the blows). A fight that ends before that is left for the title, and another started.
e2e_demo() {
  e2e_wait_for_title
  cp "$E2E_DIR/first.png" "$1"
  E2E_TITLE=$1
  e2e_keep_stopped
  until e2e_fight_shot "$2"; do
    echo "the fight ended before its screenshot: another"
    e2e_press_until space "leave the result for the title" e2e_on_title || fail "the game ended on the fight's result"
  done
  e2e_let_run
}

# e2e_fight_shot FILE: from the title, starts a fight, throws its blows and saves the fight's
# screen in FILE; 1, with the fight's result on the screen, when the fight ends first.
e2e_fight_shot() {
  e2e_title_select 0
  # A second RETURN that reaches the countdown only cuts it short.
  e2e_press_until Return "start the fight" e2e_not_on_title || fail "the game ended on its title"
  e2e_wait_for_fight || return 1
  e2e_key a s a s a
  e2e_waiting "the fight's screen with a heavy blow held"
  e2e_focus
  e2e_bounded xdotool keydown s
  until e2e_look "$E2E_DIR/fight.png" && [[ $E2E_LOOK =~ ^(fight|middle)$ ]] && [ "$E2E_GAUGE" = spent ]; do
    e2e_running || e2e_fail_seeing "the game ended during the fight"
    e2e_in_time
    if [ "$E2E_LOOK" = over ]; then
      e2e_bounded xdotool keyup s
      return 1
    fi
    e2e_pass 0.2
  done
  e2e_bounded xdotool keyup s
  cp "$E2E_DIR/fight.png" "$1"
}
