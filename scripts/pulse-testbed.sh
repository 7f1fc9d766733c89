#!/bin/bash
# A private PulseAudio server for tests that record real audio: a null sink
# whose monitor is the default source, reachable only through a unix socket in
# a temporary directory. Whatever is played into the sink (pacat, paplay) comes
# back through PortAudio's ALSA "pulse" and "default" devices. Needs no sound
# card, works as root and as a normal user, and touches nothing of the user's
# own PulseAudio or ALSA set-up.
#
# As a library:    source scripts/pulse-testbed.sh
#                  pulse_testbed_start && trap pulse_testbed_stop EXIT
# As a command:    scripts/pulse-testbed.sh run CMD [ARGS...]   (starts, runs, stops)
#                  scripts/pulse-testbed.sh tone HZ PEAK SECONDS (plays a sine into the sink)
#                  scripts/pulse-testbed.sh play FILE         (plays a sound file into the sink)
#                  scripts/pulse-testbed.sh kill|restart      (SIGKILL the server; start it again)
#                  scripts/pulse-testbed.sh unload-sink|load-sink  (remove the null sink; add it back)
#
# Exported while it runs:
#   PULSE_SERVER                    unix:<dir>/native
#   PULSE_CLIENTCONFIG, PULSE_COOKIE  client settings in <dir> (no autospawn; no shm
#                                   unless VADORIR_TESTBED_SHM=1)
#   ALSA_CONFIG_PATH                the system's alsa.conf plus <dir>/asound.conf,
#                                   which routes "default" to pulse and adds
#                                   "vadorir_broken", a device that lists but cannot open
#   VADORIR_TESTBED_DIR             <dir>
#   VADORIR_TESTBED_SINK            vadorir_null (22,050 Hz mono)
#   VADORIR_TESTBED_BROKEN_DEVICE   vadorir_broken
# When no server can be started, run skips (exit 77, which CTest reports as a
# skip) unless VADORIR_TESTBED=1 promises one: then it fails with the reason.
# If a test bed is already running in this environment, start and run reuse it
# and stop leaves it alone. run starts a new one inside namespaces of its own
# (scripts/isolate.sh), so that no other bed or run sees it and it ends with
# the command, however run ends; a sourcing shell that starts one should run
# under scripts/isolate.sh itself.

# shellcheck source=scripts/testbed-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/testbed-lib.sh"

_pulse_testbed_vars=(PULSE_SERVER PULSE_CLIENTCONFIG PULSE_COOKIE ALSA_CONFIG_PATH
  VADORIR_TESTBED_DIR VADORIR_TESTBED_SINK VADORIR_TESTBED_BROKEN_DEVICE)
_pulse_testbed_owned=""
_pulse_testbed_saved_alsa=""

pulse_testbed_alive() {
  [[ -n ${VADORIR_TESTBED_DIR:-} && -S ${VADORIR_TESTBED_DIR}/native ]] &&
    pactl --server="unix:${VADORIR_TESTBED_DIR}/native" info >/dev/null 2>&1
}

# The server answers and has its null sink.
_pulse_testbed_ready() {
  pulse_testbed_alive && pactl list short sinks 2>/dev/null | grep -q vadorir_null
}

# Starts the server of the test bed in DIR (set up by pulse_testbed_start) in
# the background and writes its pid to DIR/pid.
_pulse_testbed_launch() {
  local dir=$1 disable_shm=$2
  # HOME and the XDG paths point into the temporary directory, so that the
  # server reads no user configuration and leaves no cookie or state behind.
  # --system=false is what lets root run it as an ordinary per-user server.
  env -u PULSE_SERVER -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$dir" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" \
    PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --system=false \
    --exit-idle-time=-1 --use-pid-file=no --disallow-exit=no \
    --realtime=no --high-priority=no --disable-shm="$disable_shm" \
    --log-level=info --log-target="file:$dir/pulse.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/pid"
}

pulse_testbed_start() {
  if pulse_testbed_alive; then
    return 0
  fi
  local tool
  for tool in pulseaudio pactl pacat; do
    if ! command -v "$tool" >/dev/null; then
      echo "pulse-testbed: $tool not found (Debian: pulseaudio, pulseaudio-utils)" >&2
      return 1
    fi
  done

  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-pulse.XXXXXX") || return 1
  mkdir -m 700 "$dir/runtime" "$dir/state" "$dir/config"

  # Only the local socket, one null sink, its monitor as the default source.
  cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=vadorir_null rate=22050 channels=1 sink_properties=device.description=Vadorir_test_sink
set-default-sink vadorir_null
set-default-source vadorir_null.monitor
EOF
  # Without shared memory by default, so that the tests need nothing from
  # /dev/shm; VADORIR_TESTBED_SHM=1 turns it on, as desktops run PulseAudio,
  # for measuring what the audio path costs a user.
  local shm=no disable_shm=yes
  if [[ ${VADORIR_TESTBED_SHM:-0} == 1 ]]; then
    shm=yes
    disable_shm=no
  fi
  cat >"$dir/client.conf" <<EOF
autospawn = no
enable-shm = $shm
EOF
  # ALSA loads the system's conf.d files after every file of ALSA_CONFIG_PATH,
  # and there pipewire-alsa's 99-pipewire-default.conf claims "default" for
  # PipeWire: the bed's own "default" comes from a hook that runs after them.
  cat >"$dir/default.conf" <<EOF
pcm.!default { type pulse }
ctl.!default { type pulse }
EOF
  cat >"$dir/asound.conf" <<EOF
@hooks { 1 { func load files [ "$dir/default.conf" ] } }
pcm.vadorir_broken {
  type pulse
  device "vadorir_no_such_source"
  hint { show on description "Test bed: a device that cannot be opened" }
}
EOF

  _pulse_testbed_launch "$dir" "$disable_shm"
  local server
  server=$(cat "$dir/pid")

  testbed_save_alsa pulse
  export PULSE_SERVER="unix:$dir/native"
  export PULSE_CLIENTCONFIG="$dir/client.conf"
  export PULSE_COOKIE="$dir/cookie"
  export ALSA_CONFIG_PATH="${ALSA_CONFIG_PATH:-/usr/share/alsa/alsa.conf}:$dir/asound.conf"
  export VADORIR_TESTBED_DIR="$dir"
  export VADORIR_TESTBED_SINK=vadorir_null
  export VADORIR_TESTBED_BROKEN_DEVICE=vadorir_broken
  _pulse_testbed_owned=$dir

  if testbed_wait_up "$server" _pulse_testbed_ready; then
    return 0
  fi
  echo "pulse-testbed: the server did not come up; its log:" >&2
  cat "$dir/pulse.log" >&2 2>/dev/null
  pulse_testbed_stop
  return 1
}

