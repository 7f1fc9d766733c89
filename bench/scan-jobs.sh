#!/bin/bash
# How vadorir-scan's wall time scales with its threads: ten minutes of low E
# plucks (22,050 Hz mono 16-bit, a pluck every two seconds, each a little out
# of tune) scanned with --jobs 1, 2, 4, 8 and the default (every processor).
# Reports the median wall time of each, the speed-up over one job and its
# share of the ideal (N jobs N times quicker), with the load average before
# and after: the machine may be shared.
#
# Beside them, the machine's own ceiling for N threads: N one-job scans of
# the whole file run side by side, timed until the last ends. A team of N
# threads can at best do the work in that time over N; where the processors
# run slower when N of them are busy, the ceiling is below the ideal, and
# "of ceiling" shows how near the scan's threads come to it. "busy" is the
# run's CPU time (user + system, all its threads) over N times its wall time:
# how much of the time its N processors had work, whatever their speed.
#
#   bench/scan-jobs.sh [RUNS] [OTHER-SCAN]    (default 11 runs)
#
# With OTHER-SCAN (a vadorir-scan built from another commit, say) both are
# timed in the same sitting, one run of every command in turn, so that a
# change in the machine's load falls on both alike; their lines are compared
# byte for byte first. Times with bash's own clock, no process in between.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

runs=${1:-11}
other=${2:-}
bench_build_targets vadorir-scan vadorir-bench-pluck
scan=$bench_build/tools/scan/vadorir-scan
[[ -z $other || -x $other ]] || bench_die "$other is not a program"

wav=$bench_tmp/low-e.wav
bench_pluck --hz 82.4069 --every 2 --wander 40 --seconds 600 "$wav" || bench_die "could not write the test file"

programs=("$scan")
[[ -n $other ]] && programs+=("$other")
if [[ -n $other ]]; then
  for opts in "" "--auto" "--responses --time"; do
    # shellcheck disable=SC2086  # the options are words
    cmp -s <("$scan" $opts "$wav") <("$other" $opts "$wav") ||
      bench_die "the lines of $other differ from this build's (options: ${opts:-none})"
  done
fi

jobs=(1 2 4 8 "")
# One result file per program and jobs: p<program>j<jobs>.
wall_file() { echo "$bench_tmp/p$1j${2:-default}"; }
cpu_file() { echo "$bench_tmp/c$1j${2:-default}"; }
for p in "${!programs[@]}"; do
  for j in "${jobs[@]}"; do
    # A first run warms the page cache.
    "${programs[$p]}" ${j:+--jobs "$j"} "$wav" >/dev/null
    : >"$(wall_file "$p" "$j")"
    : >"$(cpu_file "$p" "$j")"
  done
done

# N one-job scans side by side, with the time until all have ended.
side_by_side() {
  local n=$1 i t0 t1
  local pids=()
  t0=$EPOCHREALTIME
  for ((i = 0; i < n; ++i)); do
    "$scan" --jobs 1 "$wav" >/dev/null &
    pids+=($!)
  done
  wait "${pids[@]}"
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

# The CPU time of the children waited for so far, in seconds, into cpu_now:
# the shell's own `times`, in this shell (a subshell has no children yet).
children_cpu() {
  local user system
  times >"$bench_tmp/times"
  { read -r _ _ && read -r user system; } <"$bench_tmp/times"
  cpu_now=$(awk -v u="$user" -v s="$system" \
    'function sec(t) { split(t, p, "m"); sub(/s$/, "", p[2]); return 60 * p[1] + p[2] }
    BEGIN { printf "%.3f\n", sec(u) + sec(s) }')
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < runs; ++r)); do
  for j in "${jobs[@]}"; do
    [[ -n $j && $j -eq 1 ]] || side_by_side "${j:-$(nproc)}" >>"$bench_tmp/side${j:-default}"
    for p in "${!programs[@]}"; do
      children_cpu
      c0=$cpu_now
      t0=$EPOCHREALTIME
      "${programs[$p]}" ${j:+--jobs "$j"} "$wav" >/dev/null
      t1=$EPOCHREALTIME
      children_cpu
      c1=$cpu_now
      awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$(wall_file "$p" "$j")"
      awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.3f\n", b - a }' >>"$(cpu_file "$p" "$j")"
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

blocks=$(($(stat -c %s "$wav") / 2 / 2048))
printf '\nTen minutes of low E (%d blocks), %d processors, median of %d runs, interleaved\n' \
  "$blocks" "$(nproc)" "$runs"
printf 'load average before: %s, after: %s\n' "$load_before" "$load_after"
for p in "${!programs[@]}"; do
  printf '\n%s\n' "${programs[$p]}"
  printf '%-10s %9s %9s %11s %11s %11s %7s\n' jobs "wall s" "speed-up" "of ideal" "ceiling s" "of ceiling" busy
  one=$(bench_median <"$(wall_file "$p" 1)")
  for j in "${jobs[@]}"; do
    n=${j:-$(nproc)}
    wall=$(bench_median <"$(wall_file "$p" "$j")")
    cpu=$(bench_median <"$(cpu_file "$p" "$j")")
    side=$one
    [[ $n -eq 1 ]] || side=$(bench_median <"$bench_tmp/side${j:-default}")
    awk -v name="${j:-default}" -v n="$n" -v one="$one" -v w="$wall" -v side="$side" -v cpu="$cpu" \
      'BEGIN { printf "%-10s %9.3f %9.2f %10.0f%% %11.3f %10.0f%% %6.0f%%\n", name, w, one / w, 100 * one / (n * w),
               side / n, 100 * side / (n * w), 100 * cpu / (n * w) }'
  done
done
