#!/usr/bin/env python3
"""Trains the warp selector's classifier tables of the front end and writes
them as C++ tables (frontend/blocks/vtln_tables.cpp).

The warp selector quantises the cepstra c1..c12 of each speech frame, seen
through the warp class in use, to a code, and adds per candidate warp class
the code's score byte (smaller = more likely) to that class's running score;
it switches class when one leads clearly. The tables, per rate (8000 and
16000 Hz, each from its own front end's features):

- matrix B: a 32-row codebook; matrix A: a 512-row codebook; the run of each
  B row lists the A rows that are nearest to it (each A row in the run of its
  nearest B row, and also in the run of its second nearest when that lies
  within RUN_OVERLAP of the nearest), so that the refinement over a frame's
  nearest B row finds its nearest A row or one near it. A frame's code is the
  A row found (0..511), or 512 + its B row when no A row of the run is nearer.
- score tables, one per (observed class, candidate class): the observed
  classes (groups) and the candidates (entries) are both neutral, male and
  female (warp factors 1, 2, 4), so that every class the selector may
  switch to has tables to go on from; the table names
  pScoreTable<group><entry> number them 11 to 33. The default class is
  neutral. The child class is left to a configuration's own VTLN data:
  without it the front end does not compute the child cepstra.
- score byte of candidate w, observed class G, code k: with
  P(k | w, G) the smoothed share of code k among the training frames of the
  speakers of class w seen through G,
  round(SCALE x (-ln P(k | w, G) + max over w' of ln P(k | w', G))), at most
  255: 0 for the likeliest candidate, the log-likelihood ratio to it in
  1/SCALE nats for the others. Scores only ever compare differences, so
  the common part of -ln P is left out and nothing saturates needlessly. A
  frame adds to the scores only when its second smallest byte exceeds the
  smallest by more than 50 (about 1.6 nats at SCALE 32), so that frames
  that tell nothing are left out.

Training (`train`): speech of the training voices of scripts/speech/make_data.py
(espeak-ng voices and variants, flite awb, festival ked; never a held-out
voice), each also shifted by sox `pitch` (which moves the formants with the
pitch: a longer or shorter vocal tract) by PITCH_CENTS, is run through the
front end by asr-warp-cepstra; frames whose speech probability exceeds 208
count, as in the selector. Every speaker (voice and shift) is labelled with
the warp class among 1, 2, 4 whose cepstra have the least distortion against
a codebook of the pooled labelled cepstra, starting from all neutral and
repeated LABEL_ROUNDS times (the usual normalisation toward the average
speaker). The codebooks are trained by k-means (k-means++ start, fixed seed)
on the cepstra of every speaker through every observed class. `train` writes
the trained integer tables and code counts to scripts/vtln_stats.json, so the
C++ source is rendered from committed data without the speech tools:

  gen_vtln_tables.py train --tool BIN --work DIR   trains, writes the stats
  gen_vtln_tables.py OUT.cpp                        writes the table source
  gen_vtln_tables.py --check CPP                    exits 1 when CPP differs

`train` needs numpy (Debian's python3-numpy), espeak-ng, flite, festival and
sox; BIN is asr-warp-cepstra of a build (build/release/tools/features/), DIR
a scratch folder that keeps the audio and cepstra between runs (a few
minutes on one core). The text is the command vocabulary with the
out-of-vocabulary words and sentences of make_data.py, about 30 s a voice.
Rendering and the check need plain Python only.
"""
import json
import math
import os
import subprocess
import sys

import table_source

HERE = os.path.dirname(os.path.abspath(__file__))
STATS = os.path.join(HERE, "vtln_stats.json")
RATES = [8000, 16000]
COLS = 12
ROWS_A, ROWS_B = 512, 32
GROUPS = [1, 2, 4]      # observed classes
ENTRIES = [1, 2, 4]     # candidate classes
WARP_MASK = 1           # the default class
WARP_INDEX = {1: 0, 2: 1, 4: 2, 8: 3}
SCALE = 32.0
SMOOTH = 0.5
SPEECH_PROB = 208
PITCH_CENTS = [-400, -250, -100, 0, 150, 300, 500]
LABEL_ROUNDS = 4
LABEL_CODEBOOK = 64
RUN_OVERLAP = 1.15
SEED = 6405
RECORD = 1 + 4 * 13 * 2


