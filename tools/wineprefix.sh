#!/usr/bin/env bash
# Creates and pins the Wine prefix the game and the tests run in: Windows 7, the Japanese
# gothic face mapped to an installed font, a null ALSA device so DirectSound comes up, and no
# crash dialog: a program that crashes on the virtual screen ends with its backtrace on
# standard error instead of waiting for a click until the test's timeout.
set -euo pipefail
. "$(dirname "$0")/env.sh"

[ -f "$WINEPREFIX/.done" ] && exit 0
# Set-ups at once sharing a prefix (CI's i686 one, two checkouts) take turns: the second would
# delete what the first is creating. The lock is on the folder of the prefixes, which nothing
# else locks.
mkdir -p "$(dirname "$WINEPREFIX")"
exec {lock}< "$(dirname "$WINEPREFIX")"
qovra_wait_for_lock "$lock" "another set-up to finish creating a Wine prefix in $(dirname "$WINEPREFIX")"
[ -f "$WINEPREFIX/.done" ] && exit 0  # the set-up waited for created it
qovra_log "creating the Wine prefix $WINEPREFIX"
rm -rf "$WINEPREFIX"
make_prefix() { "$QOVRA_WINE" wineboot -i >/dev/null 2>&1 || true; "$QOVRA_WINESERVER" -w; }
qovra_keep_saying "creating the Wine prefix" make_prefix
reg=$(mktemp --suffix=.reg)
# The face name is written as UTF-16 escapes so this file stays plain ASCII.
python3 - "$reg" <<'PY'
import sys
gothic = "\uff2d\uff33 \u30b4\u30b7\u30c3\u30af"
text = ("Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Wine]\r\n\"Version\"=\"win7\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"
        "\"%s\"=\"IPAGothic\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]\r\n\"Audio\"=\"alsa\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n\"ShowCrashDialog\"=dword:00000000\r\n" % gothic)
open(sys.argv[1], "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
"$QOVRA_WINE" regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1
"$QOVRA_WINESERVER" -w
rm -f "$reg"
touch "$WINEPREFIX/.done"
