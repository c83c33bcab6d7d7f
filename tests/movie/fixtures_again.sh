#!/bin/sh
# Makes the movie fixtures twice into one folder, as a build does after a change to a fixture
# script: the second run must overwrite what the first wrote, and neither may print a CRITICAL
# line. Usage: fixtures_again.sh FOLDER
set -u
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
for run in first second; do
  out=$(timeout 140 sh "$here/make_fixtures.sh" "$dir" 2>&1)
  status=$?
  if [ "$status" -eq 124 ]; then
    printf 'the %s run of make_fixtures.sh was still running after 140 s and was ended:\n%s\n' "$run" "$out"
    exit 1
  fi
  if [ "$status" -ne 0 ]; then
    printf 'the %s run of make_fixtures.sh ended with %s:\n%s\n' "$run" "$status" "$out"
    exit 1
  fi
  if printf '%s\n' "$out" | grep -q CRITICAL; then
    printf 'the %s run of make_fixtures.sh printed CRITICAL lines:\n%s\n' "$run" "$out"
    exit 1
  fi
done
echo "made twice in one folder without a CRITICAL line: $(ls "$dir" | wc -l) files"
rm -rf "$dir"
