#!/usr/bin/env bash
# ctest's emulator passes a program's exit code on; a program that leaves a process writing to
# its output fails, with a line naming that process, which is ended, wherever the process was
# started from (the build's folders, Wine's C:\windows), whatever command line it shows (a
# program chooses its child's: Wine's session programs' too) and whatever it maps or runs (Wine's
# services.exe loaded as a library, or run: a program's leftover is never one of Wine's session
# programs, which carry no run's mark); a process that ends right after the program is given the
# time to, and so is the program of a desktop the program opened. What the program did not start
# is left alone, though it writes to the same output: a job of the caller's shell, another
# emulator run's program, Wine's session programs. Each run's output goes through a pipe, as
# under ctest: a run that returns has left nothing holding it for long. A case judges the
# emulator only once what the program leaves has run (the program says so); where the platform did
# not start it (Wine's start fails under load), the case says so and runs again, three times at
# most. Other tests may run in the same prefix meanwhile: their programs come and go, and so do
# Wine's short-lived ones.
# usage: wine_run_ends_what_is_left.sh WINE_RUN LEAVE_RUNNING_EXE
set -euo pipefail
. "$(dirname "$0")/../../tools/env.sh"
. "$QOVRA_ROOT/tools/virtual-screen.sh"
wine_run=$1
program=$2
work=$(mktemp -d)
token=left-$$-$RANDOM
windows_copy=$WINEPREFIX/drive_c/windows/leave_running-$token.exe
# The run's output is read to its end at most this long after the run returned: a leftover the
# emulator spared would hold it for good.
HELD_SECONDS=30
TRIES=3
failed=0

fail() { echo "FAIL: $*; the run printed:" >&2; cat "$work/out" >&2; failed=1; }

# A copy of the program maps its file, whatever command line it shows.
copy_files=(-e " $program" -e " $windows_copy")
copies_running() { grep -lF "${copy_files[@]}" /proc/[0-9]*/maps 2> /dev/null | cut -d/ -f3; }
is_copy() { grep -qF "${copy_files[@]}" "/proc/$1/maps" 2> /dev/null; }

end_copies() {
  local copies
  copies=$(copies_running) || return 0
  kill -KILL $copies 2> /dev/null || true
}
trap 'end_copies; rm -rf "$work" "$windows_copy"' EXIT

# named_lines [FILE]: how many lines of a run's output (out unless given) name a process.
named_lines() { grep -c '^wine-run.sh: ' "${1:-$work/out}" || true; }

# The command lines the run's output names, a line each.
named_command_lines() { sed -n 's/^wine-run.sh: .* ended it: [0-9]* //p' "$work/out"; }

# pipe_writers INODE: the processes holding that pipe open for writing, a process id a line (find
# fails on the descriptors it may not read).
pipe_writers() { find /proc/[0-9]*/fd -lname "pipe:\[$1\]" -perm -u=w 2> /dev/null | cut -d/ -f3 | sort -u || true; }

# await_reader READER: waits until the reader of a run's output has read it to its end, at most
# HELD_SECONDS; then fails, naming what still holds it, and ends those but the wineserver (the run
# has returned: the rest are what its program left; the wineserver holds the output for their
# handles, and ending it would end the prefix's session) and the reader.
await_reader() {
  local end=$((EPOCHSECONDS + HELD_SECONDS)) pipe writers process held_by=""
  pipe=$(readlink "/proc/$1/fd/0" | tr -dc 0-9) || true
  while kill -0 "$1" 2> /dev/null && [ "$EPOCHSECONDS" -lt "$end" ]; do sleep 0.1; done
  if kill -0 "$1" 2> /dev/null; then
    writers=$(pipe_writers "$pipe")
    for process in $writers; do held_by+="$process $(qovra_command_line "$process"); "; done
    fail "the run's output was still held open $HELD_SECONDS s after the run returned, by: $held_by"
    for process in $writers; do
      [ "$(readlink "/proc/$process/exe")" = "$QOVRA_WINESERVER" ] || kill -KILL "$process" 2> /dev/null || true
    done
    kill "$1" 2> /dev/null || true
  fi
  wait "$1" || true
}

# run PROGRAM ARGUMENT...: the program through the emulator; sets status and lines.
run() {
  local output reader
  status=0
  exec {output}> >(exec cat > "$work/out")
  reader=$!
  "$wine_run" "$@" >&"$output" 2>&1 || status=$?
  exec {output}>&-
  await_reader "$reader"
  lines=$(named_lines)
}

