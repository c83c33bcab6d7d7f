#!/usr/bin/env bash
# The set-up's apt steps beside other work on apt, played with stand-ins for apt-get, apt-cache,
# dpkg-query and sudo, and with apt's folders and dpkg's lock in a folder of the test's own:
# - a set-up started while another has written the source entry and still reads the lists waits
#   for it, then goes on with apt knowing the source packages, without reading them again; an
#   entry whose lists were never read is read;
# - a package that another apt is upgrading (unpacked) is not fetched: the set-up says once that
#   it waits for that apt, runs apt-get only once dpkg's lock is free, and only for what is then
#   still lacking;
# - while another apt reads the lists (the machine's daily update), holding their lock, the set-up
#   says once that it waits, updates only once the lock is free, and leaves apt's own wait only
#   what is left of its bound; held past that bound (QOVRA_APT_WAIT_LIMIT), it fails saying so.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$0")/steps.sh"
work=$(mktemp -d)
groups=()  # each step and the other apt run in sessions of their own, ended whole
trap 'for group in "${groups[@]}"; do kill -- "-$group" 2> /dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/etc/sources.list.d" "$work/lists" "$work/status"
printf 'Types: deb\nURIs: http://mirror.invalid/debian\nSuites: bookworm\nComponents: main\n' \
  > "$work/etc/sources.list.d/debian.sources"
touch "$work/dpkg-lock" "$work/apt-get.log"

stub() { printf '#!/bin/bash\n%s\n' "$2" > "$work/bin/$1"; chmod +x "$work/bin/$1"; }
stub sudo 'exec "$@"'
# apt knows the source packages once an update has read a deb-src entry; the test says when an
# update may finish, so that a second set-up starts while the first still reads the lists.
stub apt-cache "[ -f '$work/lists/Sources' ] && exec printf 'Package: libpng1.6\nVersion: 1.6.39-2\n'
echo 'E: Unable to find a source package for libpng1.6' >&2; exit 100"
# An update, as apt's, fails at once while another holds the lists' lock.
stub apt-get "echo \"\$*\" >> '$work/apt-get.log'
case \" \$* \" in
  *' update '*)
    python3 -c 'import fcntl, sys; fcntl.lockf(open(sys.argv[1], \"a\"), fcntl.LOCK_EX | fcntl.LOCK_NB)' \\
      '$work/lists/lock' 2> /dev/null || { echo 'E: Could not get lock $work/lists/lock' >&2; exit 100; }
    grep -rqs deb-src '$work/etc' || exit 0
    touch '$work/reading'
    for _ in \$(seq 600); do [ -f '$work/update-may-finish' ] && break; sleep 0.1; done
    touch '$work/lists/Sources' ;;
  *' install '*)
    for p; do case \$p in -*|install|DPkg*) ;; *) echo 'install ok installed' > '$work/status/'\$p ;; esac; done ;;
esac"
stub dpkg-query "cat '$work/status/'\"\${!#}\" 2> /dev/null || printf 'install ok installed'"

# step NAME COMMANDS: runs COMMANDS in the background in a shell holding the set-up's apt steps,
# pointed at the test's folder; its output goes to NAME.out.
step() {
  PATH="$work/bin:$PATH" setsid bash -c '
    set -euo pipefail
    . "$1/tools/env.sh"
    . "$1/tools/apt.sh"
    APT_ETC=$2/etc APT_LISTS=$2/lists DPKG_LOCK=$2/dpkg-lock
    eval "$3"' _ "$root" "$work" "$2" > "$work/$1.out" 2>&1 &
  groups+=($!)
}

# finish NAME PID: the step ended with 0.
finish() {
  local status=0
  wait_until "$1 to end" 60 "ended $2"
  wait "$2" || status=$?
  [ "$status" = 0 ] || fail "$1 ended with $status"
}

# Two set-ups at once on a machine where apt knows no source package.
went_on='[ -f "$APT_LISTS/Sources" ] && echo "went on knowing the sources" || echo "went on before the lists were read"'
step first "ensure_source_lists; $went_on"
first=$!
wait_until "the first set-up to read the lists" 60 '[ -f "$work/reading" ]'
step second "ensure_source_lists; $went_on"
second=$!
wait_until "the second set-up to wait or go on" 60 "grep -qs 'waiting for' '$work/second.out' || ended $second"
ended "$second" && fail "the second set-up went on while the first still read the lists"
touch "$work/update-may-finish"
finish "the first set-up" "$first"
finish "the second set-up" "$second"
for name in first second; do
  grep -qx "went on knowing the sources" "$work/$name.out" || fail "the $name set-up went on before apt knew the sources"
