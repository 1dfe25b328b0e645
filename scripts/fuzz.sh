#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the whole library instrumented),
# writes the seed corpora by running the release test binaries with
# VX_FUZZ_CORPUS_DIR set, then runs every fuzz_* target for
# ${VX_FUZZ_SECONDS:-60} seconds. Fails when any target finds a crash.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VX_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
seconds="${VX_FUZZ_SECONDS:-60}"
corpus="$build/fuzz-corpus"
mkdir -p "$build" "$corpus"

echo "=== fuzz: seed corpus from the release tests"
rel="$build/release"
cmake -S "$root" -B "$rel" -DCMAKE_BUILD_TYPE=Release >"$rel.configure.log" 2>&1 || { cat "$rel.configure.log"; exit 1; }
cmake --build "$rel" -j "$jobs" >"$rel.build.log" 2>&1 || { tail -50 "$rel.build.log"; exit 1; }
for t in "$rel"/tests/test_*; do
  [ -x "$t" ] || continue
  case "$t" in *.cmake) continue ;; esac
  VX_FUZZ_CORPUS_DIR="$corpus" "$t" >/dev/null 2>&1 || { echo "seed run of $(basename "$t") failed"; exit 1; }
done

echo "=== fuzz: build"
fz="$build/fuzz"
CXX=clang++ CC=clang cmake -S "$root" -B "$fz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVX_BUILD_FUZZ=ON -DVX_BUILD_TESTS=OFF \
  >"$fz.configure.log" 2>&1 || { cat "$fz.configure.log"; exit 1; }
cmake --build "$fz" -j "$jobs" >"$fz.build.log" 2>&1 || { tail -50 "$fz.build.log"; exit 1; }

status=0
for f in "$fz"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name="$(basename "$f")"; name="${name#fuzz_}"
  dir="$corpus/$name"; mkdir -p "$dir"
  work="$build/fuzz-work/$name"; mkdir -p "$work"
  echo "=== fuzz: $name for ${seconds}s ($(ls "$dir" | wc -l) seeds)"
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$work" "$dir" >"$work.log" 2>&1); then
    echo "fuzz target $name found a crash:"; tail -40 "$work.log"; status=1
  fi
done
exit $status
