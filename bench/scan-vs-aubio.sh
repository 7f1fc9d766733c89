#!/bin/bash
# vadorir-scan against aubiopitch (YIN in the frequency domain) on the same
# ten minutes of plucked guitar strings, 22,050 Hz mono 16-bit, one pitch per
# 2,048-sample block for both. Reports the median wall time of several runs,
# the ratio aubio / scan (above 1: the scan is faster) and peak memory.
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

names=(aubiopitch vadorir-scan "vadorir-scan --auto")
# The i-th command as words in argv_.
command_of() {
  case $1 in
  0) argv_=(aubiopitch -p yinfft -B 2048 -H 2048 -i "$wav") ;;
  1) argv_=("$scan" "$wav") ;;
  2) argv_=("$scan" --auto "$wav") ;;
  esac
}
run_one() {
  command_of "$1"
  "${argv_[@]}"
}
# The same three as command lines for hyperfine, which splits them itself.
qwav=$(printf '%q' "$wav")
qscan=$(printf '%q' "$scan")
cmds=("aubiopitch -p yinfft -B 2048 -H 2048 -i $qwav" "$qscan $qwav" "$qscan --auto $qwav")
medians=()

if [[ ${VADORIR_BENCH_NO_HYPERFINE:-} != 1 ]] && command -v hyperfine >/dev/null; then
  timer=hyperfine
  csv=$bench_tmp/times.csv
  hyperfine -N --warmup 1 --runs "$runs" --output=null --export-csv "$csv" \
    --style none "${cmds[@]}" >/dev/null 2>"$bench_tmp/hyperfine.err" ||
    { cat "$bench_tmp/hyperfine.err" >&2; bench_die "hyperfine failed"; }
  # command,mean,stddev,median,user,system,min,max
  mapfile -t medians < <(tail -n +2 "$csv" | awk -F, '{ print $4 }')
else
  timer="date loop"
  for i in "${!cmds[@]}"; do
    run_one "$i" >/dev/null 2>&1   # warm the page cache
    for ((r = 0; r < runs; ++r)); do
      t0=$(bench_now)
      run_one "$i" >/dev/null 2>&1
      t1=$(bench_now)
      awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
    done | bench_median >"$bench_tmp/m"
    medians+=("$(cat "$bench_tmp/m")")
  done
fi

# Peak resident memory of one run, KiB.
peak=()
for i in "${!cmds[@]}"; do
  command_of "$i"
  /usr/bin/time -v "${argv_[@]}" >/dev/null 2>"$bench_tmp/time.txt"
  peak+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$bench_tmp/time.txt")")
done

blocks=$(($(stat -c %s "$wav") / 2 / 2048))
printf '\nTen minutes of plucked strings (%d blocks), median of %d runs (%s)\n' \
  "$blocks" "$runs" "$timer"
printf '%-22s %10s %12s %14s\n' program "seconds" "aubio / it" "peak RSS KiB"
for i in "${!names[@]}"; do
  ratio=$(awk -v a="${medians[0]}" -v b="${medians[$i]}" 'BEGIN { printf "%.2f", a / b }')
  printf '%-22s %10.3f %12s %14s\n' "${names[$i]}" "${medians[$i]}" "$ratio" "${peak[$i]}"
done

if [[ -n ${VADORIR_BENCH_RESULTS:-} ]]; then
  {
    echo "scan_runs=$runs"
    echo "scan_timer=$timer"
    echo "scan_blocks=$blocks"
    echo "scan_aubio_s=${medians[0]}"
    echo "scan_plain_s=${medians[1]}"
    echo "scan_auto_s=${medians[2]}"
    echo "scan_aubio_kib=${peak[0]}"
    echo "scan_plain_kib=${peak[1]}"
    echo "scan_auto_kib=${peak[2]}"
  } >>"$VADORIR_BENCH_RESULTS"
fi
