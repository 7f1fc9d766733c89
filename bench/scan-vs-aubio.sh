#!/bin/bash
# vadorir-scan against aubiopitch (YIN in the frequency domain) on the same
# ten minutes of plucked guitar strings, 22,050 Hz mono 16-bit, one pitch per
# 2,048-sample block for both. Reports the median wall time of several runs
# and the CPU time (user + system), each with the ratio aubio / scan (above 1:
# the scan is faster), and peak memory. The scan runs on every processor by
# default and with --jobs 1; aubiopitch runs on one.
#
#   bench/scan-vs-aubio.sh [RUNS]    (default 5)
#
# With VADORIR_BENCH_RESULTS=FILE it also writes key=value lines there;
# VADORIR_BENCH_NO_HYPERFINE=1 times with a plain loop even when hyperfine is present.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

runs=${1:-5}
bench_need aubiopitch /usr/bin/time
bench_build_targets vadorir-scan vadorir-bench-pluck
scan=$bench_build/tools/scan/vadorir-scan

wav=$bench_tmp/ten-minutes.wav
# Every string in turn, a pluck every two seconds, each a little out of tune.
bench_pluck --hz 82.4069,110,146.8324,195.9977,246.9417,329.6276 --every 2 --wander 40 \
  --seconds 600 "$wav" || bench_die "could not write the test file"

jobs=$(nproc)
names=(aubiopitch "vadorir-scan" "vadorir-scan --jobs 1" "vadorir-scan --auto"
  "vadorir-scan --auto --jobs 1")
keys=(aubio plain one auto auto_one)
# The i-th command as words in argv_.
command_of() {
  case $1 in
  0) argv_=(aubiopitch -p yinfft -B 2048 -H 2048 -i "$wav") ;;
  1) argv_=("$scan" "$wav") ;;
  2) argv_=("$scan" --jobs 1 "$wav") ;;
  3) argv_=("$scan" --auto "$wav") ;;
  4) argv_=("$scan" --auto --jobs 1 "$wav") ;;
  esac
}
# The same commands as lines for hyperfine, which splits them itself.
cmds=()
for i in "${!names[@]}"; do
  command_of "$i"
  cmds+=("$(printf '%q ' "${argv_[@]}")")
done
walls=() cpus=()

if [[ ${VADORIR_BENCH_NO_HYPERFINE:-} != 1 ]] && command -v hyperfine >/dev/null; then
  timer=hyperfine
  csv=$bench_tmp/times.csv
  hyperfine -N --warmup 1 --runs "$runs" --output=null --export-csv "$csv" \
    --style none "${cmds[@]}" >/dev/null 2>"$bench_tmp/hyperfine.err" ||
    { cat "$bench_tmp/hyperfine.err" >&2; bench_die "hyperfine failed"; }
  # command,mean,stddev,median,user,system,min,max: median wall, mean CPU
  mapfile -t walls < <(tail -n +2 "$csv" | awk -F, '{ print $(NF - 4) }')
  mapfile -t cpus < <(tail -n +2 "$csv" | awk -F, '{ print $(NF - 3) + $(NF - 2) }')
else
  timer="date loop"
  for i in "${!names[@]}"; do
    command_of "$i"
    "${argv_[@]}" >/dev/null 2>&1   # warm the page cache
    : >"$bench_tmp/cpu"
    for ((r = 0; r < runs; ++r)); do
      t0=$(bench_now)
      /usr/bin/time -f '%U %S' -o "$bench_tmp/t" "${argv_[@]}" >/dev/null 2>&1
      t1=$(bench_now)
      awk '{ print $1 + $2 }' "$bench_tmp/t" >>"$bench_tmp/cpu"
      awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
    done | bench_median >"$bench_tmp/m"
    walls+=("$(cat "$bench_tmp/m")")
    cpus+=("$(bench_median <"$bench_tmp/cpu")")
  done
fi

# Peak resident memory of one run, KiB.
peak=()
for i in "${!names[@]}"; do
  command_of "$i"
  /usr/bin/time -v "${argv_[@]}" >/dev/null 2>"$bench_tmp/time.txt"
  peak+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$bench_tmp/time.txt")")
done

blocks=$(($(stat -c %s "$wav") / 2 / 2048))
printf '\nTen minutes of plucked strings (%d blocks), %d processors, median of %d runs (%s)\n' \
  "$blocks" "$jobs" "$runs" "$timer"
printf '%-30s %9s %11s %9s %11s %13s\n' program "wall s" "aubio / it" "CPU s" "aubio / it" \
  "peak RSS KiB"
for i in "${!names[@]}"; do
  wr=$(awk -v a="${walls[0]}" -v b="${walls[$i]}" 'BEGIN { printf "%.2f", a / b }')
  cr=$(awk -v a="${cpus[0]}" -v b="${cpus[$i]}" 'BEGIN { printf "%.2f", a / b }')
  printf '%-30s %9.3f %11s %9.3f %11s %13s\n' "${names[$i]}" "${walls[$i]}" "$wr" \
    "${cpus[$i]}" "$cr" "${peak[$i]}"
done

if [[ -n ${VADORIR_BENCH_RESULTS:-} ]]; then
  {
    echo "scan_runs=$runs"
    echo "scan_timer=$timer"
    echo "scan_blocks=$blocks"
    echo "scan_jobs=$jobs"
    for i in "${!keys[@]}"; do
      echo "scan_${keys[$i]}_s=${walls[$i]}"
      echo "scan_${keys[$i]}_cpu_s=${cpus[$i]}"
      echo "scan_${keys[$i]}_kib=${peak[$i]}"
    done
  } >>"$VADORIR_BENCH_RESULTS"
fi
