#!/usr/bin/python3
"""Independent reference of the HVXC encoder's signal routines, written from the
codec's description: float32 where it says float, double through math.

Writes speech_codecs/hvxc/testdata/hvxc_golden.h: seeded inputs and the outputs
every routine must give bit for bit.  Run: /usr/bin/python3 hvxc_ref.py
With "speech": testdata/hvxc_golden_speech.h, the whole encoder's index sets on 3 s
of the tests' speech-like signal and of en_male (both rates, both delay modes).
"""
import math
import os
import sys

import numpy as np

F = np.float32
PI = 3.14159265358979323846


def inint(x):
    return int(math.floor(float(F(x)) + 0.5))


def fft(re, im, m):
    re = [F(v) for v in re]
    im = [F(v) for v in im]
    if m < 1 or m > 15:
        return re, im
    n = 1 << m
    step = F(2.0 * PI / n)
    span = n
    while span >= 2:
        half = span // 2
        angle = F(0.0)
        for j in range(half):
            c = math.cos(float(angle))
            si = math.sin(float(angle))
            for i in range(j, n, span):
                k = i + half
                tr = F(re[i] - re[k])
                ti = F(im[i] - im[k])
                re[i] = F(re[i] + re[k])
                im[i] = F(im[i] + im[k])
                re[k] = F(c * float(tr) + si * float(ti))
                im[k] = F(c * float(ti) - si * float(tr))
            angle = F(angle + step)
        step = F(step + step)
        span //= 2
    for i in range(n):
        r = int(format(i, '0%db' % m)[::-1], 2)
        if r > i:
            re[i], re[r] = re[r], re[i]
            im[i], im[r] = im[r], im[i]
    return re, im


def ifft(re, im, m):
    n = 1 << m
    re, im = fft(re, [F(-v) for v in im], m)
    return [F(v / F(n)) for v in re], [F(F(-v) / F(n)) for v in im]


def fcall_fft(x):
    re, im = fft(x, [F(0)] * 256, 8)
    mag, ph = [], []
    for i in range(256):
        mag.append(F(np.sqrt(F(F(re[i] * re[i]) + F(im[i] * im[i])))))
        if re[i] == 0:
            re[i] = F(1e-8)
        ph.append(F(math.atan2(float(im[i]), float(re[i]))))
    return mag, ph


def lsp_lpc(f):
    c = [-2.0 * math.cos(2.0 * PI * float(F(v))) for v in f]

    def mul(p, ck):
        out = []
        for i in range(len(p) + 2):
            v = p[i] if i < len(p) else 0.0
            if 1 <= i <= len(p):
                v = v + ck * p[i - 1]
            if i >= 2:
                v = v + p[i - 2]
            out.append(v)
        return out

    p = [1.0, c[0], 1.0]
    q = [1.0, c[1], 1.0]
    for k in range(2, 10, 2):
        p = mul(p, c[k])
        q = mul(q, c[k + 1])
    p = [1.0] + [(p[i] if i < len(p) else 0.0) + p[i - 1] for i in range(1, len(p) + 1)]
    q = [1.0] + [(q[i] if i < len(q) else 0.0) - q[i - 1] for i in range(1, len(q) + 1)]
    a = [F(-0.5 * (p[i] + q[i])) for i in range(1, 6)]
    a += [F(-0.5 * (p[11 - i] - q[11 - i])) for i in range(6, 11)]
    return a


def make_coef(n):
    w = [F(0.54 - 0.46 * math.cos(2.0 * PI * i / (n - 1))) for i in range(n)]
    s = F(0)
    for v in w:
        s = F(s + F(v * v))
    r = F(np.sqrt(s))
    return [F(v / r) for v in w]


def pan_sort(x):
    x = list(x)
    last = len(x) - 1
    while last > 0:
        swapped = False
        for i in range(last):
            if x[i] > x[i + 1]:
                x[i], x[i + 1] = x[i + 1], x[i]
                swapped = True
        if not swapped:
            break
        last -= 1
    return x


def pan_stab(x, d):
    d = F(d)
    x = pan_sort([F(v) for v in x])
    n = len(x)
    x = [d if v < d else v for v in x]
    for i in range(1, n):
        if F(x[i] - x[i - 1]) < d:
            x[i] = F(x[i - 1] + d)
    top = F(F(1) - d)
    x = [top if v > top else v for v in x]
    for i in range(n - 2, -1, -1):
        if F(x[i + 1] - x[i]) < d:
            x[i] = F(x[i + 1] - d)
    return x


HPF = [(-1.998066423746901, 1.0, -1.962822436245804, 0.9684991816600951),
       (-1.999633313803449, 0.9999999999999999, -1.858097918647416, 0.8654599838007603)]


class HpFilter:
    def __init__(self):
        self.clear()

    def clear(self):
        self.x = [[F(0), F(0)], [F(0), F(0)]]
        self.y = [[F(0), F(0)], [F(0), F(0)]]
        self.tail = [F(0)] * 96

    def run(self, w, lo, hi):
        for n in range(lo, hi):
            v = F(w[n])
            for s in range(2):
                b1, b2, a1, a2 = HPF[s]
                y = (float(v) + b1 * float(self.x[s][0]) + b2 * float(self.x[s][1])
                     - a1 * float(self.y[s][0]) - a2 * float(self.y[s][1]))
                self.x[s] = [v, self.x[s][0]]
                self.y[s] = [F(y), self.y[s][0]]
                v = F(y)
            w[n] = F(float(v) / 1.1)

    def window(self, w, first):
        w = [F(v) for v in w]
        if first:
            self.clear()
            self.run(w, 0, 256)
        else:
            w[:96] = self.tail
            self.run(w, 96, 256)
        self.tail = w[160:256]
        return w


def hpf4ji(x):
    st = [[0.0, 0.0, 0.0, 0.0], [0.0, 0.0, 0.0, 0.0]]
    out = []
    for v in x:
        v = float(F(v))
        for s in range(2):
            b1, b2, a1, a2 = HPF[s]
            x1, x2, y1, y2 = st[s]
            y = v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
            st[s] = [v, x1, y, y1]
            v = y
        out.append(F(v))
    return out


def percep_weight_alpha(a):
    a = [F(v) for v in a]
    num = [F(1)] + [F(a[k - 1] * F(0.9 ** k)) for k in range(1, 11)]
    lo = [F(1)] + [F(a[k - 1] * F(0.4 ** k)) for k in range(1, 11)]
    full = [F(1)] + a
    den = []
    for i in range(21):
        s = F(0)
        for j in range(11):
            k = i - j
            if 0 <= k <= 10:
                s = F(s + F(full[j] * lo[k]))
        den.append(s)
    h = [F(0)] * 128
    for n in range(40):
        v = num[n] if n <= 10 else F(0)
        for k in range(1, min(20, n) + 1):
            v = F(v - F(den[k] * h[n - k]))
        h[n] = v
    re, im = fft(h, [F(0)] * 128, 7)
    mag = [F(np.sqrt(F(F(re[k] * re[k]) + F(im[k] * im[k])))) for k in range(65)]
    w = []
    for k in range(64):
        w += [mag[k], F(F(mag[k] + mag[k + 1]) / F(2))]
    return w


# ---------------------------------------------------------------- LPC, LSF, residual

def ham_window():
    return [F(0.54 - 0.46 * math.cos(2.0 * PI * n / 256)) for n in range(256)]


def gamma_be():
    return [F(0.9902 ** k) for k in range(1, 11)]


def lpc_analysis(sig, window, gamma, order=10):
    size = len(window)
    w = [float(window[i]) * float(F(sig[i])) for i in range(size)]
    r = []
    for k in range(order + 1):
        s = 0.0
        for n in range(size - k):
            s += w[n] * w[n + k]
        r.append(s)
    c = [0.0] * order
    k0 = 0.0
    if r[0] > 0.0:
        err = r[0]
        for i in range(order):
            acc = 0.0
            for j in range(i):
                acc += c[j] * r[i - j]
            try:
                k = (r[i + 1] - acc) / err
            except ZeroDivisionError:
                break
            if not math.isfinite(k) or abs(k) >= 1.0:
                break
            prev = list(c)
            for j in range(i):
                c[j] = prev[j] - prev[i - 1 - j] * k
            c[i] = k
            if i == 0:
                k0 = k
            err = err * (1.0 - k * k)
    return [F(c[j] * float(gamma[j])) for j in range(order)], F(k0)


def cheb(t, x):
    x = F(x)
    b1 = b2 = b0 = F(0)
    x2 = F(F(2) * x)
    for k in range(len(t) - 1, -1, -1):
        b0 = F(F(F(x2 * b1) - b2) + t[k])
        if k > 0:
            b2, b1 = b1, b0
    return F(F(F(b0 - b2) + t[0]) / F(2))


def pc2lsf(a, order=10):
    a = [F(v) for v in a]
    half = order // 2
    f1 = [F(1)] + [F(a[i] + a[order + 1 - i]) for i in range(1, half + 1)]
    f2 = [F(1)] + [F(a[i] - a[order + 1 - i]) for i in range(1, half + 1)]
    for i in range(1, half + 1):
        f1[i] = F(f1[i] - f1[i - 1])
        f2[i] = F(f2[i] + f2[i - 1])
    t = [[f1[half]] + [F(F(2) * f1[half - k]) for k in range(1, half + 1)],
         [f2[half]] + [F(F(2) * f2[half - k]) for k in range(1, half + 1)]]
    out = []
    series = 0
    xl = F(1)
    yl = cheb(t[series], xl)
    while len(out) < order:
        x, y = xl, yl
        bracketed = False
        while xl > F(-1):
            x = F(xl - F(F(0.03141076) - F(F(F(0.029437002) * xl) * xl)))
            if x < F(-1):
                x = F(-1)
            y = cheb(t[series], x)
            if F(yl * y) <= 0:
                bracketed = True
                break
            xl, yl = x, y
        if not bracketed:
            break
        d = F(xl - x)
        yu = yl
        for _ in range(4):
            d = F(d / F(2))
            xm = F(x + d)
            ym = cheb(t[series], xm)
            if F(ym * y) <= 0:
                yu = ym
            else:
                x, y = xm, ym
        xr = F(x + F(F(d * y) / F(y - yu))) if y != yu else F(x + d)
        xr = min(max(xr, F(-1)), F(1))
        out.append(F(math.acos(float(xr))))
        series ^= 1
        xl = xr
        yl = cheb(t[series], xl)
    return out


class LsfTrack:
    def __init__(self):
        self.prev = [F((k + 1) * PI / 11.0) for k in range(10)]
        self.failures = 0

    def analyse(self, a):
        got = pc2lsf(a)
        if len(got) < 10:
            self.failures += 1
        got = got + self.prev[len(got):]
        self.prev = got
        return got


def residue(hist, window, a):
    x = list(hist) + [F(v) for v in window]
    out = []
    for n in range(10, 266):
        e = x[n]
        for k in range(1, 11):
            e = F(e + F(F(a[k]) * x[n - k]))
        out.append(e)
    return out, x[10 + 150:10 + 160]


def ar_signal(rng, n):
    # A seeded order-10 AR process through a stable filter from sorted LSPs, plus a
    # little white noise: a speech-like spectrum with every stage of the recursion used.
    a = [-v for v in lsp_lpc(sample_lsp(rng))]
    e = rng.normal(0, 1000, n)
    y = np.zeros(n)
    for i in range(n):
        v = e[i]
        for k in range(1, 11):
            if i - k >= 0:
                v -= float(a[k - 1]) * y[i - k]
        y[i] = v
    return [F(v) for v in np.clip(np.round(y), -32768, 32767)]


