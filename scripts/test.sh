#!/usr/bin/env bash
# Builds and runs the whole test suite in three configurations and two checks:
#   release  - optimised build (benchmarks built too, not run), all tests,
#              then the C application's test
#   sanitize - debug build with AddressSanitizer and UndefinedBehaviorSanitizer
#   arm      - 32-bit little-endian ARM cross build, tests under qemu-arm,
#              then the C application's test under qemu-arm
# then builds the fuzz targets and runs them on their seed corpora.
# The C application's test installs the configuration's build into
# <build>/<config>-install and builds tests/capi/ against that tree twice,
# through pkg-config and through find_package, then builds the example
# programs (examples/) against it and checks what they print.
# Two further configurations check the component, handle and stream layer
# and the shared-memory buffer between threads and processes:
#   tsan     - ThreadSanitizer build, those tests (threads among them)
#   valgrind - debug build, those tests under valgrind (no invalid access,
#              no lost block)
# Usage: scripts/test.sh [release|sanitize|arm|fuzz|tsan|valgrind ...]
#        (default: all six)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VX_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(release sanitize arm fuzz tsan valgrind)
arm_toolchain="$root/cmake/arm-linux-gnueabihf.cmake"
arm_emulator=(qemu-arm -L /usr/arm-linux-gnueabihf)

run_config() {
  local name="$1"; shift
  local dir="$build/$name"
  echo "=== $name: configure and build"
  cmake -S "$root" -B "$dir" -DVX_BUILD_TESTS=ON "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  # The build's own status decides, whatever the filter below prints.
  local rc=0
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || rc=$?
  grep -Ev '^\[ *[0-9]+%\]|^Consolidate|^-- ' "$dir.build.log" || true
  [ "$rc" -eq 0 ] || { echo "=== $name: build failed" >&2; return 1; }
  echo "=== $name: test"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600)
}

# Test executables of the component, handle and stream layer, and of the
# shared-memory buffer's writer and reader on two threads and two processes.
layer_tests=(test_component test_platform test_stream test_audio test_shm_threads test_context)

# Builds configuration $1 (further arguments go to cmake) and runs the layer
# tests, each through the command in $runner (an array, may be empty).
run_layer() {
  local name="$1"; shift
  local dir="$build/$name"
  echo "=== $name: configure and build"
  cmake -S "$root" -B "$dir" -DVX_BUILD_TESTS=ON "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" --target "${layer_tests[@]}" >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log"; echo "=== $name: build failed" >&2; return 1; }
  echo "=== $name: test"
  for t in "${layer_tests[@]}"; do
    "${runner[@]}" "$dir/tests/$t" --gtest_brief=1 || { echo "=== $name: $t failed" >&2; return 1; }
  done
}

# The C application's programs (tests/capi/*.c, each its own program).
app_programs=(capi_app capi_lowmem)

