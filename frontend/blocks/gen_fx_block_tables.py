#!/usr/bin/env python3
"""Writes fx_block_tables.cpp: the constant tables of the front end's signal
blocks, each computed from its defining formula.

  pWindowCoeff_fs_*   w[n] = round(32768 (0.54 - 0.46 cos(2 pi n / (W - 1)))),
                      n = 0..W-1, saturated at 32767 (W = 200, 256, 400)
  C_S16FFT_Table      T[k] = round(32768 sin(2 pi k / 256)), k = 0..191,
                      saturated at 32767
  pNoiseWindow        g[k] = round(138782 sin^2(pi d / 94)), d = min(k, 128 - k),
                      k = 0..127, saturated at 32767: the comfort-noise gains,
                      0 at DC, rising over the lowest 16 bins (0, 155, 619,
                      1390, 2466, 3839, ...) and falling the same way towards
                      the top bin; one table serves every rate
  pDCTCoeff_fs_*      T[j] = round(65536 / K cos(pi j / (2K))), j = 0..K, K = 24,
                      29, 34 channels: a quarter cosine wave carrying the 2/K
                      of the DCT-II
  mel filterbanks     for each rate and warp, F triangular filters on the 129
                      bins of a 256-point spectrum: centres evenly spaced on
                      the mel scale m(f) = 2595 log10(1 + f / 700) between the
                      neutral bank's lowest and highest centre, each filter
                      rising from its left neighbour's centre and falling to
                      its right neighbour's (the outer neighbours one mel step
                      beyond); the male, female and child banks scale every
                      frequency by 0.95, 1.04 and 1.25, and bins past 128 are
                      cut, which can leave a filter empty. A filter keeps the
                      bins its triangle covers, weight round(255 x triangle)
                      (at least 1), and a right shift round(log2(widest /
                      its width)) clamped to 0..4, so that the narrow low
                      filters keep their precision and the effective weights
                      grow with frequency.
  pSpecSubLnLambda    ln(lambda), ln(1 - lambda) in Q25 for the noise
  pSpecSubLn1mLambda  initialisation frames, lambda = 1/2, 2/3, 3/4, 4/5
                      (the running mean of the first frames)
  SpecSubBetaLn       ln(1 - beta_k), ln(beta_k) in Q25, beta_k = (50 - k) / 500,
                      k = 0..49: the weights of the uncertain-noise update
  SpecSubExpIntTable  0.5 E1(e^v_i) x 2^25 rounded, v_i = (-386309675 + 4544819 i)
                      / 2^25, i = 0..107 (half the exponential integral; scipy)
  U16LPCVoicingHamming64  round(65536 (0.54 - 0.46 cos(2 pi i / 63))), i = 0..31
  pToneDP_TransCosts  T[0] = 0, T[k] = round(32768 ln k), k = 1..158: one table for
                      every rate (8000 and 16000 Hz use lags up to 115)

Run from this folder with a python3 that has scipy (Debian: python3-scipy):
  python3 gen_fx_block_tables.py > fx_block_tables.cpp
"""
import math

from gen_fixed_point_tables import emit, rnd


def sat16(v):
    return max(-32768, min(32767, v))


def hamming(w):
    return [sat16(rnd(32768 * (0.54 - 0.46 * math.cos(2 * math.pi * n / (w - 1))))) for n in range(w)]


def fft_sine():
    return [sat16(rnd(32768 * math.sin(2 * math.pi * k / 256))) for k in range(192)]


def noise_window():
    return [min(32767, rnd(138782 * math.sin(math.pi * min(k, 128 - k) / 94) ** 2)) for k in range(128)]


def dct_table(k):
    return [rnd(65536 / k * math.cos(math.pi * j / (2 * k))) for j in range(k + 1)]


MEL_RATES = (("8", 8000, 24, 340.0, 3440.0), ("11", 11000, 30, 230.0, 5130.0), ("16", 16000, 34, 190.0, 7500.0))
WARPS = (("Neutral", 1.0), ("Male", 0.95), ("Female", 1.04), ("Child", 1.25))
TOP_BIN = 128


