#!/bin/bash
# The window keeps its own look whatever the desktop asks for: under the
# Adwaita styles GNOME users set (QT_STYLE_OVERRIDE), a -style argument, and a
# platform theme with a dark palette, a bold slanted font and a style of its
# own (Qt's KDE theme, reading a kdeglobals of the test's), the real program
# under a private X server shows the very pixels of a plain start, which
# draws with Fusion.
# Usage: check-own-style.sh <vadorir> <Qt's styles plugin folder>
# Exits 77 (reported as skipped) when Xvfb, the X tools or the Adwaita styles
# (Debian: adwaita-qt6) are missing.
set -u
exe=$1
styles=$2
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
if ! compgen -G "$styles/adwaita*.so" >/dev/null; then
  echo "SKIP: Qt has no Adwaita style in $styles (scripts/install-deps.sh test installs adwaita-qt6)"
  exit 77
fi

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

# A dark KDE desktop with a large bold italic serif font and a style of its own.
mkdir -p "$scratch/kde" || exit 1
cat >"$scratch/kde/kdeglobals" <<'KDE'
[General]
font=DejaVu Serif,14,-1,5,75,1,0,0,0,0
widgetStyle=Adwaita-Dark
[Colors:Window]
BackgroundNormal=32,32,32
ForegroundNormal=200,200,200
[Colors:Button]
BackgroundNormal=48,48,48
ForegroundNormal=200,200,200
[Colors:View]
BackgroundNormal=16,16,16
ForegroundNormal=200,200,200
[Colors:Selection]
BackgroundNormal=200,0,200
ForegroundNormal=0,0,0
KDE
kde="QT_QPA_PLATFORMTHEME=kde KDE_SESSION_VERSION=5 XDG_CONFIG_HOME=$scratch/kde"

# Each case: a name for the files, the environment and the arguments.
cases=(
  "plain||"
  "adwaita|QT_STYLE_OVERRIDE=Adwaita|"
  "adwaita-dark|QT_STYLE_OVERRIDE=Adwaita-Dark|"
  "adwaita-highcontrastinverse|QT_STYLE_OVERRIDE=Adwaita-HighContrastInverse|"
  "style-argument||-style Adwaita-Dark"
  "kde-theme|$kde|"
  "kde-theme-and-override|$kde QT_STYLE_OVERRIDE=Adwaita-HighContrastInverse|"
)

# The window above the ticker, whose caption moves on by itself.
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
  IFS='|' read -r name envs args <<<"$c"
  read -ra argv <<<"$args"
  read -ra settings <<<"$envs"
  env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR -u QT_STYLE_OVERRIDE -u QT_QPA_PLATFORMTHEME \
    -u XDG_CURRENT_DESKTOP -u KDE_SESSION_VERSION -u DBUS_SESSION_BUS_ADDRESS LC_ALL=C.UTF-8 \
    XDG_RUNTIME_DIR="$scratch" HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" \
    PULSE_SERVER="unix:$scratch/no-server" JACK_NO_START_SERVER=1 "${settings[@]}" \
    bash -c 'exec "$@" >"'"$scratch/$name.log"'" 2>&1' vadorir "$exe" "${argv[@]}" &
  xvfb_spawned+=("$!")
  pid=$!
  if ! win=$(xvfb_window_of "$pid"); then
    echo "FAIL: $envs vadorir $args: no window appeared on the X display; its output:"
    cat "$scratch/$name.log"
    status=1
    continue
  fi
  settle "$win" "$scratch/$name-settle"
  shoot "$win" "$scratch/$name.png" || { echo "FAIL: $name: no screenshot"; status=1; }
  xvfb_stop_pid "$pid"
  if [ "$name" != plain ] && [ -f "$scratch/plain.png" ] && [ -f "$scratch/$name.png" ]; then
    if ! diff=$(compare -metric AE "$scratch/plain.png" "$scratch/$name.png" null: 2>&1); then
      echo "FAIL: $envs vadorir $args: the window differs from the plain start in $diff pixels"
      [ -n "${VADORIR_SHOT:-}" ] && cp "$scratch/$name.png" "$VADORIR_SHOT-$name.png"
      status=1
    fi
  fi
done
[ -n "${VADORIR_SHOT:-}" ] && [ -f "$scratch/plain.png" ] && cp "$scratch/plain.png" "$VADORIR_SHOT-plain.png"
[ $status -eq 0 ] && echo "the window draws the same under every desktop style and theme"
exit $status