# Wine's session programs: the processes of the prefix running Wine's own image of the service
# manager, of a program it starts or of the desktop, and carrying no run's mark, a line each:
# process id and command line. One that has ended maps nothing, so it is not among them.
SESSION_IMAGES="$QOVRA_WINE_IMAGES/(services|winedevice|plugplay|rpcss|svchost|explorer)\.exe$"
session_programs() {
  local process line
  wine_processes "$WINEPREFIX" | while read -r process line; do
    grep -qz '^QOVRA_RUN=' "/proc/$process/environ" 2> /dev/null && continue
    if grep -qE " $SESSION_IMAGES" "/proc/$process/maps" 2> /dev/null; then echo "$process $line"; fi
  done
}

# The lines in which the program, or the command prompt, says that what it leaves runs.
ran_lines() { grep -cE '^(the copy runs|started): ' "$work/out" || true; }

# run_until_it_ran WHAT COUNT PROGRAM ARGUMENT...: runs the program until it says that the COUNT
# processes it leaves run, TRIES times at most, saying so each time the platform did not start
# them; false when it never did.
run_until_it_ran() {
  local what=$1 count=$2 try
  shift 2
  for ((try = 1; try <= TRIES; try++)); do
    start=$EPOCHSECONDS
    run "$@"
    [ "$(ran_lines)" != "$count" ] || return 0
    echo "$what: the platform did not start what the program leaves (try $try of $TRIES); the run printed:" >&2
    cat "$work/out" >&2
  done
  return 1
}

# leaves WHAT PATTERN COUNT PROGRAM ARGUMENT...: once the COUNT processes the program leaves run,
# the run fails and names each (its id, then a command line matching PATTERN for one of them),
# which has ended; Wine's session programs still run. Sets judged, false when the platform never
# started them.
leaves() {
  local what=$1 pattern=$2 session process line
  shift 2
  session=$(session_programs)
  judged=true
  if ! run_until_it_ran "$what" "$@"; then
    judged=false
    fail "$what: the platform did not start what the program leaves in $TRIES tries, so the emulator could not be judged"
    return
  fi
  echo "$what: the run ended with $status after $((EPOCHSECONDS - start)) s"
  [ "$status" != 0 ] || fail "$what passed"
  named_command_lines | grep -qxE -- "$pattern" || fail "$what: no line names it"
  for process in $(sed -n 's/^wine-run.sh: .* ended it: \([0-9]*\) .*/\1/p' "$work/out"); do
    if runs_with_prefix "$process" "$WINEPREFIX"; then fail "$what: $process still runs"; fi
  done
  while read -r process line; do
    runs_with_prefix "$process" "$WINEPREFIX" || fail "$what: Wine's $line ($process) ended with it"
  done <<< "$session"
}

for code in 0 3 255; do
  run "$program" exit "$code"
  [ "$status" = "$code" ] || fail "exit $code ended with $status"
  [ "$lines" = 0 ] || fail "a program that left nothing was said to leave something"
done

# leaves_nothing WHAT PROGRAM ARGUMENT...: once the process the program starts runs, the run
# passes and names nothing: that process ends right after the program.
leaves_nothing() {
  local what=$1
  shift
  if ! run_until_it_ran "$what" 1 "$@"; then
    fail "$what: the platform did not start its process in $TRIES tries, so the emulator could not be judged"
    return
  fi
  [ "$status" = 0 ] || fail "$what ended with $status"
  [ "$lines" = 0 ] || fail "$what: a process that ended right after it was named"
}

leaves_nothing "a program whose copy ends with it" "$program" follows "$token"

# share_pipe: opens a pipe as descriptor shared, its reader copying it to the file shared (a pipe,
# not a named one: the emulator looks after its output only when that is a pipe).
share_pipe() {
  exec {shared}> >(exec cat > "$work/shared")
  reader=$!
}

# start_neighbour COMMAND...: COMMAND writes to the shared pipe; sets neighbour to its process
# once it has written.
start_neighbour() {
  "$@" >&"$shared" 2>&1 &
  neighbour=$!
  until grep -qs . "$work/shared" || ! kill -0 "$neighbour" 2> /dev/null; do sleep 0.1; done
}

# run_beside WHAT: the emulator runs a program that leaves nothing on the shared pipe; that run
# passes, and the neighbour still runs after it.
run_beside() {
  status=0
  "$wine_run" "$program" exit 0 >&"$shared" 2>&1 || status=$?
  exec {shared}>&-
  [ "$status" = 0 ] || fail "a run beside $1 ended with $status"
  kill -0 "$neighbour" 2> /dev/null || fail "a run beside $1 ended it"
}

