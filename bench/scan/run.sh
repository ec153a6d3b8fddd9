#!/usr/bin/env bash
# The scan benchmark: bash bench/scan/run.sh
#
# Makes 1080p sample tapes with the sample tape maker (kept in the work folder
# and reused by later runs), then prints one table, on all cores and pinned to
# two cores (taskset -c 0,1):
#   - decode only: a cv::VideoCapture read loop over the two-minute tape;
#   - the scan (processing() with the sample's tape and capstan areas), fast and
#     plain (VISTREL_PLAIN=1), and its ratio to decode only; the plain scan runs
#     over a 20-second tape of the same scene, since it is slow, against the
#     decode-only rate of that tape;
#   - FFmpeg's own crop and scene detection over the box around the tape area;
#   - the peak resident memory of a full vistrel run (/usr/bin/time -v) on the
#     two-minute tape and on a ten-minute one.
# Rates are the best of BENCH_REPEAT runs (default 3) for decode and the fast
# scan, one run for the plain scan.
#
# Settings (environment): BENCH_WORK work folder (default /tmp/vistrel_scan_bench),
# BENCH_REPEAT, BENCH_SKIP_LONG=1 leaves out the ten-minute tape,
# VISTREL_BUILD_DIR build folder (default build-bench-scan).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build-bench-scan}"
work="${BENCH_WORK:-/tmp/vistrel_scan_bench}"
repeat="${BENCH_REPEAT:-3}"
pin=(taskset -c 0,1)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target scan_bench vistrel sampletape >/dev/null
bench="$build/bench/scan/scan_bench"
sampletape="$build/tools/sampletape/sampletape"
mkdir -p "$work"

# make_tape <name> <seconds> [sampletape options...]: a run layout per tape,
# <work>/<name>/{config,input,run,work,AreaJSONs/Auto}.
make_tape() {
  local name="$1" seconds="$2"; shift 2
  local layout="$work/$name"
  if [[ ! -f "$layout/work/PreservationAudioVisualFile/sample_tape.mp4" ]]; then
    rm -rf "$layout"
    mkdir -p "$layout/config" "$layout/input" "$layout/run" "$layout/AreaJSONs/Auto"
    echo "making the ${seconds}-second sample tape in $layout ..." >&2
    "$sampletape" --working "$layout/work" --seconds "$seconds" --templates "$layout/input" \
      --config "$layout/config/config.json" "$@" >/dev/null
  fi
}
video() { echo "$work/$1/work/PreservationAudioVisualFile/sample_tape.mp4"; }
truth() { echo "$work/$1/work/temp/sample_tape/sample_tape_truth.json"; }

make_tape tape2 120
make_tape tape20s 20 --no-events

# best <count> <command...>: the highest frames-per-second of count runs.
best() {
  local count="$1"; shift
  local top=0 fps
  for ((i = 0; i < count; i++)); do
    fps=$("$@" | awk '{print $3}')
    top=$(awk -v a="$top" -v b="$fps" 'BEGIN{print (b > a) ? b : a}')
  done
  echo "$top"
}
threads_of_decoder() { "$@" | awk '{print $4}'; }

ffmpeg_fps() {  # frames per second of ffmpeg's crop + scdet over the tape area
  local frames start end
  frames=$("$bench" decode "$(video tape2)" | awk '{print $1}')
  start=$(date +%s.%N)
  "$@" ffmpeg -nostdin -hide_banner -loglevel error -i "$(video tape2)" \
    -vf "crop=$("$bench" crop "$(truth tape2)"),scdet" -f null - 2>/dev/null
  end=$(date +%s.%N)
  awk -v f="$frames" -v s="$start" -v e="$end" 'BEGIN{printf "%.1f", f / (e - s)}'
}

peak_mb() {  # peak resident memory of a full vistrel run on a tape, MB
  local layout="$work/$1"
  rm -rf "$layout/work/temp/sample_tape/IrregularityImages" "$layout/work/temp/sample_tape/fromCorvath" \
    "$layout/work/temp/sample_tape/Vistrel_"* "$layout/run/log.txt"
  (cd "$layout/run" && VISTREL_AREA_FOLDER="$layout" /usr/bin/time -v "$build/vistrel" >/dev/null 2>"$layout/time.txt") || true
  awk '/Maximum resident set size/{printf "%.0f", $6 / 1024}' "$layout/time.txt"
}

declare -A r
for where in all two; do
  run=()
  [[ "$where" == two ]] && run=("${pin[@]}")
  echo "measuring on $where cores ..." >&2
  r[$where,decode]=$(best "$repeat" "${run[@]}" "$bench" decode "$(video tape2)")
  r[$where,fast]=$(best "$repeat" "${run[@]}" "$bench" scan "$(video tape2)" "$(truth tape2)")
  r[$where,decode20]=$(best "$repeat" "${run[@]}" "$bench" decode "$(video tape20s)")
  r[$where,plain]=$(VISTREL_PLAIN=1 best 1 "${run[@]}" "$bench" scan "$(video tape20s)" "$(truth tape20s)")
  r[$where,ffmpeg]=$(ffmpeg_fps "${run[@]}")
  r[$where,threads]=$(threads_of_decoder "${run[@]}" "$bench" decode "$(video tape20s)")
done
echo "measuring peak memory of full runs ..." >&2
mem2=$(peak_mb tape2)
if [[ "${BENCH_SKIP_LONG:-0}" != 1 ]]; then
  make_tape tape10 600
  mem10=$(peak_mb tape10)
else
  mem10="skipped"
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a / b}'; }
echo
echo "Scan benchmark, 1920x1080 H.264 sample tape at 25 fps ($(nproc) cores; two cores: taskset -c 0,1)"
printf "%-46s %14s %14s\n" "" "all cores" "two cores"
printf "%-46s %14s %14s\n" "decode only, 2-min tape (fps)" "${r[all,decode]}" "${r[two,decode]}"
printf "%-46s %14s %14s\n" "scan fast, 2-min tape (fps)" "${r[all,fast]}" "${r[two,fast]}"
printf "%-46s %14s %14s\n" "  ratio to decode only" "$(ratio "${r[all,fast]}" "${r[all,decode]}")" "$(ratio "${r[two,fast]}" "${r[two,decode]}")"
printf "%-46s %14s %14s\n" "decode only, 20-s tape (fps)" "${r[all,decode20]}" "${r[two,decode20]}"
printf "%-46s %14s %14s\n" "scan plain (VISTREL_PLAIN=1), 20-s tape (fps)" "${r[all,plain]}" "${r[two,plain]}"
printf "%-46s %14s %14s\n" "  ratio to decode only" "$(ratio "${r[all,plain]}" "${r[all,decode20]}")" "$(ratio "${r[two,plain]}" "${r[two,decode20]}")"
printf "%-46s %14s %14s\n" "ffmpeg crop + scdet over the tape area (fps)" "${r[all,ffmpeg]}" "${r[two,ffmpeg]}"
printf "%-46s %14s %14s\n" "threads of a decoding process" "${r[all,threads]}" "${r[two,threads]}"
printf "%-46s %14s\n" "peak resident memory, vistrel, 2-min (MB)" "$mem2"
printf "%-46s %14s\n" "peak resident memory, vistrel, 10-min (MB)" "$mem10"
