# Sourced by the set-up, play and test scripts: where the caches live and how Wine is started.
QOVRA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QOVRA_CACHE=${QOVRA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qovra}
QOVRA_JOBS=${QOVRA_JOBS:-$(nproc)}
QOVRA_WINE_KEY=$(cat "$QOVRA_ROOT/tools/wineprefix.sh" | sha256sum | cut -c1-12)
# QOVRA_WINEPREFIX lets side-by-side checkouts keep their wineservers apart.
QOVRA_DEFAULT_WINEPREFIX=$QOVRA_CACHE/wine-$QOVRA_WINE_KEY
export WINEPREFIX=${QOVRA_WINEPREFIX:-$QOVRA_DEFAULT_WINEPREFIX}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
export LANG=C.UTF-8 LC_ALL=C.UTF-8
QOVRA_WINE=/usr/lib/wine/wine64
QOVRA_WINESERVER=/usr/lib/wine/wineserver64
[ -x "$QOVRA_WINESERVER" ] || QOVRA_WINESERVER=$(command -v wineserver || echo wineserver)
# Wine's own Windows programs and libraries: what a Wine process maps from here is Wine's.
QOVRA_WINE_IMAGES=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

qovra_log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }

# qovra_command_line PROCESS: its command line, arguments separated by spaces; empty, and silent,
# once the process has ended (the error output goes first, so the failed read says nothing).
qovra_command_line() { tr '\0' ' ' 2> /dev/null < "/proc/$1/cmdline" | sed 's/ *$//'; }

# qovra_processes_marked NAME=VALUE: the processes whose environment holds it, an id a line; one
# that has ended has no environment left, so it is not among them.
qovra_processes_marked() { grep -lzxF "$1" /proc/[0-9]*/environ 2> /dev/null | cut -d/ -f3 || true; }

# Runs a command as root: directly when we are root, else through sudo.
qovra_as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# qovra_keep_saying WHAT COMMAND...: runs COMMAND and, while it runs, says once a minute that
# it is still WHAT, so that no long step is silent. The ticker ends with COMMAND, or within a
# second of this shell ending on an error. It waits with a read on a pipe of its own rather than
# with sleep, so that no process outlives it holding the caller's output or locks.
qovra_keep_saying() {
  local what=$1 parent=$BASHPID ticker status
  shift
  ( exec {nap}<> <(:)
    start=$EPOCHSECONDS next=$((EPOCHSECONDS + 60))
    while kill -0 "$parent" 2> /dev/null; do
      read -r -t 1 -u "$nap" || true
      [ "$EPOCHSECONDS" -lt "$next" ] && continue
      qovra_log "still $what ($(( (EPOCHSECONDS - start) / 60 )) min)"
      next=$((next + 60))
    done ) &
  ticker=$!
  "$@"; status=$?  # under set -e a failure ends the shell here, and the ticker with it
  kill "$ticker" 2> /dev/null || true
  wait "$ticker" 2> /dev/null || true
  return $status
}

# qovra_wait_for_lock FD WHAT [-s]: takes the lock on the open file FD (shared with -s), saying
# what it waits for when another holds it.
qovra_wait_for_lock() {
  local fd=$1 what=$2
  shift 2
  flock -n "$@" "$fd" && return
  qovra_log "waiting for $what" >&2
  qovra_keep_saying "waiting for $what" flock "$@" "$fd" >&2
}

# The folder of the cross-built libraries, named by tools/deps.sh after what they are built from.
qovra_deps_root() { "$QOVRA_ROOT/tools/deps.sh" --root; }
