#!/usr/bin/env bash
# The folder to ship holds the stripped programs, the game's files and how to play, nothing
# else; a fresh copy of it plays the demo of tools/play.sh: started from the copied folder its
# title shows, a fight is started and fought, ESC ends the game cleanly, and no Wine program of
# the play is left running.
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
  grep -q '\.debug_\|\.stab' <<< "$("$objdump" -h "$ship/$exe")" && fail "$exe is not stripped"
done
bash "$QOVRA_ROOT/tools/check_imports.sh" "$objdump" "$ship/Brevant.exe" "$ship/RankPostTool.exe" \
  || fail "a shipped program imports a DLL Windows lacks"

# HowToPlay.txt is read on Windows: every line ends with CR LF.
grep -qv $'\r$' "$ship/HowToPlay.txt" && fail "HowToPlay.txt has lines without Windows line endings"

# The demo of tools/play.sh on a fresh copy, played the way tools/play.sh plays it: its title
# screenshot must match the README's title picture but for a tenth of its pixels (the cursor and
# a few per cent of scattered colours differ between runs; a blank screen, as from a folder
# without the art, differs everywhere), and its fight screenshot the README's fight picture but
# for a quarter (the fighters stand elsewhere, the bars and figures differ; the title or a hit's
# flash differs nearly everywhere). Once the play has ended, nothing of it runs.
e2e_copy "$ship/Brevant.exe"
code=0
DISPLAY="" "${E2E_PLAY[@]}" || code=$?
[ "$code" = "0" ] || fail "the demo ended with $code"
e2e_expect_plays_ended
e2e_pixels_differing "$QOVRA_ROOT/docs/title.png" "$E2E_DIR/screenshot-title.png" || fail "the title screenshot: $E2E_SEEN"
title_differing=$E2E_DIFFERING
e2e_pixels_differing "$QOVRA_ROOT/docs/fight.png" "$E2E_DIR/screenshot-fight.png" || fail "the fight screenshot: $E2E_SEEN"
fight_differing=$E2E_DIFFERING
echo "$title_differing pixels of the title screenshot differ from docs/title.png," \
  "$fight_differing of the fight screenshot from docs/fight.png"
[ "$title_differing" -lt 30000 ] || fail "the title screenshot does not show the title"
[ "$fight_differing" -lt 76800 ] || fail "the fight screenshot does not show the fight"
e2e_expect_line "ソフトを終了する準備が整いました"
e2e_expect_no_leaks
echo "PASS"
