#!/bin/sh
# Renders the PNG sizes of the application icon from vadorir.svg.
# The PNGs are committed so that building needs no SVG renderer; run this
# after every change to the SVG (the icon test in tests/data fails until then).
# Needs rsvg-convert (Debian package librsvg2-bin).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for n in 16 32 48 64 128 256; do
  rsvg-convert --width "$n" --height "$n" --format png \
    --output "$here/vadorir-$n.png" "$here/vadorir.svg"
done