def render_bytes(name, data):
    lines = ["const uint8_t %s[%d] = {" % (name, len(data))]
    for i in range(0, len(data), 20):
        lines.append("    " + ", ".join(str(b) for b in data[i:i + 20]) + ",")
    lines.append("};")
    return "\n".join(lines)


def le16(values):
    out = []
    for v in values:
        v &= 0xFFFF
        out += [v & 0xFF, v >> 8]
    return out


def score_table(counts, g, e):
    """The score bytes of candidate e seen through group g."""
    codes = ROWS_A + ROWS_B
    nll = {}
    for w in ENTRIES:
        c = counts["%d,%d" % (g, w)]
        total = sum(c) + SMOOTH * codes
        nll[w] = [-math.log((c[k] + SMOOTH) / total) for k in range(codes)]
    out = []
    for k in range(codes):
        best = min(nll[w][k] for w in ENTRIES)
        out.append(min(255, int(math.floor(SCALE * (nll[e][k] - best) + 0.5))))
    return out


def render():
    with open(STATS) as f:
        stats = json.load(f)
    parts = [
        "// Generated by scripts/gen_vtln_tables.py from scripts/vtln_stats.json;",
        "// do not edit. The warp selector's classifier tables per rate: the two",
        "// codebooks of c1..c12, the runs of big-codebook rows per small-codebook",
        "// row, and the score bytes per (observed class, candidate class); see",
        "// the generator for how they were trained.",
        '#include "frontend/blocks/fx_blocks.h"',
        "",
        "namespace orvex {",
        "",
        "namespace {",
    ]
    infos = []
    for rate in RATES:
        s = stats[str(rate)]
        r = "_fs_%d" % (rate // 1000)
        big = [v for row in s["matrixA"] for v in row]
        small = [v for row in s["matrixB"] for v in row]
        parts.append("")
        parts.append("// %d Hz." % rate)
        parts.append(render_bytes("pBigCdbkElems" + r, le16(big)))
        parts.append(render_bytes("pSmallCdbkElems" + r, le16(small)))
        parts.append(render_bytes("pNbrIndicesInLink" + r, le16(len(run) for run in s["runs"])))
        for i, run in enumerate(s["runs"]):
            parts.append(render_bytes("pLinkIndices%d%s" % (i + 1, r), le16(run)))
        parts.append("const uint8_t* const ppLinkIndices%s[%d] = {" % (r, ROWS_B))
        for i in range(ROWS_B):
            parts.append("    pLinkIndices%d%s," % (i + 1, r))
        parts.append("};")
        for gi, g in enumerate(GROUPS):
            for ei, e in enumerate(ENTRIES):
                parts.append(render_bytes("pScoreTable%d%d%s" % (gi + 1, ei + 1, r), score_table(s["counts"], g, e)))
        infos.append((rate, r))
    keys = ", ".join(str(k) for k in ENTRIES)
    groups = ", ".join(str(k) for k in GROUPS)
    parts += [
        "",
        "// The record over one rate's tables: groups (observed classes) %s," % groups,
        "// each with the entries (candidate classes) %s; the id is the first four" % keys,
        "// bytes of the first table.",
        "VtlnInfo Record(const uint8_t* big, const uint8_t* small, const uint8_t* lengths, const uint8_t* const* runs,",
        "                const uint8_t* const (&tables)[%d][%d]) {" % (len(GROUPS), len(ENTRIES)),
        "  const uint16_t groups[%d] = {%s};" % (len(GROUPS), groups),
        "  const uint16_t entries[%d] = {%s};" % (len(ENTRIES), keys),
        "  VtlnInfo v;",
        "  v.warpMask = %d;" % WARP_MASK,
        "  v.rowsA = %d;" % ROWS_A,
        "  v.rowsB = %d;" % ROWS_B,
        "  v.cols = %d;" % COLS,
        "  v.matrixA = big;",
        "  v.matrixB = small;",
        "  v.runLengths = lengths;",
        "  v.runs = const_cast<const uint8_t**>(runs);",
        "  v.entriesPerGroup = %d;" % len(ENTRIES),
        "  v.groupCount = %d;" % len(GROUPS),
        "  for (int g = 0; g < %d; ++g) {" % len(GROUPS),
        "    v.groupKeys[g] = groups[g];",
        "    for (int e = 0; e < %d; ++e) {" % len(ENTRIES),
        "      v.entryKeys[e] = entries[e];",
        "      v.entryData[g][e] = tables[g][e];",
        "      v.entryLength[g][e] = %d;" % (ROWS_A + ROWS_B),
        "    }",
        "  }",
        "  const uint8_t* id = tables[0][0];",
        "  v.vtlnId = static_cast<uint32_t>(id[0] | id[1] << 8 | id[2] << 16) | static_cast<uint32_t>(id[3]) << 24;",
        "  return v;",
        "}",
    ]
    for rate, r in infos:
        parts.append("")
        parts.append("const uint8_t* const kScoreTables%s[%d][%d] = {" % (r, len(GROUPS), len(ENTRIES)))
        for gi in range(len(GROUPS)):
            parts.append("    {%s}," % ", ".join("pScoreTable%d%d%s" % (gi + 1, ei + 1, r) for ei in range(len(ENTRIES))))
        parts.append("};")
    parts.append("")
    parts.append("}  // namespace")
    parts.append("")
    for rate, r in infos:
        parts.append("const VtlnInfo VTLNInfo%s = Record(pBigCdbkElems%s, pSmallCdbkElems%s, pNbrIndicesInLink%s," % (r, r, r, r))
        parts.append("    ppLinkIndices%s, kScoreTables%s);" % (r, r))
    parts.append("")
    parts.append("}  // namespace orvex")
    return "\n".join(parts) + "\n"


# ---------------------------------------------------------------- training


def synthesise(work):
    """16 kHz speech of every training voice, the same text for each."""
    sys.path.insert(0, os.path.join(HERE, "speech"))
    import make_data
    text = " ".join(make_data.DIGITS + make_data.COMMANDS) + ". " + ". ".join(make_data.OOG_SENTENCES) + ". " + \
        " ".join(make_data.OOG_WORDS)
    voices = [("espeak-ng", v) for v in make_data.TRAIN_VOICES] + list(make_data.OTHER_TRAIN)
    held = set(make_data.HELD_OUT_VOICES) | {v for _, v, _ in make_data.OTHER_HELD_OUT}
    out = []
    os.makedirs(os.path.join(work, "wav"), exist_ok=True)
    for engine, voice in voices:
        assert voice not in held
        name = "%s-%s" % (engine, voice.replace("+", "_"))
        path = os.path.join(work, "wav", name + ".wav")
        if not os.path.exists(path):
            raw = path + ".syn.wav"
            if engine == "espeak-ng":
                make_data.run(["espeak-ng", "-v", voice, "-s", "165", "-w", raw, text])
            elif engine == "flite":
                make_data.run(["flite", "-voice", voice, "-t", text, "-o", raw])
            else:
                make_data.run(["text2wave", "-eval", "(voice_%s)" % voice, "-o", raw], input=text.encode())
            make_data.run(["sox", "-D", raw, "-r", "16000", "-c", "1", "-b", "16", path])
            os.remove(raw)
        out.append((name, path))
    return out


def cepstra(tool, work, voices):
    """Per rate and speaker: the c1..c12 of the four warp classes of each
    speech frame (frames x 4 x 12)."""
    import numpy as np
    feats = {rate: {} for rate in RATES}
    for name, path in voices:
        for cents in PITCH_CENTS:
            spk = "%s%+d" % (name, cents)
            for rate in RATES:
                rec = os.path.join(work, "rec", str(rate), spk + ".rec")
                if not os.path.exists(rec):
                    os.makedirs(os.path.dirname(rec), exist_ok=True)
                    raw = rec + ".raw"
                    effects = ["pitch", str(cents)] if cents else []
                    subprocess.run(["sox", "-D", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                                    "-r", str(rate), raw] + effects, check=True)
                    subprocess.run([tool, str(rate), raw, rec], check=True)
                    os.remove(raw)
                d = np.fromfile(rec, dtype=np.uint8).reshape(-1, RECORD)
                c = d[:, 1:].copy().view("<i2").reshape(-1, 4, 13)[:, :, 1:].astype(np.float64)
                feats[rate][spk] = c[d[:, 0] > SPEECH_PROB]
    return feats


def nearest(x, c):
    import numpy as np
    d = (x * x).sum(1)[:, None] - 2 * x @ c.T + (c * c).sum(1)[None, :]
    i = d.argmin(1)
    return i, np.maximum(d[np.arange(len(x)), i], 0)


def kmeans(x, k, rng, rounds=20):
    import numpy as np
    # k-means++ start
    c = [x[rng.integers(len(x))]]
    d = ((x - c[0]) ** 2).sum(1)
    for _ in range(1, k):
        c.append(x[rng.choice(len(x), p=d / d.sum())])
        d = np.minimum(d, ((x - c[-1]) ** 2).sum(1))
    c = np.array(c)
    for _ in range(rounds):
        i, _ = nearest(x, c)
        for j in range(k):
            m = x[i == j]
            if len(m):
                c[j] = m.mean(0)
    return c


def label(speakers, rng):
    import numpy as np
    names = sorted(speakers)
    labels = {s: 1 for s in names}
    for _ in range(LABEL_ROUNDS):
        pooled = np.concatenate([speakers[s][:, WARP_INDEX[labels[s]]] for s in names])
        sub = pooled[rng.choice(len(pooled), min(len(pooled), 40000), replace=False)]
        cb = kmeans(sub, LABEL_CODEBOOK, rng)
        new = {}
        for s in names:
            dist = [nearest(speakers[s][:, WARP_INDEX[g]], cb)[1].mean() for g in GROUPS]
            new[s] = GROUPS[int(np.argmin(dist))]
        if new == labels:
            break
        labels = new
    return labels


def codes(x, a, b, runs):
    import numpy as np
    ib, db = nearest(x, b)
    da = (x * x).sum(1)[:, None] - 2 * x @ a.T + (a * a).sum(1)[None, :]
    allowed = np.zeros((len(b), len(a)), bool)
    for r, run in enumerate(runs):
        allowed[r, run] = True
    da = np.where(allowed[ib], da, np.inf)
    ia = da.argmin(1)
    return np.where(da[np.arange(len(x)), ia] < db, ia, ROWS_A + ib)


def train_rate(speakers, rng):
    import numpy as np
    labels = label(speakers, rng)
    names = sorted(speakers)
    pooled = np.concatenate([speakers[s][:, WARP_INDEX[g]] for s in names for g in GROUPS])
    sub = pooled[rng.choice(len(pooled), min(len(pooled), 120000), replace=False)]
    b = np.round(kmeans(sub, ROWS_B, rng))
    a = np.round(kmeans(sub, ROWS_A, rng))
    # Each A row in the run of its nearest B row, and of its second nearest
    # when that is almost as near.
    da = ((a[:, None, :] - b[None, :, :]) ** 2).sum(2)
    order = da.argsort(1)
    runs = [[] for _ in range(ROWS_B)]
    for i in range(ROWS_A):
        r1, r2 = order[i, 0], order[i, 1]
        runs[r1].append(i)
        if da[i, r2] <= RUN_OVERLAP * RUN_OVERLAP * da[i, r1]:
            runs[r2].append(i)
    counts = {}
    for g in GROUPS:
        for w in ENTRIES:
            c = np.zeros(ROWS_A + ROWS_B, np.int64)
            for s in names:
                if labels[s] == w:
                    c += np.bincount(codes(speakers[s][:, WARP_INDEX[g]], a, b, runs), minlength=ROWS_A + ROWS_B)
            counts["%d,%d" % (g, w)] = [int(v) for v in c]
    exact = nearest(sub[:5000], a)[0]
    found = codes(sub[:5000], a, b, runs)
    print("  exact nearest found for %.1f%% of frames" % (100.0 * (found == exact).mean()))
    hist = {g: sum(1 for s in names if labels[s] == g) for g in GROUPS}
    print("  speakers per class:", hist)
    return {"matrixA": [[int(v) for v in row] for row in a], "matrixB": [[int(v) for v in row] for row in b],
            "runs": [[int(v) for v in run] for run in runs], "counts": counts,
            "labels": {s: labels[s] for s in names}}


def train(argv):
    import numpy as np
    tool = argv[argv.index("--tool") + 1]
    work = argv[argv.index("--work") + 1]
    voices = synthesise(work)
    feats = cepstra(tool, work, voices)
    stats = {}
    for rate in RATES:
        print("%d Hz: %d speakers, %d frames" % (rate, len(feats[rate]), sum(len(v) for v in feats[rate].values())))
        stats[str(rate)] = train_rate(feats[rate], np.random.default_rng(SEED + rate))
    with open(STATS, "w") as f:
        json.dump(stats, f, separators=(",", ":"), sort_keys=True)
        f.write("\n")
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "train":
        sys.exit(train(sys.argv[1:]))
    sys.exit(table_source.main(sys.argv, render, __doc__))
