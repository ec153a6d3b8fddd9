#!/usr/bin/env bash
# The scan benchmark: bash bench/scan/run.sh
#
# Makes sample tapes with the sample tape maker (kept in a cache of tapes and
# reused by later runs), then prints one table, on all cores and pinned to two
# cores (taskset -c 0,1, or BENCH_TWO_CORES):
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
# Settings (environment):
#   BENCH_TAPES       the cache of made tapes (default <build>/bench-scan-tapes);
#                     a tape is made in a folder of its own and moved into place
#                     when complete, so runs at once never see half a tape
#   BENCH_REPEAT      rounds of the 40-second tapes (default 5)
#   BENCH_LONG_REPEAT rounds of the 2-, 10- and 30-minute tapes (default 1)
#   BENCH_SKIP_LONG=1 leaves out the 10- and 30-minute tapes
#   BENCH_CAMERA_ONLY=1 prints only the camera-like tapes' table
#   BENCH_CAMERA_TAPES the camera-like tapes to measure (default all, in the
#                     order below)
#   BENCH_CPUS        the processor sets of the camera table, "all" for no
#                     pinning or a taskset list (default "all 0,1")
#   BENCH_TWO_CORES   the two-core set of the first table (default 0,1)
#   BENCH_KEEP=1      keeps this run's work folder
#   BENCH_MAKE_ONLY=1 makes the camera-like tapes and stops (so that the
#                     encoding can run on other cores than the measuring)
#   VISTREL_BUILD_DIR build folder (default build-bench-scan)
# Every run works in a folder of its own under the build folder (made with
# mktemp, removed at the end): the tapes' videos are hard-linked into it from
# the cache, their small files copied, so two runs never share an output.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build-bench-scan}"
repeat="${BENCH_REPEAT:-5}"
long_repeat="${BENCH_LONG_REPEAT:-1}"
pin=(taskset -c "${BENCH_TWO_CORES:-0,1}")

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target scan_bench area_search_bench vistrel sampletape >/dev/null
bench="$build/bench/scan/scan_bench"
areabench="$build/bench/areas/area_search_bench"
sampletape="$build/tools/sampletape/sampletape"
tapes="$(mkdir -p "${BENCH_TAPES:-$build/bench-scan-tapes}" && cd "${BENCH_TAPES:-$build/bench-scan-tapes}" && pwd)"
work="$(mktemp -d "$build/bench-scan-run.XXXXXX")"
trap '[[ "${BENCH_KEEP:-0}" == 1 ]] || rm -rf "$work"' EXIT

# A tape is a run layout, <folder>/{config,input,run,work,AreaJSONs/Auto}, its
# video <folder>/work/PreservationAudioVisualFile/sample_tape.<ext>.
is_video() { [[ "$1" == */sample_tape.mp4 || "$1" == */sample_tape.mov || "$1" == */sample_tape.avi ]]; }
# copy_layout <from> <to> [link]: the layout's folders and small files copied,
# its video hard-linked with "link", left out otherwise; the configuration's
# paths pointing at the copy.
copy_layout() {
  local from="$1" to="$2" link="${3:-}" file
  mkdir -p "$to"
  (cd "$from" && find . -type d) | while read -r file; do mkdir -p "$to/$file"; done
  (cd "$from" && find . -type f) | while read -r file; do
    if is_video "$file"; then
      [[ -n "$link" ]] && ln "$from/$file" "$to/$file"
    else
      cp "$from/$file" "$to/$file"
    fi
  done
  sed -i "s|$from/|$to/|g; s|$from\"|$to\"|g" "$to/config/config.json"
}
# cached <name> <maker> <arguments...>: makes tape <name> in the cache once
# (<maker> <arguments...> <folder>), then copies it into this run's work folder.
cached() {
  local name="$1"; shift
  if [[ ! -d "$tapes/$name" ]]; then
    local making
    making="$(mktemp -d "$tapes/.making.$name.XXXXXX")"
    echo "making tape $name ..." >&2
    "$@" "$making"
    sed -i "s|$making/|$tapes/$name/|g; s|$making\"|$tapes/$name\"|g" "$making/config/config.json"
    mv -T "$making" "$tapes/$name" 2>/dev/null || rm -rf "$making"
  fi
  [[ -d "$work/$name" ]] || copy_layout "$tapes/$name" "$work/$name" link
}
# sample_maker <seconds> <sampletape options...> <folder>
sample_maker() {
  local seconds="$1" folder="${!#}"
  set -- "${@:2:$#-2}"
  mkdir -p "$folder/config" "$folder/input" "$folder/run" "$folder/AreaJSONs/Auto"
  "$sampletape" --working "$folder/work" --seconds "$seconds" --templates "$folder/input" \
    --config "$folder/config/config.json" "$@" >/dev/null
}
make_tape() {  # make_tape <name> <seconds> [sampletape options...]
  local name="$1"; shift
  cached "$name" sample_maker "$@"
}
video() { ls "$work/$1/work/PreservationAudioVisualFile/"sample_tape.*; }
truth() { echo "$work/$1/work/temp/sample_tape/sample_tape_truth.json"; }
frames_of() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

