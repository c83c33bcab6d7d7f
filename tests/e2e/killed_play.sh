#!/usr/bin/env bash
# A play killed outright (kill -9 runs no clean-up) leaves its game, Wine's programs and its
# virtual screen running, and its game would refuse the next play's as a second start: the next
# play ends them, says so, and plays its demo. A play sent TERM or HUP again and again, during its
# game and its clean-up, still ends all it started, and one interrupted twice from its terminal
# (Ctrl-C) does so and prints no X error. After each, nothing of any play runs.
. "$(dirname "$0")/harness.sh"
e2e_copy "$1"
# The plays' temporary files go in the test's folder: a killed play leaves its demo's. Wine keeps
# its wineserver's folder there too, so the test's own clean-up, after a failure, finds it as well.
export TMPDIR=$E2E_DIR

# start_play OUTPUT: starts a play without a display, as from a terminal (Ctrl-C's signal not
# ignored, as it is in a script's background command), in a session of its own, whose id is the
# play's, PLAY: what the play starts stays in it, killed or not.
start_play() {
  DISPLAY="" env --default-signal=INT setsid "${E2E_PLAY[@]}" > "$1" 2>&1 &
  PLAY=$!
}

# wait_for_step OUTPUT STEP: waits until the play says it is waiting for STEP.
wait_for_step() {
  until grep -q "^waiting for $2" "$1"; do
    kill -0 "$PLAY" 2> /dev/null || fail "the play ended before it waited for $2: $(cat "$1")"
    sleep 0.2
  done
}

# expect_nothing_left SESSION...: no Wine program of the plays runs, nor any process of these
# plays' sessions (their virtual screens among them).
expect_nothing_left() {
  e2e_expect_plays_ended
  local left
  left=$(ps -s "$(IFS=,; echo "$*")" -o stat=,pid=,args= | grep -v '^Z' || true)
  [ -z "$left" ] || fail "the plays left these running: $left"
}

start_play "$E2E_DIR/killed.out"
wait_for_step "$E2E_DIR/killed.out" "the title"
kill -9 "$PLAY"
wait "$PLAY" 2> /dev/null || true
killed=$PLAY
grep -q 'Brevant\.exe' <<< "$(wine_processes "$E2E_PLAY_PREFIX")" || fail "the killed play's game did not run on"
# The short-lived programs the killed play was running (a screenshot, a sleep between two) hold
# its claim on the prefix until they end: tools/play.sh builds for longer before it plays.
flock "$E2E_PLAY_PREFIX.lock" true

start_play "$E2E_DIR/next.out"
code=0
wait "$PLAY" || code=$?
cat "$E2E_DIR/next.out"
[ "$code" = "0" ] || fail "the play after the killed one ended with $code"
grep -q 'ending what a play that was killed left running' "$E2E_DIR/next.out" \
  || fail "the play after the killed one did not say it ended what that one left"
[ -s "$E2E_DIR/screenshot-title.png" ] && [ -s "$E2E_DIR/screenshot-fight.png" ] \
  || fail "the play after the killed one saved no screenshots"
expect_nothing_left "$killed" "$PLAY"

# The signals go to the play's own process, back to back, so that one comes while the play
# turns from the first to its clean-up. Not INT: under a flood of it bash itself can spin for
# good, a bare script too (a SIGINT that lands while bash swaps its handler to wait for a
# command re-raises itself; 4 of 10 floods of 100,000), which no terminal sends.
for signal in TERM HUP; do
  start_play "$E2E_DIR/$signal.out"
  wait_for_step "$E2E_DIR/$signal.out" "the title"
  echo "sending $signal to the play again and again until it has ended"
  while kill "-$signal" "$PLAY" 2> /dev/null; do :; done
  code=0
  wait "$PLAY" || code=$?
  [ "$code" = "$((128 + $(kill -l "$signal")))" ] \
    || fail "the play sent $signal ended with $code: $(cat "$E2E_DIR/$signal.out")"
  expect_nothing_left "$PLAY"
done

# Ctrl-C pressed twice in a terminal signals the play's whole process group, as the fight starts:
# the play's clean-up ends the game and Wine's programs before their screen, so none of them
# tells the terminal that its X connection broke.
start_play "$E2E_DIR/ctrl-c.out"
wait_for_step "$E2E_DIR/ctrl-c.out" "RETURN to start the fight"
echo "pressing Ctrl-C twice as the fight starts"
kill -INT -- "-$PLAY" && kill -INT -- "-$PLAY" 2> /dev/null || true
code=0
wait "$PLAY" || code=$?
[ "$code" = "130" ] || fail "the play interrupted from its terminal ended with $code: $(cat "$E2E_DIR/ctrl-c.out")"
! grep -E 'X connection|XIO' "$E2E_DIR/ctrl-c.out" || fail "the interrupted play printed X's errors"
expect_nothing_left "$PLAY"
echo "PASS"
