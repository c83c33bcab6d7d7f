# Sourced by tools/play-game.sh and the end-to-end tests' harness: drives Brevant.exe on a virtual
# screen the way a player would, with xdotool, and tells its screens apart by screenshots. The
# caller starts the game and sets E2E_PID (its process) and E2E_DIR (a folder for screenshots).
# Each wait ends when what it waits for comes, or fails when the game has ended. A hung game
# ends a test by the test's own time limit; where no such limit stands over the waits (a play),
# E2E_WAIT_LIMIT gives each wait one, in seconds, and the wait then fails, saying what it
# waited for; each program a step runs is then cut off when the wait's time is up (a screenshot
# once ran for nine minutes on a starved core). A look whose program failed, or measured
# nothing, is a failed look: the wait looks again, and names it if it was the last.

E2E_PID=""
E2E_DIR=""
E2E_WINDOW=""
E2E_WAIT_LIMIT=${E2E_WAIT_LIMIT:-}

fail() { echo "FAIL: $*" >&2; e2e_kill; exit 1; }

# A command that fails where set -e ends the script (a step no wait expected to fail) says so
# first: the driver never ends without a line.
e2e_unexpected_end() {
  [ "$BASHPID" = "$$" ] || return 0
  fail "'$2' ended with $1${E2E_WAITING_FOR:+ while waiting for $E2E_WAITING_FOR ($((SECONDS - E2E_WAIT_START)) s)}"
}
set -E
trap 'e2e_unexpected_end $? "$BASH_COMMAND"' ERR

e2e_running() { kill -0 "$E2E_PID" 2>/dev/null; }

# The last "waiting for" line says where a hung game stood; a wait that lasts over a minute says
# so once a minute (e2e_keep_telling).
E2E_WAITING_FOR=""
E2E_WAIT_START=0
e2e_waiting() {
  E2E_WAITING_FOR=$*
  E2E_WAIT_START=$SECONDS
  E2E_SEEN=""
  e2e_keep_look "waiting for $*"
  echo "waiting for $*"
  [ -z "$E2E_TELLER" ] || printf '%s %s\n' "$EPOCHSECONDS" "$*" > "$E2E_DIR/waiting.txt"
}

# e2e_keep_telling / e2e_stop_telling: from the first on, until the second or the shell's end
# (within a second), a process of its own says once a minute that the present wait goes on: a
# look can itself take minutes on a starved core, so the wait's own loop cannot.
E2E_TELLER=""
e2e_keep_telling() {
  local parent=$BASHPID
  ( exec {nap}<> <(:)
    told=""
    while kill -0 "$parent" 2> /dev/null; do
      read -r -t 1 -u "$nap" || true
      read -r start what 2> /dev/null < "$E2E_DIR/waiting.txt" || continue
      minutes=$(((EPOCHSECONDS - start) / 60))
      [ "$minutes" -gt 0 ] && [ "$start $minutes" != "$told" ] || continue
      echo "still waiting for $what ($minutes min)"
      told="$start $minutes"
    done ) 8>&- &
  E2E_TELLER=$!
}
e2e_stop_telling() {
  [ -n "$E2E_TELLER" ] || return 0
  kill "$E2E_TELLER" 2> /dev/null || true
  wait "$E2E_TELLER" 2> /dev/null || true
  E2E_TELLER=""
}

# e2e_saw WHAT: what a look saw, for the line of a wait that fails. The last E2E_LOOKS_KEPT looks
# and waits are kept in turn, with their times and the game's processor time, and written to
# E2E_LOOKS_FILE, if set, when a wait fails: its last look alone seldom tells why the screen
# waited for never came. Looks in a row that saw the same are kept as one line, with their count
# and the times of the first and the last, so that the lines reach back past a long wait.
E2E_LOOKS=()
E2E_LOOKS_KEPT=24
E2E_LOOKS_FILE=${E2E_LOOKS_FILE:-}
e2e_saw() {
  E2E_SEEN=$1
  e2e_keep_look "$1"
}

