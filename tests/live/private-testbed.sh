#!/bin/bash
# Runs a test under a test bed of its own, apart from any the caller runs and
# shares between the tests running beside it: this test kills its server or
# unloads its sink, or it plays into its bed's sink while other tests play
# into theirs. KIND is pulse (the default), pipewire or jack; --device NAME
# goes to pipewire-testbed.sh run. Exits 77 (skipped) when PulseAudio is not
# installed, unless the caller promised a test bed (VADORIR_TESTBED=1); the
# other kinds skip or fail as their beds' scripts do. Each bed runs in
# namespaces of its own (scripts/isolate.sh), so none hears another's sound
# or meets its servers.
#
#   tests/live/private-testbed.sh [--bed KIND] [--device NAME] CMD [ARGS...]
set -u

top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/testbed-lib.sh
source "$top/scripts/testbed-lib.sh"

kind=pulse
bed_args=()
while [[ $# -gt 0 ]]; do
  case $1 in
  --bed) kind=$2; shift 2 ;;
  --device) bed_args+=(--device "$2"); shift 2 ;;
  *) break ;;
  esac
done
case $kind in
pulse | pipewire | jack) ;;
*) echo "usage: $0 [--bed pulse|pipewire|jack] [--device NAME] CMD [ARGS...]" >&2; exit 2 ;;
esac

if [[ $kind == pulse ]]; then
  for tool in pulseaudio pactl pacat; do
    if ! command -v "$tool" >/dev/null; then
      testbed_skip "${VADORIR_TESTBED:-0}" "private-testbed: $tool not found, but a test bed was promised" \
        "SKIP: $tool not found (Debian: pulseaudio, pulseaudio-utils)"
    fi
  done
fi

# Forget the test bed the caller runs, of whatever kind, so that a new one is
# started for this test.
if [[ -n ${VADORIR_TESTBED_DIR:-} && ${ALSA_CONFIG_PATH:-} == *":$VADORIR_TESTBED_DIR/asound.conf" ]]; then
  ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH%":$VADORIR_TESTBED_DIR/asound.conf"}
fi
unset PULSE_SERVER PULSE_CLIENTCONFIG PULSE_COOKIE PULSE_SOURCE VADORIR_TESTBED_DIR VADORIR_TESTBED_SINK \
  VADORIR_TESTBED_BROKEN_DEVICE VADORIR_TESTBED_DEVICE VADORIR_TESTBED_HOST VADORIR_TESTBED_SHARED_SINK \
  VADORIR_PIPEWIRE_DIR PIPEWIRE_RUNTIME_DIR VADORIR_JACK_DIR JACK_DEFAULT_SERVER

exec "$top/scripts/$kind-testbed.sh" run "${bed_args[@]}" "$@"
