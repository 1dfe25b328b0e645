#!/usr/bin/env bash
# Regenerates the command model end to end from synthetic speech: data
# (espeak-ng, flite, festival; augmented by sox), features (asr-features), training (train.py), the
# model stream (asr-pack-model), its word list, the phrase grammar compiled
# from the list (asr-compile-words: one word, or a digit string), and the
# recognition of every utterance by asr-recognize with that grammar, scored
# by word error rate per split. Every choice comes from fixed seeds; a manifest
# keeps the tools' versions and the files' checksums.
#
#   scripts/speech/build_model.sh BUILD_DIR OUT_DIR [--reduced] [--check]
#
# BUILD_DIR is a build of this project (the tools in BUILD_DIR/tools).
# --reduced  few voices and phrases, 4 components per state (minutes, for CI)
# --check    fail unless the word error rate of the training utterances
#            without added noise is below MAX_TRAIN_WER percent (default 10)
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
compile=$build/tools/modelpack/asr-compile-words
recognize=$build/tools/recognize/asr-recognize
for t in "$features" "$pack" "$compile" "$recognize"; do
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
others=(--flite --festival)
[[ -n $reduced ]] && others=(--flite)
$py "$here/make_data.py" --out "$out" $reduced "${others[@]}"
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
# The unit table that ships with the model: with it asr-compile-words and
# asr-recognize --words pronounce plain words through espeak-ng.
{
  echo "# The units of the command model: unit symbols TAB the espeak-ng phoneme they were trained on."
  cat "$out/units.tsv"
} > "$out/command.units"

# The phrase grammar: one word of the list, or a digit string (the rules of
# sequences.txt), compiled over the model. Each word costs a little on
# entry, so that the short "oh" does not fill the pauses between digits
# (without it the training digit strings get "oh"s inserted; much more and
# digits of a string are dropped).
word_penalty=${WORD_PENALTY:-50}
seqs=()
while IFS= read -r rule; do
  [[ -n $rule ]] && seqs+=(--sequence "$rule")
done < "$out/sequences.txt"
"$compile" "$out/command.acmod" "$out/command.words" "$out/command.ctx" "${seqs[@]}" --word-penalty "$word_penalty"

# Recognition of every utterance with that grammar, all files in one run
# (each file starts from the model's stored environment).
grep -v '^#' "$out/utterances.tsv" | cut -f1-3 > "$out/refs.tsv"
cut -f1 "$out/refs.tsv" | sed "s|^|$out/wav/|; s|\$|.wav|" |
  xargs "$recognize" --model "$out/command.acmod" --context "$out/command.ctx" > "$out/recognized.jsonl"
$py - "$out" > "$out/hyps.tsv" <<'EOF'
import json, os, sys
for line in open(os.path.join(sys.argv[1], "recognized.jsonl")):
    d = json.loads(line)
    r = d["results"]
    h = r[0].get("_hypotheses", []) if r else []
    words = [i["_orthography"] for i in h[0]["_items"] if i.get("_type") == "terminal"] if h else []
    print(os.path.basename(d["file"])[:-4] + "\t" + " ".join(words))
EOF

# Word error rate per split.
$py - "$out" "$here/../eval" <<'EOF' | tee "$out/wer.md"
import os, sys
sys.path.insert(0, sys.argv[2])
import wer
out = sys.argv[1]
refs, splits = {}, {}
# The grammar's words: the rich training words outside it are not scored.
vocabulary = {l.split("\t")[0] for l in open(os.path.join(out, "lexicon.tsv"))}
with open(os.path.join(out, "utterances.tsv")) as f:
    for line in f:
        if line.startswith("#"):
            continue
        r = line.rstrip("\n").split("\t")
        name, split, words, noise = r[0], r[1], r[2], r[8]
        if not set(words.split()) <= vocabulary:
            continue
        refs[name] = words.split()
        splits.setdefault(split, []).append(name)
        # The training words without added noise (augmented by sox or not).
        if split == "train" and noise.split("+")[0] == "clean":
            splits.setdefault("train-clean", []).append(name)
hyps = wer.read(os.path.join(out, "hyps.tsv"))


def rate(names):
    (n, s, d, i), _ = wer.score({k: refs[k] for k in names}, hyps)
    return n, 100.0 * (s + d + i) / max(1, n)


print("| split | words | WER % | single words WER % | digit strings WER % |")
print("|---|---|---|---|---|")
for split in sorted(splits):
    if split == "oog":
        continue  # out of grammar: rejection only (calibration.md)
    names = splits[split]
    n, all_rate = rate(names)
    _, single = rate([k for k in names if len(refs[k]) == 1])
    _, strings = rate([k for k in names if len(refs[k]) > 1])
    print(f"| {split} | {n} | {all_rate:.1f} | {single:.1f} | {strings:.1f} |")
EOF

# The confidence threshold that keeps 95% of the held-out in-grammar
# utterances, and how much out-of-grammar input it lets through.
$py "$here/../eval/calibrate.py" "$out" | tee "$out/calibration.md"

# The manifest: versions of the tools and checksums of what was made.
{
  echo "espeak-ng: $(espeak-ng --version | head -1)"
  echo "flite: $(flite --version 2>&1 | head -1)"
  echo "sox: $(sox --version 2>&1 | head -1)"
  echo "python: $($py --version 2>&1), numpy $($py -c 'import numpy; print(numpy.__version__)')"
  (cd "$out" && sha256sum command.acmod command.words command.units command.ctx command-model.txt utterances.tsv lexicon.tsv units.tsv)
  echo "audio: $(cd "$out" && cat wav/*.wav | sha256sum | cut -d' ' -f1)"
} > "$out/manifest.txt"
cat "$out/manifest.txt"

if [[ $check == 1 ]]; then
  rate=$(awk -F'|' '$2 ~ /^ train-clean / {gsub(/ /, "", $4); print $4}' "$out/wer.md")
  limit=${MAX_TRAIN_WER:-10}
  if awk -v r="$rate" -v l="$limit" 'BEGIN { exit !(r + 0 < l + 0) }'; then
    echo "build_model.sh: training words recognised, WER $rate% < $limit%"
  else
    echo "build_model.sh: training WER $rate% is not below $limit%" >&2
    exit 1
  fi
fi