done
updates=$(grep -c update "$work/apt-get.log" || true)
[ "$updates" = 1 ] || fail "the lists were read $updates times, not once"
rm "$work"/*.out
: > "$work/apt-get.log"

# An entry whose lists were never read (a set-up ended during its update) is read, not trusted.
rm "$work/lists/Sources"
step again "ensure_source_lists; $went_on"
finish "the set-up after an unread entry" $!
grep -qx "went on knowing the sources" "$work/again.out" || fail "the set-up trusted an entry whose lists were never read"
rm "$work"/*.out
: > "$work/apt-get.log"

# other_apt_holds FILE: another apt takes the lock FILE as apt does (fcntl), and holds it until
# $work/other-apt-done is made (100 s at most); sets other_apt.
other_apt_holds() {
  rm -f "$work/other-apt-holds" "$work/other-apt-done"
  setsid python3 -c '
import fcntl, os, sys, time
lock = open(sys.argv[1], "a")
fcntl.lockf(lock, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
deadline = time.time() + 100
while not os.path.exists(sys.argv[3]) and time.time() < deadline:
    time.sleep(0.1)' "$1" "$work/other-apt-holds" "$work/other-apt-done" &
  other_apt=$!
  groups+=("$other_apt")
  wait_until "the other apt to take ${1##*/}" 60 '[ -f "$work/other-apt-holds" ]'
}

# Another apt upgrades wine64 and holds dpkg's lock, while sox is lacking.
echo 'install ok unpacked' > "$work/status/wine64"
echo 'unknown ok not-installed' > "$work/status/sox"
other_apt_holds "$work/dpkg-lock"
step beside 'install_packages; echo "went on"'
beside=$!
wait_until "the set-up to wait for the other apt or go on" 60 "grep -qs 'waiting for another apt' '$work/beside.out' || ended $beside"
[ -s "$work/apt-get.log" ] && fail "apt-get ran while another apt upgraded wine64"
ended "$beside" && fail "the set-up ended while another apt upgraded wine64"
echo 'install ok installed' > "$work/status/wine64"
touch "$work/other-apt-done"
wait "$other_apt"
finish "the set-up beside another apt" "$beside"
grep -q 'install.* sox$' "$work/apt-get.log" || fail "the lacking sox was not installed"
grep -q wine64 "$work/apt-get.log" && fail "wine64, upgraded by the other apt, was fetched again"
said=$(grep -c 'waiting for another apt' "$work/beside.out" || true)
[ "$said" = 1 ] || fail "the set-up said $said times that it waits for another apt, not once"
rm "$work"/*.out
: > "$work/apt-get.log"

# Another apt reads the lists, while sox is lacking. The set-up waits at least 2 s of its 100, so
# apt's own wait for dpkg's lock is left at most 98.
echo 'unknown ok not-installed' > "$work/status/sox"
touch "$work/lists/lock"
other_apt_holds "$work/lists/lock"
QOVRA_APT_WAIT_LIMIT=100 step reading 'install_packages; echo "went on"'
reading=$!
wait_until "the set-up to wait for the lists' lock or go on" 60 "grep -qs 'waiting for another apt' '$work/reading.out' || ended $reading"
ended "$reading" && fail "the set-up ended while another apt read the lists"
sleep 2
[ -s "$work/apt-get.log" ] && fail "apt-get ran while another apt read the lists"
touch "$work/other-apt-done"
wait "$other_apt"
finish "the set-up beside another apt's update" "$reading"
grep -q 'install.* sox$' "$work/apt-get.log" || fail "the lacking sox was not installed after the update"
said=$(grep -c 'waiting for another apt to finish reading the package lists (it holds .*/lists/lock)' "$work/reading.out" || true)
[ "$said" = 1 ] || fail "the set-up said $said times that it waits for another apt's update of the lists, not once"
timeout=$(sed -n 's/.*DPkg::Lock::Timeout=\([0-9]*\) .*install.*/\1/p' "$work/apt-get.log")
[ -n "$timeout" ] && [ "$timeout" -le 98 ] \
  || fail "apt's own wait for dpkg's lock was given '$timeout' s, not what the set-up's bound of 100 s had left"
rm "$work"/*.out
: > "$work/apt-get.log"

# The lists' lock held past the set-up's bound: it fails, naming the lock and the bound, and never
# updates.
echo 'unknown ok not-installed' > "$work/status/sox"
other_apt_holds "$work/lists/lock"
QOVRA_APT_WAIT_LIMIT=2 step bound 'install_packages; echo "went on"'
bound=$!
wait_until "the set-up to give up its wait for the lists' lock" 60 "ended $bound"
status=0
wait "$bound" || status=$?
[ "$status" != 0 ] || fail "the set-up went on while another apt held the lists' lock past its bound"
tail -n 1 "$work/bound.out" | grep -qE '^waited [0-9]+ s for another apt to finish reading the package lists; it still holds .*/lists/lock, and a set-up waits 2 s in all for other apt programs \(QOVRA_APT_WAIT_LIMIT\)$' \
  || fail "the set-up held past its bound ended with $status without saying so"
grep -q update "$work/apt-get.log" && fail "the lists were updated while another apt held their lock"
touch "$work/other-apt-done"
wait "$other_apt"
echo "a set-up waited for the other set-up's lists, for another apt's upgrade and for another apt's update, then went on; held past its bound it said so"
