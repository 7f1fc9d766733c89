#!/bin/bash
# Installs what is missing, builds the tuner and starts it.
#
#   scripts/run.sh             (as root, or a user with sudo)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${VADORIR_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh" build
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target vadorir
exec "$build/app/vadorir" "$@"
