#!/bin/bash
# Peak memory of vadorir-scan over sample rates from far below to far above
# the capture's 22,050 Hz: each file is a minute long (silence, a sparse file,
# except the normal ones: ten minutes of plucked strings at 22,050 Hz, and the
# same as 44,100 Hz stereo). Reports, per file, the exit status, the lines
# printed, the wall time and the peak resident memory from /usr/bin/time -v.
# The rates outside 1,000 to 1,536,000 Hz are refused (exit 2), so their peak
# is that of a refusal.
#
#   bench/scan-memory.sh [--long] [SECONDS]   (default 60: the length of the rate files)
#
# --long adds a 1,000 Hz file of 100,000,000 frames, which converts to more
# than 2^31 samples (1,076,660 blocks; about a minute on 6 threads).
#
# With VADORIR_BENCH_RESULTS=FILE it also writes key=value lines there.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

long=""
if [[ ${1:-} == --long ]]; then
  long=1
  shift
fi
seconds=${1:-60}
bench_need /usr/bin/time sox
bench_build_targets vadorir-scan vadorir-bench-pluck
scan=$bench_build/tools/scan/vadorir-scan

# A 16-bit mono WAV header for FRAMES frames at RATE, then a sparse hole of
# silence up to the full length: no time spent writing millions of zeros.
# The bytes are built as printf escapes, so the format is the point here.
# shellcheck disable=SC2059
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
# shellcheck disable=SC2059
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
silent_wav() {
  local out=$1 rate=$2 frames=$3 bytes=$(($3 * 2))
  ((bytes + 36 <= 4294967295)) || bench_die "$frames frames do not fit a WAV"
  {
    printf RIFF; le32 $((36 + bytes)); printf 'WAVEfmt '; le32 16; le16 1; le16 1
    le32 "$rate"; le32 $((2 * rate)); le16 2; le16 16; printf data; le32 "$bytes"
  } >"$out"
  truncate -s $((44 + bytes)) "$out"
}

names=() files=() rates=()
add() { names+=("$1"); files+=("$2"); rates+=("$3"); }

native=$bench_tmp/ten-minutes.wav
bench_pluck --hz 82.4069,110,146.8324,195.9977,246.9417,329.6276 --every 2 --wander 40 \
  --seconds 600 "$native" || bench_die "could not write the test file"
add "22050 Hz mono, 10 min plucks" "$native" 22050
stereo=$bench_tmp/ten-minutes-44100.wav
sox "$native" -r 44100 -c 2 "$stereo" || bench_die "sox failed"
add "44100 Hz stereo, 10 min plucks" "$stereo" 44100
for rate in 1 2 10 100 999 1000 8000 192000 768000 1536000 1536001; do
  f=$bench_tmp/rate-$rate.wav
  silent_wav "$f" "$rate" $((rate * seconds))
  add "$rate Hz mono, $seconds s silence" "$f" "$rate"
done
# What broke the scan before its conversion was bounded: 1 Hz, 150,000 frames.
f=$bench_tmp/rate-1-long.wav
silent_wav "$f" 1 150000
add "1 Hz mono, 150000 frames" "$f" 1
if [[ -n $long ]]; then
  f=$bench_tmp/rate-1000-long.wav
  silent_wav "$f" 1000 100000000
  add "1000 Hz mono, 100000000 frames" "$f" 1000
fi

printf '\n%-34s %5s %9s %8s %14s\n' file exit lines "wall s" "peak RSS KiB"
results=()
for i in "${!names[@]}"; do
  /usr/bin/time -v -o "$bench_tmp/time.txt" "$scan" "${files[$i]}" >"$bench_tmp/out" 2>"$bench_tmp/err"
  status=$?
  lines=$(wc -l <"$bench_tmp/out")
  kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$bench_tmp/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
    for (k = 1; k <= n; ++k) s = s * 60 + t[k]; print s }' "$bench_tmp/time.txt")
  printf '%-34s %5s %9s %8.2f %14s\n' "${names[$i]}" "$status" "$lines" "$wall" "$kib"
  results+=("scan_memory_${rates[$i]}hz_${i}_kib=$kib" "scan_memory_${rates[$i]}hz_${i}_exit=$status")
done

if [[ -n ${VADORIR_BENCH_RESULTS:-} ]]; then
  printf '%s\n' "${results[@]}" >>"$VADORIR_BENCH_RESULTS"
fi
