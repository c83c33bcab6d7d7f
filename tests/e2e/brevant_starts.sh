#!/usr/bin/env bash
# The game opens its window, keeps running, and ends cleanly when the window is closed
# from outside (Alt+F4 reaches the window as a close command).
. "$(dirname "$0")/harness.sh"
e2e_start "$1"
e2e_find_window
e2e_wait_for_title
e2e_key alt+F4
e2e_wait_exit
[ "$E2E_EXIT_CODE" = "0" ] || fail "exit code $E2E_EXIT_CODE"

e2e_expect_line "システムの情報を出力します"
e2e_expect_line "ＣＯＭの初期化\.\.\. 成功しました"
e2e_expect_line " ソフトの二重起動検査\.\.\. 二重起動はされていませんでした"
e2e_expect_line "ウインドウの作成に成功しました"
e2e_expect_line "ウインドウを閉じようとしています"
e2e_expect_line "ソフトを終了する準備が整いました"
e2e_expect_line "ＣＯＭを終了\.\.\. 完了"
e2e_expect_line "Alloc memory dump"
e2e_expect_no_leaks
echo "PASS"
