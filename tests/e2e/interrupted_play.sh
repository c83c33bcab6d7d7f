#!/usr/bin/env bash
# A play sent TERM or HUP again and again, during its game and its clean-up, still ends all it
# started, and one interrupted twice from its terminal (Ctrl-C) does so and prints no X error.
# After each, nothing of any play runs.
. "$(dirname "$0")/harness.sh"
e2e_copy_for_plays "$1"

# The signals go to the play's own process in bursts, back to back, so that one comes while the
# play turns from the first to its clean-up: TERM while it waits for the title, HUP once it keeps
# the game stopped and lets it run in steps (most of its time then goes in short timed reads).
# A pause after each burst: bash runs a trap again for a signal that comes while it starts the
# trap's command, inside the first, so an endless flood overflowed its stack before the trap's
# first line could ignore the rest (a segmentation fault in 1 of 6 plays, 4 of 40 floods of a bare
# script); bursts of 500 ended 40 of 40 bare scripts cleanly, and caught a trap that did not
# ignore the rest in 34 of 40. Not INT: under a flood of it bash itself can spin for good, a bare
# script too (a SIGINT that lands while bash swaps its handler to wait for a command re-raises
# itself; 4 of 10 floods of 100,000), which no terminal sends.
for signal in TERM HUP; do
  step="the title"
  [ "$signal" = TERM ] || step="RETURN to start the fight"
  e2e_start_play "$E2E_DIR/$signal.out"
  e2e_wait_for_step "$E2E_DIR/$signal.out" "$step"
  echo "sending $signal to the play again and again, in bursts, until it has ended"
  end=$((SECONDS + 120))
  while kill -0 "$PLAY" 2> /dev/null; do
    [ "$SECONDS" -lt "$end" ] || fail "the play sent $signal for 120 s had not ended: $(cat "$E2E_DIR/$signal.out")"
    for ((sent = 0; sent < 500; sent++)); do kill "-$signal" "$PLAY" 2> /dev/null || break; done
    sleep 0.01
  done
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
