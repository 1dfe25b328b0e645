#!/usr/bin/env bash
# Builds the library alone (no tests, no GoogleTest needed) in
# ${VX_BUILD_DIR:-build}/lib and installs it under PREFIX (default
# /usr/local): the public headers in include/orvex/, the shared library with
# its SONAME links, the pkg-config file and the CMake package. A prefix the
# caller cannot write is installed through sudo; a system install refreshes
# the dynamic linker's cache so that programs find the library at once.
# Usage: scripts/install.sh [PREFIX]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VX_BUILD_DIR:-$root/build}/lib"
prefix="${1:-/usr/local}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# The nearest folder of the prefix that exists decides who installs.
probe="$prefix"
while [ ! -d "$probe" ]; do probe="$(dirname "$probe")"; done
as_root=()
if [ "$(id -u)" != 0 ] && [ ! -w "$probe" ]; then
  command -v sudo >/dev/null || { echo "install: cannot write $prefix and no sudo" >&2; exit 1; }
  as_root=(sudo)
fi
# Each install writes its own manifest; one left by an install through sudo
# would belong to root and stop a later install by the build folder's owner.
rm -f "$build/install_manifest.txt"
"${as_root[@]}" cmake --install "$build" --prefix "$prefix"
if [ "$(id -u)" = 0 ] || [ ${#as_root[@]} -gt 0 ]; then
  "${as_root[@]}" ldconfig
fi
