#!/usr/bin/env bash
# ESC pressed in the game's window ends the game with exit code 0, and input starts and
# ends with the engine.
. "$(dirname "$0")/harness.sh"
e2e_start "$1"
e2e_find_window
sleep 1
e2e_running || fail "the game ended by itself: $(cat "$E2E_DIR/wine.out")"
e2e_key Escape
e2e_wait_exit 20
[ "$E2E_EXIT_CODE" = "0" ] || fail "exit code $E2E_EXIT_CODE after ESC"

e2e_expect_line "DirectInput関係初期化処理"
e2e_expect_line "DirectInput 関連の初期化は正常に終了しました"
e2e_expect_line "DirectInput 関連の終了処理\.\.\. 完了"
e2e_expect_no_leaks
echo "PASS"
