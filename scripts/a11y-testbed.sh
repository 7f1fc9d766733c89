#!/bin/bash
# A private desktop for tests that read the window as a screen reader does: a
# virtual X display on a free number, a D-Bus session bus on a unix socket in
# a temporary directory, and the AT-SPI accessibility bus (its launcher, with
# accessibility switched on, and the registry it starts). Nothing of the
# user's own session is reached: the session bus knows no services, so that
# nothing is started from the machine's service files, and every server is
# started with the bed's settings below already in place. The bed runs in
# namespaces of its own (scripts/isolate.sh): its display, buses and files
# are seen by no other bed or run, and everything goes when the command
# ends, also when it fails or is interrupted, or run itself is killed.
#
#   scripts/a11y-testbed.sh run CMD [ARGS...]   starts, runs CMD, stops
#   scripts/a11y-testbed.sh run --with-sound CMD [ARGS...]
#                                 the same, with CMD run inside a PulseAudio
#                                 test bed of its own (scripts/pulse-testbed.sh)
#   scripts/a11y-testbed.sh run --with-orca [--with-sound] CMD [ARGS...]
#                                 the same, with a screen reader listening:
#                                 Orca on the bed's buses and display, speaking
#                                 through a speech-dispatcher of the bed's own
#                                 (espeak-ng renders every utterance, and the
#                                 sound goes nowhere)
#
# CMD (and each server of the bed) sees:
#   DBUS_SESSION_BUS_ADDRESS  unix:path=<dir>/session
#   DISPLAY                   the virtual display
#   XDG_RUNTIME_DIR           <dir>/runtime (where the accessibility bus lives)
#   GSETTINGS_BACKEND         memory (no settings daemon, no settings files)
#   VADORIR_A11Y_TESTBED_DIR  <dir>
# <dir>/a11y.address holds the accessibility bus's address, and <dir>/*.pid
# the servers' pids. With --with-orca, CMD also sees
#   VADORIR_ORCA_LOG          Orca's debug log; every line it speaks is in it
#                             as "SPEECH OUTPUT: '...'"
# and <dir>/spoken.log lists what the speech server was given to say. Orca and
# its speech server run with a home, settings, caches and sound of the bed's
# own (no sound server is reached, the sound card neither), and Orca does not
# look for other screen readers of the user (it would refuse to start beside
# one, or end it when told to replace it).
#
# A server added to the bed (a screen reader, say) is started in
# a11y_testbed_start with a11y_spawn, after what it needs, and waited for
# with a11y_wait; it is then stopped with the rest.
#
# When a tool is missing, run exits with 77 (a skip) unless the caller has
# promised the test beds with VADORIR_TESTBED=1 (scripts/test.sh does, after
# installing the test packages) or VADORIR_A11Y_TESTBED=1; then it is a
# failure with the reason.
set -u

# shellcheck source=scripts/testbed-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/testbed-lib.sh"

launcher=/usr/libexec/at-spi-bus-launcher
speech_modules=/usr/lib/speech-dispatcher-modules

_a11y_dir=""
_a11y_pids=()
# Set: a11y_testbed_start adds the screen reader.
_a11y_orca=0

a11y_missing() {
  local tool sound=$1 orca=${2:-0}
  for tool in dbus-daemon dbus-send Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool (Debian: dbus, xvfb, xdotool)"; return; }
  done
  if [[ $sound == 1 ]]; then
    for tool in pulseaudio pactl pacat sox; do
      command -v "$tool" >/dev/null ||
        { echo "$tool (Debian: pulseaudio, pulseaudio-utils, sox)"; return; }
    done
  fi
  [[ -x $launcher ]] || { echo "$launcher (Debian: at-spi2-core)"; return; }
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "pyatspi (Debian: python3-pyatspi)"; return; }
  if [[ $orca == 1 ]]; then
    /usr/bin/python3 -c 'import orca.orca_platform' 2>/dev/null || { echo "Orca (Debian: orca)"; return; }
    /usr/bin/python3 -c 'import speechd' 2>/dev/null || { echo "speechd (Debian: python3-speechd)"; return; }
    command -v speech-dispatcher >/dev/null || { echo "speech-dispatcher (Debian: speech-dispatcher)"; return; }
    [[ -x $speech_modules/sd_generic ]] ||
      { echo "$speech_modules/sd_generic (Debian: speech-dispatcher)"; return; }
    command -v espeak-ng >/dev/null || { echo "espeak-ng (Debian: espeak-ng)"; return; }
  fi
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

# Orca as /usr/bin/orca starts it, with its debug log on, braille and sound
# off, and without its check for other instances: that check looks for any
# process of the user named "orca", so a screen reader on the user's desktop
# (or in another bed) would stop this one. This one reads only the bed's
# accessibility bus; it runs under the name python3, so it is not taken for
# the user's either.
#
#   python3 -c "$a11y_orca_main" DEBUG_LOG PREFS_DIR
a11y_orca_main='
import sys
log, prefs = sys.argv[1], sys.argv[2]
from orca import debug
debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(log, "w", buffering=1)
from orca import orca
manager = orca.getSettingsManager()
manager.activate(prefs, {"enableBraille": False, "enableSound": False})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
'

