#!/usr/bin/env python3
"""Confidence threshold and out-of-grammar acceptance of a command model.

    calibrate.py DIR [--keep 95]

DIR is the output of scripts/speech/build_model.sh: refs.tsv (name, split,
words) and recognized.jsonl (asr-recognize's JSON lines). In-grammar
utterances are those of the held-out splits (every split but train and
oog); out-of-grammar ones the split oog. A file is accepted when its best
hypothesis has a confidence ("_conf") at or above the threshold; a file
without a hypothesis is rejected at any threshold. The threshold is the
highest that accepts at least --keep percent of the in-grammar utterances;
the table gives, at that threshold, the share of each kind of input that is
accepted (Markdown on standard output).
"""
import argparse
import json
import os
import sys


def confidences(path):
    """File name (without .wav) -> the best hypothesis's confidence, or None."""
    out = {}
    with open(path) as f:
        for line in f:
            d = json.loads(line)
            r = d.get("results") or []
            h = r[0].get("_hypotheses", []) if r else []
            out[os.path.basename(d["file"])[:-4]] = h[0].get("_conf") if h else None
    return out


def threshold(values, keep):
    """The highest threshold t with at least keep percent of values >= t
    (None, no hypothesis, is below every threshold). None when no
    threshold keeps that many."""
    ranked = sorted((v for v in values if v is not None), reverse=True)
    need = -(-len(values) * keep // 100)  # ceiling
    if need == 0:
        return 10000
    if need > len(ranked):
        return None
    return ranked[need - 1]


def kind(name):
    """The row of an out-of-grammar file: its engine or signal kind."""
    parts = name.split("-")
    if parts[1] == "signal":
        return "signal " + parts[2]
    return {"es": "espeak-ng", "fl": "flite", "fe": "festival"}.get(parts[1], parts[1]) + " speech"


def accepted(names, conf, t):
    n = sum(1 for k in names if t is not None and conf.get(k) is not None and conf[k] >= t)
    return n, len(names)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dir")
    ap.add_argument("--keep", type=int, default=95, help="percent of in-grammar utterances kept")
    a = ap.parse_args()
    if not 0 < a.keep <= 100:
        raise SystemExit("calibrate: --keep takes 1 to 100")
    splits = {}
    with open(os.path.join(a.dir, "refs.tsv")) as f:
        for line in f:
            name, split, _ = line.rstrip("\n").split("\t")
            splits.setdefault(split, []).append(name)
    conf = confidences(os.path.join(a.dir, "recognized.jsonl"))
    missing = [k for names in splits.values() for k in names if k not in conf]
    if missing:
        raise SystemExit(f"calibrate: {len(missing)} files not recognised, the first {missing[0]}")
    held = [k for s, names in splits.items() if s not in ("train", "oog") for k in names]
    oog = splits.get("oog", [])
    if not held or not oog:
        raise SystemExit("calibrate: needs held-out in-grammar utterances and out-of-grammar ones")
    t = threshold([conf[k] for k in held], a.keep)
    print(f"Confidence threshold keeping {a.keep}% of in-grammar utterances: "
          f"{'none' if t is None else t}")
    print()
    print("| input | files | accepted | accepted % |")
    print("|---|---|---|---|")
    rows = [(s + " (in grammar)", splits[s]) for s in sorted(splits) if s not in ("train", "oog")]
    kinds = {}
    for k in oog:
        kinds.setdefault(kind(k), []).append(k)
    rows += [(k + " (out of grammar)", kinds[k]) for k in sorted(kinds)]
    rows += [("all in grammar", held), ("all out of grammar", oog)]
    for label, names in rows:
        n, total = accepted(names, conf, t)
        print(f"| {label} | {total} | {n} | {100.0 * n / total:.1f} |")


if __name__ == "__main__":
    sys.exit(main())
