#!/bin/sh
# Runs a test under a PulseAudio server of its own: the test stops and resumes
# its server, which must never be the one the other tests share. Without
# pulseaudio, and unless a server was promised (VADORIR_TESTBED=1), it skips.
if [ "${VADORIR_TESTBED:-}" != 1 ] && ! command -v pulseaudio >/dev/null 2>&1; then
  echo "SKIP: pulseaudio is not installed"
  exit 77
fi
exec env -u PULSE_SERVER -u PULSE_CLIENTCONFIG -u PULSE_COOKIE -u PULSE_SOURCE -u ALSA_CONFIG_PATH \
  -u VADORIR_TESTBED_DIR -u VADORIR_TESTBED_SINK -u VADORIR_TESTBED_BROKEN_DEVICE \
  "$(dirname "$0")/../../scripts/pulse-testbed.sh" run "$@"