pulse_testbed_stop() {
  local dir=$_pulse_testbed_owned
  [[ -n $dir ]] || return 0
  _pulse_testbed_owned=""
  local pid
  pid=$(cat "$dir/pid" 2>/dev/null)
  testbed_stop_pid "$pid"
  testbed_forget pulse "$dir"
}

# Plays a sine of HZ with peak PEAK (0..1 of full scale) for SECONDS into the sink.
pulse_testbed_tone() {
  local hz=$1 peak=$2 seconds=$3
  sox -q -n -t raw -r 22050 -e signed -b 16 -c 1 - synth "$seconds" sine "$hz" vol "$peak" |
    pacat --playback --raw --device="${VADORIR_TESTBED_SINK:-vadorir_null}" \
      --format=s16le --rate=22050 --channels=1
}

# Plays the sound file FILE (WAV, ideally 22,050 Hz mono, as the sink is)
# into the sink, as it is: no resampling on the way when it already matches.
# With a small buffer: the null sink takes in as much as a stream's buffer
# holds, ahead of its clock, so a default one (2 s) lets the sound reach the
# monitor up to a second before its time; 100 ms keeps what is heard in step
# with the wall clock, for tests that time what the tuner says.
pulse_testbed_play() {
  local file=$1
  [[ -r $file ]] || { echo "pulse-testbed: cannot read $file" >&2; return 1; }
  paplay --latency-msec=100 --device="${VADORIR_TESTBED_SINK:-vadorir_null}" "$file"
}

# Faults for tests, on the test bed named by VADORIR_TESTBED_DIR: the server
# killed outright (as a crash does), started again in the same directory and
# socket, and the null sink (with its monitor, the default source) unloaded
# and loaded again.
pulse_testbed_kill() {
  local dir=${VADORIR_TESTBED_DIR:?no test bed}
  kill -KILL "$(cat "$dir/pid")" 2>/dev/null
  local i
  for ((i = 0; i < 50; ++i)); do
    pulse_testbed_alive || return 0
    sleep 0.1
  done
  echo "pulse-testbed: the server still answers after SIGKILL" >&2
  return 1
}

pulse_testbed_restart() {
  local dir=${VADORIR_TESTBED_DIR:?no test bed}
  pulse_testbed_alive && return 0
  local disable_shm=yes
  grep -q '^enable-shm = yes' "$dir/client.conf" && disable_shm=no
  _pulse_testbed_launch "$dir" "$disable_shm"
  if testbed_wait_up "" _pulse_testbed_ready; then
    return 0
  fi
  echo "pulse-testbed: the server did not come up again" >&2
  return 1
}

pulse_testbed_unload_sink() {
  pactl unload-module module-null-sink
}

pulse_testbed_load_sink() {
  local dir=${VADORIR_TESTBED_DIR:?no test bed} args
  args=$(sed -n 's/^load-module module-null-sink //p' "$dir/server.pa")
  # shellcheck disable=SC2086 # the module's arguments, one word each
  pactl load-module module-null-sink $args >/dev/null &&
    pactl set-default-sink vadorir_null &&
    pactl set-default-source vadorir_null.monitor
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -u
  case ${1:-} in
  run)
    shift
    [[ $# -gt 0 ]] || { echo "usage: $0 run CMD [ARGS...]" >&2; exit 2; }
    pulse_testbed_alive || testbed_isolate "$0" run "$@"
    testbed_run_start pulse "${VADORIR_TESTBED:-0}" \
      "pulse-testbed: VADORIR_TESTBED=1 promised a PulseAudio server, but it could not be started" \
      "SKIPPED: no PulseAudio test bed could be started (set VADORIR_TESTBED=1 to make this a failure)"
    export VADORIR_TESTBED=1
    testbed_exec "$@"
    ;;
  tone)
    shift
    pulse_testbed_tone "$@"
    ;;
  play)
    shift
    [[ $# -eq 1 ]] || { echo "usage: $0 play FILE" >&2; exit 2; }
    pulse_testbed_play "$1"
    ;;
  kill) pulse_testbed_kill ;;
  restart) pulse_testbed_restart ;;
  unload-sink) pulse_testbed_unload_sink ;;
  load-sink) pulse_testbed_load_sink ;;
  *)
    echo "usage: $0 run CMD...|tone HZ PEAK SECONDS|play FILE|kill|restart|unload-sink|load-sink" >&2
    exit 2
    ;;
  esac
fi
