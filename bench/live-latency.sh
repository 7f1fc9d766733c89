#!/bin/bash
# How long after a tone's onset the tuner shows it in tune, next to lingot: a
# probe (latency-probe) plays silence and then a low E in tune into the
# PulseAudio test bed, times the onset on the sink's monitor, which both
# tuners record, and polls one pixel of the window under a private X server
# until it changes: vadorir's lamp turning green, lingot's needle reaching the
# centre of its gauge, and lingot's frequency appearing in place of "---".
#
#   bench/live-latency.sh [TRIALS]      (default 20)
#
# Waits for a quiet machine before each series and pins both tuners to the
# same processors (lib.sh). Prints the median, least and greatest of the trials; with
# VADORIR_BENCH_RESULTS=FILE it also writes key=value lines there for
# run-all.sh.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

trials=${1:-20}
bench_need xdotool pactl import
bench_build_targets vadorir latency-probe
probe=$bench_build/bench/latency-probe

# The tuner records blocks of 2,048 samples at 22,050 Hz into two buffers and
# measures each one whole: the onset falls anywhere in a block, and the first
# block all of tone ends one to two blocks after it, 1.5 on average.
block_ms=$(awk 'BEGIN { printf "%.1f", 2048 * 1000 / 22050 }')
floor_ms=$(awk -v b="$block_ms" 'BEGIN { printf "%.1f", 1.5 * b }')

bench_xvfb_start
# Shared memory between the server and its clients, as a desktop's PulseAudio
# runs; both tuners record through the same server.
export VADORIR_TESTBED_SHM=1
bench_testbed_start

# The colour of one pixel of a window, as RRGGBB.
pixel_of() {
  import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | tail -1 |
    grep -o '#[0-9A-Fa-f]\{6\}' | tr -d '#'
}

# Runs the probe on a window's pixel; prints its summary line (key=value
# pairs) with the 1-minute load at the start and the end, keeps every trial's
# line in $bench_tmp/NAME.log. Wait for a quiet machine before each.
probe() {
  local name=$1 start line
  shift
  start=$(bench_load1)
  "$probe" --sink "$VADORIR_TESTBED_SINK" --play-ms "$bench_play_ms" --trials "$trials" "$@" \
    >"$bench_tmp/$name.log" 2>&1
  cat "$bench_tmp/$name.log" >&2
  line=$(grep '^trials=' "$bench_tmp/$name.log" | tail -1) || return 1
  echo "$line load_start=$start load_end=$(bench_load1)"
}

# One figure from a summary line.
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2; found = 1 } END { if (!found) print "nan" }'; }

# --- Vadorir ---------------------------------------------------------------
bench_spawn_pinned "$bench_build/app/vadorir"
ours=$bench_last_pid
win=$(bench_window_of "$ours") || bench_die "the tuner's window did not appear"
xdotool mousemove 0 0
sleep 1
# The switch reads "On" at the top right; a click starts measuring.
xdotool mousemove --window "$win" 183 16 click 1
xdotool mousemove 0 0   # off the window, so no hint pops up
sleep 2
# The meter's field turns white while measuring (gray when idle).
[[ $(pixel_of "$win" 20 80) == FFFFFF ]] || bench_die "the tuner does not seem to measure"
# The lamp is a green (0, 128, 0) rectangle at 60, 152, 25 by 9, with a black
# edge; the probe looks inside it.
bench_wait_quiet
echo "== vadorir: $trials trials" >&2
ours_line=$(probe vadorir --window "$win" --x 66 --y 156 --lit 008000) ||
  bench_die "the probe failed on the tuner"
# The same, the onset taken from the playback latency and no recorder of the
# probe's own on the monitor, whose 5 ms pieces would otherwise set how often
# the sink renders.
bench_wait_quiet
echo "== vadorir, onset from the playback latency: $trials trials" >&2
ours_play_line=$(probe vadorir-playback --window "$win" --x 66 --y 156 --lit 008000 --onset playback) ||
  bench_die "the probe failed on the tuner"
bench_stop "$ours"

