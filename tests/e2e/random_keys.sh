#!/usr/bin/env bash
# A minute (E2E_RANDOM_SECONDS; tools/random_keys.sh plays longer) of random presses of the
# game's keys (arrows, RETURN, A, S, D, P) on every screen they lead to; ESC only at the end.
# The title's exit row may end a game early: it must end with exit code 0 and nothing leaked,
# and a new game is started until the time is up.
. "$(dirname "$0")/harness.sh"
SECONDS_TO_PLAY=${E2E_RANDOM_SECONDS:-60}
KEYS=(Up Down Left Right Return a s d p)
RANDOM=${E2E_RANDOM_SEED:-20}
echo "seed ${E2E_RANDOM_SEED:-20}, $SECONDS_TO_PLAY s"

expect_clean_end() {
  [ "$E2E_EXIT_CODE" = "0" ] || fail "exit code $E2E_EXIT_CODE ($1)"
  e2e_expect_no_leaks
}

# Presses and holds random keys, one to five at a time, for up to a tenth of a second as a
# player's taps, or now and then for up to half a second as a player's held keys.
press_random_keys() {
  local count=$((RANDOM % 5 + 1)) keys=() i
  for ((i = 0; i < count; ++i)); do keys+=("${KEYS[RANDOM % ${#KEYS[@]}]}"); done
  xdotool windowfocus "$E2E_WINDOW" 2>/dev/null || true
  xdotool keydown "${keys[@]}" 2>/dev/null || true
  if ((RANDOM % 4)); then sleep "0.0$((RANDOM % 10))"; else sleep "0.$((RANDOM % 5))$((RANDOM % 10))"; fi
  xdotool keyup "${keys[@]}" 2>/dev/null || true
  sleep "0.$((RANDOM % 3))$((RANDOM % 10))"
}

end=$(( $(date +%s) + SECONDS_TO_PLAY ))
games=0
while [ "$(date +%s)" -lt "$end" ]; do
  e2e_start "$1"
  e2e_find_window
  games=$((games + 1))
  while e2e_running && [ "$(date +%s)" -lt "$end" ]; do press_random_keys; done
  if e2e_running; then
    sleep 1
    e2e_running || { e2e_wait_exit; expect_clean_end "ended by the exit row"; break; }
    e2e_escape_until_ended
    expect_clean_end "ended by ESC"
  else
    e2e_wait_exit
    expect_clean_end "ended by the exit row"
    rm -rf "$E2E_DIR"
  fi
done
echo "PASS: $games games"