E2E_KEPT_LAST=""
E2E_KEPT_SINCE=""
E2E_KEPT_TIMES=0
e2e_keep_look() {
  local now
  printf -v now '%(%H:%M:%S)T' -1
  if [ -n "$E2E_PID" ] && e2e_cpu_time; then
    now+=" (the game's processor time $((E2E_CPU_TIME / 100)).$((E2E_CPU_TIME / 10 % 10)) s)"
  fi
  if [ "$1" = "$E2E_KEPT_LAST" ]; then
    E2E_KEPT_TIMES=$((E2E_KEPT_TIMES + 1))
    E2E_LOOKS[-1]="$E2E_KEPT_SINCE to $now, $E2E_KEPT_TIMES looks: $1"
    return 0
  fi
  E2E_KEPT_LAST=$1 E2E_KEPT_SINCE=$now E2E_KEPT_TIMES=1
  E2E_LOOKS+=("$now $1")
  [ "${#E2E_LOOKS[@]}" -le "$E2E_LOOKS_KEPT" ] || E2E_LOOKS=("${E2E_LOOKS[@]:1}")
}

# e2e_fail_seeing MESSAGE: fails, naming what the present wait's last look saw, if it looked, and
# where the looks before it are kept.
e2e_fail_seeing() {
  local kept=""
  if [ -n "$E2E_LOOKS_FILE" ] && printf '%s\n' "${E2E_LOOKS[@]}" > "$E2E_LOOKS_FILE"; then
    kept="; the looks and waits before it, in turn, are in $E2E_LOOKS_FILE"
  fi
  fail "$1${E2E_SEEN:+; the last look saw $E2E_SEEN}$kept"
}

# e2e_in_time: fails once the present wait has lasted E2E_WAIT_LIMIT seconds.
e2e_in_time() { [ -z "$E2E_WAIT_LIMIT" ] || [ $((SECONDS - E2E_WAIT_START)) -lt "$E2E_WAIT_LIMIT" ] || e2e_fail_late; }

e2e_fail_late() { e2e_fail_seeing "waited $((SECONDS - E2E_WAIT_START)) s for $E2E_WAITING_FOR, which did not come${1:+ ($1)}"; }

# e2e_run_bounded COMMAND...: runs COMMAND, cut off once the present wait's time is up (the
# second more lets the caller's next e2e_in_time see the time up, as SECONDS counts whole
# seconds). It runs in a session of its own: the kernel shares the processor among sessions first
# (automatic groups), and in the shell's session, beside busy programs started from the same
# terminal, a screenshot got no processor time for minutes while the game, in a session of its
# own, ran on.
e2e_run_bounded() {
  [ -n "$E2E_WAIT_LIMIT" ] || { setsid -w "$@"; return; }
  local left=$((E2E_WAIT_LIMIT - (SECONDS - E2E_WAIT_START) + 1)) mark=$BASHPID.$EPOCHREALTIME status=0
  [ "$left" -gt 0 ] || return 124
  E2E_RUN_MARK=$mark timeout --foreground -k 5 "$left" setsid -w "$@" || status=$?
  if [[ $status =~ ^(124|137)$ ]]; then e2e_end_marked "$mark"; fi
  return $status
}

# e2e_end_marked MARK: kills what a command cut off started, which runs on without it (timeout
# ends only the command) and carries the command's mark in its environment.
e2e_end_marked() { kill -KILL $(qovra_processes_marked "E2E_RUN_MARK=$1") 2> /dev/null || true; }

# e2e_cut_off STATUS COMMAND: fails the wait when COMMAND ended so, cut off, in the shell itself.
e2e_cut_off() {
  if [[ -n $E2E_WAIT_LIMIT && $1 =~ ^(124|137)$ && $BASHPID = "$$" ]]; then e2e_fail_late "$2 was cut off then"; fi
}

# e2e_capture FILE COMMAND...: e2e_run_bounded, with the command's output, and its errors, in
# FILE. A command cut off, or not there, fails the wait here, where its line is not sent to FILE
# with the command's; one not there fails it at once, as it would fail every look until the
# wait's time was up.
e2e_capture() {
  local file=$1 status=0
  shift
  command -v "$1" > /dev/null \
    || fail "$1 is not there: no program of that name on PATH${E2E_WAITING_FOR:+, needed while waiting for $E2E_WAITING_FOR}"
  e2e_run_bounded "$@" > "$file" 2>&1 || status=$?
  e2e_cut_off "$status" "$1"
  return $status
}

