#!/usr/bin/env bash
# Runs movie_given_up_test.exe, which gives up graphs whose threads stay inside the platform's
# parser and then shuts the engine down, RUNS times in its folder. Each run must end with the
# program's own exit code, 0, and its whole log: the engine's last lines, then the leak report,
# which holds one block for each graph given up (its job, which the waiting thread still owns).
# Tearing such a thread down crashed the process in 38 of 40 runs: four runs all ending well
# show it no longer does. A run that waits at its end for a lock one of them holds fails at
# ctest's limit.
# usage: given_up_ends.sh PROGRAM [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1 runs=${2:-4}

# The log in UTF-8, without its time stamps.
log_text() { iconv -f CP932 -t UTF-8 Log.txt | tr -d '\r' | sed 's/^[0-9]*://'; }

fail() {
  echo "run $run of $runs: $*; the log ends:"
  tail -n 12 <<< "$text"
  exit 1
}

for run in $(seq "$runs"); do
  rm -f Log.txt
  status=0
  "$here/../../cmake/wine-run.sh" "$program" > run.out 2>&1 || status=$?
  # Read once: a grep -q that stops early would fail the reading's pipe.
  text=$(log_text)
  [ "$status" -eq 0 ] || { cat run.out; fail "exit code $status, not the program's 0"; }
  given_up=$(grep -c "ムービーのグラフの構築が時間内に終わらないので打ち切りました" <<< "$text" || true)
  [ "$given_up" -gt 0 ] || fail "no graph was given up"
  grep -q "^ソフトを終了する準備が整いました$" <<< "$text" || fail "the engine's shutdown is not in the log"
  last=$(grep -v "^$" <<< "$text" | tail -n 1)
  [[ $last =~ ^$'\t'"Total size:"[0-9]+"("[0-9.]+"kb)  Alloc num:$given_up"$ ]] \
    || fail "the log does not end with a leak report of the $given_up given-up graphs' blocks"
done
echo "$runs runs, each ended with exit code 0 and its whole log; the last one's leak report: $last"
