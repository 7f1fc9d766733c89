#!/bin/bash
# The window as a desktop's launcher starts it, on a private X server: its
# WM_CLASS carries the class the desktop entry's StartupWMClass names, so a
# dock matches the window to its launcher; and started without a session bus
# (DBUS_SESSION_BUS_ADDRESS unset, none in XDG_RUNTIME_DIR), it launches no
# bus of its own and leaves no process behind once it is closed as a window
# manager closes it. D-Bus's way to launch one is dbus-launch: a stand-in for
# it first on PATH records any call (the library tries the system's own
# first; one started from there is found by the mark in its environment,
# which every process of this run inherits).
# A session whose bus is only at $XDG_RUNTIME_DIR/bus (as systemd's user
# bus is) still has the window on it: a private dbus-daemon there sees the
# window connect.
# Usage: check-desktop-start.sh <vadorir> <desktop entry>
# Exits 77 (reported as skipped) when Xvfb, the X tools or dbus-daemon are
# missing.
set -u
exe=$1
entry=$2
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${VADORIR_NO_TEST_SERVERS:-0} == 1 ]]; then
  echo "SKIP: this build starts no test servers (VADORIR_NO_TEST_SERVERS=1)"
  exit 77
fi
for tool in Xvfb xdotool python3 dbus-daemon dbus-send; do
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
bus_pid=""
trap '[ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null; xvfb_stop; rm -rf "$scratch"' EXIT
xvfb_start "$scratch" || exit 1

mark="vadorir-desktop-start-$$-$RANDOM"
mkdir -p "$scratch/bin" "$scratch/runtime" "$scratch/bus-runtime" || exit 1
chmod 700 "$scratch/runtime" "$scratch/bus-runtime"
cat >"$scratch/bin/dbus-launch" <<STUB
#!/bin/sh
echo "\$*" >>"$scratch/launched"
exit 1
STUB
chmod +x "$scratch/bin/dbus-launch"

# The processes that carry this run's mark (the script itself does not).
marked() {
  local p pid
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    # A process may end between the listing and the reading.
    if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qx "VADORIR_START_MARK=$mark"; then
      echo "$pid $(tr '\0' ' ' 2>/dev/null <"$p/cmdline")"
    fi
  done
}

status=0
fail() { echo "FAIL: $*"; status=1; }

xvfb_spawn env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM -u QT_STYLE_OVERRIDE \
  PATH="$scratch/bin:$PATH" VADORIR_START_MARK="$mark" LC_ALL=C.UTF-8 \
  XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch" PULSE_SERVER="unix:$scratch/no-server" \
  JACK_NO_START_SERVER=1 "$exe"
pid=$xvfb_last_pid
if ! win=$(xvfb_window_of "$pid"); then
  echo "FAIL: no window appeared on the X display"
  exit 1
fi

# ICCCM's WM_CLASS: the instance name, then the class a launcher matches.
wm_class=$(sed -n '/^\[Desktop Entry\]/,/^\[/{s/^StartupWMClass=//p}' "$entry" | head -n 1)
if [ -z "$wm_class" ]; then
  fail "$entry has no StartupWMClass"
elif ! xdotool search --all --pid "$pid" --class "^$wm_class\$" 2>/dev/null | grep -qx "$win"; then
  fail "the window's WM_CLASS class is not '$wm_class' (StartupWMClass)"
fi
xdotool search --all --pid "$pid" --classname '^vadorir$' 2>/dev/null | grep -qx "$win" ||
  fail "the window's WM_CLASS instance is not 'vadorir'"

# Let its accessibility bridge and sound layer come up, then close it.
sleep 2
"$here/close-window.py" "$win" || fail "the close message could not be sent"
for ((i = 0; i < 100; ++i)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail "the window did not end within 10 s of its close"
else
  wait "$pid"
  rc=$?
  [ $rc -eq 0 ] || fail "the program ended with status $rc after its close"
fi
sleep 1
[ -e "$scratch/launched" ] && fail "it asked dbus-launch for a session bus: $(cat "$scratch/launched")"
left=$(marked)
[ -n "$left" ] && fail "processes of this run are left after the close:"$'\n'"$left"

# The user bus in XDG_RUNTIME_DIR, and no address in the environment.
bus="unix:path=$scratch/bus-runtime/bus"
dbus-daemon --session --nofork --address="$bus" </dev/null >"$scratch/bus.log" 2>&1 &
bus_pid=$!
for ((i = 0; i < 50; ++i)); do
  [ -S "$scratch/bus-runtime/bus" ] && break
  sleep 0.1
done
# The unique names on the bus whose process is the given one.
on_bus() {
  local name
  for name in $(dbus-send --bus="$bus" --print-reply=literal --dest=org.freedesktop.DBus \
                  /org/freedesktop/DBus org.freedesktop.DBus.ListNames 2>/dev/null); do
    [[ $name == :* ]] || continue
    dbus-send --bus="$bus" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null |
      grep -qw "uint32 $1" && echo "$name"
  done
}
if [ ! -S "$scratch/bus-runtime/bus" ]; then
  fail "the private session bus did not come up; its log:"$'\n'"$(cat "$scratch/bus.log")"
else
  xvfb_spawn env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM -u QT_STYLE_OVERRIDE \
    PATH="$scratch/bin:$PATH" VADORIR_START_MARK="$mark" LC_ALL=C.UTF-8 \
    XDG_RUNTIME_DIR="$scratch/bus-runtime" HOME="$scratch" PULSE_SERVER="unix:$scratch/no-server" \
    JACK_NO_START_SERVER=1 "$exe"
  pid=$xvfb_last_pid
  if ! win=$(xvfb_window_of "$pid"); then
    fail "with a user bus: no window appeared on the X display"
  else
    connected=""
    for ((i = 0; i < 50; ++i)); do
      connected=$(on_bus "$pid")
      [ -n "$connected" ] && break
      sleep 0.2
    done
    [ -n "$connected" ] || fail "the window did not connect to the session bus at \$XDG_RUNTIME_DIR/bus"
  fi
  xvfb_stop_pid "$pid"
fi
[ -e "$scratch/launched" ] && fail "with a user bus it asked dbus-launch for one: $(cat "$scratch/launched")"

# Whatever the checks found, nothing of this run outlives it.
while read -r p _; do
  [[ $p =~ ^[0-9]+$ ]] && kill -TERM "$p" 2>/dev/null
done <<<"$left"
[ $status -eq 0 ] && echo "the window carries its launcher's class, launches no bus and uses the user's"
exit $status
