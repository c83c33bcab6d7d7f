#!/usr/bin/env bash
# A play sent TERM or HUP again and again, during its game and its clean-up, still ends all it
# started, and one interrupted twice from its terminal (Ctrl-C) does so and prints no X error.
# After each, nothing of any play runs.
. "$(dirname "$0")/harness.sh"
e2e_copy_for_plays "$1"

# The signals go to the play's own process, back to back, so that one comes while the play
# turns from the first to its clean-up: TERM while it waits for the title, HUP once it keeps the
# game stopped and lets it run in steps (most of its time then goes in short timed reads). Not
# INT: under a flood of it bash itself can spin for good, a bare script too (a SIGINT that lands
# while bash swaps its handler to wait for a command re-raises itself; 4 of 10 floods of
# 100,000), which no terminal sends.
for signal in TERM HUP; do
  step="the title"
  [ "$signal" = TERM ] || step="RETURN to start the fight"
  e2e_start_play "$E2E_DIR/$signal.out"
  e2e_wait_for_step "$E2E_DIR/$signal.out" "$step"
  echo "sending $signal to the play again and again until it has ended"
  while kill "-$signal" "$PLAY" 2> /dev/null; do :; done
  code=0
  wait "$PLAY" || code=$?
  [ "$code" = "$((128 + $(kill -l "$signal")))" ] \
    || fail "the play sent $signal ended with $code: $(cat "$E2E_DIR/$signal.out")"
  e2e_expect_nothing_left "$PLAY"
done

# Ctrl-C pressed twice in a terminal signals the play's whole process group, as the fight starts:
# the play's clean-up ends the game and Wine's programs before their screen, so none of them
# tells the terminal that its X connection broke.
e2e_start_play "$E2E_DIR/ctrl-c.out"
e2e_wait_for_step "$E2E_DIR/ctrl-c.out" "RETURN to start the fight"
echo "pressing Ctrl-C twice as the fight starts"
kill -INT -- "-$PLAY" && kill -INT -- "-$PLAY" 2> /dev/null || true
code=0
wait "$PLAY" || code=$?
[ "$code" = "130" ] || fail "the play interrupted from its terminal ended with $code: $(cat "$E2E_DIR/ctrl-c.out")"
! grep -E 'X connection|XIO' "$E2E_DIR/ctrl-c.out" || fail "the interrupted play printed X's errors"
e2e_expect_nothing_left "$PLAY"
echo "PASS"
