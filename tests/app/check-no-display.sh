#!/bin/bash
# The tuner started where it has no display to open its window on: from a
# console, over ssh without X forwarding, with a stale DISPLAY, or in a Wayland
# session on a system without Qt's Wayland platform. It says so in one line on
# standard error, what it needs (a graphical session, or the qt6-wayland
# package when that is what is missing), then Qt's own reason on a second
# line, and exits 1 (not the toolkit's abort, whose advice is to reinstall
# it). The offscreen platform, which needs no display, still shows the window.
# A copy of the program whose Qt finds only the X11 and offscreen platform
# plugins (a qt.conf beside it) stands for a system without qt6-wayland.
# Usage: check-no-display.sh <vadorir> <xcb plugin> <offscreen plugin>
set -u
exe=$1
xcb_plugin=$2
offscreen_plugin=$3

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/bare/bin" "$scratch/bare/plugins/platforms" || exit 1
cp "$exe" "$scratch/bare/bin/vadorir" || exit 1
ln -s "$xcb_plugin" "$offscreen_plugin" "$scratch/bare/plugins/platforms/" || exit 1
printf '[Paths]\nPlugins = %s\n' "$scratch/bare/plugins" >"$scratch/bare/bin/qt.conf"
bare=$scratch/bare/bin/vadorir

# A display number no X server here answers on.
n=917
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
stale=":$n"

session='vadorir: cannot open a display: it needs a graphical session (X11 or Wayland)'
plugin="vadorir: cannot open a display: Qt's Wayland platform is missing; install the qt6-wayland package"
# Qt's words for the platforms it tried, as the second line carries them.
no_x="could not connect to display"
no_wayland="Failed to create wl_display"
no_plugin='Could not find the Qt platform plugin "wayland"'

# Each case: a name, the program (the real one, or the copy without the
# Wayland plugin), the environment it starts in (nothing of the caller's
# display, platform or sound server is kept), and what it must do: "session"
# or "plugin" (that first line, then "vadorir: Qt: " with each of the reasons
# that follow, separated by ~, in that order; exit 1, nothing on standard
# output) or "window" (it keeps running and draws its whole window, 205x195).
cases=(
  "no display at all|$exe||session|$no_x"
  "an unreachable X display|$exe|DISPLAY=$stale|session|$no_x $stale"
  "an unreachable Wayland display|$exe|WAYLAND_DISPLAY=$scratch/wayland-0|session|$no_wayland~$no_x"
  "X asked for, unreachable|$exe|QT_QPA_PLATFORM=xcb DISPLAY=$stale|session|$no_x $stale"
  "Wayland asked for, none there|$exe|QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=$scratch/wayland-0|session|$no_wayland"
  "a Wayland session without XWayland|$exe|XDG_SESSION_TYPE=wayland|session|$no_wayland~$no_x"
  "no Wayland plugin, Wayland asked for|$bare|QT_QPA_PLATFORM=wayland|plugin|$no_plugin"
  "no Wayland plugin, a Wayland session|$bare|XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=$scratch/wayland-0|plugin|$no_plugin~$no_x"
  "no Wayland plugin, no display at all|$bare||session|$no_x"
  "offscreen, no display|$exe|QT_QPA_PLATFORM=offscreen|window|"
  "offscreen, an unreachable X display|$exe|QT_QPA_PLATFORM=offscreen DISPLAY=$stale|window|"
  "no Wayland plugin, offscreen|$bare|QT_QPA_PLATFORM=offscreen|window|"
)

status=0
fail() { echo "FAIL: $name: $*"; status=1; }
for c in "${cases[@]}"; do
  IFS='|' read -r name program envs expected reasons <<<"$c"
  read -ra settings <<<"$envs"
  run=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QT_LOGGING_RULES
       -u PULSE_SERVER LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$scratch" HOME="$scratch"
       "${settings[@]}")
  if [ "$expected" != window ]; then
    "${run[@]}" timeout 20 "$program" >"$scratch/out" 2>"$scratch/err" </dev/null
    rc=$?
    [ $rc -eq 1 ] || fail "exit status $rc, not 1"
    first=$session
    [ "$expected" = plugin ] && first=$plugin
    # The reasons in their order, each Qt's own words within the line.
    pattern="vadorir: Qt: "
    IFS='~' read -ra parts <<<"$reasons"
    for part in "${parts[@]}"; do pattern+="*$part*"; done
    # shellcheck disable=SC2053  # the pattern is meant to match as one
    if [ "$(wc -l <"$scratch/err")" -ne 2 ] || [ "$(head -n 1 "$scratch/err")" != "$first" ] ||
       [[ $(sed -n 2p "$scratch/err") != $pattern ]]; then
      fail "standard error is not the two lines '$first' and '$pattern'; it holds:"
      cat "$scratch/err"
    fi
    [ -s "$scratch/out" ] && { fail "it wrote to standard output:"; cat "$scratch/out"; }
    continue
  fi
  # The toolkit's account of its painting: the window's whole area is drawn
  # and handed to the platform, as it is put on screen.
  "${run[@]}" QT_LOGGING_RULES='qt.widgets.painting=true' \
    "$program" >"$scratch/out" 2>"$scratch/err" </dev/null &
  pid=$!
  shown=""
  for ((i = 0; i < 100; ++i)); do
    if grep -q 'Flushing QRegion(0,0 205x195) of TForm1' "$scratch/err"; then
      shown=yes
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 0.5
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    fail "the program ended (status $?); its output:"
    grep -v '^qt\.widgets\.painting' "$scratch/err"
    continue
  fi
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
  [ -n "$shown" ] || fail "the window was never drawn whole within 10 s"
  grep -qF "cannot open a display" "$scratch/err" && fail "it said it has no display"
done
[ $status -eq 0 ] && echo "all ${#cases[@]} starts without a usable display behave"
exit $status
