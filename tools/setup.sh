#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs, and nothing when it is all there already:
# the packages, the cross-built libraries for both targets, and the pinned Wine prefix.
set -euo pipefail
. "$(dirname "$0")/env.sh"

PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 xvfb xauth xdotool
  x11-apps imagemagick libz-mingw-w64-dev googletest fonts-ipafont-gothic
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good sox libsox-fmt-all vorbis-tools lame
  libtheora-bin gstreamer1.0-tools cmake ninja-build make dpkg-dev python3 libasound2-plugins nasm
  libgl1-mesa-dri)  # Mesa's software OpenGL, through which Wine's Direct3D draws here

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || echo "$p"
  done
}

install_packages() {
  if [ -n "$(missing_packages)" ]; then qovra_with_apt_lock install_missing_packages; fi
}

install_missing_packages() {
  local missing
  mapfile -t missing < <(missing_packages)  # again: a set-up waited for may have installed them
  [ ${#missing[@]} -eq 0 ] && return
  qovra_log "installing ${missing[*]}"
  qovra_apt_get update -q
  qovra_apt_get install -y -q --no-install-recommends "${missing[@]}"
}

# With no sound card, a null ALSA device still lets DirectSound come up under Wine.
null_sound_device() {
  [ -e /proc/asound/cards ] && grep -q '^ *[0-9]' /proc/asound/cards && return
  [ -f "$HOME/.asoundrc" ] && return
  printf 'pcm.!default { type null }\n' > "$HOME/.asoundrc"
}

# Caches of older recipes go once nothing has used them for two weeks; a cache in use
# (another checkout, another branch) is touched by every set-up that uses it and stays.
drop_stale_caches() {
  local current; current=$(qovra_deps_root)
  touch "$current" "$WINEPREFIX"
  find "$QOVRA_CACHE" -mindepth 1 -maxdepth 1 \( -name 'deps-*' -o -name 'wine-*' \) -mtime +14 \
    -exec rm -rf {} +
}

mkdir -p "$QOVRA_CACHE"
install_packages
null_sound_device
"$QOVRA_ROOT/tools/deps.sh" "$@"
"$QOVRA_ROOT/tools/wineprefix.sh"
drop_stale_caches
