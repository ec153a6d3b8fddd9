#!/usr/bin/env bash
# Sets up the machine, builds, makes the bundled sample tape into sample/ (once;
# --fresh makes it again), runs vistrel on it with config/config.json (and its
# measurements file) and writes the tape's review page, report.html.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" --for run
bash "$root/scripts/build.sh"
build="${VISTREL_BUILD_DIR:-$root/build}"

if [ "${1:-}" = "--fresh" ]; then rm -rf "$root/sample"; fi
if [ ! -f "$root/sample/PreservationAudioVisualFile/sample_tape.mp4" ]; then
  echo "Making the sample tape in $root/sample ..."
  "$build/tools/sampletape/sampletape" --working "$root/sample"
fi

# vistrel reads ../config/config.json and ../input/ from the folder it starts in.
mkdir -p "$root/run"
cd "$root/run"
set +e
"$build/vistrel" --measurements
status=$?
set -e
echo
echo "vistrel ended with status $status; results in $root/sample/temp/sample_tape"
# The review page, also for a run that failed: it says what went wrong.
"$build/vistrel_report" "$root/sample/temp/sample_tape"
echo "Open $root/sample/temp/sample_tape/report.html in a browser."
exit $status
