#!/usr/bin/env bash
# Regenerates the command model end to end from synthetic speech: data
# (espeak-ng, flite), features (asr-features), training (train.py), the
# model stream (asr-pack-model), its word list, and the recognition of the
# single-word utterances of every split by asr-recognize with that list,
# scored by word error rate. Every choice comes from fixed seeds; a manifest
# keeps the tools' versions and the files' checksums.
#
#   scripts/speech/build_model.sh BUILD_DIR OUT_DIR [--reduced] [--check]
#
# BUILD_DIR is a build of this project (the tools in BUILD_DIR/tools).
# --reduced  few voices and phrases, 4 components per state (minutes, for CI)
# --check    fail unless the training utterances' word error rate is below
#            MAX_TRAIN_WER percent (default 10)
set -euo pipefail
build=$1
out=$2
shift 2
reduced=""
check=0
for a in "$@"; do
  case $a in
    --reduced) reduced=--reduced ;;
    --check) check=1 ;;
    *) echo "build_model.sh: unknown option $a" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
features=$build/tools/features/asr-features
pack=$build/tools/modelpack/asr-pack-model
recognize=$build/tools/recognize/asr-recognize
for t in "$features" "$pack" "$recognize"; do
  [[ -x $t ]] || { echo "build_model.sh: $t is not built" >&2; exit 2; }
done
# The trainer needs numpy and scipy (Debian's python3-numpy, python3-scipy).
py=python3
$py -c 'import numpy, scipy' 2>/dev/null || py=/usr/bin/python3
mixtures=8
[[ -n $reduced ]] && mixtures=4

# A fresh set each time: nothing of an earlier run (another size) stays.
rm -rf "$out/wav" "$out/feat"
mkdir -p "$out"
$py "$here/make_data.py" --out "$out" $reduced --flite
mkdir -p "$out/feat"
# Every file from the model's stored cepstral-mean state, as asr-recognize
# takes each file.
"$features" --out "$out/feat" "$out"/wav/*.wav
$py "$here/train.py" --data "$out" --features "$out/feat" --out "$out/command-model.txt" --mixtures $mixtures
"$pack" "$out/command-model.txt" "$out/command.acmod"
{
  echo "# The words of the command model: orthography TAB transcription (its units, units.tsv)."
  cat "$out/lexicon.tsv"
} > "$out/command.words"

# Recognition of the single-word utterances, one run per file.
: > "$out/refs.tsv"
: > "$out/hyps.tsv"
while IFS=$'\t' read -r name split words _; do
  [[ $name == \#* || $words == *" "* ]] && continue
  printf '%s\t%s\t%s\n' "$name" "$split" "$words" >> "$out/refs.tsv"
  hyp=$("$recognize" --model "$out/command.acmod" --words "$out/command.words" "$out/wav/$name.wav" |
    $py -c 'import json,sys
r=json.load(sys.stdin)["results"]
h=r[0].get("_hypotheses",[]) if r else []
print(" ".join(i["_orthography"] for i in h[0]["_items"] if i.get("_type")=="terminal") if h else "")')
  printf '%s\t%s\n' "$name" "$hyp" >> "$out/hyps.tsv"
done < "$out/utterances.tsv"

# Word error rate per split.
$py - "$out" "$here/../eval" <<'EOF' | tee "$out/wer.md"
import os, sys
sys.path.insert(0, sys.argv[2])
import wer
out = sys.argv[1]
refs, splits = {}, {}
with open(os.path.join(out, "refs.tsv")) as f:
    for line in f:
        name, split, words = line.rstrip("\n").split("\t")
        refs[name] = words.split()
        splits.setdefault(split, []).append(name)
hyps = wer.read(os.path.join(out, "hyps.tsv"))
print("| split | words | WER % |")
print("|---|---|---|")
for split in sorted(splits):
    (n, s, d, i), _ = wer.score({k: refs[k] for k in splits[split]}, hyps)
    print(f"| {split} | {n} | {100.0 * (s + d + i) / max(1, n):.1f} |")
EOF

# The manifest: versions of the tools and checksums of what was made.
{
  echo "espeak-ng: $(espeak-ng --version | head -1)"
  echo "flite: $(flite --version 2>&1 | head -1)"
  echo "sox: $(sox --version 2>&1 | head -1)"
  echo "python: $($py --version 2>&1), numpy $($py -c 'import numpy; print(numpy.__version__)')"
  (cd "$out" && sha256sum command.acmod command.words command-model.txt utterances.tsv lexicon.tsv units.tsv)
  echo "audio: $(cd "$out" && cat wav/*.wav | sha256sum | cut -d' ' -f1)"
} > "$out/manifest.txt"
cat "$out/manifest.txt"

if [[ $check == 1 ]]; then
  rate=$(awk -F'|' '$2 ~ /train/ {gsub(/ /, "", $4); print $4}' "$out/wer.md")
  limit=${MAX_TRAIN_WER:-10}
  if awk -v r="$rate" -v l="$limit" 'BEGIN { exit !(r + 0 < l + 0) }'; then
    echo "build_model.sh: training words recognised, WER $rate% < $limit%"
  else
    echo "build_model.sh: training WER $rate% is not below $limit%" >&2
    exit 1
  fi
fi
