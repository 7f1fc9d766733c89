#!/bin/bash
# The fault soak: the window measuring on a PulseAudio (or PipeWire) test bed
# of its own while the server is stopped and continued at random with clicks
# on On and Off, for MINUTES; then, with the server answering, one On must
# measure. Prints the cycles survived and the resident memory, threads and
# open fds of the tuner and its recording helper together, at the start and
# at the end. Not a timed test: the
# same loop runs a dozen cycles in the suite (live.stalled_server).
#
#   bench/fault-soak.sh [MINUTES] [pulse|pipewire]     (default 3, pulse)
#
# VADORIR_SOAK_BUILD   a tree configured with BUILD_TESTING=ON
#                      (default <top>/build-test); built here unless
# VADORIR_BENCH_NOBUILD=1.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-3}
bed=${2:-pulse}
build=${VADORIR_SOAK_BUILD:-$top/build-test}
[[ $minutes =~ ^[0-9]+$ && $minutes -gt 0 ]] || { echo "usage: $0 [MINUTES] [pulse|pipewire]" >&2; exit 2; }
case $bed in pulse | pipewire) ;; *) echo "usage: $0 [MINUTES] [pulse|pipewire]" >&2; exit 2 ;; esac

if [[ ${VADORIR_BENCH_NOBUILD:-} != 1 ]]; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DBUILD_TESTING=ON >/dev/null || exit 1
  fi
  cmake --build "$build" --target stalled_server_test >/dev/null || { echo "fault-soak: build failed" >&2; exit 1; }
fi

log=$(mktemp "${TMPDIR:-/tmp}/vadorir-soak.XXXXXX")
trap 'rm -f "$log"' EXIT
# The test bed's script starts the servers and stops them on every exit.
VADORIR_SOAK_SECONDS=$((minutes * 60)) QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
  "$top/tests/live/private-testbed.sh" --bed "$bed" \
  "$build/tests/app/stalled_server_test" stopAndContinueWithClicks >"$log" 2>&1
status=$?

echo "fault soak: $minutes min on $bed"
start=$(grep -m1 '^soak: start:' "$log" | sed 's/^soak: start: //')
end=$(grep -m1 '^soak: end:' "$log" | sed 's/^soak: end: //')
echo "  start: ${start:-(none)}"
echo "  end:   ${end:-(did not get there)}"
if [[ $status -ne 0 ]] || ! grep -q '^PASS   : StalledServerTest::stopAndContinueWithClicks' "$log"; then
  echo "  FAILED: the tuner did not measure again after the soak; its log:"
  grep -E 'FAIL|Loc:|Actual|Expected' "$log" | sed 's/^/    /'
  exit 1
fi
