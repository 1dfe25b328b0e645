#!/usr/bin/env python3
"""Word-list decoding beside pocketsphinx: CPU time per audio second and
words right, at several list sizes.

    list_eval.py --recognize build/release/tools/recognize/asr-recognize \\
                 --out DIR [--sizes 100,1000,10000,50000] [--runs 3]
                 [--before OTHER-ASR-RECOGNIZE]

The word lists: the command model's own words (their transcriptions from
its word list) and then, in a fixed shuffled order, the plain words of
pocketsphinx's dictionary, pronounced by espeak-ng (en-us) and written in
the command model's units (espeak-ng phonemes the model has no unit for
are folded onto the nearest unit it has). A list of N words is the first N.
Ours gets it as an asr-recognize --words list; pocketsphinx
(pocketsphinx_batch with its bundled en-us model and dictionary) as a
JSGF of the same words.

The audio: 20 single words of the model's list, spoken by espeak-ng
(alternately a training voice and a held-out one), 16 kHz 16-bit. Both
engines read the same samples (ours as WAV, pocketsphinx as raw PCM).

Time: the CPU time (user + system) of one process over the 20 files less
that of one process over a short base file, each engine, the list and the
model loaded in both; the median of --runs such differences per engine,
the engines' runs interleaved. Figures are printed as ours / pocketsphinx.
With --before, a second build of asr-recognize (an earlier version, say)
runs in the same way beside them, as a second row per size.
"""
import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import wave

PS_MODEL = "/usr/share/pocketsphinx/model/en-us"
PS_BATCH = "/usr/bin/pocketsphinx_batch"
HERE = os.path.dirname(os.path.abspath(__file__))
MODEL_WORDS = os.path.join(HERE, "..", "..", "tools", "default-model", "speech", "command.words")
RATE = 16000
STRESS = "',%=!"

MODEL_UNITS = os.path.join(HERE, "..", "..", "tools", "default-model", "speech", "command.units")


def read_units(path):
    """espeak-ng (en-us) phoneme -> the command model's units (its unit
    table: symbols TAB phoneme; a diphthong may be two units)."""
    units = {}
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        symbols, phoneme = line.rstrip("\n").split("\t")
        units[phoneme] = symbols
    return units


UNITS = read_units(MODEL_UNITS)
# Phonemes without a unit of their own, folded onto the nearest ones.
FOLD = {
    "m": "n", "N": "n", "i": "i:", "I2": "I", "I#": "I", "S": "s", "t#": "t", "dZ": "d z",
    "3:": "@ r", "3": "@", "a#": "@", "tS": "t s", ";": "", "O:": "O2", "A:": "A@", "aa": "a",
    "U": "u:", "e@": "E", "Z": "z", "D": "d", "OI": "O2 I", "@2": "@", "@5": "@", "n-": "n",
    "l/": "l", "r-": "r", "aI@": "aI @", "aU@": "aU @", "I@": "i@", "U@": "u: @", "i@3": "i@ r",
    "A": "a",
}
VOICES = ["en-us", "en-us+f4"]
FILES = 20


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw).stdout


def model_words():
    words = {}
    for line in open(MODEL_WORDS):
        if line.startswith("#") or not line.strip():
            continue
        f = line.rstrip("\n").split("\t")
        words[f[0]] = f[1:]
    return words


def units_of(line):
    """The model's units of one espeak-ng phoneme line, or None."""
    if "  " in line.strip():
        return None  # more than one word (a spelled-out abbreviation)
    out = ""
    for q in line.split():
        q = q.strip(STRESS)
        for p in FOLD.get(q, q).split():
            if p not in UNITS:
                return None
            out += UNITS[p]
    return out or None


def build_lists(out, sizes):
    """The word list of each size: [(orthography, [transcriptions])]."""
    own = model_words()
    ps = set()
    for line in open(os.path.join(PS_MODEL, "cmudict-en-us.dict")):
        w = line.split(" ", 1)[0]
        if w.isascii() and w.isalpha() and w.islower():
            ps.add(w)
    missing = [w for w in own if w not in ps]
    if missing:
        raise SystemExit(f"list_eval: not in pocketsphinx's dictionary: {missing}")
    others = sorted(ps - set(own))
    cache = os.path.join(out, "phonemes.txt")
    if not os.path.exists(cache):
        text = run(["espeak-ng", "-v", "en-us", "-q", "-x", "--sep= "], input=("\n".join(others) + "\n").encode())
        with open(cache, "wb") as f:
            f.write(text)
    lines = open(cache).read().split("\n")
    if len(lines) < len(others):
        raise SystemExit("list_eval: espeak-ng gave fewer lines than words")
    spoken = [(w, u) for w, u in ((w, units_of(l)) for w, l in zip(others, lines)) if u]
    random.Random(67).shuffle(spoken)
    base = sorted(own.items())
    if max(sizes) > len(base) + len(spoken):
        raise SystemExit(f"list_eval: only {len(base) + len(spoken)} words can be pronounced")
    return {n: base + [(w, [u]) for w, u in spoken[: n - len(base)]] for n in sizes}


