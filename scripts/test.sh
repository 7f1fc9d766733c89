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
# (scripts/package.sh; its build runs no suites, as they ran above on the
# same sources). The builds and clang-tidy run in the background at the
# lowest priority, beside the suites, which leave much of the processors'
# time unused. Each stage's time is printed. The script fails if any of them
# fails.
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

# Each stage's time, and when it ended, counted from here.
begin=$(date +%s)
since() { echo "$(($(date +%s) - $1)) s (ended $(($(date +%s) - begin)) s into the run)"; }
timed() {
  local name=$1 start rc=0
  shift
  start=$(date +%s)
  "$@" || rc=$?
  echo "test: $name took $(since "$start")"
  return "$rc"
}

# Work that needs only processors (the sanitizer tree's build, clang-tidy,
# the package's build) runs beside the other stages at the lowest priority
# there is (SCHED_IDLE): it gets only the processor time they leave unused.
# Most live entries wait on real time (a string played, a server stopped or
# started again), so the suites keep their processors as they had them. A
# job's output goes to its log, shown when the job is waited for, in the
# order of the stages.
logs=$build/stage-logs
rm -rf "$logs"
mkdir -p "$logs"
declare -A job_pid=() job_start=()
background() {
  local name=$1
  shift
  echo "test: $name starts in the background"
  job_start[$name]=$(date +%s)
  (
    chrt --idle --pid 0 "$BASHPID" 2>/dev/null || renice -n 19 -p "$BASHPID" >/dev/null
    rc=0
    "$@" || rc=$?
    date +%s >"$logs/$name.end"
    exit "$rc"
  ) >"$logs/$name.log" 2>&1 &
  job_pid[$name]=$!
}
# Waits for a background job, shows its output and returns its status.
finish() {
  local name=$1 rc=0 end
  wait "${job_pid[$name]}" || rc=$?
  cat "$logs/$name.log"
  end=$(cat "$logs/$name.end" 2>/dev/null || date +%s)
  echo "test: $name took $((end - job_start[$name])) s (ended $((end - begin)) s into the run)"
  return "$rc"
}

sanitizers=$([[ ${VADORIR_SANITIZERS:-1} != 0 ]] && echo 1 || echo 0)
sanitizer_build() {
  # The tree's CTest sets the sanitizers' runtime options and suppressions
  # itself.
  cmake -S "$top" -B "$asan_build" -G Ninja -DVADORIR_WERROR=ON -DBUILD_TESTING=ON \
    -DVADORIR_SANITIZE=address,undefined -DVADORIR_TSAN_TESTS=OFF &&
    cmake --build "$asan_build"
}
# Started first: it gets the moments the test tree's build leaves free too.
if ((sanitizers)); then
  background sanitizer-build sanitizer_build
fi

cmake -S "$top" -B "$build" -G Ninja -DVADORIR_WERROR=ON -DBUILD_TESTING=ON
timed build cmake --build "$build"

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
timed suites ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || {
  status=$?
  failed+=("suites: $(ctest_failures "$build")")
}

asan_built=0
if ((sanitizers)); then
  if finish sanitizer-build; then
    asan_built=1
  else
    status=1
    failed+=("sanitizer tree: the build failed")
  fi
fi

# clang-tidy over the product's sources (.clang-tidy); any finding fails.
# The Debian package is built from a copy of the tree and checked with
# lintian; the test suites it would run in its build are those above, on the
# same sources, so it runs none (its installed programs are checked below).
package_dir=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-package.XXXXXX")/package
background clang-tidy "$top/scripts/lint.sh"
background package-build env VADORIR_PACKAGE_NOCHECK=1 "$top/scripts/package.sh" --build "$package_dir"

if ((asan_built)); then
  rm -f "$asan_build/Testing/Temporary/LastTestsFailed.log"
  write_jack_beds "$asan_build"
  timed sanitizer-suites ctest --test-dir "$asan_build" --output-on-failure -j "$(nproc)" || {
    status=$?
    failed+=("sanitizer tree: $(ctest_failures "$asan_build")")
  }
fi

finish clang-tidy || {
  status=$?
  failed+=("clang-tidy (scripts/lint.sh)")
}
# Then installed, run and purged in a throwaway root.
package_status=0
if finish package-build; then
  timed package-check "$top/scripts/package.sh" --check "$package_dir" || package_status=$?
else
  package_status=1
fi
rm -rf "${package_dir%/package}"
if [[ $package_status -ne 0 ]]; then
  failed+=("Debian package (scripts/package.sh)")
fi
[ "$status" -ne 0 ] || status=$package_status
echo "test: the whole run took $(($(date +%s) - begin)) s"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "test: FAILED:"
  printf 'test:   %s\n' "${failed[@]}"
else
  echo "test: every stage passed"
fi
exit "$status"