# app_test NAME C-COMPILER [CMAKE-ARGS...]; runs the programs through
# ${emulator[@]} (empty for a native build), compiled with ${app_cflags[@]}
# too (empty by default; the sanitizers' flags for the sanitize build).
app_test() {
  local name="$1" cc="$2"; shift 2
  local dir="$build/$name" prefix="$build/$name-install" app="$build/$name-capi"
  echo "=== $name: install, then the C application through pkg-config and find_package"
  rm -rf "$prefix" "$app"
  mkdir -p "$app"
  cmake --install "$dir" --prefix "$prefix" >"$app.log" 2>&1 || { cat "$app.log"; return 1; }
  local pcdir; pcdir="$(dirname "$(find "$prefix" -name orvex_tools_asr.pc)")"
  local pc=(env PKG_CONFIG_LIBDIR="$pcdir" pkg-config)
  local cflags libs libdir
  cflags="$("${pc[@]}" --cflags orvex_tools_asr)"
  libs="$("${pc[@]}" --libs orvex_tools_asr)"
  libdir="$("${pc[@]}" --variable=libdir orvex_tools_asr)"
  local prog exes=()
  for prog in "${app_programs[@]}"; do
    # shellcheck disable=SC2086  # pkg-config's flags are words
    "$cc" -std=c99 -pedantic -Werror -Wall -Wextra ${app_cflags[@]+"${app_cflags[@]}"} $cflags \
      "$root/tests/capi/$prog.c" -o "$app/pkgconfig_$prog" \
      $libs -Wl,-rpath,"$libdir" >>"$app.log" 2>&1 || { cat "$app.log"; return 1; }
    exes+=("$app/pkgconfig_$prog" "$app/cmake/$prog")
  done
  { cmake -S "$root/tests/capi" -B "$app/cmake" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="${app_cflags[*]+${app_cflags[*]}}" "$@" &&
    cmake --build "$app/cmake"; } >>"$app.log" 2>&1 || { cat "$app.log"; return 1; }
  local exe
  for exe in "${exes[@]}"; do
    echo "--- $(basename "$exe")"
    (cd "$app" && ${emulator[@]+"${emulator[@]}"} "$exe" "$app/scratch.bin")
  done
}

# expect_line WHAT OUTPUT LINE: OUTPUT must hold LINE as a whole line.
expect_line() {
  printf '%s\n' "$2" | grep -Fxq -- "$3" || { echo "=== $1: no line '$3' in:" >&2; printf '%s\n' "$2" >&2; return 1; }
}

