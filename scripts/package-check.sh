#!/bin/bash
# The installed package checked in a throwaway root, as scripts/package.sh
# hands it over: /usr, /etc and /var become overlays whose changes live in
# this run's memory, the package is installed there with apt-get, its
# programs are run as a user runs them, and it is purged again. The
# machine's own files and package database never see any of it, and the
# overlays go with the namespaces when the checks end.
#
#   scripts/package-check.sh WORK DEB VERSION   (WORK: a scratch folder)
#
# Runs itself in namespaces of its own (scripts/isolate.sh) unless it already
# has fresh ones; needs root there (package.sh uses sudo when not root).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/testbed-lib.sh
source "$top/scripts/testbed-lib.sh"
testbed_isolate "$0" "$@"

work=${1:?usage: $0 WORK DEB VERSION}
deb=${2:?usage: $0 WORK DEB VERSION}
version=${3:?usage: $0 WORK DEB VERSION}
say() { echo "package: $*"; }
die() { echo "package: FAIL: $*" >&2; exit 1; }
apt_get() {
  env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"
}

# The throwaway root: each folder a package writes to, overlaid with an upper
# layer on this namespace's own /tmp.
layers=$(mktemp -d /tmp/vadorir-root.XXXXXX)
for folder in usr etc var; do
  mkdir -p "$layers/$folder/upper" "$layers/$folder/work"
  mount -t overlay overlay \
    -o "lowerdir=/$folder,upperdir=$layers/$folder/upper,workdir=$layers/$folder/work" "/$folder" ||
    die "could not lay an overlay over /$folder"
done

# shellcheck source=tests/app/xvfb-lib.sh
source "$top/tests/app/xvfb-lib.sh"
# shellcheck source=scripts/pulse-testbed.sh
source "$top/scripts/pulse-testbed.sh"
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  xvfb_stop || true
  pulse_testbed_stop || true
}
trap cleanup EXIT

say "installing $deb in a throwaway root"
(cd "$work" && apt_get install "./${deb##*/}") >"$work/install.log" 2>&1 ||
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
say "purging the package"
apt_get purge vadorir >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt-get purge vadorir failed"; }
left=$(dpkg-query -W -f='${db:Status-Status}' vadorir 2>/dev/null)
[ -z "$left" ] || [ "$left" = not-installed ] || fail "after the purge vadorir is still '$left'"
for file in /usr/bin/vadorir /usr/bin/vadorir-scan; do
  [ ! -e "$file" ] || fail "$file is still there after the purge"
done
exit $status
