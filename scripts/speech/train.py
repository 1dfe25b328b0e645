#!/usr/bin/env python3
"""Trains the command model from make_data.py's speech and asr-features frames.

    train.py --data DIR --features FEATDIR --out MODEL.txt [--mixtures 8]
             [--passes 5] [--scale N|auto] [--split train] [--seed S]

FEATDIR holds asr-features' 39 normalised bytes per frame (NAME.feat) for
every utterance of DIR/utterances.tsv. The model is the scorer's simplest:
Euclidean, one stream, 24 feature bytes, spherical Gaussians whose cost is
(80 w + sum (f - m)^2) >> 4, a mixture per tied state with w = round(-5.77 ln c);
context-independent left-to-right HMMs of three states per unit (silence
"#" too; a diphthong is two units, its halves), one state for the pause "," and for the garbage unit "?".

  1. flat start: each utterance's frames split evenly over the states of
     "# units... #", single Gaussians in the 39-byte space;
  2. Viterbi re-estimation (self-loop or next state, no transition costs)
     with the engine's distance;
  3. LDA from the aligned frames (classes are the tied states): 24 rows,
     scaled so that the within-class variance is about 231 per dimension
     (one nat of cost in the engine's units), centred at 128; rows in i16
     at product shift 8, applied exactly as the back end applies them, the
     clipped bytes counted;
  4. Viterbi re-estimation in the 24-byte space through the state costs the
     packed model gives in the engine (engine_costs), splitting every
     state's mixture 1, 2, 4, 8 with a few passes at each size. The cost
     scale is given (--scale) or chosen on the single Gaussians (auto: the
     finest at which at most 0.1% of the aligned frames reach the top cost
     1020); the costs that reach the top in the end are reported and kept
     in a comment of the output.

  5. the garbage models that confidences are measured against: a speech
     mixture of --garbage-mixtures components (up to the scorer's 255) from
     every frame of the training set, the speech and the pauses around it
     (a hypothesis is measured against it over all its frames), and a noise
     mixture of as many from every frame aligned to silence (the pauses,
     the noise around the speech); each grown by splitting the components
     that won the most frames and re-estimated on the frames each component
     wins (at most --garbage-frames frames of each, taken evenly).

The output is a text file (the intermediate that tools/ packs into a model
stream; see write_model for its lines).
"""
import argparse
import math
import os
import sys

import numpy as np

IN_DIMS = 39
DIMS = 24
STATES_PER_UNIT = 3
# Spherical variance per dimension that makes (f - m)^2 / 16 one nat: the
# engine's cost has about 28.85 units per nat.
TARGET_VAR = 231.0
BIG = 1 << 40
# The Euclidean scorer's sum of component costs: an empty sum, the
# corrections of a log-add by the difference of its operands, and the
# scaling of a state's cost into 0..1020 (the packed model's score bias and
# distance scale).
EMPTY = 0x1000000
LOGADD = [20] * 11 + [15] * 13 + [10] * 19 + [5] * 33
SCORE_BIAS, DIST_SCALE, MULTIPLIER, MAX_COST = 10, 2, 3670, 1020
# The share of aligned frames that may cost the most when the scale is chosen.
CLAMP_LIMIT = 0.001


