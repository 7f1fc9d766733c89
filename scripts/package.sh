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
#   scripts/package.sh
#   VADORIR_PACKAGE_OUT=DIR       keep the .deb, .changes and build log in DIR
#   VADORIR_PACKAGE_JOBS=N        build and test with N jobs (default: nproc)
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

for tool in dpkg-buildpackage dpkg-checkbuilddeps dh lintian apt-get git man Xvfb xdotool import convert sox pacat; do
  command -v "$tool" >/dev/null || die "$tool not found (scripts/install-deps.sh test installs it)"
done
# The build dependencies, before anything is built: dpkg-buildpackage would
# stop on the first one missing, after the copy, with less to go on.
if ! unmet=$(dpkg-checkbuilddeps "$top/debian/control" 2>&1); then
  die "build dependencies missing: ${unmet##*Unmet build dependencies: } (scripts/install-deps.sh test installs them)"
fi

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
work=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-package.XXXXXX")
src=$work/vadorir-$version
trap 'rm -rf "$work"' EXIT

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
  say "vadorir $version: built, lintian clean, installed, measured, purged"
fi
exit $status
