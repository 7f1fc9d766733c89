#!/bin/bash
# The answers to --version and --help, as a packager's scripts or a user at a
# terminal without a display get them: on standard output, exit 0, nothing on
# standard error, and no window (there is no display to open one on).
# Usage: check-command-line.sh <vadorir> <version>
set -u
exe=$1
version=$2

# Each case, split at ~: the arguments, an extended regular expression the
# whole first line matches, and a line the output must also hold.
cases=(
  "--version~vadorir $version~vadorir $version"
  "--help~Usage: vadorir \[--help \| --version\]~  --version  print the program's version and exit"
  # The first of the two wins, wherever other arguments stand.
  "--help --version~Usage: vadorir .*~  --help     print this help and exit"
  "-style fusion --version --help~vadorir $version~vadorir $version"
  "--version -geometry 10x10+0+0~vadorir $version~vadorir $version"
  # The precise mode's option is listed, and an answer still wins over it.
  "--help~Usage: vadorir .*~  --precise  show the note and its cents in the readout; the green lamp"
  "--precise --help~Usage: vadorir .*~       vadorir [--precise]"
  "--precise --version~vadorir $version~vadorir $version"
)

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

status=0
for c in "${cases[@]}"; do
  IFS='~' read -r args first line <<<"$c"
  read -ra argv <<<"$args"
  # No display of any kind: were the toolkit started, it would abort.
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$scratch" \
    timeout 20 "$exe" "${argv[@]}" >"$scratch/out" 2>"$scratch/err" </dev/null
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "FAIL: vadorir $args exited $rc; stderr:"; cat "$scratch/err"; status=1; continue
  fi
  if [ -s "$scratch/err" ]; then
    echo "FAIL: vadorir $args wrote to stderr:"; cat "$scratch/err"; status=1
  fi
  if ! head -n 1 "$scratch/out" | grep -qEx -- "$first"; then
    echo "FAIL: vadorir $args: first line is '$(head -n 1 "$scratch/out")', expected /$first/"; status=1
  fi
  if ! grep -qxF -- "$line" "$scratch/out"; then
    echo "FAIL: vadorir $args: no line '$line' in:"; cat "$scratch/out"; status=1
  fi
done
[ $status -eq 0 ] && echo "all ${#cases[@]} command lines answered"
exit $status
