#!/usr/bin/env bash
# A game played through its screens with real key presses, a screenshot at each screen (none
# may stay black or unchanged): the title and its cursor, the countdown, a fight played to its
# end, the result, the title again, the ranking view from the title's third row and back, and
# the exit row, which ends the game with exit code 0 and nothing leaked.
. "$(dirname "$0")/harness.sh"

# The part of the screen where the result's texts stand (the countdown's digit: E2E_DIGIT).
RESULT=(195 238 110 40)

e2e_start "$1"
e2e_find_window
e2e_wait_for_title
e2e_shot title
E2E_TITLE=$E2E_SHOT
e2e_title_select 2
e2e_shot title-ranking-row
e2e_title_select 0
e2e_shot title-fight-row

# A tap: RETURN still held on the countdown's first frame would skip it.
# A second RETURN would only cut the countdown short.
e2e_press_until Return "start the fight" e2e_not_on_title || fail "RETURN on the fight row did not leave the title"
# The countdown's digit stands for a second, which a busy machine's screenshots can miss (the
# scene tests check the digits): the first ten screenshots look for it. A fight lasts a
# thousand frames, far longer than those take even at full speed, so the result's text, drawn
# at the same spot, is not taken for it.
caught=""
for _ in $(seq 10); do
  e2e_text_shows "${E2E_DIGIT[@]}" present && { caught=1; break; }
  sleep 0.5
done
if [ -n "$caught" ]; then
  e2e_shot countdown "$E2E_DIR/match.png"
else
  echo "no screenshot caught the countdown's digit"
fi
e2e_wait_for_fight || e2e_fail_seeing "the fight was over before it was seen on"
# A few blows, then the player stands still: the enemy always wins against an idle player.
e2e_key a s d a
e2e_shot fight
e2e_wait_for_text "${RESULT[@]}" present
e2e_shot result "$E2E_DIR/match.png"

# Any key ends the result. SPACE, which the title ignores, so that a press the game has seen
# but not yet shown, pressed again, cannot choose the title's fight row.
e2e_press_until space "leave the result for the title" e2e_on_title || fail "the result did not lead back to the title"
e2e_shot title-again

e2e_title_select 2
e2e_press_until Return "open the ranking" e2e_not_on_title || fail "the ranking row did not leave the title"
e2e_wait_for_ranking
e2e_shot ranking "$E2E_DIR/match.png"
# Only RETURN leaves the view, and a second one on the title opens it again: the loop then
# leaves it once more.
e2e_press_until Return "go back to the title" e2e_on_title || fail "the ranking view did not lead back to the title"
e2e_shot title-after-ranking

e2e_title_select 1
e2e_shot title-exit-row
e2e_waiting "RETURN on the exit row to end the game"
while e2e_running; do
  e2e_key Return
  for _ in $(seq 30); do e2e_running && sleep 0.1; done
done
e2e_wait_exit
[ "$E2E_EXIT_CODE" = "0" ] || fail "exit code $E2E_EXIT_CODE after the exit row"
e2e_expect_no_leaks
echo "PASS"
