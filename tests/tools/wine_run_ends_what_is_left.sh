#!/usr/bin/env bash
# ctest's emulator passes a program's exit code on; a program that leaves a process writing to
# its output fails, with a line naming that process, which is ended; a process that ends right
# after the program is given the time to. What the program did not start is left alone, though
# it writes to the same output: a job of the caller's shell, another emulator run's program.
# Each run's output goes through a pipe, as under ctest: a run that returns has left nothing
# holding it.
# usage: wine_run_ends_what_is_left.sh WINE_RUN LEAVE_RUNNING_EXE
set -euo pipefail
wine_run=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
token=left-$$-$RANDOM
failed=0

fail() { echo "FAIL: $*; the run printed:" >&2; cat "$work/out" >&2; failed=1; }

named_lines() { grep -c '^wine-run.sh: ' "$work/out" || true; }

# run ARGUMENT...: the program through the emulator; sets status and lines.
run() {
  status=0
  "$wine_run" "$program" "$@" 2>&1 | cat > "$work/out" || status=${PIPESTATUS[0]}
  lines=$(named_lines)
}

for code in 0 3 255; do
  run exit "$code"
  [ "$status" = "$code" ] || fail "exit $code ended with $status"
  [ "$lines" = 0 ] || fail "a program that left nothing was said to leave something"
done

run follows "$token"
[ "$status" = 0 ] || fail "a program whose copy ends with it ended with $status"
[ "$lines" = 0 ] || fail "a copy that ended right after its parent was named"

run stays "$token"
[ "$status" != 0 ] || fail "a program that left its copy running passed"
[ "$lines" = 1 ] || fail "the copy left running was not named in one line"
grep -qE "^wine-run.sh: .* ended it: [0-9]+ .*copy stays $token " "$work/out" \
  || fail "the line does not name the copy's process and command line"
if pgrep -af -- "$token" >&2; then fail "the copies above still run"; fi

# share_pipe: opens a pipe as descriptor shared, its reader copying it to out (a pipe, not a
# named one: the emulator looks after its output only when that is a pipe).
share_pipe() {
  exec {shared}> >(exec cat > "$work/out")
  reader=$!
}

# beside WHAT COMMAND...: COMMAND writes to the shared pipe, on which the emulator then runs a
# program that leaves nothing; that run passes, and COMMAND still runs after it. Sets neighbour
# to COMMAND's process; the caller ends it.
beside() {
  local what=$1
  shift
  "$@" >&"$shared" 2>&1 &
  neighbour=$!
  until grep -q . "$work/out" || ! kill -0 "$neighbour" 2> /dev/null; do sleep 0.1; done
  status=0
  "$wine_run" "$program" exit 0 >&"$shared" 2>&1 || status=$?
  exec {shared}>&-
  [ "$status" = 0 ] || fail "a run beside $what ended with $status"
  kill -0 "$neighbour" 2> /dev/null || fail "a run beside $what ended it"
}

# end_neighbour END...: ends the neighbour with END; nothing on the pipe named a process.
end_neighbour() {
  "$@" 2> /dev/null || true  # a neighbour that was ended already
  neighbour_status=0
  wait "$neighbour" || neighbour_status=$?
  wait "$reader"
  [ "$(named_lines)" = 0 ] || fail "a run named what it had not started"
}

say_then_sleep() { echo "sleeping"; exec sleep 600; }
share_pipe
beside "a job of its shell" say_then_sleep
end_neighbour kill "$neighbour"

# The other run's program reads until the input, held open here (and by no one else), closes.
share_pipe
mkfifo "$work/input"
exec {input}<> "$work/input"
other_run() { exec {input}>&- "$wine_run" "$program" reads < "$work/input"; }
close_input() { exec {input}>&-; }
beside "another emulator run" other_run
end_neighbour close_input
[ "$neighbour_status" = 0 ] || fail "the other emulator run ended with $neighbour_status"

[ "$failed" = 0 ] || exit 1
echo "PASS: the program's exit code is passed on, a process it left writing to its output is named" \
  "and ended, and what it did not start is left alone"
