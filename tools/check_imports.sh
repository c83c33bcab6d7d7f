#!/usr/bin/env bash
# Fails on any DLL a given Windows program imports that Windows itself does not ship, so what
# we hand out starts on a bare Windows machine. Silent when every program passes; a failure
# names the DLL and lists everything that program imports.
# usage: check_imports.sh OBJDUMP EXE...
set -euo pipefail
objdump=$1; shift

# DLLs of a Windows 7 system folder that the engine may import (lower case).
SHIPPED="kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
  msvcrt.dll winmm.dll imm32.dll ws2_32.dll comctl32.dll comdlg32.dll dwmapi.dll dsound.dll
  dinput8.dll ddraw.dll d3d9.dll msacm32.dll version.dll shlwapi.dll uxtheme.dll
  xinput9_1_0.dll setupapi.dll winspool.drv"
windows_dlls=$(tr -s ' \n' '\n' <<< "$SHIPPED")

status=0
for exe in "$@"; do
  name=$(basename "$exe")
  imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | tr -d '\r')
  [ -n "$imports" ] || { echo "$name: no imports found" >&2; status=1; continue; }
  lacking=0
  for dll in $imports; do
    grep -qxF -- "$dll" <<< "$windows_dlls" && continue
    echo "$name: $dll is not part of Windows" >&2
    lacking=1
  done
  if [ "$lacking" = 1 ]; then
    echo "$name imports:" $imports >&2
    status=1
  fi
done
exit $status
