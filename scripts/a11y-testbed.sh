#!/bin/bash
# A private desktop for tests that read the window as a screen reader does: a
# virtual X display on a free number, a D-Bus session bus on a unix socket in
# a temporary directory, and the AT-SPI accessibility bus (its launcher, with
# accessibility switched on, and the registry it starts). Nothing of the
# user's own session is reached: the session bus knows no services, so that
# nothing is started from the machine's service files, and every server is
# started with the bed's settings below already in place. Everything goes
# when the command ends, also when it fails or is interrupted.
#
#   scripts/a11y-testbed.sh run CMD [ARGS...]   starts, runs CMD, stops
#   scripts/a11y-testbed.sh run --with-sound CMD [ARGS...]
#                                 the same, with CMD run inside a PulseAudio
#                                 test bed of its own (scripts/pulse-testbed.sh)
#
# CMD (and each server of the bed) sees:
#   DBUS_SESSION_BUS_ADDRESS  unix:path=<dir>/session
#   DISPLAY                   the virtual display
#   XDG_RUNTIME_DIR           <dir>/runtime (where the accessibility bus lives)
#   GSETTINGS_BACKEND         memory (no settings daemon, no settings files)
#   VADORIR_A11Y_TESTBED_DIR  <dir>
# <dir>/a11y.address holds the accessibility bus's address, and <dir>/*.pid
# the servers' pids.
#
# A server added to the bed (a screen reader, say) is started in
# a11y_testbed_start with a11y_spawn, after what it needs and before the
# watchdog, and waited for with a11y_wait; it is then stopped with the rest.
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

# Waits up to SECONDS for the command READY... to succeed, and gives up early
# when the server PID has ended. The bounds leave room for a loaded machine;
# a server that is up is seen at once.
#
#   a11y_wait PID SECONDS READY...
a11y_wait() {
  local pid=$1 tenths=$(($2 * 10)) i
  shift 2
  for ((i = 0; i < tenths; ++i)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  "$@"
}

a11y_fail() {
  echo "a11y-testbed: $*" >&2
  local log
  for log in "$_a11y_dir"/*.log; do
    [[ -s $log ]] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  return 1
}

# Starts the server CMD... in the background, its output in <dir>/NAME.log,
# and keeps its pid, to be stopped with the rest.
#
#   a11y_spawn NAME CMD...
a11y_spawn() {
  local name=$1
  shift
  "$@" </dev/null >"$_a11y_dir/$name.log" 2>&1 &
  _a11y_pids+=($!)
}

# The path PATH as a value in a D-Bus address (other bytes are %-escaped).
a11y_dbus_path() {
  local in=$1 out="" c i LC_ALL=C
  for ((i = 0; i < ${#in}; ++i)); do
    c=${in:i:1}
    if [[ $c == [-0-9A-Za-z_/.] ]]; then
      out+=$c
    else
      printf -v c '%%%02x' "'$c"
      out+=$c
    fi
  done
  printf '%s' "$out"
}

# The session bus's configuration for the address ADDRESS: that one unix
# socket and no service directories, so that a name asked for before its
# owner has claimed it is an error, never a server activated from
# /usr/share/dbus-1/services (which would run outside the bed).
a11y_session_conf() {
  local address=${1//&/&amp;}
  address=${address//</&lt;}
  address=${address//>/&gt;}
  cat <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$address</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="auth_timeout">240000</limit>
</busconfig>
EOF
}

# Whether NAME has an owner on the session bus (asking this starts nothing).
a11y_session_has() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}

a11y_registry_answers() {
  dbus-send --bus="$1" --print-reply --dest=org.a11y.atspi.Registry \
    /org/a11y/atspi/accessible/root org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
}

a11y_testbed_start() {
  _a11y_dir=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-a11y.XXXXXX") || return 1
  local dir=$_a11y_dir
  mkdir -m 700 "$dir/runtime"

  # The display: the server picks a free number and writes it to a pipe.
  mkfifo "$dir/displayfd"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 -noreset \
    3>"$dir/displayfd" </dev/null >"$dir/xvfb.log" 2>&1 &
  _a11y_pids+=($!)
  local n=""
  read -r -t 30 n <"$dir/displayfd" || true
  [[ -n $n ]] || { a11y_fail "Xvfb did not start"; return 1; }

  # What the servers and CMD see, in place before the first server starts.
  export DISPLAY=":$n"
  export XDG_RUNTIME_DIR=$dir/runtime
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS="unix:path=$(a11y_dbus_path "$dir/session")"
  export GSETTINGS_BACKEND=memory
  export VADORIR_A11Y_TESTBED_DIR=$dir

  # The session bus.
  a11y_session_conf "$DBUS_SESSION_BUS_ADDRESS" >"$dir/session.conf"
  dbus-daemon --config-file="$dir/session.conf" --nofork --nopidfile --print-address=3 \
    3>"$dir/session.address" </dev/null >"$dir/dbus.log" 2>&1 &
  _a11y_pids+=($!)
  a11y_wait "$!" 30 test -s "$dir/session.address" ||
    { a11y_fail "the session bus did not start"; return 1; }

  # The accessibility bus, switched on as a desktop with a screen reader has
  # it. The launcher starts the bus, then claims org.a11y.Bus: once the name
  # has an owner, the bus is up.
  a11y_spawn launcher "$launcher" --launch-immediately --a11y=1 --screen-reader=1
  local pid=${_a11y_pids[-1]}
  a11y_wait "$pid" 30 a11y_session_has org.a11y.Bus ||
    { a11y_fail "the accessibility bus did not start"; return 1; }
  local address
  address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ')
  [[ -n $address ]] || { a11y_fail "the accessibility bus has no address"; return 1; }
  echo "$address" >"$dir/a11y.address"
  # Not exported: applications and clients find the bus through the session
  # bus as on a desktop (Qt 6.4 given AT_SPI_BUS_ADDRESS does not register).
  # The registry is started by the accessibility bus on first use; start it
  # now, so that its process is known and stopped with the rest.
  a11y_wait "$pid" 30 a11y_registry_answers "$address" ||
    { a11y_fail "the accessibility registry did not answer"; return 1; }
  local registry
  registry=$(dbus-send --bus="$address" --print-reply=literal --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
    string:org.a11y.atspi.Registry 2>/dev/null | awk '{print $NF}')
  [[ $registry =~ ^[0-9]+$ ]] || { a11y_fail "the accessibility registry did not start"; return 1; }
  echo "$registry" >"$dir/registry.pid"
  echo "${_a11y_pids[*]}" >"$dir/servers.pid"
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
