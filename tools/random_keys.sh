#!/usr/bin/env bash
# The long run of random keys: the game played with random presses for MINUTES minutes
# (default 10; the test run's random_keys lasts one) on a virtual screen. E2E_RANDOM_SEED
# picks another sequence.
# usage: tools/random_keys.sh [MINUTES]
set -euo pipefail
. "$(dirname "$0")/env.sh"
minutes=${1:-10}
. "$QOVRA_ROOT/tools/virtual-screen.sh"
claim_wine_prefix
"$QOVRA_ROOT/tools/setup.sh" x86_64-w64-mingw32
"$QOVRA_ROOT/tools/build.sh" x86_64-w64-mingw32
trap stop_virtual_screen EXIT INT TERM
start_virtual_screen
E2E_RANDOM_SECONDS=$((minutes * 60)) bash "$QOVRA_ROOT/tests/e2e/random_keys.sh" \
  "$QOVRA_ROOT/build/x86_64-w64-mingw32/game/Brevant.exe"
