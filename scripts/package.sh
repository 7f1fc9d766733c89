#!/bin/bash
# Builds the Debian package and checks it as a user of it would: lintian on the
# package and its .changes, then the package installed with apt-get, the
# installed vadorir-scan measuring a generated tone, the installed vadorir
# showing its window under a private X server and measuring a tone through the
# PulseAudio test bed, and the package removed again.
#
#   scripts/package.sh            (as root, or a user with sudo)
#   VADORIR_PACKAGE_OUT=DIR       keep the .deb, .changes and build log in DIR
#   VADORIR_PACKAGE_JOBS=N        build and test with N jobs (default: nproc)
#
# The build runs in a temporary folder, on a copy of the files git tracks as
# they are in the work tree (edits not yet committed included; build folders
# and untracked files left out). Nothing is written into the work tree.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VADORIR_PACKAGE_JOBS:-$(nproc)}
say() { echo "package: $*"; }
die() { echo "package: FAIL: $*" >&2; exit 1; }

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    die "the package cannot be installed: not root and sudo is not available"
  as_root=(sudo)
fi
for tool in dpkg-buildpackage dpkg-checkbuilddeps dh lintian apt-get git man Xvfb xdotool import convert sox pacat; do
  command -v "$tool" >/dev/null || die "$tool not found (scripts/install-deps.sh test installs it)"
done
# The build dependencies, before anything is built: dpkg-buildpackage would
# stop on the first one missing, after the copy, with less to go on.
if ! unmet=$(dpkg-checkbuilddeps "$top/debian/control" 2>&1); then
  die "build dependencies missing: ${unmet##*Unmet build dependencies: } (scripts/install-deps.sh test installs them)"
fi
if dpkg-query -W -f='${Status}' vadorir 2>/dev/null | grep -q 'ok installed'; then
  die "a vadorir package is installed already; remove it first (apt-get remove vadorir)"
fi

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
work=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-package.XXXXXX")
src=$work/vadorir-$version
installed=""

# shellcheck source=tests/app/xvfb-lib.sh
source "$top/tests/app/xvfb-lib.sh"
# shellcheck source=scripts/pulse-testbed.sh
source "$top/scripts/pulse-testbed.sh"

