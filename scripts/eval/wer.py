#!/usr/bin/env python3
"""Word error rate by edit distance, for any engine's words.

    wer.py REFS HYPS

REFS and HYPS are text files of lines "WAV<TAB>word word ...": the words
that were said and the words an engine gave. Prints one line per file
(reference, hypothesis, substitutions, deletions, insertions) and the
total word error rate: (S + D + I) / reference words. A file missing from
HYPS counts as all deletions.
"""
import sys


def align(ref, hyp):
    """(substitutions, deletions, insertions) of the best alignment."""
    n, m = len(ref), len(hyp)
    # cost[i][j] = (errors, S, D, I) for ref[:i] against hyp[:j]
    cost = [[None] * (m + 1) for _ in range(n + 1)]
    cost[0][0] = (0, 0, 0, 0)
    for i in range(1, n + 1):
        cost[i][0] = (i, 0, i, 0)
    for j in range(1, m + 1):
        cost[0][j] = (j, 0, 0, j)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            e, s, d, ins = cost[i - 1][j - 1]
            same = ref[i - 1] == hyp[j - 1]
            best = (e + (0 if same else 1), s + (0 if same else 1), d, ins)
            e, s, d, ins = cost[i - 1][j]
            best = min(best, (e + 1, s, d + 1, ins))
            e, s, d, ins = cost[i][j - 1]
            best = min(best, (e + 1, s, d, ins + 1))
            cost[i][j] = best
    return cost[n][m][1:]


def read(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, _, words = line.partition("\t")
            out[name] = words.split()
    return out


def score(refs, hyps):
    """Totals (reference words, S, D, I) and per-file rows."""
    rows, total = [], [0, 0, 0, 0]
    for name, ref in refs.items():
        s, d, i = align(ref, hyps.get(name, []))
        rows.append((name, " ".join(ref), " ".join(hyps.get(name, [])), s, d, i))
        for k, v in enumerate((len(ref), s, d, i)):
            total[k] += v
    return total, rows


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    total, rows = score(read(argv[1]), read(argv[2]))
    for name, ref, hyp, s, d, i in rows:
        print(f"{name}\t{ref}\t{hyp}\tS={s} D={d} I={i}")
    words, s, d, i = total
    rate = (s + d + i) / words if words else 0.0
    print(f"total: {words} words, S={s} D={d} I={i}, WER {100 * rate:.2f}%")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
