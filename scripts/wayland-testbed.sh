#!/bin/bash
# A private Wayland desktop for tests that show the window natively on
# Wayland: Weston with its headless backend (drawing in memory with the pixman
# renderer) on a socket in a private XDG_RUNTIME_DIR of a temporary
# directory, with the debug protocol on so that weston-screenshooter may take
# a picture of the whole screen. Nothing of the user's own session is reached:
# the bed runs in namespaces of its own (scripts/isolate.sh), seen by no other
# bed or run, and everything goes when the command ends, also when it fails
# or is interrupted, or run itself is killed.
#
#   scripts/wayland-testbed.sh run [--scale N] CMD [ARGS...]
#                                 starts Weston with output scale N (1 unless
#                                 given), runs CMD, stops
#   scripts/wayland-testbed.sh run [--scale N] --with-sound CMD [ARGS...]
#                                 the same, with CMD run inside a PulseAudio
#                                 test bed of its own (scripts/pulse-testbed.sh)
#
# CMD sees:
#   XDG_RUNTIME_DIR               <dir>/runtime (where the socket lives)
#   WAYLAND_DISPLAY               the socket's name
#   QT_QPA_PLATFORM               wayland
#   VADORIR_WAYLAND_SCALE         N
#   VADORIR_WAYLAND_TESTBED_DIR   <dir>; weston-screenshooter run there leaves
#                                 its wayland-screenshot-*.png there
#
# When Weston, its screenshot client or Qt's Wayland platform is missing, or
# Weston does not come up, run exits with 77 (a skip) unless the caller has
# promised the test beds with VADORIR_TESTBED=1 (scripts/test.sh does, after
# installing the test packages) or VADORIR_WAYLAND_TESTBED=1; then it is a
# failure with the reason.
set -u

# shellcheck source=scripts/testbed-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/testbed-lib.sh"

_wayland_dir=""
_wayland_pid=""

wayland_missing() {
  local tool
  for tool in weston weston-screenshooter; do
    command -v "$tool" >/dev/null || { echo "$tool (Debian: weston)"; return; }
  done
  local plugins
  plugins=$(qtpaths6 --plugin-dir 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
  compgen -G "$plugins/platforms/libqwayland-generic.so" >/dev/null ||
    { echo "Qt's Wayland platform (Debian: qt6-wayland)"; return; }
  if [[ $1 == 1 ]]; then
    for tool in pulseaudio pactl pacat; do
      command -v "$tool" >/dev/null || { echo "$tool (Debian: pulseaudio, pulseaudio-utils)"; return; }
    done
  fi
}

wayland_fail() {
  echo "wayland-testbed: $*" >&2
  [[ -s $_wayland_dir/weston.log ]] && { echo "--- weston.log" >&2; cat "$_wayland_dir/weston.log" >&2; }
  return 1
}

# Starts Weston at output scale $1 and waits for its socket and its shell.
wayland_testbed_start() {
  local scale=$1
  _wayland_dir=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-wayland.XXXXXX") || return 1
  local dir=$_wayland_dir
  mkdir -m 700 "$dir/runtime"
  export XDG_RUNTIME_DIR="$dir/runtime"
  export WAYLAND_DISPLAY=vadorir-wayland
  # 800 x 600 logical pixels: room for the window and Weston's panel.
  weston --backend=headless-backend.so --use-pixman --width=$((800 * scale)) \
    --height=$((600 * scale)) --scale="$scale" --socket="$WAYLAND_DISPLAY" \
    --no-config --idle-time=0 --debug --log="$dir/weston.log" </dev/null >/dev/null 2>&1 &
  _wayland_pid=$!
  # Up once the socket answers and the desktop shell has drawn its panel (a
  # window shown earlier may be placed before the output is laid out).
  if ! testbed_wait_up "$_wayland_pid" test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"; then
    wayland_fail "Weston did not start"
    return 1
  fi
  if ! testbed_wait_up "$_wayland_pid" grep -q "launching '.*weston-desktop-shell'" "$dir/weston.log"; then
    wayland_fail "Weston's shell did not start"
    return 1
  fi
  sleep 0.5
  export QT_QPA_PLATFORM=wayland
  export VADORIR_WAYLAND_SCALE=$scale
  export VADORIR_WAYLAND_TESTBED_DIR=$dir
  return 0
}

wayland_testbed_stop() {
  local dir=$_wayland_dir
  [[ -n $dir ]] || return 0
  _wayland_dir=""
  # Weston takes its shell and its clients' connections with it.
  testbed_stop_pid "$_wayland_pid"
  _wayland_pid=""
  rm -rf "$dir"
  return 0
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  case ${1:-} in
  run)
    testbed_isolate "$0" "$@"
    shift
    scale=1
    sound=0
    while [[ $# -gt 0 ]]; do
      case $1 in
      --scale)
        [[ ${2:-} =~ ^[1-9]$ ]] || { echo "$0: --scale takes a whole number 1..9" >&2; exit 2; }
        scale=$2
        shift 2
        ;;
      --with-sound)
        sound=1
        shift
        ;;
      *) break ;;
      esac
    done
    [[ $# -gt 0 ]] || { echo "usage: $0 run [--scale N] [--with-sound] CMD [ARGS...]" >&2; exit 2; }
    testbed_skip_without_servers
    promised=0
    if [[ ${VADORIR_TESTBED:-0} == 1 || ${VADORIR_WAYLAND_TESTBED:-0} == 1 ]]; then
      promised=1
    fi
    missing=$(wayland_missing "$sound")
    if [[ -n $missing ]]; then
      testbed_skip "$promised" "wayland-testbed: the test bed was promised but $missing is missing" \
        "wayland-testbed: SKIPPED: $missing is missing; scripts/install-deps.sh test installs it"
    fi
    trap 'wayland_testbed_stop' EXIT
    if ! wayland_testbed_start "$scale"; then
      wayland_testbed_stop
      trap - EXIT
      testbed_skip "$promised" "wayland-testbed: the test bed was promised but Weston did not start" \
        "wayland-testbed: SKIPPED: Weston did not start"
    fi
    export VADORIR_WAYLAND_TESTBED=1
    if [[ $sound == 1 ]]; then
      # In this bed's namespaces, beside the compositor; a bed of the
      # caller's is not reachable from here.
      if [[ -n ${VADORIR_TESTBED_DIR:-} ]]; then
        ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH%":$VADORIR_TESTBED_DIR/asound.conf"}
        [[ -n $ALSA_CONFIG_PATH ]] || unset ALSA_CONFIG_PATH
        unset VADORIR_TESTBED_DIR VADORIR_TESTBED_SINK VADORIR_TESTBED_BROKEN_DEVICE
      fi
      set -- env VADORIR_ISOLATED=share "$(dirname "$0")/pulse-testbed.sh" run "$@"
    fi
    testbed_exec "$@"
    ;;
  *)
    echo "usage: $0 run [--scale N] [--with-sound] CMD [ARGS...]" >&2
    exit 2
    ;;
  esac
fi
