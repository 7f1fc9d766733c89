#!/bin/bash
# Runs clang-tidy (the checks in .clang-tidy) over the product's sources:
# app/ capture/ control/ format/ measure/ meter/ resample/ tools/ and the
# headers they include from those folders. Any finding fails the script.
#
#   scripts/lint.sh                 the product's sources
#   scripts/lint.sh --tests         the test sources as well
#   VADORIR_LINT_DIR=dir            configure into dir (default ./build-lint)
#   VADORIR_LINT_JOBS=N             clang-tidy processes at once (default: the
#                                   processors available, at most 6)
#
# The product needs only a configure: the compile commands come from CMake, and
# no product source includes a generated file. The tests also need Qt's moc run.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${VADORIR_LINT_DIR:-$top/build-lint}
jobs=${VADORIR_LINT_JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}

folders='app|capture|control|format|measure|meter|resample|tools'
testing=OFF
if [[ ${1:-} == --tests ]]; then
  folders="$folders|tests"
  testing=ON
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--tests]" >&2
  exit 2
fi

tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [[ -z $tidy ]] || ! command -v clang-tidy >/dev/null; then
  echo "lint: clang-tidy is missing (apt-get install clang-tidy)" >&2
  exit 2
fi

# The libraries need not be built for the generated sources.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DBUILD_TESTING=$testing -DVADORIR_BUILD_BENCHMARKS=OFF -DCMAKE_AUTOGEN_ORIGIN_DEPENDS=OFF >/dev/null
# The window's tests include their moc output.
if [[ $testing == ON ]]; then
  mapfile -t autogen < <(ninja -C "$build" -t targets all | sed -n 's/^\([^ :]*_autogen\): phony$/\1/p')
  if [[ ${#autogen[@]} -gt 0 ]]; then
    cmake --build "$build" -j "$jobs" --target "${autogen[@]}" >/dev/null
  fi
fi

# A source built into more than one target (the capture layer's sources in the
# ThreadSanitizer suite, the ticker in its tests) is read once.
python3 - "$build/compile_commands.json" <<'EOF'
import json, sys
path = sys.argv[1]
seen, kept = set(), []
for entry in json.load(open(path)):
    if entry["file"] not in seen:
        seen.add(entry["file"])
        kept.append(entry)
json.dump(kept, open(path, "w"), indent=1)
EOF

start=$SECONDS
# The file pattern is anchored at the tree's root, so that a build directory
# inside it (and the sources CMake generates there) is left out.
status=0
"$tidy" -p "$build" -j "$jobs" -quiet "^$top/($folders)/" >"$build/lint.log" 2>&1 || status=$?
# Shown without run-clang-tidy's colours, its command lines and clang-tidy's
# counts of what it left out of the system headers.
sed -e 's/\x1b\[[0-9;]*m//g' "$build/lint.log" |
  grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy(-[0-9]+)? ' || true
if [[ $status -ne 0 ]]; then
  echo "lint: clang-tidy has findings (above; full log in $build/lint.log)" >&2
  exit 1
fi
echo "lint: clean ($((SECONDS - start)) s, $jobs jobs)"
