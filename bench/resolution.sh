#!/bin/bash
# What the tuner can resolve, string by string, measured with vadorir-scan on
# synthetic plucks (bench/make_pluck.cpp: ten decaying harmonics and a little
# noise) and on pure sine tones (sox), two seconds each, on the string's own
# selector item, sensitivity 7. For every detune in whole cents from -100 to
# +100 it looks at the blocks with a signal:
#
#   centre   the purple needle's tip is on the centre line (x = 80) in every
#            block; the range is the one around 0 cents without a gap
#   lamp     the green lamp is lit in every block; likewise around 0 cents
#   red px   the smallest detune, below and above 0 in tenths of a cent up to
#            30 cents, at which the red needle's median tip is a pixel or
#            more away from its median at 0 cents ("<-30": not within them)
#
# and prints the table as Markdown (the README's "What it can resolve").
#
#   bench/resolution.sh [OUT.md]
#
# With VADORIR_BENCH_RESULTS=FILE it also writes key=value lines there.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

out=${1:-}
bench_need sox awk
bench_build_targets vadorir-scan vadorir-bench-pluck
scan=$bench_build/tools/scan/vadorir-scan

names=(E2 A2 D3 G3 B3 E4)
hz=(82.4069 110 146.8324 195.9977 246.9417 329.6276)

# One tone: KIND (pluck|pure), open-string Hz, cents, file.
tone() {
  local kind=$1 f0=$2 cents=$3 wav=$4
  if [[ $kind == pluck ]]; then
    bench_pluck --hz "$f0" --cents "$cents" --seconds 2 "$wav"
  else
    local f
    f=$(awk -v f="$f0" -v c="$cents" 'BEGIN { printf "%.9f", f * 2 ^ (c / 1200) }')
    # About the plucks' peak of 12,000; no dither, so every run is the same.
    sox -D -R -n -r 22050 -c 1 -b 16 "$wav" synth 2 sine "$f" vol 0.37
  fi
}

# One line per detune: cents, signal blocks, purple on centre in all (0/1),
# lamp lit in all (0/1), median red tip (NaN when most blocks draw none).
measure() {
  local item=$1 kind=$2 cents=$3 wav=$4
  tone "$kind" "${hz[$item]}" "$cents" "$wav" || bench_die "tone failed"
  "$scan" --jobs 1 --string "$item" "$wav" | awk -F'\t' -v c="$cents" '
    NR > 1 && $4 != -4 { ++n; if ($6 != 80) off = 1; if ($8 != 1) dark = 1
                         if ($7 != "-") r[++nr] = $7 }
    function median(a, k,   i, j, t) {
      for (i = 2; i <= k; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) {
        t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    END { printf "%s %d %d %d %s\n", c, n, (n > 0 && !off), (n > 0 && !dark),
            (nr * 2 > n) ? median(r, nr) : "NaN" }' || bench_die "vadorir-scan failed"
}

# All figures of one string and kind, as one line:
# item kind centre_lo centre_hi lamp_lo lamp_hi red_below red_above
string_figures() {
  local item=$1 kind=$2 dir=$bench_tmp/$1-$2
  mkdir -p "$dir"
  local c
  for ((c = -100; c <= 100; ++c)); do measure "$item" "$kind" "$c" "$dir/t.wav"; done >"$dir/coarse"
  # The red needle near 0, in tenths of a cent.
  for ((c = -300; c <= 300; ++c)); do
    measure "$item" "$kind" "$(awk -v c="$c" 'BEGIN { printf "%.1f", c / 10 }')" "$dir/t.wav"
  done >"$dir/fine"
  awk -v item="$item" -v kind="$kind" '
    FNR == 1 { file++ }
    file == 1 { cents[++k] = $1 + 0; centre[$1 + 0] = $3; lamp[$1 + 0] = $4 }
    file == 2 { fc[++m] = $1 + 0; red[$1 + 0] = $5 }
    function span(flag, side,   c, last) {
      if (!flag[0]) return "none"
      last = 0
      for (c = side; c >= -100 && c <= 100 && flag[c]; c += side) last = c
      return last
    }
    END {
      r0 = red[0]
      below = "<-30"; above = ">+30"
      for (i = 1; i <= m; ++i) {
        c = fc[i]
        if (r0 == "NaN" || red[c] == "NaN") continue
        d = red[c] - r0; if (d < 0) d = -d
        if (d < 1) continue
        if (c < 0) below = c          # the last one going down is the nearest to 0
        else if (c > 0 && above ~ /^>/) above = c
      }
      printf "%s %s %s %s %s %s %s %s\n", item, kind, span(centre, -1), span(centre, 1),
        span(lamp, -1), span(lamp, 1), below, above
    }' "$dir/coarse" "$dir/fine"
}

# Strings run side by side, one scan thread each.
for item in 0 1 2 3 4 5; do
  for kind in pluck pure; do
    string_figures "$item" "$kind" >"$bench_tmp/figures-$item-$kind" &
  done
  wait
done
cat "$bench_tmp"/figures-* | sort -k1,1n -k2,2 >"$bench_tmp/figures"

# cents as the table shows them: +3, -2.5, 0
fmt() { awk -v v="$1" 'BEGIN { if (v ~ /^[-+]?[0-9.]+$/ && v != 0) printf "%+g", v; else printf "%s", v }'; }
table=$bench_tmp/table.md
{
  echo "| String | Purple on the centre line, cents (pluck / sine) | Lamp lit, cents (pluck / sine) | Red needle moves a pixel at, cents (pluck / sine) |"
  echo "|---|---|---|---|"
  for item in 0 1 2 3 4 5; do
    read -r _ _ pclo pchi pllo plhi prb pra < <(awk -v i="$item" '$1 == i && $2 == "pluck"' "$bench_tmp/figures")
    read -r _ _ sclo schi sllo slhi srb sra < <(awk -v i="$item" '$1 == i && $2 == "pure"' "$bench_tmp/figures")
    printf '| %s | %s … %s / %s … %s | %s … %s / %s … %s | %s, %s / %s, %s |\n' "${names[$item]}" \
      "$(fmt "$pclo")" "$(fmt "$pchi")" "$(fmt "$sclo")" "$(fmt "$schi")" \
      "$(fmt "$pllo")" "$(fmt "$plhi")" "$(fmt "$sllo")" "$(fmt "$slhi")" \
      "$(fmt "$prb")" "$(fmt "$pra")" "$(fmt "$srb")" "$(fmt "$sra")"
  done
} >"$table"
cat "$table"
[[ -n $out ]] && cp "$table" "$out"

if [[ -n ${VADORIR_BENCH_RESULTS:-} ]]; then
  awk -v names="${names[*]}" 'BEGIN { split(names, n, " ") }
    { s = n[$1 + 1] "_" $2
      printf "resolution_%s_centre=%s..%s\nresolution_%s_lamp=%s..%s\nresolution_%s_red_px=%s,%s\n",
        s, $3, $4, s, $5, $6, s, $7, $8 }' "$bench_tmp/figures" >>"$VADORIR_BENCH_RESULTS"
fi
