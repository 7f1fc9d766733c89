#!/bin/bash
# Shared by the bench scripts: where the build is, building it, a private X
# server, the PulseAudio test bed, timing, and stopping everything that was
# started, also on an error or a signal.
#
#   source "$(dirname "$0")/lib.sh"
#
# VADORIR_BENCH_BUILD   build folder (default <top>/build-bench), Release
# VADORIR_BENCH_NOBUILD set to 1 to use the build folder as it is
# VADORIR_BENCH_CPUS    the processors the measured programs are pinned to,
#                       all alike (taskset list; default the last two; "" for none)
# VADORIR_BENCH_QUIET_LOAD, VADORIR_BENCH_QUIET_WAIT  live figures wait until
#                       the 1-minute load average is below this (default 3),
#                       for at most this many seconds (default 1200)

bench_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The script that sources this runs in namespaces of its own, as the test
# beds do: its X server, sound server and files are seen by no other run and
# go with it, however it ends.
# shellcheck source=../scripts/testbed-lib.sh
source "$bench_top/scripts/testbed-lib.sh"
export VADORIR_ISOLATE_KEEP="${VADORIR_BENCH_BUILD:-}:${VADORIR_BENCH_RESULTS:-}:${VADORIR_ISOLATE_KEEP:-}"
testbed_isolate "$0" "$@"
bench_build=${VADORIR_BENCH_BUILD:-$bench_top/build-bench}
bench_tmp=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-bench.XXXXXX")
# Qt wants a private runtime folder; one of our own keeps it quiet.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  mkdir -m 700 "$bench_tmp/runtime"
  export XDG_RUNTIME_DIR=$bench_tmp/runtime
fi
# The private X server and the processes started beside it are the tests'
# own (xvfb_start, xvfb_spawn, xvfb_stop_pid, xvfb_window_of, xvfb_stop).
# shellcheck source=../tests/app/xvfb-lib.sh
source "$bench_top/tests/app/xvfb-lib.sh"
bench_testbed_on=""

bench_cleanup() {
  # Every process bench_spawn started, then the X server.
  xvfb_stop
  if [[ -n $bench_testbed_on ]]; then
    pulse_testbed_stop
    bench_testbed_on=""
  fi
  rm -rf "$bench_tmp"
}
trap bench_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

bench_die() {
  echo "${0##*/}: $*" >&2
  exit 1
}

bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || bench_die "$tool not found (see scripts/install-deps.sh bench)"
  done
}

# Configures a Release build and builds the given targets.
bench_build_targets() {
  [[ ${VADORIR_BENCH_NOBUILD:-} == 1 ]] && return 0
  if [[ ! -f $bench_build/CMakeCache.txt ]]; then
    cmake -S "$bench_top" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVADORIR_BUILD_BENCHMARKS=ON -DVADORIR_BUILD_TESTS=OFF >/dev/null ||
      bench_die "cmake configure failed"
  fi
  cmake --build "$bench_build" --target "$@" >"$bench_tmp/build.log" 2>&1 || {
    tail -40 "$bench_tmp/build.log" >&2
    bench_die "build failed"
  }
}

bench_pluck() { "$bench_build/bench/vadorir-bench-pluck" "$@"; }

# Runs a command in the background in a process group of its own (so that a
# pipeline stops whole) and remembers it for the cleanup.
bench_spawn() {
  xvfb_spawn "$@"
  # shellcheck disable=SC2034  # for the callers
  bench_last_pid=$xvfb_last_pid
}

# Stops one process started with bench_spawn, and forgets it.
bench_stop() {
  local pid=$1 kept=() p
  xvfb_stop_pid "$pid"
  for p in "${xvfb_spawned[@]}"; do
    [[ $p == "$pid" ]] || kept+=("$p")
  done
  xvfb_spawned=("${kept[@]}")
}

# The measured programs share these processors, so that they compete alike
# with whatever else runs on the machine.
bench_cpus=${VADORIR_BENCH_CPUS-$(($(nproc) - 2)),$(($(nproc) - 1))}
# Like bench_spawn, on bench_cpus. taskset runs the command in its own place,
# so the PID is the program's.
bench_spawn_pinned() {
  if [[ -n $bench_cpus ]]; then
    bench_need taskset
    bench_spawn taskset -c "$bench_cpus" "$@"
  else
    bench_spawn "$@"
  fi
}

# Waits until the machine is quiet: the 1-minute load average below
# VADORIR_BENCH_QUIET_LOAD, looked at every 30 s, for at most
# VADORIR_BENCH_QUIET_WAIT seconds. Sets bench_quiet to "yes" while every wait
# so far ended quiet, else to what the load still was; the figures are taken
# either way and say which.
# shellcheck disable=SC2034  # bench_quiet is for the callers
bench_wait_quiet() {
  local limit=${VADORIR_BENCH_QUIET_LOAD:-3} wait=${VADORIR_BENCH_QUIET_WAIT:-1200} start load
  start=$SECONDS
  for (( ; ; )); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    if awk -v l="$load" -v m="$limit" 'BEGIN { exit !(l < m) }'; then
      bench_quiet=${bench_quiet:-yes}
      return 0
    fi
    if ((SECONDS - start >= wait)); then
      bench_quiet="no (1-minute load $load after $((wait / 60)) min of waiting)"
      echo "${0##*/}: the machine did not get quiet; measuring at load $load" >&2
      return 0
    fi
    echo "${0##*/}: load $load, waiting for it to fall below $limit" >&2
    sleep 30
  done
}

# The 1-minute load average now.
bench_load1() { cut -d' ' -f1 /proc/loadavg; }

# A private X server on a free display, local socket only. Sets DISPLAY.
bench_xvfb_start() {
  bench_need Xvfb
  xvfb_start "$bench_tmp" || bench_die "Xvfb did not start"
}

bench_testbed_start() {
  # shellcheck source=../scripts/pulse-testbed.sh
  source "$bench_top/scripts/pulse-testbed.sh"
  pulse_testbed_start || bench_die "the PulseAudio test bed did not start"
  bench_testbed_on=1
}

# Plays a raw 22,050 Hz mono s16le file into the test bed's sink, buffered as
# a desktop player buffers: of the order of the tuner's own block (2,048
# samples, 92.9 ms; VADORIR_BENCH_PLAY_MS to change it). A short latency
# would make the server render, and wake every client it feeds, many times a
# block, and the figures would show the player rather than the tuner.
bench_play_ms=${VADORIR_BENCH_PLAY_MS:-93}
bench_play() {
  bench_spawn pacat --playback --raw --device="$VADORIR_TESTBED_SINK" \
    --format=s16le --rate=22050 --channels=1 --latency-msec="$bench_play_ms" "$1"
}

# The window of a process, by its PID, once it is mapped.
bench_window_of() { xvfb_window_of "$1"; }

bench_now() { date +%s.%N; }

# The CPU time of a process's threads so far, in nanoseconds: the scheduler's
# own count (the first field of each thread's schedstat), far finer than the
# 10 ms clock ticks of /proc/PID/stat, one of which is 0.03 % of a core over
# 30 s.
# Fails when the process is gone.
bench_cpu_ns() {
  [[ -d /proc/$1/task ]] || return 1
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'
}

# Times all of a process's threads were switched to so far (voluntary and
# not): each is a wake-up.
bench_switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

# Median of the numbers on standard input.
bench_median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan";
    else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
