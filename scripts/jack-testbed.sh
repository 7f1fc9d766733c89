#!/bin/bash
# A private JACK server for tests that record real audio: jackd (JACK 2) with
# the dummy driver at 48,000 Hz, as a desktop JACK runs. PortAudio's JACK host
# API lists its "system" device; the dummy driver's capture ports are silent,
# so a test plays its tone with a JACK client into the ports of the tuner's
# stream (tests/support/jack_tone.cpp). JACK 2 keeps its sockets, its shared
# memory, its table of servers and its metadata database in /dev/shm: run
# starts the bed in namespaces of its own (scripts/isolate.sh), with a
# /dev/shm of its own, so no other bed or run on the machine meets any of it,
# and all of it goes with the bed, however the server or the bed ends.
#
# As a library:    source scripts/jack-testbed.sh   (in namespaces of the caller's own)
#                  jack_testbed_start && trap jack_testbed_stop EXIT
# As a command:    scripts/jack-testbed.sh run CMD [ARGS...]   (starts, runs, stops)
#                  scripts/jack-testbed.sh kill|restart         (from inside a bed)
#
# Exported while it runs:
#   VADORIR_JACK_DIR                <dir> (the server's log and pid)
#   JACK_DEFAULT_SERVER             the server's name, vadorir-bed
#   JACK_NO_START_SERVER            1: no client ever starts a server of its own
#   ALSA_CONFIG_PATH                the system's alsa.conf plus <dir>/asound.conf,
#                                   which routes ALSA's "default" to JACK
#   VADORIR_TESTBED_DIR             <dir> (what the live tests look for)
#   VADORIR_TESTBED_DEVICE          system (the device the tests record from)
#   VADORIR_TESTBED_HOST            JACK
# and PULSE_SERVER and the PulseAudio test bed's variables are removed, so
# that the tests meet JACK only.
#
# When no server can be started, run skips (exit 77, which CTest reports as a
# skip) unless VADORIR_JACK=1 promises one: then it fails with the reason.
# If a test bed is already running in this environment, run reuses it.

# shellcheck source=scripts/testbed-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/testbed-lib.sh"

_jack_testbed_vars=(VADORIR_JACK_DIR JACK_DEFAULT_SERVER ALSA_CONFIG_PATH
  VADORIR_TESTBED_DIR VADORIR_TESTBED_DEVICE VADORIR_TESTBED_HOST)
_jack_testbed_owned=""
_jack_testbed_saved_alsa=""
export JACK_NO_START_SERVER=1

jack_testbed_alive() {
  [[ -n ${VADORIR_JACK_DIR:-} && -f ${VADORIR_JACK_DIR}/name ]] &&
    JACK_DEFAULT_SERVER=$(cat "${VADORIR_JACK_DIR}/name") jack_lsp >/dev/null 2>&1
}

# Removes what a killed server leaves in the bed's own /dev/shm, before the
# same server starts again.
_jack_testbed_remove_files() {
  local name=$1
  rm -f /dev/shm/jack_"${name}"_* /dev/shm/jack_sem.*_"${name}"_* 2>/dev/null
}

# Starts the bed's jackd in the background and writes its pid into the folder.
_jack_testbed_launch() {
  local dir=$1 name=$2
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$dir" JACK_NO_START_SERVER=1 \
    jackd --name "$name" --no-realtime --silent --timeout 5000 -d dummy -r 48000 -p 1024 -C 2 -P 2 \
    </dev/null >>"$dir/jackd.log" 2>&1 &
  echo "$!" >"$dir/pid"
}

# The server killed outright, as a crash would end it; its clients are left
# with a dead connection.
jack_testbed_kill() {
  local dir=${VADORIR_JACK_DIR:?no JACK test bed}
  kill -KILL "$(cat "$dir/pid")" 2>/dev/null
  local i
  for ((i = 0; i < 50; ++i)); do
    jack_testbed_alive || return 0
    sleep 0.1
  done
  echo "jack-testbed: the server still answers after SIGKILL" >&2
  return 1
}

# The same server (name, folder) started again after a kill.
jack_testbed_restart() {
  local dir=${VADORIR_JACK_DIR:?no JACK test bed} name
  jack_testbed_alive && return 0
  name=$(cat "$dir/name")
  _jack_testbed_remove_files "$name"
  _jack_testbed_launch "$dir" "$name"
  if testbed_wait_up "$(cat "$dir/pid")" jack_testbed_alive; then
    return 0
  fi
  echo "jack-testbed: the server did not come up again; its log:" >&2
  cat "$dir/jackd.log" >&2 2>/dev/null
  return 1
}

