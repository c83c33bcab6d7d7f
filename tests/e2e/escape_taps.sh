#!/usr/bin/env bash
# One tap on ESC, as short as a player's, ends the game from every screen it can reach: the
# title, the countdown, a fight, the result (after a fight the enemy wins) and the ranking view.
. "$(dirname "$0")/harness.sh"

DIGIT=(236 238 30 20)
RESULT=(195 238 110 40)

# tap_escape_on WHAT: one tap, then the game must end cleanly by itself.
tap_escape_on() {
  e2e_running || fail "$1: the game ended before the tap"
  e2e_key Escape
  e2e_wait_exit
  [ "$E2E_EXIT_CODE" = "0" ] || fail "$1: exit code $E2E_EXIT_CODE after one tap on ESC"
  e2e_expect_no_leaks
  rm -rf "$E2E_DIR"
  echo "ESC on the $1: ended"
}

start_game() {
  e2e_start "$1"
  e2e_find_window
  e2e_wait_for_title
  e2e_screenshot "$E2E_DIR/title.png"
  E2E_TITLE=$E2E_DIR/title.png
}

start_fight() {
  e2e_title_select 0
  e2e_press_until Return e2e_not_on_title || fail "RETURN did not leave the title"
}

start_game "$1"
tap_escape_on title

# The countdown lasts a second: the tap comes right after the press that starts it.
start_game "$1"
e2e_title_select 0
e2e_key Return
sleep 0.4
tap_escape_on countdown

start_game "$1"
start_fight
e2e_wait_for_text "${DIGIT[@]}" absent 2
tap_escape_on fight

start_game "$1"
start_fight
e2e_wait_for_text "${RESULT[@]}" present
tap_escape_on result

start_game "$1"
e2e_title_select 2
e2e_press_until Return e2e_not_on_title || fail "RETURN did not open the ranking view"
e2e_wait_for_ranking
tap_escape_on "ranking view"
echo "PASS"
