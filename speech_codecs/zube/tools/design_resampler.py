#!/usr/bin/python3
"""Designs the ZUBE resampler's own coefficient tables and writes them as C.

    /usr/bin/python3 speech_codecs/zube/tools/design_resampler.py \
        > speech_codecs/zube/core/zube_resampler_tables.c

Every path is made flat to 0.9 of the lower Nyquist, so that an internal
rate codes the band it can carry (a 12 kHz core keeps speech up to 5.4 kHz).

Decimating FIRs (3/4, 2/3, 3/8, 1/3): a second-order all-pole pre-filter
followed by a 12-tap-per-phase polyphase FIR whose symmetric prototype is
fitted by weighted least squares to the inverse of the pre-filter in the pass
band (to 0.93 of the output Nyquist) and to zero in the stop band (from 1.3
of it). The pole pair (Butterworth pairs of a range of cutoffs, and a grid of
radii and angles) and the stop-band weight are searched for the deepest stop
band with the pass band within +-0.5 dB. Every table has unity DC gain after
quantisation.

Fractional interpolator (144 phases x 3 taps, mirrored for the other 3): it
runs behind the fixed high-quality up-by-2, whose all-pass pair falls 0.85 dB
by 0.9 of its input Nyquist. Its 6 x 144-tap symmetric prototype is fitted by
least squares to the inverse of that up-by-2's response up to 0.94 of the
input Nyquist (0.235 of the doubled rate it runs at) and to zero from 0.75 of
the doubled rate (where the images it must remove start), with the stop band
weighted 8 (images as far down as the plain windowed sinc kept them), every phase summing to one and every tap below 1 (Q15): that
last bound leaves part of the droop (the cascade is printed below). Each
phase is normalised to 32768 so DC passes exactly.

ARMA4 anti-alias filters of the 44.1 kHz ratios (80, 120, 160, 240, 320 /
441): fourth-order elliptic low passes at 44100 Hz. They run ahead of the
same fractional interpolator (without an up-by-2), so the pass band is judged
on the cascade. Of the designs whose stop band from 1.3 times the output
Nyquist lies at least 40 dB down, the one flat within 0.5 dB furthest into
the band (then the least ripple there, then the deepest stop band). A fourth
order cannot be flat to 0.9 with 40 dB from 1.3 (that takes a fifth), so
these stop short of 0.9; the edge reached is printed in the table's header.
Stored as two second-order sections (a1, a2, b in Q14 for
(1 + b z^-1 + z^-2) / (1 - a1 z^-1 - a2 z^-2)) and an input gain in Q16 chosen
after the sections are quantised so that DC passes at unity; every internal
value of the Q8 filter stays below 2^29 for full-scale input (L1 norms of the
impulse responses).

The 1/2 table is used as given and only checked here.
"""
import sys

import numpy as np
from scipy import optimize, signal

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


PASS_EDGE = 0.9  # of the lower Nyquist: flat to here
PASS_FIT = 0.93  # the fit reaches a little further, so the edge itself is not where the fit lets go
PASS_TOLERANCE_DB = 0.5
STOP_EDGE = 1.3  # of the lower Nyquist: rejected from here


def design_fir(A, F, fo_over_fin, stop_weight, grid=1500):
    """Least-squares symmetric prototype of TAPS*F taps at F x the input rate."""
    N = TAPS * F
    half = N // 2
    ny = fo_over_fin / 2  # output Nyquist relative to the input rate
    f = np.linspace(0, F / 2.0, grid)  # relative to the input rate
    fp, fs = PASS_FIT * ny, STOP_EDGE * ny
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
    f = np.linspace(0, F / 2.0, 3000)
    resp = np.abs(ar2_response(A, f) * proto_response(hq / 16384.0, f / F)) / F
    db = 20 * np.log10(resp + 1e-12)
    pas = f <= PASS_EDGE * ny
    return db[pas].min(), db[pas].max(), db[f >= STOP_EDGE * ny].max()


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
        for stop_weight in (0.3, 1.0, 3.0, 10.0, 30.0):
            h = design_fir(A, F, fo_over_fin, stop_weight)
            hq = quantise_fir(A, h, F)
            if np.abs(hq).max() > 32767:
                continue
            lo, hi, stop = evaluate(A, hq, F, fo_over_fin)
            if lo < -PASS_TOLERANCE_DB or hi > PASS_TOLERANCE_DB:
                continue
            if best is None or stop < best[0]:
                best = (stop, A, hq, lo, hi)
    return best


