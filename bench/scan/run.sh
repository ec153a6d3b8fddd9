#!/usr/bin/env bash
# The scan benchmark: bash bench/scan/run.sh
#
# Makes 1080p sample tapes with the sample tape maker (kept in the work folder
# and reused by later runs), then prints one table, on all cores and pinned to
# two cores (taskset -c 0,1):
#   - decode only: a cv::VideoCapture read loop over the two-minute tape;
#   - the scan (processing() with the sample's tape and capstan areas), fast and
#     plain (VISTREL_PLAIN=1), and its ratio to decode only; the fast scan also
#     on a tape whose head is turned by 2 degrees, whose areas are cut through
#     the bicubic maps (upright areas are cut by whole pixels); the plain scan runs
#     over a 20-second tape of the same scene, since it is slow, against the
#     decode-only rate of that tape;
#   - FFmpeg's own crop and scene detection over the box around the tape area;
#   - the area search on a 1080p frame of the sample (build/bench/areas/
#     area_search_bench), plain and fast, with its ratio to one detection per
#     pass plus the capstan stage, for the sample's detector thresholds and for
#     low ones that leave many candidates, and SURF on the frame;
#   - the peak resident memory of a full vistrel run (/usr/bin/time -v) on the
#     two-minute tape and on a ten-minute one.
#   - the scan with the measurements file (vistrel --measurements) against the
#     scan without it, in turn, and the median ratio of their rates.
# BENCH_MEASUREMENTS_ONLY=1 makes only the 2-min tape and prints only that row.
# Decode only and the scan run in turn BENCH_REPEAT times (default 5; once for
# the plain scan), so that both see the same load of the machine: the table
# gives the best rate of each and the median of the ratios of the pairs.
#
# Then the table of the camera-like tapes (see camera_table below).
#
# Settings (environment): BENCH_WORK work folder (default /tmp/vistrel_scan_bench),
# BENCH_REPEAT, BENCH_SKIP_LONG=1 leaves out the ten-minute tape,
# BENCH_CAMERA_ONLY=1 prints only the camera-like tapes' table,
# VISTREL_BUILD_DIR build folder (default build-bench-scan).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build-bench-scan}"
work="${BENCH_WORK:-/tmp/vistrel_scan_bench}"
repeat="${BENCH_REPEAT:-5}"
pin=(taskset -c 0,1)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target scan_bench area_search_bench vistrel sampletape >/dev/null
bench="$build/bench/scan/scan_bench"
areabench="$build/bench/areas/area_search_bench"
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

