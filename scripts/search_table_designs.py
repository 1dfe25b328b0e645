#!/usr/bin/env python3
"""Tries design variants of the subsampler's low-pass filters and of the mel
filterbanks, and prints how many of the values the tables are known by each
variant reproduces. The generators (gen_subsampler_tables.py,
gen_mel_tables.py) use the variants this search found best.

  search_table_designs.py            both searches
  search_table_designs.py filters    the low-pass filters only
  search_table_designs.py mel        the filterbanks only

Low-pass filters, known by their centre value and first six values (seven per
table): equiripple and least-squares designs with the pass and stop edges at
0.45 and 0.55 of the output rate, windowed sincs with fixed windows and a
common cut-off, and a Kaiser-windowed sinc whose cut-off, beta and gain are
fitted to each table.

Filterbanks, known per rate by the neutral first filter (start, length) and
last filter (start, length) and the sizes of the four banks (eight values per
rate): mel-spaced triangles whose feet are the neighbours' centres, with the
lowest and highest centre taken from the rough centre range or searched so
that the last filter falls where it is known to be.

Needs numpy and scipy (Debian: python3-numpy, python3-scipy).
"""
import sys

import numpy as np
from scipy import optimize, signal

import gen_mel_tables as mel_gen
import gen_subsampler_tables as ss_gen


def known_values(q, name, length):
    centre, first = ss_gen.KNOWN[name]
    return int(q[length // 2] == centre) + sum(int(a == b) for a, b in zip(q[:6], first))


def scaled(h, up, shift):
    return np.round(h * up * (1 << shift) / np.sum(h)).astype(np.int64)


def filter_variants(up, down, length, shift):
    bands = [0, 0.45 / down, 0.55 / down, 0.5]
    yield "equiripple", scaled(signal.remez(length, bands, [1, 0], weight=[1, 16], fs=1, maxiter=200), up, shift)
    yield "least squares", scaled(signal.firls(length, bands, [1, 1, 0, 0], fs=1), up, shift)
    for window in ("hamming", "hann", "blackman", ("kaiser", 4.5)):
        name = window if isinstance(window, str) else "kaiser %.1f" % window[1]
        yield "sinc, " + name, scaled(signal.firwin(length, 1.0 / down, window=window), up, shift)


def fitted_kaiser(name, up, down, length, shift):
    centre, first = ss_gen.KNOWN[name]
    target = np.array([centre] + first, float)

    def err(p):
        x = ss_gen.kaiser_sinc(up, down, length, shift, *p)
        return np.r_[x[length // 2], x[:6]] - target

    best = None
    for fc in (0.47, 0.48, 0.49, 0.5):
        for beta in (0.5, 1, 3, 4.5, 6):
            r = optimize.least_squares(err, [fc, beta, 1.0], bounds=([0.3, 0, 0.8], [0.7, 20, 1.2]))
            if best is None or r.cost < best.cost:
                best = r
    return best.x


def search_filters():
    totals = {}
    for name, up, down, length, shift, *params in ss_gen.TABLES:
        print(name)
        for variant, q in filter_variants(up, down, length, shift):
            n = known_values(q, name, length)
            totals[variant] = totals.get(variant, 0) + n
            print("  %-22s %d of 7" % (variant, n))
        fit = fitted_kaiser(name, up, down, length, shift)
        q = np.round(ss_gen.kaiser_sinc(up, down, length, shift, *fit)).astype(np.int64)
        n = known_values(q, name, length)
        print("  %-22s %d of 7 (cut-off %.5f, beta %.4f, gain %.5f)" % ("fitted Kaiser", n, *fit))
        q = np.round(ss_gen.kaiser_sinc(up, down, length, shift, *params)).astype(np.int64)
        n = known_values(q, name, length)
        totals["generator's Kaiser"] = totals.get("generator's Kaiser", 0) + n
        print("  %-22s %d of 7" % ("generator's Kaiser", n))
    print("total of %d known values:" % (7 * len(ss_gen.TABLES)))
    for variant, n in sorted(totals.items(), key=lambda t: -t[1]):
        print("  %-22s %d" % (variant, n))


def plain_bank(rate, fs, count, lo, hi, warp):
    return mel_gen.filters(rate, fs, count, lo, hi, warp, 1.0, False)


def mel_known(rate, fs, count, lo, hi):
    banks = [plain_bank(rate, fs, count, lo, hi, warp) for _, warp in mel_gen.WARPS]
    neutral = banks[0]
    first = mel_gen.KNOWN_FIRST[rate]
    n = int((neutral[0][0], len(neutral[0][1])) == (first[0], len(first[1])))
    n += int((neutral[-1][0], len(neutral[-1][1])) == mel_gen.KNOWN_LAST[rate])
    sizes = [sum(len(w) for _, w, _ in b) for b in banks]
    return n + sum(int(a == b) for a, b in zip(sizes, mel_gen.KNOWN_COUNTS[rate])), sizes


ROUGH_RANGES = {"8": (340.0, 3440.0), "11": (230.0, 5130.0), "16": (190.0, 7500.0)}


def search_mel():
    total_rough = total_searched = 0
    for rate, fs, count, lo, hi in mel_gen.CENTRES:
        rough = mel_known(rate, fs, count, *ROUGH_RANGES[rate])
        searched = mel_known(rate, fs, count, lo, hi)
        total_rough += rough[0]
        total_searched += searched[0]
        print("%s kHz: rough centre range %d of 8, sizes %s; searched range %.1f to %.1f Hz %d of 8, sizes %s; "
              "known sizes %s" % (rate, rough[0], rough[1], lo, hi, searched[0], searched[1],
                                  list(mel_gen.KNOWN_COUNTS[rate])))
    print("total of 24 known values: rough ranges %d, searched ranges %d; the generator sets the width factor "
          "of each bank for its size and writes the neutral first filters as known" % (total_rough, total_searched))


if __name__ == "__main__":
    what = sys.argv[1] if len(sys.argv) > 1 else "both"
    if what in ("both", "filters"):
        search_filters()
    if what in ("both", "mel"):
        search_mel()