def extra_golden(rng):
    parts = []
    win = ham_window()
    gam = gamma_be()
    parts.append(cfloats('kGoldHamWindow', win))
    parts.append(cfloats('kGoldGammaBe', gam))
    sig = ar_signal(rng, 160 * 6 + 96)
    tone = [F(np.round(10000 * math.cos(2 * PI * 1000 / 8000 * n))) for n in range(256)]
    windows = [sig[160 * k:160 * k + 256] for k in range(6)] + [tone, [F(0)] * 256]
    nw = len(windows)
    parts.append('enum { kGoldLpcWindows = %d };\n' % nw)
    parts.append(cfloats('kGoldLpcIn', [v for w in windows for v in w]))
    coefs, rcs, lsfs, founds, resids = [], [], [], [], []
    res_hist = [F(0)] * 10
    for w in windows:
        c, k0 = lpc_analysis(w, win, gam)
        coefs += c
        rcs.append(k0)
        a = [F(1)] + [F(-v) for v in c]
        got = pc2lsf(a)
        founds.append(len(got))
        lsfs += got + [F(0)] * (10 - len(got))
        r, res_hist = residue(res_hist, w, a)
        resids += r
    parts.append(cfloats('kGoldLpcCoef', coefs))
    parts.append(cfloats('kGoldLpcRc', rcs))
    parts.append(cfloats('kGoldLsf', lsfs))
    parts.append(cints('kGoldLsfFound', founds))
    parts.append(cfloats('kGoldResidual', resids))
    # Coefficient sets pc2lsf cannot fully resolve (zeros off the unit circle), in
    # the order a frame driver would meet them.
    bad = []
    while len(bad) < 3:
        a = [F(1)] + [F(v) for v in rng.uniform(-3, 3, 10)]
        if len(pc2lsf(a)) < 10:
            bad.append(a)
    parts.append(cfloats('kGoldBadA', [v for a in bad for v in a]))
    tr = LsfTrack()
    track = []
    for a in [bad[0], windows_a(windows[0], win, gam), bad[1], bad[2]]:
        track += tr.analyse(a)
    parts.append(cints('kGoldBadFound', [len(pc2lsf(a)) for a in bad]))
    parts.append(cfloats('kGoldTrackLsf', track))
    parts.append(cints('kGoldTrackFailures', [tr.failures]))
    return parts


def windows_a(w, win, gam):
    c, _ = lpc_analysis(w, win, gam)
    return [F(1)] + [F(-v) for v in c]


# ---------------------------------------------------------------- pitch search peaks

LPF_PI4 = [0.001991, 0, -0.006003, -0.016366, -0.020612, 0, 0.057490, 0.141337, 0.217772,
           0.248785, 0.217772, 0.141337, 0.057490, 0, -0.020612, -0.016366, -0.006003, 0,
           0.001991]
HPF_PI1_4 = [-0.001699, 0, 0.005123, -0.013965, 0.017588, 0, -0.049056, 0.120602, -0.185824,
             0.212287, -0.185824, 0.120602, -0.049056, 0, 0.017588, -0.013965, 0.005123, 0,
             -0.001699]
LAG_WIN = [1.0, 0.9994438, 0.9977772, 0.9950056, 0.9911382, 0.9861880, 0.9801714, 0.9731081,
           0.9650213, 0.9559375, 0.9458861]


def band_filter(x, mode):
    if mode == 10:
        return list(x)
    h = [F(v) for v in (LPF_PI4 if mode == 3 else HPF_PI1_4)]
    y = []
    for n in range(256):
        acc = F(0)
        for k in range(19):
            i = n + k - 9
            if 0 <= i < 256:
                acc = F(acc + F(h[k] * x[i]))
        y.append(acc)
    return y


def sort2(v, lags, first, last):
    while first < last:
        mid = (first + last) // 2
        v[first], v[mid] = v[mid], v[first]
        lags[first], lags[mid] = lags[mid], lags[first]
        split = first
        for i in range(first + 1, last + 1):
            if v[i] > v[first]:
                split += 1
                v[split], v[i] = v[i], v[split]
                lags[split], lags[i] = lags[i], lags[split]
        v[first], v[split] = v[split], v[first]
        lags[first], lags[split] = lags[split], lags[first]
        if split - first < last - split:
            sort2(v, lags, first, split - 1)
            first = split + 1
        else:
            sort2(v, lags, split + 1, last)
            last = split - 1


def pitch_peaks(x, coef, mode):
    x = [F(v) for v in x]
    energy = F(0)
    for v in x:
        energy = F(energy + F(v * v))
    if energy < F(4096):
        e = [F(0)] * 256
    else:
        w = [F(coef[n] * x[n]) for n in range(256)]
        ac = []
        for k in range(11):
            acc = F(0)
            for n in range(256 - k):
                acc = F(acc + F(w[n] * w[n + k]))
            ac.append(F(acc * F(LAG_WIN[k])))
        a = [F(1)] + [F(0)] * 10
        if ac[0] > 0:
            err = ac[0]
            for i in range(1, 11):
                acc = ac[i]
                for j in range(1, i):
                    acc = F(acc + F(a[j] * ac[i - j]))
                with np.errstate(all='ignore'):
                    k = F(F(-acc) / err)
                if not np.isfinite(k) or abs(k) >= 1:
                    break
                prev = list(a)
                for j in range(1, i):
                    a[j] = F(prev[j] + F(k * prev[i - j]))
                a[i] = k
                err = F(err * F(F(1) - F(k * k)))
                if i < 10 and err < F(F(1e-6) * ac[0]):
                    break
        e = []
        for n in range(256):
            acc = x[n]
            for k in range(1, min(10, n) + 1):
                acc = F(acc + F(a[k] * x[n - k]))
            e.append(acc)
    fe = band_filter(e, mode)
    re, im = fft(fe + [F(0)] * 256, [F(0)] * 512, 9)
    pw = [F(F(re[n] * re[n]) + F(im[n] * im[n])) for n in range(512)]
    r, _ = ifft(pw, [F(0)] * 512, 9)
    vals, lags = [], []
    for l in range(21, 147):
        if r[l] > r[l - 1] and r[l] > 0 and r[l] > r[l + 1]:
            vals.append(r[l])
            lags.append(F(l))
    sort2(vals, lags, 0, len(vals) - 1)
    return r, lags, vals


def pitch_golden(rng):
    coef = make_coef(256)
    pulses = [F(0)] * 256
    for n in range(10, 256, 57):
        pulses[n] = F(8000)
    sig = ar_signal(rng, 256)
    windows = [(sig, 9), (sig, 3), (sig, 10), (pulses, 3), (pulses, 9), ([F(3)] * 256, 3)]
    parts = ['enum { kGoldPeakWindows = %d };\n' % len(windows)]
    parts.append(cints('kGoldPeakModes', [m for _, m in windows]))
    parts.append(cfloats('kGoldPeakIn', [v for w, _ in windows for v in w]))
    rs, lags, vals, counts = [], [], [], []
    for w, m in windows:
        r, l, v = pitch_peaks(w, coef, m)
        rs += r
        counts.append(len(l))
        lags += l + [F(0)] * (128 - len(l))
        vals += v + [F(0)] * (128 - len(v))
    parts.append(cints('kGoldPeakCount', counts))
    parts.append(cfloats('kGoldPeakR', rs))
    parts.append(cfloats('kGoldPeakLags', lags))
    parts.append(cfloats('kGoldPeakValues', vals))
    return parts



def ambiguous(a, b):
    a, b = float(F(a)), float(F(b))
    tol = 0.11 * a
    return (abs(a - 2.0 * b) < tol or abs(a - b / 2.0) < tol or abs(a - 3.0 * b) < tol
            or abs(a - b / 3.0) < tol)


def scan_peak_pos(lags, vals, r0, p):
    p = F(p)
    for i, l in enumerate(lags):
        if l > F(F(0.9) * p) and l < F(F(1.1) * p):
            ratio = F(vals[0] / vals[i]) if vals[i] != 0 else F(0)
            norm = F(vals[0] / r0) if r0 != 0 else F(0)
            return l, ratio, norm
    return None


def pitch_decide(r, lags, vals, prev_lag, prev_norm, level, g, g_prev, cur=None):
    """Returns (lag, ratio, norm) by the search's decision rules; cur, when given, is
    the current neighbour record as the search leaves it."""
    if cur is None:
        cur = [F(0)] * 5
    level, g, g_prev = F(level), F(g), F(g_prev)
    prev_lag, prev_norm = F(prev_lag), F(prev_norm)
    n = len(lags)
    r0 = r[0]

    def norm_at(l):
        li = int(l)
        return F(r[li] / r0) if r0 != 0 and 0 <= li < 512 else F(0)

    if r0 != 0:
        lag0 = lags[0] if n else F(0)
        c = F(vals[0] / r0) if n else F(0)
    else:
        lag0, c = F(int(g)), F(0)
    two = n >= 2
    ratio0 = F(vals[0] / vals[1]) if two else F(2)
    lag1 = lags[1] if two else F(0)
    best_norm = F(vals[0] / r0) if r0 != 0 and n else F(0)
    cur[0], cur[1], cur[2], cur[3] = lag0, ratio0, c, c
    amb = (two and level > 1000 and ratio0 < F(1.9375) and
           (abs(F(lag0 - F(2 * lag1))) < 5 or abs(F(F(2 * lag0) - lag1)) < 5))
    lag, ratio, norm = lag0, ratio0, c
    if ((not amb and lag0 > F(F(0.4) * g) and lag0 < 101 and level > 2000 and c > F(0.39))
            or c > F(0.65)):
        norm = norm_at(lag0)
    elif prev_lag == 0:
        if c > F(0.25):
            norm = norm_at(lag0)
        elif g != 0:
            m = scan_peak_pos(lags, vals, r0, g)
            if m:
                lag, ratio, norm = m
                cur[0], cur[1], cur[2] = m
    elif level > 1000 and c > F(0.3):
        norm = best_norm
        if ambiguous(lag0, g) or amb:
            if g != 0:
                t = g if ambiguous(prev_lag, g) else prev_lag
            else:
                t = g_prev if g_prev != 0 else prev_lag
            i = 1
            while i < n and r0 != 0 and F(vals[i] / r0) > F(0.25):
                if abs(F(lags[i] - t)) < abs(F(lag0 - t)):
                    lag, ratio = lags[i], F(vals[i] / vals[0])
                    break
                i += 1
    elif level > 4000 and c < F(0.39):
        norm = norm_at(lag0)
    elif c <= F(0.1):
        if prev_norm <= F(0.3):
            if g != 0:
                m = scan_peak_pos(lags, vals, r0, g)
                if m:
                    lag, ratio, norm = m
                    cur[0], cur[1], cur[2] = m
        else:
            lag = F(0)
            found = -1
            for i in range(n):
                q = F(lags[i] / prev_lag)
                if F(0.75) < q < F(1.3):
                    found = i
                    break
            if found >= 0:
                lag = lags[found]
                ratio = ratio0 if found == 0 else F(vals[found] / vals[0])
                if g != 0 and norm_at(lag) < F(0.3):
                    q0 = F(lag0 / g)
                    if F(0.8) < q0 < F(1.2):
                        lag, ratio = lag0, ratio0
                    else:
                        for i in range(1, n):
                            q = F(lags[i] / g)
                            if F(0.8) < q < F(1.2):
                                lag, ratio = lags[i], F(vals[i] / vals[0])
                                break
            norm = F(0) if lag == 0 else c
    else:
        if amb:
            take1 = False
            if g == 0:
                if ratio0 < F(1.1):
                    take1 = not (abs(F(lag0 - prev_lag)) < abs(F(lag1 - prev_lag)))
            else:
                ref = prev_lag if (not ambiguous(prev_lag, g) and not ambiguous(prev_lag, lag0)) else g
                take1 = not (abs(F(lag0 - ref)) < abs(F(lag1 - ref)))
            if take1:
                lag, ratio = lag1, F(vals[1] / vals[0])
        norm = best_norm
    if r0 < F(1e-5):
        norm = F(0)
    return lag, ratio, norm


