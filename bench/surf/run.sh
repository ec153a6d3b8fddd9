#!/usr/bin/env bash
# Builds and runs the SURF measures: bash bench/surf/run.sh [--draws N] [--repetitions N]
# Fetches the photographs of Debian's opencv-doc package and the wood patterns
# of gimp-data (apt-get download, unpacked with dpkg-deb into the build tree,
# not installed) and makes the sample tape there, all once.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build-bench}"
work="$build/bench-data/surf"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target surf_bench >/dev/null
unpack() {  # package, folder, file that shows it is there
  if [ ! -f "$work/$2/$3" ]; then
    mkdir -p "$work/download"
    (cd "$work/download" && apt-get download "$1" >/dev/null)
    dpkg-deb -x "$(ls "$work"/download/"$1"_*.deb | head -n 1)" "$work/$2"
  fi
}
photos_in="usr/share/doc/opencv-doc/examples/data"
wood_in="usr/share/gimp/2.0/patterns/Wood"
unpack opencv-doc opencv-doc "$photos_in/baboon.jpg"
unpack gimp-data gimp-data "$wood_in/walnut.pat"
"$build/bench/surf/surf_bench" --photos "$work/opencv-doc/$photos_in" --wood "$work/gimp-data/$wood_in" \
  --work "$work" "$@"
