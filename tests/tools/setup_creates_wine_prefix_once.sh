#!/usr/bin/env bash
# Two set-ups at once reaching a Wine prefix that is missing: while one creates it, the other
# waits, saying so, then goes on with the prefix the first made, rather than delete what the
# first builds and create it again. Both run the real script on a prefix of the test's own; the
# first is stopped while it creates, so the second comes to it then.
set -euo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
. "$tools/env.sh"
. "$(dirname "$0")/steps.sh"
work=$(mktemp -d)
export QOVRA_WINEPREFIX=$work/wine
groups=()
trap 'for group in "${groups[@]}"; do kill -- "-$group" 2> /dev/null || true; kill -CONT -- "-$group" 2> /dev/null || true; done
  WINEPREFIX=$QOVRA_WINEPREFIX "$QOVRA_WINESERVER" -k 2> /dev/null || true; rm -rf "$work"' EXIT

setsid "$tools/wineprefix.sh" > "$work/first.out" 2>&1 &
first=$!
groups+=("$first")
wait_until "the first set-up to create the prefix" 60 "grep -q 'creating the Wine prefix' '$work/first.out'"
kill -STOP "$first"
setsid "$tools/wineprefix.sh" > "$work/second.out" 2>&1 &
second=$!
groups+=("$second")
wait_until "the second set-up to wait or create" 60 \
  "grep -qs 'waiting for\|creating' '$work/second.out' || ended $second"
grep -q 'waiting for another set-up to finish creating a Wine prefix' "$work/second.out" ||
  fail "the second set-up did not wait while the first held its turn"
kill -CONT "$first"
# Creating a prefix takes about 10 s on a quiet machine, several times that on a busy one.
wait_until "both set-ups to end" 240 "ended $first && ended $second"
for name in first second; do
  status=0
  wait "${!name}" || status=$?
  [ "$status" = 0 ] || fail "the $name set-up ended with $status"
done
grep -q 'creating the Wine prefix' "$work/first.out" || fail "the first set-up did not create the prefix"
! grep -q 'creating the Wine prefix' "$work/second.out" || fail "the second set-up created the prefix again"
[ -f "$QOVRA_WINEPREFIX/.done" ] && [ -f "$QOVRA_WINEPREFIX/user.reg" ] || fail "no finished prefix was left"
grep -q '"Version"="win7"' "$QOVRA_WINEPREFIX/user.reg" || fail "the prefix was not pinned to Windows 7"
echo "a set-up waited for the other to create the Wine prefix, then went on with it"
