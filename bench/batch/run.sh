#!/usr/bin/env bash
# Collection throughput of vistrel_batch: makes BENCH_TAPES sample tapes
# (default 8) of BENCH_SECONDS seconds (default 20) at BENCH_WIDTH x BENCH_HEIGHT
# (default 1920 x 1080) in BENCH_WORK (default /tmp/vistrel_batch_bench; kept for
# later runs), then analyses the whole collection (--force) with 1, 2, 4 and 8
# jobs at once on all cores, and with 1, 2 and 4 pinned to two cores
# (taskset -c 0,1). Prints tapes per hour and video seconds per wall second.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build}"
work="${BENCH_WORK:-/tmp/vistrel_batch_bench}"
tapes="${BENCH_TAPES:-8}"
seconds="${BENCH_SECONDS:-20}"
width="${BENCH_WIDTH:-1920}"
height="${BENCH_HEIGHT:-1080}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null

station="$work/station-${width}x${height}-${seconds}s-${tapes}"
if [ ! -f "$station/config/config.json" ]; then
  echo "Making $tapes tapes of $seconds s at ${width}x$height in $station ..."
  mkdir -p "$station/config" "$station/input" "$station/run" "$station/AreaJSONs/Auto"
  for n in $(seq 1 "$tapes"); do
    # One station: the first tape's configuration and templates serve all.
    config=()
    if [ "$n" = 1 ]; then config=(--config "$station/config/config.json" --config-working-path "$station/work"); fi
    "$build/tools/sampletape/sampletape" --working "$station/work" --name "$(printf 'bench%02d' "$n")" \
      --width "$width" --height "$height" --seconds "$seconds" --templates "$station/input" ${config[@]+"${config[@]}"} >/dev/null
  done
fi

cd "$station/run"
measure() {  # label, then the command's prefix words (taskset ...), then the job count
  local label="$1" jobs="$2"; shift 2
  local start end
  start=$(date +%s.%N)
  "$@" "$build/vistrel_batch" --working ../work --force --jobs "$jobs" >"$station/last_run.txt" 2>&1 || true
  end=$(date +%s.%N)
  grep -q "Collection: $tapes tapes, $tapes ok" "$station/last_run.txt" ||
    { echo "not every tape ended ok:"; cat "$station/last_run.txt"; exit 1; }
  awk -v label="$label" -v jobs="$jobs" -v start="$start" -v end="$end" -v tapes="$tapes" -v seconds="$seconds" \
    'BEGIN { wall = end - start; printf "%-22s %5s %10.1f %12.0f %14.2f\n", label, jobs, wall, tapes * 3600 / wall, tapes * seconds / wall }' 
}

echo
echo "$tapes tapes of $seconds s at ${width}x$height; $(nproc) cores; load average now $(cut -d' ' -f1 /proc/loadavg)"
printf "%-22s %5s %10s %12s %14s\n" "cores" "jobs" "wall s" "tapes/hour" "video s/wall s"
for jobs in 1 2 4 8; do measure "all" "$jobs" env; done
for jobs in 1 2 4; do measure "taskset -c 0,1" "$jobs" taskset -c 0,1; done