# examples_test NAME: the example programs (examples/) built against NAME's
# install with ${app_cflags[@]}, run on the committed command model and its
# sample, their output checked line by line.
examples_test() {
  local name="$1" prefix="$build/$1-install" ex="$build/$1-examples" m="$root/tools/default-model/speech"
  echo "=== $name: the example programs against the install"
  rm -rf "$ex"
  { cmake -S "$root/examples" -B "$ex" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="${app_cflags[*]+${app_cflags[*]}}" &&
    cmake --build "$ex" -j "$jobs"; } >"$ex.log" 2>&1 || { cat "$ex.log"; return 1; }
  local out words
  out="$("$ex/recognize_file" "$m/command.acmod" "$m/command.ctx" "$root/$speech_sample" 3)" || return 1
  expect_line "$name: recognize_file" "$out" "best: six one eight eight" || return 1
  words="$(printf '%s\n' "$out" | sed -n 's/^json: //p' | jq -r '[._hypotheses[0]._items[] | select(._type == "terminal") | ._orthography] | join(" ")')" || return 1
  [ "$words" = "six one eight eight" ] || { echo "=== $name: recognize_file's JSON words '$words'" >&2; return 1; }
  [ "$(printf '%s\n' "$out" | grep -c '^hypothesis ')" -ge 2 ] || { echo "=== $name: recognize_file: fewer than 2 hypotheses" >&2; return 1; }
  echo "--- recognize_file: six one eight eight, its JSON and N best"
  out="$("$ex/word_list" "$m/command.acmod" "$m/command.words" "$root/$speech_sample")" || return 1
  for line in "before: six one eight eight" "removed: 1" "has 618: 1" "after: six one eight"; do
    expect_line "$name: word_list" "$out" "$line" || return 1
  done
  echo "--- word_list: six one eight eight, then six one eight after the edit"
  out="$("$ex/enrol_word" "$m/command.acmod" "$m/command.ctx" "$root/$speech_sample")" || return 1
  expect_line "$name: enrol_word" "$out" "audio: yes" || return 1
  expect_line "$name: enrol_word" "$out" "closest: six one eight eight (confusion 100)" || return 1
  echo "--- enrol_word: the enrolled word is confused with six one eight eight of the grammar"
  # Continuous listening: three espeak-ng commands with 2 s of silence after
  # each, in one file, give one result each.
  local sil="$ex/silence.wav" cmd parts=()
  sox -n -r 22050 -b 16 -c 1 "$sil" trim 0 2
  for cmd in next left stop; do
    espeak-ng -w "$ex/$cmd.wav" "$cmd"
    parts+=("$ex/$cmd.wav" "$sil")
  done
  sox "${parts[@]}" -r 16000 -b 16 -c 1 "$ex/commands.wav"
  out="$("$ex/continuous" "$m/command.acmod" "$m/command.ctx" "$ex/commands.wav" 500 2>/dev/null)" || return 1
  for line in "utterance 1: next" "utterance 2: left" "utterance 3: stop" "utterances: 3"; do
    expect_line "$name: continuous" "$out" "$line" || return 1
  done
  echo "--- continuous: next, left, stop from one file"
  # A grammar with a slot: the program writes "go <direction> | yes | no"
  # as an ICF, fills the slot with a word list and recognises espeak-ng's
  # "go left", first with both rules on, then with the one of "go" off.
  espeak-ng -w "$ex/go-left-22k.wav" "go left"
  sox "$ex/go-left-22k.wav" -r 16000 -b 16 -c 1 "$ex/go-left.wav"
  out="$("$ex/grammar_slot" "$m/command.acmod" "$m/command.words" "$ex/go-left.wav")" || return 1
  for line in "rules: commands#move commands#answer" "slots: commands#direction" "fields: none" "best: go left" \
      "rule: commands#move" "slot commands#direction: left" "hypothesis 0: go left" "answer only: commands#answer"; do
    expect_line "$name: grammar_slot" "$out" "$line" || return 1
  done
  printf '%s\n' "$out" | grep -Eq '^hypothesis 1: go (right|up|down)$' ||
    { echo "=== $name: grammar_slot: no second hypothesis from the slot's list in:" >&2; printf '%s\n' "$out" >&2; return 1; }
  echo "--- grammar_slot: go left, left in the slot, then the other rule alone"
  # Spelling: the digits as letters spell the sample, the spell engine
  # ranks names of figures against them, and a lexical tree from the
  # program's ICF of the digits hears the sample too.
  out="$("$ex/spell_letters" "$m/command.acmod" "$m/command.words" "$root/$speech_sample")" || return 1
  for line in "segment 0: 6" "segment 1: 1" "segment 2: 8" "segment 3: 8" "letters: 6188" "name 0: 6188 (id 1)" \
      "best name: 6188" "lexical tree: six one eight eight"; do
    expect_line "$name: spell_letters" "$out" "$line" || return 1
  done
  [ "$(printf '%s\n' "$out" | grep -c '^segment ')" -eq 4 ] ||
    { echo "=== $name: spell_letters: not four segments in:" >&2; printf '%s\n' "$out" >&2; return 1; }
  echo "--- spell_letters: 6188 spelled and matched, six one eight eight from the lexical tree"
  # A statistical-LM context: an ARPA unigram model of the digits, made into
  # a context by the install's vxslm, recognised by recognize_file.
  local digits="zero one two three four five six seven eight nine oh" d
  { printf '\\data\\\nngram 1=13\n\n\\1-grams:\n-99\t<s>\t0\n-1.0\t</s>\n'
    for d in $digits; do printf -- '-1.0872\t%s\t0\n' "$d"; done
    printf '\n\\end\\\n'; } >"$ex/digits.arpa"
  grep -E "^($(printf '%s' "$digits" | tr ' ' '|'))"$'\t' "$m/command.words" >"$ex/digits.words"
  "$prefix/bin/vxslm" context "$m/command.acmod" "$ex/digits.arpa" "$ex/digits.words" "$ex/digits.ctx" >>"$ex.log" 2>&1 ||
    { cat "$ex.log"; return 1; }
  out="$("$ex/recognize_file" "$m/command.acmod" "$ex/digits.ctx" "$root/$speech_sample")" || return 1
  expect_line "$name: recognize_file (statistical LM)" "$out" "best: six one eight eight" || return 1
  echo "--- recognize_file over a statistical-LM context from vxslm: six one eight eight"
  # The README's C example, as given there.
  sed -n '/^```c$/,/^```$/p' "$root/README.md" | sed '1d;$d' >"$ex/readme.c"
  local libdir; libdir="$(dirname "$(find "$prefix" -name liborvex_tools_asr.so | head -1)")"
  gcc -std=c99 -pedantic -Werror -Wall -Wextra ${app_cflags[@]+"${app_cflags[@]}"} -I"$prefix/include" \
    "$ex/readme.c" -o "$ex/readme" -L"$libdir" -lorvex_tools_asr -Wl,-rpath,"$libdir" >>"$ex.log" 2>&1 ||
    { cat "$ex.log"; return 1; }
  out="$("$ex/readme" "$m/command.acmod" "$m/command.ctx" "$root/$speech_sample")" || return 1
  [ "$out" = "six one eight eight" ] || { echo "=== $name: the README's example printed '$out'" >&2; return 1; }
  echo "--- the README's C example: six one eight eight"
  # Adaptation kept across runs: the second run starts from what the first saved.
  local first second adapted
  first="$("$ex/adaptation" "$m/command.acmod" "$m/command.ctx" "$root/$speech_sample" "$ex/state")" || return 1
  second="$("$ex/adaptation" "$m/command.acmod" "$m/command.ctx" "$root/$speech_sample" "$ex/state")" || return 1
  adapted="$(printf '%s\n' "$first" | sed -n 's/^adapted ms after: //p')"
  expect_line "$name: adaptation (first run)" "$first" "loaded: no" || return 1
  expect_line "$name: adaptation (first run)" "$first" "adapted ms before: 0" || return 1
  [ "${adapted:-0}" -gt 0 ] || { echo "=== $name: adaptation: the first run adapted on nothing" >&2; return 1; }
  expect_line "$name: adaptation (second run)" "$second" "loaded: yes" || return 1
  expect_line "$name: adaptation (second run)" "$second" "adapted ms before: $adapted" || return 1
  expect_line "$name: adaptation (second run)" "$second" "best: six one eight eight" || return 1
  echo "--- adaptation: $adapted ms adapted in the first run, kept for the second"
}

