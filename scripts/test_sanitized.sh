#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole test suite there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" --for test
export VISTREL_BUILD_DIR="$root/build-asan"
bash "$root/scripts/build.sh" -DVISTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Leaks inside the video and codec libraries are theirs, not ours.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
# The slow unwinder gives whole stacks for allocations made by libraries that
# were unloaded before the leak check (see lsan.supp).
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$VISTREL_BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
