#!/usr/bin/env bash
# Configures and builds every target for one triple (default x86_64) into build/<triple>,
# with the folder to ship in build/<triple>/ship; target names after the triple build only
# those (tools/play.sh builds the game alone). QOVRA_TESTS=OFF builds what ships without
# the test programs and benchmarks; that is the default for i686, whose programs cannot run here.
# usage: tools/build.sh [TRIPLE [TARGET...]]
set -euo pipefail
. "$(dirname "$0")/env.sh"
triple=${1:-x86_64-w64-mingw32}
tests=ON
[ "$triple" = i686-w64-mingw32 ] && tests=OFF
build=$QOVRA_ROOT/build/$triple
mkdir -p "$build"
# Two builds in one folder at once (a play beside a test run) would write the same files.
exec 9>> "$build.lock"
qovra_wait_for_lock 9 "another build in $build to finish"
cmake -S "$QOVRA_ROOT" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$QOVRA_ROOT/cmake/toolchain-$triple.cmake" \
  -DQOVRA_DEPS="$(qovra_deps_root)/$triple" -DCMAKE_BUILD_TYPE="${QOVRA_BUILD_TYPE:-Release}" -DQOVRA_TESTS="${QOVRA_TESTS:-$tests}" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
only=()
[ $# -gt 1 ] && only=(--target "${@:2}")
# A step's line comes when it ends; a long one (a precompiled header on busy cores) says it is still on.
qovra_keep_saying "building in $build" cmake --build "$build" -j "$QOVRA_JOBS" "${only[@]}"
