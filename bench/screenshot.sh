#!/bin/bash
# Screenshots of the real window under a private X server: idle, and while it
# measures an in-tune plucked low E played into the PulseAudio test bed.
#
#   bench/screenshot.sh [OUTDIR]    (default docs/)
#
# Writes OUTDIR/screenshot.png (idle) and OUTDIR/screenshot-measuring.png.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

outdir=${1:-$bench_top/docs}
bench_need xdotool pacat import convert
bench_build_targets vadorir vadorir-bench-pluck
mkdir -p "$outdir"

tone=$bench_tmp/pluck.raw
bench_pluck --hz 82.4069 --every 2 --seconds 60 --raw "$tone"

bench_xvfb_start
bench_testbed_start

# The colour of one pixel of an image, as #RRGGBB.
pixel() {
  convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-F]\{6\}'
}

bench_spawn "$bench_build/app/vadorir"
ours=$bench_last_pid
win=$(bench_window_of "$ours") || bench_die "the tuner's window did not appear"
xdotool mousemove 0 0   # no hint over the window
# A few words of the help ticker.
sleep 4
# Shot in the scratch folder, which also takes the whole screen's picture.
xvfb_shoot "$win" "$bench_tmp/idle.png" || bench_die "screenshot failed"
cp "$bench_tmp/idle.png" "$outdir/screenshot.png"

bench_play "$tone"
sleep 1
xdotool mousemove --window "$win" 183 16 click 1
xdotool mousemove 0 0
sleep 2
# The green lamp below the meter lights while the string is in tune; the
# plucks decay, so take the picture while it is lit.
for ((i = 0; i < 20; ++i)); do
  xvfb_shoot "$win" "$bench_tmp/measuring.png" || bench_die "screenshot failed"
  [[ $(pixel "$bench_tmp/measuring.png" 72 156) == "#008000" ]] && break
  sleep 0.3
done
(( i < 20 )) || echo "${0##*/}: the lamp was not lit in any shot; keeping the last" >&2
cp "$bench_tmp/measuring.png" "$outdir/screenshot-measuring.png"
bench_stop "$ours"
echo "wrote $outdir/screenshot.png and $outdir/screenshot-measuring.png"
