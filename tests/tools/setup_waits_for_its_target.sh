#!/usr/bin/env bash
# While another set-up builds the libraries of both targets, a set-up that needs only the 64-bit
# ones waits for them alone: it goes on once they are finished, while the other set-up still
# holds the 32-bit target, and says which target it waited for. The other set-up is played here
# by a process that holds the two targets' locks in a cache folder of the test's own.
set -euo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
work=$(mktemp -d)
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2> /dev/null || true; rm -rf "$work"' EXIT
export QOVRA_CACHE=$work/cache
root=$("$tools/deps.sh" --root)
mkdir -p "$root/src/googletest-debian"
touch "$root/src/.fetched"

fail() { echo "FAIL: $*" >&2; echo "the set-up printed:" >&2; cat "$work/setup.out" >&2 || true; exit 1; }

# Each line written to "go" lets the other set-up take its next step: finish the 64-bit target
# (and let its lock go), then end.
mkfifo "$work/go"
( exec 5> "$root.x86_64-w64-mingw32.lock" 6> "$root.i686-w64-mingw32.lock"
  flock 5
  flock 6
  touch "$work/holding"
  read -r _ < "$work/go"
  mkdir -p "$root/x86_64-w64-mingw32"
  touch "$root/x86_64-w64-mingw32/.done"
  exec 5>&-
  read -r _ < "$work/go" ) &
holder=$!
until [ -f "$work/holding" ]; do sleep 0.1; done

"$tools/deps.sh" x86_64-w64-mingw32 > "$work/setup.out" 2>&1 &
setup=$!
until grep -q 'waiting for another set-up to finish building the libraries for x86_64-w64-mingw32' "$work/setup.out"; do
  kill -0 "$setup" 2> /dev/null || fail "the set-up ended before it waited for the 64-bit libraries"
  sleep 0.1
done
echo > "$work/go"
status=0
wait "$setup" || status=$?
[ "$status" -eq 0 ] || fail "the set-up ended with $status once the 64-bit libraries were finished"
kill -0 "$holder" 2> /dev/null || fail "the other set-up ended before this one went on"
! flock -n "$root.i686-w64-mingw32.lock" true || fail "the 32-bit libraries' lock was free when the set-up went on"
! grep -q i686 "$work/setup.out" || fail "the set-up that needs only the 64-bit libraries named the 32-bit ones"
echo > "$work/go"
wait "$holder"
holder=""
echo "a set-up went on once its target was built, with the other target's lock still held"
