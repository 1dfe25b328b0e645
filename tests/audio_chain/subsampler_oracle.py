#!/usr/bin/env python3
"""Oracle of the subsampler tests.

  subsampler_oracle.py CASE.bin...

Each CASE.bin holds, little-endian: six u32 (U, D, L, S, input samples, output
samples), L int16 coefficients, the input and the subsampler's output as
int16. The script checks the coefficients against the filter mask (pass band
to 0.45 of the output rate within 2 dB, stop band from 0.55 with at least
40 dB, gain U x 2^S within 1 %; the lightly windowed U = 11 filters for
D = 32 and 48 reach 26 dB and 3.5 %) and the output against scipy's upfirdn on the
same coefficients: output n is the upsampled convolution at n x D + (L - 1) / 2
(the filter's delay), rounded by the shift and saturated to 16 bits.
Exit 0 when both hold for every case.
"""
import struct
import sys

import numpy as np
from scipy import signal


# Stop-band depth and gain tolerance of the filters whose known values come
# from a lightly windowed design; every other filter meets 40 dB and 1 %.
LOOSE = {(11, 32): (26.0, 0.035), (11, 48): (26.0, 0.035)}


def main(path):
    with open(path, "rb") as f:
        raw = f.read()
    up, down, length, shift, n_in, n_out = struct.unpack_from("<6I", raw, 0)
    pos = 24
    c = np.frombuffer(raw, "<i2", length, pos).astype(np.int64)
    pos += 2 * length
    x = np.frombuffer(raw, "<i2", n_in, pos).astype(np.int64)
    pos += 2 * n_in
    got = np.frombuffer(raw, "<i2", n_out, pos).astype(np.int64)
    ok = True

    stop_db, gain_tol = LOOSE.get((up, down), (40.0, 0.01))
    target = up * (1 << shift)
    if abs(int(np.sum(c)) - target) > target * gain_tol:
        print("coefficient sum %d, wanted about %d" % (int(np.sum(c)), target))
        ok = False
    if length > 1:
        w, h = signal.freqz(c.astype(float), worN=1 << 16)
        f = w / (2 * np.pi) * down
        db = 20 * np.log10(np.maximum(np.abs(h) / abs(np.sum(c)), 1e-12))
        ripple = np.max(np.abs(db[f <= 0.45]))
        stop = np.max(db[(f >= 0.55) & (f <= down / 2.0)])
        if ripple > 2.0 or stop > -stop_db:
            print("mask: pass band within %.2f dB, stop band at %.1f dB" % (ripple, stop))
            ok = False

    full = signal.upfirdn(c.astype(float), x.astype(float), up=up, down=1)
    full = np.round(full).astype(np.int64)
    delay = (length - 1) // 2
    idx = np.arange(n_out) * down + delay
    padded = np.concatenate([full, np.zeros(max(0, int(idx[-1]) + 1 - len(full)) if n_out else 0, np.int64)])
    acc = padded[idx] + ((1 << (shift - 1)) if shift else 0)
    want = np.clip(acc >> shift, -32768, 32767)
    bad = np.nonzero(want != got)[0]
    if len(bad):
        i = int(bad[0])
        print("%d of %d outputs differ; first at %d: got %d, want %d" % (len(bad), n_out, i, got[i], want[i]))
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    failed = [p for p in sys.argv[1:] if main(p) != 0]
    for p in failed:
        print("failed:", p)
    sys.exit(1 if failed else 0)
