#!/bin/bash
# Stages an install and checks what a desktop sees in it: the menu entry,
# the metainfo, the icon theme files and the programs they name.
# Usage: check-installed.sh install <cmake> <build dir> <stage dir>
#        check-installed.sh desktop|metainfo|icons|binaries <stage dir>
set -u
id=io.github.vadorir.Vadorir
sizes="16 32 48 64 128 256"

fail() { echo "FAIL: $*"; status=1; }
status=0

case ${1-} in
install)
  cmake=$2 build=$3 stage=$4
  rm -rf "$stage"
  "$cmake" --install "$build" --prefix "$stage" || exit 1
  exit 0
  ;;
desktop|metainfo|icons|binaries)
  stage=$2
  ;;
*)
  echo "usage: $0 install <cmake> <build> <stage> | desktop|metainfo|icons|binaries <stage>" >&2
  exit 2
  ;;
esac

desktop=$stage/share/applications/$id.desktop
metainfo=$stage/share/metainfo/$id.metainfo.xml
hicolor=$stage/share/icons/hicolor

# The value of a key in the [Desktop Entry] group.
entry_value() {
  sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$1"'=//p}' "$desktop" | head -n 1
}

case $1 in
desktop)
  [ -f "$desktop" ] || { fail "$desktop is not installed"; exit 1; }
  # The menu shows the icon named by Icon=, looked up in the icon theme.
  icon=$(entry_value Icon)
  [ -n "$icon" ] || fail "desktop entry has no Icon="
  [ -f "$hicolor/scalable/apps/$icon.svg" ] ||
    fail "Icon=$icon but $hicolor/scalable/apps/$icon.svg is not installed"
  for n in $sizes; do
    [ -f "$hicolor/${n}x${n}/apps/$icon.png" ] ||
      fail "Icon=$icon but $hicolor/${n}x${n}/apps/$icon.png is not installed"
  done
  ;;
metainfo)
  [ -f "$metainfo" ] || { fail "$metainfo is not installed"; exit 1; }
  # validate-tree also checks that the launchable's desktop file is installed.
  appstreamcli validate-tree --no-net --strict "$stage" || fail "installed tree does not validate"
  ;;
icons)
  svg=$hicolor/scalable/apps/vadorir.svg
  if [ ! -f "$svg" ]; then
    fail "$svg is not installed"
  elif ! grep -q '<svg' "$svg"; then
    fail "$svg is not an SVG image"
  fi
  # An icon theme takes a PNG in the NxN folder to be N pixels square.
  for n in $sizes; do
    png=$hicolor/${n}x${n}/apps/vadorir.png
    if [ ! -f "$png" ]; then
      fail "$png is not installed"
      continue
    fi
    size=$(identify -format '%m %wx%h' "$png") || { fail "$png is not readable as an image"; continue; }
    [ "$size" = "PNG ${n}x${n}" ] || fail "$png is '$size', expected 'PNG ${n}x${n}'"
  done
  ;;
binaries)
  [ -f "$desktop" ] || { fail "$desktop is not installed"; exit 1; }
  [ -f "$metainfo" ] || { fail "$metainfo is not installed"; exit 1; }
  exec_cmd=$(entry_value Exec)
  programs=$( { echo "${exec_cmd%% *}"; sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo"; } | sort -u)
  for p in $programs; do
    [ -x "$stage/bin/$p" ] || fail "$p is named by the desktop files but $stage/bin/$p is not installed"
  done
  ;;
esac

[ $status -eq 0 ] && echo "installed $1: ok"
exit $status
