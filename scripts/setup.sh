#!/usr/bin/env bash
# Installs the Debian packages the project needs. Quick when everything is there:
# apt is only called for what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libopencv-dev libboost-program-options-dev libboost-dev nlohmann-json3-dev
  libgtest-dev googletest ffmpeg time
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  chromium
  help2man dpkg-dev
  parallel slurm-wlm munge
)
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
