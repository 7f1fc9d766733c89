#!/bin/bash
# A private desktop for tests that read the window as a screen reader does: a
# D-Bus session bus on a unix socket in a temporary directory, a virtual X
# display on a free number, and the AT-SPI accessibility bus (its launcher,
# with accessibility switched on, and the registry it starts). Nothing of the
# user's own session is reached, and everything goes when the command ends,
# also when it fails or is interrupted.
#
#   scripts/a11y-testbed.sh run CMD [ARGS...]   starts, runs CMD, stops
#   scripts/a11y-testbed.sh run --with-sound CMD [ARGS...]
#                                 the same, with CMD run inside a PulseAudio
#                                 test bed of its own (scripts/pulse-testbed.sh)
#
# CMD sees:
#   DBUS_SESSION_BUS_ADDRESS  unix:path=<dir>/session
#   DISPLAY                   the virtual display
#   XDG_RUNTIME_DIR           <dir>/runtime (where the accessibility bus lives)
#   VADORIR_A11Y_TESTBED_DIR  <dir>
#
# When a tool is missing, run exits with 77 (a skip) unless the caller has
# promised the test beds with VADORIR_TESTBED=1 (scripts/test.sh does, after
# installing the test packages) or VADORIR_A11Y_TESTBED=1; then it is a
# failure with the reason.
set -u

# shellcheck source=scripts/testbed-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/testbed-lib.sh"

launcher=/usr/libexec/at-spi-bus-launcher

_a11y_dir=""
_a11y_pids=()

a11y_missing() {
  local tool
  for tool in dbus-daemon dbus-send Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool (Debian: dbus, xvfb, xdotool)"; return; }
  done
  if [[ $1 == 1 ]]; then
    for tool in pulseaudio pactl pacat sox; do
      command -v "$tool" >/dev/null ||
        { echo "$tool (Debian: pulseaudio, pulseaudio-utils, sox)"; return; }
    done
  fi
  [[ -x $launcher ]] || { echo "$launcher (Debian: at-spi2-core)"; return; }
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "pyatspi (Debian: python3-pyatspi)"; return; }
}

# Waits up to 10 s for a file to have content.
a11y_wait_file() {
  local i
  for ((i = 0; i < 100; ++i)); do
    [[ -s $1 ]] && return 0
    sleep 0.1
  done
  return 1
}

