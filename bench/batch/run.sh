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
#   - vistrel_batch --force at its default job count with every child decoding
#     on N threads, for each N of BENCH_DECODER_THREADS (default none; a
#     preloaded library, processor_count.c, answers the children's processor
#     query with N: for measuring only, since a damaged file's frames depend on
#     the count).
# Prints per processor set the median wall time, the processor time (user +
# system of the whole process tree), the share of the limit (limit wall / wall),
# processor seconds per minute of video, the peak memory of the largest vistrel
# child, and the best job count measured.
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
bash "$root/scripts/setup.sh" --for test
bash "$root/scripts/build.sh" >/dev/null

station="$work/station-${width}x${height}-${seconds}s-${bitrate}k-${tapes}"
if [ ! -f "$station/config/config.json" ]; then
  echo "Making $tapes tapes of $seconds s at ${width}x$height, $bitrate kbit/s, in $station ..."
  mkdir -p "$station/config" "$station/input" "$station/run" "$station/AreaJSONs/Auto"
  for n in $(seq 1 "$tapes"); do
    # One station: the first tape's configuration and templates serve all.
    config=()
    if [ "$n" = 1 ]; then config=(--config "$station/config/config.json" --config-working-path "$station/work"); fi
    "$build/tools/sampletape/sampletape" --working "$station/work" --name "$(printf 'bench%02d' "$n")" \
      --seed "$n" --width "$width" --height "$height" --seconds "$seconds" --bitrate "$bitrate" \
      --templates "$station/input" ${config[@]+"${config[@]}"} >/dev/null
  done
fi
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
if [ -n "$decoder_threads" ]; then
  cc -O2 -shared -fPIC -o "$station/processor_count.so" "$root/bench/batch/processor_count.c"
  for n in $decoder_threads; do
    cat >"$station/vistrel_threads_$n" <<EOF
#!/usr/bin/env bash
exec env VISTREL_BENCH_PROCESSORS=$n LD_PRELOAD="$station/processor_count.so" "$build/vistrel" "\$@"
EOF
    chmod +x "$station/vistrel_threads_$n"
  done
fi

# Runs the command on the processor set; prints "wall cpu" (seconds).
timed() {
  local cpus="$1"; shift
  /usr/bin/time -o "$station/last_time.txt" -f "%e %U %S" taskset -c "$cpus" "$@" >"$station/last_run.txt" 2>&1 || true
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$station/last_time.txt"
}

ffmpeg_run() {  # cpus jobs threads
  timed "$1" parallel --will-cite -j "$2" ffmpeg -nostdin -v error -threads "$3" -i {} -f null - ::: "${videos[@]}"
}

batch_run() {  # cpus [--jobs J]; the children through $child (default the wrapper)
  local cpus="$1"; shift
  (cd "$station/run" && timed "$cpus" "$build/vistrel_batch" --working ../work --force --vistrel "${child:-$wrapper}" "$@")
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
  : >"$results"
  for round in $(seq 1 "$rounds"); do
    for config in $ffmpeg_configs; do
      echo "ffmpeg ${config%%:*}x${config##*:} $(ffmpeg_run "$cpus" "${config%%:*}" "${config##*:}")" >>"$results"
    done
    : >"$peaks"
    echo "default - $(batch_run "$cpus")" >>"$results"
    grep "^Analysing" "$station/last_run.txt" >"$station/results-default-line.txt" || true
    echo "peak-default $(sort -n "$peaks" | tail -n 1)" >>"$results"
    for jobs in $jobs_list; do echo "jobs $jobs $(batch_run "$cpus" --jobs "$jobs")" >>"$results"; done
    for n in $decoder_threads; do echo "threads $n $(child="$station/vistrel_threads_$n" batch_run "$cpus")" >>"$results"; done
  done
  default_jobs=$(grep -o 'tapes, [0-9]* at once' "$station/results-default-line.txt" 2>/dev/null | grep -o '[0-9][0-9]*' | tail -n 1 || true)

  echo
  echo "Processor set $cpus ($cores cores)"
  printf "%-52s %7s %7s %9s %16s\n" "run" "wall s" "cpu s" "of limit" "cpu s/video min"
  limit=""
  for key in $(awk '{ print $1 ":" $2 }' "$results" | grep -v '^peak' | awk '!seen[$0]++'); do
    kind="${key%%:*}" what="${key##*:}"
    wall=$(awk -v k="$kind" -v w="$what" '$1 == k && $2 == w { print $3 }' "$results" | median)
    cpu=$(awk -v k="$kind" -v w="$what" '$1 == k && $2 == w { print $4 }' "$results" | median)
    echo "$kind $what $wall $cpu"
  done >"$results.medians"
  limit=$(awk '$1 == "ffmpeg" { print $3 }' "$results.medians" | sort -n | head -n 1)
  ffmpeg_one_cpu=$(awk '$1 == "ffmpeg" && $2 ~ /x1$/ { print $4 }' "$results.medians" | head -n 1)
  best_jobs=$(awk '$1 == "jobs" { print $3, $2 }' "$results.medians" | sort -n | head -n 1 | cut -d' ' -f2)
  while read -r kind what wall cpu; do
    case "$kind" in
      ffmpeg) label="limit: parallel, ffmpeg -f null, ${what%%x*} jobs x ${what##*x} threads" ;;
      default) label="vistrel_batch (default${default_jobs:+: $default_jobs jobs})" ;;
      jobs) label="vistrel_batch --jobs $what"; if [ "$what" = "$best_jobs" ]; then label+=" (best)"; fi ;;
      threads) label="vistrel_batch, default jobs, $what decoder threads" ;;
    esac
    awk -v l="$label" -v w="$wall" -v c="$cpu" -v lim="$limit" -v m="$video_minutes" \
      'BEGIN { printf "%-52s %7.1f %7.1f %9.2f %16.2f\n", l, w, c, lim / w, c / m }'
  done <"$results.medians"
  awk -v one="$ffmpeg_one_cpu" -v m="$video_minutes" \
    'BEGIN { printf "ffmpeg at one thread per tape: %.2f processor s per minute of video\n", one / m }'
  peak=$(awk '$1 == "peak-default" { print $2 }' "$results" | sort -n | tail -n 1)
  echo "peak memory of a vistrel child at the default: $((peak / 1024)) MB"
done