def decide_golden(rng):
    cases, outs = [], []
    for _ in range(400):
        n = int(rng.integers(0, 6))
        lag_set = sorted(set(int(v) for v in rng.integers(21, 147, n)))
        r0 = F(1.0) if rng.random() > 0.05 else F(0)
        vals = sorted((F(v) for v in rng.uniform(0.0, 0.9, len(lag_set))), reverse=True)
        # Peaks at octaves of one another now and then, so the ambiguity rules run.
        if len(lag_set) >= 2 and rng.random() < 0.4:
            lag_set[1] = min(146, 2 * lag_set[0]) if lag_set[0] <= 73 else lag_set[0] // 2
            if lag_set[1] == lag_set[0] or lag_set[1] < 21:
                lag_set[1] = 146
            vals[1] = F(vals[0] * F(rng.uniform(0.85, 1.0)))
        lags = [F(l) for l in lag_set]
        prev_lag = F(int(rng.integers(0, 147))) if rng.random() > 0.2 else F(0)
        prev_norm = F(rng.uniform(0, 1))
        level = F(rng.choice([500, 1500, 2500, 5000]))
        g = F(rng.uniform(20, 147)) if rng.random() > 0.3 else F(0)
        g_prev = F(rng.uniform(20, 147)) if rng.random() > 0.3 else F(0)
        r = [F(0)] * 512
        r[0] = r0
        for l, v in zip(lags, vals):
            r[int(l)] = v
        out = pitch_decide(r, lags, vals, prev_lag, prev_norm, level, g, g_prev)
        row = [F(len(lags)), r0] + [lags[i] if i < len(lags) else F(0) for i in range(6)]
        row += [vals[i] if i < len(vals) else F(0) for i in range(6)]
        row += [prev_lag, prev_norm, level, g, g_prev]
        cases += row
        outs += list(out)
    return ['enum { kGoldDecideCases = 400, kGoldDecideRow = 19 };\n',
            cfloats('kGoldDecideIn', cases), cfloats('kGoldDecideOut', outs)]



class FrameClassifier:
    def __init__(self):
        self.hp = HpFilter()
        self.even = 0

    def classify(self, w, coef, first):
        """(class, balance, level, variation, deviation) of one window."""
        if first:
            self.even = 0
        x = self.hp.window(w, first)
        out, self.even = measure_frame(x, x, coef, self.even)
        return out


def measure_frame(filt, blocks, coef, even):
    """Balance and level from the spectrum of the filtered window, evenness,
    deviation and class from blocks; returns the five measures and the counter."""
    x = filt
    wv = [F(coef[i] * x[i]) for i in range(256)]
    mag, _ = fcall_fft(wv)
    lo = F(0)
    for i in range(64):
        lo = F(lo + F(mag[i] * mag[i]))
    hi = F(0)
    for i in range(64, 128):
        hi = F(hi + F(mag[i] * mag[i]))
    bal = F(0) if lo == 0 else (F(20) if hi == 0 else F(lo / hi))
    level = F(np.sqrt(F(F(lo + hi) / F(128))))
    x = [F(v) for v in blocks]
    b = []
    mean = F(0)
    for j in range(32):
        acc = F(0)
        for i in range(8):
            acc = F(acc + F(x[8 * j + i] * x[8 * j + i]))
        b.append(F(np.sqrt(F(acc * F(0.125)))))
        mean = F(mean + b[-1])
    mean = F(mean / F(32))
    v = F(0.1)
    if mean > F(0.001):
        acc = F(0)
        for j in range(32):
            acc = F(acc + F(F(b[j] - mean) * F(b[j] - mean)))
        v = F(F(np.sqrt(F(acc / F(32)))) / mean)
    even = min(even + 1, 5) if v < F(0.4) else 0
    m = F(0)
    for i in range(256):
        m = F(m + x[i])
    m = F(m / F(256))
    acc = F(0)
    for i in range(256):
        acc = F(acc + F(F(x[i] - m) * F(x[i] - m)))
    dev = F(np.sqrt(F(acc / F(256))))
    if int(dev) < 8:
        cls = 0
    elif bal < 5 and level < 550 and even >= 1:
        cls = 0
    elif v < F(0.45) and level < 550:
        cls = 2
    elif level < 600 and v < F(0.4):
        cls = 2
    else:
        cls = 1
    return (cls, bal, level, v, dev), even


