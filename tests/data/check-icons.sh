#!/bin/bash
# The committed PNG icons must be renders of the current SVG: someone who
# edits the SVG and forgets icons/render-pngs.sh ships two different icons.
# Usage: check-icons.sh <data/icons dir> <scratch dir>
set -u
icons=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch" || exit 1

status=0
for n in 16 32 48 64 128 256; do
  committed=$icons/vadorir-$n.png
  fresh=$scratch/vadorir-$n.png
  if [ ! -f "$committed" ]; then
    echo "FAIL: $committed is missing"; status=1; continue
  fi
  if ! rsvg-convert --width "$n" --height "$n" --format png \
         --output "$fresh" "$icons/vadorir.svg"; then
    echo "FAIL: rsvg-convert could not render vadorir.svg at $n px"; status=1; continue
  fi
  size=$(identify -format '%wx%h' "$committed") || { status=1; continue; }
  if [ "$size" != "${n}x${n}" ]; then
    echo "FAIL: $committed is $size, not ${n}x${n}"; status=1; continue
  fi
  # The fuzz absorbs anti-aliasing differences between renderer builds;
  # a changed shape or colour moves whole pixels far beyond it.
  if ! diff=$(compare -metric AE -fuzz 5% "$committed" "$fresh" null: 2>&1); then
    echo "FAIL: $committed differs from the SVG render in $diff pixels; run data/icons/render-pngs.sh"
    status=1
  fi
done
[ $status -eq 0 ] && echo "all icon sizes match the SVG"
exit $status
