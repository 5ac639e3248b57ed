#!/usr/bin/env python3
"""Designs the ZUBE resampler's own coefficient tables and writes them as C.

    /usr/bin/python3 speech_codecs/zube/tools/design_resampler.py \
        > speech_codecs/zube/core/zube_resampler_tables.c

Decimating FIRs (3/4, 2/3, 3/8, 1/3): a second-order all-pole pre-filter
followed by a 12-tap-per-phase polyphase FIR whose symmetric prototype is
fitted by weighted least squares to the inverse of the pre-filter in the pass
band and to zero in the stop band. The pole pair (Butterworth pairs of a range
of cutoffs, and a grid of radii and angles) is searched for the deepest stop
band with the pass band within +-0.9 dB. Targets:
flat to 0.7 and at least 30 dB down from 1.3 times the output Nyquist.
Every table has unity DC gain after quantisation.

Fractional interpolator (144 phases x 3 taps, mirrored for the other 3): a
Kaiser-windowed sinc of 6 x 144 taps cut off at the Nyquist of the doubled
rate it runs at (the images it must remove start at 1.5 times that), each
phase normalised to 32768 so DC passes exactly.

The 1/2 table is used as given and only checked here.
"""
import sys

import numpy as np
from scipy import signal

TAPS = 12  # per phase


def ar2_from_cutoff(fc_norm):
    """All-pole part of a second-order Butterworth low pass (Q14)."""
    _, a = signal.butter(2, fc_norm)
    return [int(round(-a[1] * 16384)), int(round(-a[2] * 16384))]


def ar2_response(A, f_over_fin):
    z = np.exp(-2j * np.pi * f_over_fin)
    return 1.0 / (1 - A[0] / 16384.0 * z - A[1] / 16384.0 * z * z)


def proto_response(h, f_over_fproto):
    n = np.arange(len(h)) - (len(h) - 1) / 2.0
    return np.cos(2 * np.pi * np.outer(f_over_fproto, n)) @ h


def design_fir(A, F, fo_over_fin, stop_weight, grid=1200):
    """Least-squares symmetric prototype of TAPS*F taps at F x the input rate."""
    N = TAPS * F
    half = N // 2
    ny = fo_over_fin / 2  # output Nyquist relative to the input rate
    f = np.linspace(0, F / 2.0, grid)  # relative to the input rate
    fp, fs = 0.72 * ny, 1.28 * ny
    pas, stop = f <= fp, f >= fs
    k = np.arange(half)
    basis = 2 * np.cos(2 * np.pi * np.outer(f / F, k + 0.5))  # symmetric, even length
    target = np.zeros_like(f)
    target[pas] = F / np.abs(ar2_response(A, f[pas]))
    weight = np.where(pas, 1.0, np.where(stop, stop_weight, 0.0))
    sel = weight > 0
    coef, *_ = np.linalg.lstsq(basis[sel] * weight[sel, None], target[sel] * weight[sel], rcond=None)
    h = np.concatenate([coef[::-1], coef])
    return h


def quantise_fir(A, h, F):
    """Q14 taps scaled so that the cascade's DC gain is 1 after rounding."""
    ar2_dc = 1.0 / (1 - (A[0] + A[1]) / 16384.0)
    scale = 16384.0 * F / (np.sum(h) * ar2_dc)
    return np.round(h * scale).astype(int)


