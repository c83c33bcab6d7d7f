#!/usr/bin/env bash
# Sets up, builds everything for x86_64 and runs every test under Wine on a virtual screen.
set -euo pipefail  # pipefail: ctest failing through tee still fails the run
. "$(dirname "$0")/env.sh"
. "$QOVRA_ROOT/tools/virtual-screen.sh"
claim_wine_prefix

t0=$(date +%s)
"$QOVRA_ROOT/tools/setup.sh" x86_64-w64-mingw32
t1=$(date +%s)
"$QOVRA_ROOT/tools/build.sh" x86_64-w64-mingw32
t2=$(date +%s)

trap stop_virtual_screen EXIT INT TERM
start_virtual_screen
status=0
ctest --test-dir "$QOVRA_ROOT/build/x86_64-w64-mingw32" --output-on-failure -j "$QOVRA_JOBS" --timeout 300 "$@" \
  2>&1 | tee "$QOVRA_ROOT/build/ctest.log" || status=$?
t3=$(date +%s)
echo "set-up $((t1 - t0)) s, build $((t2 - t1)) s, tests $((t3 - t2)) s"
exit $status