# The speech server and the screen reader, in <dir>/speech. The speech
# server's one output module runs espeak-ng on every text and writes its
# sound to /dev/null (and the text to <dir>/spoken.log); its own sound output
# is an ALSA device that discards. Neither process has a sound server to
# reach: PULSE_SERVER names a socket that does not exist, so no client starts
# one either, and a speech server started on demand by the speech client
# library would refuse (DisableAutoSpawn in the bed's settings).
a11y_orca_start() {
  local dir=$_a11y_dir
  local speech=$dir/speech
  [[ -n $dir && -d $dir ]] || return 1
  mkdir -p "$speech/conf/modules" "$speech/log" "$speech/home" "$speech/cache" \
    "$speech/config/speech-dispatcher" "$speech/data" "$speech/orca" || return 1
  cat >"$speech/conf/speechd.conf" <<EOF
AddModule "espeak-ng-null" "sd_generic" "espeak-ng-null.conf"
DefaultModule espeak-ng-null
AudioOutputMethod "alsa"
LogLevel 2
EOF
  # sd_generic puts the text, quoted for the shell, in place of $DATA.
  cat >"$speech/conf/modules/espeak-ng-null.conf" <<EOF
GenericExecuteSynth "printf '%s\\\\n' \\'\$DATA\\' >>$dir/spoken.log; printf %s \\'\$DATA\\' | espeak-ng -s \$RATE -q --stdin -w /dev/null"
GenericCmdDependency "espeak-ng"
AddVoice "en" "MALE1" "en"
DefaultVoice "en"
EOF
  echo "DisableAutoSpawn" >"$speech/config/speech-dispatcher/speechd.conf"
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$speech/asound.conf"
  : >"$dir/spoken.log"
  local env=(env -u PULSE_CLIENTCONFIG -u PULSE_COOKIE -u AT_SPI_BUS_ADDRESS
    "PULSE_SERVER=unix:$speech/no-sound-server" "ALSA_CONFIG_PATH=$speech/asound.conf"
    "HOME=$speech/home" "XDG_CONFIG_HOME=$speech/config" "XDG_CACHE_HOME=$speech/cache"
    "XDG_DATA_HOME=$speech/data" "SPEECHD_ADDRESS=unix_socket:$speech/speechd.sock"
    LANGUAGE=C LC_ALL=C.UTF-8)

  a11y_spawn speechd "${env[@]}" speech-dispatcher --run-single --timeout 0 \
    --config-dir "$speech/conf" --log-dir "$speech/log" \
    --communication-method unix_socket --socket-path "$speech/speechd.sock"
  a11y_wait "${_a11y_pids[-1]}" 30 test -S "$speech/speechd.sock" ||
    { a11y_fail "speech-dispatcher did not start"; return 1; }

  a11y_spawn orca "${env[@]}" /usr/bin/python3 -c "$a11y_orca_main" "$dir/orca.debug" "$speech/orca"
  # Its last step before it waits for events.
  a11y_wait "${_a11y_pids[-1]}" 60 grep -qs "ORCA: Starting registry" "$dir/orca.debug" ||
    { a11y_fail "Orca did not start"; return 1; }
  export VADORIR_ORCA_LOG=$dir/orca.debug
  return 0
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
  if [[ $_a11y_orca == 1 ]]; then
    a11y_orca_start || return 1
  fi
  echo "${_a11y_pids[*]}" >"$dir/servers.pid"
  return 0
}

a11y_testbed_stop() {
  local dir=$_a11y_dir
  [[ -n $dir ]] || return 0
  _a11y_dir=""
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
    testbed_isolate "$0" "$@"
    shift
    sound=0
    while [[ ${1:-} == --with-* ]]; do
      case $1 in
      --with-sound) sound=1 ;;
      --with-orca) _a11y_orca=1 ;;
      *) echo "usage: $0 run [--with-orca] [--with-sound] CMD [ARGS...]" >&2; exit 2 ;;
      esac
      shift
    done
    [[ $# -gt 0 ]] || { echo "usage: $0 run [--with-orca] [--with-sound] CMD [ARGS...]" >&2; exit 2; }
    testbed_skip_without_servers
    missing=$(a11y_missing "$sound" "$_a11y_orca")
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
      # bed's tests play and record is theirs alone. It shares this bed's
      # namespaces, where the display and the buses are.
      if [[ -n ${VADORIR_TESTBED_DIR:-} ]]; then
        ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH%":$VADORIR_TESTBED_DIR/asound.conf"}
        [[ -n $ALSA_CONFIG_PATH ]] || unset ALSA_CONFIG_PATH
        unset PULSE_SERVER PULSE_CLIENTCONFIG PULSE_COOKIE VADORIR_TESTBED_DIR \
          VADORIR_TESTBED_SINK VADORIR_TESTBED_BROKEN_DEVICE
      fi
      set -- env VADORIR_ISOLATED=share "$(dirname "$0")/pulse-testbed.sh" run "$@"
    fi
    testbed_exec "$@"
    ;;
  *)
    echo "usage: $0 run [--with-orca] [--with-sound] CMD [ARGS...]" >&2
    exit 2
    ;;
  esac
fi
