#!/usr/bin/env bash
# One press on ESC ends the game from every screen it can reach: the title, the countdown, a
# fight, the result (after a fight the enemy wins) and the ranking view. The game sees a key only
# when it is down at one of its once-a-frame reads, and a busy machine's frame can outlast a
# player's tap: ESC is held until the game shows it took it (its window goes as it shuts down).
. "$(dirname "$0")/harness.sh"

RESULT=(195 238 110 40)

# escape_on WHAT: one press, then the game must end cleanly by itself.
escape_on() {
  e2e_running || fail "$1: the game ended before ESC"
  e2e_hold Escape "end the game" e2e_window_gone
  escape_ended "$1"
}

escape_ended() {
  e2e_wait_exit
  [ "$E2E_EXIT_CODE" = "0" ] || fail "$1: exit code $E2E_EXIT_CODE after one press on ESC"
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
  e2e_press_until Return "start the fight" e2e_not_on_title || fail "RETURN did not leave the title"
}

# escape_on_countdown: RETURN on the fight row, then ESC while the countdown's digit shows. The
# countdown lasts sixty passes, about two seconds at full speed, so each look at the screen is
# taken with the game stopped, and ESC goes down before the game goes on. A title that draws
# another frame after the RETURN lost it (a title that took a key waits, then leaves); a
# countdown cut short by a RETURN still down (it skips the countdown) fails, and the game is
# started again.
escape_on_countdown() {
  local shot=$E2E_DIR/look.png seen=""
  e2e_title_select 0
  e2e_waiting "the countdown's digit after RETURN"
  e2e_key Return
  while :; do
    e2e_running || fail "the game ended before its countdown"
    e2e_stop
    e2e_screenshot "$shot"
    if same_screen "$E2E_TITLE" "$shot" 5; then
      e2e_resume
      if [ -z "$seen" ]; then
        seen=$E2E_DIR/seen.png
        cp "$shot" "$seen"
      elif e2e_pixels_differing "$seen" "$shot" && [ "$E2E_DIFFERING" -gt 0 ]; then
        echo "the title drew a frame after RETURN: pressed again"
        e2e_key Return
        seen=""
      fi
      sleep 0.1
      continue
    fi
    if e2e_black_text "${E2E_DIGIT[@]}" "$shot"; then
      e2e_focus
      xdotool keydown Escape
      e2e_resume
      while e2e_running && ! e2e_window_gone; do sleep 0.1; done
      xdotool keyup Escape
      escape_ended countdown
      return 0
    fi
    e2e_resume
    echo "the countdown passed between two looks: again"
    e2e_kill
    rm -rf "$E2E_DIR"
    return 1
  done
}

start_game "$1"
escape_on title

start_game "$1"
until escape_on_countdown; do start_game "$1"; done

start_game "$1"
start_fight
e2e_wait_for_fight || e2e_fail_seeing "the fight was over before it was seen on"
escape_on fight

start_game "$1"
start_fight
e2e_wait_for_text "${RESULT[@]}" present
escape_on result

start_game "$1"
e2e_title_select 2
e2e_press_until Return "open the ranking" e2e_not_on_title || fail "RETURN did not open the ranking view"
e2e_wait_for_ranking
escape_on "ranking view"
echo "PASS"
