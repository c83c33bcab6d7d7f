#!/usr/bin/env bash
# Cross-builds the libraries the engine links against, from Debian source packages, into
# $QOVRA_DEPS_ROOT/<triple>. A finished prefix carries a stamp and is never built twice.
set -euo pipefail
. "$(dirname "$0")/env.sh"

SOURCES=(libpng1.6 libjpeg-turbo libogg libvorbis libtheora bullet)
# The benchmarks' references (pixman for blending, LZ4 for decoding): nothing that ships links
# them, so a set-up that cannot fetch or build them goes on without them.
BENCH_SOURCES=(pixman lz4)

# The prefix folder's name hashes everything its build depends on, so a change to any of it
# builds a fresh prefix: this recipe, the toolchain files, the cross compilers and the Debian
# packages built in, and the versions of the source packages apt would fetch.
deps_root() {
  local key
  key=$({
    cat "$QOVRA_ROOT/tools/deps.sh" "$QOVRA_ROOT"/cmake/toolchain-*.cmake "$QOVRA_ROOT/cmake/mingw-common.cmake"
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
      googletest libz-mingw-w64-dev 2>/dev/null || true
    apt-cache showsrc --only-source "${SOURCES[@]}" "${BENCH_SOURCES[@]}" 2>/dev/null | grep -E '^(Package|Version):' | sort -u || true
  } | sha256sum | cut -c1-12)
  echo "$QOVRA_CACHE/deps-$key"
}

if [ "${1:-}" = --root ]; then deps_root; exit 0; fi
QOVRA_DEPS_ROOT=$(deps_root)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(x86_64-w64-mingw32 i686-w64-mingw32)
# Nothing to wait for when every prefix asked for is finished (another target may be building).
all_built() { local t; for t in "${targets[@]}"; do [ -f "$QOVRA_DEPS_ROOT/$t/.done" ] || return 1; done; }
all_built && exit 0
mkdir -p "$QOVRA_DEPS_ROOT"
SRC=$QOVRA_DEPS_ROOT/src

