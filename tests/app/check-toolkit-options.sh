#!/bin/bash
# The toolkit's own command-line options must not reach it: the real program
# is started under a private X server with and without them, and its window
# must stand at the same place, with the same size and the same pixels. The
# toolkit's environment settings still work: QT_SCALE_FACTOR=2 doubles it,
# and QT_QPA_PLATFORM=offscreen keeps it off the X display.
# Usage: check-toolkit-options.sh <vadorir>
# Exits 77 (reported as skipped) when Xvfb or the X tools are missing.
set -u
exe=$1
here=$(cd "$(dirname "$0")" && pwd)

# A build that may start no servers of its own skips it (a package build).
if [[ ${VADORIR_NO_TEST_SERVERS:-0} == 1 ]]; then
  echo "SKIP: this build starts no test servers (VADORIR_NO_TEST_SERVERS=1)"
  exit 77
fi
for tool in Xvfb xdotool import convert compare; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found (scripts/install-deps.sh test installs it)"
    exit 77
  fi
done

# In namespaces of its own: no other run sees its X server, and it goes
# with the check however the check ends.
# shellcheck source=scripts/testbed-lib.sh
source "$here/../../scripts/testbed-lib.sh"
testbed_isolate "$0" "$@"

scratch=$(mktemp -d) || exit 1
# shellcheck source=tests/app/xvfb-lib.sh
source "$here/xvfb-lib.sh"
trap 'xvfb_stop; rm -rf "$scratch"' EXIT
xvfb_start "$scratch" || exit 1

# Each case: a name for the files, the environment, the arguments, and the
# window's place and size on the screen ("none": the program runs but shows no
# window there). Every case at the plain size must also show the plain start's
# pixels.
plain="232,89 205x195"
cases=(
  "plain|||$plain"
  "geometry||-geometry 10x10+0+0|$plain"
  "mirrored||-reverse|$plain"
  # Fusion is the toolkit's default here; the Windows style draws other
  # buttons, check boxes and track bar, so it shows whether -style is heard.
  "styled||-style fusion|$plain"
  "windows-style||-style windows|$plain"
  "all||-geometry 10x10+0+0 -reverse -style windows -platform offscreen|$plain"
  "scaled|QT_SCALE_FACTOR=2|-geometry 10x10+0+0|464,178 410x390"
  "offscreen|QT_QPA_PLATFORM=offscreen||none"
)

# The window above the ticker.
shoot() {
  xvfb_shoot "$1" "$2.window.png" && convert "$2.window.png" -crop 205x160+0+0 +repage "$2"
}

# Waits (up to 15 s on a busy machine) until the window above the ticker
# looks the same in two shots in a row.
settle() {
  local win=$1 base=$2 try
  shoot "$win" "$base.0.png" || return 0
  for try in $(seq 30); do
    sleep 0.5
    shoot "$win" "$base.$try.png" || return 0
    compare -metric AE "$base.$((try - 1)).png" "$base.$try.png" null: >/dev/null 2>&1 && return 0
  done
}

status=0
for c in "${cases[@]}"; do
  IFS='|' read -r name envs args expected <<<"$c"
  read -ra argv <<<"$args"
  read -ra settings <<<"$envs"
  # No sound server to be found: every start shows the same device caption
  # at once, however busy the machine.
  env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR -u QT_STYLE_OVERRIDE LC_ALL=C.UTF-8 \
    XDG_RUNTIME_DIR="$scratch" HOME="$scratch" PULSE_SERVER="unix:$scratch/no-server" \
    JACK_NO_START_SERVER=1 "${settings[@]}" \
    bash -c 'exec "$@" >"'"$scratch/$name.log"'" 2>&1' vadorir "$exe" "${argv[@]}" &
  xvfb_spawned+=("$!")
  pid=$!
  if [ "$expected" = none ]; then
    sleep 3
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "FAIL: $envs vadorir $args: the program ended; its output:"
      cat "$scratch/$name.log"
      status=1
    elif xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then
      echo "FAIL: $envs vadorir $args: a window appeared on the X display"
      status=1
    fi
    xvfb_stop_pid "$pid"
    continue
  fi
  if ! win=$(xvfb_window_of "$pid"); then
    echo "FAIL: vadorir $args: no window appeared on the X display; its output:"
    cat "$scratch/$name.log"
    status=1
    continue
  fi
  # Let it paint: the window's pixels once two shots half a second apart
  # agree (the ticker, whose captions change, is cut off below).
  settle "$win" "$scratch/$name-settle"
  geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/^ *\(Position\|Geometry\): *\([0-9x,]*\).*/\2/p' | paste -sd ' ')
  if [ "$geometry" != "$expected" ]; then
    echo "FAIL: $envs vadorir $args: window at '$geometry', expected '$expected'"
    status=1
  fi
  if [ "$expected" != "$plain" ]; then
    xvfb_stop_pid "$pid"
    continue
  fi
  shoot "$win" "$scratch/$name.png" || { echo "FAIL: vadorir $args: no screenshot"; status=1; }
  xvfb_stop_pid "$pid"
  if [ "$name" != plain ] && [ -f "$scratch/plain.png" ] && [ -f "$scratch/$name.png" ]; then
    if ! diff=$(compare -metric AE "$scratch/plain.png" "$scratch/$name.png" null: 2>&1); then
      echo "FAIL: vadorir $args: the window differs from the plain start in $diff pixels"
      status=1
    fi
  fi
done
[ $status -eq 0 ] && echo "the window is the same with every toolkit option"
exit $status