def mel(f):
    return 2595 * math.log10(1 + f / 700)


def inv_mel(m):
    return 700 * (10 ** (m / 2595) - 1)


def mel_bank(fs, count, lo, hi, warp):
    step = (mel(hi) - mel(lo)) / (count - 1)
    centres = [inv_mel(mel(lo) + (i - 1) * step) * warp for i in range(count + 2)]
    filters = []
    for i in range(1, count + 1):
        left, centre, right = centres[i - 1], centres[i], centres[i + 1]
        weights = []
        for j in range(TOP_BIN + 1):
            f = j * fs / 256
            t = (f - left) / (centre - left) if f <= centre else (right - f) / (right - centre)
            if t > 0:
                weights.append((j, max(1, rnd(255 * t))))
        filters.append(weights)
    widest = max(len(w) for w in filters)
    coeff, scale, start, length = [], [], [], []
    for w in filters:
        coeff += [v for _, v in w]
        start.append(w[0][0] if w else 0)
        length.append(len(w))
        scale.append(min(4, max(0, rnd(math.log2(widest / len(w))))) if w else 0)
    return coeff, scale, start, length


def q25(x):
    return rnd(math.log(x) * 2 ** 25)


def exp_int_table():
    from scipy.special import exp1
    return [rnd(0.5 * exp1(math.exp((-386309675 + 4544819 * i) / 2 ** 25)) * 2 ** 25) for i in range(108)]


def main():
    print("// Generated by gen_fx_block_tables.py from the tables' formulas; do not edit.")
    print('#include "frontend/blocks/fx_blocks.h"')
    print('#include "frontend/blocks/lpc_voicing.h"')
    print()
    print("namespace orvex {")
    print()
    for rate, w in (("8", 200), ("11", 256), ("16", 400)):
        emit("int16_t", f"pWindowCoeff_fs_{rate}", hamming(w), 12)
    emit("int16_t", "C_S16FFT_Table", fft_sine(), 12)
    emit("uint16_t", "pNoiseWindow", noise_window(), 12)
    for rate, k in (("8", 24), ("11", 29), ("16", 34)):
        emit("int16_t", f"pDCTCoeff_fs_{rate}", dct_table(k), 12)
    lambdas = (1 / 2, 2 / 3, 3 / 4, 4 / 5)
    emit("int32_t", "pSpecSubLnLambda", [q25(v) for v in lambdas], 8)
    emit("int32_t", "pSpecSubLn1mLambda", [q25(1 - v) for v in lambdas], 8)
    betas = [(50 - k) / 500 for k in range(50)]
    emit("int32_t", "SpecSubBetaLn", [w for b in betas for w in (q25(1 - b), q25(b))], 8)
    emit("int32_t", "SpecSubExpIntTable", exp_int_table(), 8)
    emit("uint16_t", "U16LPCVoicingHamming64", [rnd(65536 * (0.54 - 0.46 * math.cos(2 * math.pi * i / 63))) for i in range(32)], 8)
    emit("int32_t", "pToneDP_TransCosts", [0] + [rnd(32768 * math.log(k)) for k in range(1, 159)], 8)
    for rate, fs, count, lo, hi in MEL_RATES:
        for name, warp in WARPS:
            coeff, scale, start, length = mel_bank(fs, count, lo, hi, warp)
            emit("uint16_t", f"p{name}MelCoeff_fs_{rate}", coeff, 12)
            emit("uint16_t", f"pScaleOf{name}MelCoeff_fs_{rate}", scale, 12)
            emit("uint16_t", f"pStartIndxOf{name}MelCoeff_fs_{rate}", start, 12)
            emit("uint16_t", f"pLengthOf{name}MelCoeff_fs_{rate}", length, 12)
    print("}  // namespace orvex")


if __name__ == "__main__":
    main()