# Camera-like tapes: the sample maker's high-quality output (crf 12, a key frame
# every 50) of a 40-second scene, encoded as a camera would:
#   cam12     1080p H.264 at 12 Mbit/s, two B-frames, a key frame every 50 (mp4)
#   cam20     the same at 20 Mbit/s
#   camhevc   1080p HEVC at 8 Mbit/s, two B-frames, a key frame every 50 (mp4)
#   cam720    720p H.264 at 6 Mbit/s (the scene rendered at 1280x720)
#   cam2160   2160p H.264 at 45 Mbit/s (the scene rendered at 3840x2160)
#   camprores 1080p ProRes 422 10-bit (mov)
#   cammjpeg  1080p MJPEG (avi)
#   cam100    cam12 with 100 Corvath entries
#   cam10k    cam10min with 10,000 Corvath entries, 59 ms apart (not in the
#             default list; only the whole run is measured: the other columns
#             are cam10min's)
#   cam2min, cam10min, cam30min: cam12 played 3, 15 and 45 times in a row by
#             FFmpeg's stream copy (-stream_loop, whole key-frame groups: the
#             40-second clip is 20 of them), so the long tapes take seconds to
#             make; each start of the clip is a cut in the picture.
# For each, on every processor set of BENCH_CPUS: decode only (capture),
# FFmpeg's own decode (ffmpeg -f null, its own thread count), the scan, the
# whole vistrel run, processor seconds per minute of video of the scan and of
# the run, and the peak memory of each; the median of BENCH_REPEAT rounds
# (BENCH_LONG_REPEAT for the long tapes), each round running the four in turn
# so that they see the same load.
# encoded_maker <source tape> <extension> <ffmpeg options...> <folder>
encoded_maker() {
  local source="$1" ext="$2" folder="${!#}"
  set -- "${@:3:$#-3}"
  copy_layout "$tapes/$source" "$folder"
  ffmpeg -nostdin -loglevel error -y -i "$(ls "$tapes/$source/work/PreservationAudioVisualFile/"sample_tape.*)" "$@" \
    "$folder/work/PreservationAudioVisualFile/sample_tape.$ext"
  sed -i -e "s/\"sample_tape.mp4\"/\"sample_tape.$ext\"/" "$folder/config/config.json"
}
# looped_maker <source tape> <times> <folder>
looped_maker() {
  local source="$1" times="$2" folder="$3"
  copy_layout "$tapes/$source" "$folder"
  ffmpeg -nostdin -loglevel error -y -stream_loop $((times - 1)) \
    -i "$tapes/$source/work/PreservationAudioVisualFile/sample_tape.mp4" -c copy \
    "$folder/work/PreservationAudioVisualFile/sample_tape.mp4"
}
# entries_maker <source tape> <count> <step ms> <folder>: the source with
# <count> Corvath entries, <step ms> apart from 123 ms on.
entries_maker() {
  copy_layout "$tapes/$1" "$4"
  ln "$tapes/$1/work/PreservationAudioVisualFile/sample_tape.mp4" "$4/work/PreservationAudioVisualFile/"
  python3 - "$4/work/temp/sample_tape/Corvath_IrregularityFileOutput1.json" "$2" "$3" <<'PY'
import json, sys
entries = []
for i in range(int(sys.argv[2])):
    ms = 123 + i * int(sys.argv[3])
    entries.append({"IrregularityID": "bench-%d" % i,
                    "TimeLabel": "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)})
json.dump({"Irregularities": entries}, open(sys.argv[1], "w"))
PY
}
H264_CAMERA=(-c:v libx264 -preset fast -bf 2 -g 50 -pix_fmt yuv420p)
make_camera_tape() {  # make_camera_tape <name>
  case "$1" in
    cam12) cached cam12 encoded_maker camsource mp4 "${H264_CAMERA[@]}" -b:v 12M -maxrate 12M -bufsize 24M ;;
    cam20) cached cam20 encoded_maker camsource mp4 "${H264_CAMERA[@]}" -b:v 20M -maxrate 20M -bufsize 40M ;;
    camhevc) cached camhevc encoded_maker camsource mp4 -c:v libx265 -preset fast -b:v 8M -tag:v hvc1 \
      -x265-params "bframes=2:keyint=50:min-keyint=50:log-level=error" -pix_fmt yuv420p ;;
    cam720) cached cam720 encoded_maker camsource720 mp4 "${H264_CAMERA[@]}" -b:v 6M -maxrate 6M -bufsize 12M ;;
    cam2160) cached cam2160 encoded_maker camsource2160 mp4 "${H264_CAMERA[@]}" -b:v 45M -maxrate 45M -bufsize 90M ;;
    camprores) cached camprores encoded_maker camsource mov -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le ;;
    cammjpeg) cached cammjpeg encoded_maker camsource avi -c:v mjpeg -q:v 3 -pix_fmt yuvj422p ;;
    cam100) make_camera_tape cam12; cached cam100 entries_maker cam12 100 399 ;;
    cam10k) make_camera_tape cam10min; cached cam10k entries_maker cam10min 10000 59 ;;
    cam2min) make_camera_tape cam12; cached cam2min looped_maker cam12 3 ;;
    cam10min) make_camera_tape cam12; cached cam10min looped_maker cam12 15 ;;
    cam30min) make_camera_tape cam12; cached cam30min looped_maker cam12 45 ;;
  esac
}
camera_names="${BENCH_CAMERA_TAPES:-cam12 cam20 camhevc cam720 cam2160 camprores cammjpeg cam100 cam2min cam10min cam30min}"
if [[ "${BENCH_SKIP_LONG:-0}" == 1 ]]; then camera_names="${camera_names//cam10min/}"; camera_names="${camera_names//cam30min/}"; fi
if [[ "${BENCH_MEASUREMENTS_ONLY:-0}" != 1 ]]; then
  make_tape camsource 40 --crf 12 --key-frames 50
  [[ "$camera_names" == *cam720* ]] && make_tape camsource720 40 --crf 12 --key-frames 50 --width 1280 --height 720
  [[ "$camera_names" == *cam2160* ]] && make_tape camsource2160 40 --crf 12 --key-frames 50 --width 3840 --height 2160
  for name in $camera_names; do make_camera_tape "$name"; done
