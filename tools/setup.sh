#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine. Safe to run again:
# packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libkissfft-dev libresample1-dev nlohmann-json3-dev libssl-dev
  libblis-serial-dev
  clang libclang-rt-14-dev
  python3 python3-numpy python3-scipy espeak-ng
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# ONNX Runtime is not packaged by Debian: it comes from the npm registry into a cache
# folder outside the source tree (needs npm, which the machine's Node.js provides).
if ! command -v npm >/dev/null; then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi
bash "$(dirname "$0")/fetch_onnxruntime.sh"
