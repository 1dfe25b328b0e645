#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the whole library instrumented),
# writes the seed corpora by running the release test binaries with
# VX_FUZZ_CORPUS_DIR set, then runs every fuzz_* target on its corpus.
# Fails when any target finds a crash.
#
# The targets run side by side, one per core, within a fixed total
# time: each gets an equal share of VX_FUZZ_TOTAL_SECONDS (default 180) for
# every round of parallel runs, at least 20 s, so adding a target shortens
# the others' runs instead of lengthening CI. VX_FUZZ_SECONDS sets the time of
# each target instead (for a longer run by hand).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VX_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
corpus="$build/fuzz-corpus"
mkdir -p "$build" "$corpus"

echo "=== fuzz: seed corpus from the release tests"
rel="$build/release"
cmake -S "$root" -B "$rel" -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >"$rel.configure.log" 2>&1 ||
  { cat "$rel.configure.log"; exit 1; }
cmake --build "$rel" -j "$jobs" >"$rel.build.log" 2>&1 || { tail -50 "$rel.build.log"; exit 1; }
# scripts/test.sh's release run writes the seeds on the way and leaves
# .seeded behind; otherwise the release tests run here for them, side by side.
if [ -f "$corpus/.seeded" ]; then
  echo "    seeds written by the release test run"
else
  (cd "$rel" && VX_FUZZ_CORPUS_DIR="$corpus" ctest -j "$jobs" --timeout 600 >"$rel.seed.log" 2>&1) ||
    { grep -E 'Failed|\*\*\*' "$rel.seed.log" | tail -20; echo "seed run of the release tests failed"; exit 1; }
  touch "$corpus/.seeded"
fi

echo "=== fuzz: build"
fz="$build/fuzz"
CXX=clang++ CC=clang cmake -S "$root" -B "$fz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVX_BUILD_FUZZ=ON -DVX_BUILD_TESTS=OFF \
  >"$fz.configure.log" 2>&1 || { cat "$fz.configure.log"; exit 1; }
cmake --build "$fz" -j "$jobs" >"$fz.build.log" 2>&1 || { tail -50 "$fz.build.log"; exit 1; }

targets=()
for f in "$fz"/fuzz/fuzz_*; do
  [ -x "$f" ] && targets+=("$f")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built"; exit 1; }
parallel="$jobs"
rounds=$(( (${#targets[@]} + parallel - 1) / parallel ))
if [ -n "${VX_FUZZ_SECONDS:-}" ]; then
  seconds="$VX_FUZZ_SECONDS"
else
  seconds=$(( ${VX_FUZZ_TOTAL_SECONDS:-180} / rounds ))
  [ "$seconds" -ge 20 ] || seconds=20
fi
echo "=== fuzz: ${#targets[@]} targets, $parallel at a time, ${seconds}s each"

# Runs one target; a crash leaves its log's tail in <work>.failed.
fuzz_one() {
  local f="$1" name dir work
  name="$(basename "$f")"; name="${name#fuzz_}"
  dir="$corpus/$name"; work="$build/fuzz-work/$name"
  mkdir -p "$dir" "$work"
  rm -f "$work.failed"
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$work" "$dir" >"$work.log" 2>&1); then
    echo "    $name: done ($(ls "$dir" | wc -l) seeds, $(ls "$work" | wc -l) inputs in its working corpus)"
  else
    tail -40 "$work.log" >"$work.failed"
    echo "    $name: found a crash"
  fi
}

for f in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  fuzz_one "$f" &
done
wait

status=0
for f in "${targets[@]}"; do
  name="$(basename "$f")"; name="${name#fuzz_}"
  failed="$build/fuzz-work/$name.failed"
  if [ -f "$failed" ]; then
    echo "fuzz target $name found a crash:"; cat "$failed"; status=1
  fi
done
exit $status
