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
build=$QOVRA_ROOT/build/x86_64-w64-mingw32

# A skipped test says why in its output, which ctest keeps in its own log only: each reason is
# printed after ctest's list of the tests that did not run.
skip_reasons() {
  local name
  sed -n 's/^\t *[0-9]* - \(.*\) (Skipped)$/\1/p' "$QOVRA_ROOT/build/ctest.log" | while read -r name; do
    echo "$name said: $(awk -v name="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == name { found = 1 }
      found && /^<end of output>$/ { exit }
      found && output { print }
      found && /^Output:$/ { getline; output = 1 }' "$build/Testing/Temporary/LastTest.log")"
  done
}

status=0
ctest --test-dir "$build" --output-on-failure -j "$QOVRA_JOBS" --timeout 300 "$@" \
  2>&1 | tee "$QOVRA_ROOT/build/ctest.log" || status=$?
skip_reasons | tee -a "$QOVRA_ROOT/build/ctest.log"
t3=$(date +%s)
echo "set-up $((t1 - t0)) s, build $((t2 - t1)) s, tests $((t3 - t2)) s"
exit $status
