#!/usr/bin/env bash
# Lists the DLLs each given Windows program imports and fails on any that Windows itself
# does not ship, so what we hand out starts on a bare Windows machine.
# usage: check_imports.sh OBJDUMP EXE...
set -euo pipefail
objdump=$1; shift

# DLLs of a Windows 7 system folder that the engine may import (lower case).
SHIPPED="kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
  msvcrt.dll winmm.dll imm32.dll ws2_32.dll comctl32.dll comdlg32.dll dwmapi.dll dsound.dll
  dinput8.dll ddraw.dll d3d9.dll msacm32.dll version.dll shlwapi.dll uxtheme.dll
  xinput9_1_0.dll setupapi.dll winspool.drv"

status=0
for exe in "$@"; do
  imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | tr -d '\r')
  [ -n "$imports" ] || { echo "$exe: no imports found" >&2; status=1; continue; }
  for dll in $imports; do
    if tr -s ' \n' '\n' <<< "$SHIPPED" | grep -qxF -- "$dll"; then
      echo "$(basename "$exe"): $dll"
    else
      echo "$(basename "$exe"): $dll is not part of Windows" >&2
      status=1
    fi
  done
done
exit $status