FRAC_PHASES, FRAC_TAPS = 144, 6
FRAC_PASS = 0.235  # of the doubled rate: 0.94 of the up-by-2's input Nyquist
FRAC_STOP = 0.75
FRAC_STOP_WEIGHT = 8.0


def allpass_coef(c):
    """The all-pass coefficient a of a stored value (c / 65536, or 1 + c / 65536 below 0)."""
    return c / 65536.0 if c >= 0 else 1 + c / 65536.0


def up2_hq_response(f):
    """The fixed high-quality up-by-2 at f (relative to its output rate):
    two cascaded first-order all-pass sections (a + z^-1) / (1 + a z^-1) per
    output phase at the input rate, then the output section."""
    z = np.exp(2j * np.pi * np.asarray(f, dtype=float))
    z2 = z * z

    def ap(c):
        a = allpass_coef(c)
        return (a + 1 / z2) / (1 + a / z2)

    even = ap(4280) * ap(-31809)
    odd = ap(16295) * ap(-11521)
    beta, a1, a2, scale = 0.5 + 13107 / 32768.0, 7864 / 32768.0, -3604 / 32768.0, 28508 / 32768.0
    section = scale * (beta + (1 - beta) / z) / (1 - a1 / z - a2 / z / z)
    return (even + odd / z) / 2 * section


def frac_prototype_response(h, f):
    """Gain at f (relative to the rate the 6 taps run at) of a prototype of
    FRAC_PHASES x FRAC_TAPS taps summing to FRAC_PHASES."""
    n = np.arange(len(h)) - (len(h) - 1) / 2.0
    return (np.cos(2 * np.pi * np.outer(np.asarray(f, dtype=float) / FRAC_PHASES, n)) @ h) / FRAC_PHASES


def frac_phase_rows(half):
    """Rows summing each phase's taps, on the prototype's half (the other half mirrors it)."""
    P, T = FRAC_PHASES, FRAC_TAPS
    E = np.zeros((P, half))
    for p in range(P):
        for j in range(T):
            i = P * (T - 1 - j) + p
            E[p, i - half if i >= half else half - 1 - i] += 1.0
    return E


def frac_prototype():
    """Least squares with every phase summing to one (heavily weighted rows)
    and every tap below 0.9995: the taps are stored in Q15, so none may reach
    1, and that bounds how much the phases near whole samples can lift the
    top of the band."""
    P, N = FRAC_PHASES, FRAC_PHASES * FRAC_TAPS
    half = N // 2
    f = np.concatenate([np.linspace(0, 1.0, 4000), np.linspace(1.0, P / 2.0, 4000)])
    pas, stop = f <= FRAC_PASS, f >= FRAC_STOP
    basis = 2 * np.cos(2 * np.pi * np.outer(f / P, np.arange(half) + 0.5)) / P
    target = np.zeros_like(f)
    target[pas] = 1.0 / np.abs(up2_hq_response(f[pas]))
    weight = np.where(pas, 1.0, np.where(stop, FRAC_STOP_WEIGHT, 0.0))
    sel = weight > 0
    sum_weight = 300.0
    A = np.vstack([basis[sel] * weight[sel, None], sum_weight * frac_phase_rows(half)])
    b = np.concatenate([target[sel] * weight[sel], sum_weight * np.ones(P)])
    coef = optimize.lsq_linear(A, b, bounds=(-np.inf, 0.9995), lsmr_tol="auto", max_iter=5000).x
    return np.concatenate([coef[::-1], coef])


def frac_fir_144():
    P, T = FRAC_PHASES, FRAC_TAPS
    h = frac_prototype()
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
    assert max(int(v) for row in out for v in row) <= 32767, "a tap does not fit Q15"
    return out


