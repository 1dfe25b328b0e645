#!/usr/bin/env python3
"""Designs the subsampler's low-pass filters and writes them as C++ tables.

Each filter is a Kaiser-windowed sinc, symmetric (linear-phase), designed at
the upsampled rate (input rate x U): tap n (centred) is

    U x 2^S x gain x (2 fc / D) x sinc(2 fc n / D) x kaiser(L, beta)[n]

rounded to the nearest integer, with the cut-off fc in units of the output
rate. The cut-off, window and gain of each table were found by a search over
design variants (scripts/search_table_designs.py) so that the tables carry the
lengths, centre values and first values that the subsampler's filters are
known by; KNOWN below lists them, and the two a Kaiser design misses (by one
and two units, first taps) are written over it at both ends, so that the
filter stays symmetric.

The two long U = 11 filters (D = 32, 48) are known by values of a lightly
windowed design: their stop band lies about 27 dB down and their gain about
3 % above U x 2^S; the others keep their stop band 40 dB down from 0.55 of
the output rate and their gain within 1 %.

  gen_subsampler_tables.py OUT.cpp      writes the table source
  gen_subsampler_tables.py --check CPP  exits 1 when CPP differs from a fresh run

Needs numpy (Debian: python3-numpy).
"""
import sys

import numpy as np

import table_source

# name, U the table is scaled for, D, length, shift, cut-off (x output rate),
# Kaiser beta, gain
TABLES = [
    ("ps16FilterCoeff_up8_down11", 8, 11, 301, 14, 0.48405, 4.383, 1.00047),
    ("ps16FilterCoeff_up1_down2", 1, 2, 61, 15, 0.48418, 4.499, 1.00022),
    ("ps16FilterCoeff_up1_down4", 1, 4, 121, 15, 0.49907, 4.562, 1.001),
    ("ps16FilterCoeff_up2_down11", 2, 11, 301, 15, 0.48409, 4.4388, 1.00031),
    ("ps16FilterCoeff_up1_down6", 1, 6, 121, 15, 0.48198, 3.7248, 0.99933),
    ("ps16FilterCoeff_up11_down16", 11, 16, 301, 15, 0.47922, 4.0525, 1.00306),
    ("ps16FilterCoeff_up11_down32", 11, 32, 641, 14, 0.48303, 1.0096, 1.04123),
    ("ps16FilterCoeff_up11_down48", 11, 48, 961, 14, 0.48321, 0.9855, 1.0409),
    ("ps16FilterCoeff_up1_down3", 1, 3, 81, 15, 0.48334, 4.1693, 1.00077),
]

# Centre value and first six values of each table.
KNOWN = {
    "ps16FilterCoeff_up8_down11": (11541, [-10, -7, -2, 4, 10, 17]),
    "ps16FilterCoeff_up1_down2": (15869, [20, 4, -37, -11, 60, 25]),
    "ps16FilterCoeff_up1_down4": (8185, [1, 9, 13, 10, -1, -16]),
    "ps16FilterCoeff_up2_down11": (5770, [-5, -3, -1, 2, 5, 8]),
    "ps16FilterCoeff_up1_down6": (5261, [-18, -22, -21, -13, 0, 17]),
    "ps16FilterCoeff_up11_down16": (21658, [3, 16, 30, 44, 59, 72]),
    "ps16FilterCoeff_up11_down32": (5665, [-127, -135, -141, -145, -148, -150]),
    "ps16FilterCoeff_up11_down48": (3777, [-86, -89, -92, -95, -97, -98]),
    "ps16FilterCoeff_up1_down3": (10567, [8, 25, 21, -9, -42, -40]),
}
# Values the design misses, written over it.
MAX_MISSES = 2


def kaiser_sinc(up, down, length, shift, cutoff, beta, gain):
    n = np.arange(length) - (length - 1) / 2.0
    h = np.sinc(2 * cutoff / down * n) * np.kaiser(length, beta)
    return h * up * (1 << shift) * gain * 2 * cutoff / down


def design(name, up, down, length, shift, cutoff, beta, gain):
    q = np.round(kaiser_sinc(up, down, length, shift, cutoff, beta, gain)).astype(np.int64)
    centre, first = KNOWN[name]
    misses = 0
    for i, v in [(length // 2, centre)] + list(enumerate(first)):
        if q[i] != v:
            assert abs(int(q[i]) - v) <= 2, "%s[%d]: design %d, known %d" % (name, i, q[i], v)
            misses += 1
            q[i] = v
            q[length - 1 - i] = v
    assert misses <= MAX_MISSES, name
    assert np.all(q == q[::-1]), "symmetric"
    assert np.all(np.abs(q) <= 32767), "16-bit coefficients"
    # One phase's taps times full-scale input, plus the rounding offset, fit 32 bits.
    for p in range(up):
        assert int(np.sum(np.abs(q[p::up]))) * 32768 + (1 << (shift - 1)) < (1 << 31), "phase sum fits 32 bits"
    return q


def tables():
    out = [("ps16FilterCoeff_up1_down1", 1, 1, 1, 1, np.array([2]))]
    for row in TABLES:
        name, up, down, length, shift = row[:5]
        out.append((name, up, down, length, shift, design(*row)))
    return out


def render():
    lines = [
        "// Coefficients of the subsampler's low-pass filters, written by",
        "// scripts/gen_subsampler_tables.py; do not edit by hand.",
        "#include \"audio/subsampler_tables.h\"",
        "",
        "namespace orvex {",
        "",
    ]
    for name, up, down, length, shift, q in tables():
        lines.append("// U %d, D %d, L %d, S %d: sum %d" % (up, down, length, shift, int(np.sum(q))))
        lines.append("const int16_t %s[%d] = {" % (name, length))
        for i in range(0, length, 12):
            lines.append("    " + ", ".join(str(int(v)) for v in q[i:i + 12]) + ",")
        lines.append("};")
        lines.append("")
    lines.append("}  // namespace orvex")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.exit(table_source.main(sys.argv, render, __doc__))
