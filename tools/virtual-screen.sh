# Sourced: start_virtual_screen starts Xvfb (depth 24) and one persistent wineserver;
# stop_virtual_screen ends both. Callers trap EXIT so they stop on failure or interrupt too.
start_virtual_screen() {
  # Xvfb picks a free display itself and writes its number once it accepts clients, so runs
  # started side by side never share a screen.
  local number
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3> "$number" > /dev/null 2>&1 &
  QOVRA_XVFB_PID=$!
  for _ in $(seq 100); do grep -q . "$number" && break; sleep 0.1; done
  export DISPLAY=:$(head -n 1 "$number")
  rm -f "$number"
  "$QOVRA_WINESERVER" -p
  # The first program of a new wineserver brings up Wine's own services; let that happen
  # once here rather than inside a timed test.
  timeout 60 "$QOVRA_WINE" cmd.exe /c exit > /dev/null 2>&1 || true
}

stop_virtual_screen() {
  "$QOVRA_WINESERVER" -k 2>/dev/null || true
  "$QOVRA_WINESERVER" -w 2>/dev/null || true
  [ -n "${QOVRA_XVFB_PID:-}" ] && kill "$QOVRA_XVFB_PID" 2>/dev/null || true
  wait "${QOVRA_XVFB_PID:-}" 2>/dev/null || true
}
