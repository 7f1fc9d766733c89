#!/bin/bash
# The real program started as the menu's "Precise Tuning" action starts it
# (the desktop entry's own Exec line), under a private X server: its window
# stands where the classic one does, with the same size and the same pixels
# everywhere but in the readout field, which shows the precise mode's text.
# Usage: check-precise-start.sh <vadorir> <desktop file>
# Exits 77 (reported as skipped) when Xvfb or the X tools are missing.
set -u
exe=$1
desktop=$2
here=$(cd "$(dirname "$0")" && pwd)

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

# The precise action's command line, the program replaced by the one built.
exec_line=$(sed -n '/^\[Desktop Action precise\]/,/^\[/{s/^Exec=//p}' "$desktop" | head -n 1)
read -ra action <<<"$exec_line"
if [ ${#action[@]} -eq 0 ]; then
  echo "FAIL: $desktop has no Exec= for the precise action"
  exit 1
fi

scratch=$(mktemp -d) || exit 1
# shellcheck source=tests/app/xvfb-lib.sh
source "$here/xvfb-lib.sh"
trap 'xvfb_stop; rm -rf "$scratch"' EXIT
xvfb_start "$scratch" || exit 1

# The window above the ticker.
shoot() {
  xvfb_shoot "$1" "$2.window.png" && convert "$2.window.png" -crop 205x160+0+0 +repage "$2"
}

# Starts the program with the given arguments; leaves its settled shot in
# $scratch/NAME.png and its place and size in $scratch/NAME.geometry.
run() {
  local name=$1 win try
  shift
  env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR -u QT_STYLE_OVERRIDE LC_ALL=C.UTF-8 \
    XDG_RUNTIME_DIR="$scratch" HOME="$scratch" PULSE_SERVER="unix:$scratch/no-server" \
    JACK_NO_START_SERVER=1 bash -c 'exec "$@" >"'"$scratch/$name.log"'" 2>&1' vadorir "$exe" "$@" &
  xvfb_spawned+=("$!")
  local pid=$!
  if ! win=$(xvfb_window_of "$pid"); then
    echo "FAIL: vadorir $*: no window appeared; its output:"
    cat "$scratch/$name.log"
    return 1
  fi
  # Two shots half a second apart that agree: it has painted.
  shoot "$win" "$scratch/$name.0.png" || return 1
  for try in $(seq 30); do
    sleep 0.5
    shoot "$win" "$scratch/$name.$try.png" || return 1
    compare -metric AE "$scratch/$name.$((try - 1)).png" "$scratch/$name.$try.png" null: >/dev/null 2>&1 && break
  done
  cp "$scratch/$name.$try.png" "$scratch/$name.png"
  xdotool getwindowgeometry "$win" | sed -n 's/^ *\(Position\|Geometry\): *\([0-9x,]*\).*/\2/p' |
    paste -sd ' ' >"$scratch/$name.geometry"
  xvfb_stop_pid "$pid"
}

run classic || exit 1
run precise "${action[@]:1}" || exit 1

status=0
if [ "$(cat "$scratch/classic.geometry")" != "$(cat "$scratch/precise.geometry")" ]; then
  echo "FAIL: the precise window at '$(cat "$scratch/precise.geometry")', the classic one at '$(cat "$scratch/classic.geometry")'"
  status=1
fi
# The readout field, Edit1 at 0,48 161x15, blanked in both: the rest agrees.
for name in classic precise; do
  convert "$scratch/$name.png" -fill black -draw "rectangle 0,48 160,62" "$scratch/$name.rest.png"
  convert "$scratch/$name.png" -crop 161x15+0+48 +repage "$scratch/$name.readout.png"
done
if ! diff=$(compare -metric AE "$scratch/classic.rest.png" "$scratch/precise.rest.png" null: 2>&1); then
  echo "FAIL: outside the readout the precise window differs from the classic one in $diff pixels"
  status=1
fi
if compare -metric AE "$scratch/classic.readout.png" "$scratch/precise.readout.png" null: >/dev/null 2>&1; then
  echo "FAIL: started as '${action[*]}', the readout shows what the classic window shows"
  status=1
fi
[ $status -eq 0 ] && echo "the precise action's window is the classic one but for its readout"
exit $status