# end_neighbour END...: ends the neighbour with END; nothing on the pipe named a process.
end_neighbour() {
  "$@" 2> /dev/null || true  # a neighbour that was ended already
  neighbour_status=0
  wait "$neighbour" || neighbour_status=$?
  wait "$reader"
  [ "$(named_lines "$work/shared")" = 0 ] || fail "a run named what it had not started"
}

say_then_sleep() { echo "sleeping"; exec sleep 600; }
share_pipe
start_neighbour say_then_sleep
run_beside "a job of its shell"
end_neighbour kill "$neighbour"

# Another emulator run's program reads until the input, held open here (and by no one else),
# closes. It runs beside the runs that leave processes, and so holds their Wine session: the
# session's programs listed before each of those runs are there after it unless it ended them.
share_pipe
mkfifo "$work/input"
exec {input}<> "$work/input"
other_run() { exec {input}>&- "$wine_run" "$program" reads < "$work/input"; }
close_input() { exec {input}>&-; }
start_neighbour other_run
cp "$program" "$windows_copy"
leaves "a program that left its copy running" ".*copy stays $token" 1 "$program" stays "$token"
! $judged || [ "$lines" = 1 ] || fail "the copy left running was not named in one line"
leaves "a program in C:\\windows that left its copy running" \
  ".*windows.leave_running-$token\.exe copy stays $token" 1 "$windows_copy" stays "$token"
! $judged || [ "$lines" = 1 ] || fail "the copy in C:\\windows left running was not named in one line"
if pgrep -af -- "$token" >&2; then fail "the copies above still run"; fi
# A program chooses the command line its child shows: copies shown as Wine's session programs.
disguises=('C:\windows\system32\services.exe' 'C:\windows\system32\svchost.exe -k LocalServiceNetworkRestricted'
  'C:\windows\system32\explorer.exe /desktop' "$QOVRA_WINE C:\\windows\\system32\\winedevice.exe")
leaves "a program that left copies shown as Wine's session programs" 'C:\\windows\\system32\\services\.exe' \
  ${#disguises[@]} "$program" stays "$token" "${disguises[@]}"
! $judged || [ "$(named_command_lines | sort)" = "$(printf '%s\n' "${disguises[@]}" | sort)" ] \
  || fail "the copies shown as Wine's session programs were not named, a line each"
# Nor does what a process maps tell: a copy that loaded Wine's services and svchost as libraries.
leaves "a program that left its copy mapping Wine's session programs" ".*copy maps $token" 1 \
  "$program" maps "$token" services.exe svchost.exe
! $judged || [ "$lines" = 1 ] || fail "the copy mapping Wine's session programs was not named in one line"
# Wine's own session programs, run by the program: a second service manager. (Not a virtual
# desktop, `explorer.exe /desktop=NAME`: one ended so leaves the session's screen at its size, and
# the game's full screen then failed in the tests after this one.)
leaves "a program that left Wine's services running" 'C:\\windows\\system32\\services\.exe' 1 \
  "$program" starts 'C:\windows\system32\services.exe'
# Wine starts the program of a desktop with the output and mark of the first program that opens a
# window on it. It ends a second after the last program on the desktop: it passes with a copy that
# ends with the program, and goes with a copy left there, as the run's own.
leaves_nothing "a program whose copy on a desktop of its own ends with it" "$program" desktop-follows "$token"
leaves "a program that left its copy on a desktop of its own" ".*copy desktop $token" 1 "$program" desktop "$token"
if named_command_lines | grep -vxE ".*copy desktop $token|"'C:\\windows\\system32\\explorer\.exe /desktop' >&2; then
  fail "the lines above name what the copy on its desktop did not leave"
fi
leaves "a command prompt that left ping running" '.*ping\.exe -n 60 127\.0\.0\.1' 1 \
  cmd.exe /c "start /b ping -n 60 127.0.0.1 && echo started: ping"

run_beside "another emulator run"
end_neighbour close_input
[ "$neighbour_status" = 0 ] || fail "the other emulator run ended with $neighbour_status"

[ "$failed" = 0 ] || exit 1
echo "PASS: the program's exit code is passed on, a process it left writing to its output is named" \
  "and ended wherever it was started from, and what it did not start is left alone"