# Camera-like tapes: the sample maker's high-quality output (crf 12) of a
# 40-second scene, encoded as a camera would: H.264 at 12 Mbit/s with two
# B-frames and a key frame every 50 (mp4), ProRes 422 10-bit (mov) and MJPEG
# (avi); and the H.264 one with 100 Corvath entries. For each, on all cores
# and on two: decode only (capture), FFmpeg's own decode (ffmpeg -f null), the
# scan, the whole vistrel run, processor seconds per minute of video of the
# run, and its peak memory; the median of BENCH_REPEAT rounds, each round
# running the four in turn so that they see the same load.
camera_tape() {  # camera_tape <name> <extension> <ffmpeg options...>
  local name="$1" ext="$2"; shift 2
  local layout="$work/$name"
  [[ -f "$layout/work/PreservationAudioVisualFile/sample_tape.$ext" ]] && return
  make_tape camsource 40 --crf 12 --key-frames 50
  rm -rf "$layout"
  cp -r "$work/camsource" "$layout"
  rm -f "$layout/work/PreservationAudioVisualFile/sample_tape.mp4"
  echo "encoding $name ..." >&2
  ffmpeg -nostdin -loglevel error -y -i "$(video camsource)" "$@" \
    "$layout/work/PreservationAudioVisualFile/sample_tape.$ext"
  sed -i -e "s/\"sample_tape.mp4\"/\"sample_tape.$ext\"/" \
    -e "s|\"$work/camsource/work\"|\"$layout/work\"|" "$layout/config/config.json"
}
if [[ "${BENCH_MEASUREMENTS_ONLY:-0}" != 1 ]]; then
camera_tape cam12 mp4 -c:v libx264 -preset fast -b:v 12M -maxrate 12M -bufsize 24M -bf 2 -g 50 -pix_fmt yuv420p
camera_tape camprores mov -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le
camera_tape cammjpeg avi -c:v mjpeg -q:v 3 -pix_fmt yuvj422p
camera_tape cam100 mp4 -c:v libx264 -preset fast -b:v 12M -maxrate 12M -bufsize 24M -bf 2 -g 50 -pix_fmt yuv420p
python3 - "$work/cam100/work/temp/sample_tape/Corvath_IrregularityFileOutput1.json" <<'PY'
import json, sys
entries = []
for i in range(100):
    ms = 123 + i * 399
    entries.append({"IrregularityID": "bench-%d" % i,
                    "TimeLabel": "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)})
json.dump({"Irregularities": entries}, open(sys.argv[1], "w"))
PY
fi

# timed <command...>: "<wall s> <processor s> <peak MB>" of one run.
timed() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/timed.txt" "$@" >/dev/null 2>&1 || true
  awk '{printf "%.2f %.2f %.0f", $1, $2 + $3, $4 / 1024}' "$work/timed.txt"
}
clean_run() {  # clean_run <layout name>: what a full vistrel run writes, removed
  local layout="$work/$1"
  rm -rf "$layout/work/temp/sample_tape/IrregularityImages" "$layout/work/temp/sample_tape/fromCorvath" \
    "$layout/work/temp/sample_tape/Vistrel_"* "$layout/run/log.txt"
}
median_of() { sort -g | awk '{v[NR] = $1} END {printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

camera_table() {
  local frames=1000 minutes
  minutes=$(awk -v f=$frames 'BEGIN{print f / 25 / 60}')
  printf "%-34s %-5s %9s %9s %9s %9s %9s %9s %8s %8s\n" "tape (40 s, 1080p, 25 fps)" "cores" "decode" "ffmpeg" \
    "scan" "run" "scan/dec" "run/scan" "cpu s/min" "peak MB"
  for name in cam12 camprores cammjpeg cam100; do
    local layout="$work/$name" v
    v=$(ls "$layout/work/PreservationAudioVisualFile/"sample_tape.*)
    for where in all two; do
      local run=()
      [[ "$where" == two ]] && run=("${pin[@]}")
      local rows=""
      for ((i = 0; i < repeat; i++)); do
        local d f t s w
        d=$(timed "${run[@]}" "$bench" decode "$v")
        f=$(timed "${run[@]}" ffmpeg -nostdin -loglevel error -i "$v" -f null -)
        # FFmpeg on as many decoder threads as the capture (and the scan) use.
        t=$(timed "${run[@]}" ffmpeg -nostdin -loglevel error -threads "$(getconf _NPROCESSORS_ONLN)" -i "$v" -f null -)
        s=$(timed "${run[@]}" "$bench" scan "$v" "$(truth "$name")")
        clean_run "$name"
        w=$(timed "${run[@]}" env -C "$layout/run" VISTREL_AREA_FOLDER="$layout" "$build/vistrel")
        rows+="$d $f $t $s $w"$'\n'
      done
      # Columns per round: wall, processor, peak for decode, ffmpeg, ffmpeg
      # on the capture's thread count, scan, run.
      local col
      col() { printf "%s" "$rows" | awk -v c="$1" 'NF {print $c}' | median_of; }
      local ratio_sd ratio_ws
      ratio_sd=$(printf "%s" "$rows" | awk 'NF {printf "%.4f\n", $10 / $1}' | median_of)
      ratio_ws=$(printf "%s" "$rows" | awk 'NF {printf "%.4f\n", $13 / $10}' | median_of)
      printf "%-34s %-5s %9.1f %9.1f %9.1f %9.1f %9s %9s %8.1f %8.0f\n" "$name" "$where" \
        "$(awk -v f=$frames -v t="$(col 1)" 'BEGIN{print f / t}')" \
        "$(awk -v f=$frames -v t="$(col 4)" 'BEGIN{print f / t}')" \
        "$(awk -v f=$frames -v t="$(col 10)" 'BEGIN{print f / t}')" \
        "$(awk -v f=$frames -v t="$(col 13)" 'BEGIN{print f / t}')" "$ratio_sd" "$ratio_ws" \
        "$(awk -v m="$minutes" -v c="$(col 14)" 'BEGIN{print c / m}')" "$(col 15)"
      printf "%-40s processor s: decode %s, ffmpeg %s (same threads %s), scan %s, run %s\n" "" \
        "$(col 2)" "$(col 5)" "$(col 8)" "$(col 11)" "$(col 14)"
    done
  done
  echo "(decode, ffmpeg, scan, run: frames per second, median of $repeat rounds; scan/dec and run/scan:"
  echo " median of the rounds' time ratios; cpu s/min: processor seconds of the run per minute of video)"
}
cameras="(left out)"
if [[ "${BENCH_MEASUREMENTS_ONLY:-0}" != 1 ]]; then
  echo "measuring the camera-like tapes ..." >&2
  cameras=$(camera_table)
fi
if [[ "${BENCH_CAMERA_ONLY:-0}" == 1 ]]; then
  echo
  echo "Camera-like tapes ($(nproc) cores; two cores: taskset -c 0,1)"
  printf "%s\n" "$cameras"
  exit 0
fi

make_tape tape2 120

# pairs <count> <decode command...> -- <scan command...>: runs the two in turn
# count times, so that both see the same load of the machine, and prints the
# best rate of each and the median of the ratios scan / decode of the pairs.
pairs() {
  local count="$1"; shift
  local decode=() scan=()
  while [[ "$1" != -- ]]; do decode+=("$1"); shift; done
  shift
  scan=("$@")
  local results=""
  for ((i = 0; i < count; i++)); do
    local d s
    d=$("${decode[@]}" | awk '{print $3}')
    s=$("${scan[@]}" | awk '{print $3}')
    results+="$d $s"$'\n'
  done
  local best median
  best=$(printf "%s" "$results" | awk '{if ($1 > d) d = $1; if ($2 > s) s = $2} END {printf "%.1f %.1f", d, s}')
  median=$(printf "%s" "$results" | awk '{printf "%.4f\n", $2 / $1}' | sort -g |
    awk '{q[NR] = $1} END {printf "%.2f", (NR % 2) ? q[(NR + 1) / 2] : (q[NR / 2] + q[NR / 2 + 1]) / 2}')
  echo "$best $median"
}
threads_of_decoder() { "$@" | awk '{print $4}'; }

# measurements_row <label> <taskset...>: the scan without and with the
# measurements file, in turn, BENCH_REPEAT times: the median of the scan's
# seconds (wall clock, as scan_bench times it) and of the process's processor
# seconds (user + system), and the median of the pairs' ratios of each. On a
# shared machine the wall clock varies by 10 % from run to run; the processor
# time shows what the measuring itself costs.
median() { sort -g | awk '{q[NR] = $1} END {printf "%.4f", (NR % 2) ? q[(NR + 1) / 2] : (q[NR / 2] + q[NR / 2 + 1]) / 2}'; }
timed_scan() {  # <mode> <taskset...>: "<wall seconds> <processor seconds>"
  local mode="$1"; shift
  local out
  out=$( { /usr/bin/time -f "cpu %U %S" "$@" "$bench" "$mode" "$(video tape2)" "$(truth tape2)"; } 2>&1)
  awk '/^cpu/ {cpu = $2 + $3} !/^cpu/ {wall = $2} END {printf "%.3f %.3f\n", wall, cpu}' <<<"$out"
}
measurements_row() {
  local label="$1"; shift
  local results="" off on
  for ((i = 0; i < repeat; i++)); do
    off=$(timed_scan scan "$@")
    on=$(timed_scan scan-measured "$@")
    results+="$off $on"$'\n'
  done
  printf "%-30s %9s %9s %8s %9s %9s %8s\n" "$label" \
    "$(awk '{print $1}' <<<"$results" | median)" "$(awk '{print $3}' <<<"$results" | median)" \
    "$(awk '{printf "%.4f\n", $3 / $1}' <<<"$results" | median | awk '{printf "%+.1f%%", ($1 - 1) * 100}')" \
    "$(awk '{print $2}' <<<"$results" | median)" "$(awk '{print $4}' <<<"$results" | median)" \
    "$(awk '{printf "%.4f\n", $4 / $2}' <<<"$results" | median | awk '{printf "%+.1f%%", ($1 - 1) * 100}')"
}
measurements_heading() {
  printf "%-30s %9s %9s %8s %9s %9s %8s\n" "$1" "wall off" "wall on" "extra" "cpu off" "cpu on" "extra"
}
if [[ "${BENCH_MEASUREMENTS_ONLY:-0}" == 1 ]]; then
  echo "measuring the scan with and without --measurements ..." >&2
  echo
  echo "Scan without and with the measurements file, 1920x1080 H.264 2-min sample tape at 25 fps"
  echo "(seconds, medians of $repeat pairs; extra: median of the pairs' ratios)"
  measurements_heading ""
  measurements_row "all cores"
  measurements_row "two cores (taskset -c 0,1)" "${pin[@]}"
  exit 0
fi
make_tape tape20s 20 --no-events
make_tape tape2turned 120 --angle 2

ffmpeg_fps() {  # frames per second of ffmpeg's crop + scdet over the tape area
  local frames=3000 start end  # 120 s at 25 fps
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

# area_figure <output of area_search_bench> <block> <row label>: the first
# number after the label, in the block whose heading starts with <block>.
area_figure() {
  awk -v block="$2" -v label="$3" '
    /^reading head: / { inside = index($0, "reading head: " block) == 1 }
    (inside || block == "") && index($0, label) == 1 { split(substr($0, 60), v, " "); print v[1]; exit }' "$1"
}

declare -A r
for where in all two; do
  run=()
  [[ "$where" == two ]] && run=("${pin[@]}")
  echo "measuring on $where cores ..." >&2
  read -r r[$where,decode] r[$where,fast] r[$where,fastratio] < <(pairs "$repeat" \
    "${run[@]}" "$bench" decode "$(video tape2)" -- "${run[@]}" "$bench" scan "$(video tape2)" "$(truth tape2)")
  read -r r[$where,decodet] r[$where,turned] r[$where,turnedratio] < <(pairs "$repeat" \
    "${run[@]}" "$bench" decode "$(video tape2turned)" -- \
    "${run[@]}" "$bench" scan "$(video tape2turned)" "$(truth tape2turned)")
  read -r r[$where,decode20] r[$where,plain] r[$where,plainratio] < <(pairs 1 \
    "${run[@]}" "$bench" decode "$(video tape20s)" -- \
    "${run[@]}" env VISTREL_PLAIN=1 "$bench" scan "$(video tape20s)" "$(truth tape20s)")
  r[$where,ffmpeg]=$(ffmpeg_fps "${run[@]}")
  r[$where,threads]=$(threads_of_decoder "${run[@]}" "$bench" decode "$(video tape20s)")
  areas="$work/area_search_$where.txt"
  "${run[@]}" "$areabench" >"$areas" || echo "the area search benchmark found differing results: $areas" >&2
  r[$where,surf]=$(area_figure "$areas" "" "SURF on the full grey frame")
  for set in sample low; do
    block="sample configuration"
    [[ "$set" == low ]] && block="low thresholds"
    r[$where,$set,plain]=$(area_figure "$areas" "$block" "search, plain stepping")
    r[$where,$set,fast]=$(area_figure "$areas" "$block" "search, fast")
    r[$where,$set,ratio]=$(area_figure "$areas" "$block" "fast search / (2 detects")
  done
done
scanmem=$( { /usr/bin/time -f "%M" "$bench" scan "$(video tape2)" "$(truth tape2)" >/dev/null; } 2>&1 | tail -1)
echo "measuring peak memory of full runs ..." >&2
mem2=$(peak_mb tape2)
if [[ "${BENCH_SKIP_LONG:-0}" != 1 ]]; then
  make_tape tape10 600
  mem10=$(peak_mb tape10)
else
  mem10="skipped"
fi

echo
echo "Scan and area search benchmark, 1920x1080 H.264 sample tape at 25 fps ($(nproc) cores; two cores: taskset -c 0,1)"
printf "%-46s %14s %14s\n" "" "all cores" "two cores"
printf "%-46s %14s %14s\n" "decode only, 2-min tape (fps)" "${r[all,decode]}" "${r[two,decode]}"
printf "%-46s %14s %14s\n" "scan fast, 2-min tape (fps)" "${r[all,fast]}" "${r[two,fast]}"
printf "%-46s %14s %14s\n" "  ratio to decode only (median of pairs)" "${r[all,fastratio]}" "${r[two,fastratio]}"
printf "%-46s %14s %14s\n" "decode only, 2-min tape, head at 2 deg (fps)" "${r[all,decodet]}" "${r[two,decodet]}"
printf "%-46s %14s %14s\n" "scan fast, 2-min tape, head at 2 deg (fps)" "${r[all,turned]}" "${r[two,turned]}"
printf "%-46s %14s %14s\n" "  ratio to decode only (median of pairs)" "${r[all,turnedratio]}" "${r[two,turnedratio]}"
printf "%-46s %14s %14s\n" "decode only, 20-s tape (fps)" "${r[all,decode20]}" "${r[two,decode20]}"
printf "%-46s %14s %14s\n" "scan plain (VISTREL_PLAIN=1), 20-s tape (fps)" "${r[all,plain]}" "${r[two,plain]}"
printf "%-46s %14s %14s\n" "  ratio to decode only" "${r[all,plainratio]}" "${r[two,plainratio]}"
printf "%-46s %14s %14s\n" "ffmpeg crop + scdet over the tape area (fps)" "${r[all,ffmpeg]}" "${r[two,ffmpeg]}"
printf "%-46s %14s %14s\n" "threads of a decoding process" "${r[all,threads]}" "${r[two,threads]}"
for set in sample low; do
  what="sample thresholds"
  [[ "$set" == low ]] && what="low thresholds"
  printf "%-46s %14s %14s\n" "area search plain, $what (ms)" "${r[all,$set,plain]}" "${r[two,$set,plain]}"
  printf "%-46s %14s %14s\n" "area search fast, $what (ms)" "${r[all,$set,fast]}" "${r[two,$set,fast]}"
  printf "%-46s %14s %14s\n" "  fast / (2 detects + capstan stage)" "${r[all,$set,ratio]}" "${r[two,$set,ratio]}"
done
printf "%-46s %14s %14s\n" "SURF on the 1080p frame (ms)" "${r[all,surf]}" "${r[two,surf]}"
echo
measurements_heading "scan, --measurements (s)"
measurements_row "all cores"
measurements_row "two cores (taskset -c 0,1)" "${pin[@]}"
echo
printf "%-46s %14s\n" "peak resident memory, scan alone, 2-min (MB)" "$((scanmem / 1024))"
printf "%-46s %14s\n" "peak resident memory, vistrel, 2-min (MB)" "$mem2"
printf "%-46s %14s\n" "peak resident memory, vistrel, 10-min (MB)" "$mem10"
echo
"$bench" forms "$(video tape2turned)" "$(truth tape2turned)"
grep -h "^forms taken" "$work/area_search_all.txt" || true
echo
echo "Camera-like tapes ($(nproc) cores; two cores: taskset -c 0,1)"
printf "%s\n" "$cameras"
