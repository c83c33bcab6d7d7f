#!/usr/bin/env bash
# The game starts, keeps running and is ended from outside.
. "$(dirname "$0")/harness.sh"
e2e_start "$1"
sleep 3
e2e_running || fail "the game ended by itself: $(cat "$E2E_DIR/wine.out")"
e2e_kill
echo "PASS"
