#!/usr/bin/env bash
# Installs what the build and the test suite need on a Debian machine (as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(cmake g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
      g++-arm-linux-gnueabihf qemu-user libfst-tools libfst-dev jq python3 binutils python3-numpy python3-scipy sox)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
