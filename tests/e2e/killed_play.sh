#!/usr/bin/env bash
# A play killed outright (kill -9 runs no clean-up) leaves its game, Wine's programs and its
# virtual screen running, and its game would refuse the next play's as a second start: the next
# play ends them, says so, and plays its demo. After it, nothing of either play runs (a play
# stopped by signals: interrupted_play).
. "$(dirname "$0")/harness.sh"
e2e_copy_for_plays "$1"

e2e_start_play "$E2E_DIR/killed.out"
e2e_wait_for_step "$E2E_DIR/killed.out" "the title"
kill -9 "$PLAY"
wait "$PLAY" 2> /dev/null || true
killed=$PLAY
grep -q 'Brevant\.exe' <<< "$(wine_processes "$E2E_PLAY_PREFIX")" || fail "the killed play's game did not run on"
# The short-lived programs the killed play was running (a screenshot, a sleep between two) hold
# its claim on the prefix until they end: tools/play.sh builds for longer before it plays.
flock "$E2E_PLAY_PREFIX.lock" true

e2e_start_play "$E2E_DIR/next.out"
code=0
wait "$PLAY" || code=$?
cat "$E2E_DIR/next.out"
[ "$code" = "0" ] || fail "the play after the killed one ended with $code"
grep -q 'ending what a play that was killed left running' "$E2E_DIR/next.out" \
  || fail "the play after the killed one did not say it ended what that one left"
[ -s "$E2E_DIR/screenshot-title.png" ] && [ -s "$E2E_DIR/screenshot-fight.png" ] \
  || fail "the play after the killed one saved no screenshots"
e2e_expect_nothing_left "$killed" "$PLAY"

echo "PASS"