# e2e_measure COMMAND...: runs COMMAND, bounded, and sets E2E_MEASURE to the numbers it printed
# (standard error too: compare prints its count there, and exits with 1 when images differ); 1,
# with E2E_SEEN naming the failed look, when it failed or printed anything but numbers. Run in
# the shell itself, not in a $(...), so that a cut-off program fails the wait at once.
E2E_MEASURE=""
E2E_NUMBERS='^([[:space:]]*-?[0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)?)+[[:space:]]*$'
e2e_measure() {
  local status=0
  e2e_capture "$E2E_DIR/measure.txt" "$@" || status=$?
  E2E_MEASURE=$(< "$E2E_DIR/measure.txt")
  [ "$status" -le 1 ] && [[ $E2E_MEASURE =~ $E2E_NUMBERS ]] && return 0
  e2e_saw "no measure: $1 ended with $status, printing \"${E2E_MEASURE:0:200}\""
  return 1
}

# e2e_find_window: waits for the window captioned "Brevant".
e2e_find_window() {
  local status
  e2e_waiting "the game's window"
  while :; do
    status=0
    e2e_capture "$E2E_DIR/windows.txt" xdotool search --name '^Brevant$' || status=$?
    E2E_WINDOW=$(grep -m1 -x '[0-9][0-9]*' "$E2E_DIR/windows.txt" || true)
    [ -n "$E2E_WINDOW" ] && return 0
    e2e_saw "no window captioned Brevant: xdotool search ended with $status, printing \"$(head -c 200 "$E2E_DIR/windows.txt")\""
    e2e_running || { e2e_reap; fail "the game ended with exit code $E2E_EXIT_CODE before its window appeared"; }
    e2e_in_time
    sleep 0.2
  done
}

# The window may be gone already (a repeated press while the game ends): the keys go anyway.
e2e_focus() {
  e2e_capture "$E2E_DIR/focus.txt" xdotool windowactivate --sync "$E2E_WINDOW" \
    || e2e_capture "$E2E_DIR/focus.txt" xdotool windowfocus "$E2E_WINDOW" || true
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
      e2e_xdotool keydown "$key"
      e2e_advance
      e2e_xdotool keyup "$key"
      e2e_advance
    else
      e2e_xdotool keydown "$key" sleep "${E2E_HOLD:-0.1}" keyup "$key" sleep 0.08
    fi
  done
}

# e2e_xdotool ARGUMENT...: xdotool, bounded; fails the wait, saying what xdotool said, when it
# fails (the virtual screen gone).
e2e_xdotool() {
  local status=0
  e2e_capture "$E2E_DIR/xdotool.txt" xdotool "$@" || status=$?
  [ "$status" = 0 ] || e2e_fail_seeing \
    "xdotool $* ended with $status, printing \"$(head -c 200 "$E2E_DIR/xdotool.txt")\", while waiting for $E2E_WAITING_FOR"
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
  e2e_xdotool keydown "$key"
  while e2e_running && ! "$@"; do
    e2e_in_time
    e2e_pass 0.1
  done
  e2e_xdotool keyup "$key"
}

e2e_window_gone() { ! e2e_capture "$E2E_DIR/windows.txt" xdotool search --name '^Brevant$'; }

# e2e_screenshot FILE: 1, with E2E_SEEN naming the failed look, when no screenshot was taken.
e2e_screenshot() {
  local status=0
  e2e_capture "$E2E_DIR/import.txt" import -window root "$1" || status=$?
  [ "$status" != 0 ] || return 0
  e2e_saw "no screenshot: import ended with $status, printing \"$(head -c 200 "$E2E_DIR/import.txt")\""
  return 1
}

# e2e_wait_for_title: waits until the game has drawn its first screen (start-up on a busy
# machine takes seconds to minutes, and until then the window shows the bare backdrop, the
# game's yellow-green, perhaps with a strip of the window frame still beside it) and the next
# screenshot shows the same but for the cursor. $E2E_DIR/first.png shows the title.
E2E_BACKDROP='rgb(154,205,50)'
E2E_CURSOR_PIXELS=$((640 * 480 * 5 / 100))  # the most the title's cursor changes, and more
e2e_wait_for_title() {
  e2e_waiting "the title"
  while :; do
    e2e_running || fail "the game ended before drawing its title"
    e2e_in_time
    if e2e_screenshot "$E2E_DIR/first.png" && e2e_title_drawn "$E2E_DIR/first.png" \
      && e2e_screenshot "$E2E_DIR/next.png" && e2e_pixels_differing "$E2E_DIR/first.png" "$E2E_DIR/next.png"; then
      e2e_saw "a drawn screen, of which $E2E_DIFFERING pixels changed between two screenshots"
      [ "$E2E_DIFFERING" -gt "$E2E_CURSOR_PIXELS" ] || return 0
    fi
    sleep 0.5
  done
}

