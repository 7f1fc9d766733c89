#!/bin/bash
# A private JACK server for tests that record real audio: jackd (JACK 2) with
# the dummy driver at 48,000 Hz, as a desktop JACK runs, under a server name of
# its own, so that it meets no other JACK server on the machine. PortAudio's
# JACK host API lists its "system" device; the dummy driver's capture ports
# are silent, so a test plays its tone with a JACK client into the ports of
# the tuner's stream (tests/support/jack_tone.cpp). JACK 2 keeps its sockets
# and shared memory in /dev/shm under the server's name; stopping the server
# removes them.
#
# As a library:    source scripts/jack-testbed.sh
#                  jack_testbed_start && trap jack_testbed_stop EXIT
# As a command:    scripts/jack-testbed.sh run CMD [ARGS...]   (starts, runs, stops)
#                  eval "$(scripts/jack-testbed.sh start)"     (prints the exports)
#                  scripts/jack-testbed.sh stop                 (uses VADORIR_JACK_DIR)
#
# Exported while it runs:
#   VADORIR_JACK_DIR                <dir> (the server's log and pid)
#   JACK_DEFAULT_SERVER             the server's name, vadorir-bed-<1 to 6>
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
# If a test bed is already running in this environment, start and run reuse it
# and stop leaves it alone. Started by run or from a sourcing shell, the
# server also goes when that shell dies without cleaning up (a watchdog).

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

# Removes what a server of this name may leave in /dev/shm when it is killed.
_jack_testbed_remove_files() {
  local name=$1
  [[ -n $name ]] || return 0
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

# JACK 2 keeps one table of servers for the whole machine in /dev/shm, of
# eight entries. A server that is killed (the fault tests do it; so does a
# stop that a loaded machine makes wait too long) leaves its entry behind,
# and only a server of the same name takes it back; under names of their own
# the beds would fill the table in a few runs, and then no JACK server starts
# on the machine ("Too many servers already active"). So the beds' servers
# are named from a set of six, each name held by a lock for as long as its
# bed runs (the server inherits it), which leaves room for a user's own.
_jack_testbed_names=6
_jack_testbed_name=""
_jack_testbed_name_fd=""
_jack_testbed_take_name() {
  [[ -n $_jack_testbed_name ]] && return 0
  local n file fd waited
  for ((waited = 0; waited < 600; ++waited)); do
    for ((n = 1; n <= _jack_testbed_names; ++n)); do
      file=/dev/shm/vadorir-jack-name.$n
      (umask 0; : >>"$file") 2>/dev/null
      { exec {fd}<"$file"; } 2>/dev/null || continue
      if flock -n "$fd"; then
        _jack_testbed_name="vadorir-bed-$n"
        _jack_testbed_name_fd=$fd
        return 0
      fi
      exec {fd}<&-
    done
    sleep 0.2
  done
  echo "jack-testbed: all $_jack_testbed_names server names stayed in use for 120 s" >&2
  return 1
}
_jack_testbed_give_name() {
  [[ -n $_jack_testbed_name_fd ]] && exec {_jack_testbed_name_fd}<&-
  _jack_testbed_name=""
  _jack_testbed_name_fd=""
}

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

  local dir owner=$$ name
  dir=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-jack.XXXXXX") || return 1
  _jack_testbed_take_name || { rm -rf "$dir"; return 1; }
  name=$_jack_testbed_name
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

  # Watched from before the server starts: it reads the server's pid from
  # the folder when it is needed (and holds none of the start's lock below).
  if [[ -z ${_jack_testbed_unwatched:-} ]]; then
    testbed_watchdog "$owner" "$dir" "$dir/watchdog" "" "$dir/pid" _jack_testbed_remove_files "$name"
  fi

  # Two JACK 2 servers starting at once can fail ("Failed to open server"):
  # starts take turns over the whole machine, until the server answers (or
  # fails to); servers that are up run side by side.
  local lock file=/dev/shm/vadorir-jack-start.lock
  (umask 0; : >>"$file") 2>/dev/null
  if exec {lock}<"$file"; then
    flock -w 120 "$lock" || echo "jack-testbed: no turn to start after 120 s; starting anyway" >&2
  else
    exec {lock}</dev/null   # no lock to be had: start without one
  fi

  # JACK 2 keeps one table of servers for the whole machine in /dev/shm. A
  # server that was killed leaves its entry there, and once the table is full
  # no server starts ("Too many servers already active"). While no JACK
  # server runs at all, every entry is stale: start from a fresh table.
  if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
    rm -f /dev/shm/jack-shm-registry "/dev/shm/jack-$(id -u)-"* 2>/dev/null
  fi

  # No real-time scheduling (not needed with the dummy driver, and not
  # granted to an ordinary user); two silent capture and playback ports. A
  # client gets 5 s, not JACK's half second, to answer a cycle before the
  # server drops it: on a loaded machine a test's tuner or player may be
  # kept waiting that long, and then it stopped hearing or playing.
  _jack_testbed_launch "$dir" "$name" {lock}<&-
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
    exec {lock}<&-
    return 0
  fi
  exec {lock}<&-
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
  testbed_end_watchdog "$dir/watchdog"
  local pid name
  name=$(cat "$dir/name" 2>/dev/null)
  pid=$(cat "$dir/pid" 2>/dev/null)
  testbed_stop_pid "$pid"
  _jack_testbed_remove_files "$name"
  testbed_forget jack "$dir"
  _jack_testbed_give_name
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -u
  case ${1:-} in
  start) testbed_command_start jack JACK_NO_START_SERVER ;;
  stop) testbed_command_stop jack "${VADORIR_JACK_DIR:-}" pid ;;
  kill) jack_testbed_kill ;;
  restart) jack_testbed_restart ;;
  run)
    shift
    [[ $# -gt 0 ]] || { echo "usage: $0 run CMD [ARGS...]" >&2; exit 2; }
    testbed_run_start jack "${VADORIR_JACK:-0}" \
      "jack-testbed: VADORIR_JACK=1 promised a JACK server, but it could not be started" \
      "SKIPPED: no JACK test bed could be started (set VADORIR_JACK=1 to make this a failure)"
    export VADORIR_TESTBED=1
    testbed_exec "$@"
    ;;
  *)
    echo "usage: $0 start|stop|kill|restart|run CMD..." >&2
    exit 2
    ;;
  esac
fi