def phases_of(hq, F):
    """6 stored taps per phase: phase p, tap j = prototype[F (11 - j) + p]."""
    return [[int(hq[F * (TAPS - 1 - j) + p]) for j in range(TAPS // 2)] for p in range(F)]


def evaluate(A, hq, F, fo_over_fin):
    ny = fo_over_fin / 2
    f = np.linspace(0, F / 2.0, 1500)
    resp = np.abs(ar2_response(A, f) * proto_response(hq / 16384.0, f / F)) / F
    db = 20 * np.log10(resp + 1e-12)
    return db[f <= 0.7 * ny].min(), db[f <= 0.7 * ny].max(), db[f >= 1.3 * ny].max()


def best_down_fir(F, fo_over_fin):
    """Searches the pre-filter's pole pair (radius, angle), the Butterworth
    pair of each cutoff among the candidates, for the deepest stop band."""
    candidates = []
    for g in np.linspace(0.5, 1.6, 23):
        candidates.append(ar2_from_cutoff(min(0.98, g * fo_over_fin)))
    for rad in np.linspace(0.2, 0.95, 31):
        for th in np.linspace(0.05, 0.95, 37) * np.pi:
            candidates.append([int(round(2 * rad * np.cos(th) * 16384)), int(round(-rad * rad * 16384))])
    best = None
    for A in candidates:
        if abs(A[0]) > 32767 or abs(A[1]) > 32767:
            continue
        for stop_weight in (0.3, 1.0, 3.0, 10.0):
            h = design_fir(A, F, fo_over_fin, stop_weight)
            hq = quantise_fir(A, h, F)
            if np.abs(hq).max() > 32767:
                continue
            lo, hi, stop = evaluate(A, hq, F, fo_over_fin)
            if lo < -0.9 or hi > 0.9:
                continue
            if best is None or stop < best[0]:
                best = (stop, A, hq, lo, hi)
    return best


def frac_fir_144():
    P, T = 144, 6
    N = P * T
    n = np.arange(N) - (N - 1) / 2.0
    h = np.sinc(n / float(P)) * np.kaiser(N, 5.0)  # cutoff: the Nyquist of the 2x rate
    h = h / np.sum(h) * P
    table = []
    for p in range(P):
        taps = np.array([h[P * (T - 1 - j) + p] for j in range(T)])  # taps on buf[pos + j]
        taps = taps / np.sum(taps)
        table.append(taps)
    out = []
    for p in range(P):
        # Three stored taps per phase; the other three come from phase 143 - p.
        q = np.round(table[p][:3] * 32768).astype(int)
        out.append(q)
    # Fix rounding so phase p and its mirror sum to 32768 exactly.
    for p in range(P):
        m = P - 1 - p
        s = int(np.sum(out[p]) + np.sum(out[m]))
        out[p][2] += 32768 - s if p <= m else 0
        if p == m:
            pass
    return out


def main():
    tables = {}
    report = []
    for name, F, ratio in (("3_4", 3, 0.75), ("2_3", 2, 2 / 3.0), ("3_8", 3, 0.375), ("1_3", 1, 1 / 3.0)):
        stop, A, hq, lo, hi = best_down_fir(F, ratio)
        taps = [v for ph in phases_of(hq, F) for v in ph]
        tables[name] = A + taps
        report.append("%s: pass %.2f..%.2f dB, stop %.1f dB" % (name, lo, hi, stop))
    given = [2415, -13101, 158, -295, -400, 1265, 4832, 7968]
    hq = np.array(given[2:] + given[2:][::-1])
    lo, hi, stop = evaluate(given[:2], hq, 1, 0.5)
    report.append("1_2 (given): pass %.2f..%.2f dB, stop %.1f dB" % (lo, hi, stop))
    frac = frac_fir_144()

    out = ["/* Generated by speech_codecs/zube/tools/design_resampler.py; do not edit.",
           " * Designed responses (cascade, relative to the output Nyquist):"]
    out += [" *   " + r for r in report]
    out += [" */",
            '#include "speech_codecs/zube/core/zube_resampler.h"', ""]
    for name, F, _ in (("3_4", 3, 0), ("2_3", 2, 0), ("3_8", 3, 0), ("1_3", 1, 0)):
        v = tables[name]
        out.append("const int16_t ZUBE_Resampler_%s_COEFS[%d] = {%s};" % (name, len(v), ", ".join(map(str, v))))
    out.append("const int16_t ZUBE_Resampler_1_2_COEFS[8] = {%s};" % ", ".join(map(str, given)))
    out.append("const int16_t ZUBE_resampler_frac_FIR_144[144][3] = {")
    for p in range(144):
        out.append("    {%d, %d, %d}," % tuple(int(x) for x in frac[p]))
    out.append("};")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