# e2e_title_drawn FILE: the screenshot shows more than the backdrop: its greys spread, and less than
# half of it is the backdrop's colour. (The spread of a screen of one colour comes out as -nan.)
e2e_title_drawn() {
  e2e_measure convert "$1" \( -clone 0 -colorspace gray \) \( -clone 0 -fuzz 3% -fill black +opaque "$E2E_BACKDROP" \
    -fill white -opaque "$E2E_BACKDROP" -colorspace gray \) -delete 0 \
    -format '%[fx:t == 0 ? max(standard_deviation, 0) : mean]\n' info: || return 1
  local spread backdrop
  read -r spread backdrop <<< "$(tr '\n' ' ' <<< "$E2E_MEASURE")"
  e2e_saw "a screen whose greys spread $spread, $backdrop of it the backdrop's colour"
  awk -v s="$spread" -v b="$backdrop" 'BEGIN { exit !(s > 0.05 && b < 0.5) }'
}

# e2e_pixels_differing A B: sets E2E_DIFFERING to how many pixels of two screenshots differ by
# more than a little; 1 when they could not be compared.
E2E_DIFFERING=""
e2e_pixels_differing() {
  E2E_DIFFERING=""
  e2e_measure compare -metric AE -fuzz 3% "$1" "$2" null: || return 1
  printf -v E2E_DIFFERING '%.0f' "$E2E_MEASURE"
}

# same_screen A B PERCENT: at most PERCENT of the pixels differ; not when they could not be compared.
same_screen() { e2e_pixels_differing "$1" "$2" && [ "$E2E_DIFFERING" -le $((640 * 480 * $3 / 100)) ]; }

# e2e_grey darkest|brightest X Y WIDTH HEIGHT [FILE]: sets E2E_MEASURE to the darkest or brightest
# grey (0 black, 1 white) in that part of the screen, or of the screenshot FILE; a screenshot
# taken is kept as $E2E_DIR/match.png. 1 when the look failed.
e2e_grey() {
  local shot=${6:-$E2E_DIR/match.png} extreme=minima
  [ "$1" = darkest ] || extreme=maxima
  [ -n "${6:-}" ] || e2e_screenshot "$shot" || return 1
  e2e_measure convert "$shot" -crop "$4x$5+$2+$3" -colorspace gray -format "%[fx:$extreme]" info: || return 1
  e2e_saw "the $1 grey $E2E_MEASURE at $2,$3"
}

# e2e_grey_is CONDITION: the grey last measured meets CONDITION on g (an awk expression).
e2e_grey_is() { awk -v g="$E2E_MEASURE" "BEGIN { exit !($1) }"; }

# e2e_black_text X Y WIDTH HEIGHT [FILE]: black text stands in that part of the screen, or of
# the screenshot FILE.
e2e_black_text() { e2e_grey darkest "$@" && e2e_grey_is 'g < 0.15'; }

