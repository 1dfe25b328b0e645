#!/usr/bin/env bash
# Checks that every file of the library and of its tools includes only its
# own floor and the floors below it. The floors, from the ground up:
#   1 platform/    our own base and platform layer
#   2 component/   the speech-recognition component's start-up, audio types,
#                  memory pools, time logger
#   3 audio/ fst/  the audio chain and shared memory; the FST toolkit
#   4 interfaces/  the pure interfaces and records that several floors hand
#                  on: context, result, acoustic model, front-end information,
#                  decoder factory, recognizer, adaptation-context builder
#   5 frontend/    front-end configuration, front end, blocks, back end
#   6 acmod/       the acoustic model, scoring, speaker profile, confidence
#   7 grammar/ result/
#   8 context/     contexts, their builders, lexical trees and grammar graphs
#   9 decoder/     the first-pass decoders and their result builders
#  10 slm/ spell/  the statistical language model and the spelling contexts
#  11 secondpass/  contexts made from a first pass: second-pass builders and
#                  the callback matcher
#  12 recognizer/  recognizer, tasks, decoder factory, single-thread recognizer
#  13 tools/
# Every floor includes only floors below it, so no two folders include each
# other. An include of a folder on the same floor is allowed only where
# SAME_FLOOR below names the pair (one way only); an include of a higher
# floor only for the headers that LOW_INTERFACES names. Both lists are empty:
# an interface that a lower floor needs belongs in interfaces/.
# Exits 1 and names the file and the include of every upward one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

declare -A floor=(
  [platform]=1
  [component]=2
  [audio]=3 [fst]=3
  [interfaces]=4
  [frontend]=5
  [acmod]=6
  [grammar]=7 [result]=7
  [context]=8
  [decoder]=9
  [slm]=10 [spell]=10
  [secondpass]=11
  [recognizer]=12
  [tools]=13
)

# Same-floor includes, as "from:to"; a pair may appear one way only.
SAME_FLOOR=()

# Headers of a higher floor that a lower one may include.
LOW_INTERFACES=()

# Whether the first argument is one of the others.
listed() {
  local want="$1" p
  shift
  for p in "$@"; do [ "$p" = "$want" ] && return 0; done
  return 1
}

bad=0
for p in ${SAME_FLOOR[@]+"${SAME_FLOOR[@]}"}; do
  if listed "${p#*:}:${p%%:*}" ${SAME_FLOOR[@]+"${SAME_FLOOR[@]}"}; then
    echo "check-layers: SAME_FLOOR names $p both ways" >&2
    bad=1
  fi
done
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
    if [ "$t" -eq "$f" ] && listed "$from:$to" ${SAME_FLOOR[@]+"${SAME_FLOOR[@]}"}; then continue; fi
    if listed "$inc" ${LOW_INTERFACES[@]+"${LOW_INTERFACES[@]}"}; then continue; fi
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