# shellcheck disable=SC2317  # run by the trap
cleanup() {
  xvfb_stop || true
  pulse_testbed_stop || true
  if [ -n "$installed" ]; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vadorir >/dev/null ||
      echo "package: could not remove the vadorir package again" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

say "copying the tracked files of $top"
mkdir -p "$src"
(
  cd "$top"
  git ls-files -z | while IFS= read -r -d '' f; do
    # A tracked file deleted in the work tree is left out, as a build of the
    # work tree would not see it either.
    [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"
  done | tar --null -T - -cf -
) | tar -C "$src" -xf -

say "building vadorir $version ($jobs jobs; the log is $work/build.log while it runs)"
# The caller's test bed and display are not the package build's: its tests
# must behave as on a build machine without them.
if ! (cd "$src" && env -u PULSE_SERVER -u VADORIR_TESTBED -u DISPLAY -u WAYLAND_DISPLAY \
        DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
      >"$work/build.log" 2>&1; then
  tail -n 80 "$work/build.log" >&2
  die "dpkg-buildpackage failed"
fi
deb=$work/vadorir_${version}_${arch}.deb
changes=$work/vadorir_${version}_${arch}.changes
[ -f "$deb" ] && [ -f "$changes" ] || die "the build made no $deb or $changes"
# What the package build's test run reported.
grep -E '^[0-9]+% tests passed|tests? (skipped|not run)|Not Run|Skipped' "$work/build.log" | sed 's/^/package: build tests: /' || true
if [ -n "${VADORIR_PACKAGE_OUT:-}" ]; then
  mkdir -p "$VADORIR_PACKAGE_OUT"
  cp "$work"/*.deb "$work"/*.buildinfo "$changes" "$work/build.log" "$VADORIR_PACKAGE_OUT/"
fi

say "lintian"
lintian --fail-on error,warning --info "$deb" "$changes" || die "lintian reports errors or warnings"

say "installing $deb"
installed=yes
(cd "$work" && "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
   apt-get install -y -q "./${deb##*/}") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; die "apt-get install failed"; }

# From here on every check runs, and the script says which ones failed.
set +e
status=0
check() { say "ok: $*"; }
fail() { echo "package: FAIL: $*" >&2; status=1; }

# The programs and their manual pages where a user finds them.
out=$(/usr/bin/vadorir --version 2>&1) || true
[ "$out" = "vadorir ${version%%-*}" ] && check "vadorir --version: $out" ||
  fail "/usr/bin/vadorir --version printed '$out'"
for page in vadorir vadorir-scan; do
  where=$(man -w "$page" 2>/dev/null) && [[ $where == /usr/share/man/man1/$page.1* ]] &&
    check "man $page: $where" || fail "man -w $page finds '$where'"
done

# vadorir-scan on tones made here, on the A string: in tune, the purple
# needle stands on the centre and the lamp is lit; 3 % flat or sharp, the
# needle leans to that side. Blocks without signal (step -4) are not counted.
scan_case() {
  local name=$1 hz=$2 test=$3 wav=$work/$1.wav seen agree
  sox -n -r 22050 -c 1 -b 16 "$wav" synth 3 sine "$hz" vol 0.5
  read -r seen agree < <(/usr/bin/vadorir-scan --string A2 "$wav" |
    awk -F'\t' -v test="$test" '
      NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
      $col["step"] == -4 { next }
      { ++seen; p = $col["purple"]
        if ((test == "centre" && p == 80 && $col["lamp"] == 1) ||
            (test == "left" && p < 80) || (test == "right" && p > 80)) ++agree }
      END { printf "%d %d\n", seen, agree }')
  if [ "${seen:-0}" -ge 28 ] && [ "$agree" -eq "$seen" ]; then
    check "vadorir-scan, A $name ($hz Hz): needle $test in all $seen blocks with signal"
  else
    fail "vadorir-scan, A $name ($hz Hz): needle $test in ${agree:-0} of ${seen:-0} blocks with signal"
  fi
}
scan_case "in tune" 110 centre
scan_case "3 % flat" 106.7 left
scan_case "3 % sharp" 113.3 right

# The window, as a user sees it: an X server and a sound server of its own.
xvfb_start "$work" || die "Xvfb did not start"
pulse_testbed_start || die "the PulseAudio test bed did not start"
mkdir -m 700 "$work/home"
xvfb_spawn env -u QT_QPA_PLATFORM HOME="$work/home" XDG_RUNTIME_DIR="$work/home" \
  /usr/bin/vadorir
tuner=$xvfb_last_pid
if ! win=$(xvfb_window_of "$tuner"); then
  fail "the installed vadorir showed no window"
else
  check "vadorir shows its window"
  # The pixel's colour of a window shot, as #RRGGBB.
  pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-F]\{6\}'; }
  xvfb_shoot "$win" "$work/idle.png"
  idle=$(pixel "$work/idle.png" 20 130)
  # A low E in tune (the string selected at start), then a click on "On".
  "$top/scripts/pulse-testbed.sh" tone 82.4069 0.5 30 >/dev/null 2>&1 &
  tone=$!
  xvfb_spawned+=("$tone")
  sleep 1
  xdotool mousemove --window "$win" 183 16 click 1
  xdotool mousemove 0 0
  # The meter's field turns white while it measures, and the green lamp
  # below it lights while the string is in tune.
  field="" lamp=""
  for ((i = 0; i < 50; ++i)); do
    sleep 0.2
    xvfb_shoot "$win" "$work/measuring.png" || continue
    field=$(pixel "$work/measuring.png" 20 130)
    lamp=$(pixel "$work/measuring.png" 72 156)
    [ "$field" = "#FFFFFF" ] && [ "$lamp" = "#008000" ] && break
  done
  [ "$idle" != "#FFFFFF" ] && check "the idle meter is not white ($idle)" ||
    fail "the idle meter's field is $idle"
  [ "$field" = "#FFFFFF" ] && check "the meter's field is white while measuring" ||
    fail "after a click on On the meter's field is $field, not white"
  [ "$lamp" = "#008000" ] && check "the lamp is lit for a low E in tune" ||
    fail "the lamp did not light for a low E in tune (last seen $lamp)"
  if [ $status -ne 0 ] && [ -n "${VADORIR_PACKAGE_OUT:-}" ]; then
    cp "$work/idle.png" "$work/measuring.png" "$VADORIR_PACKAGE_OUT/" 2>/dev/null || true
  fi
fi

xvfb_stop
pulse_testbed_stop
say "removing the package"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vadorir >/dev/null ||
  fail "apt-get remove vadorir failed"
installed=""
if [ $status -eq 0 ]; then
  say "vadorir $version: built, lintian clean, installed, measured, removed"
fi
exit $status
