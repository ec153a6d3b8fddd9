#!/usr/bin/env bash
# A collection's throughput against the machine's decoding limit.
#
# Makes BENCH_TAPES camera-like sample tapes (default 8) of BENCH_SECONDS seconds
# (default 60) at BENCH_WIDTH x BENCH_HEIGHT (default 1920 x 1080), H.264 at
# BENCH_BITRATE kbit/s (default 12000) with B-frames, in BENCH_WORK (default
# /tmp/vistrel_batch_bench; kept for later runs). Then, on each processor set of
# BENCH_CPUS (default: all cores, then 0,1), BENCH_ROUNDS times (default 3),
# interleaved:
#   - the limit: GNU parallel running `ffmpeg -threads T -f null` on every tape,
#     for each (jobs, threads) of BENCH_FFMPEG (default: cores x 1, cores/2 x 2,
#     3 x cores), the best wall time of them;
#   - vistrel_batch --force at its default job count;
#   - vistrel_batch --force --jobs J for each J of BENCH_JOBS (default 1 2 4 8);
#   - vistrel_batch --force --decoder-threads N at its default job count, for
#     each N of BENCH_DECODER_THREADS (default none; the processors online, 15
#     on a 15-core machine, is how every child decoded before the collection
#     chose a count for it).
# Then the start-up of one run: vistrel alone on the first 4 s of the first
# tape, BENCH_STARTUP_ROUNDS times (default 3), on as many decoder threads as
# the set has cores; that whole run is the start-up (area search, SURF, middle
# frame, opening and proving the direct reading) and 100 frames of scan.
# Prints per processor set the median wall time, the processor time (user +
# system of the whole process tree), the share of the limit (limit wall / wall),
# the share of the limit's processor time (the least of ffmpeg's / the run's: on a
# machine kept busy, throughput follows it), processor seconds per minute of
# video, the peak memory of the largest vistrel
# child of the run, the best job count measured, and the start-up against the
# wall time of 45 minutes of video at the default's rate on the set.
# The tapes are made BENCH_MAKE_JOBS at a time (default 4; one encoder thread each).
# BENCH_COLLECTION (default BENCH_TAPES) tapes make up the collection: past the
# tapes made, each is a hard link to one of them under a name of its own (with
# its Corvath file), so that a full machine can be given long tapes without
# making each one.
# BENCH_REPORT_ONLY=1 prints the tables again from the last figures measured.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build}"
work="${BENCH_WORK:-/tmp/vistrel_batch_bench}"
tapes="${BENCH_TAPES:-8}"
seconds="${BENCH_SECONDS:-60}"
width="${BENCH_WIDTH:-1920}"
height="${BENCH_HEIGHT:-1080}"
bitrate="${BENCH_BITRATE:-12000}"
rounds="${BENCH_ROUNDS:-3}"
all_cpus="0-$(($(nproc --all) - 1))"
cpu_sets="${BENCH_CPUS:-$all_cpus 0,1}"
# ffmpeg and time are among the test set-up's packages.
report_only="${BENCH_REPORT_ONLY:-}"
if [ -z "$report_only" ]; then
  bash "$root/scripts/setup.sh" --for test
  bash "$root/scripts/build.sh" >/dev/null
fi

collection="${BENCH_COLLECTION:-$tapes}"
if [ "$collection" -lt "$tapes" ]; then echo "BENCH_COLLECTION ($collection) is below BENCH_TAPES ($tapes)" >&2; exit 1; fi
station="$work/station-${width}x${height}-${seconds}s-${bitrate}k-${tapes}"
if [ ! -f "$station/config/config.json" ]; then
  echo "Making $tapes tapes of $seconds s at ${width}x$height, $bitrate kbit/s, in $station ..."
  mkdir -p "$station/input" "$station/run" "$station/AreaJSONs/Auto" "$station/making"
  for n in $(seq 1 "$tapes"); do
    # One station: the first tape's configuration and templates serve all.
    config=()
    if [ "$n" = 1 ]; then config=(--config "$station/making/config.json" --config-working-path "$station/work"); fi
    "$build/tools/sampletape/sampletape" --working "$station/work" --name "$(printf 'bench%02d' "$n")" \
      --seed "$n" --width "$width" --height "$height" --seconds "$seconds" --bitrate "$bitrate" \
      --templates "$station/making/input-$n" ${config[@]+"${config[@]}"} >/dev/null &
    if [ $((n % ${BENCH_MAKE_JOBS:-4})) = 0 ]; then wait; fi
  done
  wait
  made=$(find "$station/work/PreservationAudioVisualFile" -name '*.mp4' | wc -l)
  if [ "$made" != "$tapes" ]; then echo "only $made of $tapes tapes were made" >&2; exit 1; fi
  cp "$station/making/input-1/"* "$station/input/"
  # The configuration last: its presence says the station is complete.
  mkdir -p "$station/config"
  mv "$station/making/config.json" "$station/config/config.json"
  rm -rf "$station/making"
