#!/usr/bin/env bash
# ESC pressed in the game's window ends the game with exit code 0.
. "$(dirname "$0")/harness.sh"
e2e_start "$1"
e2e_find_window
sleep 1
e2e_key Escape
code=$(e2e_wait_exit 20)
[ "$code" = 0 ] || fail "exit code $code after ESC"
echo "PASS"
