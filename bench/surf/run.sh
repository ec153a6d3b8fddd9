#!/usr/bin/env bash
# Builds and runs the SURF measures: bash bench/surf/run.sh [--draws N] [--repetitions N]
# Fetches the photographs of Debian's opencv-doc package (apt-get download, unpacked
# with dpkg-deb into the build tree, not installed) and makes the sample tape there,
# both once.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build-bench}"
work="$build/bench-data/surf"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target surf_bench >/dev/null
photos="$work/opencv-doc/usr/share/doc/opencv-doc/examples/data"
if [ ! -f "$photos/baboon.jpg" ]; then
  mkdir -p "$work/download"
  (cd "$work/download" && apt-get download opencv-doc >/dev/null)
  dpkg-deb -x "$(ls "$work"/download/opencv-doc_*.deb | head -n 1)" "$work/opencv-doc"
fi
"$build/bench/surf/surf_bench" --photos "$photos" --work "$work" "$@"
