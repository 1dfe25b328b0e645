#!/usr/bin/env python3
"""Our command model beside pocketsphinx on the same synthetic speech.

    speech_eval.py --data DIR --recognize ASR_RECOGNIZE [--splits S ...]

DIR is the output of scripts/speech/build_model.sh (utterances.tsv, wav/,
command.acmod, command.ctx, phrases.txt, sequences.txt). Both engines get
the same WAVs and the same grammar: one word of the phrase list, or a
sequence of MIN to MAX words of a set (the digit strings of sequences.txt).
Ours is the grammar compiled from the word list (command.ctx, made by
asr-compile-words; asr-recognize --context), pocketsphinx a JSGF of the
same phrases and sequences with its own US English model
(pocketsphinx-en-us). Every utterance of each split is scored; the table
gives the single words and the digit strings of a split on rows of their
own.

Each file is one run of each engine (model loading included for both);
the real-time factor is the CPU time of the child process (user + system)
over the audio time. Prints a Markdown table.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wer  # noqa: E402

# The default: every split of the data but the out-of-grammar one (its
# rejection is calibrate.py's), in the order the data lists them.


def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def ours(args, path):
    return recognized([args.recognize, "--model", os.path.join(args.data, "command.acmod"), "--context",
                       os.path.join(args.data, "command.ctx"), path])


def recognized(command):
    """The words of the best hypothesis of asr-recognize run as command on one file."""
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    res = json.loads(out)["results"]
    hyps = res[0].get("_hypotheses", []) if res else []
    return [i["_orthography"] for i in hyps[0]["_items"] if i.get("_type") == "terminal"] if hyps else []


def pocketsphinx(args, path, jsgf):
    out = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-jsgf", jsgf, "-logfn", os.devnull],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return out.decode().split()


def read_sequences(data):
    """(min, max, words) of each rule of sequences.txt."""
    rules = []
    path = os.path.join(data, "sequences.txt")
    if os.path.exists(path):
        for line in open(path):
            line = line.strip()
            if line:
                lengths, _, words = line.partition(":")
                low, _, high = lengths.partition("-")
                rules.append((int(low), int(high), words.split(",")))
    return rules


def write_jsgf(path, phrases, rules):
    """The same grammar as ours: one phrase, or min..max words of a rule's set."""
    with open(path, "w") as f:
        f.write("#JSGF V1.0;\ngrammar phrases;\n")
        alternatives = list(phrases)
        for k, (low, high, words) in enumerate(rules):
            f.write(f"<set{k}> = " + " | ".join(words) + ";\n")
            alternatives.append(" ".join([f"<set{k}>"] * low + [f"[<set{k}>]"] * (high - low)))
        f.write("public <phrase> = " + " | ".join(alternatives) + ";\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True)
    ap.add_argument("--recognize", required=True)
    ap.add_argument("--splits", nargs="*")
    args = ap.parse_args()

    phrases = [l.strip() for l in open(os.path.join(args.data, "phrases.txt")) if l.strip()]
    rules = read_sequences(args.data)
    jsgf = os.path.join(args.data, "phrases.jsgf")
    write_jsgf(jsgf, phrases, rules)
    # Utterances of words outside the grammar (the rich training words) are not scored.
    vocabulary = set(phrases) | {w for _, _, words in rules for w in words}
    by_split = {}
    with open(os.path.join(args.data, "utterances.tsv")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            r = line.rstrip("\n").split("\t")
            if not set(r[2].split()) <= vocabulary:
                continue
            kind = "single words" if len(r[2].split()) == 1 else "digit strings"
            by_split.setdefault((r[1], kind), []).append((r[0], r[2].split()))
    if args.splits is None:
        args.splits = list(dict.fromkeys(s for s, _ in by_split if s != "oog"))

    print("| split | utterances | files | audio s | ours WER % | ours RTF | pocketsphinx WER % | pocketsphinx RTF |")
    print("|---|---|---|---|---|---|---|---|")
    for split, kind in [(s, k) for s in args.splits for k in ("single words", "digit strings")]:
        items = by_split.get((split, kind), [])
        if not items:
            continue
        refs = {n: w for n, w in items}
        audio = 0.0
        hyp = {"ours": {}, "ps": {}}
        time = {"ours": 0.0, "ps": 0.0}
        for name, _ in items:
            path = os.path.join(args.data, "wav", name + ".wav")
            with wave.open(path) as w:
                audio += w.getnframes() / w.getframerate()
            for engine, run in (("ours", lambda: ours(args, path)), ("ps", lambda: pocketsphinx(args, path, jsgf))):
                t = cpu()
                hyp[engine][name] = run()
                time[engine] += cpu() - t
        rates = {}
        for engine in hyp:
            (n, s, d, i), _ = wer.score(refs, hyp[engine])
            rates[engine] = 100.0 * (s + d + i) / max(1, n)
        print(f"| {split} | {kind} | {len(items)} | {audio:.0f} | {rates['ours']:.1f} | {time['ours'] / audio:.3f} | "
              f"{rates['ps']:.1f} | {time['ps'] / audio:.3f} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
