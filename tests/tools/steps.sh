# Sourced by the set-up tests, which run set-up steps in the background, each writing to
# $work/NAME.out, beside stand-ins that may keep a log in $work/NAME.log.

# fail WHAT: ends the test, saying what failed and what each step and stand-in wrote.
fail() {
  local file
  echo "FAIL: $*" >&2
  for file in "$work"/*.out "$work"/*.log; do
    [ -f "$file" ] || continue
    echo "${file##*/} holds:"
    sed 's/^/  /' "$file"
  done >&2
  exit 1
}

# wait_until WHAT SECONDS CONDITION: polls CONDITION for at most SECONDS.
wait_until() {
  local deadline=$((SECONDS + $2))
  until eval "$3"; do
    [ $SECONDS -lt $deadline ] || fail "waited $2 s for $1"
    sleep 0.1
  done
}

ended() { ! kill -0 "$1" 2> /dev/null; }
