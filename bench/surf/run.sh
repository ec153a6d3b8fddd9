#!/usr/bin/env bash
# Builds and runs the SURF benchmark: bash bench/surf/run.sh [repetitions] [picture | --write-frame path]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target surf_bench >/dev/null
"$build/bench/surf/surf_bench" "$@"
