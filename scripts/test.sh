#!/bin/bash
# Installs what is missing, builds with warnings as errors and runs every test:
# the core, the capture layer (also under ThreadSanitizer), the window on the
# offscreen platform, the scan tool, and the live tests through a private
# PulseAudio server that this script starts and stops, and through private
# PipeWire and JACK servers that each live test entry starts and stops, and
# every script checked by shellcheck. Then clang-tidy over the product's sources
# (scripts/lint.sh), the same suites once more from a second tree built under AddressSanitizer
# and UndefinedBehaviorSanitizer (all but the ThreadSanitizer ones), with the
# same servers; then builds, checks, installs and removes the Debian package
# (scripts/package.sh). The script fails if any of them fails.
#
# Everything after the installation runs in namespaces of its own
# (scripts/isolate.sh): its servers, sockets, shared memory and temporary
# files are seen by no other run on the machine, and go with it, however it
# ends; each test bed inside it has namespaces of its own again. Several runs
# side by side on one machine do not meet.
#
#   scripts/test.sh            (as root, or a user with sudo)
#   VADORIR_BUILD_DIR=dir      build somewhere other than ./build-test
#                              (the sanitizer tree goes to dir-asan)
#   VADORIR_SANITIZERS=0       leave the sanitizer tree out (a quick local run)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${VADORIR_BUILD_DIR:-$top/build-test}
asan_build=${build}-asan

# shellcheck source=scripts/testbed-lib.sh
source "$top/scripts/testbed-lib.sh"
if ! testbed_fresh_namespaces; then
  # Outside, where the packages can be had.
  "$top/scripts/install-deps.sh" test
  # The trees stay where they are, also under /tmp.
  mkdir -p "$build" "$asan_build"
  export VADORIR_ISOLATE_KEEP="$build:$asan_build:${VADORIR_PACKAGE_OUT:-}:${VADORIR_ISOLATE_KEEP:-}"
fi
testbed_isolate "$0" "$@"

# The entries a CTest run failed, from its own record, on one line.
ctest_failures() {
  local log=$1/Testing/Temporary/LastTestsFailed.log
  if [[ -s $log ]]; then
    cut -d: -f2- "$log" | paste -sd' ' -
  else
    echo "(no record of which)"
  fi
}

cmake -S "$top" -B "$build" -G Ninja -DVADORIR_WERROR=ON -DBUILD_TESTING=ON
cmake --build "$build"

# shellcheck source=scripts/pulse-testbed.sh
source "$top/scripts/pulse-testbed.sh"
pulse_testbed_start
# Called in an || list so that the server's own exit status on being stopped
# cannot become this script's.
trap 'pulse_testbed_stop || true' EXIT
export VADORIR_TESTBED=1
# The PipeWire and JACK servers are promised too: one that cannot start fails
# its entries with the reason instead of skipping them. No JACK client ever
# starts a server of its own.
export VADORIR_PIPEWIRE=1 VADORIR_JACK=1 JACK_NO_START_SERVER=1

# JACK entries (a server, a tuner and a player each) take turns as the
# processors this run may use allow: a third of them, at least one at a
# time. Each tree's CTest reads the count from the file its configuration
# names (CMakeLists.txt); written here for what nproc sees.
jack_beds=$(($(nproc) / 3))
((jack_beds >= 1)) || jack_beds=1
write_jack_beds() {
  cat >"$1/jack-beds.json" <<EOF
{"version": {"major": 1, "minor": 0},
 "local": [{"jack_beds": [{"id": "0", "slots": $jack_beds}]}]}
EOF
}

status=0
# What failed, by stage, repeated at the very end: a CI log shown from its
# tail then still names it.
failed=()
rm -f "$build/Testing/Temporary/LastTestsFailed.log"
write_jack_beds "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || {
  status=$?
  failed+=("suites: $(ctest_failures "$build")")
}

# clang-tidy over the product's sources (.clang-tidy); any finding fails.
"$top/scripts/lint.sh" || {
  status=$?
  failed+=("clang-tidy (scripts/lint.sh)")
}

if [[ ${VADORIR_SANITIZERS:-1} != 0 ]]; then
  # The tree's CTest sets the sanitizers' runtime options and suppressions
  # itself.
  cmake -S "$top" -B "$asan_build" -G Ninja -DVADORIR_WERROR=ON -DBUILD_TESTING=ON \
    -DVADORIR_SANITIZE=address,undefined -DVADORIR_TSAN_TESTS=OFF
  cmake --build "$asan_build"
  rm -f "$asan_build/Testing/Temporary/LastTestsFailed.log"
  write_jack_beds "$asan_build"
  ctest --test-dir "$asan_build" --output-on-failure -j "$(nproc)" || {
    status=$?
    failed+=("sanitizer tree: $(ctest_failures "$asan_build")")
  }
fi

# The Debian package, built from a copy of the tree, checked with lintian,
# installed, run and removed again.
package_status=0
"$top/scripts/package.sh" || {
  package_status=$?
  failed+=("Debian package (scripts/package.sh)")
}
[ "$status" -ne 0 ] || status=$package_status
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "test: FAILED:"
  printf 'test:   %s\n' "${failed[@]}"
else
  echo "test: every stage passed"
fi
exit "$status"