fetch_sources() {
  [ -f "$SRC/.fetched" ] && return
  rm -rf "$SRC"; mkdir -p "$SRC"
  local name kind count=0 total=$(( ${#SOURCES[@]} + ${#BENCH_SOURCES[@]} ))
  for name in "${SOURCES[@]}" "${BENCH_SOURCES[@]}"; do
    count=$((count + 1))
    kind=required
    [ "$count" -le ${#SOURCES[@]} ] || kind=benchmark
    qovra_log "fetching the source of $name ($count of $total)"
    qovra_keep_saying "fetching the source of $name" fetch_source "$name" "$kind" || true  # a required one exits
  done
  touch "$SRC/.fetched"
}

# Fetches one source package into $SRC/NAME-VERSION and says which of its files failed and
# whether what arrived is enough: the upstream tarball alone builds (without Debian's patches).
fetch_source() { # name required|benchmark
  local name=$1 kind=$2 output failed dsc orig
  output=$(cd "$SRC" && apt-get source -q --download-only "$name" 2>&1) || true
  failed=$(sed -n 's|.*Failed to fetch \([a-z]*://[^ ]*\).*|\1|p' <<< "$output" | sed 's|.*/||' | sort -u | tr '\n' ' ')
  dsc=$(find "$SRC" -maxdepth 1 -name "${name}_*.dsc" | head -n1)
  [ -n "$dsc" ] && [ -z "$failed" ] && (cd "$SRC" && dpkg-source -q -x "$dsc" > /dev/null 2>&1) && return 0
  [ -n "$failed" ] || failed="(apt-get source: $(tail -n1 <<< "$output"))"
  orig=$(find "$SRC" -maxdepth 1 -name "${name}_*.orig.tar.*" | head -n1)
  if [ -n "$orig" ]; then
    qovra_log "$name: could not fetch ${failed% }; its upstream tarball arrived, which is enough (built without Debian's patches)"
    unpack_upstream "$name" "$orig"
    return 0
  fi
  if [ "$kind" = required ]; then
    qovra_log "$name: could not fetch ${failed% }; without its upstream tarball the engine cannot be built" >&2
    exit 1
  fi
  qovra_log "$name: could not fetch ${failed% }; the benchmarks run without this reference"
  return 1
}

unpack_upstream() { # name tarball: into $SRC/NAME-VERSION, as dpkg-source names its folders
  local version=${2##*/}
  version=${version#"$1"_}; version=${version%.orig.tar.*}
  mkdir -p "$SRC/$1-$version"
  tar xf "$2" -C "$SRC/$1-$version" --strip-components=1
}

srcdir() { find "$SRC" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n1; }

cmake_configure() { # name prefix triple extra-args...; the build folder is $QOVRA_DEPS_ROOT/build/<triple>/<name>
  local name=$1 prefix=$2 triple=$3; shift 3
  local build=$QOVRA_DEPS_ROOT/build/$triple/$name
  rm -rf "$build"
  cmake -S "$(srcdir "$name")" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$QOVRA_ROOT/cmake/toolchain-$triple.cmake" -DQOVRA_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@" > "$build.log" 2>&1 || { tail -40 "$build.log"; return 1; }
}

cmake_dep() { # name prefix triple extra-args...
  local build=$QOVRA_DEPS_ROOT/build/$3/$1
  cmake_configure "$@"
  cmake --build "$build" -j "$QOVRA_JOBS" >> "$build.log" 2>&1 || { tail -40 "$build.log"; return 1; }
  cmake --install "$build" >> "$build.log" 2>&1
}

# Only the three physics libraries the engine links, with their headers.
build_bullet() { # prefix triple
  local prefix=$1 triple=$2 build=$QOVRA_DEPS_ROOT/build/$2/bullet libs=(LinearMath BulletCollision BulletDynamics)
  cmake_configure bullet "$prefix" "$triple" -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=TRUE -DBUILD_BULLET2_DEMOS=OFF \
    -DBUILD_CPU_DEMOS=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_BULLET3=OFF -DBUILD_OPENGL3_DEMOS=OFF \
    -DBUILD_PYBULLET=OFF -DINSTALL_LIBS=ON -DUSE_GRAPHICAL_BENCHMARK=OFF -DBUILD_ENET=OFF -DBUILD_CLSOCKET=OFF
  cmake --build "$build" -j "$QOVRA_JOBS" --target "${libs[@]}" >> "$build.log" 2>&1 || { tail -40 "$build.log"; return 1; }
  for lib in "${libs[@]}"; do cmake -P "$build/src/$lib/cmake_install.cmake" >> "$build.log" 2>&1; done
  cp "$(srcdir bullet)"/src/btBulletCollisionCommon.h "$(srcdir bullet)"/src/btBulletDynamicsCommon.h "$prefix/include/bullet/"
}

build_theora() { # prefix triple
  local prefix=$1 triple=$2 build=$QOVRA_DEPS_ROOT/build/$2/libtheora
  rm -rf "$build"; cp -a "$(srcdir libtheora)" "$build"
  (cd "$build" && ./configure -q --host="$triple" --prefix="$prefix" --disable-shared --enable-static \
      --disable-examples --disable-oggtest --disable-vorbistest --disable-sdltest --disable-spec \
      --with-ogg="$prefix" --with-vorbis="$prefix" CC="$triple-gcc-posix" \
      && make -C lib -j "$QOVRA_JOBS" && make -C lib install && make -C include install) > "$build.log" 2>&1 \
    || { tail -40 "$build.log"; return 1; }
}

build_pixman() { # prefix triple
  local prefix=$1 triple=$2 build=$QOVRA_DEPS_ROOT/build/$2/pixman
  rm -rf "$build"; cp -a "$(srcdir pixman)" "$build"
  (cd "$build" && ./configure -q --host="$triple" --prefix="$prefix" --disable-shared --enable-static \
      --disable-gtk --disable-libpng --disable-openmp CC="$triple-gcc-posix" \
      && make -C pixman -j "$QOVRA_JOBS" && make -C pixman install) > "$build.log" 2>&1 \
    || { tail -40 "$build.log"; return 1; }
}

build_lz4() { # prefix triple
  local prefix=$1 triple=$2 build=$QOVRA_DEPS_ROOT/build/$2/lz4
  rm -rf "$build"; cp -a "$(srcdir lz4)" "$build"
  make -C "$build/lib" -j "$QOVRA_JOBS" liblz4.a CC="$triple-gcc-posix" AR="$triple-ar" > "$build.log" 2>&1 \
    || { tail -40 "$build.log"; return 1; }
  cp "$build/lib/liblz4.a" "$prefix/lib/"; cp "$build/lib/lz4.h" "$prefix/include/"
}

# One library into the prefix, by its source package's name.
build_library() { # name prefix triple
  local name=$1 prefix=$2 triple=$3
  case $name in
    libpng1.6) cmake_dep libpng1.6 "$prefix" "$triple" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
      -DZLIB_ROOT=/usr/$triple -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include ;;
    libjpeg-turbo) cmake_dep libjpeg-turbo "$prefix" "$triple" -DWITH_JPEG8=ON -DWITH_TURBOJPEG=OFF -DENABLE_SHARED=OFF \
      -DWITH_SIMD=ON -DREQUIRE_SIMD=ON ;;
    libogg) cmake_dep libogg "$prefix" "$triple" -DINSTALL_DOCS=OFF ;;
    libvorbis) cmake_dep libvorbis "$prefix" "$triple" -DOGG_ROOT="$prefix" ;;
    libtheora) build_theora "$prefix" "$triple" ;;
    bullet) build_bullet "$prefix" "$triple" ;;
    pixman|lz4) "build_$name" "$prefix" "$triple" || qovra_log "$name did not build for $triple: the benchmarks run without it" ;;
    googletest) cmake_dep googletest "$prefix" "$triple" -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON ;;
  esac
}

