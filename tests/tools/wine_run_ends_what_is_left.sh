#!/usr/bin/env bash
# ctest's emulator passes a program's exit code on; a program that leaves a process writing to
# its output fails, with a line naming that process, which is ended; a process that ends right
# after the program is given the time to. Each run's output goes through a pipe, as under ctest:
# a run that returns has left nothing holding it.
# usage: wine_run_ends_what_is_left.sh WINE_RUN LEAVE_RUNNING_EXE
set -euo pipefail
wine_run=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
token=left-$$-$RANDOM
failed=0

fail() { echo "FAIL: $*; the run printed:" >&2; cat "$work/out" >&2; failed=1; }

# run ARGUMENT...: the program through the emulator; sets status and out.
run() {
  status=0
  "$wine_run" "$program" "$@" 2>&1 | cat > "$work/out" || status=${PIPESTATUS[0]}
  lines=$(grep -c '^wine-run.sh: ' "$work/out" || true)
}

run exit 3
[ "$status" = 3 ] || fail "exit 3 ended with $status"
[ "$lines" = 0 ] || fail "a program that left nothing was said to leave something"

run follows "$token"
[ "$status" = 0 ] || fail "a program whose copy ends with it ended with $status"
[ "$lines" = 0 ] || fail "a copy that ended right after its parent was named"

run stays "$token"
[ "$status" != 0 ] || fail "a program that left its copy running passed"
[ "$lines" = 1 ] || fail "the copy left running was not named in one line"
grep -qE "^wine-run.sh: .* ended it: [0-9]+ .*copy stays $token " "$work/out" \
  || fail "the line does not name the copy's process and command line"

if pgrep -af -- "$token" >&2; then fail "the copies above still run"; fi
[ "$failed" = 0 ] || exit 1
echo "PASS: the program's exit code is passed on, and a process left writing to its output is named and ended"