fi
for n in $(seq $((tapes + 1)) "$collection"); do
  name="$(printf 'bench%02d' "$n")" made="$(printf 'bench%02d' $(((n - 1) % tapes + 1)))"
  if [ ! -f "$station/work/PreservationAudioVisualFile/$name.mp4" ]; then
    mkdir -p "$station/work/temp/$name"
    cp "$station/work/temp/$made/Corvath_IrregularityFileOutput1.json" "$station/work/temp/$name/"
    ln "$station/work/PreservationAudioVisualFile/$made.mp4" "$station/work/PreservationAudioVisualFile/$name.mp4"
  fi
done
# Links past the collection asked for, from an earlier run, are left out of it.
for n in $(seq $((collection + 1)) 99); do
  rm -f "$station/work/PreservationAudioVisualFile/$(printf 'bench%02d' "$n").mp4"
done
tapes="$collection"
videos=("$station"/work/PreservationAudioVisualFile/*)

# Every vistrel child notes its peak memory (kB) through this wrapper.
peaks="$station/peaks.txt"
wrapper="$station/vistrel_measured"
cat >"$wrapper" <<EOF
#!/usr/bin/env bash
exec /usr/bin/time -a -o "$peaks" -f %M "$build/vistrel" "\$@"
EOF
chmod +x "$wrapper"
decoder_threads="${BENCH_DECODER_THREADS:-}"
startup_rounds="${BENCH_STARTUP_ROUNDS:-3}"

# The start-up clip: the first 4 s of the first tape, in a working folder of its own.
clip="$station/startup"
if [ ! -f "$clip/work/PreservationAudioVisualFile/clip.mp4" ]; then
  mkdir -p "$clip/work/PreservationAudioVisualFile" "$clip/work/temp/clip" "$clip/run"
  ffmpeg -nostdin -v error -y -i "${videos[0]}" -t 4 -c copy "$clip/work/PreservationAudioVisualFile/clip.mp4"
  cp "$station/work/temp/$(basename "${videos[0]%.*}")/Corvath_IrregularityFileOutput1.json" "$clip/work/temp/clip/"
fi
config_value() { python3 -c 'import json, sys; v = json.load(open(sys.argv[1]))[sys.argv[2]]; print(str(v).lower() if isinstance(v, bool) else v)' "$station/config/config.json" "$1"; }
brands=$(config_value Brands)
speed=$(config_value Speed)

# Runs the command on the processor set; prints "wall cpu" (seconds).
timed() {
  local cpus="$1"; shift
  /usr/bin/time -o "$station/last_time.txt" -f "%e %U %S" taskset -c "$cpus" "$@" >"$station/last_run.txt" 2>&1 || true
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$station/last_time.txt"
}

ffmpeg_run() {  # cpus jobs threads
  timed "$1" parallel --will-cite -j "$2" ffmpeg -nostdin -v error -threads "$3" -i {} -f null - ::: "${videos[@]}"
}

batch_run() {  # cpus [--jobs J] [--decoder-threads N]
  local cpus="$1"; shift
  (cd "$station/run" && timed "$cpus" "$build/vistrel_batch" --working ../work --force --vistrel "$wrapper" "$@")
  grep -q "Collection: $tapes tapes, $tapes ok" "$station/last_run.txt" ||
    { echo "not every tape ended ok:" >&2; cat "$station/last_run.txt" >&2; exit 1; }
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

video_minutes=$(awk -v t="$tapes" -v s="$seconds" 'BEGIN { print t * s / 60 }')
echo
echo "$tapes tapes of $seconds s at ${width}x$height ($bitrate kbit/s); $(nproc --all) cores online;" \
  "load average now $(cut -d' ' -f1 /proc/loadavg); $rounds rounds, medians"

for cpus in $cpu_sets; do
  cores=$(taskset -c "$cpus" nproc)
  ffmpeg_configs="${BENCH_FFMPEG:-$cores:1 $(((cores + 1) / 2)):2 3:$cores}"
  jobs_list="${BENCH_JOBS:-1 2 4 8}"
  results="$station/results-$cores.txt"
  if [ -n "$report_only" ]; then rounds=0 startup_rounds=0; else : >"$results"; fi
  # A collection's line, then "peak <kind>:<what> <kB>" of its largest child.
  measured() {  # kind what cpus [vistrel_batch arguments]
    local kind="$1" what="$2"; shift 2
    : >"$peaks"
    echo "$kind $what $(batch_run "$@")" >>"$results"
    echo "peak $kind:$what $(sort -n "$peaks" | tail -n 1)" >>"$results"
  }
  for round in $(seq 1 "$rounds"); do
    for config in $ffmpeg_configs; do
      echo "ffmpeg ${config%%:*}x${config##*:} $(ffmpeg_run "$cpus" "${config%%:*}" "${config##*:}")" >>"$results"
    done
    measured default - "$cpus"
    grep "^Analysing" "$station/last_run.txt" >"$station/results-default-line-$cores.txt" || true
    for jobs in $jobs_list; do measured jobs "$jobs" "$cpus" --jobs "$jobs"; done
    for n in $decoder_threads; do measured threads "$n" "$cpus" --decoder-threads "$n"; done
  done
  default_line=$(cat "$station/results-default-line-$cores.txt" 2>/dev/null || true)
  default_jobs=$(echo "$default_line" | grep -o 'tapes, [0-9]* at once' | grep -o '[0-9][0-9]*' | tail -n 1 || true)
  default_threads=$(echo "$default_line" | grep -o 'decoding on [0-9]*' | grep -o '[0-9][0-9]*' || true)

  # The start-up of a lone tape, which decodes on every core of the set.
  if [ -z "$report_only" ]; then : >"$station/startup-$cores.txt"; fi
  for round in $(seq 1 "$startup_rounds"); do
    (cd "$clip/run" && timed "$cpus" "$build/vistrel" --config "$station/config/config.json" \
      --templates "$station/input" --area-folder "$station" --progress percent --decoder-threads "$cores" \
      -w ../work -f clip.mp4 -b "$brands" -s "$speed") >>"$station/startup-$cores.txt"
  done

  echo
  echo "Processor set $cpus ($cores cores)"
  printf "%-58s %7s %7s %9s %11s %16s %14s\n" "run" "wall s" "cpu s" "of limit" "cpu of lim" "cpu s/video min" "peak MB/child"
  limit=""
  for key in $(awk '{ print $1 ":" $2 }' "$results" | grep -v '^peak' | awk '!seen[$0]++'); do
    kind="${key%%:*}" what="${key##*:}"
    wall=$(awk -v k="$kind" -v w="$what" '$1 == k && $2 == w { print $3 }' "$results" | median)
    cpu=$(awk -v k="$kind" -v w="$what" '$1 == k && $2 == w { print $4 }' "$results" | median)
    peak=$(awk -v k="$kind:$what" '$1 == "peak" && $2 == k { print $3 }' "$results" | sort -n | tail -n 1)
    echo "$kind $what $wall $cpu ${peak:-0}"
  done >"$results.medians"
  limit=$(awk '$1 == "ffmpeg" { print $3 }' "$results.medians" | sort -n | head -n 1)
  ffmpeg_one_cpu=$(awk '$1 == "ffmpeg" && $2 ~ /x1$/ { print $4 }' "$results.medians" | head -n 1)
  # On a machine kept busy (by the runs, or by other work) throughput follows processor time.
  least_cpu=$(awk '$1 == "ffmpeg" { print $4 }' "$results.medians" | sort -n | head -n 1)
  best_jobs=$(awk '$1 == "jobs" { print $3, $2 }' "$results.medians" | sort -n | head -n 1 | cut -d' ' -f2)
  while read -r kind what wall cpu peak; do
    shown="$((peak / 1024))"
    case "$kind" in
      ffmpeg) label="limit: parallel, ffmpeg -f null, ${what%%x*} jobs x ${what##*x} threads"; shown="" ;;
      default) label="vistrel_batch (default${default_jobs:+: $default_jobs jobs}${default_threads:+ x $default_threads decoder threads})" ;;
      jobs) label="vistrel_batch --jobs $what"; if [ "$what" = "$best_jobs" ]; then label+=" (best)"; fi ;;
      threads) label="vistrel_batch --decoder-threads $what (default jobs)" ;;
    esac
    awk -v l="$label" -v w="$wall" -v c="$cpu" -v lim="$limit" -v lc="$least_cpu" -v m="$video_minutes" -v p="$shown" \
      'BEGIN { printf "%-58s %7.1f %7.1f %9.2f %11.2f %16.2f %14s\n", l, w, c, lim / w, lc / c, c / m, p }'
  done <"$results.medians"
  awk -v one="$ffmpeg_one_cpu" -v m="$video_minutes" \
    'BEGIN { printf "ffmpeg at one thread per tape: %.2f processor s per minute of video\n", one / m }'
  default_wall=$(awk '$1 == "default" { print $3 }' "$results.medians")
  default_cpu=$(awk '$1 == "default" { print $4 }' "$results.medians")
  startup_wall=$(awk '{ print $1 }' "$station/startup-$cores.txt" | median)
  startup_cpu=$(awk '{ print $2 }' "$station/startup-$cores.txt" | median)
  # Against a 45-minute tape: alone on the set at the default's rate (wall),
  # and at the default's processor seconds per minute of video.
  awk -v s="$startup_wall" -v sc="$startup_cpu" -v w="$default_wall" -v cpu="$default_cpu" -v m="$video_minutes" \
    -v c="$cores" -v one="$ffmpeg_one_cpu" -v t="$tapes" 'BEGIN { tape = w / m * 45; tapecpu = cpu / m * 45;
      printf "start-up: a whole run of 4 s of the first tape alone, %d decoder threads: %.2f s wall, %.2f processor s;\n", c, s, sc;
      printf "  of a 45-minute tape: %.2f %% of its %.0f s alone on this set, %.2f %% of its %.0f processor s\n", 100 * s / tape, tape, 100 * sc / tapecpu, tapecpu;
      printf "  processor time of the default over ffmpeg'"'"'s at one thread: %.3f, %.3f without the %d start-ups\n", cpu / one, (cpu - t * sc) / one, t }'
done
