# Sourced by the set-up: what it asks of apt, the Debian packages it installs and the source
# packages the libraries are built from, taking turns with other set-ups and waiting for any
# other apt at work. Kept out of tools/deps.sh, whose text keys the libraries' cache.

PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 xvfb xauth xdotool
  x11-apps imagemagick libz-mingw-w64-dev googletest fonts-ipafont-gothic
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good sox libsox-fmt-all vorbis-tools lame
  libtheora-bin gstreamer1.0-tools cmake ninja-build make dpkg-dev python3 libasound2-plugins nasm
  libgl1-mesa-dri)  # Mesa's software OpenGL, through which Wine's Direct3D draws here

# Where apt keeps its sources and lists, and the lock of whichever apt is changing packages; a
# test points them at a folder of its own.
APT_ETC=/etc/apt
APT_LISTS=/var/lib/apt/lists
DPKG_LOCK=/var/lib/dpkg/lock-frontend

# How long, in seconds, a set-up waits in all for other apt programs to let go of apt's locks: its
# own waits and apt's own wait for dpkg's lock share it.
APT_WAIT_LEFT=${QOVRA_APT_WAIT_LIMIT:-1800}

# Runs apt-get as root, waiting for dpkg's lock (another apt at work) rather than failing on it,
# for what is left of the set-up's bound.
apt_get() {
  qovra_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$APT_WAIT_LEFT" "$@"
}

# apt-get update fails at once on the lists' lock, whatever DPkg::Lock::Timeout says (a machine's
# daily update of its lists holds it): the set-up waits for it, and again if another took it
# between that wait and the update.
update_lists() {
  until wait_for_other_apt "$APT_LISTS/lock" "to finish reading the package lists" && apt_get update -q; do
    apt_lock_held "$APT_LISTS/lock" || return 1
  done
}

# Runs a command while holding the package lock of this machine's set-ups: two set-ups at once
# install and update one after the other, whatever caches they use. The lock is taken on apt's
# own lists folder, which every user can open and apt itself never flocks.
with_apt_lock() {
  local lock
  exec {lock}< "$APT_LISTS"
  qovra_wait_for_lock "$lock" "another set-up to finish with apt"
  "$@"
  exec {lock}>&-
}

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || echo "$p"
  done
}

install_packages() {
  if [ -n "$(missing_packages)" ]; then with_apt_lock install_missing_packages; fi
}

install_missing_packages() {
  local missing
  # A package another apt upgrades shows as unpacked or half-configured until it has done.
  wait_for_other_apt "$DPKG_LOCK" "to finish"
  mapfile -t missing < <(missing_packages)  # again: what was waited for may have installed them
  [ ${#missing[@]} -eq 0 ] && return
  qovra_log "installing ${missing[*]}"
  update_lists
  apt_get install -y -q --no-install-recommends "${missing[@]}"
}

# apt_lock_held FILE: apt takes its locks with fcntl, which flock neither sees nor waits for: the
# kernel's table of locks (device major:minor:inode) tells whether anyone holds FILE.
apt_lock_held() {
  local dev inode
  read -r dev inode < <(stat -c '%d %i' "$1" 2> /dev/null) || return 1
  grep -q " $(printf '%02x:%02x' $((dev >> 8 & 0xfff)) $((dev & 0xff | dev >> 12 & 0xfff00))):$inode " /proc/locks
}

# wait_for_other_apt LOCK WHY: while another apt holds LOCK, says once that it waits for it to do
# WHY (and once a minute after), for what is left of the set-up's bound; fails once that is spent.
wait_for_other_apt() {
  apt_lock_held "$1" || return 0
  local start=$SECONDS
  qovra_log "waiting for another apt $2 (it holds $1)" >&2
  qovra_keep_saying "waiting for another apt $2" wait_while_apt_lock_held "$1" >&2
  APT_WAIT_LEFT=$((APT_WAIT_LEFT > SECONDS - start ? APT_WAIT_LEFT - (SECONDS - start) : 0))
  apt_lock_held "$1" || return 0
  echo "waited $((SECONDS - start)) s for another apt $2; it still holds $1, and a set-up waits" \
    "${QOVRA_APT_WAIT_LIMIT:-1800} s in all for other apt programs (QOVRA_APT_WAIT_LIMIT)" >&2
  exit 1
}

wait_while_apt_lock_held() {
  local end=$((SECONDS + APT_WAIT_LEFT))
  while apt_lock_held "$1" && [ "$SECONDS" -lt "$end" ]; do sleep 1; done
}

# apt knows the source packages once it shows one the libraries are built from. An entry alone
# does not tell: another set-up may have written it and still be reading the lists under the lock.
knows_sources() { [[ $(apt-cache showsrc --only-source libpng1.6 2> /dev/null) == *Package:* ]]; }

ensure_source_lists() {
  if ! knows_sources; then with_apt_lock add_source_lists; fi
}

add_source_lists() {
  knows_sources && return  # another set-up read them while this one waited
  has_source_entry || write_source_entry
  update_lists
}

# A deb-src line, or a Types line naming deb-src (as the entry written below does).
has_source_entry() { grep -rqsE '^deb-src|^Types:.*\<deb-src\>' "$APT_ETC/sources.list" "$APT_ETC/sources.list.d/"; }

write_source_entry() {
  # Only the main suite: the security mirror does not serve every source it lists.
  local uri; uri=$(awk '/^URIs:/ {print $2; exit}' "$APT_ETC/sources.list.d/debian.sources" 2>/dev/null)
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "${uri:-http://deb.debian.org/debian}" | qovra_as_root tee "$APT_ETC/sources.list.d/qovra-src.sources" > /dev/null
}