def read_utterances(data, split):
    rows = []
    with open(os.path.join(data, "utterances.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            r = line.rstrip("\n").split("\t")
            if split is None or r[1] == split:
                rows.append({"name": r[0], "split": r[1], "words": r[2].split(), "units": r[3].split("|")})
    return rows


def read_frames(featdir, name, dims):
    raw = np.fromfile(os.path.join(featdir, name + ".feat"), dtype=np.uint8)
    if raw.size % dims:
        raise SystemExit(f"train: {name}.feat is not a whole number of {dims}-byte frames")
    return raw.reshape(-1, dims).astype(np.int64)


def state_sequence(units, unit_index):
    """Tied-state indices of "# u1 u2 ... #" (three states per unit)."""
    seq = []
    for u in ["#"] + list("".join(units)) + ["#"]:
        base = unit_index[u] * STATES_PER_UNIT
        seq.extend(range(base, base + STATES_PER_UNIT))
    return seq


def state_costs(frames, means, weights):
    """The engine's cost of every frame for every state: per component
    (80 w + sum (f - m)^2) >> 4, the best component (Viterbi over them).
    means: list per state of (n, D) arrays; returns (T, S) and the best
    component index (T, S)."""
    T = frames.shape[0]
    S = len(means)
    cost = np.empty((T, S), dtype=np.int64)
    best = np.empty((T, S), dtype=np.int64)
    for s in range(S):
        d = ((frames[:, None, :] - means[s][None, :, :]) ** 2).sum(axis=2)
        c = (80 * weights[s][None, :] + d) >> 4
        best[:, s] = c.argmin(axis=1)
        cost[:, s] = c.min(axis=1)
    return cost, best


def engine_costs(frames, means, weights, bias=SCORE_BIAS, scale=DIST_SCALE):
    """The packed model's cost of every frame (rows) for every state, as the
    engine's Euclidean scorer at level 0 computes it: per component
    (80 w + sum (f - m)^2) >> 4, log-added over the components from an empty
    sum, then ((acc + bias) * 3670) >> (scale + 14) within 0..1020."""
    table = np.array(LOGADD + [0], dtype=np.int64)
    out = np.empty((frames.shape[0], len(means)), dtype=np.int64)
    for s, (m, w) in enumerate(zip(means, weights)):
        x = (80 * np.asarray(w, dtype=np.int64)[None, :] +
             ((frames[:, None, :] - np.asarray(m, dtype=np.int64)[None, :, :]) ** 2).sum(axis=2)) >> 4
        acc = np.full(frames.shape[0], EMPTY, dtype=np.int64)
        for j in range(x.shape[1]):
            diff = np.abs(acc - x[:, j])
            low = np.minimum(acc, x[:, j])
            acc = np.where(diff >= len(LOGADD), low, low - table[np.minimum(diff, len(LOGADD))])
        out[:, s] = np.clip(((acc + bias) * MULTIPLIER) >> (scale + 14), 0, MAX_COST)
    return out


def read_costs(path):
    """The intermediate's cost bias and scale (the packer's defaults when
    it has no costs line)."""
    for line in open(path):
        f = line.split()
        if f and f[0] == "costs":
            return int(f[1]), int(f[2])
    return SCORE_BIAS, DIST_SCALE


def clamps(feats, paths, means_q, weights, bias, scale):
    """How many frames cost the most (MAX_COST) in the state they are
    aligned to, and how many (frame, state) costs are clamped there at all."""
    aligned, everywhere, cells = 0, 0, 0
    for f, p in zip(feats, paths):
        c = engine_costs(f, means_q, weights, bias, scale)
        aligned += int((c[np.arange(f.shape[0]), p] >= MAX_COST).sum())
        everywhere += int((c >= MAX_COST).sum())
        cells += c.size
    return aligned, everywhere, cells


def choose_scale(feats, paths, means_q, weights, bias):
    """The finest scale (the most cost units per nat) at which at most
    CLAMP_LIMIT of the aligned frames hit the top of the cost range."""
    frames = sum(f.shape[0] for f in feats)
    for scale in range(0, 8):
        aligned, _, _ = clamps(feats, paths, means_q, weights, bias, scale)
        print(f"train: scale {scale}: {aligned} of {frames} aligned frames at the top cost")
        if aligned <= CLAMP_LIMIT * frames:
            return scale
    return 8


def read_model(path):
    """The intermediate's LDA (matrix, bias), means and weights per state
    (the garbage mixtures are read_garbage's)."""
    rows, means, weights = [], [], []
    in_state = False
    for line in open(path):
        f = line.split()
        if not f or f[0].startswith("#"):
            continue
        if f[0] == "row":
            rows.append([int(v) for v in f[1:]])
        elif f[0] == "state":
            means.append([])
            weights.append([])
            in_state = True
        elif f[0] == "garbage":
            in_state = False  # its components are read_garbage's
        elif f[0] == "comp" and in_state:
            weights[-1].append(int(f[1]))
            means[-1].append([int(v) for v in f[2:]])
    r = np.array(rows, dtype=np.int64)
    return r[:, :-1], r[:, -1], [np.array(m, dtype=np.int64) for m in means], weights


def viterbi(cost, seq):
    """Best left-to-right path through seq (self-loop or next, starting in
    the first state and ending in the last); the state index per frame."""
    T, N = cost.shape[0], len(seq)
    if T < N:
        return None
    c = cost[:, seq]
    score = np.full(N, BIG, dtype=np.int64)
    score[0] = c[0, 0]
    back = np.zeros((T, N), dtype=np.int8)
    for t in range(1, T):
        stay = score
        move = np.concatenate(([BIG], score[:-1]))
        take = move < stay
        back[t] = take
        score = np.where(take, move, stay) + c[t]
    if score[-1] >= BIG:
        return None
    path = np.empty(T, dtype=np.int64)
    j = N - 1
    for t in range(T - 1, -1, -1):
        path[t] = seq[j]
        if back[t, j]:
            j -= 1
    return path


def flat_alignment(T, seq):
    return np.array([seq[min(len(seq) - 1, t * len(seq) // T)] for t in range(T)], dtype=np.int64)


def estimate(frames_list, paths, S, dims, old_means=None):
    sums = np.zeros((S, dims))
    counts = np.zeros(S)
    for f, p in zip(frames_list, paths):
        np.add.at(sums, p, f)
        np.add.at(counts, p, 1)
    means = []
    for s in range(S):
        if counts[s] > 0:
            means.append((sums[s] / counts[s])[None, :])
        elif old_means is not None:
            means.append(old_means[s][:1].astype(float))
        else:
            means.append(np.full((1, dims), 128.0))
    return means, counts


def to_weights(counts):
    c = counts / max(1.0, counts.sum())
    return np.array([min(255, max(0, int(round(-5.77 * math.log(max(x, 1e-12)))))) for x in c], dtype=np.int64)


def quantise(means):
    return [np.clip(np.rint(m), 0, 255).astype(np.int64) for m in means]


# The work of align_all's processes: set before they are forked.
_ALIGN = None
JOBS = 1


def _align_one(i):
    frames_list, seqs, means_q, weights, engine, bias, scale = _ALIGN
    f, seq = frames_list[i], seqs[i]
    cost, best = state_costs(f, means_q, weights)
    if engine:
        cost = engine_costs(f, means_q, weights, bias, scale)
    p = viterbi(cost, seq)
    failed = p is None
    if failed:
        p = flat_alignment(f.shape[0], seq)
    return p, best[np.arange(f.shape[0]), p], int(cost[np.arange(f.shape[0]), p].sum()), failed


def align_all(frames_list, seqs, means_q, weights, engine=False, bias=SCORE_BIAS, scale=DIST_SCALE):
    """Viterbi paths (with engine: through the packed model's own state
    costs), and the best component of each frame on its path. Utterances
    are aligned one by one, in JOBS processes: the result is the same."""
    global _ALIGN
    _ALIGN = (frames_list, seqs, means_q, weights, engine, bias, scale)
    if JOBS > 1:
        import multiprocessing
        with multiprocessing.get_context("fork").Pool(JOBS) as pool:
            out = pool.map(_align_one, range(len(frames_list)), chunksize=16)
    else:
        out = [_align_one(i) for i in range(len(frames_list))]
    _ALIGN = None
    return [o[0] for o in out], [o[1] for o in out], sum(o[2] for o in out), sum(o[3] for o in out)


def reestimate_mixtures(frames_list, paths, comps, means, S):
    """New means and weights of every component from the frames it won."""
    new_means, new_weights = [], []
    for s in range(S):
        n = means[s].shape[0]
        sums = np.zeros_like(means[s], dtype=float)
        cnt = np.zeros(n)
        for f, p, c in zip(frames_list, paths, comps):
            sel = p == s
            if sel.any():
                np.add.at(sums, c[sel], f[sel])
                np.add.at(cnt, c[sel], 1)
        m = means[s].astype(float).copy()
        live = cnt > 0
        m[live] = sums[live] / cnt[live][:, None]
        new_means.append(m)
        new_weights.append(to_weights(cnt + 0.5))
    return new_means, new_weights


def split(means, rng):
    out = []
    for m in means:
        eps = rng.normal(0.0, 3.0, size=m.shape)
        out.append(np.vstack([m + eps, m - eps]))
    return out


def cheapest(frames, means, weights):
    """The component of each frame that costs the least: (80 w + d) >> 4,
    d the squared distance, computed as |f|^2 - 2 f.m + |m|^2."""
    d = (frames ** 2).sum(axis=1)[:, None] - 2 * frames @ means.T + (means ** 2).sum(axis=1)[None, :]
    return ((80 * weights[None, :] + d) >> 4).argmin(axis=1)


def train_mixture(frames, size, passes, rng):
    """A mixture of size components for the engine's spherical cost: split
    from the mean (doubling, the last step splitting only the components
    that won the most frames), each pass assigning every frame to its
    cheapest component and re-estimating means and weights."""
    means = [frames.mean(axis=0)[None, :]]
    weights = np.zeros(1, dtype=np.int64)
    cnt = np.array([float(frames.shape[0])])
    n = 1
    while True:
        for _ in range(passes):
            q = quantise(means)[0]
            win = np.concatenate([cheapest(frames[i:i + 4096], q, weights) for i in range(0, frames.shape[0], 4096)])
            cnt = np.bincount(win, minlength=n).astype(float)
            sums = np.zeros((n, frames.shape[1]))
            np.add.at(sums, win, frames)
            m = means[0].copy()
            live = cnt > 0
            m[live] = sums[live] / cnt[live][:, None]
            means = [m]
            weights = to_weights(cnt + 0.5)
        if n >= size:
            break
        grow = np.sort(np.argsort(-cnt, kind="stable")[:min(n, size - n)])
        eps = rng.normal(0.0, 3.0, size=(grow.size, frames.shape[1]))
        m = means[0].copy()
        m[grow] += eps
        means = [np.vstack([m, means[0][grow] - eps])]
        weights = np.concatenate([weights, weights[grow]])
        cnt = np.concatenate([cnt, cnt[grow]])
        n += grow.size
    return quantise(means)[0], weights


def garbage_frames(feats, paths, silence_states, limit):
    """Every frame (speech and the pauses around it) and the frames aligned
    to silence (noise), each at most limit of them, taken evenly."""
    speech = np.vstack(feats)
    noise = np.vstack([f[np.isin(p, silence_states)] for f, p in zip(feats, paths)])

    def even(x):
        return x if x.shape[0] <= limit else x[np.linspace(0, x.shape[0] - 1, limit).astype(np.int64)]
    return even(speech), even(noise)


def read_garbage(path):
    """The intermediate's garbage mixtures: name -> (means, weights)."""
    out, name = {}, None
    for line in open(path):
        f = line.split()
        if not f or f[0].startswith("#"):
            continue
        if f[0] == "garbage":
            name = f[1]
            out[name] = ([], [])
        elif f[0] == "state":
            name = None
        elif f[0] == "comp" and name is not None:
            out[name][1].append(int(f[1]))
            out[name][0].append([int(v) for v in f[2:]])
    return {k: (np.array(m, dtype=np.int64), w) for k, (m, w) in out.items()}


def lda(frames_list, paths, S):
    X = np.vstack(frames_list).astype(float)
    y = np.concatenate(paths)
    mu = X.mean(axis=0)
    Sw = np.zeros((IN_DIMS, IN_DIMS))
    Sb = np.zeros((IN_DIMS, IN_DIMS))
    for s in range(S):
        Xs = X[y == s]
        if len(Xs) < 2:
            continue
        ms = Xs.mean(axis=0)
        Sw += (Xs - ms).T @ (Xs - ms)
        Sb += len(Xs) * np.outer(ms - mu, ms - mu)
    Sw /= len(X)
    Sb /= len(X)
    Sw += np.eye(IN_DIMS) * 1e-3 * np.trace(Sw) / IN_DIMS
    import scipy.linalg
    vals, vecs = scipy.linalg.eigh(Sb, Sw)
    order = np.argsort(vals)[::-1][:DIMS]
    W = vecs[:, order].T  # (24, 39), within-class covariance I
    W *= math.sqrt(TARGET_VAR)
    # Rows at product shift 8; the bias centres each output at 128.
    M = np.rint(W * 256).astype(np.int64)
    if np.abs(M).max() > 32767:
        raise SystemExit("train: an LDA coefficient does not fit 16 bits")
    bias = np.rint(128 - (M @ mu) / 256).astype(np.int64)
    if np.abs(bias).max() > 32767:
        raise SystemExit("train: an LDA bias does not fit 16 bits")
    return M, bias


def apply_lda(frames, M, bias):
    """The back end's LDA: clamp(bias + (sum m x >> 8)) per row."""
    s = frames @ M.T  # int64, exact
    v = bias[None, :] + (s >> 8)
    clipped = int(((v < 0) | (v > 255)).sum())
    return np.clip(v, 0, 255), clipped


def write_model(path, units, symbols, M, bias, means_q, weights, clipped, total_bytes, costs, clamp_report,
                garbage=()):
    """Lines of the intermediate:
      orvex-command-model 1
      dims D
      costs BIAS SCALE            (a state's cost: ((sum + BIAS) * 3670) >> (SCALE + 14))
      unit SYMBOL STATES          (in order; tied states are numbered by unit, then state)
      lda ROWS COLS PRODUCTSHIFT OUTPUTSHIFT
      row V1 ... VCOLS            (ROWS lines, the bias last)
      state INDEX COMPONENTS
      comp WEIGHT M1 ... MD       (COMPONENTS lines after each state line)
      garbage NAME COMPONENTS     (speech, noise; their comp lines following)
    """
    with open(path, "w") as f:
        f.write("orvex-command-model 1\n")
        f.write(f"# LDA output bytes clipped in training: {clipped} of {total_bytes}\n")
        f.write(f"# {clamp_report}\n")
        f.write(f"dims {DIMS}\n")
        f.write(f"costs {costs[0]} {costs[1]}\n")
        for u in units:
            f.write(f"unit {u} {STATES_PER_UNIT}\n")
        f.write(f"lda {DIMS} {IN_DIMS + 1} 8 0\n")
        for r in range(DIMS):
            f.write("row " + " ".join(str(int(v)) for v in M[r]) + f" {int(bias[r])}\n")
        for s, (m, w) in enumerate(zip(means_q, weights)):
            f.write(f"state {s} {m.shape[0]}\n")
            for g in range(m.shape[0]):
                f.write(f"comp {int(w[g])} " + " ".join(str(int(v)) for v in m[g]) + "\n")
        for name, m, w in garbage:
            f.write(f"garbage {name} {m.shape[0]}\n")
            for g in range(m.shape[0]):
                f.write(f"comp {int(w[g])} " + " ".join(str(int(v)) for v in m[g]) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True)
    ap.add_argument("--features", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--split", default="train")
    ap.add_argument("--mixtures", type=int, default=8)
    ap.add_argument("--passes", type=int, default=5)
    ap.add_argument("--scale", default="2",
                    help="the cost scale (0..8), or auto: the finest that keeps the aligned frames' costs in range")
    ap.add_argument("--seed", type=int, default=56)
    ap.add_argument("--garbage-mixtures", type=int, default=255,
                    help="components of each garbage model (up to 255; 0: none)")
    ap.add_argument("--garbage-frames", type=int, default=200000)
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1),
                    help="processes that align the utterances (the model is the same for any number)")
    a = ap.parse_args()
    global JOBS
    JOBS = max(1, a.jobs)
    if not 0 <= a.garbage_mixtures <= 255:
        raise SystemExit("train: --garbage-mixtures takes 0 to 255")
    rng = np.random.default_rng(a.seed)

    symbols = []
    with open(os.path.join(a.data, "units.tsv")) as f:
        # A phoneme's units: one symbol, or two for a diphthong split in halves.
        symbols = [c for line in f if line.strip() for c in line.split("\t")[0]]
    units = ["#"] + symbols
    unit_index = {u: i for i, u in enumerate(units)}
    S = len(units) * STATES_PER_UNIT
    rows = read_utterances(a.data, a.split)
    raw = [read_frames(a.features, r["name"], IN_DIMS) for r in rows]
    seqs = [state_sequence(r["units"], unit_index) for r in rows]
    print(f"train: {len(rows)} utterances, {sum(len(x) for x in raw)} frames, {len(units)} units, {S} states")

    # 1-2: flat start and Viterbi in the normalised space.
    paths = [flat_alignment(f.shape[0], q) for f, q in zip(raw, seqs)]
    means, counts = estimate(raw, paths, S, IN_DIMS)
    zero = [np.zeros(1, dtype=np.int64)] * S
    for it in range(a.passes + 1):
        paths, _, total, failed = align_all(raw, seqs, [m.astype(np.int64) for m in quantise(means)], zero)
        means, counts = estimate(raw, paths, S, IN_DIMS, means)
        print(f"train: 39-byte pass {it}: cost {total}, {failed} unaligned")

    # 3: LDA from the aligned frames.
    M, lda_bias = lda(raw, paths, S)
    feats, clipped, total_bytes = [], 0, 0
    for f in raw:
        g, c = apply_lda(f, M, lda_bias)
        feats.append(g)
        clipped += c
        total_bytes += g.size
    print(f"train: LDA clipped {clipped} of {total_bytes} bytes ({100.0 * clipped / max(1, total_bytes):.2f}%)")

    # 4: mixtures 1, 2, 4, ... in the 24-byte space, at a cost scale chosen
    # on the single Gaussians.
    means, counts = estimate(feats, paths, S, DIMS)
    weights = [np.zeros(1, dtype=np.int64) for _ in range(S)]
    bias = SCORE_BIAS
    scale = choose_scale(feats, paths, quantise(means), weights, bias) if a.scale == "auto" else int(a.scale)
    print(f"train: cost bias {bias}, scale {scale}")
    size = 1
    while True:
        for it in range(a.passes):
            paths, comps, total, failed = align_all(feats, seqs, quantise(means), weights, engine=True, bias=bias,
                                                    scale=scale)
            means, weights = reestimate_mixtures(feats, paths, comps, means, S)
            print(f"train: {size} components, pass {it}: cost {total}, {failed} unaligned")
        if size * 2 > a.mixtures:
            break
        means = split(means, rng)
        weights = [np.concatenate([w, w]) for w in weights]
        size *= 2
    aligned, everywhere, cells = clamps(feats, paths, quantise(means), weights, bias, scale)
    report = (f"costs at the top ({MAX_COST}): {aligned} of {sum(f.shape[0] for f in feats)} aligned frames, "
              f"{everywhere} of {cells} frame-state pairs")
    print(f"train: {report}")
    garbage = []
    if a.garbage_mixtures > 0:
        speech, noise = garbage_frames(feats, paths, list(range(STATES_PER_UNIT)), a.garbage_frames)
        for name, frames in (("speech", speech), ("noise", noise)):
            gm, gw = train_mixture(frames, a.garbage_mixtures, a.passes, rng)
            garbage.append((name, gm, gw))
            print(f"train: garbage model {name}: {gm.shape[0]} components from {frames.shape[0]} frames")
    write_model(a.out, units, symbols, M, lda_bias, quantise(means), weights, clipped, total_bytes, (bias, scale), report,
                garbage)
    print(f"train: wrote {a.out}")


if __name__ == "__main__":
    main()
