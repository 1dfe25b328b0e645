#!/usr/bin/env python3
"""Designs the mel filterbanks of the front end and writes them as C++ tables.

For each rate and warp class a bank of F triangular filters on the 129 bins
of a 256-point spectrum (bin j at j x rate / 256 Hz):

- centres evenly spaced on the mel scale m(f) = 2595 log10(1 + f / 700), from
  the neutral bank's lowest to its highest centre (CENTRES below); filter i
  rises from m_i - k x step to its centre and falls to m_i + k x step, so that
  with k = 1 its feet are its neighbours' centres;
- the male, female and child banks scale every frequency of the neutral one
  by 0.95, 1.04 and 1.25; bins past 128 are cut, which can leave a filter
  short or empty;
- a filter keeps the bins strictly inside its feet; its weights are the
  triangle's values scaled to add up to 256 over the whole triangle (a filter
  cut at the top keeps the weights below the cut), rounded, at least 1, and
  never adding up to more than 256 (the largest gives up any excess), so that
  a sum of 24-bit powers times the weights stays within 32 bits;
- its right shift is the largest s with n x 2^s <= 32, n its length before
  any cut (0 when empty): the
  narrow low filters keep their precision while the effective weight
  (256 / 2^s) grows with the width, about as for filters of equal height;
  filters of 17 bins and more are not shifted.

The spacing, shift rule and endpoints were found with
scripts/search_table_designs.py; they place every neutral last filter where
it is known to be. The rest of what the banks are known by is written over the
design: the neutral first filter of each rate (KNOWN_FIRST), and the size of
each bank (KNOWN_COUNTS), which sets the width factor k of the bank (its
neutral first and last filters keep k = 1), the k nearest to 1 that gives
the bank its size.

  gen_mel_tables.py OUT.cpp      writes the table source
  gen_mel_tables.py --check CPP  exits 1 when CPP differs from a fresh run
"""
import math
import sys

import table_source

TOP_BIN = 128
BINS = TOP_BIN + 1
WEIGHT_SUM = 256
# A filter of n bins is shifted right by the largest s with n x 2^s <= 32.
SHIFT_SPAN = 32
WARPS = (("Neutral", 1.0), ("Male", 0.95), ("Female", 1.04), ("Child", 1.25))
# rate suffix, rate, filters, lowest and highest neutral centre (Hz). Each
# range puts the neutral last filter where it is known to be; at 16000 Hz the
# lowest centre, 222.5 Hz, also makes the design's first filter the known one
# but for one unit (107, 149 for 106, 149). At 8000 and 11000 Hz no mel-spaced
# triangle gives the known first filter's shape, which is written over it.
CENTRES = (("8", 8000, 24, 326.5, 3430.0), ("11", 11000, 30, 230.0, 5126.0), ("16", 16000, 34, 222.5, 7446.0))
# Neutral first filter per rate: start bin, weights, shift.
KNOWN_FIRST = {"8": (9, [5, 74, 125, 51], 3), "11": (4, [9, 141, 105, 1], 3), "16": (3, [106, 149], 4)}
# Neutral last filter per rate: start bin, length.
KNOWN_LAST = {"8": (102, 17), "11": (111, 18), "16": (111, 18)}
# Coefficients per bank: neutral, male, female, child.
KNOWN_COUNTS = {"8": (213, 209, 227, 235), "11": (251, 236, 254, 255), "16": (253, 255, 256, 257)}


def mel(f):
    return 2595 * math.log10(1 + f / 700)


def inv_mel(m):
    return 700 * (10 ** (m / 2595) - 1)


def triangle_filter(fs, m_left, m_centre, m_right, warp):
    """(start, weights, full length) of one filter; feet and centre in mel.
    The weights are scaled over the whole triangle, so that a filter cut at
    the top bin keeps the weights it has below it."""
    left, centre, right = (inv_mel(m) * warp * 256 / fs for m in (m_left, m_centre, m_right))
    bins, tri = [], []
    for j in range(int(math.floor(left)) + 1, int(math.ceil(right))):
        if left < j < right:
            bins.append(j)
            tri.append((j - left) / (centre - left) if j <= centre else (right - j) / (right - centre))
    total = sum(tri)
    weights = [max(1, int(math.floor(WEIGHT_SUM * t / total + 0.5))) for t in tri]
    while sum(weights) > WEIGHT_SUM:
        weights[weights.index(max(weights))] -= 1
    kept = [(j, w) for j, w in zip(bins, weights) if j <= TOP_BIN]
    return (kept[0][0] if kept else 0), [w for _, w in kept], len(bins)


def filters(rate, fs, count, lo, hi, warp, k, pin):
    m_lo, m_hi = mel(lo), mel(hi)
    step = (m_hi - m_lo) / (count - 1)
    out = []
    for i in range(count):
        m = m_lo + i * step
        kk = 1.0 if pin and i in (0, count - 1) else k
        out.append(triangle_filter(fs, m - kk * step, m, m + kk * step, warp))
    if pin:
        start, weights, _ = KNOWN_FIRST[rate]
        out[0] = (start, list(weights), len(weights))
        assert (out[-1][0], len(out[-1][1])) == KNOWN_LAST[rate], (rate, out[-1][0], len(out[-1][1]))
    return out


def bank(rate, fs, count, lo, hi, warp, known_count, pin):
    """The filters whose width factor, nearest to 1, gives the known size."""
    for step in range(0, 4000):
        for k in ((1 + step / 10000.0,) if step == 0 else (1 + step / 10000.0, 1 - step / 10000.0)):
            f = filters(rate, fs, count, lo, hi, warp, k, pin)
            if sum(len(w) for _, w, _ in f) == known_count:
                return f
    raise SystemExit("no width factor gives the %s Hz bank %d coefficients" % (rate, known_count))


def shift(length):
    """The largest s with length x 2^s <= SHIFT_SPAN; 0 for an empty filter."""
    s = 0
    while length and (length << (s + 1)) <= SHIFT_SPAN:
        s += 1
    return s


def banks():
    out = []
    for rate, fs, count, lo, hi in CENTRES:
        for (name, warp), known in zip(WARPS, KNOWN_COUNTS[rate]):
            pin = warp == 1.0
            f = bank(rate, fs, count, lo, hi, warp, known, pin)
            sh = [shift(n) for _, _, n in f]
            if pin:
                assert sh[0] == KNOWN_FIRST[rate][2], (rate, sh[0])
            assert all(sum(w) <= WEIGHT_SUM for _, w, _ in f)
            assert all(s + len(w) <= BINS for s, w, _ in f)
            out.append((rate, name, f, sh))
    return out


def emit(lines, name, values, per_line=12):
    lines.append("const uint16_t %s[%d] = {" % (name, len(values)))
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    lines.append("")


def render():
    lines = [
        "// Mel filterbanks of the front end, written by scripts/gen_mel_tables.py;",
        "// do not edit by hand.",
        '#include "frontend/blocks/fx_blocks.h"',
        "",
        "namespace orvex {",
        "",
    ]
    for rate, name, f, sh in banks():
        emit(lines, "p%sMelCoeff_fs_%s" % (name, rate), [v for _, w, _ in f for v in w])
        emit(lines, "pScaleOf%sMelCoeff_fs_%s" % (name, rate), sh)
        emit(lines, "pStartIndxOf%sMelCoeff_fs_%s" % (name, rate), [s for s, _, _ in f])
        emit(lines, "pLengthOf%sMelCoeff_fs_%s" % (name, rate), [len(w) for _, w, _ in f])
    lines.append("}  // namespace orvex")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.exit(table_source.main(sys.argv, render, __doc__))
