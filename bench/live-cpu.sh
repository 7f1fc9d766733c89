#!/bin/bash
# The tuner's CPU load while it measures live, next to lingot's on the same
# sound: both record a looping plucked low E from the PulseAudio test bed
# under a private X server, and each one's user + system time over the
# measuring period is read from /proc (the scheduler's count of each
# thread's time on a processor, in nanoseconds).
#
#   bench/live-cpu.sh [SECONDS]      (default 30)
#
# The tuner counts with its recording helper (vadorir-capture), a process it
# starts: CPU, wake-ups and memory are the two together.
# Also the tuner idle (window shown, not measuring), its load by thread, and
# the wake-ups a second of each (context switches of all its threads). The
# tone is played as a desktop player plays it (bench_play in lib.sh). Waits
# for a quiet machine first and pins both tuners to the same processors.
# Prints a small table; with VADORIR_BENCH_RESULTS=FILE it also writes
# key=value lines there for run-all.sh. VADORIR_LIVE_ARGS gives the tuner
# arguments (VADORIR_LIVE_ARGS=--precise measures its precise mode).
set -uo pipefail
source "$(dirname "$0")/lib.sh"

seconds=${1:-30}
bench_need xdotool pacat pactl import
bench_build_targets vadorir vadorir-bench-pluck

tone=$bench_tmp/pluck.raw
# Long enough for the start, the settling and the measuring period of both.
bench_pluck --hz 82.4069 --every 2 --seconds $((seconds + 30)) --raw "$tone"

bench_wait_quiet
bench_xvfb_start
# Shared memory between the server and its clients, as a desktop's PulseAudio
# runs; both tuners record through the same server.
export VADORIR_TESTBED_SHM=1
bench_testbed_start

# A process and the ones it started: the tuner records in a helper process
# of its own (vadorir-capture), whose load is the tuner's too.
with_children() {
  echo "$1"
  cat /proc/"$1"/task/*/children 2>/dev/null | tr ' ' '\n' | grep . || true
}

# Sums a per-process figure (a function of one pid) over the pids given.
sum_over() {
  local what=$1 pid n total=0
  shift
  for pid in "$@"; do
    n=$("$what" "$pid") || return 1
    total=$((total + n))
  done
  echo "$total"
}

# Samples the CPU of a process and its children over the period; prints the
# percentage of one core and the wake-ups a second.
cpu_percent() {
  local t0 t1 c0 c1 w0 w1 pids
  mapfile -t pids < <(with_children "$1")
  c0=$(sum_over bench_cpu_ns "${pids[@]}") || return 1
  w0=$(sum_over bench_switches "${pids[@]}")
  t0=$(bench_now)
  sleep "${2:-$seconds}"
  c1=$(sum_over bench_cpu_ns "${pids[@]}") || return 1
  w1=$(sum_over bench_switches "${pids[@]}")
  t1=$(bench_now)
  awk -v c="$((c1 - c0))" -v w="$((w1 - w0))" -v a="$t0" -v b="$t1" \
    'BEGIN { printf "%.3f %.1f\n", 100 * c / 1e9 / (b - a), w / (b - a) }'
}

# Each thread's CPU time in nanoseconds, the children's too: tid, time, name
# (a child's prefixed with its program's name).
thread_times() {
  local t pid prefix
  for pid in $(with_children "$1"); do
    prefix=""
    [[ $pid != "$1" ]] && prefix="$(tr ' ' '_' </proc/"$pid"/comm):"
    for t in /proc/"$pid"/task/*; do
      printf '%s %s %s%s\n' "${t##*/}" "$(cut -d' ' -f1 "$t/schedstat")" \
        "$prefix" "$(tr ' ' '_' <"$t/comm")"
    done
  done
}

# Whether anything records from the test bed right now.
recording() { pactl list short source-outputs 2>/dev/null | grep -q .; }

# Peak resident memory of a process so far, in KiB; with its children's.
peak_one() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
peak_kib() {
  local pids
  mapfile -t pids < <(with_children "$1")
  sum_over peak_one "${pids[@]}"
}

# --- Vadorir ---------------------------------------------------------------
bench_play "$tone"
player=$bench_last_pid
read -ra tuner_args <<<"${VADORIR_LIVE_ARGS:-}"
bench_spawn_pinned "$bench_build/app/vadorir" "${tuner_args[@]}"
ours=$bench_last_pid
win=$(bench_window_of "$ours") || bench_die "the tuner's window did not appear"
xdotool mousemove 0 0
sleep 1
# Shown but not measuring: only the help ticker runs.
idle_seconds=10
idle_load=$(bench_load1)
read -r ours_idle ours_idle_wakeups < <(cpu_percent "$ours" "$idle_seconds") ||
  bench_die "the tuner ended while idle"
idle_load+=" to $(bench_load1)"
# The switch reads "On" at the top right; a click starts measuring.
xdotool mousemove --window "$win" 183 16 click 1
xdotool mousemove 0 0   # off the window, so no hint pops up
sleep 2
# The meter's field turns white while measuring (gray when idle).
pixel=$(import -window "$win" -crop 1x1+20+80 -depth 8 txt:- 2>/dev/null | tail -1)
case $pixel in
*"#FFFFFF"*) ;;
*) bench_die "the tuner does not seem to measure (meter pixel: $pixel)" ;;
esac
recording || bench_die "the tuner does not record from the test bed"
thread_times "$ours" >"$bench_tmp/threads0"
ours_load=$(bench_load1)
read -r ours_cpu ours_wakeups < <(cpu_percent "$ours") ||
  bench_die "the tuner ended while measuring"
