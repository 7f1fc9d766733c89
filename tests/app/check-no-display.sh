#!/bin/bash
# The tuner started where it has no display to open its window on: from a
# console, over ssh without X forwarding, with a stale DISPLAY. It says so in
# one line on standard error, names what it needs and how to run it without a
# display, and exits 1 (not the toolkit's abort, whose advice is to reinstall
# it). The offscreen platform, which needs no display, still shows the window.
# Usage: check-no-display.sh <vadorir>
set -u
exe=$1

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

# A display number no X server here answers on.
n=917
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
stale=":$n"

message='vadorir: cannot open a display: it needs a graphical session (X11 or Wayland); to run it without one, start it under a virtual X server: xvfb-run vadorir'

# Each case: a name, the environment it starts in (nothing of the caller's
# display, platform or sound server is kept), and what it must do: "refuse"
# (the one line, exit 1, nothing on standard output) or "window" (it keeps
# running and draws its whole window, 205x195).
cases=(
  "no display at all||refuse"
  "an unreachable X display|DISPLAY=$stale|refuse"
  "an unreachable Wayland display|WAYLAND_DISPLAY=$scratch/wayland-0|refuse"
  "X asked for, unreachable|QT_QPA_PLATFORM=xcb DISPLAY=$stale|refuse"
  "Wayland asked for, none there|QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=$scratch/wayland-0|refuse"
  "offscreen, no display|QT_QPA_PLATFORM=offscreen|window"
  "offscreen, an unreachable X display|QT_QPA_PLATFORM=offscreen DISPLAY=$stale|window"
)

status=0
fail() { echo "FAIL: $name: $*"; status=1; }
for c in "${cases[@]}"; do
  IFS='|' read -r name envs expected <<<"$c"
  read -ra settings <<<"$envs"
  run=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QT_LOGGING_RULES
       -u PULSE_SERVER LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$scratch" HOME="$scratch"
       "${settings[@]}")
  if [ "$expected" = refuse ]; then
    "${run[@]}" timeout 20 "$exe" >"$scratch/out" 2>"$scratch/err" </dev/null
    rc=$?
    [ $rc -eq 1 ] || fail "exit status $rc, not 1"
    if [ "$(wc -l <"$scratch/err")" -ne 1 ] || [ "$(cat "$scratch/err")" != "$message" ]; then
      fail "standard error is not the one line; it holds:"
      cat "$scratch/err"
    fi
    [ -s "$scratch/out" ] && { fail "it wrote to standard output:"; cat "$scratch/out"; }
    continue
  fi
  # The toolkit's account of its painting: the window's whole area is drawn
  # and handed to the platform, as it is put on screen.
  "${run[@]}" QT_LOGGING_RULES='qt.widgets.painting=true' \
    "$exe" >"$scratch/out" 2>"$scratch/err" </dev/null &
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