# The words of the best hypotheses of asr-recognize's output, for jq.
sample_words='[.results[]._hypotheses[0]._items[]? | select(._type == "terminal") | ._orthography] | join(" ")'

# check_sample_words WHAT OUTPUT [WORDS]: the output must be asr-recognize's
# JSON (jq parses it) and its words WORDS: by default those of the committed
# espeak-ng sample of the built-in command model, six one eight eight.
check_sample_words() {
  local what="$1" out="$2" want="${3:-six one eight eight}" words
  words="$(printf '%s\n' "$out" | jq -r "$sample_words")" || { echo "=== $what: not JSON: $out" >&2; return 1; }
  [ "$words" = "$want" ] || { echo "=== $what: words '$words', expected '$want'" >&2; return 1; }
  echo "--- $what: $want"
}

# The committed sample of the built-in command model.
speech_sample=tools/default-model/speech/6188-espeak.wav

# recognize_test NAME: asr-recognize built on its own against NAME's
# install (as an application's project would), with the default model that
# NAME's build embedded, run on its espeak-ng sample, and on the keypad-tone
# sample model and its 16 kHz sample given as files.
recognize_test() {
  local name="$1" dir="$build/$1" prefix="$build/$1-install" rec="$build/$1-recognize"
  echo "=== $name: asr-recognize built against the install"
  rm -rf "$rec"
  { cmake -S "$root/tools/recognize" -B "$rec" -DCMAKE_PREFIX_PATH="$prefix" \
      -DVX_DEFAULT_MODEL_DIR="$dir/tools/default-model" \
      -DCMAKE_CXX_FLAGS="${app_cflags[*]+${app_cflags[*]}}" &&
    cmake --build "$rec"; } >"$rec.log" 2>&1 || { cat "$rec.log"; return 1; }
  local out
  out="$("$rec/asr-recognize" "$root/$speech_sample")" || return 1
  check_sample_words "$name: asr-recognize (install)" "$out"
  local keypad="$dir/tools/default-model"
  out="$("$rec/asr-recognize" --model "$keypad/keypad.acmod" --context "$keypad/keypad.ctx" "$keypad/4711-16k.wav")" || return 1
  check_sample_words "$name: asr-recognize (install), keypad sample" "$out" "4 7 1 1"
}

