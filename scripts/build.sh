#!/usr/bin/env bash
# Configures and builds the project into build/ (or $VISTREL_BUILD_DIR), warnings
# as errors (later arguments, e.g. -DVISTREL_WERROR=OFF, win).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVISTREL_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