# e2e_text_shows X Y WIDTH HEIGHT [present|absent|white]: black text stands in that part of the
# screen (or none does, or white text stands there); neither when the look failed.
e2e_text_shows() {
  case ${5:-present} in
    white) e2e_grey brightest "$1" "$2" "$3" "$4" && e2e_grey_is 'g > 0.85' ;;
    present) e2e_black_text "$1" "$2" "$3" "$4" ;;
    *) e2e_grey darkest "$1" "$2" "$3" "$4" && e2e_grey_is 'g >= 0.15' ;;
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
# program. A look that measured nothing is "failed", with E2E_SEEN saying why.
E2E_LOOK=""
E2E_SEEN=""
E2E_GAUGE=""
e2e_look() {
  [ -n "$E2E_KEPT" ] || e2e_stop
  E2E_LOOK=failed
  E2E_GAUGE=""
  if e2e_measure convert x:root -write "$1" -colorspace gray \
    \( -clone 0 -crop 80x30+415+5 \) \( -clone 0 -crop 120x120+510+190 \) \
    \( -clone 0 -crop "${E2E_DIGIT[2]}x${E2E_DIGIT[3]}+${E2E_DIGIT[0]}+${E2E_DIGIT[1]}" \) \
    \( -clone 0 -crop 14x14+217+241 \) \( -clone 0 -crop 8x12+280+434 \) \
    \( -clone 0 -crop 3x8+110+6 \) \( -clone 0 -crop 3x8+110+26 \) -delete 0 \
    -format '%[fx:minima] %[fx:maxima]\n' info:; then
    E2E_LOOK=$(awk 'NR == 1 { strip = $1 } NR == 2 { panel = $2 } NR == 3 { middle = $1 } NR == 4 { result = $1 }
      NR == 6 { player = $2 } NR == 7 { enemy = $2 }
      END {
        if (NR != 7) print "failed"
        else if (strip <= 0.9 || panel >= 0.1) print "other"
        else if (player < 0.8 || enemy < 0.8) print "over"
        else if (result < 0.15) print "result"
        else if (middle < 0.15) print "middle"
        else print "fight"
      }' <<< "$E2E_MEASURE")
    E2E_GAUGE=$(awk 'NR == 5 { print ($2 > 0.45 ? "spent" : "full") }' <<< "$E2E_MEASURE")
    [ "$E2E_LOOK" != failed ] || e2e_saw "no measure: convert printed \"${E2E_MEASURE:0:200}\""
  fi
  [ -n "$E2E_KEPT" ] || e2e_resume
  case $E2E_LOOK in
    failed) ;;
    fight) e2e_saw "the fight's screen, nothing at the countdown digit's spot, the gauge $E2E_GAUGE" ;;
    middle) e2e_saw "the fight's screen with the countdown's digit, or a fighter, at its middle, the gauge $E2E_GAUGE" ;;
    result) e2e_saw "the fight's screen with the result's words, or a fighter, where they stand: the fight may be over" ;;
    over) e2e_saw "the fight's screen with a health bar empty: the fight is over" ;;
    *) e2e_saw "no fight's screen (the title, a hit's flash or another screen)" ;;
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