# readme_test: the README's first command on a fresh clone of the tree as
# committed, then its words compared with jq.
readme_test() {
  local clone="$build/readme-clone"
  echo "=== release: the README's first command on a fresh clone"
  rm -rf "$clone"
  git clone -q "$root" "$clone" || return 1
  local out
  out="$(cd "$clone" && scripts/install-deps.sh --run >/dev/null && cmake -S . -B build/try -DVX_BUILD_TESTS=OFF >/dev/null && cmake --build build/try -j"$(nproc)" >/dev/null && build/try/tools/recognize/asr-recognize "$speech_sample")" || return 1
  check_sample_words "release: README command" "$out"
}

# Includes must stay on their floor (see docs/architecture.md) before
# anything is built.
"$root/scripts/check-layers.sh"

# The command model regenerated end to end from a reduced set of synthetic
# speech (a few voices); its model must recognise its training words.
speech_test() {
  echo "=== $1: command model from synthetic speech (reduced)"
  "$root/scripts/speech/build_model.sh" "$build/$1" "$build/$1-speech" --reduced --check >"$build/$1-speech.log" 2>&1 ||
    { cat "$build/$1-speech.log"; echo "=== $1: command model failed" >&2; return 1; }
  grep -E '^\|' "$build/$1-speech.log"
}

mkdir -p "$build"
for c in "${configs[@]}"; do
  emulator=()
  app_cflags=()
  start=$SECONDS
  case "$c" in
    release)  # The release tests write the fuzz targets' seed corpora on the way.
              export VX_FUZZ_CORPUS_DIR="$build/fuzz-corpus"
              rm -f "$VX_FUZZ_CORPUS_DIR/.seeded"
              run_config release -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_BENCH=ON
              mkdir -p "$VX_FUZZ_CORPUS_DIR" && touch "$VX_FUZZ_CORPUS_DIR/.seeded"
              unset VX_FUZZ_CORPUS_DIR
              app_test release gcc
              examples_test release
              recognize_test release
              readme_test
              speech_test release ;;
    sanitize) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
              run_config sanitize -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON
              app_cflags=("-fsanitize=address,undefined" -fno-omit-frame-pointer)
              app_test sanitize gcc
              examples_test sanitize
              recognize_test sanitize
              unset ASAN_OPTIONS UBSAN_OPTIONS ;;
    arm)      run_config arm -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$arm_toolchain"
              emulator=("${arm_emulator[@]}")
              app_test arm arm-linux-gnueabihf-gcc -DCMAKE_TOOLCHAIN_FILE="$arm_toolchain" ;;
    fuzz)     if [ -d "$root/fuzz" ] && ls "$root"/fuzz/*.cpp >/dev/null 2>&1; then
                "$root/scripts/fuzz.sh"
              fi ;;
    tsan)     runner=(env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1)
              run_layer tsan -DCMAKE_BUILD_TYPE=Debug -DVX_TSAN=ON ;;
    valgrind) runner=(valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect
                      --show-leak-kinds=definite,indirect)
              run_layer valgrind -DCMAKE_BUILD_TYPE=Debug
              # The C application's programs against the release install.
              [ -d "$build/release" ] || { echo "=== valgrind: the C application needs the release build first" >&2; exit 1; }
              emulator=("${runner[@]}")
              app_test release gcc ;;
    *) echo "unknown configuration $c" >&2; exit 2 ;;
  esac
  echo "=== $c: passed in $((SECONDS - start)) s"
done
echo "=== all configurations passed"
