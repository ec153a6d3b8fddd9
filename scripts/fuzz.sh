#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for FUZZ_SECONDS (default 60). Findings land in build-fuzz/findings/<target>/;
# once mended, copy each into fuzz/regressions/<target>/ so that the tests keep it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
VISTREL_SETUP_FUZZ=1 bash "$root/scripts/setup.sh" --for build
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-60}"
targets=(time_label file_name configuration irregularity_file)

# clang warns about other things than the compiler of the tests and CI: not as errors here.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVISTREL_FUZZ=ON -DVISTREL_SANITIZE=ON -DVISTREL_TESTS=OFF -DVISTREL_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  cp -n "$root/fuzz/seeds/$t/"* "$corpus/" 2>/dev/null || true
  echo "== $t: ${seconds}s"
  if ! "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "$root/fuzz/regressions/$t" > "$build/$t.log" 2>&1; then
    status=1
    echo "   finding: see $build/$t.log and $findings"
  fi
  grep -E "stat::number_of_executed_units" "$build/$t.log" | sed 's/^/   /' || true
done
exit $status