def frac_table_prototype(frac):
    """The prototype the quantised table realises (phase p: its own three taps,
    then the mirrored phase's three reversed), summing to FRAC_PHASES."""
    P, T = FRAC_PHASES, FRAC_TAPS
    h = np.zeros(P * T)
    for p in range(P):
        taps = list(frac[p]) + list(frac[P - 1 - p])[::-1]
        for j in range(T):
            h[P * (T - 1 - j) + p] = taps[j] / 32768.0
    return h


def frac_report(frac):
    """Cascade of the up-by-2 and the interpolator at 0.8, 0.9 and 0.95 of the
    up-by-2's input Nyquist; the interpolator's images from 0.75; the largest
    sum of absolute taps of a phase (the accumulator holds 32768 x 32768 x it)."""
    h = frac_table_prototype(frac)
    cas = [20 * np.log10(abs(frac_prototype_response(h, [r / 4])[0] * up2_hq_response(r / 4))) for r in (0.8, 0.9, 0.95)]
    f = np.linspace(FRAC_STOP, FRAC_PHASES / 2.0, 40000)
    stop = 20 * np.log10(np.abs(frac_prototype_response(h, f)).max())
    l1 = max(sum(abs(v) for v in frac[p]) + sum(abs(v) for v in frac[FRAC_PHASES - 1 - p]) for p in range(FRAC_PHASES))
    assert l1 < 65536, "a phase could overflow the accumulator"
    return ("frac_FIR_144 behind the high-quality up-by-2: %+.2f, %+.2f, %+.2f dB at 0.8, 0.9, 0.95; "
            "images from 0.75 of its rate %.1f dB; largest phase L1 %.3f" % (cas[0], cas[1], cas[2], stop, l1 / 32768.0))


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


def flat_edge(db, f, ny, tol=PASS_TOLERANCE_DB):
    """The largest e (in steps of 0.01 of ny) with the response within +-tol dB up to e ny."""
    e = 0.0
    for edge in np.arange(0.5, 1.0001, 0.01):
        sel = f <= edge * ny
        if np.abs(db[sel]).max() > tol:
            break
        e = edge
    return e


def design_arma4(num, frac_h, fs=44100.0):
    fo = fs * num / 441.0
    ny = fo / 2
    f = np.linspace(0, fs / 2, 4000)
    frac_db = 20 * np.log10(np.abs(frac_prototype_response(frac_h, f / fs)))
    best = None
    for wpf in (0.75, 0.8, 0.85, 0.88, 0.9, 0.92, 0.95):
        for rp in (0.05, 0.1, 0.2, 0.3, 0.5):
            for rs in np.arange(40.0, 90.0, 2.0):
                sos = signal.ellip(4, rp, rs, wpf * ny / (fs / 2), output="sos")
                c = quantise_arma4(sos)
                if max(abs(v) for v in c) > 32767:
                    continue
                if arma4_internal_peak(c) * 32768 * 2 ** ARMA4_Q >= 2 ** 29:
                    continue
                own = 20 * np.log10(np.abs(arma4_response(c, f)) + 1e-15)
                stop = own[f >= STOP_EDGE * ny].max()
                if stop > -40:
                    continue
                cascade = own + frac_db
                edge = flat_edge(cascade, f, ny)
                pas = cascade[f <= edge * ny]
                key = (-edge, round(pas.max() - pas.min(), 3), stop)
                if best is None or key < best[0]:
                    best = (key, c, edge, pas.min(), pas.max(), stop)
    _, c, edge, lo, hi, stop = best
    dc = abs(arma4_response(c, [0.0])[0])
    return c, "%d_441 (with frac_FIR_144): within %.2f..%.2f dB to %.2f, stop %.1f dB, DC %+.5f dB" % (
        num, lo, hi, edge, stop, 20 * np.log10(dc))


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
    report.append(frac_report(frac))
    arma = {}
    for num in ARMA4_RATIOS:
        arma[num], line = design_arma4(num, frac_table_prototype(frac))
        report.append(line)

    out = ["/* Generated by speech_codecs/zube/tools/design_resampler.py; do not edit.",
           " * Designed responses (cascades, relative to the lower Nyquist; pass band to %.1f, stop band from %.1f):" %
           (PASS_EDGE, STOP_EDGE)]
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
