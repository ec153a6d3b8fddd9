#!/usr/bin/env bash
# Sets up the machine, builds, makes the bundled sample collection into
# sample_collection/ (once; --fresh makes it again) and analyses it with
# vistrel_batch. Every other argument goes to vistrel_batch (--force, --jobs N, ...).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" --for run
bash "$root/scripts/build.sh" >/dev/null
build="${VISTREL_BUILD_DIR:-$root/build}"
station="$root/sample_collection"

args=()
for arg in "$@"; do
  if [ "$arg" = "--fresh" ]; then rm -rf "$station"; else args+=("$arg"); fi
done
if [ ! -f "$station/manifest.csv" ]; then
  echo "Making the sample collection in $station ..."
  "$build/tools/samplecollection/samplecollection" --station "$station"
fi

# From the station's run/ folder the defaults find ../config/config.json,
# ../input/ and the area folder (the station).
cd "$station/run"
exec "$build/vistrel_batch" --working ../work --manifest ../manifest.csv ${args[@]+"${args[@]}"}
