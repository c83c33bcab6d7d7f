#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs, and nothing when it is all there already:
# the packages, the cross-built libraries for both targets, and the pinned Wine prefix.
set -euo pipefail
. "$(dirname "$0")/env.sh"

PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 xvfb xauth xdotool
  x11-apps imagemagick libz-mingw-w64-dev googletest fonts-ipafont-gothic
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good sox libsox-fmt-all vorbis-tools lame
  cmake ninja-build make dpkg-dev python3 libasound2-plugins nasm)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  qovra_log "installing ${missing[*]}"
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# With no sound card, a null ALSA device still lets DirectSound come up under Wine.
null_sound_device() {
  [ -e /proc/asound/cards ] && grep -q '^ *[0-9]' /proc/asound/cards && return
  [ -f "$HOME/.asoundrc" ] && return
  printf 'pcm.!default { type null }\n' > "$HOME/.asoundrc"
}

# Older recipes' caches are of no further use.
drop_stale_caches() {
  local d stale=("$QOVRA_CACHE"/deps-*)
  # A checkout with a prefix of its own leaves the shared prefixes to the checkouts using them.
  [ -n "${QOVRA_WINEPREFIX:-}" ] || stale+=("$QOVRA_CACHE"/wine-*)
  for d in "${stale[@]}"; do
    [ -e "$d" ] || continue
    [ "$d" = "$QOVRA_DEPS_ROOT" ] || [ "$d" = "$QOVRA_DEFAULT_WINEPREFIX" ] || rm -rf "$d"
  done
}

mkdir -p "$QOVRA_CACHE"
install_packages
null_sound_device
drop_stale_caches
"$QOVRA_ROOT/tools/deps.sh" "$@"
"$QOVRA_ROOT/tools/wineprefix.sh"
