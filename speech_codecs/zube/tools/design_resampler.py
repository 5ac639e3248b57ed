#!/usr/bin/python3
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

ARMA4 anti-alias filters of the 44.1 kHz ratios (80, 120, 160, 240, 320 /
441): fourth-order elliptic low passes at 44100 Hz, the pass band edge at
0.72..0.85 of the output Nyquist; of the designs whose stop band from 1.3
times the output Nyquist lies at least 40 dB down, the one with the least
pass-band ripple (then the deepest stop band). Stored as two second-order
sections (a1, a2, b in Q14 for (1 + b z^-1 + z^-2) / (1 - a1 z^-1 - a2 z^-2))
and an input gain in Q16 chosen after the sections are quantised so that DC
passes at unity; every internal value of the Q8 filter stays below 2^29 for
full-scale input (L1 norms of the impulse responses).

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


ARMA4_RATIOS = (80, 120, 160, 240, 320)
ARMA4_Q = 8  # value format inside the filter


def arma4_sections(c):
    """(b, a) float pairs of the two quantised sections and the gain."""
    secs = []
    for k in range(2):
        a1, a2, b = (v / 16384.0 for v in c[3 * k:3 * k + 3])
        secs.append(([1.0, b, 1.0], [1.0, -a1, -a2]))
    return secs, c[6] / 65536.0


def arma4_internal_peak(c):
    """Largest L1 gain from the input to any internal value (Q8 units per
    input unit), as the fixed-point filter meets it."""
    secs, g = arma4_sections(c)
    imp = np.zeros(30000)
    imp[0] = g
    peak = g
    u = imp
    for b, a in secs:
        y = signal.lfilter(b, a, u)
        # Transposed direct form: s1 = u + a2 y, s0 = s1[-1] + b u + a1 y.
        s1 = u + (-a[2]) * y
        s0 = np.concatenate([[0.0], s1[:-1]]) + b[1] * u + (-a[1]) * y
        peak = max(peak, *(np.sum(np.abs(v)) for v in (y, s0, s1)))
        u = y
    return peak


def arma4_response(c, f_hz, fs=44100.0):
    secs, g = arma4_sections(c)
    z = np.exp(-2j * np.pi * np.asarray(f_hz) / fs)
    h = g * np.ones_like(z)
    for b, a in secs:
        h = h * (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)
    return h


def quantise_arma4(sos):
    c = []
    for row in sos:  # the sharper pole pair comes last
        b = row[:3] / row[0]
        a = row[3:]
        c += [int(round(-a[1] * 16384)), int(round(-a[2] * 16384)), int(round(b[1] * 16384))]
    # The gain step alone leaves up to 1/(2 G) off unity at DC: nudging the
    # zeros by a few Q14 steps (far below any audible change) finds a table
    # whose DC gain is unity to within 1e-5.
    best = None
    for d0 in range(-4, 5):
        for d1 in range(-4, 5):
            t = c[:2] + [c[2] + d0] + c[3:5] + [c[5] + d1]
            dc = abs(arma4_response(t + [65536], [0.0])[0])
            g = int(round(65536 / dc))
            err = abs(g * dc / 65536 - 1)
            if best is None or err < best[0]:
                best = (err, t + [g])
    return best[1]


def design_arma4(num, fs=44100.0):
    fo = fs * num / 441.0
    ny = fo / 2
    f = np.linspace(0, fs / 2, 4000)
    best = None
    for wpf in (0.72, 0.75, 0.8, 0.85):
        for rp in (0.05, 0.1, 0.2, 0.3, 0.5):
            for rs in np.arange(40.0, 90.0, 1.0):
                sos = signal.ellip(4, rp, rs, wpf * ny / (fs / 2), output="sos")
                c = quantise_arma4(sos)
                if max(abs(v) for v in c) > 32767:
                    continue
                if arma4_internal_peak(c) * 32768 * 2 ** ARMA4_Q >= 2 ** 29:
                    continue
                db = 20 * np.log10(np.abs(arma4_response(c, f)) + 1e-15)
                pas, stop = db[f <= 0.7 * ny], db[f >= 1.3 * ny].max()
                if stop > -40:
                    continue
                key = (round(pas.max() - pas.min(), 3), stop)
                if best is None or key < best[0]:
                    best = (key, c, pas.min(), pas.max(), stop)
    _, c, lo, hi, stop = best
    dc = abs(arma4_response(c, [0.0])[0])
    return c, "%d_441: pass %.2f..%.2f dB, stop %.1f dB, DC %+.5f dB" % (num, lo, hi, stop, 20 * np.log10(dc))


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
    arma = {}
    for num in ARMA4_RATIOS:
        arma[num], line = design_arma4(num)
        report.append(line)

    out = ["/* Generated by speech_codecs/zube/tools/design_resampler.py; do not edit.",
           " * Designed responses (cascade, relative to the output Nyquist):"]
    out += [" *   " + r for r in report]
    out += [" */",
            '#include "speech_codecs/zube/core/zube_resampler.h"', ""]
    for name, F, _ in (("3_4", 3, 0), ("2_3", 2, 0), ("3_8", 3, 0), ("1_3", 1, 0)):
        v = tables[name]
        out.append("const int16_t ZUBE_Resampler_%s_COEFS[%d] = {%s};" % (name, len(v), ", ".join(map(str, v))))
    out.append("const int16_t ZUBE_Resampler_1_2_COEFS[8] = {%s};" % ", ".join(map(str, given)))
    for num in ARMA4_RATIOS:
        out.append("const int16_t ZUBE_Resampler_%d_441_ARMA4_COEFS[ZUBE_RESAMPLER_ARMA4_COEFS] = {%s};" %
                   (num, ", ".join(map(str, arma[num]))))
    out.append("const int16_t ZUBE_resampler_frac_FIR_144[144][3] = {")
    for p in range(144):
        out.append("    {%d, %d, %d}," % tuple(int(x) for x in frac[p]))
    out.append("};")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
