# Sourced by the scripts that run Windows programs on a virtual screen (tests, benchmarks, the
# long run of random keys, and a play with no display). claim_wine_prefix makes sure no other
# such run uses the Wine prefix; start_virtual_screen starts Xvfb (depth 24), one persistent
# wineserver and Wine's background programs; stop_virtual_screen ends what it started. A play
# starts and stops the pieces itself (tools/play-game.sh), since plays share their wineserver, and
# ctest's emulator starts Wine's services when no session runs (cmake/wine-run.sh).
# Callers trap EXIT so they stop on failure or interrupt too.

# A run ends its wineserver, and with it every program of the prefix: one run per prefix. Called
# before the set-up, so a second run says why it cannot start before it builds anything. The
# claim is a lock on descriptor 8, held while this script runs: what may outlive the script
# (Xvfb, the wineserver, Wine's programs) is started with it closed.
claim_wine_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 8>> "$WINEPREFIX.lock"
  flock -n 8 && return
  echo "another test run, benchmark run or run of random keys uses the Wine prefix $WINEPREFIX:" \
    "this one would end its wineserver. Run this one after it, or give it a prefix of its own" \
    "(QOVRA_WINEPREFIX=FOLDER)." >&2
  exit 1
}

start_virtual_screen() {
  start_xvfb
  start_own_wineserver
  start_wine_background_programs
}

# A terminal's Ctrl-C goes to every process of its foreground group. The screen and the Wine
# programs that draw on it run in sessions of their own (setsid), so that they end when the run's
# clean-up ends them, the screen last: a screen that took the interrupt itself went before the
# programs drawing on it, and they printed X's errors on the terminal.
start_xvfb() {
  # Xvfb picks a free display itself and writes its number once it accepts clients, so runs
  # started side by side never share a screen. That can take over ten seconds on a busy machine,
  # and every window then fails on a display without a number: the wait lasts until it is written,
  # or QOVRA_PLAY_WAIT_LIMIT seconds (300 unless set), and says once a minute that it goes on.
  local number start=$SECONDS limit=${QOVRA_PLAY_WAIT_LIMIT:-300} told=0
  number=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3> "$number" > /dev/null 2>&1 8>&- &
  QOVRA_XVFB_PID=$!
  until grep -q . "$number"; do
    kill -0 "$QOVRA_XVFB_PID" 2> /dev/null || { rm -f "$number"; echo "the virtual screen (Xvfb) ended as it started" >&2; exit 1; }
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      rm -f "$number"
      stop_xvfb
      echo "waited $((SECONDS - start)) s for the virtual screen (Xvfb) to write its display's number: it wrote none" >&2
      exit 1
    fi
    if [ $(((SECONDS - start) / 60)) -gt "$told" ]; then
      told=$(((SECONDS - start) / 60))
      qovra_log "still waiting for the virtual screen (Xvfb) to write its display's number ($told min)" >&2
    fi
    sleep 0.1
  done
  export DISPLAY=:$(head -n 1 "$number")
  rm -f "$number"
}

# The prefix is this run's (claim_wine_prefix), but a Wine program the build ran, or one started
# by hand, may still have a wineserver of its own there: this run waits for it to end.
start_own_wineserver() {
  if ! "$QOVRA_WINESERVER" -p > /dev/null 2>&1 8>&-; then
    qovra_log "waiting for the wineserver of $WINEPREFIX to end (left by a Wine program of the build, one" \
      "started by hand or a run that was killed; WINEPREFIX=$WINEPREFIX $QOVRA_WINESERVER -k ends it)" >&2
    "$QOVRA_WINESERVER" -w
    "$QOVRA_WINESERVER" -p > /dev/null 2>&1 8>&- \
      || { echo "cannot start a wineserver for $WINEPREFIX: another Wine program started one first" >&2; exit 1; }
  fi
  QOVRA_OWN_WINESERVER=1
}

# Wine starts its services (the device and plug-and-play hosts among them) with the first program
# and its desktop with the first window, and each keeps the standard error of the program that
# started it: in a test run, a test's pipe, which ctest then waits on after the test has ended.
# They start here with their output sent elsewhere. The desktop ends a second after the last
# program that uses it, so a command prompt waiting for input keeps it for the whole run.
start_wine_background_programs() {
  local input
  input=$(mktemp -u)
  mkfifo "$input"
  setsid "$QOVRA_WINE" cmd.exe < "$input" > /dev/null 2>&1 8>&- &
  QOVRA_DESKTOP_KEEPER_PID=$!
  exec {QOVRA_DESKTOP_KEEPER}> "$input"
  rm -f "$input"
  start_wine_services
}

