#!/bin/bash
# Installs the Debian 12 packages Vadorir needs, and only those missing.
#
#   scripts/install-deps.sh [build|test|bench]
#
#   build  compile and run the tuner (a build without the test suites)
#   test   build + the test suites' libraries and what they drive:
#          PulseAudio, PipeWire and JACK servers, a virtual X display,
#          validators for the desktop files, image and sound tools, the
#          Debian package tools, clang-tidy, the de_DE.UTF-8 locale for
#          decimal-comma output, an accessibility bus with a client that
#          reads it and a screen reader that speaks it, a synthesizer and
#          General MIDI sound font that render sampled guitars
#   bench  test + Google Benchmark, the reference tuners and plotting
#
# Prints nothing when everything is present; uses sudo when not root.
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  portaudio19-dev libasound2-dev libsndfile1-dev libsoxr-dev
  fonts-liberation fontconfig
  # lets PortAudio's ALSA device reach a PulseAudio or PipeWire server
  libasound2-plugins
)
test_pkgs=(
  libgtest-dev libgmock-dev groff-base
  # scripts/package.sh: build the Debian package and check it; the package
  # build refuses to start without build-essential (make, the C library's
  # headers), and the package check finds the manual pages with man
  build-essential debhelper dpkg-dev fakeroot lintian man-db bsdextrautils
  # scripts/lint.sh
  clang-tidy clang-format shellcheck
  pulseaudio pulseaudio-utils alsa-utils
  # PipeWire as Debian 12 desktops run it, with a private session bus; not
  # pipewire-alsa, which conflicts with pulseaudio (its live entries skip)
  pipewire wireplumber pipewire-pulse dbus-daemon
  # JACK 2 (jackd with the dummy driver) and the client library the tone
  # player is built against
  jackd2 libjack-jackd2-dev procps
  xvfb xauth x11-apps xdotool
  appstream desktop-file-utils
  sox imagemagick librsvg2-bin
  locales
  # a private accessibility bus and a screen reader's client library
  dbus at-spi2-core python3-pyatspi
  # a private headless Wayland compositor with a screenshot client, and Qt's
  # Wayland platform
  weston qt6-wayland
  # a real screen reader on that bus, with a speech server and a synthesizer
  orca speech-dispatcher python3-speechd espeak-ng
  # sampled guitars for the precise reading's figures (tests/precise)
  fluidsynth fluid-soundfont-gm
)
bench_pkgs=(
  libbenchmark-dev
  aubio-tools lingot gnuplot-nox valgrind hyperfine time x11-utils
  # bench/latency-probe plays and records through PulseAudio and reads a
  # window's pixel from the X server
  libpulse-dev libx11-dev
)
test_locale=de_DE.UTF-8

group=${1:-build}
case $group in
  build) wanted=("${build_pkgs[@]}") ;;
  test)  wanted=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  bench) wanted=("${build_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  -h|--help)
    sed -n '2,16s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "usage: $0 [build|test|bench]" >&2
    exit 2
    ;;
esac

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: not root and sudo is not available" >&2
    exit 1
  fi
  as_root=(sudo)
fi

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
for pkg in "${wanted[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  for pkg in "${missing[@]}"; do
    if ! installed "$pkg"; then
      echo "$0: $pkg is still not installed" >&2
      exit 1
    fi
  done
fi

# locale -a spells the UTF-8 locales as "de_DE.utf8".
has_locale() {
  locale -a 2>/dev/null | grep -qix "${1%.UTF-8}.utf8"
}

if [ "$group" != build ] && ! has_locale "$test_locale"; then
  echo "Generating the $test_locale locale"
  entry="$test_locale UTF-8"
  if grep -qx "# *$entry" /etc/locale.gen 2>/dev/null; then
    "${as_root[@]}" sed -i "s/^# *$entry\$/$entry/" /etc/locale.gen
  elif ! grep -qx "$entry" /etc/locale.gen 2>/dev/null; then
    echo "$entry" | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${as_root[@]}" locale-gen >/dev/null
  if ! has_locale "$test_locale"; then
    echo "$0: could not generate the $test_locale locale" >&2
    exit 1
  fi
fi
