#!/usr/bin/env python3
"""Designs the subsampler's low-pass filters and writes them as C++ tables.

Each filter is a symmetric (linear-phase) equiripple low-pass designed at
the upsampled rate (input rate x U) with its band edge at half the output
rate: pass band to 0.45 x the output rate, stop band from 0.55 x the output
rate. Relative to the upsampled rate those edges are 0.45 / D and 0.55 / D
cycles per sample, so one design serves every rate pair with the same D and
length. The coefficients are scaled to add up to U x 2^S and rounded to
signed 16 bits.

  gen_subsampler_tables.py OUT.cpp      writes the table source
  gen_subsampler_tables.py --check CPP  exits 1 when CPP differs from a fresh run

Needs numpy and scipy (Debian: python3-numpy, python3-scipy).
"""
import sys

import numpy as np
from scipy import signal

# name, U the table is scaled for, D, length, shift
TABLES = [
    ("ps16FilterCoeff_up8_down11", 8, 11, 301, 14),
    ("ps16FilterCoeff_up1_down2", 1, 2, 61, 15),
    ("ps16FilterCoeff_up1_down4", 1, 4, 121, 15),
    ("ps16FilterCoeff_up2_down11", 2, 11, 301, 15),
    ("ps16FilterCoeff_up1_down6", 1, 6, 121, 15),
    ("ps16FilterCoeff_up11_down16", 11, 16, 301, 15),
    ("ps16FilterCoeff_up11_down32", 11, 32, 641, 14),
    ("ps16FilterCoeff_up11_down48", 11, 48, 961, 14),
    ("ps16FilterCoeff_up1_down3", 1, 3, 81, 15),
]

PASS_EDGE = 0.45
STOP_EDGE = 0.55
PASS_DB = 2.0
STOP_DB = 40.0
# Margins kept inside the mask, so that rounding never decides a pass.
PASS_MARGIN_DB = 0.5
STOP_MARGIN_DB = 6.0


def response_db(coeffs, up, down, n=1 << 16):
    """Magnitude in dB relative to the ideal gain U x 2^S (given as the sum)
    of the upsampled-rate filter, at frequencies in units of the output rate."""
    w, h = signal.freqz(coeffs, worN=n)
    f_out = w / (2 * np.pi) * down  # cycles per upsampled sample x D = fraction of the output rate
    gain = np.sum(coeffs)
    return f_out, 20 * np.log10(np.maximum(np.abs(h) / abs(gain), 1e-12))


def mask_ok(coeffs, down, margin_pass=0.0, margin_stop=0.0):
    f, db = response_db(coeffs, 1, down)
    passband = db[f <= PASS_EDGE]
    stopband = db[(f >= STOP_EDGE) & (f <= down / 2.0)]
    return (np.max(np.abs(passband)) <= PASS_DB - margin_pass and
            np.max(stopband) <= -(STOP_DB + margin_stop))


def design(up, down, length, shift):
    bands = [0.0, PASS_EDGE / down, STOP_EDGE / down, 0.5]
    # Weight the stop band more until the mask holds with its margins; from 8
    # on the response at half the output rate lies between -6 and -12 dB.
    for weight in (8.0, 16.0, 32.0):
        taps = signal.remez(length, bands, [1.0, 0.0], weight=[1.0, weight], fs=1.0, maxiter=200)
        q = np.round(taps * (up * (1 << shift)) / np.sum(taps)).astype(np.int64)
        if mask_ok(q.astype(float), down, PASS_MARGIN_DB, STOP_MARGIN_DB):
            break
    else:
        raise SystemExit("no design meets the mask for up%d_down%d" % (up, down))
    assert np.all(q == q[::-1]), "symmetric"
    assert np.all(np.abs(q) <= 32767), "16-bit coefficients"
    # One phase's taps times full-scale input, plus the rounding offset, fit 32 bits.
    for p in range(up):
        assert int(np.sum(np.abs(q[p::up]))) * 32768 + (1 << (shift - 1)) < (1 << 31), "phase sum fits 32 bits"
    return q


def tables():
    out = [("ps16FilterCoeff_up1_down1", 1, 1, 1, 1, np.array([2]))]
    for name, up, down, length, shift in TABLES:
        out.append((name, up, down, length, shift, design(up, down, length, shift)))
    return out


def render():
    lines = [
        "// Coefficients of the subsampler's low-pass filters, written by",
        "// scripts/gen_subsampler_tables.py; do not edit by hand.",
        "#include \"frontend/audio/subsampler_tables.h\"",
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


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2]) as f:
            same = f.read() == render()
        if not same:
            print("%s differs from a fresh run of the generator" % argv[2])
        return 0 if same else 1
    if len(argv) == 2:
        with open(argv[1], "w") as f:
            f.write(render())
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
