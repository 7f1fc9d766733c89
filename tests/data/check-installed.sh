#!/bin/bash
# Stages an install and checks what a desktop sees in it: the menu entry,
# the metainfo, the icon theme files and the programs they name.
# Usage: check-installed.sh install <cmake> <build dir> <stage dir>
#        check-installed.sh desktop|metainfo|icons|binaries|actions <stage dir>
#        check-installed.sh manpages <stage dir> <version>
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
desktop|metainfo|icons|binaries|actions)
  stage=$2
  ;;
manpages)
  stage=$2 version=$3
  ;;
*)
  echo "usage: $0 install <cmake> <build> <stage> | desktop|metainfo|icons|binaries|actions <stage> | manpages <stage> <version>" >&2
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

# The value of a key in the group of action $1.
action_value() {
  sed -n '/^\[Desktop Action '"$1"'\]/,/^\[/{s/^'"$2"'=//p}' "$desktop" | head -n 1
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
  "$(dirname "$0")/check-metainfo.sh" tree "$stage" "$metainfo" || fail "installed tree does not validate"
  ;;
icons)
  # Under the application ID (software centres) and the program's name.
  for name in "$id" vadorir; do
    svg=$hicolor/scalable/apps/$name.svg
    if [ ! -f "$svg" ]; then
      fail "$svg is not installed"
    elif ! grep -q '<svg' "$svg"; then
      fail "$svg is not an SVG image"
    fi
    # An icon theme takes a PNG in the NxN folder to be N pixels square.
    for n in $sizes; do
      png=$hicolor/${n}x${n}/apps/$name.png
      if [ ! -f "$png" ]; then
        fail "$png is not installed"
        continue
      fi
      size=$(identify -format '%m %wx%h' "$png") || { fail "$png is not readable as an image"; continue; }
      [ "$size" = "PNG ${n}x${n}" ] || fail "$png is '$size', expected 'PNG ${n}x${n}'"
    done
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
  # The tuner records through its helper, which it looks for in
  # ../libexec/vadorir/ from its own folder.
  helper=$stage/libexec/vadorir/vadorir-capture
  [ -x "$helper" ] || fail "the recording helper $helper is not installed"
  ;;
actions)
  # Each action of the menu entry starts an installed program with options
  # that program's --help lists; the precise mode is one of them.
  [ -f "$desktop" ] || { fail "$desktop is not installed"; exit 1; }
  actions=$(entry_value Actions)
  case ";$actions" in
  *";precise;"*) ;;
  *) fail "Actions='$actions' has no precise action" ;;
  esac
  IFS=';' read -ra names <<<"$actions"
  for a in "${names[@]}"; do
    [ -n "$(action_value "$a" Name)" ] || fail "action $a has no Name="
    read -ra argv <<<"$(action_value "$a" Exec)"
    [ ${#argv[@]} -gt 0 ] || { fail "action $a has no Exec="; continue; }
    program=$stage/bin/${argv[0]}
    [ -x "$program" ] || { fail "action $a runs ${argv[0]}, which is not installed"; continue; }
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$program" --help 2>&1) ||
      { fail "${argv[0]} --help failed"; continue; }
    for option in "${argv[@]:1}"; do
      grep -qE -- "^  $option( |$)" <<<"$help" || fail "action $a passes $option, which ${argv[0]} --help does not list"
    done
  done
  [ "$(action_value precise Exec)" = "vadorir --precise" ] ||
    fail "the precise action runs '$(action_value precise Exec)', expected 'vadorir --precise'"
  ;;
manpages)
  # man shows the version in the page's footer line, for each program.
  for p in vadorir vadorir-scan; do
    page=$stage/share/man/man1/$p.1
    if [ ! -f "$page" ]; then
      fail "$page is not installed"
      continue
    fi
    footer=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -bx | sed '/^ *$/d' | tail -n 1)
    case $footer in
    "vadorir $version "*) ;;
    *) fail "$p.1's footer is '$footer', expected it to begin with 'vadorir $version'" ;;
    esac
  done
  ;;
esac

[ $status -eq 0 ] && echo "installed $1: ok"
exit $status
