#!/usr/bin/env bash
# Installs the Debian packages the project needs for one purpose, and only
# those; quick when everything is there (apt is only called for what is
# missing), so every script may call it each time.
#   setup.sh --for build   build the programs, the tools and the tests
#   setup.sh --for run     that, and what running the programs needs (GNU parallel for vistrel_batch)
#   setup.sh --for test    that, and what the tests run: FFmpeg's command line, headless Chromium,
#                          a single-node Slurm cluster (slurm-wlm, munge), lintian and man
#   setup.sh               the same as --for test
# VISTREL_SETUP_FUZZ=1 adds clang for the fuzz targets.
set -euo pipefail

purpose=test
case "${1:-}" in
  "") ;;
  --for)
    purpose="${2:-}"
    ;;
  *)
    echo "usage: setup.sh [--for build|run|test]" >&2
    exit 2
    ;;
esac

build=(
  build-essential cmake pkg-config
  libopencv-dev libboost-program-options-dev libboost-dev nlohmann-json3-dev
  libgtest-dev googletest
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  help2man dpkg-dev
)
run=(parallel)
test=(ffmpeg time chromium slurm-wlm munge lintian man-db)

case "$purpose" in
  build) packages=("${build[@]}") ;;
  run) packages=("${build[@]}" "${run[@]}") ;;
  test) packages=("${build[@]}" "${run[@]}" "${test[@]}") ;;
  *)
    echo "usage: setup.sh [--for build|run|test]" >&2
    exit 2
    ;;
esac
if [ "${VISTREL_SETUP_FUZZ:-0}" = 1 ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
