#!/bin/bash
# Runs a test under a PulseAudio test bed of its own, apart from the one the
# test command shares between the tests running beside it: this test kills
# its server or unloads its sink. Exits 77 (skipped) when PulseAudio is not
# installed, unless the caller promised a test bed (VADORIR_TESTBED=1).
#
#   tests/live/private-testbed.sh CMD [ARGS...]
set -u

top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/testbed-lib.sh
source "$top/scripts/testbed-lib.sh"

for tool in pulseaudio pactl pacat; do
  if ! command -v "$tool" >/dev/null; then
    testbed_skip "${VADORIR_TESTBED:-0}" "private-testbed: $tool not found, but a test bed was promised" \
      "SKIP: $tool not found (Debian: pulseaudio, pulseaudio-utils)"
  fi
done

# Forget the shared test bed, so that a new one is started for this test.
if [[ -n ${VADORIR_TESTBED_DIR:-} && ${ALSA_CONFIG_PATH:-} == *":$VADORIR_TESTBED_DIR/asound.conf" ]]; then
  ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH%":$VADORIR_TESTBED_DIR/asound.conf"}
fi
unset PULSE_SERVER PULSE_CLIENTCONFIG PULSE_COOKIE VADORIR_TESTBED_DIR VADORIR_TESTBED_SINK \
  VADORIR_TESTBED_BROKEN_DEVICE

exec "$top/scripts/pulse-testbed.sh" run "$@"