# --- lingot ----------------------------------------------------------------
# Its own home, so that its first-run settings go there: ALSA's "default",
# which the test bed routes to its PulseAudio server. Its window is 480 by 410;
# a needle at 0 cents covers 137-138 across at height 124, in the light green
# band of the gauge (99DD99); "f = ---" leaves 410, 70 bare (F6F5F4), where the
# H of "82.41 Hz" comes.
needle_line=""
label_line=""
lingot_note=""
if command -v lingot >/dev/null; then
  lhome=$bench_tmp/lingot-home
  mkdir -p "$lhome/.config"
  HOME=$lhome XDG_CONFIG_HOME=$lhome/.config bench_spawn_pinned lingot
  theirs=$bench_last_pid
  if bench_window_of "$theirs" >/dev/null; then
    sleep 2
    # A first run greets with a modal "Info" box; its OK button spans the foot.
    lwin=""
    for w in $(xdotool search --onlyvisible --pid "$theirs" 2>/dev/null); do
      if [[ $(xdotool getwindowname "$w" 2>/dev/null) == Info ]]; then
        eval "$(xdotool getwindowgeometry --shell "$w")"
        xdotool mousemove --window "$w" $((WIDTH / 2)) $((HEIGHT - 16)) click 1
      else
        lwin=$w
      fi
    done
    xdotool mousemove 0 0
    sleep 2
    needle=$(pixel_of "$lwin" 138 124)
    label=$(pixel_of "$lwin" 410 70)
    if [[ $needle != 99DD99 || $label != F6F5F4 ]]; then
      lingot_note="lingot's window is not laid out as expected (pixels $needle, $label)"
    else
      bench_wait_quiet
      echo "== lingot, needle at the centre: $trials trials" >&2
      needle_line=$(probe lingot-needle --window "$lwin" --x 138 --y 124 --off 99DD99) ||
        lingot_note="the probe failed on lingot's needle"
      bench_wait_quiet
      echo "== lingot, frequency shown: $trials trials" >&2
      label_line=$(probe lingot-label --window "$lwin" --x 410 --y 70 --off F6F5F4) ||
        lingot_note="the probe failed on lingot's frequency"
    fi
  else
    lingot_note="lingot's window did not appear"
  fi
  bench_stop "$theirs"
else
  lingot_note="lingot is not installed"
fi

load=$(cut -d' ' -f1-3 /proc/loadavg)
row() {
  printf '%-34s %8s %8s %8s %8s %7s  %s to %s\n' "$1" "$(field "$2" median_ms)" "$(field "$2" min_ms)" \
    "$(field "$2" max_ms)" "$(field "$2" mean_ms)" "$(field "$2" missed)" "$(field "$2" load_start)" \
    "$(field "$2" load_end)"
}
printf '\nOnset to signal, %s trials each, low E in tune from the test bed (ms)\n' "$trials"
printf 'played with %s ms of buffer; tuners on processors %s; load average %s; quiet: %s\n' \
  "$bench_play_ms" "${bench_cpus:-any}" "$load" "$bench_quiet"
printf '%-34s %8s %8s %8s %8s %7s  %s\n' signal median min max mean missed "1-min load"
row "vadorir: lamp green" "$ours_line"
row "  (onset from playback latency)" "$ours_play_line"
row "lingot: needle at the centre" "$needle_line"
row "lingot: frequency shown" "$label_line"
printf 'floor for vadorir: %s ms on average (1.5 blocks of %s ms)\n' "$floor_ms" "$block_ms"
[[ -n $lingot_note ]] && printf 'note: %s\n' "$lingot_note"

if [[ -n ${VADORIR_BENCH_RESULTS:-} ]]; then
  {
    echo "lat_trials=$trials"
    echo "lat_block_ms=$block_ms"
    echo "lat_floor_ms=$floor_ms"
    for pair in "vadorir:$ours_line" "vadorir_playback:$ours_play_line" \
      "lingot_needle:$needle_line" "lingot_label:$label_line"; do
      key=${pair%%:*} line=${pair#*:}
      for f in median_ms min_ms max_ms mean_ms missed load_start load_end; do
        echo "lat_${key}_${f%_ms}=$(field "$line" "$f")"
      done
    done
    echo "lat_play_ms=$bench_play_ms"
    echo "lat_cpus=${bench_cpus:-any}"
    echo "lat_load=$load"
    echo "lat_quiet=$bench_quiet"
    echo "lat_note=$lingot_note"
  } >>"$VADORIR_BENCH_RESULTS"
fi
