#!/usr/bin/env bash
# ctest's emulator and the build's runner of its Windows tools: runs one Windows program under
# 64-bit Wine in the project's prefix.
#
# ctest and ninja wait until every writer of a step's output pipe has closed it, so a process the
# program leaves running would hold the step until ctest's limit. The program gets none of the
# files the caller has open beyond its standard ones (ctest's own log, a test run's prefix lock,
# a build's lock) and a mark of this run in its environment, which Wine hands on to every process
# the program starts. Once the program has ended, a process carrying the mark that still holds
# this wrapper's output open for writing gets five seconds to end; then it is ended and named, a
# line each, and the run fails, wherever the process was started from. A process without the
# mark (a job of the caller's shell, another run's program, Wine's session programs, which a
# keeper of the session starts before any run's program) is never touched, nor is the wineserver.
# usage: wine-run.sh PROGRAM [ARGUMENT...]
. "$(dirname "$0")/../tools/env.sh"

GRACE_MICROSECONDS=5000000
RUN_MARK=QOVRA_RUN=$$.${EPOCHREALTIME//[!0-9]/}
# The keeper ends Wine's session once no run has used the prefix for this long, so that the runs
# of a build or a test run share one.
SESSION_SECONDS=10
SESSION_LOCK=$WINEPREFIX.session
KEEPER_LOCK=$WINEPREFIX.session-keeper

microseconds() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# The inodes of this wrapper's standard output and error, where those are pipes.
output_pipes() {
  local fd
  for fd in 1 2; do readlink "/proc/$$/fd/$fd"; done | sed -n 's/^pipe:\[\([0-9]*\)\]$/\1/p' | sort -u
}

# The processes carrying this run's mark, a process id a line; one that has ended has no
# environment left, so it is not among them.
marked_processes() { grep -lzxF "$RUN_MARK" /proc/[0-9]*/environ 2> /dev/null | cut -d/ -f3; }

carries_mark() { grep -qzxF "$RUN_MARK" "/proc/$1/environ" 2> /dev/null; }

wine_server() { [ "$(readlink "/proc/$1/exe")" = "$QOVRA_WINESERVER" ]; }

# writes_to PROCESS PIPE...: the process holds one of the pipes open for writing (a reader never
# keeps ctest waiting).
writes_to() {
  local process=$1 pipe
  shift
  for pipe in "$@"; do
    find "/proc/$process/fd" -lname "pipe:\[$pipe\]" -perm -u=w 2> /dev/null | grep -q . && return 0
  done
  return 1
}

# The processes the program left writing to the pipes, a process id a line.
left_writers() {
  local process
  for process in $(marked_processes); do
    if writes_to "$process" "$@" && ! wine_server "$process"; then echo "$process"; fi
  done
}

# await_no_writers MICROSECONDS PIPE...: waits until the program has left nothing writing to the
# pipes, at most that long; prints what is still there.
await_no_writers() {
  local end=$(($(microseconds) + $1)) left
  shift
  while left=$(left_writers "$@") && [ -n "$left" ] && [ "$(microseconds)" -lt "$end" ]; do
    sleep 0.1
  done
  echo "$left"
}

# end_and_name PROGRAM PROCESS...: ends each process still carrying the mark and names it; true
# when one was.
end_and_name() {
  local program=$1 process line named=1
  shift
  for process in "$@"; do
    line=$(qovra_command_line "$process")
    carries_mark "$process" && kill -KILL "$process" 2> /dev/null || continue
    echo "wine-run.sh: $program ended but left this running, writing to its output; ended it: $process $line" >&2
    named=0
  done
  return $named
}

# Wine's services start with the first program of a session, and its desktop, on a display, with
# the first program after the last one that used it ended (a second later the desktop ends): each
# keeps that program's standard error (a test's pipe, a build step's) and its mark. So a keeper
# of the session, unmarked and with its output elsewhere, starts them before any run's program
# and keeps them up: each run holds the session's lock shared while it runs, and the keeper ends
# the session only once it has held that lock whole for SESSION_SECONDS.
join_session() {
  local start
  exec {SESSION}>> "$SESSION_LOCK"
  flock -s "$SESSION"  # waits while a keeper ends its session
  keeper_runs && return
  exec {start}>> "$KEEPER_LOCK.start"
  flock -x "$start"
  keeper_runs || start_keeper
  exec {start}>&-
}

keeper_runs() { ! flock -n "$KEEPER_LOCK" true; }

# The keeper holds its lock from here on, and says when Wine's session is up.
start_keeper() {
  local held up
  exec {held}>> "$KEEPER_LOCK"
  flock -x "$held"
  read -r up < <(exec < /dev/null 2> /dev/null; close_inherited_files "$held"; keep_session "$held") \
    || { echo "wine-run.sh: Wine's session in $WINEPREFIX did not start" >&2; exit 1; }
  exec {held}>&-
}

# keep_session HELD: Wine's services and desktop start with a program that reads until its input
# closes, so that it ends with the keeper however the keeper ends, and that says when it has read
# a line. A wineserver started here is waited for, so that no run's program starts on one that is
# ending (a test run's own lives on); the keeper's lock goes before the session's, so that a run
# that gets the session's lock never finds a keeper that is ending.
keep_session() {
  local held=$1 session input idle=0 own_server=""
  trap '' INT HUP
  unset QOVRA_RUN
  exec {session}>> "$SESSION_LOCK"
  if "$QOVRA_WINESERVER" -p1 > /dev/null 2>&1; then own_server=1; fi
  coproc KEEPER { close_inherited_files; exec "$QOVRA_WINE" find.exe up; }
  input=${KEEPER[1]}
  echo up >&"$input"
  read -r -t 120 -u "${KEEPER[0]}" _ || return
  echo up
  exec > /dev/null
  while kill -0 "$KEEPER_PID" 2> /dev/null; do
    sleep 1
    if flock -n -x "$session"; then idle=$((idle + 1)); else idle=0; fi
    [ "$idle" -lt "$SESSION_SECONDS" ] || break
    flock -u "$session"
  done
  exec {input}>&-
  wait "$KEEPER_PID" 2> /dev/null
  [ -z "$own_server" ] || end_own_server
  exec {held}>&-
}

# The keeper's wineserver ends before the next keeper starts: a session still ending (its services
# going, on a busy machine, for longer than SESSION_SECONDS) would be joined by the next keeper and
# then end under it, and the next run's program start a new one, its services marked as its own.
# It is ended only with the session's lock held whole, so no run's program ends with it.
end_own_server() {
  timeout "$SESSION_SECONDS" "$QOVRA_WINESERVER" -w && return
  flock -x "$session"
  "$QOVRA_WINESERVER" -k
  "$QOVRA_WINESERVER" -w
}

# close_inherited_files [KEPT]: what starts from here inherits no descriptor beyond the standard
# three (and KEPT).
close_inherited_files() {
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [ "$fd" -le 2 ] || [ "$fd" = "${1:-}" ] || exec {fd}>&-
  done
}

run_program() {
  close_inherited_files
  export "$RUN_MARK"
  exec "$QOVRA_WINE" "$@"
}

join_session
status=0
(run_program "$@") || status=$?
pipes=$(output_pipes)
[ -n "$pipes" ] || exit $status
left=$(await_no_writers "$GRACE_MICROSECONDS" $pipes)
[ -n "$left" ] || exit $status
end_and_name "$(basename "$1")" $left || exit $status
await_no_writers "$GRACE_MICROSECONDS" $pipes > /dev/null
[ "$status" -ne 0 ] || status=1
exit $status
