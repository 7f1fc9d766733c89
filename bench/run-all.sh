#!/bin/bash
# Every speed figure in one go: builds Release, runs the core benchmarks
# (5 repetitions, medians), the window start, the scan against aubiopitch,
# the live CPU load and the onset-to-signal latency against lingot, and writes
# the numbers with the machine they were taken on to bench/results.md.
#
#   bench/run-all.sh                      (build folder: VADORIR_BENCH_BUILD,
#                                          default <top>/build-bench)
#   VADORIR_BENCH_OUT=FILE bench/run-all.sh   (write elsewhere)
set -uo pipefail
source "$(dirname "$0")/lib.sh"

out=${VADORIR_BENCH_OUT:-$bench_top/bench/results.md}
here=$bench_top/bench

echo "== building Release in $bench_build"
if [[ ${VADORIR_BENCH_NOBUILD:-} != 1 ]]; then
  cmake -S "$bench_top" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVADORIR_BUILD_BENCHMARKS=ON >/dev/null || bench_die "cmake configure failed"
fi
bench_build_targets core_bench vadorir vadorir-scan vadorir-bench-pluck vadorir-startup-harness latency-probe
export VADORIR_BENCH_NOBUILD=1 VADORIR_BENCH_BUILD=$bench_build
kv=$bench_tmp/results.kv
: >"$kv"
export VADORIR_BENCH_RESULTS=$kv

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== core benchmarks (5 repetitions)"
csv=$bench_tmp/core.csv
"$bench_build/bench/core_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv >"$csv" 2>"$bench_tmp/core.err" ||
  { cat "$bench_tmp/core.err" >&2; bench_die "core_bench failed"; }
# name real cpu unit label, medians only.
awk -F, 'NR > 1 && $1 ~ /_median"$/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    label = $8; gsub(/"/, "", label)
    printf "%s\t%s\t%s\t%s\t%s\n", name, $3, $4, $5, label }' "$csv" >"$bench_tmp/core.tsv"
column -t -s $'\t' "$bench_tmp/core.tsv"

echo "== window start"
"$here/startup_bench.sh" 10 || bench_die "startup_bench.sh failed"
echo "== scan against aubiopitch"
"$here/scan-vs-aubio.sh" 5 || bench_die "scan-vs-aubio.sh failed"
echo "== live CPU"
"$here/live-cpu.sh" 30 || bench_die "live-cpu.sh failed"
# The precise mode right after, into its own file: the same keys.
kvp=$bench_tmp/precise.kv
: >"$kvp"
echo "== live CPU, precise mode"
VADORIR_LIVE_ARGS=--precise VADORIR_BENCH_RESULTS=$kvp "$here/live-cpu.sh" 30 ||
  bench_die "live-cpu.sh --precise failed"
echo "== onset to signal"
"$here/live-latency.sh" 20 || bench_die "live-latency.sh failed"

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
get() { awk -F= -v k="$1" '$1 == k { sub(/^[^=]*=/, ""); print; exit }' "${2:-$kv}"; }
getp() { get "$1" "$kvp"; }
# Median real time of a benchmark, in its unit.
core() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$bench_tmp/core.tsv"; }
verdict() { awk -v v="$1" -v lim="$2" -v op="$3" 'BEGIN {
  if (v == "" || v == "nan") print "n/a";
  else if ((op == "<" && v + 0 < lim + 0) || (op == ">=" && v + 0 >= lim + 0) ||
           (op == "<=" && v + 0 <= lim + 0)) print "met"; else print "missed" }'; }
fmt() { awk -v v="$1" -v d="${2:-1}" 'BEGIN { if (v == "" || v == "nan") print "n/a"; else printf "%.*f", d, v }'; }

cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
commit=$(git -C "$bench_top" rev-parse --short HEAD 2>/dev/null || echo unknown)
# aubio / scan for one measure (s = wall, cpu_s = CPU) of one scan command.
ratio() { awk -v a="$(get "scan_aubio_$2")" -v b="$(get "scan_$1_$2")" 'BEGIN { printf "%.2f", a / b }'; }
ratio_scan=$(ratio plain s)
live_ours=$(get live_vadorir_cpu)
live_theirs=$(get live_lingot_cpu)
tenth=$(awk -v a="$live_theirs" 'BEGIN { if (a == "nan") print "nan"; else print a / 10 }')
live_precise=$(getp live_vadorir_cpu)
precise_more=$(awk -v p="$live_precise" -v c="$live_ours" 'BEGIN { printf "%+.3f", p - c }')

