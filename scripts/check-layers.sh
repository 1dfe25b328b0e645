#!/usr/bin/env bash
# Checks that every file of the library and of its tools includes only its
# own floor and the floors below it. The floors, from the ground up:
#   1 platform/    our own base and platform layer
#   2 component/   the speech-recognition component's start-up, audio types,
#                  memory pools, time logger
#   3 fst/ acmod/ frontend/
#   4 grammar/ context/ result/ decoder/ slm/ spell/
#   5 recognizer/  recognizer, tasks, decoder factory, single-thread recognizer
#   6 tools/
# An include of a folder on the same floor is allowed only where SAME_FLOOR
# below names the pair; an include of a higher floor only for the headers
# that LOW_INTERFACES names (interfaces placed low on purpose, so that lower
# floors can hand such objects on without knowing their classes).
# Exits 1 and names the file and the include of every upward one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

declare -A floor=(
  [platform]=1
  [component]=2
  [fst]=3 [acmod]=3 [frontend]=3
  [grammar]=4 [context]=4 [result]=4 [decoder]=4 [slm]=4 [spell]=4
  [recognizer]=5
  [tools]=6
)

# Same-floor includes, as "from:to". The acoustic model and the front end
# share the front-end configuration and the audio chain; on floor 4 the
# contexts own grammar information and the lexical trees their decoders
# search, results name contexts, decoders build results over contexts, and
# language models and spelling sit on all of them (the statistical-LM
# decoder builds its N-best result; the spelling second-pass builder
# reads the first spelling pass and makes the second-pass spelling context;
# the compiled-grammar functions wrap a lexical-tree build into a spelling
# context).
SAME_FLOOR=(
  acmod:frontend frontend:acmod
  context:grammar context:decoder context:result context:slm context:spell
  grammar:context
  result:context result:grammar result:decoder
  decoder:context decoder:result decoder:grammar decoder:slm decoder:spell
  slm:context slm:decoder slm:grammar slm:result
  spell:context spell:decoder spell:result spell:grammar
)

# Headers of a higher floor that a lower one may include: pure interfaces
# and records, plus the word-confidence function that the speaker profile
# of the acoustic model weights its adaptation with. The public context
# functions make contexts through the decoder factory's interface, which
# only the recognizer floor implements.
LOW_INTERFACES=(
  context/icontext.h
  result/iresult.h
  result/confidence.h
  recognizer/idynprog_factory.h
)

is_same_floor_ok() {
  local pair="$1" p
  for p in "${SAME_FLOOR[@]}"; do [ "$p" = "$pair" ] && return 0; done
  return 1
}
is_low_interface() {
  local h="$1" p
  for p in "${LOW_INTERFACES[@]}"; do [ "$p" = "$h" ] && return 0; done
  return 1
}

bad=0
while IFS= read -r file; do
  from="${file%%/*}"
  [ -n "${floor[$from]:-}" ] || continue
  while IFS= read -r line; do
    inc="${line#*\"}"
    inc="${inc%%\"*}"
    to="${inc%%/*}"
    [ "$to" = "$inc" ] && continue          # a header of the same folder, or a system header
    [ -n "${floor[$to]:-}" ] || continue    # public headers (orvex/) and others outside the floors
    [ "$to" = "$from" ] && continue
    f=${floor[$from]} t=${floor[$to]}
    if [ "$t" -lt "$f" ]; then continue; fi
    if [ "$t" -eq "$f" ] && is_same_floor_ok "$from:$to"; then continue; fi
    if is_low_interface "$inc"; then continue; fi
    if [ "$t" -eq "$f" ]; then
      echo "$file: includes \"$inc\": $from/ and $to/ share floor $f, and that pair is not declared" >&2
    else
      echo "$file: includes \"$inc\": $to/ (floor $t) lies above $from/ (floor $f)" >&2
    fi
    bad=1
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp')

if [ "$bad" -ne 0 ]; then
  echo "check-layers: upward includes found (floors in scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: every include stays on its floor or below"