a11y_fail() {
  echo "a11y-testbed: $*" >&2
  local log
  for log in "$_a11y_dir"/*.log; do
    [[ -s $log ]] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  return 1
}

a11y_testbed_start() {
  _a11y_dir=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-a11y.XXXXXX") || return 1
  local dir=$_a11y_dir
  mkdir -m 700 "$dir/runtime"

  # The session bus.
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/session" \
    --print-address=3 3>"$dir/session.address" </dev/null >"$dir/dbus.log" 2>&1 &
  _a11y_pids+=($!)
  a11y_wait_file "$dir/session.address" || { a11y_fail "the session bus did not start"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/session.address")

  # The display: the server picks a free number and writes it to a pipe.
  mkfifo "$dir/displayfd"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 -noreset \
    3>"$dir/displayfd" </dev/null >"$dir/xvfb.log" 2>&1 &
  _a11y_pids+=($!)
  local n=""
  read -r -t 10 n <"$dir/displayfd" || true
  [[ -n $n ]] || { a11y_fail "Xvfb did not start"; return 1; }
  export DISPLAY=":$n"

  # The accessibility bus, switched on as a desktop with a screen reader has
  # it; the launcher puts its socket under XDG_RUNTIME_DIR. Settings live in
  # memory only, so that no settings daemon is started.
  export XDG_RUNTIME_DIR="$dir/runtime"
  GSETTINGS_BACKEND=memory "$launcher" --launch-immediately --a11y=1 --screen-reader=1 \
    </dev/null >"$dir/launcher.log" 2>&1 &
  _a11y_pids+=($!)
  local i address=""
  for ((i = 0; i < 100; ++i)); do
    address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
      org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ')
    [[ -n $address ]] && break
    sleep 0.1
  done
  [[ -n $address ]] || { a11y_fail "the accessibility bus did not start"; return 1; }
  # Not exported: applications and clients find the bus through the session
  # bus as on a desktop (Qt 6.4 given AT_SPI_BUS_ADDRESS does not register).
  # The registry is started by the accessibility bus on first use; start it
  # now, so that its process is known and stopped with the rest.
  for ((i = 0; i < 100; ++i)); do
    dbus-send --bus="$address" --print-reply --dest=org.a11y.atspi.Registry \
      /org/a11y/atspi/accessible/root org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  local registry
  registry=$(dbus-send --bus="$address" --print-reply=literal --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
    string:org.a11y.atspi.Registry 2>/dev/null | awk '{print $NF}')
  [[ $registry =~ ^[0-9]+$ ]] || { a11y_fail "the accessibility registry did not start"; return 1; }
  echo "$registry" >"$dir/registry.pid"
  export VADORIR_A11Y_TESTBED_DIR=$dir
  # Should this shell die without running its traps (SIGKILL, a test runner's
  # time-out), a watchdog ends what it started and removes the directory.
  testbed_watchdog $$ "$dir" "$dir/watchdog.pid" "${_a11y_pids[*]} $registry" ""
  return 0
}

a11y_testbed_stop() {
  local dir=$_a11y_dir
  [[ -n $dir ]] || return 0
  _a11y_dir=""
  testbed_end_watchdog "$dir/watchdog.pid"
  local pid registry
  registry=$(cat "$dir/registry.pid" 2>/dev/null)
  [[ -n $registry ]] && kill -TERM "$registry" 2>/dev/null
  # Last started, first stopped: the launcher takes its own bus with it.
  local k
  for ((k = ${#_a11y_pids[@]} - 1; k >= 0; --k)); do
    pid=${_a11y_pids[k]}
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${_a11y_pids[@]}"; do
    testbed_reap "$pid" 30
  done
  _a11y_pids=()
  rm -rf "$dir"
  return 0
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  case ${1:-} in
  run)
    shift
    sound=0
    if [[ ${1:-} == --with-sound ]]; then
      sound=1
      shift
    fi
    [[ $# -gt 0 ]] || { echo "usage: $0 run [--with-sound] CMD [ARGS...]" >&2; exit 2; }
    testbed_skip_without_servers
    missing=$(a11y_missing "$sound")
    if [[ -n $missing ]]; then
      promised=0
      if [[ ${VADORIR_TESTBED:-0} == 1 || ${VADORIR_A11Y_TESTBED:-0} == 1 ]]; then
        promised=1
      fi
      testbed_skip "$promised" "a11y-testbed: the test bed was promised but $missing is missing" \
        "a11y-testbed: SKIPPED: $missing is missing; scripts/install-deps.sh test installs it"
    fi
    trap 'a11y_testbed_stop' EXIT
    a11y_testbed_start || exit 1
    export VADORIR_A11Y_TESTBED=1
    if [[ $sound == 1 ]]; then
      # A sound server of its own, even when the caller runs one: what this
      # bed's tests play and record is theirs alone.
      if [[ -n ${VADORIR_TESTBED_DIR:-} ]]; then
        ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH%":$VADORIR_TESTBED_DIR/asound.conf"}
        [[ -n $ALSA_CONFIG_PATH ]] || unset ALSA_CONFIG_PATH
        unset PULSE_SERVER PULSE_CLIENTCONFIG PULSE_COOKIE VADORIR_TESTBED_DIR \
          VADORIR_TESTBED_SINK VADORIR_TESTBED_BROKEN_DEVICE
      fi
      set -- "$(dirname "$0")/pulse-testbed.sh" run "$@"
    fi
    testbed_exec "$@"
    ;;
  *)
    echo "usage: $0 run [--with-sound] CMD [ARGS...]" >&2
    exit 2
    ;;
  esac
fi