# The bed's /dev/shm is its own, so one name serves every bed.
_jack_testbed_name=vadorir-bed

jack_testbed_start() {
  if jack_testbed_alive; then
    return 0
  fi
  local tool
  for tool in jackd jack_lsp; do
    if ! command -v "$tool" >/dev/null; then
      echo "jack-testbed: $tool not found (Debian: jackd2)" >&2
      return 1
    fi
  done

  local dir name=$_jack_testbed_name
  dir=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-jack.XXXXXX") || return 1
  echo "$name" >"$dir/name"
  # ALSA loads the system's conf.d files after every file of ALSA_CONFIG_PATH,
  # and there pipewire-alsa's 99-pipewire-default.conf claims "default" for
  # PipeWire: the bed's own "default" comes from a hook that runs after them.
  cat >"$dir/asound.conf" <<EOF
@hooks { 1 { func load files [ "$dir/default.conf" ] } }
EOF
  cat >"$dir/default.conf" <<EOF
pcm.!default { type plug slave.pcm "jack" }
EOF

  # No real-time scheduling (not needed with the dummy driver, and not
  # granted to an ordinary user); two silent capture and playback ports. A
  # client gets 5 s, not JACK's half second, to answer a cycle before the
  # server drops it: on a loaded machine a test's tuner or player may be
  # kept waiting that long, and then it stopped hearing or playing.
  _jack_testbed_launch "$dir" "$name"
  local server
  server=$(cat "$dir/pid")

  testbed_save_alsa jack
  # A test bed of another kind in the caller's environment is not this one's.
  unset PULSE_SERVER PULSE_CLIENTCONFIG PULSE_COOKIE PULSE_SOURCE PIPEWIRE_RUNTIME_DIR \
    VADORIR_TESTBED_SINK VADORIR_TESTBED_BROKEN_DEVICE VADORIR_TESTBED_SHARED_SINK
  export VADORIR_JACK_DIR="$dir"
  export JACK_DEFAULT_SERVER="$name"
  export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$dir/asound.conf"
  export VADORIR_TESTBED_DIR="$dir"
  export VADORIR_TESTBED_DEVICE=system
  export VADORIR_TESTBED_HOST=JACK
  _jack_testbed_owned=$dir

  if testbed_wait_up "$server" jack_testbed_alive; then
    return 0
  fi
  echo "jack-testbed: the JACK server did not come up; its log:" >&2
  cat "$dir/jackd.log" >&2 2>/dev/null
  jack_testbed_stop
  # jackd was seen to crash as it starts on a loaded machine, now and then:
  # one more try.
  if [[ -z ${_jack_testbed_retrying:-} ]]; then
    echo "jack-testbed: starting it once more" >&2
    local status=0
    _jack_testbed_retrying=1
    jack_testbed_start || status=$?
    unset _jack_testbed_retrying
    return $status
  fi
  return 1
}

jack_testbed_stop() {
  local dir=$_jack_testbed_owned
  [[ -n $dir ]] || return 0
  _jack_testbed_owned=""
  local pid name
  name=$(cat "$dir/name" 2>/dev/null)
  pid=$(cat "$dir/pid" 2>/dev/null)
  testbed_stop_pid "$pid"
  _jack_testbed_remove_files "$name"
  testbed_forget jack "$dir"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -u
  case ${1:-} in
  kill) jack_testbed_kill ;;
  restart) jack_testbed_restart ;;
  run)
    shift
    [[ $# -gt 0 ]] || { echo "usage: $0 run CMD [ARGS...]" >&2; exit 2; }
    jack_testbed_alive || testbed_isolate "$0" run "$@"
    testbed_run_start jack "${VADORIR_JACK:-0}" \
      "jack-testbed: VADORIR_JACK=1 promised a JACK server, but it could not be started" \
      "SKIPPED: no JACK test bed could be started (set VADORIR_JACK=1 to make this a failure)"
    export VADORIR_TESTBED=1
    testbed_exec "$@"
    ;;
  *)
    echo "usage: $0 kill|restart|run CMD..." >&2
    exit 2
    ;;
  esac
fi