ours_load+=" to $(bench_load1)"
thread_times "$ours" >"$bench_tmp/threads1"
# Where it goes, by thread.
threads=$(awk -v s="$seconds" -v main="$ours" 'NR == FNR { t0[$1] = $2; next }
  { d = $2 - ($1 in t0 ? t0[$1] : 0); name = ($1 == main) ? "main" : $3
    if (d > 0) printf "%s %.3f; ", name, 100 * d / 1e9 / s }' \
  "$bench_tmp/threads0" "$bench_tmp/threads1")
threads=${threads%; }
ours_kib=$(peak_kib "$ours")
bench_stop "$ours"
bench_stop "$player"

# --- lingot ----------------------------------------------------------------
# Its own home, so that its first-run settings go there: ALSA's "default",
# which the test bed routes to its PulseAudio server.
lingot_cpu=nan
lingot_wakeups=nan
lingot_kib=nan
lingot_note=""
lingot_load=nan
if command -v lingot >/dev/null; then
  bench_wait_quiet
  lhome=$bench_tmp/lingot-home
  mkdir -p "$lhome/.config"
  bench_play "$tone"
  player=$bench_last_pid
  HOME=$lhome XDG_CONFIG_HOME=$lhome/.config bench_spawn_pinned lingot
  theirs=$bench_last_pid
  if bench_window_of "$theirs" >/dev/null; then
    sleep 2
    # A first run greets with a modal "Info" box; its OK button spans the foot.
    for w in $(xdotool search --onlyvisible --pid "$theirs" 2>/dev/null); do
      if [[ $(xdotool getwindowname "$w" 2>/dev/null) == Info ]]; then
        eval "$(xdotool getwindowgeometry --shell "$w")"
        xdotool mousemove --window "$w" $((WIDTH / 2)) $((HEIGHT - 16)) click 1
      fi
    done
    xdotool mousemove 0 0
    sleep 2   # it records from the start
    if recording && kill -0 "$theirs" 2>/dev/null; then
      lingot_load=$(bench_load1)
      read -r lingot_cpu lingot_wakeups < <(cpu_percent "$theirs") ||
        lingot_note="lingot ended while measuring"
      lingot_load+=" to $(bench_load1)"
      lingot_kib=$(peak_kib "$theirs")
    else
      lingot_note="lingot does not record from the test bed"
    fi
  else
    lingot_note="lingot's window did not appear"
  fi
  bench_stop "$theirs"
  bench_stop "$player"
else
  lingot_note="lingot is not installed"
fi

ratio=$(awk -v a="$lingot_cpu" -v b="$ours_cpu" \
  'BEGIN { if (a == "nan" || b <= 0) print "nan"; else printf "%.1f\n", a / b }')

load=$(cut -d' ' -f1-3 /proc/loadavg)
printf '\nLive measuring, %s s, plucked low E from the test bed (%% of one core),\n' "$seconds"
[[ -n ${VADORIR_LIVE_ARGS:-} ]] && printf 'vadorir started as: vadorir %s\n' "$VADORIR_LIVE_ARGS"
printf 'played with %s ms of buffer; tuners on processors %s; load average %s; quiet: %s\n' \
  "$bench_play_ms" "${bench_cpus:-any}" "$load" "$bench_quiet"
printf '%-10s %10s %12s %14s  %s\n' program "CPU %" "wakeups/s" "peak RSS KiB" "1-min load"
printf '%-10s %10s %12s %14s  %s\n' vadorir "$ours_cpu" "$ours_wakeups" "$ours_kib" "$ours_load"
printf '%-10s %10s %12s %14s  %s\n' "(idle)" "$ours_idle" "$ours_idle_wakeups" "" "$idle_load"
printf '%-10s %10s %12s %14s  %s\n' lingot "$lingot_cpu" "$lingot_wakeups" "$lingot_kib" "$lingot_load"
printf 'lingot / vadorir: %s\n' "$ratio"
printf 'vadorir by thread (%% of one core): %s\n' "$threads"
[[ -n $lingot_note ]] && printf 'note: %s\n' "$lingot_note"

if [[ -n ${VADORIR_BENCH_RESULTS:-} ]]; then
  {
    echo "live_seconds=$seconds"
    echo "live_vadorir_cpu=$ours_cpu"
    echo "live_vadorir_kib=$ours_kib"
    echo "live_vadorir_idle=$ours_idle"
    echo "live_vadorir_wakeups=$ours_wakeups"
    echo "live_vadorir_idle_wakeups=$ours_idle_wakeups"
    echo "live_lingot_wakeups=$lingot_wakeups"
    echo "live_play_ms=$bench_play_ms"
    echo "live_load=$load"
    echo "live_cpus=${bench_cpus:-any}"
    echo "live_quiet=$bench_quiet"
    echo "live_vadorir_load=$ours_load"
    echo "live_vadorir_idle_load=$idle_load"
    echo "live_lingot_load=$lingot_load"
    echo "live_vadorir_threads=$threads"
    echo "live_lingot_cpu=$lingot_cpu"
    echo "live_lingot_kib=$lingot_kib"
    echo "live_ratio=$ratio"
    echo "live_note=$lingot_note"
  } >>"$VADORIR_BENCH_RESULTS"
fi
