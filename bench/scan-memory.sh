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
# Then an hour of the 44,100 Hz stereo plucks (the ten minutes six times
# over, 635 MB) by name, from a pipe as a WAV, from a pipe as headerless PCM
# (--raw 44100,2) and straight from sox as it converts: a pipe is read as it
# comes, so its peak is that of the file by name. The figure is the process's
# resident memory; a build that held a pipe in an anonymous memory file (as
# builds before streaming did) hid it there, so such a build's pipe rows
# also give the largest memory file it had open ("memfd KiB").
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

# An hour from a file, and fed into a pipe by a function: `piped LABEL KEY
# FEEDER SCAN-ARGS...`.
hour=$bench_tmp/hour-44100.wav
sox "$stereo" "$hour" repeat 5 || bench_die "sox failed"
hour_raw=$bench_tmp/hour-44100.raw
sox "$hour" -t raw "$hour_raw" || bench_die "sox failed"
# The largest anonymous memory file the process has open, sampled every
# 50 ms while it runs: 0 for a build that keeps no pipe in memory.
memfd_peak() {
  local pid=$1 peak=0 kib fd
  while kill -0 "$pid" 2>/dev/null; do
    for fd in /proc/"$pid"/fd/*; do
      [[ $(readlink "$fd" 2>/dev/null) == /memfd:* ]] || continue
      kib=$(($(stat -L -c %s "$fd" 2>/dev/null || echo 0) / 1024))
      ((kib > peak)) && peak=$kib
    done
    sleep 0.05
  done
  echo "$peak"
}
piped() {
  local label=$1 key=$2 feed=$3 timer scan_pid="" memfd=0
  shift 3
  $feed | /usr/bin/time -v -o "$bench_tmp/time.txt" "$scan" "$@" >"$bench_tmp/out" 2>"$bench_tmp/err" &
  timer=$!
  for _ in {1..50}; do
    scan_pid=$(pgrep -P "$timer" || true)
    [[ -n $scan_pid ]] && break
    sleep 0.02
  done
  [[ -n $scan_pid ]] && memfd=$(memfd_peak "$scan_pid")
  wait "$timer"
  report "$label" "$key" "$memfd"
}
report() {
  local label=$1 key=$2 memfd=${3:--}
  local status lines kib wall
  status=$(awk -F': ' '/Exit status/ { print $2 }' "$bench_tmp/time.txt")
  lines=$(wc -l <"$bench_tmp/out")
  kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$bench_tmp/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
    for (k = 1; k <= n; ++k) s = s * 60 + t[k]; print s }' "$bench_tmp/time.txt")
  printf '%-34s %5s %9s %8.2f %14s %11s\n' "$label" "$status" "$lines" "$wall" "$kib" "$memfd"
  results+=("scan_memory_${key}_kib=$kib" "scan_memory_${key}_exit=$status")
}
feed_wav() { cat "$hour"; }
feed_raw() { cat "$hour_raw"; }
feed_sox() { sox "$stereo" -t wav - repeat 5 2>/dev/null; }
printf '\n%-34s %5s %9s %8s %14s %11s\n' "an hour, 44100 Hz stereo" exit lines "wall s" "peak RSS KiB" "memfd KiB"
/usr/bin/time -v -o "$bench_tmp/time.txt" "$scan" "$hour" >"$bench_tmp/out" 2>"$bench_tmp/err"
report "by name" hour_by_name
piped "WAV from a pipe" hour_pipe feed_wav -
piped "--raw 44100,2 from a pipe" hour_raw feed_raw --raw 44100,2 -
piped "from sox as it converts" hour_sox feed_sox -

if [[ -n ${VADORIR_BENCH_RESULTS:-} ]]; then
  printf '%s\n' "${results[@]}" >>"$VADORIR_BENCH_RESULTS"
fi
