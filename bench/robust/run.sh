#!/usr/bin/env bash
# The robust-mode benchmark: bash bench/robust/run.sh
#
# Makes a gauntlet of 34 90-second sample tapes, 640x360 unless the condition
# has a size of its own, each with one camera or room condition of the sample
# tape maker (tools/sampletape/README.md) and the same six planted events (a
# splice, a white leader, a short splice, a dark splice, another splice, the
# tape end at 80.3 s), then runs vistrel on each in
# the standard method and, when the program has it, with --robust, and prints
# per tape and mode: events found, false alarms per minute, when the capstan
# test fired against when the tail reaches the capstan area (on time: within a
# second of the frames in which the capstan area changes), and the run's time
# (area search, scan and pictures; the scan is nearly all of it).
#
# Settings (environment):
#   BENCH_TAPES       the cache of made tapes (default <build>/bench-robust-tapes);
#                     a tape is made in a folder of its own and moved into
#                     place when complete, so runs at once never see half a tape
#   BENCH_ROBUST_TAPES the tapes to run (default all, in the order below)
#   BENCH_MODES       "default robust" (default), or one of them
#   BENCH_SIZE        the tapes' frame size (default 640x360); another size has
#                     a cache of its own (<cache>-<size>)
#   BENCH_SEED        added to every tape's seed (default 0): the same
#                     conditions drawn anew, tapes the project has not tuned
#                     on; another value has a cache of its own (<cache>-seed<N>)
#   BENCH_KEEP=1      keeps this run's work folder
#   VISTREL_BUILD_DIR build folder (default build-bench-robust)
# Every run works in a folder of its own under the build folder (made with
# mktemp, removed at the end): each tape's video is hard-linked into it from the
# cache, its small files copied, so two runs never share an output.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build-bench-robust}"
modes="${BENCH_MODES:-default robust}"
size="${BENCH_SIZE:-640x360}"
width="${size%x*}" height="${size#*x}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 8 --target vistrel vistrel_areas sampletape robust_score >/dev/null
vistrel="$build/vistrel"
sampletape="$build/tools/sampletape/sampletape"
score="$build/bench/robust/robust_score"
cache="${BENCH_TAPES:-$build/bench-robust-tapes}"
[[ "$size" == 640x360 ]] || cache="$cache-$size"
seedOffset="${BENCH_SEED:-0}"
[[ "$seedOffset" == 0 ]] || cache="$cache-seed$seedOffset"
tapes="$(mkdir -p "$cache" && cd "$cache" && pwd)"
work="$(mktemp -d "$build/bench-robust-run.XXXXXX")"
trap '[[ "${BENCH_KEEP:-0}" == 1 ]] || rm -rf "$work"' EXIT

# The planted events of every tape: bright splice, white leader, short splice,
# dark splice (the tape's brightness in another hue), another splice, the tape
# end in the last 10 s. None within 2 s of the middle frame (45 s), where the
# areas are searched.
events=(--event splice:12000:80 --event leader:22000:2400 --event splice:33000:40
        --event darkSplice:52000:400 --event splice:64000:120 --event tapeEnd:80300)

# name | sampletape options
gauntlet=(
  "steady|"
  "exposure3|--exposure-step 0.03"
  "exposure15|--exposure-step 0.15"
  "exposuredrift|--exposure-drift 0.2"
  "mains5hz|--mains 120 --mains-flicker 0.05"
  "mains10hz|--fps 29.97 --mains 100 --mains-flicker 0.05"
  "mains10hz10|--fps 30 --mains 100 --mains-flicker 0.1"
  "glints|--glints 40 --glint-strength 150"
  "glints60|--glints 60 --glint-strength 200"
  "shake1|--shake 1"
  "shake3|--shake 3"
  "drift|--drift 5 --shake 0.5"
  "breathing|--breathing 0.005"
  "noise6|--noise 6"
  "noise12|--noise 12"
  "bitrate|--noise 6 --bitrate 300 --key-frames 50"
  "longgop|--noise 6 --bitrate 500 --key-frames 250"
  "shortgop|--noise 4 --key-frames 12"
  "darktape|--tape-colour 28,44,70"
  "combined|--exposure-step 0.03 --fps 29.97 --mains 100 --mains-flicker 0.03 --shake 1 --noise 6 --glints 20"
  "interlaced|--width 1024 --height 576 --stored-width 720 --interlaced"
  "vfr|--vfr 0.25"
  "rotate90|--rotate 90 --camera-turned"
  "lightertape|--event lighterTape:57000:1500"
  "blacktape|--tape-colour 22,24,26"
  "greengrey|--tape-colour 84,98,86"
  "mains120hz30|--fps 29.97 --mains 120 --mains-flicker 0.08"
  "exposure30|--fps 29.97 --exposure-step 0.08 --exposure-step-ms 5000"
  "lowlight|--noise 10 --exposure-drift -0.3"
  "glintsshake|--glints 40 --glint-strength 150 --shake 2"
  "breathedrift|--breathing 0.005 --drift 5"
  "shadow|--shadow 70000 --shadow-depth 0.4"
  "hd720|--width 1280 --height 720"
  "combined2|--exposure-drift 0.15 --mains 120 --mains-flicker 0.04 --drift 4 --breathing 0.003 --noise 8 --glints 30 --bitrate 600"
)

