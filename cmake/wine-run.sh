#!/usr/bin/env bash
# ctest's emulator: runs one Windows program under 64-bit Wine in the project's prefix.
. "$(dirname "$0")/../tools/env.sh"
exec "$QOVRA_WINE" "$@"
