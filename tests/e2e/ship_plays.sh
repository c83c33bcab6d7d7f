#!/usr/bin/env bash
# The folder to ship holds the stripped programs, the game's files and how to play, nothing
# else; a fresh copy of it plays: started from the copied folder the title shows, and ESC ends
# the game cleanly.
# usage: ship_plays.sh SHIP_FOLDER OBJDUMP ASSET...
. "$(dirname "$0")/harness.sh"
ship=$1
objdump=$2
shift 2

expected=$(printf '%s\n' Brevant.exe RankPostTool.exe HowToPlay.txt "$@")
extra=$(comm -13 <(sort <<< "$expected") <(ls -A "$ship" | sort))
missing=$(comm -23 <(sort <<< "$expected") <(ls -A "$ship" | sort))
[ -z "$extra" ] || fail "the folder holds more than it should: $extra"
[ -z "$missing" ] || fail "the folder lacks: $missing"
for exe in Brevant.exe RankPostTool.exe; do
  "$objdump" -h "$ship/$exe" | grep -q '\.debug_\|\.stab' && fail "$exe is not stripped"
done
bash "$QOVRA_ROOT/tools/check_imports.sh" "$objdump" "$ship/Brevant.exe" "$ship/RankPostTool.exe" > /dev/null \
  || fail "a shipped program imports a DLL Windows lacks"

# The title shows once a screenshot matches the README's title picture but for a tenth of its
# pixels (the cursor and a few per cent of scattered colours differ between runs; a blank
# screen, as from a folder without the art, differs everywhere). A start on a busy machine
# takes many seconds.
title_shows() {
  e2e_screenshot "$E2E_DIR/title.png"
  differing=$(e2e_pixels_differing "$QOVRA_ROOT/docs/title.png" "$E2E_DIR/title.png")
  [ "$differing" -lt 30000 ]
}

e2e_start "$ship/Brevant.exe"
e2e_find_window
e2e_waiting "the title as docs/title.png shows it"
until title_shows; do
  e2e_running || fail "the game ended by itself: $(cat "$E2E_DIR/wine.out")"
  echo "$differing pixels differ from docs/title.png"
  sleep 1
done
echo "the title shows ($differing pixels differ from docs/title.png)"
e2e_escape_until_ended
[ "$E2E_EXIT_CODE" = "0" ] || fail "exit code $E2E_EXIT_CODE after ESC"
e2e_expect_line "ソフトを終了する準備が整いました"
e2e_expect_no_leaks
echo "PASS"
