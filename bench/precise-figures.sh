#!/bin/bash
# The precise reading beside the classic needles and aubio's pitch trackers,
# on the sampled guitar notes the precise suite renders (four General MIDI
# timbres, every open string bent -50..+50 cents and 1-2 semitones off,
# -12 dBFS peak, 22,050 Hz mono). Every reading is compared with the pitch
# the suite's own long Hann-windowed spectrum finds in the samples behind it:
# for the precise reading the six blocks its phase steps come from, for aubio
# (which looks at one block) the block itself. Only the blocks from 0.7 s
# after the key is struck to its release count ("settled").
#
#   bench/precise-figures.sh [BUILD]   (default: build-test, with
#                                       precise_sampled_tests and vadorir-scan
#                                       built)
#
# lingot is not in the table: it reads only a live audio device and draws
# its reading into its window, with no way to run it on a file.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

build=${1:-$bench_top/build-test}
suite=$build/tests/precise/precise_sampled_tests
scan=$build/tools/scan/vadorir-scan
[[ -x $suite && -x $scan ]] || bench_die "build precise_sampled_tests and vadorir-scan in $build first"
bench_need aubiopitch fluidsynth

notes=$bench_tmp/notes
PRECISE_EXPORT=$notes "$suite" >"$bench_tmp/suite.log" 2>&1 ||
  { tail -20 "$bench_tmp/suite.log" >&2; bench_die "the precise suite failed"; }

# One line per settled block: file, program, item, the truths, and what each
# reading said (0 for none; the classic needles as step, red tip and lamp).
joined=$bench_tmp/joined.tsv
tail -n +2 "$notes/notes.tsv" | while IFS=$'\t' read -r file program item _; do
  "$scan" --string "$item" --cents "$notes/$file" >"$bench_tmp/scan.tsv" || bench_die "scan failed on $file"
  aubiopitch -p yinfft -B 2048 -H 2048 -i "$notes/$file" >"$bench_tmp/yinfft.txt"
  aubiopitch -p yin -B 2048 -H 2048 -i "$notes/$file" >"$bench_tmp/yin.txt"
  awk -F'\t' -v file="$file" -v program="$program" -v item="$item" \
    -v scanf="$bench_tmp/scan.tsv" -v yinfftf="$bench_tmp/yinfft.txt" -v yinf="$bench_tmp/yin.txt" '
    BEGIN {
      OFS = "\t"
      while ((getline line < scanf) > 0) {
        n = split(line, f, "\t")
        if (f[1] == "block") continue
        step[f[1]] = f[4]; red[f[1]] = f[7]; lamp[f[1]] = f[8]; cents[f[1]] = f[n]
      }
      b = 0; while ((getline line < yinfftf) > 0) { split(line, f, " "); yinfft[b++] = f[2] }
      b = 0; while ((getline line < yinf) > 0) { split(line, f, " "); yin[b++] = f[2] }
    }
    $1 == file {
      print program, item, file, $3, $4, $5, cents[$2], step[$2], red[$2], lamp[$2], yinfft[$2] + 0, yin[$2] + 0
    }' "$notes/blocks.tsv"
done >"$joined"

# program item file truth block_truth precise scan_cents step red lamp yinfft yin
awk -F'\t' '
  function nominal(i) { return 440 * 2 ^ ((midi[i] - 69) / 12) }
  function cents(hz, ref) { return hz > 0 && ref > 0 ? 1200 * log(hz / ref) / log(2) : 1e9 }
  function abs(x) { return x < 0 ? -x : x }
  function median(arr, n,    i, j, t) {
    for (i = 2; i <= n; ++i) { t = arr[i]; for (j = i - 1; j >= 1 && arr[j] > t; --j) arr[j + 1] = arr[j]; arr[j + 1] = t }
    return n == 0 ? 1e9 : (n % 2 ? arr[(n + 1) / 2] : (arr[n / 2] + arr[n / 2 + 1]) / 2)
  }
  BEGIN { split("40 45 50 55 59 64", m, " "); for (i = 0; i < 6; ++i) midi[i] = m[i + 1]
          methods = 3; name[1] = "precise (vadorir-scan --cents)"; name[2] = "aubio yinfft"; name[3] = "aubio yin" }
  {
    file = $3; item[file] = $2; ++blocks[file]
    if (!(file in seen)) { seen[file] = 1; order[++files] = file }
    off[file, blocks[file]] = cents($4, nominal($2))
    # The scan column back to hertz, against the six-block truth.
    e[1] = $7 == "-" ? 1e9 : ($7 - cents($4, nominal($2)))
    e[2] = cents($11, $5); e[3] = cents($12, $5)
    for (k = 1; k <= methods; ++k) {
      ++total[k]
      if (e[k] < 1e8) { ++read[k]; err[k, file, ++nread[k, file]] = e[k]; if (abs(e[k]) <= 3) ++within3[k] }
    }
    lampOn[file] += $10; redCentre[file] += ($9 == 80)
  }
  END {
    printf "%-32s %8s %12s %12s %12s\n", "reading", "notes", "within 2 c", "median |err|", "blocks 3 c"
    for (k = 1; k <= methods; ++k) {
      good = 0
      for (i = 1; i <= files; ++i) {
        f = order[i]; n = nread[k, f]
        for (j = 1; j <= n; ++j) v[j] = err[k, f, j]
        med = median(v, n); note[i] = abs(med)
        if (abs(med) <= 2) ++good
      }
      printf "%-32s %8d %11.1f%% %12.3f %11.1f%%\n", name[k], files, 100 * good / files, median(note, files),
             100 * within3[k] / total[k]
    }
    print ""
    print "classic needles: true offset (cents from the string, median of the settled"
    print "blocks) of the notes bent 5..50 cents, and how often the classic face calls them in tune"
    printf "%-6s %22s %22s %26s\n", "string", "lamp lit, 10-50 c off", "widest offset, lamp", "widest offset, red centred"
    for (s = 0; s < 6; ++s) {
      lit = 0; cnt = 0; wl = 0; wr = 0
      for (i = 1; i <= files; ++i) {
        f = order[i]; if (item[f] != s || f !~ /-s0-/) continue
        n = blocks[f]; for (j = 1; j <= n; ++j) v[j] = off[f, j]
        o = median(v, n)
        if (abs(o) >= 10) { cnt += n; lit += lampOn[f] }
        if (lampOn[f] * 2 > n && abs(o) > wl) wl = abs(o)
        if (redCentre[f] * 2 > n && abs(o) > wr) wr = abs(o)
      }
      split("E2 A2 D3 G3 B3 E4", sn, " ")
      printf "%-6s %21.1f%% %20.1f c %24.1f c\n", sn[s + 1], cnt ? 100 * lit / cnt : 0, wl, wr
    }
  }' "$joined"