{
  echo "# Vadorir speed figures"
  echo
  echo "Taken by \`bench/run-all.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit."
  echo
  echo "| Machine | |"
  echo "|---|---|"
  echo "| CPU | $cpu_model |"
  echo "| nproc | $(nproc) |"
  echo "| Kernel | $(uname -sr) |"
  echo "| Compiler | $(c++ --version | head -1) |"
  echo "| Load average (1, 5, 15 min) before / after | $load_before / $load_after |"
  echo
  echo "## Core (Google Benchmark, median of 5 repetitions)"
  echo
  echo "| Benchmark | String / case | Real | CPU | Target |"
  echo "|---|---|---:|---:|---|"
  while IFS=$'\t' read -r name real cpu unit label; do
    target=""
    case $name in
    BM_BuildDetuneTable/* | BM_SelectString/*)
      target="< 5 ms: $(verdict "$real" 5000 '<')" ;;
    BM_MeasureBlock/item:0 | BM_MeasureBlockAuto/item:0)
      target="< 150 µs: $(verdict "$real" 150 '<')" ;;
    esac
    printf '| %s | %s | %s %s | %s %s | %s |\n' "${name#BM_}" "$label" \
      "$(fmt "$real" 1)" "${unit/us/µs}" "$(fmt "$cpu" 1)" "${unit/us/µs}" "$target"
  done <"$bench_tmp/core.tsv"
  echo
  echo "BuildTables is FormCreate's first step (note table and the automatic"
  echo "choice's references); BuildDetuneTable and SelectString are a string"
  echo "selection's rebuild (71,708 sines) without and with the rest of the click;"
  echo "MeasureBlock is one block's cycle (window, 28 correlations, peak,"
  echo "threshold) on a plucked string, MeasureBlockAuto adds the automatic"
  echo "choice (AutoScores alone is listed too); DrawMeter draws the measuring face."
  echo
  echo "## Window start (median of $(get startup_runs) runs, Xvfb, PulseAudio test bed)"
  echo
  echo "| Measure | ms | Target |"
  echo "|---|---:|---|"
  echo "| Harness: main() to first finished paint | $(fmt "$(get startup_main_ms)") | < 150 ms: $(verdict "$(get startup_main_ms)" 150 '<') |"
  echo "| Harness: exec to first finished paint | $(fmt "$(get startup_exec_ms)") | < 150 ms: $(verdict "$(get startup_exec_ms)" 150 '<') |"
  echo "| vadorir: exec to window mapped (X map notification) | $(fmt "$(get startup_real_ms)") | < 150 ms: $(verdict "$(get startup_real_ms)" 150 '<') |"
  echo "| of which: toolkit start (QApplication) | $(fmt "$(get startup_toolkit_ms)") | |"
  echo "| of which: window creation (TForm1 and FormCreate) | $(fmt "$(get startup_create_ms)") | |"
  echo "| of which: show() | $(fmt "$(get startup_show_ms)") | |"
  echo "| Harness: whole run, start to quit (hyperfine) | $(fmt "$(get startup_whole_ms)") | |"
  echo
  echo "Peak memory of the harness (start, show, quit): $(get startup_kib) KiB."
  echo
  echo "## vadorir-scan against aubiopitch (ten minutes, $(get scan_blocks) blocks, median of $(get scan_runs) runs, $(get scan_timer))"
  echo
  echo "| Command | Wall s | aubio / it | CPU s | aubio / it | Peak RSS KiB |"
  echo "|---|---:|---:|---:|---:|---:|"
  echo "| \`aubiopitch -p yinfft -B 2048 -H 2048 -i FILE\` | $(fmt "$(get scan_aubio_s)" 3) | 1.00 | $(fmt "$(get scan_aubio_cpu_s)" 3) | 1.00 | $(get scan_aubio_kib) |"
  for row in "plain:" "one:--jobs 1 " "auto:--auto " "auto_one:--auto --jobs 1 "; do
    key=${row%%:*} opts=${row#*:}
    echo "| \`vadorir-scan ${opts}FILE\` | $(fmt "$(get "scan_${key}_s")" 3) | $(ratio "$key" s) | $(fmt "$(get "scan_${key}_cpu_s")" 3) | $(ratio "$key" cpu_s) | $(get "scan_${key}_kib") |"
  done
  echo
  echo "Target: the scan at least as fast as aubiopitch, in the time a user waits"
  echo "for it (wall, ratio ≥ 1): $(verdict "$ratio_scan" 1 '>='). vadorir-scan runs on all"
  echo "$(get scan_jobs) processors by default, aubiopitch on one; in CPU time, and on a single"
  echo "processor, aubio stays ahead (see the README for why)."
  echo "The file plucks all six strings in turn, one every 2 s, each up to 40 cents off."
  echo
  echo "## Live measuring ($(get live_seconds) s, plucked low E through the PulseAudio test bed with shared memory, Xvfb)"
  echo
  echo "The tone is played with $(get live_play_ms) ms of buffer, as a desktop player plays it;"
  echo "wake-ups are the context switches of all the process's threads. Both tuners"
  echo "on processors $(get live_cpus); quiet machine (1-minute load below"
  echo "${VADORIR_BENCH_QUIET_LOAD:-3} before each part): $(get live_quiet). Load average at"
  echo "the end of the live run: $(get live_load)."
  echo
  echo "| Program | CPU, % of one core | Wake-ups a second | Peak RSS KiB | 1-min load, start to end |"
  echo "|---|---:|---:|---:|---|"
  echo "| vadorir | $live_ours | $(get live_vadorir_wakeups) | $(get live_vadorir_kib) | $(get live_vadorir_load) |"
  echo "| vadorir, window shown, not measuring | $(get live_vadorir_idle) | $(get live_vadorir_idle_wakeups) | | $(get live_vadorir_idle_load) |"
  echo "| vadorir --precise | $live_precise | $(getp live_vadorir_wakeups) | $(getp live_vadorir_kib) | $(getp live_vadorir_load) |"
  echo "| lingot | $live_theirs | $(get live_lingot_wakeups) | $(get live_lingot_kib) | $(get live_lingot_load) |"
  echo
  echo "lingot / vadorir: $(get live_ratio). Targets: under 1 % ($(verdict "$live_ours" 1 '<')),"
  echo "at most a tenth of lingot's ($(verdict "$live_ours" "$tenth" '<='))."
  echo
  echo "vadorir by thread while measuring (% of one core): $(get live_vadorir_threads)."
  echo "The same in the precise mode: $(getp live_vadorir_threads)."
  echo "The precise mode against the classic window, one run each: $precise_more % of one"
  echo "core (target: within 0.1: $(verdict "${precise_more#+}" 0.1 '<=')). The machine's load moves single"
  echo "runs by a few hundredths of a percent: compare medians of several runs (docs/performance.md)."
  echo "(main: the window, the measurement and the meter; the others are the"
  echo "capture path: PortAudio's thread and the PulseAudio client's.)"
  note=$(get live_note)
  [[ -n $note ]] && echo "Note: $note."
  echo
  echo "## Onset to signal ($(get lat_trials) trials each, low E in tune through the same test bed)"
  echo
  echo "\`bench/latency-probe\` plays silence, then the tone, with $(get lat_play_ms) ms of buffer; it"
  echo "times the tone's first sample on the sink's monitor, which both tuners"
  echo "record (it reads it in 5 ms pieces), and polls one pixel of the window"
  echo "(XGetImage, 1 by 1, about every 1 ms) until it changes. Between trials, silence"
  echo "until the signal has been off for 0.7 to 1.2 s (random, so that the onsets"
  echo "fall anywhere in the tuners' blocks). The second row takes the onset from"
  echo "the playback latency the server reports instead, without the probe's own"
  echo "recorder on the monitor. Both tuners on processors $(get lat_cpus); quiet"
  echo "machine (1-minute load below ${VADORIR_BENCH_QUIET_LOAD:-3} before each series): $(get lat_quiet)."
  echo "Load average at the end: $(get lat_load)."
  echo
  echo "| Signal | Median ms | Least | Greatest | Mean | Missed | 1-min load, start to end |"
  echo "|---|---:|---:|---:|---:|---:|---|"
  for pair in "vadorir:vadorir, lamp turns green" \
    "vadorir_playback:vadorir, lamp turns green (onset from the playback latency)" \
    "lingot_needle:lingot, needle reaches the centre of its gauge" \
    "lingot_label:lingot, frequency shown in place of ---"; do
    key=${pair%%:*} text=${pair#*:}
    echo "| $text | $(get "lat_${key}_median") | $(get "lat_${key}_min") | $(get "lat_${key}_max") | $(get "lat_${key}_mean") | $(get "lat_${key}_missed") | $(get "lat_${key}_load_start") to $(get "lat_${key}_load_end") |"
  done
  echo
  echo "The floor for vadorir: $(get lat_floor_ms) ms on average. It measures blocks of"
  echo "2,048 samples at 22,050 Hz ($(get lat_block_ms) ms) whole; the onset falls anywhere"
  echo "in one, and the first block all of tone ends one to two blocks later."
  note=$(get lat_note)
  [[ -n $note ]] && echo "Note: $note."
} >"$out"

echo "== wrote $out"
