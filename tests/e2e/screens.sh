#!/usr/bin/env bash
# The game on each kind of screen a player can ask for: a window with the Direct3D device,
# full screen on the 640 x 480 display, and the software screen; ESC ends each cleanly.
. "$(dirname "$0")/harness.sh"

run_with() {
  e2e_play_and_escape "$@"
  e2e_expect_line "Direct3D9 DLL の解放 1"
  e2e_expect_no_leaks
}

run_with "$1"
e2e_expect_line "画面のフォーマットは D3DFMT_X8R8G8B8 です"
e2e_expect_line "Ｚバッファを作成します\.\.\.\. 成功"

run_with "$1" -fullscreen
e2e_expect_line "フルスクリーンモード用のウインドウを作成します"
e2e_expect_line "画面のフォーマットは D3DFMT_R5G6B5 です"

run_with "$1" -software
# grep reads a here-string: stopping early in a pipe would fail the pipe and hide the fault.
grep -q "IDirect3D9" <<< "$(e2e_log | iconv -f CP932 -t UTF-8)" && fail "the software screen made a device"
echo "PASS"
