#!/usr/bin/env python3
"""Words the command model never trained on, ours beside pocketsphinx.

    new_words.py --model ACMOD --units UNITS --recognize ASR_RECOGNIZE --out DIR
                 [--words new_words.txt] [--rich-words FILE|none] [--data DIR]
                 [--jobs N]

Each word of --words (one a line, '#' comments; default new_words.txt
beside this script) is spoken alone by the voices that training leaves out
(espeak-ng's held-out voices, flite's kal, rms and slt, festival's
kal_diphone and cmu_us_slt_arctic_hts; make_data.py's lists), clean and
with white noise at 20 dB, at 16 kHz like the training data. Every file is
recognised by one run of each engine restricted to the same words: ours
with `asr-recognize --model ACMOD --words LIST --units UNITS` (each word
pronounced by espeak-ng in the model's units; one word, or silence alone),
pocketsphinx (pocketsphinx_continuous with pocketsphinx-en-us) with a JSGF
of one word of the list. Writes DIR/wav/, DIR/words.jsgf, DIR/results.tsv
(file, family, condition, word, ours, pocketsphinx) and DIR/new_words.md,
the word error rate per voice family and condition (also printed).

The words must be new to the model: none may be a word of the command
data (digits, commands, the out-of-grammar words and sentences), a word of
--rich-words (default ../speech/rich_words.txt) or part of one, or a word
of --data DIR/utterances.tsv (the data a model was trained from); the
script stops and names any that is.
"""
import argparse
import multiprocessing
import os
import random
import sys
import tempfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "speech"))
import make_data  # noqa: E402
import speech_eval  # noqa: E402
import wer  # noqa: E402

CONDITIONS = [("clean", None), ("20db", 20)]
# The rich words may not hold a held-out word of this many letters or more
# ("rabbits" would train "rabbit"); shorter ones are parts of too many words.
MIN_PART = 3


def read_words(path):
    with open(path) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def voices():
    """(family, engine, voice) of every held-out voice."""
    out = [("espeak-ng", "espeak-ng", v) for v in make_data.HELD_OUT_VOICES]
    return out + [(family, engine, v) for engine, v, family in make_data.OTHER_HELD_OUT]


def overlaps(words, rich, trained=()):
    """The words that are not new: 'WORD: why' for each."""
    seen = set(make_data.DIGITS + make_data.COMMANDS + make_data.OOG_WORDS)
    seen |= {w for s in make_data.OOG_SENTENCES for w in s.split()}
    out = []
    for w in words:
        if w in seen:
            out.append(f"{w}: a word of the command data")
        elif w in trained:
            out.append(f"{w}: a word of the training data")
        else:
            holders = [r for r in rich if r == w or (len(w) >= MIN_PART and w in r)]
            if holders:
                out.append(f"{w}: in the rich training words ({', '.join(holders)})")
    dupes = sorted({w for w in words if words.count(w) > 1})
    out += [f"{w}: listed twice" for w in dupes]
    return out


def make_audio(job):
    """Synthesises one file unless it exists (a run repeats: the noise is
    seeded by the file's name)."""
    path, engine, voice, word, snr = job
    if not os.path.exists(path):
        rng = random.Random(zlib.crc32(os.path.basename(path).encode()))
        with tempfile.TemporaryDirectory() as tmp:
            raw = make_data.synth(engine, voice, word, make_data.TRAIN_SPEEDS[1], 50, tmp)
        make_data.write_wav(path + ".part", make_data.mix(raw, 0.5, snr, rng, 250))
        os.replace(path + ".part", path)
    return path


def recognise(job):
    path, ours_command, jsgf = job
    return speech_eval.recognized(ours_command + [path]), speech_eval.pocketsphinx(None, path, jsgf)


def rates(rows):
    """Word error rate in percent of ours and pocketsphinx over rows."""
    refs = {r[0]: [r[3]] for r in rows}
    out = []
    for k in (4, 5):
        (n, s, d, i), _ = wer.score(refs, {r[0]: r[k].split() for r in rows})
        out.append(100.0 * (s + d + i) / max(1, n))
    return out


def table(rows):
    """Markdown: one row per family and condition, then each condition over all families."""
    lines = ["| voices | condition | files | ours WER % | pocketsphinx WER % |", "|---|---|---|---|---|"]
    groups = list(dict.fromkeys((r[1], r[2]) for r in rows))
    for family, cond in groups:
        part = [r for r in rows if r[1] == family and r[2] == cond]
        lines.append(f"| {family} | {cond} | {len(part)} | " + " | ".join(f"{x:.1f}" for x in rates(part)) + " |")
    for cond in dict.fromkeys(c for _, c in groups):
        part = [r for r in rows if r[2] == cond]
        lines.append(f"| all | {cond} | {len(part)} | " + " | ".join(f"{x:.1f}" for x in rates(part)) + " |")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--model", required=True)
    ap.add_argument("--units", required=True)
    ap.add_argument("--recognize", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--words", default=os.path.join(here, "new_words.txt"))
    ap.add_argument("--rich-words", default=make_data.RICH_WORDS)
    ap.add_argument("--data", help="a model's training data: its words may not be among --words")
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()

    words = read_words(a.words)
    rich = [] if a.rich_words == "none" else read_words(a.rich_words)
    trained = set()
    if a.data:
        with open(os.path.join(a.data, "utterances.tsv")) as f:
            for line in f:
                if not line.startswith("#"):
                    trained.update(line.split("\t")[2].split())
    bad = overlaps(words, rich, trained)
    if bad:
        raise SystemExit("new_words: not new to the model:\n  " + "\n  ".join(bad))

    os.makedirs(os.path.join(a.out, "wav"), exist_ok=True)
    jsgf = os.path.join(a.out, "words.jsgf")
    speech_eval.write_jsgf(jsgf, words, [])
    audio, meta = [], []
    for family, engine, voice in voices():
        for cond, snr in CONDITIONS:
            for w in words:
                name = f"{family}-{cond}-{voice.replace('+', '_')}-{w}"
                audio.append((os.path.join(a.out, "wav", name + ".wav"), engine, voice, w, snr))
                meta.append((name, family, cond, w))
    ours = [a.recognize, "--model", a.model, "--words", a.words, "--units", a.units]
    with multiprocessing.Pool(a.jobs) as pool:
        paths = pool.map(make_audio, audio)
        heard = pool.map(recognise, [(p, ours, jsgf) for p in paths])
    rows = [m + (" ".join(o), " ".join(p)) for m, (o, p) in zip(meta, heard)]
    with open(os.path.join(a.out, "results.tsv"), "w") as f:
        f.write("#file\tfamily\tcondition\tword\tours\tpocketsphinx\n")
        for r in rows:
            f.write("\t".join(r) + "\n")
    text = table(rows)
    with open(os.path.join(a.out, "new_words.md"), "w") as f:
        f.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
