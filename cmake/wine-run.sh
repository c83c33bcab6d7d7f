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
# line each, and the run fails, wherever the process was started from and whatever it runs: Wine's
# own programs too (a services.exe the program started, the program of a desktop it opened and
# left a process on), since what a process maps or shows does not tell who started it. A process
# without the mark (a job of the caller's shell, another run's program) is never touched, nor is
# the wineserver. Wine's session programs carry no mark: they start with the first program of a
# session, with its output and environment, so where no session runs one starts first, unmarked
# and with its output elsewhere. A session ending just as the run starts leaves the program to
# start the next, its wineserver and session programs marked: those go when that session ends,
# which they are given a minute for.
# usage: wine-run.sh PROGRAM [ARGUMENT...]
. "$(dirname "$0")/../tools/env.sh"
. "$QOVRA_ROOT/tools/virtual-screen.sh"

GRACE_MICROSECONDS=5000000
# A session ends its programs a few seconds after its last other program has ended; a saturated
# machine takes longer.
SESSION_END_MICROSECONDS=60000000
RUN_MARK=QOVRA_RUN=$$.${EPOCHREALTIME//[!0-9]/}
# Wine's services outlive the session's last program by this long, so the next one finds them.
SESSION_SECONDS=10

microseconds() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# The inodes of this wrapper's standard output and error, where those are pipes.
output_pipes() {
  local fd
  for fd in 1 2; do readlink "/proc/$$/fd/$fd"; done | sed -n 's/^pipe:\[\([0-9]*\)\]$/\1/p' | sort -u
}

marked_processes() { qovra_processes_marked "$RUN_MARK"; }

carries_mark() { grep -qzxF "$RUN_MARK" "/proc/$1/environ" 2> /dev/null; }

# runs_wine_image PROCESS NAME: the process maps Wine's own image of the program NAME.
runs_wine_image() { grep -qE " $QOVRA_WINE_IMAGES/$2\.exe$" "/proc/$1/maps" 2> /dev/null; }

# The wineserver holds the output too, for the handles of the processes it serves.
is_wineserver() { [ "$(readlink "/proc/$1/exe")" = "$QOVRA_WINESERVER" ]; }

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
    if writes_to "$process" "$@" && ! is_wineserver "$process"; then echo "$process"; fi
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

wine_services_run() {
  local process line
  while read -r process line; do
    runs_wine_image "$process" services && return 0
  done < <(wine_processes "$WINEPREFIX")
  return 1
}

# The program started the prefix's session itself: the session's wineserver carries the mark.
program_started_session() {
  local process
  for process in $(marked_processes); do
    is_wineserver "$process" && return 0
  done
  return 1
}

# Wine's services keep the standard error of the program whose session started them for as long
# as the session runs, which would hold a build step until then: with no session in the prefix,
# one starts here with their output elsewhere. It ends by itself after its last program.
start_session_elsewhere() {
  wine_services_run && return
  "$QOVRA_WINESERVER" -p"$SESSION_SECONDS" > /dev/null 2>&1  # fails when another started one first
  start_wine_services
}

# What starts from here inherits no descriptor beyond the standard three.
close_inherited_files() {
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [ "$fd" -le 2 ] || exec {fd}>&-
  done
}

run_program() {
  close_inherited_files
  export "$RUN_MARK"
  exec "$QOVRA_WINE" "$@"
}

(close_inherited_files; start_session_elsewhere)
status=0
(run_program "$@") || status=$?
pipes=$(output_pipes)
[ -n "$pipes" ] || exit $status
left=$(await_no_writers "$GRACE_MICROSECONDS" $pipes)
if [ -n "$left" ] && program_started_session; then
  left=$(await_no_writers "$SESSION_END_MICROSECONDS" $pipes)
fi
[ -n "$left" ] || exit $status
end_and_name "$(basename "$1")" $left || exit $status
await_no_writers "$GRACE_MICROSECONDS" $pipes > /dev/null
[ "$status" -ne 0 ] || status=1
exit $status
