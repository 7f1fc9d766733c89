#!/bin/bash
# How long the tuner takes to show its window, under a private X server with
# the PulseAudio test bed running (so that the device count at start talks to
# a sound server, as on a desktop):
#   - the harness (the program's own start code) from main() and from before
#     the exec to the window's first finished paint, with where the time went;
#   - the real program from before the exec until its window is mapped, seen
#     from outside through the X server's map notification;
#   - whole harness runs (start, show, quit) under hyperfine, when present;
#   - the harness's peak memory.
#
#   bench/startup_bench.sh [RUNS]    (default 10)
#
# With VADORIR_BENCH_RESULTS=FILE it also writes key=value lines there.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

runs=${1:-10}
bench_need xev stdbuf /usr/bin/time
bench_build_targets vadorir vadorir-startup-harness
harness=$bench_build/bench/vadorir-startup-harness

bench_xvfb_start
bench_testbed_start

# key=value from a harness line.
kv() { tr ' ' '\n' <<<"$2" | awk -F= -v k="$1" '$1 == k { print $2 }'; }
ns() { date +%s%N; }

"$harness" --quit >/dev/null 2>&1   # warm the page cache
: >"$bench_tmp/harness"
for ((r = 0; r < runs; ++r)); do
  t0=$(ns)
  line=$("$harness" --quit 2>/dev/null | tail -1)
  [[ $line == *painted_realtime_ns=* ]] || bench_die "the harness reported nothing"
  launch=$(awk -v a="$t0" -v b="$(kv painted_realtime_ns "$line")" 'BEGIN { print (b - a) / 1e6 }')
  echo "$line launch_to_painted_ms=$launch" >>"$bench_tmp/harness"
done
med() { tr ' ' '\n' <"$bench_tmp/harness" | awk -F= -v k="$1" '$1 == k { print $2 }' | bench_median; }

# The real program: a map notification on the root window for each start.
maps=$bench_tmp/maps
# shellcheck disable=SC2016  # expanded by the inner shell
bench_spawn bash -c 'stdbuf -oL xev -root -event substructure |
  while read -r l; do case $l in MapNotify*) date +%s%N ;; esac; done' >"$maps"
sleep 0.5
: >"$bench_tmp/real"
for ((r = 0; r < runs; ++r)); do
  before=$(wc -l <"$maps")
  t0=$(ns)
  bench_spawn "$bench_build/app/vadorir"
  pid=$bench_last_pid
  for ((i = 0; i < 500; ++i)); do
    (($(wc -l <"$maps") > before)) && break
    sleep 0.01
  done
  t1=$(sed -n "$((before + 1))p" "$maps")
  bench_stop "$pid"
  [[ -n $t1 ]] || bench_die "the tuner's window was not mapped"
  awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) / 1e6 }' >>"$bench_tmp/real"
  sleep 0.2
done
real_ms=$(bench_median <"$bench_tmp/real")

whole_ms=nan
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 1 --runs "$runs" --output=null --style none \
    --export-csv "$bench_tmp/whole.csv" "$harness --quit" >/dev/null 2>&1 &&
    whole_ms=$(tail -1 "$bench_tmp/whole.csv" | awk -F, '{ printf "%.1f", $4 * 1000 }')
fi

/usr/bin/time -v "$harness" --quit >/dev/null 2>"$bench_tmp/time.txt"
harness_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$bench_tmp/time.txt")

printf '\nWindow start, median of %d runs (ms)\n' "$runs"
printf '%-44s %8s\n' "harness: toolkit start (QApplication)" "$(med toolkit_ms)"
printf '%-44s %8s\n' "harness: window creation (TForm1, FormCreate)" "$(med create_ms)"
printf '%-44s %8s\n' "harness: show()" "$(med show_ms)"
printf '%-44s %8s\n' "harness: main() to first paint" "$(med main_to_painted_ms)"
printf '%-44s %8s\n' "harness: exec to first paint" "$(med launch_to_painted_ms)"
printf '%-44s %8s\n' "vadorir: exec to window mapped" "$real_ms"
printf '%-44s %8s\n' "harness: whole run to quit (hyperfine)" "$whole_ms"
printf 'harness peak RSS: %s KiB\n' "$harness_kib"

if [[ -n ${VADORIR_BENCH_RESULTS:-} ]]; then
  {
    echo "startup_runs=$runs"
    echo "startup_toolkit_ms=$(med toolkit_ms)"
    echo "startup_create_ms=$(med create_ms)"
    echo "startup_show_ms=$(med show_ms)"
    echo "startup_main_ms=$(med main_to_painted_ms)"
    echo "startup_exec_ms=$(med launch_to_painted_ms)"
    echo "startup_real_ms=$real_ms"
    echo "startup_whole_ms=$whole_ms"
    echo "startup_kib=$harness_kib"
  } >>"$VADORIR_BENCH_RESULTS"
fi
