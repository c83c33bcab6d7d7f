#!/usr/bin/env bash
# ctest's emulator: runs one Windows program under 64-bit Wine in the project's prefix.
#
# ctest waits until every writer of a test's output pipe has closed it, so a process the program
# leaves running would hold the test until ctest's limit. The program gets none of the files the
# caller has open beyond its standard ones (ctest's own log, a test run's prefix lock), and once
# it has ended, whatever still writes to this wrapper's output pipe gets a few seconds to end.
# What is then still there is ended and named, a line each, and the run fails. Wine's background
# programs (a test run starts them with their output elsewhere, a build's first Wine program
# starts them with its own) are not the program's leftovers.
# usage: wine-run.sh PROGRAM [ARGUMENT...]
. "$(dirname "$0")/../tools/env.sh"

GRACE_SECONDS=5
BACKGROUND_PROGRAMS='^C:\\windows\\system32\\(services|winedevice|plugplay|svchost|rpcss)\.exe( |$)|^C:\\windows\\system32\\explorer\.exe /desktop( |$)'

# The inodes of this wrapper's standard output and error, where those are pipes.
output_pipes() {
  local fd
  for fd in 1 2; do readlink "/proc/$$/fd/$fd"; done | sed -n 's/^pipe:\[\([0-9]*\)\]$/\1/p' | sort -u
}

# The parent of a process, in PARENT; false once the process has ended.
read_parent() {
  local stat
  read -r stat < "/proc/$1/stat" 2> /dev/null || return 1
  stat=${stat##*) }  # past the name, which may hold spaces
  set -- $stat
  PARENT=$2
}

# This wrapper and the processes above it, which hold its output for their own sake.
ANCESTORS=" "
for ((process = $$; process > 1; process = PARENT)); do
  ANCESTORS+="$process "
  read_parent "$process" || break
done

# ours_or_ended PROCESS: the process is this wrapper, above it or below it (what the wrapper runs
# to look holds its output too), or it has ended.
ours_or_ended() {
  local process=$1
  [[ $ANCESTORS == *" $process "* ]] && return 0
  while [ "$process" -gt 1 ]; do
    [ "$process" != $$ ] || return 0
    read_parent "$process" || return 0
    process=$PARENT
  done
  return 1
}

background_program() {
  [ "$(readlink "/proc/$1/exe")" = "$QOVRA_WINESERVER" ] || qovra_command_line "$1" | grep -qE "$BACKGROUND_PROGRAMS"
}


# The processes, other than this wrapper's own and Wine's background programs, that hold one of
# the pipes open for writing (a reader never keeps ctest waiting), a process id a line.
left_writers() {
  local pipe fd process
  for pipe in "$@"; do
    find /proc/[0-9]*/fd -lname "pipe:\[$pipe\]" -perm -u=w 2> /dev/null
  done | cut -d/ -f3 | sort -un | while read -r process; do
    ours_or_ended "$process" || background_program "$process" || echo "$process"
  done
}

# await_no_writers SECONDS PIPE...: waits until no process is left writing to the pipes, at most
# SECONDS; prints those still there.
await_no_writers() {
  local end=$((EPOCHSECONDS + $1)) left
  shift
  while left=$(left_writers "$@" 2> /dev/null) && [ -n "$left" ] && [ "$EPOCHSECONDS" -lt "$end" ]; do
    sleep 0.1
  done
  echo "$left"
}

# The program inherits no descriptor beyond its standard three.
run_program() {
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [ "$fd" -le 2 ] || exec {fd}>&-
  done
  exec "$QOVRA_WINE" "$@"
}

status=0
(run_program "$@") || status=$?
pipes=$(output_pipes)
[ -n "$pipes" ] || exit $status
left=$(await_no_writers "$GRACE_SECONDS" $pipes)
[ -n "$left" ] || exit $status
for process in $left; do
  echo "wine-run.sh: $(basename "$1") ended but left this running, writing to its output; ended it: $process $(qovra_command_line "$process")" >&2
done
kill -KILL $left 2> /dev/null
await_no_writers "$GRACE_SECONDS" $pipes > /dev/null
[ "$status" -ne 0 ] || status=1
exit $status