fi
[[ "${BENCH_MAKE_ONLY:-0}" == 1 ]] && exit 0

# timed <command...>: "<wall s> <processor s> <peak MB>" of one run.
timed() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/timed.txt" "$@" >/dev/null 2>&1 || true
  awk '{printf "%.2f %.2f %.0f", $1, $2 + $3, $4 / 1024}' "$work/timed.txt"
}
clean_run() {  # clean_run <layout name>: what a full vistrel run writes, removed
  local layout="$work/$1"
  rm -rf "$layout/work/temp/sample_tape/IrregularityImages" "$layout/work/temp/sample_tape/fromCorvath" \
    "$layout/work/temp/sample_tape/Vistrel_"* "$layout/run/log.txt" "$layout/work/temp/sample_tape/"*.lock
}
median_of() { sort -g | awk '{v[NR] = $1} END {printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
cores_of() {  # cores_of <processor set>
  if [[ "$1" == all ]]; then nproc; else taskset -c "$1" nproc; fi
}

camera_table() {
  printf "%-10s %5s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %7s %7s\n" "tape" "cores" "decode" "ffmpeg" \
    "scan" "run" "scan/dec" "cpu s/f" "run/scan" "scan/min" "run/min" "ffm/min" "scan MB" "run MB"
  for name in $camera_names; do
    local layout="$work/$name" v frames minutes rounds="$repeat"
    v="$(video "$name")"
    frames="$(frames_of "$v")"
    minutes="$(awk -v f="$frames" 'BEGIN{print f / 25 / 60}')"
    [[ "$name" == cam*min || "$name" == cam10k ]] && rounds="$long_repeat"
    for cpus in ${BENCH_CPUS:-all 0,1}; do
      local run=()
      [[ "$cpus" != all ]] && run=(taskset -c "$cpus")
      local rows=""
      for ((i = 0; i < rounds; i++)); do
        local d="1 0 0" f="1 0 0" s="1 0 0" w
        if [[ "$name" != cam10k ]]; then
          d=$(timed "${run[@]}" "$bench" decode "$v")
          f=$(timed "${run[@]}" ffmpeg -nostdin -loglevel error -i "$v" -f null -)
          s=$(timed "${run[@]}" "$bench" scan "$v" "$(truth "$name")")
        fi
        clean_run "$name"
        w=$(timed "${run[@]}" env -C "$layout/run" VISTREL_AREA_FOLDER="$layout" "$build/vistrel")
        rows+="$d $f $s $w"$'\n'
      done
      # Columns per round: wall, processor, peak for decode, ffmpeg, scan, run.
      local col
      col() { printf "%s" "$rows" | awk -v c="$1" 'NF {print $c}' | median_of; }
      ratio() { printf "%s" "$rows" | awk -v a="$1" -v b="$2" 'NF {printf "%.4f\n", $a / $b}' | median_of; }
      fps() { awk -v f="$frames" -v t="$(col "$1")" 'BEGIN{printf "%.1f", f / t}'; }
      per_minute() { awk -v m="$minutes" -v c="$(col "$1")" 'BEGIN{printf "%.1f", c / m}'; }
      printf "%-10s %5s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %7s %7s\n" "$name" "$(cores_of "$cpus")" \
        "$(fps 1)" "$(fps 4)" "$(fps 7)" "$(fps 10)" "$(ratio 1 7)" "$(ratio 8 5)" "$(ratio 10 7)" \
        "$(per_minute 8)" "$(per_minute 11)" "$(per_minute 5)" "$(col 9 | cut -d. -f1)" "$(col 12 | cut -d. -f1)"
    done
  done
  echo "(decode, ffmpeg, scan, run: frames per second, median of $repeat rounds ($long_repeat for the long tapes);"
  echo " scan/dec: the scan's speed over decode only's; cpu s/f: the scan's processor time per frame over"
  echo " ffmpeg -f null's; run/scan: the run's time over the scan's (all three: medians of the rounds' ratios);"
  echo " scan/min, run/min, ffm/min: processor seconds per minute of video; MB: peak resident memory)"
}
cameras="(left out)"
if [[ "${BENCH_MEASUREMENTS_ONLY:-0}" != 1 ]]; then
  echo "measuring the camera-like tapes ..." >&2
  cameras=$(camera_table)
fi
if [[ "${BENCH_CAMERA_ONLY:-0}" == 1 ]]; then
  echo
  echo "Camera-like tapes ($(getconf _NPROCESSORS_ONLN) cores online; processor sets: ${BENCH_CPUS:-all 0,1})"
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
  measurements_row "two cores (taskset -c ${BENCH_TWO_CORES:-0,1})" "${pin[@]}"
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
echo "Scan and area search benchmark, 1920x1080 H.264 sample tape at 25 fps ($(nproc) cores; two cores: taskset -c ${BENCH_TWO_CORES:-0,1})"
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
measurements_row "two cores (taskset -c ${BENCH_TWO_CORES:-0,1})" "${pin[@]}"
echo
printf "%-46s %14s\n" "peak resident memory, scan alone, 2-min (MB)" "$((scanmem / 1024))"
printf "%-46s %14s\n" "peak resident memory, vistrel, 2-min (MB)" "$mem2"
printf "%-46s %14s\n" "peak resident memory, vistrel, 10-min (MB)" "$mem10"
echo
"$bench" forms "$(video tape2turned)" "$(truth tape2turned)"
grep -h "^forms taken" "$work/area_search_all.txt" || true
echo
echo "Camera-like tapes ($(getconf _NPROCESSORS_ONLN) cores online; processor sets: ${BENCH_CPUS:-all 0,1})"
printf "%s\n" "$cameras"
