#!/bin/bash
# Builds the Debian package and checks it as a user of it would: lintian on the
# package and its .changes, then the package installed with apt-get, the
# installed vadorir-scan measuring a generated tone, the installed vadorir
# showing its window under a private X server and measuring a tone through the
# PulseAudio test bed, and the package purged again.
#
# The install, the checks and the purge happen in a throwaway root: in
# namespaces of their own (scripts/isolate.sh), /usr, /etc and /var are
# overlays whose changes live in memory and go when the checks end. The
# machine's own package database and files are never touched, so runs side
# by side, or a package of the user's own, cannot meet it.
#
#   scripts/package.sh              build, lintian, then the throwaway root
#   scripts/package.sh --build DIR  only the build and lintian, in the new
#                                   folder DIR, which keeps the package
#   scripts/package.sh --check DIR  only the throwaway root, for the package
#                                   that --build left in DIR
#   VADORIR_PACKAGE_OUT=DIR         keep the .deb, .changes and build log in DIR
#   VADORIR_PACKAGE_JOBS=N          build and test with N jobs (default: nproc)
#   VADORIR_PACKAGE_NOCHECK=1       the package build runs no test suites
#                                   (DEB_BUILD_OPTIONS=nocheck), for a caller
#                                   that has just run them on the same sources
#
# As root, or a user with sudo (for the throwaway root's namespaces). The
# build runs in a temporary folder, on a copy of the files git tracks as
# they are in the work tree (edits not yet committed included; build folders
# and untracked files left out). Nothing is written into the work tree.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VADORIR_PACKAGE_JOBS:-$(nproc)}
say() { echo "package: $*"; }
die() { echo "package: FAIL: $*" >&2; exit 1; }
usage() { echo "usage: $0 [--build DIR | --check DIR]" >&2; exit 2; }

build=1 check=1 work=""
case ${1:-} in
  "") ;;
  --build) build=1 check=0 work=${2:-} ;;
  --check) build=0 check=1 work=${2:-} ;;
  *) usage ;;
esac
[[ $# -eq 0 || ( $# -eq 2 && -n $work ) ]] || usage

tools=(dpkg-checkbuilddeps)
((build)) && tools+=(dpkg-buildpackage dh lintian git)
((check)) && tools+=(apt-get man Xvfb xdotool import convert sox pacat)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || die "$tool not found (scripts/install-deps.sh test installs it)"
done
# The build dependencies, before anything is built: dpkg-buildpackage would
# stop on the first one missing, after the copy, with less to go on.
if ((build)) && ! unmet=$(dpkg-checkbuilddeps "$top/debian/control" 2>&1); then
  die "build dependencies missing: ${unmet##*Unmet build dependencies: } (scripts/install-deps.sh test installs them)"
fi

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-package.XXXXXX")
  trap 'rm -rf "$work"' EXIT
elif ((build)); then
  # A new folder, so that nothing of an older build is taken for this one's.
  mkdir "$work" || die "$work cannot be made (it must not exist yet)"
fi
deb=$work/vadorir_${version}_${arch}.deb
changes=$work/vadorir_${version}_${arch}.changes

if ((build)); then
  src=$work/vadorir-$version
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

  options="parallel=$jobs"
  [[ ${VADORIR_PACKAGE_NOCHECK:-0} == 1 ]] && options+=" nocheck"
  say "building vadorir $version (DEB_BUILD_OPTIONS=$options; the log is $work/build.log while it runs)"
  # The caller's test bed and display are not the package build's: its tests
  # must behave as on a build machine without them.
  if ! (cd "$src" && env -u PULSE_SERVER -u VADORIR_TESTBED -u DISPLAY -u WAYLAND_DISPLAY \
          DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b) \
        >"$work/build.log" 2>&1; then
    tail -n 80 "$work/build.log" >&2
    die "dpkg-buildpackage failed"
  fi
  [ -f "$deb" ] && [ -f "$changes" ] || die "the build made no $deb or $changes"
  # What the package build's test run reported.
  grep -E '^[0-9]+% tests passed|tests? (skipped|not run)|Not Run|Skipped' "$work/build.log" | sed 's/^/package: build tests: /' || true
  if [ -n "${VADORIR_PACKAGE_OUT:-}" ]; then
    mkdir -p "$VADORIR_PACKAGE_OUT"
    cp "$work"/*.deb "$work"/*.buildinfo "$changes" "$work/build.log" "$VADORIR_PACKAGE_OUT/"
  fi

  say "lintian"
  lintian --fail-on error,warning --info "$deb" "$changes" || die "lintian reports errors or warnings"
  if ! ((check)); then
    say "vadorir $version: built, lintian clean (in $work)"
    exit 0
  fi
fi

[ -f "$deb" ] || die "no package to check: $deb (scripts/package.sh --build makes it)"
# What the machine's own package database says of vadorir, before the
# throwaway root; the same must hold after it.
recorded() { dpkg-query -W -f='${Status} ${Version}' vadorir 2>/dev/null || echo "not known"; }
before=$(recorded)

# The work folder stays visible inside, where the package is.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
status=0
"${as_root[@]}" env VADORIR_PACKAGE_OUT="${VADORIR_PACKAGE_OUT:-}" VADORIR_ISOLATE_KEEP="${VADORIR_PACKAGE_OUT:-}" \
  "$top/scripts/isolate.sh" "$top/scripts/package-check.sh" "$work" "$deb" "$version" || status=$?

after=$(recorded)
[ "$after" = "$before" ] ||
  { echo "package: FAIL: the machine's package database changed: vadorir was '$before', is '$after'" >&2; status=1; }
if [ $status -eq 0 ]; then
  if ((build)); then
    say "vadorir $version: built, lintian clean, installed, measured, purged"
  else
    say "vadorir $version: installed, measured, purged"
  fi
fi
exit $status