def write_wav(path, pcm):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm)


def make_audio(out):
    """The 20 test files (word, wav, raw, seconds) and the base file."""
    words = sorted(model_words())[:FILES]
    files = []
    for i, w in enumerate(words):
        stem = os.path.join(out, "audio", f"{i:02d}-{w}")
        raw = os.path.join(out, "audio", "espeak.wav")
        run(["espeak-ng", "-v", VOICES[i % 2], "-s", "165", "-w", raw, w])
        run(["sox", "-D", raw, "-r", str(RATE), "-c", "1", "-b", "16", stem + ".wav", "pad", "0.25", "0.25"])
        run(["sox", stem + ".wav", "-t", "raw", stem + ".raw"])
        files.append((w, stem))
    stem = os.path.join(out, "audio", "base")
    run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", stem + ".wav", "synth", "0.3", "whitenoise",
         "vol", "0.001"])
    run(["sox", stem + ".wav", "-t", "raw", stem + ".raw"])
    seconds = sum(os.path.getsize(s + ".raw") / 2 / RATE for _, s in files)
    return files, stem, seconds


def cpu_of(cmd):
    """Runs cmd; its output and the CPU seconds (user + system) it took."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        raise SystemExit(f"list_eval: {cmd[0]} failed: {p.stderr.decode()[-2000:]}")
    return p.stdout.decode(), (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def ours(recognize, wordfile, stems):
    out, cpu = cpu_of([recognize, "--words", wordfile] + [s + ".wav" for s in stems])
    words = []
    for line in out.splitlines():
        doc = json.loads(line)
        hyps = doc["results"][0].get("_hypotheses", []) if doc["results"] else []
        items = hyps[0]["_items"] if hyps else []
        words.append(" ".join(i["_orthography"] for i in items if i.get("_type") == "terminal"))
    return words, cpu


def pocketsphinx(dirname, gram, stems):
    ctl = os.path.join(dirname, "ps.ctl")
    hyp = os.path.join(dirname, "ps.hyp")
    with open(ctl, "w") as f:
        for s in stems:
            f.write(os.path.relpath(s, dirname) + "\n")
    _, cpu = cpu_of([PS_BATCH, "-adcin", "yes", "-cepext", ".raw", "-cepdir", dirname, "-ctl", ctl, "-jsgf", gram,
                     "-hmm", os.path.join(PS_MODEL, "en-us"), "-dict", os.path.join(PS_MODEL, "cmudict-en-us.dict"),
                     "-hyp", hyp])
    words = []
    for line in open(hyp):
        words.append(line.rsplit("(", 1)[0].strip())
    return words, cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--recognize", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--sizes", default="100,1000,10000,50000")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--before", help="another asr-recognize, run beside the first")
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    os.makedirs(os.path.join(a.out, "audio"), exist_ok=True)
    lists = build_lists(a.out, sizes)
    files, base, seconds = make_audio(a.out)
    stems = [s for _, s in files]
    truth = [w for w, _ in files]

    print(f"{len(files)} files, {seconds:.2f} s of audio, {a.runs} runs per engine and size\n")
    engines = [("ours", a.recognize)] + ([("before", a.before)] if a.before else [])
    print("| words | engine | ours CPU s per audio s | pocketsphinx CPU s per audio s | ours / pocketsphinx |"
          " ours words right | pocketsphinx words right |")
    print("|---|---|---|---|---|---|---|")
    right = lambda got: sum(1 for g, t in zip(got, truth) if g == t)
    for n in sizes:
        wordfile = os.path.join(a.out, f"list{n}.words")
        gram = os.path.join(a.out, f"list{n}.gram")
        with open(wordfile, "w") as f:
            for w, ts in lists[n]:
                f.write(w + "\t" + "\t".join(ts) + "\n")
        with open(gram, "w") as f:
            f.write("#JSGF V1.0;\ngrammar l;\npublic <s> = " + " | ".join(w for w, _ in lists[n]) + " ;\n")
        times = {name: [] for name, _ in engines + [("ps", None)]}
        found = {}
        for r in range(a.runs):
            # The order of the engines turns from run to run.
            order = engines + [("ps", None)]
            order = order[r % len(order):] + order[:r % len(order)]
            for name, tool in order:
                if tool is not None:
                    found[name], full = ours(tool, wordfile, stems)
                    _, empty = ours(tool, wordfile, [base])
                else:
                    found[name], full = pocketsphinx(a.out, gram, stems)
                    _, empty = pocketsphinx(a.out, gram, [base])
                times[name].append(full - empty)
        p = statistics.median(times["ps"]) / seconds
        for name, _ in engines:
            o = statistics.median(times[name]) / seconds
            print(f"| {n} | {name} | {o:.4f} | {p:.4f} | {o / p:.2f} | {right(found[name])}/{len(truth)} |"
                  f" {right(found['ps'])}/{len(truth)} |", flush=True)


if __name__ == "__main__":
    main()