# e2e_kill: ends the game: TERM, and KILL, saying so, if it is still there E2E_KILL_WAIT seconds
# later (a game that ignored TERM held the clean-up for good).
E2E_KILL_WAIT=10
e2e_kill() {
  [ -n "$E2E_PID" ] || return 0
  kill -CONT "$E2E_PID" 2> /dev/null && kill "$E2E_PID" 2> /dev/null || true
  # Waits with a read on a pipe of its own, not sleep: a play flooded with TERM runs this in its
  # clean-up, and bash forking under the flood ended once with a segmentation fault.
  local end=$((SECONDS + E2E_KILL_WAIT)) nap
  exec {nap}<> <(:)
  while e2e_running && [ "$SECONDS" -lt "$end" ]; do read -r -t 0.1 -u "$nap" || true; done
  exec {nap}>&-
  if e2e_running; then
    echo "the game was still there $E2E_KILL_WAIT s after TERM: killed it (KILL)" >&2
    kill -KILL "$E2E_PID" 2> /dev/null || true
  fi
  wait "$E2E_PID" 2> /dev/null || true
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

# e2e_title_row: sets E2E_ROW to the title menu row (0-2) the cursor stands at, by the brightest
# cursor cell (the last of equals); 1 when the look failed.
E2E_ROW=""
e2e_title_row() {
  E2E_ROW=""
  e2e_screenshot "$E2E_DIR/row.png" && e2e_measure convert "$E2E_DIR/row.png" -colorspace gray \
    \( -clone 0 -crop 48x24+180+338 \) \( -clone 0 -crop 48x24+180+380 \) \( -clone 0 -crop 48x24+180+422 \) \
    -delete 0 -format '%[fx:mean]\n' info: || return 1
  E2E_ROW=$(awk 'NR == 1 || $1 >= best { best = $1; row = NR - 1 } END { if (NR == 3) print row }' <<< "$E2E_MEASURE")
  [ -n "$E2E_ROW" ] || { e2e_saw "no measure: convert printed \"${E2E_MEASURE:0:200}\""; return 1; }
  e2e_saw "the title menu's cursor on ${E2E_TITLE_ROWS[$E2E_ROW]}"
}

# e2e_title_select ROW: moves the title cursor up to ROW. A slow frame can miss a press or
# see one twice; the menu wraps, so pressing on until the row shows always gets there.
E2E_TITLE_ROWS=(START EXIT RANKING)
e2e_title_select() {
  e2e_waiting "the title menu's cursor on ${E2E_TITLE_ROWS[$1]}"
  until e2e_title_row && [ "$E2E_ROW" = "$1" ]; do
    e2e_running || fail "the game ended before the title cursor reached row $1"
    e2e_in_time
    e2e_key Up
    e2e_pass 0.4
  done
}

# e2e_on_title [SHOT]: the screen, or the screenshot SHOT, differs from the title screenshot
# E2E_TITLE by the cursor alone. e2e_not_on_title: the screen differs by more; neither holds
# when the look failed.
E2E_TITLE=""
e2e_on_title() { e2e_title_differing "$@" && [ "$E2E_DIFFERING" -le "$E2E_CURSOR_PIXELS" ]; }
e2e_not_on_title() { e2e_title_differing && [ "$E2E_DIFFERING" -gt "$E2E_CURSOR_PIXELS" ]; }
e2e_title_differing() {
  local shot=${1:-$E2E_DIR/now.png}
  [ -n "${1:-}" ] || e2e_screenshot "$shot" || return 1
  e2e_pixels_differing "$E2E_TITLE" "$shot" || return 1
  e2e_saw "a screen of which $E2E_DIFFERING pixels differ from the title's"
}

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
E2E_FIGHTS=5
e2e_demo() {
  local fights
  e2e_wait_for_title
  cp "$E2E_DIR/first.png" "$1"
  E2E_TITLE=$1
  e2e_keep_stopped
  for ((fights = 1; ; fights++)); do
    e2e_fight_shot "$2"
    [ -n "$E2E_FIGHT_LOST" ] || break
    [ "$fights" -lt "$E2E_FIGHTS" ] || e2e_fail_seeing "$fights fights in a row ended before their screenshot"
    echo "the fight ended before its screenshot: another"
    e2e_press_until space "leave the result for the title" e2e_on_title || fail "the game ended on the fight's result"
  done
  e2e_let_run
}

# e2e_fight_shot FILE: from the title, starts a fight, throws its blows and saves the fight's
# screen in FILE; sets E2E_FIGHT_LOST, with the fight's result or the title on the screen, when
# the fight ends first. It says so by that, not by its status: run as a condition, set -e and the
# ERR trap would be off inside it, and a step that failed there (the copy) would read as a lost
# fight. A step of the game can run for seconds on a busy machine: a fight can end in one, and a
# blow pressed then takes its result's key, which leaves it for the title; a look at the held blow
# that sees the title is such a fight.
E2E_FIGHT_LOST=""
e2e_fight_shot() {
  E2E_FIGHT_LOST=""
  e2e_title_select 0
  # A second RETURN that reaches the countdown only cuts it short.
  e2e_press_until Return "start the fight" e2e_not_on_title || fail "the game ended on its title"
  e2e_wait_for_fight || { E2E_FIGHT_LOST=1; return 0; }
  e2e_key a s a s a
  e2e_waiting "the fight's screen with a heavy blow held"
  e2e_focus
  e2e_xdotool keydown s
  until e2e_look "$E2E_DIR/fight.png" && [[ $E2E_LOOK =~ ^(fight|middle)$ ]] && [ "$E2E_GAUGE" = spent ]; do
    e2e_running || e2e_fail_seeing "the game ended during the fight"
    e2e_in_time
    if [ "$E2E_LOOK" = over ] || { [ "$E2E_LOOK" = other ] && e2e_on_title "$E2E_DIR/fight.png"; }; then
      e2e_xdotool keyup s
      E2E_FIGHT_LOST=1
      return 0
    fi
    e2e_pass 0.2
  done
  e2e_xdotool keyup s
  cp "$E2E_DIR/fight.png" "$1"
}
