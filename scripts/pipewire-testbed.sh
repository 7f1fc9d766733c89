#!/bin/bash
# A private PipeWire server as Debian 12 desktops run it, for tests that record
# real audio: pipewire, wireplumber and pipewire-pulse with their sockets in a
# temporary runtime folder, a private D-Bus session bus on a unix socket there
# too (wireplumber will not run without one), and a null sink whose monitor is
# the default source. Whatever is played into the sink (pacat) comes back
# through PortAudio's ALSA "pulse" and "default" devices (the pulse route) and
# through pipewire-alsa's own ALSA device "pipewire". Reads no user or system
# session configuration beyond the packages' own, needs no sound card and
# leaves nothing behind.
#
# As a library:    source scripts/pipewire-testbed.sh
#                  pipewire_testbed_start && trap pipewire_testbed_stop EXIT
# As a command:    scripts/pipewire-testbed.sh run CMD [ARGS...]  (starts, runs, stops)
#                  scripts/pipewire-testbed.sh run --device pipewire CMD...
#                                               (the tests record from "pipewire")
#                  scripts/pipewire-testbed.sh kill|restart     (from inside a bed: the
#                                               server killed; started again)
#
# Exported while it runs:
#   VADORIR_PIPEWIRE_DIR            <dir>
#   PIPEWIRE_RUNTIME_DIR            <dir>/runtime (the pipewire-0 socket)
#   PULSE_SERVER                    unix:<dir>/runtime/pulse/native (pipewire-pulse)
#   PULSE_CLIENTCONFIG, PULSE_COOKIE  client settings in <dir> (no autospawn, no shm)
#   ALSA_CONFIG_PATH                the system's alsa.conf plus <dir>/asound.conf,
#                                   which routes "default" to pulse
#   VADORIR_TESTBED_DIR             <dir> (what the live tests look for)
#   VADORIR_TESTBED_SINK            vadorir_null (22,050 Hz mono)
# and by run --device pipewire, to the command it runs:
#   VADORIR_TESTBED_DEVICE          pipewire: the tests record from that device
#   VADORIR_TESTBED_SHARED_SINK     1: they play into the test bed's sink, as that
#                                   device records from the default source
#
# When no server can be started, run skips (exit 77, which CTest reports as a
# skip) unless VADORIR_PIPEWIRE=1 promises one: then it fails with the reason.
# If a test bed is already running in this environment, start and run reuse it
# and stop leaves it alone. run starts a new one inside namespaces of its own
# (scripts/isolate.sh): no other bed or run sees it, and it ends with the
# command, however run ends.

# shellcheck source=scripts/testbed-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/testbed-lib.sh"

_pipewire_testbed_vars=(VADORIR_PIPEWIRE_DIR PIPEWIRE_RUNTIME_DIR PULSE_SERVER
  PULSE_CLIENTCONFIG PULSE_COOKIE ALSA_CONFIG_PATH VADORIR_TESTBED_DIR
  VADORIR_TESTBED_SINK)
_pipewire_testbed_owned=""
_pipewire_testbed_saved_alsa=""
# The daemons in the order they start; stop ends them in reverse.
_pipewire_testbed_daemons=(dbus pipewire wireplumber pipewire-pulse)

pipewire_testbed_alive() {
  [[ -n ${VADORIR_PIPEWIRE_DIR:-} && -S ${VADORIR_PIPEWIRE_DIR}/runtime/pulse/native ]] &&
    pactl --server="unix:${VADORIR_PIPEWIRE_DIR}/runtime/pulse/native" info >/dev/null 2>&1
}

# pipewire-alsa's plugin, which gives ALSA its "pipewire" device.
pipewire_alsa_plugin_present() {
  local lib
  for lib in /usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so; do
    [[ -e $lib ]] && return 0
  done
  return 1
}

