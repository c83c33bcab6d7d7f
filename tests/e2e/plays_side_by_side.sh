#!/usr/bin/env bash
# Plays share one wineserver, as programs on one Windows machine share it. While a game plays on
# the display (the test run's screen here), a second play, one without a display, is refused:
# its game says so in the first one's log and ends, the second play says so too and ends without
# ending the first one's game or wineserver, and leaves the last play's screenshots as they were.
# Once the first has ended too, nothing of either runs.
. "$(dirname "$0")/harness.sh"
e2e_copy "$1"
"${E2E_PLAY[@]}" > "$E2E_DIR/first.out" 2>&1 &
E2E_PID=$!
e2e_find_window
e2e_wait_for_title

for shot in title fight; do echo "last play's $shot" > "$E2E_DIR/screenshot-$shot.png"; done
second=0
DISPLAY="" "${E2E_PLAY[@]}" > "$E2E_DIR/second.out" 2>&1 || second=$?
cat "$E2E_DIR/second.out"
[ "$second" = "255" ] || fail "the second play was not refused: it ended with $second"
grep -q '^another play is running, so this one was refused' "$E2E_DIR/second.out" \
  || fail "the refused second play did not say so"
for shot in title fight; do
  grep -qx "last play's $shot" "$E2E_DIR/screenshot-$shot.png" 2> /dev/null \
    || fail "the refused second play did not keep the last play's screenshot of the $shot"
done
e2e_expect_line "ソフトの二重起動検査\.\.\. 二重起動されています、ソフトを終了します"
running=$(wine_processes "$E2E_PLAY_PREFIX")
echo "running after the second play: $running"
grep -q 'Brevant\.exe' <<< "$running" || fail "the first game ended with the second play"

e2e_escape_until_ended
[ "$E2E_EXIT_CODE" = "0" ] || fail "the first play ended with exit code $E2E_EXIT_CODE after ESC"
e2e_expect_plays_ended
echo "PASS"
