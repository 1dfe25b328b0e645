#!/usr/bin/env bash
# Installs what the build and the test suite need on a Debian machine. Run it
# as root, or as a user who may use sudo: it asks for sudo itself, and only
# when something is missing. With --run, only what building the library and
# its tools and running them takes (no test tool chain).
#   Usage: scripts/install-deps.sh [--run]
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
# Building and running: one package a line, sorted.
run_pkgs=(
  cmake
  g++
  gcc
  libsndfile1-dev
  make
  pkgconf
)
# The whole test suite: one package a line, sorted.
pkgs=(
  binutils
  clang
  cmake
  espeak-ng
  festival
  festvox-kallpc16k
  festvox-kdlpc16k
  festvox-us-slt-hts
  flite
  g++
  g++-arm-linux-gnueabihf
  gcc
  gcc-arm-linux-gnueabihf
  googletest
  graphviz
  irstlm
  jq
  libbenchmark-dev
  libclang-rt-14-dev
  libelf1
  libfst-dev
  libfst-tools
  libgmock-dev
  libgtest-dev
  libsndfile1-dev
  make
  pkgconf
  pocketsphinx
  pocketsphinx-en-us
  python3
  python3-levenshtein
  python3-numpy
  python3-scipy
  qemu-user
  sox
  sphinxbase-utils
  valgrind
)
case "${1:-}" in
  "") ;;
  --run) pkgs=("${run_pkgs[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [--run]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
as_root=()
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: not root and no sudo; run it as root" >&2; exit 1; }
  as_root=(sudo DEBIAN_FRONTEND=noninteractive)
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
