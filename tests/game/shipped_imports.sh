#!/usr/bin/env bash
# The import check first shows it fails where it must, on made-up import lists read through a
# stand-in objdump, and says nothing where all is well; then it passes the shipped programs.
# usage: shipped_imports.sh OBJDUMP EXE...
set -euo pipefail
check=$(cd "$(dirname "$0")/../../tools" && pwd)/check_imports.sh
objdump=$1; shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in objdump prints the "program", a file holding objdump's lines, as it is.
printf '#!/bin/sh\ncat "$2"\n' > "$work/objdump"
chmod +x "$work/objdump"
imports() { for dll in "$@"; do printf '\tDLL Name: %s\r\n' "$dll"; done; }
imports KERNEL32.dll msvcrt.dll > "$work/Clean.exe"
imports kernel32.dll d3dx9_43.dll user32.dll > "$work/Foreign.exe"
: > "$work/Empty.exe"

failed=0
# Each case: the programs checked, the exit code, and the exact messages expected.
expect() {
  local programs=$1 code=$2 expected=$3 actual status=0
  actual=$(cd "$work" && bash "$check" ./objdump $programs 2>&1) || status=$?
  if [ "$status" != "$code" ] || [ "$actual" != "$expected" ]; then
    printf 'check of %s: exit %s, printed:\n%s\nexpected exit %s and:\n%s\n' \
      "$programs" "$status" "$actual" "$code" "$expected" >&2
    failed=1
  fi
}
expect "Clean.exe" 0 ""
expect "Clean.exe Foreign.exe" 1 "Foreign.exe: d3dx9_43.dll is not part of Windows
Foreign.exe imports: kernel32.dll d3dx9_43.dll user32.dll"
expect "Empty.exe Clean.exe" 1 "Empty.exe: no imports found"
[ "$failed" = 0 ] || exit 1

bash "$check" "$objdump" "$@"
echo "PASS: $# shipped programs import only DLLs Windows has"
