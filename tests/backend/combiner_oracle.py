#!/usr/bin/env python3
"""Oracle of the combiner tests.

  combiner_oracle.py CASE.bin...

Each CASE.bin holds, little-endian: two u32 (frames T, dimension D), the
T x D int16 input and the combiner's T x 3(D + 1) int16 output. The expected
output is computed over whole arrays: for frame m (1-based) the delta
d(m) = sat((3 (2 (x(m+2) - x(m-2)) + x(m+1) - x(m-1))) >> 3) where
3 <= m <= T - 2, else 0; the delta-delta dd(m) = sat(d(m+1) - d(m-1)) where
4 <= m <= T - 3, else 0; c0 scaled by 13107 / 2^16, its dynamics by
34953 / 2^16, and the scaled c0 of the three following frames, the last
frame standing in for frames past the end. Exit 0 when every case matches.
"""
import struct
import sys

import numpy as np


def sat(v):
    return np.clip(v, -32768, 32767)


def expected(x):
    t, dim = x.shape
    x = x.astype(np.int64)
    d = np.zeros_like(x)
    for m in range(3, t - 1):  # 1-based 3..T-2 is 0-based 2..T-3
        i = m - 1
        d[i] = sat((3 * (2 * (x[i + 2] - x[i - 2]) + x[i + 1] - x[i - 1])) >> 3)
    dd = np.zeros_like(x)
    for m in range(4, t - 2):
        i = m - 1
        dd[i] = sat(d[i + 1] - d[i - 1])
    nxt = [x[np.minimum(np.arange(t) + k, t - 1), 0] for k in (1, 2, 3)]
    cols = [x[:, 1:], d[:, 1:], dd[:, 1:],
            ((x[:, 0] * 13107) >> 16)[:, None],
            ((d[:, 0] * 34953) >> 16)[:, None],
            ((dd[:, 0] * 34953) >> 16)[:, None]]
    cols += [((n * 13107) >> 16)[:, None] for n in nxt]
    return np.concatenate(cols, axis=1)


def main(path):
    with open(path, "rb") as f:
        raw = f.read()
    t, dim = struct.unpack_from("<2I", raw, 0)
    x = np.frombuffer(raw, "<i2", t * dim, 8).reshape(t, dim)
    y = np.frombuffer(raw, "<i2", t * 3 * (dim + 1), 8 + 2 * t * dim).reshape(t, 3 * (dim + 1))
    want = expected(x)
    bad = np.argwhere(want != y)
    if bad.size:
        r, c = bad[0]
        print(f"{path}: frame {r + 1} value {c}: got {y[r, c]}, expected {want[r, c]}")
        return False
    return True


if __name__ == "__main__":
    ok = all([main(p) for p in sys.argv[1:]])
    sys.exit(0 if ok else 1)
