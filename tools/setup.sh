#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs, and nothing when it is all there already:
# the packages, the cross-built libraries for both targets, and the pinned Wine prefix.
set -euo pipefail
. "$(dirname "$0")/env.sh"
. "$QOVRA_ROOT/tools/apt.sh"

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
ensure_source_lists
null_sound_device
"$QOVRA_ROOT/tools/deps.sh" "$@"
"$QOVRA_ROOT/tools/wineprefix.sh"
drop_stale_caches
