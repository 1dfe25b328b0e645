#!/usr/bin/env python3
"""Our command model beside pocketsphinx on the same synthetic speech.

    speech_eval.py --data DIR --recognize ASR_RECOGNIZE [--splits S ...]

DIR is the output of scripts/speech/build_model.sh (utterances.tsv, wav/,
command.acmod, command.words, phrases.txt). Both engines get the same WAVs
and the same grammar, one phrase of the list per utterance: ours the word
list (asr-recognize --words), pocketsphinx a JSGF of the same phrases with
its own US English model (pocketsphinx-en-us). The utterances are the
single-phrase ones of each split (digit strings need a phrase-sequence
grammar on our side, which the word list is not).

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

DEFAULT_SPLITS = ["train", "dev-voice", "dev-20db", "dev-10db", "dev-speed", "flite"]


def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def ours(args, path):
    out = subprocess.run([args.recognize, "--model", os.path.join(args.data, "command.acmod"), "--words",
                          os.path.join(args.data, "command.words"), path],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    res = json.loads(out)["results"]
    hyps = res[0].get("_hypotheses", []) if res else []
    return [i["_orthography"] for i in hyps[0]["_items"] if i.get("_type") == "terminal"] if hyps else []


def pocketsphinx(args, path, jsgf):
    out = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-jsgf", jsgf, "-logfn", os.devnull],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return out.decode().split()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True)
    ap.add_argument("--recognize", required=True)
    ap.add_argument("--splits", nargs="*", default=DEFAULT_SPLITS)
    args = ap.parse_args()

    phrases = [l.strip() for l in open(os.path.join(args.data, "phrases.txt")) if l.strip()]
    jsgf = os.path.join(args.data, "phrases.jsgf")
    with open(jsgf, "w") as f:
        f.write("#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = " + " | ".join(phrases) + ";\n")
    by_split = {}
    with open(os.path.join(args.data, "utterances.tsv")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            r = line.rstrip("\n").split("\t")
            if r[2] in phrases:
                by_split.setdefault(r[1], []).append((r[0], r[2].split()))

    print("| split | files | audio s | ours WER % | ours RTF | pocketsphinx WER % | pocketsphinx RTF |")
    print("|---|---|---|---|---|---|---|")
    for split in args.splits:
        items = by_split.get(split, [])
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
        print(f"| {split} | {len(items)} | {audio:.0f} | {rates['ours']:.1f} | {time['ours'] / audio:.3f} | "
              f"{rates['ps']:.1f} | {time['ps'] / audio:.3f} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