# make_tape <name> <seed> <options...>: the tape's layout in the cache, once:
# <cache>/<name>/{config,input,work}, the video in work/PreservationAudioVisualFile.
make_tape() {
  local name="$1" seed="$2"; shift 2
  [[ -d "$tapes/$name" ]] && return
  local making
  making="$(mktemp -d "$tapes/.making.$name.XXXXXX")"
  echo "making tape $name ..." >&2
  mkdir -p "$making/config" "$making/input"
  "$sampletape" --working "$making/work" --width "$width" --height "$height" --seconds 90 --seed "$seed" \
    --templates "$making/input" --config "$making/config/config.json" "${events[@]}" "$@" >/dev/null
  sed -i "s|$making/|$tapes/$name/|g" "$making/config/config.json"
  mv -T "$making" "$tapes/$name" 2>/dev/null || rm -rf "$making"
}

# run_tape <name> <mode>: a copy of the tape's layout (the video hard-linked),
# vistrel run in it, and its row.
# copy_tape <name> <folder>: the tape's layout, its video hard-linked, its
# small files copied, with a run folder and an area folder.
copy_tape() {
  local name="$1" run="$2" file
  mkdir -p "$run/run" "$run/AreaJSONs/Auto"
  (cd "$tapes/$name" && find . -type d) | while read -r file; do mkdir -p "$run/$file"; done
  (cd "$tapes/$name" && find . -type f) | while read -r file; do
    if [[ "$file" == */PreservationAudioVisualFile/* ]]; then ln "$tapes/$name/$file" "$run/$file"; else cp "$tapes/$name/$file" "$run/$file"; fi
  done
}

run_tape() {
  local name="$1" mode="$2" run="$work/$1-$2"
  copy_tape "$name" "$run"
  local video extra=()
  video="$(basename "$(ls "$run/work/PreservationAudioVisualFile/"*)")"
  [[ "$mode" == robust ]] && extra=(--robust)
  # The station file holds areas of the benchmark's frame size: a tape made at
  # a size of its own searches its own areas only.
  local truth="$run/work/temp/sample_tape/sample_tape_truth.json" fallback=()
  [[ "$(sed -n 's/^  "Width": \([0-9]*\),\{0,1\}$/\1/p' "$truth")x$(sed -n 's/^  "Height": \([0-9]*\),\{0,1\}$/\1/p' "$truth")" == "$size" ]] &&
    fallback=(--station-fallback "$station")
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$run/run" && "$vistrel" --config "$run/config/config.json" --templates "$run/input" --area-folder "$run" \
      --measurements --progress percent "${fallback[@]}" "${extra[@]}" -w "$run/work" -f "$video" -b false -s 15 \
      >"$run/console.txt" 2>&1) || true
  t1=$(date +%s.%N)
  "$score" "$truth" "$run/work/temp/sample_tape" "$name" "$mode" \
    "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')"
}

# The areas: found once by vistrel_areas on the steady tape and saved to a
# station file; every run searches its own and falls back on it (a search at 360
# rows fails under shake, heavy noise and low bit rates, and the scan is what
# is measured here). Every tape has the same scene.
station="$tapes/station.json"
station_tape() {
  local run="$work/station"
  copy_tape steady "$run"
  # The area finder reads Corvath's file beside the video's full name.
  mkdir -p "$run/work/temp/sample_tape.mp4"
  cp "$run/work/temp/sample_tape/Corvath_IrregularityFileOutput1.json" "$run/work/temp/sample_tape.mp4/"
  # It takes the run parameters from its configuration only.
  sed -i "s|$tapes/steady/|$run/|g" "$run/config/config.json"
  (cd "$run/run" && "$build/vistrel_areas" --config "$run/config/config.json" --templates "$run/input" \
      --area-folder "$run" --save-station "$station.making" >/dev/null 2>&1)
  mv "$station.making" "$station"
}

has_robust=0
"$vistrel" --help 2>/dev/null | grep -q -- "--robust" && has_robust=1
selected="${BENCH_ROBUST_TAPES:-}"
seed=0
for entry in "${gauntlet[@]}"; do
  seed=$((seed + 1))
  name="${entry%%|*}"
  [[ -z "$selected" || " $selected " == *" $name "* ]] || continue
  read -r -a options <<<"${entry#*|}"
  make_tape "$name" "$((seed + seedOffset))" "${options[@]}"
done

make_tape steady "$((1 + seedOffset))"
[[ -f "$station" ]] || station_tape

echo "cores online: $(nproc); $(date -u '+%Y-%m-%d %H:%M UTC')"
printf "%-14s %-8s %7s %9s %8s %8s %6s %8s\n" tape mode events "false/min" capstan "tail at" "1 s" "run s"
for entry in "${gauntlet[@]}"; do
  name="${entry%%|*}"
  [[ -z "$selected" || " $selected " == *" $name "* ]] || continue
  for mode in $modes; do
    if [[ "$mode" == robust && "$has_robust" == 0 ]]; then
      printf "%-14s %-8s %s\n" "$name" "$mode" "(this vistrel has no --robust)"
      continue
    fi
    run_tape "$name" "$mode"
  done
done