build_target() { # triple
  local triple=$1 prefix=$QOVRA_DEPS_ROOT/$1 libraries=("${SOURCES[@]}") name count=0
  [ -f "$prefix/.done" ] && return
  # No test or benchmark runs on the 32-bit target here, so it gets only what ships links.
  if [ "$triple" != i686-w64-mingw32 ]; then
    for name in "${BENCH_SOURCES[@]}"; do [ -z "$(srcdir "$name")" ] || libraries+=("$name"); done
    libraries+=(googletest)
  fi
  rm -rf "$prefix"; mkdir -p "$prefix/lib" "$prefix/include" "$QOVRA_DEPS_ROOT/build/$triple"
  for name in "${libraries[@]}"; do
    count=$((count + 1))
    qovra_log "building $name for $triple ($count of ${#libraries[@]} libraries)"
    qovra_keep_saying "building $name for $triple" build_library "$name" "$prefix" "$triple"
  done
  touch "$prefix/.done"
}

googletest_source() { # Debian ships the GoogleTest source itself; build it like the others.
  [ -d "$SRC/googletest-debian" ] || cp -a /usr/src/googletest "$SRC/googletest-debian"
}

# Two set-ups at once (a play beside a test run, two checkouts) build into the same folder: the
# second waits for the first instead of deleting what it is building, but only for the sources
# and the targets it needs, so a play goes on as soon as the 64-bit libraries are finished.
fetch_sources_once() {
  local lock
  exec {lock}> "$QOVRA_DEPS_ROOT.src.lock"
  qovra_wait_for_lock "$lock" "another set-up to finish fetching the libraries' sources into $SRC"
  fetch_sources
  googletest_source
  exec {lock}>&-
}

build_target_once() { # triple
  local lock
  [ -f "$QOVRA_DEPS_ROOT/$1/.done" ] && return
  exec {lock}> "$QOVRA_DEPS_ROOT.$1.lock"
  qovra_wait_for_lock "$lock" "another set-up to finish building the libraries for $1 in $QOVRA_DEPS_ROOT/$1"
  build_target "$1"
  exec {lock}>&-
}

fetch_sources_once
for triple in "${targets[@]}"; do build_target_once "$triple"; done