# Once a program has started and ended, the services are up, with that program's output: not
# inside a timed test, nor a build step. On a busy machine Wine may kill that program as it ends,
# which is no failure here: the shell's report of it goes with the rest of its output.
start_wine_services() {
  (timeout 60 "$QOVRA_WINE" cmd.exe /c exit > /dev/null 2>&1 8>&- || true) 2> /dev/null
}

# A Wine cmd.exe does not end when its input closes, and the services it keeps up would stay
# with it for good: the keeper is told to exit.
end_desktop_keeper() {
  [ -n "${QOVRA_DESKTOP_KEEPER:-}" ] || return 0
  (printf 'exit\r\n' >&"$QOVRA_DESKTOP_KEEPER") 2> /dev/null || true  # a keeper killed already
  exec {QOVRA_DESKTOP_KEEPER}>&-
  QOVRA_DESKTOP_KEEPER=""
  wait "$QOVRA_DESKTOP_KEEPER_PID" 2> /dev/null || true
}

# Ends every program of the prefix and its wineserver, and waits until all are gone: the
# wineserver ends as soon as it has sent its programs the kill, which a busy machine carries out
# later.
end_wineserver() {
  local programs
  programs=$(wine_processes "$WINEPREFIX" | cut -d' ' -f1)
  "$QOVRA_WINESERVER" -k 2> /dev/null || true
  "$QOVRA_WINESERVER" -w 2> /dev/null || true
  wait_for_end "$WINEPREFIX" $programs
}

# end_what_runs_in PREFIX: ends the Wine programs of that prefix and the virtual screens started
# for them, and waits until all are gone; the screens go last, once nothing draws on them.
end_what_runs_in() {
  local screens
  WINEPREFIX=$1 end_wineserver
  screens=$(virtual_screens "$1")
  kill $screens 2> /dev/null || true
  wait_for_end "$1" $screens
}

# virtual_screens PREFIX: the Xvfb processes started with that Wine prefix (a play sets its
# prefix before it starts its screen), a process id a line.
virtual_screens() {
  local screen
  for screen in $(pgrep -x Xvfb); do
    if runs_with_prefix "$screen" "$1"; then echo "$screen"; fi
  done
}

# wait_for_end PREFIX PROCESS...: waits until each of the processes, started with that prefix,
# has ended; those still there after QOVRA_END_WAIT seconds (a minute: a saturated machine takes
# seconds to end them) are killed outright and named.
QOVRA_END_WAIT=60
wait_for_end() {
  local prefix=$1 process end=$((SECONDS + QOVRA_END_WAIT)) left
  shift
  for process in "$@"; do
    while runs_with_prefix "$process" "$prefix" && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
  done
  left=$(for process in "$@"; do
    if runs_with_prefix "$process" "$prefix"; then echo "$process $(qovra_command_line "$process")"; fi
  done)
  [ -n "$left" ] || return 0
  echo "waited $QOVRA_END_WAIT s for these to end, then killed them:" $left >&2
  kill -KILL $(cut -d' ' -f1 <<< "$left") 2> /dev/null || true
}

# wine_processes PREFIX: the Wine programs and wineserver running with that prefix, a line each:
# process id and command line.
wine_processes() {
  local exe process
  for exe in $(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "${QOVRA_WINE%/*}/*" 2> /dev/null); do
    process=${exe//[!0-9]/}
    if runs_with_prefix "$process" "$1"; then
      echo "$process $(qovra_command_line "$process")"
    fi
  done
}

# runs_with_prefix PROCESS PREFIX: the process was started with that Wine prefix and has not
# ended (one that has ended shows no environment, even before it is reaped).
runs_with_prefix() { grep -qzxF "WINEPREFIX=$2" "/proc/$1/environ" 2> /dev/null; }

stop_xvfb() {
  [ -n "${QOVRA_XVFB_PID:-}" ] || return 0
  kill "$QOVRA_XVFB_PID" 2> /dev/null || true
  wait "$QOVRA_XVFB_PID" 2> /dev/null || true
  QOVRA_XVFB_PID=""
}

stop_virtual_screen() {
  end_desktop_keeper
  if [ -n "${QOVRA_OWN_WINESERVER:-}" ]; then end_wineserver; fi
  stop_xvfb
}
