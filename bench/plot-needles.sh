#!/bin/bash
# Where the needles point as a string goes out of tune: for each of the six
# strings, plucked tones from -100 to +100 cents around the open string are
# measured with vadorir-scan on that string's selector item, and the median
# purple and red needle tips over the blocks with a signal are plotted against
# the detune, one panel per string, into docs/needles.png.
#
#   bench/plot-needles.sh [STEP_CENTS] [OUT.png]   (default 5, docs/needles.png)
set -uo pipefail
source "$(dirname "$0")/lib.sh"

step=${1:-5}
out=${2:-$bench_top/docs/needles.png}
bench_need gnuplot
bench_build_targets vadorir-scan vadorir-bench-pluck
scan=$bench_build/tools/scan/vadorir-scan

names=(E2 A2 D3 G3 B3 E4)
hz=(82.4069 110 146.8324 195.9977 246.9417 329.6276)
data=$bench_tmp/needles.dat
: >"$data"
for item in 0 1 2 3 4 5; do
  echo "# item $item ${names[$item]}" >>"$data"
  for ((c = -100; c <= 100; c += step)); do
    wav=$bench_tmp/tone.wav
    bench_pluck --hz "${hz[$item]}" --cents "$c" --seconds 2 "$wav" || bench_die "tone failed"
    # Columns: block item harmonic step peak purple red lamp next.
    "$scan" --string "$item" "$wav" | awk -F'\t' -v c="$c" '
      NR > 1 && $4 != -4 { p[++np] = $6; if ($7 != "-") r[++nr] = $7 }
      function median(a, n,   i, j, t) {
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) {
          t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      END {
        # The red needle counts where most of the signal blocks draw it.
        printf "%d %s %s %d %d\n", c, np ? median(p, np) : "NaN",
          (nr * 2 > np) ? median(r, nr) : "NaN", np, nr
      }' >>"$data" || bench_die "vadorir-scan failed"
  done
  printf '\n\n' >>"$data"
done

mkdir -p "$(dirname "$out")"
gnuplot -e "datafile='$data'; outfile='$out'; step=$step" "$bench_top/bench/needles.gp" ||
  bench_die "gnuplot failed"

# Per string: the detune span over which the red needle (and the lamp) show.
printf '\nRed needle shown (most blocks), cents\n%-6s %8s %8s\n' string from to
awk -v names="${names[*]}" 'BEGIN { split(names, n, " ") }
  /^# item/ { item = $3 + 1; lo[item] = "-"; hi[item] = "-" }
  /^-?[0-9]/ && $3 != "NaN" { if (lo[item] == "-") lo[item] = $1; hi[item] = $1 }
  END { for (i = 1; i <= 6; ++i) printf "%-6s %8s %8s\n", n[i], lo[i], hi[i] }' "$data" |
  tee "$bench_tmp/span"
if [[ -n ${VADORIR_BENCH_RESULTS:-} ]]; then
  awk '{ printf "needles_red_%s=%s..%s\n", $1, $2, $3 }' "$bench_tmp/span" >>"$VADORIR_BENCH_RESULTS"
fi
echo "wrote $out"