def classify_golden(rng):
    coef = make_coef(256)
    fc = FrameClassifier()
    sig = ar_signal(rng, 160 * 4 + 96)
    # Low-band noise: even block levels, most energy below 2 kHz, moderate level.
    white = rng.normal(0, 60, 160 * 4 + 96)
    red = np.zeros_like(white)
    for i in range(len(white)):
        red[i] = white[i] + (0.9 * red[i - 1] if i else 0.0)
    noise = [F(v) for v in np.round(red)]
    quiet = [F(v) for v in np.round(rng.normal(0, 3, 160 * 4 + 96))]
    stream = sig + noise + quiet
    ins, outs = [], []
    for fr in range(len(stream) // 160 - 1):
        w = stream[160 * fr:160 * fr + 256]
        ins += w
        cls, bal, level, v, dev = fc.classify(w, coef, fr == 0)
        outs += [F(cls), bal, level, v, dev]
    n = len(outs) // 5
    return ['enum { kGoldClassFrames = %d };\n' % n, cfloats('kGoldClassIn', ins),
            cfloats('kGoldClassOut', outs)]


# ---------------------------------------------------------------- LSP quantisation

def read_tables():
    """The trained books, read from the C file the codec is built with."""
    import re
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src', 'hvxc_tables.c')
    text = open(path).read()
    books = {}
    for m in re.finditer(r'const float (\w+)\[(\d+)\]\[(\d+)\] = \{(.*?)\};', text, re.S):
        vals = [F(float(v)) for v in re.findall(r'-?[0-9.]+(?:e-?\d+)?(?=f)', m.group(4))]
        rows, dim = int(m.group(2)), int(m.group(3))
        assert len(vals) == rows * dim, m.group(1)
        books[m.group(1)] = [vals[r * dim:(r + 1) * dim] for r in range(rows)]
    for m in re.finditer(r'const float (\w+)\[(\d+)\] = \{(.*?)\};', text, re.S):
        vals = [F(float(v)) for v in re.findall(r'-?[0-9.]+(?:e-?\d+)?(?=f)', m.group(3))]
        assert len(vals) == int(m.group(2)), m.group(1)
        books[m.group(1)] = vals
    return books


LSP_GAP = F(0.015625)


def lsp_weights(l):
    d = [F(l[0])] + [F(l[i] - l[i - 1]) for i in range(1, 10)] + [F(F(1) - l[9])]
    d = [LSP_GAP if v < LSP_GAP else v for v in d]
    w = [F(F(F(1) / d[i]) + F(F(1) / d[i + 1])) for i in range(10)]
    f = 1.0
    for i in range(4, 8):
        f *= 0.694
        w[i] = F(w[i] * F(f))
    f *= 0.51
    w[8] = F(w[8] * F(f))
    f *= 0.51
    w[9] = F(w[9] * F(f))
    return w


def werr(t, c, w):
    e = F(0)
    for i in range(len(t)):
        d = F(t[i] - c[i])
        e = F(e + F(F(w[i] * d) * d))
    return e


def first_candidates(t, book, w, count):
    best = [F(1e9)] * count
    cands = [0] * count
    for k, c in enumerate(book):
        e = werr(t, c, w)
        p = 0
        while p < count and best[p] <= e:
            p += 1
        if p == count:
            continue
        best.insert(p, e)
        cands.insert(p, k)
        best, cands = best[:count], cands[:count]
    return cands


def signed_search(r, book, w):
    best, idx, sign = F(1e9), 0, 1
    n = len(book)
    for k, c in enumerate(book):
        ep = em = F(0)
        for i in range(len(r)):
            dp = F(r[i] - c[i])
            dm = F(r[i] + c[i])
            ep = F(ep + F(F(w[i] * dp) * dp))
            em = F(em + F(F(w[i] * dm) * dm))
        if ep < best:
            best, idx, sign = ep, k, 1
        if em < best:
            best, idx, sign = em, n + k, -1
    return best, idx, sign


def lsp_quantise(l, prev, books):
    """Two-stage search: index set (6 entries) and the stabilised vector."""
    w = lsp_weights(l)
    cands = first_candidates(l, books['hvxc_lsp_tbl'], w, 8)
    fac = float(F(0.7))
    best = {0: (F(1e9), None, None), 1: (F(1e9), None, None)}
    for j in cands:
        q1 = books['hvxc_lsp_tbl'][j]
        for mode in (0, 1):
            tab = books['hvxc_pd_tbl' if mode else 'hvxc_d_tbl']
            tot = F(0)
            q = [F(0)] * 10
            idx = []
            for lo, rows in ((0, tab[:64]), (5, tab[64:80])):
                if mode:
                    pred = [(1.0 - fac) * float(q1[lo + i]) + fac * float(prev[lo + i]) for i in range(5)]
                    r = [F(float(l[lo + i]) - pred[i]) for i in range(5)]
                else:
                    r = [F(l[lo + i] - q1[lo + i]) for i in range(5)]
                e, k, sg = signed_search(r, rows, w[lo:lo + 5])
                c = rows[k % len(rows)]
                for i in range(5):
                    if mode:
                        q[lo + i] = F(pred[i] + sg * float(c[i]))
                    else:
                        q[lo + i] = F(q1[lo + i] + c[i]) if sg > 0 else F(q1[lo + i] - c[i])
                tot = F(tot + e)
                idx.append(k)
            if tot < best[mode][0]:
                best[mode] = (tot, q, [j] + idx)
    mode = 1 if best[0][0] > best[1][0] else 0
    _, q, ix = best[mode]
    q = pan_stab(q, float(LSP_GAP))
    return [ix[0], 0, ix[1], ix[2], mode, 0], q, w


def lsp_enhance(t, q, w, book):
    """Enhancement on 0-based vectors: index, refined vector, stabilised flag."""
    r = [F(t[i] - q[i]) for i in range(10)]
    best, kb = F(1e9), 0
    for k, c in enumerate(book):
        e = werr(r, c, w)
        if e < best:
            best, kb = e, k
    v = [F(0)] + [F(q[i] + book[kb][i]) for i in range(10)]
    for i in (1, 2):
        if v[i + 1] < v[i]:
            v[i], v[i + 1] = v[i + 1], v[i]
        if float(v[i + 1]) - float(v[i]) < 0.02:
            v[i + 1] = F(float(v[i]) + 0.02)
    for i in (3, 4, 5, 6):
        if float(v[i + 1]) - float(v[i]) < 0.02:
            m = F(F(v[i] + v[i + 1]) / F(2))
            v[i + 1] = F(float(m) + 0.01)
            v[i] = F(float(m) - 0.01)
    for i in (7, 8, 9):
        if v[i + 1] < v[i]:
            v[i], v[i + 1] = v[i + 1], v[i]
        if float(v[i + 1]) - float(v[i]) < 0.02:
            v[i] = F(float(v[i + 1]) - 0.02)
    v = v[1:]
    ok = v[0] >= LSP_GAP and v[9] <= F(1) - LSP_GAP and all(v[i + 1] > v[i] for i in range(9))
    if not ok:
        v = pan_stab(v, float(LSP_GAP))
    return kb, v, 0 if ok else 1


def lsp_golden(rng):
    """A path of frames: smooth LSP tracks with jumps, crowded and edge vectors, each
    quantised with and without the enhancement on two paths of their own."""
    books = read_tables()
    frames = []
    base = np.sort(rng.uniform(0.03, 0.95, 10))
    for n in range(60):
        if n % 12 == 0:
            base = np.sort(rng.uniform(0.03, 0.95, 10))
        v = np.sort(np.clip(base + rng.normal(0, 0.01, 10), 0.002, 0.998))
        if n % 10 == 7:
            v[3:6] = v[3] + np.array([0.0, 0.001, 0.002])  # crowded middle
        if n % 10 == 9:
            v = np.sort(np.concatenate([rng.uniform(0.0, 0.03, 3), rng.uniform(0.9, 1.0, 7)]))
        frames += [F(x) for x in v]
    outs = []
    for enh in (0, 1):
        prev = [F((i + 1) / 11.0) for i in range(10)]
        for n in range(60):
            l = frames[10 * n:10 * n + 10]
            ix, q, w = lsp_quantise(l, prev, books)
            prev = q
            st = 0
            if enh:
                ix[5], q, st = lsp_enhance(l, q, w, books['hvxc_cbLsp'])
            outs.append((ix, q, st, w))
    n = len(outs)
    return ['enum { kGoldLspqFrames = 60 };\n', cfloats('kGoldLspqIn', frames),
            cfloats('kGoldLspqWeights', [v for o in outs[:60] for v in o[3]]),
            cints('kGoldLspqIndex', [v for o in outs for v in o[0]]),
            cfloats('kGoldLspqOut', [v for o in outs for v in o[1]]),
            cints('kGoldLspqStabilised', [o[2] for o in outs[:n]])]


# ---------------------------------------------------------------- pitch estimation

def within(x, ref, lo, hi):
    return F(x) > F(F(lo) * F(ref)) and F(x) < F(F(hi) * F(ref))


def p_scan(npeaks, lags, r, p):
    p = F(p)
    if r[0] == 0:
        return 0
    match = 0
    for i in range(npeaks):
        l = lags[i]
        if l > F(F(0.81) * p) and l < F(F(1.2) * p):
            match = int(l)
            break
    if match == 0 or F(r[match] / r[0]) < F(0.1):
        return int(p)
    return match


class GlobalPitch:
    def __init__(self):
        self.g = self.g_prev = self.g_max = self.cand = F(0)
        self.flag = self.hold = self.silent = 0

    def clear(self):
        if self.g != 0:
            self.g_prev = self.g
        self.g = F(0)

    def check(self, k, c, prev_lag, level, cls):
        k, c, prev_lag, level = F(k), F(c), F(prev_lag), F(level)
        g = self.g
        cand = ((k > F(F(0.6) * g) and k < F(F(1.8) * g) and k < 101 and level > 2000 and c > F(0.39))
                or c > F(0.65))
        if not cand:
            cand = c > F(0.3) and level > 400 and abs(F(k - self.cand)) <= 7
        hold = True
        if not cand:
            self.flag = 0
        else:
            confirmed = False
            if self.flag and abs(F(k - self.cand)) < 8:
                a1 = ambiguous(self.g, k)
                a2 = (not a1) and ambiguous(prev_lag, k)
                if ((not a1) and ((not a2) or c > F(0.65))) or (a1 and c > F(0.65)):
                    self.clear()
                    self.g = k
                    self.hold = 0
                    confirmed = True
            if not confirmed:
                if within(k, self.cand, 0.8, 1.2) and not within(self.g, self.cand, 0.8, 1.2):
                    self.g = F(0)
                    self.hold = 0
                self.flag = 1
            self.cand = k
            if not within(self.g, k, 0.8, 1.2) and not ambiguous(k, self.g):
                self.g = F(0)
                self.hold = 1
                hold = False
        if hold:
            if self.hold < 5:
                self.hold += 1
            else:
                self.clear()
                self.hold = 0
        if cls == 0:
            if self.silent >= 4:
                self.clear()
            else:
                self.silent += 1
        else:
            self.silent = 0
        if self.g > self.g_max:
            self.g_max = self.g


def pitch_search(w, coef, mode, cur, prev, level, g, g_prev):
    r, lags, vals = pitch_peaks(w, coef, mode)
    lag, ratio, norm = pitch_decide(r, lags, vals, prev[0], prev[2], level, g, g_prev, cur)
    return {'lag': lag, 'ratio': ratio, 'norm': norm, 'r': r, 'lags': lags, 'n': len(lags)}


def decide_pitch_prm(a, b, g):
    if within(b['lag'], a['lag'], 0.96, 1.04):
        return 1
    if a['n'] > 40:
        return 1
    if b['norm'] > F(F(1.2) * a['norm']):
        return 1
    if g != 0:
        return 0 if abs(F(b['lag'] - g)) <= abs(F(a['lag'] - g)) else 1
    return 1 if a['ratio'] > F(F(1.2) * b['ratio']) else -1


class PitchEstimator:
    def __init__(self, delay):
        self.delay = delay
        self.started = False
        self.coef = make_coef(256)
        self.fc = FrameClassifier()
        self.gp = GlobalPitch()
        self.h = F(0)
        self.rec = [[F(0)] * 5 for _ in range(3)]
        self.kept = [(0, [], [F(0)] * 512), (0, [], [F(0)] * 512)]

    def std2(self, a, b, k):
        if a[2] >= b[2] or a[2] > F(0.7):
            return a[0]
        return F(p_scan(k[0], k[1], k[2], b[0]))

    def std3(self, o, m, n, k):
        if m[2] > F(0.7) or (m[2] >= o[2] and m[2] >= n[2]):
            return m[0]
        return F(p_scan(k[0], k[1], k[2], n[0] if n[2] > o[2] else o[0]))

    def search(self, w, cur, prev, level):
        gp = self.gp
        a = pitch_search(w, self.coef, 9, cur, prev, level, gp.g, gp.g_prev)
        hi = cur[3]
        b = pitch_search(w, self.coef, 3, cur, prev, level, gp.g, gp.g_prev)
        take = decide_pitch_prm(a, b, gp.g)
        if take >= 0:
            t = b if take else a
            cur[0], cur[1], cur[2] = t['lag'], t['ratio'], t['norm']
        return take, a, b, hi

    def frame(self, w, prev_vuv):
        cls, _, level, _, _ = self.fc.classify(w, self.coef, not self.started)
        self.started = True
        pv = prev_vuv != 0
        gp = self.gp
        if self.delay == 0:
            self.rec[0] = list(self.rec[1])
            cur, prev = self.rec[1], self.rec[0]
            take, a, b, hi = self.search(w, cur, prev, level)
            t = a if take == 0 else b
            self.kept[1] = (t['n'], list(t['lags']), list(t['r']))
            k = self.kept[1]
            cur[4] = k[1][0] if k[0] > 0 else F(0)
            gp.check(cur[4], cur[2], prev[0], level, cls)
            g, c, p = gp.g, cur[0], prev[0]
            if pv and g != 0:
                a1, a2 = ambiguous(p, g), ambiguous(c, g)
                if not a1 and not a2:
                    if within(p, c, 0.8, 1.2) or within(g, c, 0.8, 1.2):
                        res = c
                    elif not within(g, p, 0.8, 1.2):
                        res = self.std2(cur, prev, k)
                    else:
                        res = c if (cur[2] > prev[2] and cur[1] > prev[1]) else p
                elif a1 and a2:
                    res = c if within(c, p, 0.8, 1.2) else g
                elif a1:
                    res = cur[4] if (cur[4] != c and within(prev[4], cur[4], 0.8, 1.2)) else c
                else:
                    res = c if (within(c, p, 0.8, 1.2) or
                                (c < F(F(1.2) * gp.g_max) and within(c, prev[4], 0.8, 1.2))) else p
            elif not pv:
                res = g if (g != 0 and ambiguous(c, g)) else c
            elif ambiguous(c, p):
                res = c if cur[2] > prev[2] else p
            else:
                res = self.std2(cur, prev, k)
            cur[0] = F(res)
            norms = [prev[2], cur[2]]
        else:
            self.rec[0] = list(self.rec[1])
            self.rec[1] = list(self.rec[2])
            self.kept[0] = self.kept[1]
            o, m, cur = self.rec
            take, a, b, hi = self.search(w, cur, m, level)
            if take >= 0:
                t = b if take else a
                self.kept[1] = (t['n'], list(t['lags']), list(t['r']))
            cur[4] = self.kept[1][1][0] if self.kept[1][0] > 0 else F(0)
            gp.check(cur[4], cur[2], m[0], level, cls)
            n, k, h = cur, self.kept[0], self.h
            if h == 0:
                if pv and not ambiguous(o[0], n[0]):
                    res = self.std3(o, m, n, k)
                else:
                    res = self.std2(m, o, k) if pv else self.std2(m, n, k)
            else:
                b1, b2, b3 = ambiguous(o[0], h), ambiguous(m[0], h), ambiguous(n[0], h)
                alt = h if b3 else n[0]
                if not pv:
                    res = (alt if b2 else m[0]) if (b2 or b3) else self.std2(m, n, k)
                elif not b1 and not b2 and not b3:
                    if ambiguous(n[0], m[0]):
                        res = self.std2(m, o, k)
                    elif not ambiguous(o[0], m[0]):
                        res = self.std3(o, m, n, k)
                    else:
                        res = self.std2(m, n, k)
                elif not b1 and not b2:
                    res = self.std2(m, o, k)
                elif b2 or b3:
                    res = alt if (b1 and b2) else (m[0] if b1 else o[0])
                else:
                    res = self.std2(m, n, k)
            m[0] = F(res)
            self.h = gp.g
            norms = [o[2], m[2], cur[2]]
        lag = F(148.0) if res == 0 else F(res)
        return lag, hi, norms, cls, level


def voiced_stream(rng, frames):
    """Glottal-like pulses through a vowel resonance, pitch gliding and jumping by
    an octave now and then, with noise, pauses and a near-silent tail."""
    out = []
    phase = 0.0
    pitch = 60.0
    y1 = y2 = 0.0
    for fr in range(frames):
        if fr % 16 == 0:
            pitch = float(rng.uniform(30, 120))
        if fr % 16 == 9:
            pitch = pitch * 2 if pitch < 70 else pitch / 2
        pitch *= 1.0 + float(rng.uniform(-0.02, 0.02))
        silent = fr % 23 in (20, 21, 22)
        amp = 0.0 if silent else float(rng.uniform(2000, 9000))
        for _ in range(160):
            phase += 1.0
            e = amp if phase >= pitch else 0.0
            if phase >= pitch:
                phase -= pitch
            v = e + 1.6 * y1 * 0.97 - 0.94 * y2 + float(rng.normal(0, 40 if not silent else 1))
            y2, y1 = y1, v
            out.append(F(np.clip(round(v), -32768, 32767)))
    return out


def estimation_golden(rng):
    frames = 80
    sig = [F(0)] * 96 + voiced_stream(rng, frames)
    vuv = [int(v) for v in rng.integers(0, 4, frames)]
    parts = ['enum { kGoldPestFrames = %d };\n' % frames, cfloats('kGoldPestIn', sig),
             cints('kGoldPestVuv', vuv)]
    for delay in (0, 1):
        est = PitchEstimator(delay)
        outs = []
        for fr in range(frames):
            w = sig[160 * fr:160 * fr + 256]
            lag, hi, norms, cls, level = est.frame(w, vuv[fr])
            outs += [lag, hi] + norms + [F(0)] * (3 - len(norms)) + [est.gp.g, F(cls), level]
        parts.append(cfloats('kGoldPestOut%d' % delay, outs))
    return parts


# ---------------------------------------------------------------- harmonic amplitudes

def harm_tables():
    coef = make_coef(256)
    re, im = fft(coef + [F(0)] * (2048 - 256), [F(0)] * 2048, 11)
    mag = [F(np.sqrt(F(F(re[i] * re[i]) + F(im[i] * im[i])))) for i in range(2048)]
    bsamp = [mag[(i - 1024) % 2048] for i in range(2049)]
    fc = []
    for n in range(65):
        m = n - 32
        s = F(1) if m == 0 else F(math.sin(m * PI / 8.0) / (m * PI / 8.0))
        fc.append(F(float(s) * (0.5 * (1.0 - math.cos(2.0 * PI * n / 64.0)))))
    return coef, bsamp, fc


def h_shape(bsamp, k, h, fine):
    i = inint(F(F(8 * k + 1024) - F(F(h) * fine)))
    return bsamp[min(max(i, 0), 2048)]


def band_end(h, d):
    return min(inint(F(F(d / F(2)) + F(F(h) * d))), 127)


def fit_band(bsamp, X, lo, hi, h, fine):
    num = den = F(0)
    for k in range(lo, hi + 1):
        b = h_shape(bsamp, k, h, fine)
        num = F(num + F(X[k] * b))
        den = F(den + F(b * b))
    return F(num / den) if lo <= hi and den > 0 else F(0)


def make_am(bsamp, p, X, am):
    p = F(p)
    H = int(F(p / F(2)))
    f = F(F(2048) / p)
    d = F(F(256) / p)
    lo_e = hi_e = F(0)
    start = 0
    for h in range(min(H, 127) + 1):
        end = band_end(h, d)
        a = fit_band(bsamp, X, start, end, h, f)
        am[h] = a
        for k in range(start, end + 1):
            e = F(X[k] - F(a * h_shape(bsamp, k, h, f)))
            if k < 50:
                lo_e = F(lo_e + F(e * e))
            else:
                hi_e = F(hi_e + F(e * e))
        start = end + 1
    return H, f, d, lo_e, hi_e


def fit_range(bsamp, p, X, am, lo, hi):
    p = F(p)
    H = int(F(p / F(2)))
    f = F(F(2048) / p)
    d = F(F(256) / p)
    start = 0
    for h in range(min(H, 127) + 1):
        end = band_end(h, d)
        centre = F(F(start + end) / F(2))
        if lo <= centre <= hi:
            am[h] = fit_band(bsamp, X, start, end, h, f)
        start = end + 1


def harm_srew(tabs, residual, am, p):
    coef, bsamp, _ = tabs
    w = [F(coef[i] * F(residual[i])) for i in range(256)]
    X, _ = fcall_fft(w)
    p = F(p)
    p_low = p_high = p
    work = [F(0)] * 128
    if p <= F(143.5):
        best = best_lo = best_hi = F(0)
        P = p
        for i in (-1, 0, 1):
            q = F(p + F(i))
            _, _, _, lo, hi = make_am(bsamp, q, X, work)
            tot = F(lo + hi)
            if i == -1 or tot < best:
                best, best_lo, best_hi, P = tot, lo, hi, q
        min_lo = min_hi = F(0)
        for i in range(-3, 4):
            q = F(P + F(F(0.25) * F(i)))
            if i == 0:
                lo, hi = best_lo, best_hi
            else:
                _, _, _, lo, hi = make_am(bsamp, q, X, work)
            if i == -3 or lo <= min_lo:
                min_lo, p_low = lo, q
            if i == -3 or hi <= min_hi:
                min_hi, p_high = hi, q
    fit_range(bsamp, p_low, X, am, -1.0, 54.0)
    fit_range(bsamp, p_high, X, am, 50.0, 1e9)
    return (F(20) if p_low < 20 else p_low), X


def am_resample(fc, x, n, m, s_in, s_out):
    s_in, s_out = F(s_in), F(s_out)
    ext = [F(x[min(i, n)]) for i in range(n + 4)]
    nu = 8 * (n + 1)
    work = []
    for i in range(n + 1):
        for j in range(8):
            v = F(0)
            for k in range(8):
                src = i - 3 + k
                if src < 0 or src > n + 3:
                    continue
                v = F(v + F(ext[src] * fc[8 - j + 8 * k]))
            work.append(v)
    out = []
    prev = 0
    for u in range(nu - 1):
        if len(out) > m:
            break
        nxt = min(inint(F(F(F(u + 1) * s_in) / F(8))), 1024)
        while len(out) <= m:
            mk = inint(F(F(len(out)) * s_out))
            if mk < prev or mk >= nxt:
                break
            f = F(F(mk - prev) / F(nxt - prev))
            out.append(F(F(F(F(1) - f) * work[u]) + F(f * work[u + 1])))
        prev = nxt
    while len(out) <= m:
        out.append(work[nu - 1])
    return out


def pulse_residual(rng, lag):
    x = [F(0)] * 256
    ph = float(rng.uniform(0, lag))
    while ph < 256:
        x[int(ph)] = F(3000)
        ph += lag
    return [F(v + F(rng.normal(0, 30))) for v in x]


def harm_golden(rng):
    tabs = harm_tables()
    coef, bsamp, fc = tabs
    cases = [(40.3, 40.0), (71.7, 72.0), (25.0, 24.0), (19.2, 20.0), (143.0, 143.5),
             (144.0, 143.75), (60.0, 148.0), (0, 57.0), (100.0, 99.0)]
    ins, lags_in, outs, specs, ams, am_in = [], [], [], [], [], []
    for true_lag, est in cases:
        res = pulse_residual(rng, true_lag) if true_lag else [F(v) for v in rng.normal(0, 500, 256)]
        am = [F(v) for v in rng.uniform(-1, 1, 128)]  # what the caller's records held
        am_in += am
        lag, X = harm_srew(tabs, res, am, est)
        ins += res
        lags_in.append(F(est))
        outs.append(lag)
        specs += X
        ams += am
    parts = ['enum { kGoldHarmCases = %d };\n' % len(cases), cfloats('kGoldBsamp', bsamp),
             cfloats('kGoldFCoef', fc), cfloats('kGoldHarmIn', ins), cfloats('kGoldHarmLagIn', lags_in),
             cfloats('kGoldHarmAmIn', am_in), cfloats('kGoldHarmLagOut', outs),
             cfloats('kGoldHarmSpec', specs), cfloats('kGoldHarmAm', ams)]
    # Seeded amplitude sets resampled as the envelope coder does, both ways.
    rs_in, rs_out, rs_cfg = [], [], []
    for p in (20.0, 33.5, 57.0, 80.5, 120.0, 147.0):
        H = int(F(F(p) / F(2)))
        x = [F(0)] + [F(v) for v in rng.uniform(0, 2000, H)]
        env = am_resample(fc, x, H, 44, F(2048) / F(p), F(972.8) / F(44))
        h2 = int(F(F(F(0.95) * F(p)) / F(2)))
        back = am_resample(fc, env, 44, h2, F(972.8) / F(44), F(2048) / F(p))
        rs_cfg += [H, h2]
        rs_in += x + [F(0)] * (128 - len(x))
        rs_out += env + back + [F(0)] * (128 - len(back))
    parts += ['enum { kGoldResampleCases = 6 };\n', cints('kGoldResampleCfg', rs_cfg),
              cfloats('kGoldResampleIn', rs_in), cfloats('kGoldResampleOut', rs_out)]
    return parts


ENH_DIM = [2, 4, 4, 4]
ENH_SIZE = [128, 1024, 512, 64]


def st_vq(cb4k, r, w, s):
    off = sum(ENH_DIM[i] * ENH_SIZE[i] for i in range(s))
    dim = ENH_DIM[s]
    best, bk = F(0), 0
    for k in range(ENH_SIZE[s]):
        c = cb4k[off + k * dim:off + (k + 1) * dim]
        e = F(0)
        for i in range(dim):
            d = F(c[i] - r[i])
            e = F(e + F(F(d * d) * F(w[i] * w[i])))
        if k == 0 or e < best:
            best, bk = e, k
    return bk


def harm_quant(fc, books, am, lag, weights, vuv, enhance):
    gains, sh1, sh2, cb4k = books
    step = F(F(121.6) / F(44))
    we = [weights[int(math.floor(F(F(i) * step)))] for i in range(1, 45)]
    p = F(F(inint(F(F(2) * F(lag)))) / F(2))
    H = int(F(p / F(2)))
    env = am_resample(fc, am[:H + 1], H, 44, F(F(2048) / p), F(F(972.8) / F(44)))
    e = env[1:]
    sq = F(0)
    for v in e:
        sq = F(sq + F(v * v))
    if F(np.sqrt(F(sq / F(44)))) <= F(1e-5):
        we = [F(1)] * 44
    if vuv == 0:
        return p, None
    a = [F(w * w) for w in we]
    b = [F(a[i] * e[i]) for i in range(44)]
    best = best_g = F(0)
    bi = bj = 0
    first = True
    for j in range(16):
        for i in range(16):
            num = den = F(0)
            for k in range(44):
                c = F(sh1[i * 44 + k] + sh2[j * 44 + k])
                num = F(num + F(b[k] * c))
                den = F(den + F(F(a[k] * c) * c))
            score = F(num / F(np.sqrt(den))) if den > 0 else F(0)
            if first or score > best:
                best = score
                best_g = F(num / den) if den > 0 else F(0)
                bi, bj, first = i, j, False
    gi, gd = 0, F(0)
    for k in range(32):
        d = F(F(best_g - gains[k]) * F(best_g - gains[k]))
        if k == 0 or d < gd:
            gd, gi = d, k
    idx = [bi, bj, gi]
    if not enhance:
        return p, idx
    q = [F(0)]
    for k in range(44):
        v = F(gains[gi] * F(sh1[bi * 44 + k] + sh2[bj * 44 + k]))
        q.append(v if v > 0 else F(0))
    pp = F(int(p))
    H2 = int(F(float(pp) * 0.95 * 0.5))
    qh = am_resample(fc, q, 44, H2, F(F(972.8) / F(44)), F(F(2048) / pp))
    bins = F(F(256) / pp)
    r = [F(0)] * 15
    w = [F(0)] * 15
    for h in range(1, 15):
        if h <= H2:
            r[h] = F(am[h] - qh[h])
            w[h] = weights[int(math.floor(F(F(h) * bins)))]
    at = 1
    for s in range(4):
        idx.append(st_vq(cb4k, r[at:at + ENH_DIM[s]], w[at:at + ENH_DIM[s]], s))
        at += ENH_DIM[s]
    return p, idx


def quant_golden(rng):
    """harm_quant over seeded books (the trained ones replace them in the codec)."""
    _, _, fc = harm_tables()
    gains = sorted(F(v) for v in np.exp(rng.uniform(3.0, 9.0, 32)))
    sh1 = [F(v) for v in rng.uniform(-0.2, 1.0, 16 * 44)]
    sh2 = [F(v) for v in rng.uniform(-0.5, 0.5, 16 * 44)]
    sh2[3 * 44:4 * 44] = [F(-v) for v in sh1[5 * 44:6 * 44]]  # a pair that sums to zero
    cb4k = [F(v) for v in rng.normal(0, 200, sum(d * s for d, s in zip(ENH_DIM, ENH_SIZE)))]
    books = (gains, sh1, sh2, cb4k)
    cases = [(40.3, 3), (71.6, 2), (20.2, 1), (33.74, 3), (147.0, 3), (95.25, 0), (60.0, 3)]
    ams, lags, wts, outs = [], [], [], []
    for n, (lag, vuv) in enumerate(cases):
        H = int(F(F(lag) / F(2))) + 1
        am = [F(0)] + [F(v) for v in rng.uniform(0, 3000, 127)]
        if n == 6:
            am = [F(0)] * 128  # silent envelope: weights become 1
        w = [F(v) for v in rng.uniform(0.1, 3.0, 128)]
        p, idx = harm_quant(fc, books, am, lag, w, vuv, 1)
        _, idx2 = harm_quant(fc, books, am, lag, w, vuv, 0)
        ams += am
        lags.append(F(lag))
        wts += w
        idx = idx if idx else [-1] * 7
        outs += [p] + [F(v) for v in idx] + [F(v) for v in (idx2 if idx2 else [-1] * 3)]
        del H
    return ['enum { kGoldQuantCases = %d };\n' % len(cases), cfloats('kGoldQuantGains', gains),
            cfloats('kGoldQuantShape1', sh1), cfloats('kGoldQuantShape2', sh2),
            cfloats('kGoldQuantCb4k', cb4k), cfloats('kGoldQuantAm', ams), cfloats('kGoldQuantLag', lags),
            cfloats('kGoldQuantWeights', wts), cfloats('kGoldQuantOut', outs)]


# ---------------------------------------------------------------- voicing decision

def cnt_zero_xp(x):
    n = 0
    for i in range(48, 208):
        if (x[i] > 0 and x[i - 1] < 0) or (x[i] < 0 and x[i - 1] > 0):
            n += 1
    return n


def logistic(x):
    return F(1.0 / (1.0 + math.exp(-float(F(x)))))


class VuvRule:
    def __init__(self, vr):
        self.vr = vr
        self.m = F(1e35) if vr else F(0)
        self.q = self.track_prev = self.prev_P = self.prev_L = F(0)
        self.R = self.S = self.prev_dec = self.vc = 0
        self.started = False

    def track(self, L):
        if not self.vr:
            if self.m > L:
                self.m, self.R, self.S = L, 0, 0
            elif L < 1000 and within(L, self.q, 0.83, 1.18):
                if self.S < 11:
                    self.R, self.S = 0, self.S + 1
                else:
                    self.m, self.R, self.S = self.q, 0, 0
            elif L < 1000 and within(L, self.track_prev, 0.83, 1.18):
                self.q, self.R, self.S = self.track_prev, 0, self.S + 1
            elif self.R < 41:
                self.R, self.q, self.S = self.R + 1, F(0), 0
            else:
                self.m, self.R, self.S = F(0), 0, 0
        else:
            mid = 100 <= L < 500
            if self.vc >= 5:
                self.q, self.S, self.R = F(0), 0, self.R + 1
            elif L < 10 or self.R >= 41:
                self.m, self.R, self.S = F(10), 0, 0
            elif self.m > L:
                self.m, self.R, self.S = L, 0, 0
            elif L < 100 or (mid and within(L, self.q, 0.7, 1.3)):
                if self.S < 7:
                    self.q, self.R, self.S = L, 0, self.S + 1
                else:
                    self.m, self.R, self.S = L, 0, 0
            elif mid and within(L, self.track_prev, 0.7, 1.3):
                self.q, self.R, self.S = L, 0, self.S + 1
            elif self.R < 41:
                self.R, self.q, self.S = self.R + 1, F(0), 0
            else:
                self.m, self.R, self.S = F(10), 0, 0
        self.track_prev = L

    def decide(self, zc, r, c, L, cutoff, fraction):
        self.track(L)
        pr = logistic(F(F(r - F(0.3)) / F(0.06)))
        if self.m <= 500:
            pl = logistic(F(F(F(L - F(380)) - self.m) / F(100)))
        else:
            pl = logistic(F(F(L - F(380)) / F(100)))
        pz = F(0) if zc == 0 else logistic(F(F(F(62 if self.vr else 68) - F(zc)) / F(17)))
        P = F(F(F(F(F(0.8) * pl) + F(F(1.2) * pr)) * pz) * F(0.5))
        if not self.vr:
            P = F(P * logistic(F(F(F(cutoff) + F(0.55)) / F(0.4))))
        if c == 0 or L < 35:
            d = 0
        elif (L > 700 and zc < 18) or (L > 100 and zc < 90 and r > F(0.65)):
            d = 1
        elif (L < 350 and zc < 14) or (L < 620 and zc < 12 and r < F(0.4)):
            d = 0
        elif F(0.45) < P < F(0.55):
            if F(L - self.prev_L) > 1500:
                d = 1
            elif F(L - self.prev_L) < -1500:
                d = 0
            elif not (F(0.45) < self.prev_P < F(0.55)):
                d = self.prev_dec
            else:
                d = 0 if (not self.vr and fraction < F(0.1)) else 1
        else:
            d = 1 if P >= F(0.55) else 0
        if self.vr and self.prev_dec:
            self.vc = self.vc + 1 if d else 0
        self.prev_dec, self.prev_P, self.prev_L = d, P, L
        return d


def band_cutoff(f):
    changes = sum(1 for i in range(11) if f[i] != f[i + 1])
    lead = 0
    while lead < 12 and f[lead] == f[0]:
        lead += 1
    if changes == 0:
        return 12 if f[0] else 0
    if changes == 1:
        return lead if f[0] else (12 if lead < 4 else 0)
    t = 11
    while t > 0 and not f[t]:
        t -= 1
    u = sum(f[:t + 1])
    ratio = F(F(u) / F(t)) if t > 0 else F(0)
    run = t + 1 if (ratio > F(0.8) or (t < 4 and ratio > F(0.5))) else t // 4 + 1
    if not f[0] and not f[1] and run >= 2:
        return 0
    return run


class Vuv:
    def __init__(self):
        self.hp = HpFilter()
        self.even = 0
        self.hist = [F(0)] * 6
        self.thr = F(10)
        self.coef = make_coef(256)
        self.fr, self.vr = VuvRule(False), VuvRule(True)
        self.ref = F(1000)
        self.eq = self.bg = self.bg_interval = self.prev_v = 0

    def class_value(self, rule, w, r):
        first = not rule.started
        rule.started = True
        if first:
            self.even = 0
        x = self.hp.window(w, first)
        (cls, bal, level, v, dev), self.even = measure_frame(x, w, self.coef, self.even)
        self.zc = cnt_zero_xp(x)
        c = cls
        if c == 2:
            c = 0 if r < F(0.4) else 1
        if r > F(0.5):
            c = 1
        self.hist = self.hist[1:] + [F(c)]
        if all(h == 0 for h in self.hist):
            self.thr = F(10)
        if level > 500 and self.thr != 200:
            self.thr = F(90)
        if level > 2000:
            self.thr = F(200)
        if c != 0 and self.thr > level:
            c = 0
        return c, level

    def fixed(self, tabs, w, lag, am, X, norms, hi):
        _, bsamp, _ = tabs
        r = F(norms[1])
        c, L = self.class_value(self.fr, w, r)
        p = F(lag)
        usable = p != 148 and c != 0
        d = F(F(256) / p)
        fine = F(F(2048) / p)
        H = int(F(p / F(2)))
        band = F(10.666667)
        flags = [0] * 12
        j, vsum = 1, 0
        N = D = F(0)
        start = 0
        for h in range(min(H, 127) + 1):
            end = inint(F(F(F(h) * d) + F(d / F(2))))
            if end > 127 or h == H:
                end = 127
            A = am[h]
            num = den = F(0)
            for k in range(start, end + 1):
                e = F(X[k] - F(A * h_shape(bsamp, k, h, fine)))
                num = F(num + F(e * e))
                den = F(den + F(X[k] * X[k]))
            rh = F(num / (F(1e-7) if den == 0 else den))
            vh = 1 if (usable and rh <= F(0.2)) else 0
            if 1 <= h <= H - 1:
                vsum += vh
            hd = F(F(h) * d)
            if hd > F(band * F(j)) and j < 12:
                flags[j - 1] = 1 if (usable and D > 0 and F(N / D) <= F(0.2)) else 0
                j += 1
                while hd > F(band * F(j)) and j < 12:
                    flags[j - 1] = vh
                    j += 1
                N = D = F(0)
            N = F(N + F(rh * A))
            D = F(D + A)
            start = end + 1
        while j <= 12:
            flags[j - 1] = 1 if (usable and D > 0 and F(N / D) <= F(0.2)) else 0
            j += 1
        fraction = F(F(vsum) / F(H - 1)) if H - 1 > 0 else F(0)
        cut = band_cutoff(flags)
        cut = 12 if self.fr.decide(self.zc, r, c, L, cut, fraction) else 0
        if p > 145 or cut == 0:
            return 0, F(148)
        if hi < F(0.2):
            return 1, p
        return (2 if r < F(0.7) else 3), p

    def variable(self, w, norms, hi):
        r = F(norms[1])
        c, L = self.class_value(self.vr, w, r)
        d = self.vr.decide(self.zc, r, c, L, 0, F(0))
        self.eq = self.eq + 1 if d == self.prev_v else 0
        self.prev_v = d
        self.ref = F(F(F(0.25) * min(L, self.ref)) + F(F(0.75) * max(L, self.ref)))
        bgl = F(F(2) * self.vr.m) > self.ref
        if d:
            cls = 3 if (hi >= F(0.2) and r >= F(0.7)) else 2
            if self.eq < 2 and bgl:
                cls = 1
            return cls
        if not bgl:
            self.bg = 0
            return 0
        cls = 0
        if self.bg > 2:
            if self.bg_interval < 8:
                cls = 1
                self.bg_interval += 1
            else:
                self.bg_interval = 0
        if self.bg < 3:
            self.bg += 1
        return cls


def vuv_golden(rng):
    """Both decisions over a stream of voiced stretches, noise and pauses, fed with the
    pitch estimator's values and the harmonic analysis of the window itself."""
    tabs = harm_tables()
    frames = 60
    sig = [F(0)] * 96 + voiced_stream(rng, frames)
    noise = [F(v) for v in np.round(rng.normal(0, 300, 160 * 20))]
    sig[96 + 160 * 30:96 + 160 * 50] = noise
    est = PitchEstimator(0)
    v = Vuv()
    vr = Vuv()
    outs = []
    am = [F(0)] * 128
    prev = 0
    for fr in range(frames):
        w = sig[160 * fr:160 * fr + 256]
        lag, hi, norms, _, _ = est.frame(w, prev)
        rl, X = harm_srew(tabs, w, am, lag)
        cls, lag2 = v.fixed(tabs, w, rl, am, X, norms, hi)
        cvr = vr.variable(w, norms, hi)
        prev = cls
        outs += [F(cls), lag2, F(cvr), F(v.zc), v.fr.m, F(v.fr.prev_P), F(vr.vr.prev_P), vr.vr.m, vr.ref]
    return ['enum { kGoldVuvFrames = %d };\n' % frames, cfloats('kGoldVuvIn', sig),
            cfloats('kGoldVuvOut', outs)]


# ---------------------------------------------------------------- unvoiced excitation

VXC_GAINS1 = [16.25, 41, 81.25, 191, 376.25, 517.25, 607, 814.25, 1033, 1171.75, 1432.25, 1573.5,
              1784.25, 2009.25, 2850.5, 4692]
VXC_GAINS2 = [14.5, 175.5, 761.5, 410, 8478, 1285.5, 3835, 2151.5]


def weighting_taps(a):
    ma = [F(a[k] * F(0.9 ** k)) for k in range(11)]
    ar = [F(a[k] * F(0.4 ** k)) for k in range(11)]
    h = []
    for n in range(12):
        y = ma[n] if n <= 10 else F(0)
        for k in range(1, min(10, n) + 1):
            y = F(y - F(ar[k] * h[n - k]))
        h.append(y)
    return h


def cascade(e, h, aq, ex, sy):
    """e through h then 1/Aq from histories (newest first); returns out, ex, sy."""
    xe = [ex[10 - k] for k in range(11)] + list(e)
    ys = [sy[9 - k] for k in range(10)]
    out = []
    for i in range(len(e)):
        u = F(0)
        for k in range(12):
            u = F(u + F(h[k] * xe[11 + i - k]))
        s = u
        for k in range(1, 11):
            s = F(s - F(aq[k] * ys[10 + i - k]))
        ys.append(s)
        out.append(s)
    n = len(e)
    ex2 = [xe[10 + n - k] for k in range(11)]
    sy2 = [ys[9 + n - k] for k in range(10)] + [sy[10]]
    return out, ex2, sy2


class VxcStage:
    def __init__(self):
        self.reset()
        self.frames = 0

    def reset(self):
        self.wx = [F(0)] * 100
        self.ex = [F(0)] * 11
        self.sy = [F(0)] * 11

    def search(self, inp, h, aq, gains, shapes, m):
        n = len(inp)
        buf = self.wx + list(inp)
        t = []
        for i in range(n):
            y = F(0)
            for k in range(12):
                y = F(y + F(h[k] * buf[100 + i - k]))
            t.append(y)
        self.wx = buf[n:]
        zir, _, _ = cascade([F(0)] * n, h, aq, self.ex, self.sy)
        T = F(0)
        for i in range(n):
            t[i] = F(t[i] - zir[i])
            T = F(T + F(t[i] * t[i]))
        dr, _, _ = cascade(t[::-1], h, aq, [F(0)] * 11, [F(0)] * 11)
        d = dr[::-1]
        idx = [0] * 16
        val = [F(0)] * 16
        for sidx, v in enumerate(shapes):
            c = F(0)
            for i in range(n):
                c = F(c + F(d[i] * v[i]))
            if c > val[15]:
                p = 15
                while p > 0 and val[p - 1] < c:
                    val[p], idx[p] = val[p - 1], idx[p - 1]
                    p -= 1
                val[p], idx[p] = c, sidx
        best, bc, be = 0, F(0), F(0)
        for j in range(16):
            syn, _, _ = cascade(shapes[idx[j]], h, aq, [F(0)] * 11, [F(0)] * 11)
            e = F(0)
            for v in syn:
                e = F(e + F(v * v))
            c = val[j]
            if j == 0 or F(F(c * abs(c)) * be) > F(F(bc * abs(bc)) * e):
                best, bc, be = j, c, e
        m = F(m)
        if be > 0:
            g = F(F(F(F(m * F(np.sqrt(be))) * F(np.sqrt(T))) + F(F(F(1) - m) * bc)) / be)
        else:
            g = F(0)
        gi, gd = 0, F(0)
        for k, gk in enumerate(gains):
            dd = F(F(g - gk) * F(g - gk))
            if k == 0 or dd < gd:
                gi, gd = k, dd
        exc = [F(gains[gi] * v) for v in shapes[idx[best]]]
        _, self.ex, self.sy = cascade(exc, h, aq, self.ex, self.sy)
        return idx[best], gi, exc


class Vxc:
    def __init__(self):
        self.s1, self.s2 = VxcStage(), VxcStage()
        self.plain = [F(0)] * 11
        self.prev_vuv = 0

    def frame(self, books, x, lsp, qlsp, vuv, enhance):
        g1, sh1, g2, sh2 = books
        after = self.prev_vuv != 0
        self.prev_vuv = vuv
        if vuv != 0:
            return None
        a = [F(1)] + [F(-v) for v in lsp_lpc(lsp)]
        aq = [F(1)] + [F(-v) for v in lsp_lpc(qlsp)]
        h = weighting_taps(a)
        if self.s1.frames == 0 or after:
            self.s1.reset()
        err = []
        out = []
        for s in range(2):
            sub = [F(v) for v in x[80 * s:80 * s + 80]]
            si, gi, exc = self.s1.search(sub, h, aq, g1, sh1, 0.6)
            out += [si, gi]
            if after:
                self.plain = [F(0)] * 11
            for i in range(80):
                y = exc[i]
                for k in range(1, 11):
                    y = F(y - F(aq[k] * self.plain[k - 1]))
                self.plain = [y] + self.plain[:10]
                err.append(F(sub[i] - y))
        self.s1.frames += 1
        if not enhance:
            return out
        if self.s2.frames == 0 or after:
            self.s2.reset()
        for q in range(4):
            si, gi, _ = self.s2.search(err[40 * q:40 * q + 40], h, aq, g2, sh2, 0.0)
            out += [si, gi]
        self.s2.frames += 1
        return out


def vxc_golden(rng):
    def unit_rows(k, n):
        r = rng.normal(0, 1, (k, n))
        return [[F(v) for v in row / np.linalg.norm(row)] for row in r]
    sh1, sh2 = unit_rows(64, 80), unit_rows(32, 40)
    books = ([F(v) for v in VXC_GAINS1], sh1, [F(v) for v in VXC_GAINS2], sh2)
    vuv = [0, 0, 0, 3, 0, 0, 2, 0, 0, 0, 0, 0]
    frames = len(vuv)
    xs = [F(v) for v in np.round(rng.normal(0, 800, 160 * frames))]
    xs[160 * 9:160 * 10] = [F(0)] * 160  # all-zero frame
    lsps, qlsps = [], []
    for _ in range(frames):
        l = sample_lsp(rng)
        lsps += l
        qlsps += [F(min(max(v + F(rng.normal(0, 0.004)), F(0.005)), F(0.495))) for v in l]
    v = Vxc()
    outs = []
    for fr in range(frames):
        o = v.frame(books, xs[160 * fr:160 * fr + 160], lsps[10 * fr:10 * fr + 10],
                    sorted(qlsps[10 * fr:10 * fr + 10]), vuv[fr], 1)
        outs += o if o else [-1] * 12
    return ['enum { kGoldVxcFrames = %d };\n' % frames, cints('kGoldVxcVuv', vuv),
            cfloats('kGoldVxcShape1', [v for r in sh1 for v in r]),
            cfloats('kGoldVxcShape2', [v for r in sh2 for v in r]), cfloats('kGoldVxcIn', xs),
            cfloats('kGoldVxcLsp', lsps), cfloats('kGoldVxcQlsp', [v for fr in range(frames) for v in sorted(qlsps[10 * fr:10 * fr + 10])]),
            cints('kGoldVxcOut', outs)]


# ---------------------------------------------------------------- frame driver

class Encoder:
    """The frame driver over the routines above, with the trained tables."""

    def __init__(self, delay, variable, enhance, books):
        self.delay, self.variable, self.enhance = delay, variable, enhance
        self.books = books
        self.env = (books['hvxc_env_gains'], [v for r in books['hvxc_env_shape1'] for v in r],
                    [v for r in books['hvxc_env_shape2'] for v in r], books['hvxc_cb4k'])
        self.vxb = (books['hvxc_vxc_gains1'], books['hvxc_vxc_shapes1'], books['hvxc_vxc_gains2'],
                    books['hvxc_vxc_shapes2'])
        self.ring = [F(0)] * 256
        self.raw = [F(0)] * 512
        self.pos = 0
        self.started = False
        self.hpf = HpFilter()
        self.lsf = LsfTrack()
        self.prev_q = [F((i + 1) / 11.0) for i in range(10)]
        self.hist = [F(0)] * 10
        self.pitch = PitchEstimator(delay)
        self.tabs = harm_tables()
        self.am = [F(0)] * 128
        self.vuv = Vuv()
        self.vxc = Vxc()
        self.prev_vuv = 0
        self.ham = ham_window()
        self.gamma = gamma_be()

    def lpc_lsp(self, W):
        x = self.hpf.window(W, not self.started)
        self.arys = x[48:208]
        coef, _ = lpc_analysis(x, self.ham, self.gamma)
        a = [F(1)] + [F(-c) for c in coef]
        self.alpha = [F(-c) for c in coef]
        lsf = self.lsf.analyse(a)
        l = [F(float(v) / 3.14159265358979) for v in lsf]
        self.raw_lsp = [F(v / F(2)) for v in l]
        ix, q, w = lsp_quantise(l, self.prev_q, self.books)
        self.prev_q = q
        if self.enhance:
            ix[5], q, _ = lsp_enhance(l, q, w, self.books['hvxc_cbLsp'])
        self.q_lsp = [F(v / F(2)) for v in q]
        aq = [F(1)] + [F(-v) for v in lsp_lpc(self.q_lsp)]
        res, self.hist = residue(self.hist, x, aq)
        return ix, res

    def frame(self, samples):
        if self.delay:
            self.raw[0:256] = self.raw[256:512]
        for i in range(160):
            self.ring[(self.pos + i) & 255] = F(samples[i])
        newest = [self.ring[(self.pos + 160 + i) & 255] for i in range(256)]
        if self.delay:
            self.raw[256:512] = newest
        else:
            self.raw[0:256] = newest
        self.pos = (self.pos + 160) & 255
        W = self.raw[0:256]
        if not self.variable:
            ix, res = self.lpc_lsp(W)
            lag, hi, norms, _, _ = self.pitch.frame(newest, self.prev_vuv)
            lag, X = harm_srew(self.tabs, res, self.am, lag)
            cls, lag = self.vuv.fixed(self.tabs, W, lag, self.am, X, norms, hi)
        else:
            lag, hi, norms, _, _ = self.pitch.frame(newest, self.prev_vuv)
            cls = self.vuv.variable(W, norms, hi)
            ix, res = self.lpc_lsp(W)
            lag, X = harm_srew(self.tabs, res, self.am, lag)
        self.prev_vuv = cls
        vx = self.vxc.frame(self.vxb, self.arys, self.raw_lsp, self.q_lsp, cls, self.enhance)
        weights = percep_weight_alpha(self.alpha)
        qcls = 0 if (self.variable and cls == 1) else cls
        p, hq = harm_quant(self.tabs[2], self.env, self.am, lag, weights, qcls, self.enhance)
        self.started = True
        exc = [0] * 12
        if vx:
            exc[0], exc[2], exc[1], exc[3] = vx[0], vx[1], vx[2], vx[3]
            if self.enhance:
                for q in range(4):
                    exc[4 + q], exc[8 + q] = vx[4 + 2 * q], vx[5 + 2 * q]
        harm = [0] * 7
        if hq:
            harm[:3] = hq[:3]
            if self.enhance:
                harm[3:] = hq[3:7]
        lsp = list(ix) if self.enhance else list(ix[:5]) + [0]
        return lsp + [cls] + [F(148) if cls == 0 else p] + exc + harm


def encoder_golden(rng):
    books = read_tables()
    frames = 24
    sig = voiced_stream(rng, frames)
    sig[160 * 14:160 * 18] = [F(v) for v in np.round(rng.normal(0, 500, 160 * 4))]
    configs = [(0, 0, 0), (1, 0, 0), (0, 0, 1), (1, 0, 1), (0, 1, 0), (1, 1, 1)]
    parts = ['enum { kGoldEncFrames = %d, kGoldEncConfigs = %d };\n' % (frames, len(configs)),
             cints('kGoldEncConfig', [v for c in configs for v in c]),
             cfloats('kGoldEncIn', sig)]
    outs = []
    for d, v, e in configs:
        enc = Encoder(d, v, e, books)
        for fr in range(frames):
            outs += [F(x) for x in enc.frame(sig[160 * fr:160 * fr + 160])]
    parts.append(cfloats('kGoldEncOut', outs))
    return parts


# ---------------------------------------------------------------- output

def cfloats(name, vals):
    body = ',\n'.join('  ' + ', '.join(float(F(v)).hex() + 'f' for v in vals[i:i + 6])
                      for i in range(0, len(vals), 6))
    return 'static const float %s[%d] = {\n%s};\n' % (name, len(vals), body)


def cints(name, vals):
    return 'static const int %s[%d] = {%s};\n' % (name, len(vals), ', '.join(str(v) for v in vals))


def cints_wrapped(name, vals):
    body = ',\n'.join('  ' + ', '.join(str(v) for v in vals[i:i + 16]) for i in range(0, len(vals), 16))
    return 'static const int %s[%d] = {\n%s};\n' % (name, len(vals), body)


def sample_lsp(rng):
    f = np.sort(rng.uniform(0.01, 0.49, 10))
    return [F(v) for v in f]


def sample_lpc(rng):
    # A stable A(z) made from sorted LSPs, the form every caller passes.
    return [F(-v) for v in lsp_lpc(sample_lsp(rng))]


# ---------------------------------------------------------------- speech goldens

class Lcg:
    """The speech tests' fixed-seed generator (32-bit linear congruential)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def uniform(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return (self.state >> 8) * (2.0 / 16777216.0) - 1.0


def speech_like(rate, seconds, seed=1):
    """The speech tests' synthetic syllables, operation for operation in double."""
    formants = [[730, 1090, 2440], [270, 2290, 3010], [300, 870, 2240], [530, 1840, 2480]]
    total = int(rate * seconds)
    syllable = rate * 240 // 1000
    voiced = rate * 170 // 1000
    out = [0] * total
    noise = Lcg(seed)
    phase = 0.0
    prev_in = prev_out = 0.0
    for n in range(total):
        t = float(n) / rate
        index = n // syllable
        pos = n % syllable
        f = formants[(index + seed) % 4]
        f0 = 150.0 + 45.0 * math.sin(2 * math.pi * 0.7 * t) + 15.0 * math.sin(2 * math.pi * 3.1 * t)
        phase += 2 * math.pi * f0 / rate
        if phase > 2 * math.pi:
            phase -= 2 * math.pi
        v = 0.0
        if pos < voiced:
            env = math.sin(math.pi * pos / voiced)
            harmonics = int(min(0.45 * rate, 7000.0) / f0)
            for k in range(1, harmonics + 1):
                fk = k * f0
                gain = 0.0
                for j in range(3):
                    bw = 80.0 + 40.0 * j
                    d = (fk - f[j]) / bw
                    gain += (1.0 if j == 0 else 0.6 / j) / (1.0 + d * d)
                v += gain * math.sin(k * phase) / math.sqrt(float(k))
            v *= 0.22 * env
        elif index % 3 != 2:
            u = noise.uniform()
            hp = 0.9 * (prev_out + u - prev_in)
            prev_in = u
            prev_out = hp
            length = syllable - voiced
            v = 0.25 * hp * math.sin(math.pi * (pos - voiced) / length)
        out[n] = int(round(min(max(v, -1.0), 1.0) * 16000.0))
    return out


def en_male_8k(seconds):
    """The first seconds of en_male at 8 kHz by the tests' 2:1 average (C's truncating
    division), and the SHA-256 of the file read."""
    import hashlib
    import wave
    here = os.path.dirname(os.path.abspath(__file__))
    for d in ('/work/shared/data/speech', os.path.join(here, '..', '..', '..', '..', 'shared', 'data', 'speech')):
        path = os.path.join(d, 'en_male_16k.wav')
        if os.path.exists(path):
            break
    else:
        raise SystemExit('en_male_16k.wav not found')
    with open(path, 'rb') as fh:
        digest = hashlib.sha256(fh.read()).hexdigest()
    with wave.open(path) as w:
        raw = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(int)
    out = []
    i = 0
    while i + 1 < len(raw) and len(out) < int(8000 * seconds):
        out.append(int((raw[i] + raw[i + 1]) / 2))
        i += 2
    return out, digest


def run_config(args):
    sig, delay, enhance = args
    enc = Encoder(delay, 0, enhance, read_tables())
    outs = []
    for fr in range(len(sig) // 160):
        outs += [F(x) for x in enc.frame([F(v) for v in sig[160 * fr:160 * fr + 160]])]
    return outs


def speech_golden():
    from multiprocessing import Pool
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'testdata')
    like = speech_like(8000, 3.0, 1)
    male, digest = en_male_8k(3.0)
    configs = [(0, 0), (1, 0), (0, 1), (1, 1)]
    jobs = [(sig, d, e) for sig in (like, male) for d, e in configs]
    with Pool(min(4, os.cpu_count() or 1)) as pool:
        outs = pool.map(run_config, jobs)
    parts = ['/* Generated by speech_codecs/hvxc/tools/hvxc_ref.py speech; do not edit. */\n',
             '#ifndef SPEECH_CODECS_HVXC_TESTDATA_HVXC_GOLDEN_SPEECH_H_\n',
             '#define SPEECH_CODECS_HVXC_TESTDATA_HVXC_GOLDEN_SPEECH_H_\n\n',
             'enum { kGoldSpeechFrames = %d, kGoldSpeechConfigs = %d };\n' % (len(like) // 160, len(configs)),
             '/* delay mode, 4000 bit/s enhancement */\n',
             cints('kGoldSpeechConfig', [v for c in configs for v in c]),
             'static const char kGoldSpeechEnMaleSha256[] = "%s";\n' % digest,
             cints_wrapped('kGoldSpeechLikeIn', like),
             cints_wrapped('kGoldSpeechEnMaleIn', male),
             cfloats('kGoldSpeechLikeOut', [v for o in outs[:4] for v in o]),
             cfloats('kGoldSpeechEnMaleOut', [v for o in outs[4:] for v in o]),
             '\n#endif\n']
    with open(os.path.join(out_dir, 'hvxc_golden_speech.h'), 'w') as fh:
        fh.write(''.join(parts))


def main():
    if sys.argv[1:] == ['speech']:
        return speech_golden()
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'testdata')
    rng = np.random.default_rng(1)
    parts = ['/* Generated by speech_codecs/hvxc/tools/hvxc_ref.py; do not edit. */\n',
             '#ifndef SPEECH_CODECS_HVXC_TESTDATA_HVXC_GOLDEN_H_\n',
             '#define SPEECH_CODECS_HVXC_TESTDATA_HVXC_GOLDEN_H_\n\n']

    ii = [F(v) for v in rng.uniform(-1000, 1000, 32)] + [F(2.5), F(-2.5), F(0.49999997), F(-0.5)]
    parts.append(cfloats('kGoldInintIn', ii))
    parts.append(cints('kGoldInintOut', [inint(v) for v in ii]))

    x = [F(v) for v in rng.normal(0, 3000, 256)]
    parts.append(cfloats('kGoldFftIn', x))
    re, im = fft(x, [F(v) for v in rng.normal(0, 100, 256)][:0] + [F(0)] * 256, 8)
    parts.append(cfloats('kGoldFftRe', re))
    parts.append(cfloats('kGoldFftIm', im))
    ire, iim = ifft(re, im, 8)
    parts.append(cfloats('kGoldIfftRe', ire))
    parts.append(cfloats('kGoldIfftIm', iim))
    mag, ph = fcall_fft(x)
    parts.append(cfloats('kGoldSpecMag', mag))
    parts.append(cfloats('kGoldSpecPhase', ph))

    lsps = [v for _ in range(8) for v in sample_lsp(rng)]
    parts.append(cfloats('kGoldLspIn', lsps))
    parts.append(cfloats('kGoldLspLpc', [v for k in range(8) for v in lsp_lpc(lsps[10 * k:10 * k + 10])]))

    parts.append(cfloats('kGoldMakeCoef256', make_coef(256)))

    st = [F(v) for v in rng.uniform(-0.05, 1.05, 40)]
    parts.append(cfloats('kGoldStabIn', st))
    parts.append(cfloats('kGoldStabOut', [v for k in range(4) for v in pan_stab(st[10 * k:10 * k + 10], 1.0 / 64)]))

    sig = [F(v) for v in np.round(rng.normal(0, 4000, 160 * 5 + 96))]
    parts.append(cfloats('kGoldHpfIn', sig))
    hp = HpFilter()
    outs = []
    for fr in range(5):
        outs += hp.window(sig[160 * fr:160 * fr + 256], fr == 0)
    parts.append(cfloats('kGoldHpfWindows', outs))
    parts.append(cfloats('kGoldHpf4ji', hpf4ji(sig[:400])))

    alphas = [v for _ in range(4) for v in sample_lpc(rng)]
    parts.append(cfloats('kGoldWeightA', alphas))
    parts.append(cfloats('kGoldWeights', [v for k in range(4) for v in percep_weight_alpha(alphas[10 * k:10 * k + 10])]))

    extra = globals().get('extra_golden')
    if extra:
        parts += extra(rng)
    parts += pitch_golden(rng)
    parts += decide_golden(rng)
    parts += classify_golden(rng)
    parts += lsp_golden(rng)
    parts += estimation_golden(rng)
    parts += harm_golden(rng)
    parts += quant_golden(rng)
    parts += vuv_golden(rng)
    parts += vxc_golden(rng)
    parts += encoder_golden(rng)
    parts.append('\n#endif\n')
    with open(os.path.join(out_dir, 'hvxc_golden.h'), 'w') as fh:
        fh.write(''.join(parts))


if __name__ == '__main__':
    sys.exit(main())