# Starts the daemons NAME... of the bed in DIR, in that order, each once the
# socket of the one before it is there, with their pids in DIR/NAME.pid.
_pipewire_testbed_launch() {
  local dir=$1
  shift
  # HOME and every XDG folder point into the temporary directory, so that the
  # daemons read no user configuration and keep their state there.
  local -a session=(env -u PULSE_SERVER -u DISPLAY -u WAYLAND_DISPLAY -u PIPEWIRE_REMOTE
    -u JACK_DEFAULT_SERVER
    HOME="$dir" XDG_RUNTIME_DIR="$dir/runtime" PIPEWIRE_RUNTIME_DIR="$dir/runtime"
    XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data"
    XDG_CACHE_HOME="$dir/cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-system-bus"
    PIPEWIRE_LOG_SYSTEMD=false JACK_NO_START_SERVER=1)
  local name
  for name in "$@"; do
    case $name in
    dbus) "${session[@]}" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile \
        </dev/null >>"$dir/$name.log" 2>&1 & ;;
    *) "${session[@]}" "$name" </dev/null >>"$dir/$name.log" 2>&1 & ;;
    esac
    echo $! >"$dir/$name.pid"
    # Each daemon needs the socket of the one before it.
    local i want
    case $name in
    dbus) want=$dir/bus ;;
    pipewire) want=$dir/runtime/pipewire-0 ;;
    *) want="" ;;
    esac
    for ((i = 0; i < 50 && ${#want} > 0; ++i)); do
      [[ -S $want ]] && break
      kill -0 "$!" 2>/dev/null || break
      sleep 0.1
    done
  done
}

# Waits up to 15 s for the null sink of the bed in DIR to be in and its
# monitor to be the default source; fails when it is not, or a daemon ended.
_pipewire_testbed_sink_up() {
  local dir=$1 i name ready=""
  # The null sink goes in once pipewire-pulse answers; its monitor becomes the
  # default source when wireplumber has taken the sink in.
  for ((i = 0; i < 150; ++i)); do
    for name in "${_pipewire_testbed_daemons[@]}"; do
      kill -0 "$(cat "$dir/$name.pid" 2>/dev/null)" 2>/dev/null || return 1
    done
    if pipewire_testbed_alive; then
      if [[ -z $ready ]] &&
        pactl load-module module-null-sink sink_name=vadorir_null rate=22050 channels=1 \
          sink_properties=device.description=Vadorir_test_sink >/dev/null 2>&1; then
        ready=loaded
      fi
      if [[ -n $ready ]]; then
        pactl set-default-sink vadorir_null >/dev/null 2>&1
        pactl set-default-source vadorir_null.monitor >/dev/null 2>&1
        if [[ $(pactl get-default-source 2>/dev/null) == vadorir_null.monitor &&
          $(pactl get-default-sink 2>/dev/null) == vadorir_null ]]; then
          return 0
        fi
      fi
    fi
    sleep 0.1
  done
  return 1
}

# The PipeWire server killed outright, as a crash ends it: the daemon and
# the two that live on it (the session manager and the pulse server); the
# bed's session bus stays, as a desktop's does.
pipewire_testbed_kill() {
  local dir=${VADORIR_PIPEWIRE_DIR:?no PipeWire test bed} name i
  for name in pipewire wireplumber pipewire-pulse; do
    kill -KILL "$(cat "$dir/$name.pid")" 2>/dev/null
  done
  for ((i = 0; i < 50; ++i)); do
    pipewire_testbed_alive || return 0
    sleep 0.1
  done
  echo "pipewire-testbed: the server still answers after SIGKILL" >&2
  return 1
}

# The same server (folder, sockets, null sink) started again after a kill,
# as a desktop's service manager starts it.
pipewire_testbed_restart() {
  local dir=${VADORIR_PIPEWIRE_DIR:?no PipeWire test bed}
  pipewire_testbed_alive && return 0
  # The killed daemon's sockets are still there: gone first, so that the
  # launch waits for the new server's socket before it starts the session
  # manager, which gives up on a socket that does not answer yet.
  rm -f "$dir/runtime/pipewire-0" "$dir/runtime/pipewire-0.lock" \
    "$dir/runtime/pipewire-0-manager" "$dir/runtime/pipewire-0-manager.lock"
  _pipewire_testbed_launch "$dir" pipewire wireplumber pipewire-pulse
  if _pipewire_testbed_sink_up "$dir"; then
    return 0
  fi
  echo "pipewire-testbed: the server did not come up again" >&2
  return 1
}

pipewire_testbed_start() {
  if pipewire_testbed_alive; then
    return 0
  fi
  local tool
  for tool in pipewire wireplumber pipewire-pulse dbus-daemon pactl pacat; do
    if ! command -v "$tool" >/dev/null; then
      echo "pipewire-testbed: $tool not found (Debian: pipewire, wireplumber, pipewire-pulse, dbus-daemon, pulseaudio-utils)" >&2
      return 1
    fi
  done

  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-pipewire.XXXXXX") || return 1
  mkdir -m 700 "$dir/runtime" "$dir/config" "$dir/state" "$dir/data" "$dir/cache"

  # Only what wireplumber and pipewire ask of a session bus: no service
  # activation, nothing but the socket in this folder.
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  cat >"$dir/client.conf" <<EOF
autospawn = no
enable-shm = no
EOF
  # ALSA loads the system's conf.d files after every file of ALSA_CONFIG_PATH,
  # and there pipewire-alsa's 99-pipewire-default.conf claims "default" for
  # PipeWire: the bed's own "default" comes from a hook that runs after them.
  cat >"$dir/asound.conf" <<EOF
@hooks { 1 { func load files [ "$dir/default.conf" ] } }
EOF
  cat >"$dir/default.conf" <<EOF
pcm.!default { type pulse }
ctl.!default { type pulse }
EOF
  # No device that lists but cannot open, as the PulseAudio bed has: a pulse
  # device naming a source that does not exist opens on pipewire-pulse and
  # records the default source instead.

  _pipewire_testbed_launch "$dir" "${_pipewire_testbed_daemons[@]}"
  local name
  testbed_save_alsa pipewire
  # A test bed of another kind in the caller's environment is not this one's.
  unset VADORIR_TESTBED_BROKEN_DEVICE VADORIR_TESTBED_DEVICE VADORIR_TESTBED_HOST \
    VADORIR_TESTBED_PLAYER VADORIR_TESTBED_SHARED_SINK
  export VADORIR_PIPEWIRE_DIR="$dir"
  export PIPEWIRE_RUNTIME_DIR="$dir/runtime"
  export PULSE_SERVER="unix:$dir/runtime/pulse/native"
  export PULSE_CLIENTCONFIG="$dir/client.conf"
  export PULSE_COOKIE="$dir/cookie"
  export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$dir/asound.conf"
  _pipewire_testbed_owned=$dir

  if _pipewire_testbed_sink_up "$dir"; then
    export VADORIR_TESTBED_DIR="$dir"
    export VADORIR_TESTBED_SINK=vadorir_null
    return 0
  fi
  echo "pipewire-testbed: the PipeWire server did not come up; the daemons' logs:" >&2
  for name in "${_pipewire_testbed_daemons[@]}"; do
    kill -0 "$(cat "$dir/$name.pid")" 2>/dev/null || echo "--- $name (exited)" >&2
    tail -n 20 "$dir/$name.log" >&2 2>/dev/null
  done
  pipewire_testbed_stop
  return 1
}

pipewire_testbed_stop() {
  local dir=$_pipewire_testbed_owned
  [[ -n $dir ]] || return 0
  _pipewire_testbed_owned=""
  local k pid
  for ((k = ${#_pipewire_testbed_daemons[@]} - 1; k >= 0; --k)); do
    pid=$(cat "$dir/${_pipewire_testbed_daemons[k]}.pid" 2>/dev/null)
    testbed_stop_pid "$pid"
  done
  testbed_forget pipewire "$dir"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -u
  case ${1:-} in
  kill) pipewire_testbed_kill ;;
  restart) pipewire_testbed_restart ;;
  run)
    shift
    device=""
    if [[ ${1:-} == --device ]]; then
      device=${2:?}
      shift 2
    fi
    if [[ $device == pipewire ]] && ! pipewire_alsa_plugin_present; then
      # Not the server's fault: Debian's pipewire-alsa conflicts with the
      # pulseaudio package that the PulseAudio test bed needs.
      echo "SKIPPED: pipewire-alsa is not installed, so ALSA has no \"pipewire\" device"
      exit 77
    fi
    [[ $# -gt 0 ]] || { echo "usage: $0 run [--device NAME] CMD [ARGS...]" >&2; exit 2; }
    if ! pipewire_testbed_alive; then
      if [[ -n $device ]]; then
        testbed_isolate "$0" run --device "$device" "$@"
      else
        testbed_isolate "$0" run "$@"
      fi
    fi
    testbed_run_start pipewire "${VADORIR_PIPEWIRE:-0}" \
      "pipewire-testbed: VADORIR_PIPEWIRE=1 promised a PipeWire server, but it could not be started" \
      "SKIPPED: no PipeWire test bed could be started (set VADORIR_PIPEWIRE=1 to make this a failure)"
    export VADORIR_TESTBED=1 JACK_NO_START_SERVER=1
    if [[ -n $device ]]; then
      export VADORIR_TESTBED_DEVICE="$device" VADORIR_TESTBED_SHARED_SINK=1
    fi
    testbed_exec "$@"
    ;;
  *)
    echo "usage: $0 run [--device NAME] CMD...|kill|restart" >&2
    exit 2
    ;;
  esac
fi
