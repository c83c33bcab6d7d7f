#!/usr/bin/env bash
# ESC pressed in the game's window ends the game with exit code 0, and input starts and
# ends with the engine.
. "$(dirname "$0")/harness.sh"
e2e_play_and_escape "$1"

e2e_expect_line "DirectInput関係初期化処理"
e2e_expect_line "DirectInput 関連の初期化は正常に終了しました"
e2e_expect_line "DirectInput 関連の終了処理\.\.\. 完了"
e2e_expect_no_leaks
echo "PASS"
