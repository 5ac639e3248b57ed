#!/usr/bin/python3
"""Independent reference of the ZUBE core decoder's frame reconstruction from
a control record, concealment, glueing and output high-pass, and of the
all-pole synthesis filter, in plain Python integers; writes the golden
vectors of speech_codecs/tests/zube_decoder_golden.h:

    /usr/bin/python3 speech_codecs/zube/tools/decoder_ref.py > speech_codecs/tests/zube_decoder_golden.h

The scenario reads no trained table: the control records are made here.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixed_ref import (bwexpander, clz32, div32_varq, inverse32_varq, nlsf2a, rround, s16, sat16, smlawb,  # noqa: E402
                       smulbb, smulwb, smulww, sqrt_approx, sum_sqr_shift, tdiv, w32, lshift_sat32, add_sat32)

NB_SUBFR = 4
LTP_ORDER = 5
MAX_ORDER = 16
OFFSETS_Q10 = [[32, 100], [100, 256]]
HP_A = {8: (-15885, 7710), 12: (-16043, 7859), 16: (-16127, 7940), 24: (-16220, 8030)}
HP_B = (8000, -16000, 8000)


def rand_next(seed):
    return w32(seed * 196314165 + 907633515)


class Decoder:
    """The decoder's state after its reset and a switch to fs_kHz."""

    def __init__(self, fs_kHz):
        self.fs = fs_kHz
        self.L = 20 * fs_kHz
        self.sub = 5 * fs_kHz
        self.order = 10 if fs_kHz == 8 else 16
        self.exc = [0] * self.L
        self.ltp = [0] * (2 * self.L)        # Q16, two frames
        self.stp = [0] * MAX_ORDER           # Q14 history, newest last
        self.prev_inv_gain = 65536
        self.out_hist = [0] * self.L         # last frame's output (before glueing)
        self.lag_prev = 100
        self.prev_sigtype = 0
        self.loss = 0
        self.hp = [0, 0]
        # concealment
        self.plc_lag_Q8 = (self.L // 2) << 8
        self.plc_taps = [0] * LTP_ORDER
        self.plc_lpc = [0] * self.order
        self.plc_ltp_scale = 0
        self.plc_gains = [0] * 4
        self.plc_seed = 0
        self.plc_rand_scale = 0
        self.last_lost = 0
        self.conc_nrg = 0
        self.conc_shift = 0
        # comfort noise
        self.prev_nlsf = [0] * self.order
        self.vad = 0
        self.cng_nlsf = [tdiv((i + 1) * 32767, self.order + 1) for i in range(self.order)]
        self.cng_exc = [0] * self.L
        self.cng_state = [0] * MAX_ORDER
        self.cng_gain = 0
        self.cng_seed = 3176576

    # -- reconstruction ---------------------------------------------------
    def ma_whiten(self, x, b):
        """FIR whitening with a zero start state, 16-bit outputs."""
        S = [0] * self.order
        out = []
        for v in x:
            out.append(sat16(rround(w32((v << 12) - S[0]), 12)))
            for d in range(self.order - 1):
                S[d] = w32(S[d + 1] + v * b[d])
            S[self.order - 1] = w32(v * b[self.order - 1])
        return out

    def short_term(self, res, a):
        y = []
        for r in res:
            acc = 0
            for j in range(self.order):
                acc = smlawb(acc, self.stp[-1 - j], a[j])
            v = w32(r + acc)
            y.append(v)
            self.stp = self.stp[1:] + [w32(v << 4)]
        return y

    def core(self, c, q):
        L, sub, order = self.L, self.sub, self.order
        off = OFFSETS_Q10[c['sigtype']][c['offset_type']]
        seed = c['seed']
        for i in range(L):
            seed = rand_next(seed)
            e = w32((q[i] << 10) + off)
            self.exc[i] = -e if seed < 0 else e
            seed = w32(seed + q[i])
        interp = 1 if c['interp'] < 4 else 0
        out = []
        full_hist = self.out_hist[:]      # grows with this frame's samples
        pos = L                           # write position in the LTP state
        for k in range(NB_SUBFR):
            a = c['lpc'][k // 2]
            taps = c['taps'][k][:]
            gain = c['gains'][k]
            voiced = c['sigtype'] == 0
            inv = min(inverse32_varq(max(gain, 1), 32), 32767)
            adj = 65536 if inv == self.prev_inv_gain else div32_varq(inv, self.prev_inv_gain, 16)
            if self.loss and self.prev_sigtype == 0 and c['sigtype'] == 1 and k < 2:
                taps = [0, 0, 4096, 0, 0]
                voiced = True
                c['lags'][k] = self.lag_prev
            lag = c['lags'][k]
            if voiced:
                if (k & (3 - 2 * interp)) == 0:
                    start = L - lag - order - 2
                    seg = full_hist[start + k * sub: start + k * sub + L - start]
                    white = [0] * start + self.ma_whiten(seg, a)
                    g32 = w32(inv << 16)
                    if k == 0:
                        g32 = w32(smulwb(g32, c['ltp_scale']) << 2)
                    for i in range(lag + 2):
                        self.ltp[pos - i - 1] = smulwb(g32, white[L - i - 1])
                elif adj != 65536:
                    for i in range(lag + 2):
                        self.ltp[pos - i - 1] = smulww(adj, self.ltp[pos - i - 1])
            self.stp = [smulww(adj, v) for v in self.stp]
            self.prev_inv_gain = inv
            res = []
            for i in range(sub):
                e = self.exc[k * sub + i]
                if voiced:
                    base = pos - lag + 2
                    p = 0
                    for j in range(LTP_ORDER):
                        p = smlawb(p, self.ltp[base - j], taps[j])
                    r = w32(e + rround(p, 4))
                    self.ltp[pos] = w32(r << 6)
                    pos += 1
                else:
                    r = e
                res.append(r)
            y = self.short_term(res, a)
            frame_part = [sat16(rround(smulww(v, gain), 10)) for v in y]
            out += frame_part
            full_hist += frame_part
        return out

    # -- concealment ------------------------------------------------------
    def plc_update(self, c):
        self.prev_sigtype = c['sigtype']
        if c['sigtype'] == 0:
            best = 0
            j = 0
            while j * self.sub < c['lags'][3] and j < 4:
                sf = 3 - j
                s = sum(c['taps'][sf])
                if s > best:
                    best = s
                    self.plc_lag_Q8 = c['lags'][sf] << 8
                j += 1
            tap = best
            if best < 11469:
                tap = (tap * ((11469 << 10) // max(best, 1))) >> 10
            elif best > 15565:
                tap = (tap * ((15565 << 14) // best)) >> 14
            self.plc_taps = [0, 0, tap, 0, 0]
        else:
            self.plc_lag_Q8 = (18 * self.fs) << 8
            self.plc_taps = [0] * 5
        self.plc_lpc = c['lpc'][1][:]
        self.plc_ltp_scale = c['ltp_scale']
        self.plc_gains = c['gains'][:]

    def conceal(self):
        L, sub = self.L, self.sub
        self.ltp = self.ltp[L:] + [0] * L
        self.plc_lpc = bwexpander(self.plc_lpc, 64880)
        scaled = [s16(smulww(self.exc[i + k * sub], self.plc_gains[k]) >> 10) for k in (2, 3) for i in range(sub)]
        e1, sh1 = sum_sqr_shift(scaled[:sub])
        e2, sh2 = sum_sqr_shift(scaled[sub:])
        start = max(0, 3 * sub - 128) if (e1 >> sh2) < (e2 >> sh1) else max(0, L - 128)
        noise = self.exc[start:start + 128]
        att = min(1, self.loss)
        harm = [32440, 31130][att]
        if self.prev_sigtype == 0:
            rgain = [31130, 26214][att]
        else:
            rgain = [32440, 29491][att]
        taps = self.plc_taps
        rscale = self.plc_rand_scale
        if self.loss == 0:
            rscale = 16384
            if self.prev_sigtype == 0:
                rscale = max(3277, 16384 - sum(taps))
                rscale = s16(smulbb(rscale, self.plc_ltp_scale) >> 14)
            else:
                # Less noise behind a strongly resonant spectrum: the inverse
                # prediction gain, held within 2^-8 .. 2^-3, scales the random
                # attenuation. The scenarios keep it clear of both bounds, so
                # the clamped value follows from a floating-point estimate.
                inv = inverse_pred_gain_float(self.plc_lpc[:self.order])
                lo, hi = 1.0 / 256, 1.0 / 8
                assert inv < lo * 0.8 or inv > hi * 1.25, 'inverse prediction gain near a bound: %g' % inv
                down = (1 << 22) if inv < lo else (1 << 27)
                rgain = smulwb(w32(down << 3), rgain) >> 14
        seed = self.plc_seed
        lag = rround(self.plc_lag_Q8, 8)
        pos = L
        sig = []
        for k in range(4):
            base = pos - lag + 2
            for i in range(sub):
                seed = rand_next(seed)
                idx = (seed >> 25) & 127
                p = 0
                for j in range(5):
                    p = smlawb(p, self.ltp[base + i - j], taps[j])
                x = w32(w32(smulwb(noise[idx], rscale) << 2) + rround(p, 4))
                self.ltp[pos] = w32(x << 6)
                pos += 1
                sig.append(x)
            taps = [smulbb(harm, t) >> 15 for t in taps]
            rscale = s16(smulbb(rscale, rgain) >> 15)
            self.plc_lag_Q8 = w32(self.plc_lag_Q8 + smulwb(self.plc_lag_Q8, 655))
            self.plc_lag_Q8 = min(self.plc_lag_Q8, (18 * self.fs) << 8)
            lag = rround(self.plc_lag_Q8, 8)
        self.plc_taps = taps
        y = []
        for k in range(4):
            y += self.short_term(sig[k * sub:(k + 1) * sub], self.plc_lpc)
        out = [sat16(rround(smulww(v, self.plc_gains[3]), 10)) for v in y]
        self.plc_seed = seed
        self.plc_rand_scale = rscale
        return out, lag

    def glue(self, x):
        if self.loss:
            self.conc_nrg, self.conc_shift = sum_sqr_shift(x)
            self.last_lost = 1
            return x
        if self.last_lost:
            e, sh = sum_sqr_shift(x)
            if sh > self.conc_shift:
                self.conc_nrg >>= sh - self.conc_shift
            elif sh < self.conc_shift:
                e >>= self.conc_shift - sh
            if e > self.conc_nrg:
                lz = clz32(self.conc_nrg) - 1
                self.conc_nrg = w32(self.conc_nrg << lz)
                e >>= max(24 - lz, 0)
                g = sqrt_approx(tdiv(self.conc_nrg, max(e, 1)))
                slope = tdiv(4096 - g, len(x))
                y = []
                for v in x:
                    y.append(s16((g * v) >> 12))
                    g = min(g + slope, 4096)
                x = y
        self.last_lost = 0
        return x

    def comfort_noise(self, x, c):
        if self.loss == 0 and self.vad == 0:
            self.cng_nlsf = [w32(v + smulwb(w32(p - v), 16348)) for v, p in zip(self.cng_nlsf, self.prev_nlsf)]
            best, sf = 0, 0
            for i, g in enumerate(c['gains']):
                if g > best:
                    best, sf = g, i
            self.cng_exc = self.exc[sf * self.sub:(sf + 1) * self.sub] + self.cng_exc[:3 * self.sub]
            for g in c['gains']:
                self.cng_gain = w32(self.cng_gain + smulwb(w32(g - self.cng_gain), 4634))
        if not self.loss:
            self.cng_state = [0] * MAX_ORDER
            return x
        mask = 255
        while mask > self.L:
            mask >>= 1
        res = []
        for _ in range(self.L):
            self.cng_seed = rand_next(self.cng_seed)
            res.append(sat16(rround(smulww(self.cng_exc[(self.cng_seed >> 24) & mask], self.cng_gain), 10)))
        a = nlsf2a(self.cng_nlsf, self.order)
        assert_stable(a)
        state = self.cng_state[:self.order]
        noise = synthesis(res, a, 1 << 26, state)
        self.cng_state = state + [0] * (MAX_ORDER - self.order)
        return [sat16(v + n) for v, n in zip(x, noise)]

    def highpass(self, x):
        b, a = HP_B, HP_A[self.fs]
        out = []
        for v in x:
            t = w32(self.hp[0] + b[0] * v)
            self.hp[0] = w32(self.hp[1] + b[1] * v + w32(smulwb(t, -a[0]) << 3))
            self.hp[1] = w32(b[2] * v + w32(smulwb(t, -a[1]) << 3))
            out.append(sat16(rround(t, 13) + 1))
        return out

    def frame(self, c, q, lost):
        """One frame as the frame decoder runs it; a decoded frame brings its
        NLSFs and voice-activity flag as the payload decoder leaves them."""
        if not lost:
            self.prev_nlsf = c['nlsf'][:]
            self.vad = c['vad']
            c = dict(c, lags=c['lags'][:])
            y = self.core(c, q)
            self.plc_update(c)
            self.loss = 0
            self.prev_sigtype = c['sigtype']
            lag = c['lags'][3]
        else:
            y, lag = self.conceal()
            self.loss += 1
        self.out_hist = y[:]
        y = self.glue(y)
        y = self.comfort_noise(y, c)
        y = self.highpass(y)
        self.lag_prev = lag
        return y, lag


def synthesis(x, a, gain_Q26, S):
    """All-pole synthesis, saturating the input gain term and the state."""
    order = len(a)
    out = []
    for v in x:
        acc = 0
        for k in range(order):
            acc = smlawb(acc, S[order - 1 - k], a[k])
        acc = add_sat32(acc, smulwb(gain_Q26, v))
        S[:] = S[1:] + [lshift_sat32(acc, 4)]
        out.append(sat16(rround(acc, 10)))
    return out


def inverse_pred_gain_float(a_Q12):
    """1 / the power gain of the all-pole filter, from its impulse response."""
    import numpy as np
    from scipy.signal import lfilter
    den = np.array([1.0] + [-v / 4096.0 for v in a_Q12])
    assert max(abs(np.roots(den))) < 0.9995, 'unstable kept spectrum'
    imp = np.zeros(200000)
    imp[0] = 1.0
    h = lfilter([1.0], den, imp)
    return 1.0 / float(np.sum(h * h))


def assert_stable(a):
    """The scenario keeps its spectra well inside stability, so the fixed-point
    stability check never widens them (checked here in floating point)."""
    import numpy as np
    poly = [1.0] + [-v / 4096.0 for v in a]
    assert max(abs(np.roots(poly))) < 0.98, 'unstable comfort-noise spectrum'


def spaced_nlsf(rng, order):
    """Ascending Q15 line spectrum with generous spacing."""
    step = 32768 // (order + 1)
    return [step * (i + 1) + rng.randint(-step // 3, step // 3) for i in range(order)]


def resonator_lpc(r_milli, w_milli, rng, order):
    """A stable Q12 predictor: a resonance plus small further taps."""
    import math
    r, w = r_milli / 1000.0, w_milli / 1000.0
    a = [int(round(2 * r * math.cos(w) * 4096)), int(round(-r * r * 4096))]
    a += [rng.randint(-60, 60) for _ in range(order - 2)]
    return a


def carr(name, ctype, values):
    return 'static const %s %s[] = {%s};' % (ctype, name, ', '.join(str(v) for v in values))


def print_frames(frames):
    print('static const Frame kFrames[] = {')
    for f in frames:
        if f['lost']:
            print('  {1, 0, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, {0}, {{0}, {0}}, 0, {0}},')
            continue
        print('  {0, %d, %d, %d, %d, {%s}, {%s}, %d, {%s}, {{%s}, {%s}}, %d, {%s}},' % (
            f['sigtype'], f['offset_type'], f['seed'], f['interp'], ', '.join(map(str, f['lags'])),
            ', '.join(map(str, f['gains'])), f['ltp_scale'], ', '.join(str(t) for row in f['taps'] for t in row),
            ', '.join(map(str, f['lpc'][0])), ', '.join(map(str, f['lpc'][1])), f['vad'],
            ', '.join(map(str, f['nlsf']))))
    print('};')


def long_lag_scenario(fs, lags0, lags1):
    """Voiced, voiced (lags beyond 18 ms), lost, lost, unvoiced (resonant,
    no voice activity), lost, lost, voiced."""
    rng = random.Random(2603 + fs)
    L = 20 * fs
    order = 10 if fs == 8 else 16
    dec = Decoder(fs)
    # Two poles close to the unit circle near DC: even widened for the
    # concealment the spectrum keeps its prediction gain far above 2^8.
    resonant = [8150, -4060] + [0] * (order - 2)
    frames = [
        dict(sigtype=0, offset_type=0, seed=2, interp=4, lags=lags0,
             gains=[7000000, 8000000, 9000000, 8500000], ltp_scale=15565,
             taps=[[800, 2600, 8000, 2600, 800], [900, 2800, 8500, 2800, 900],
                   [1000, 3000, 9000, 3000, 1000], [700, 2500, 9800, 2500, 600]],
             lpc=[resonator_lpc(900, 250, rng, order), resonator_lpc(890, 270, rng, order)], lost=0),
        dict(sigtype=0, offset_type=1, seed=1, interp=2, lags=lags1,
             gains=[9000000, 9500000, 8000000, 7500000], ltp_scale=11469,
             taps=[[600, 2400, 7500, 2400, 600], [1000, 3100, 8800, 3100, 900],
                   [900, 2900, 9200, 2900, 800], [1100, 3200, 8900, 3300, 1000]],
             lpc=[resonator_lpc(880, 280, rng, order), resonator_lpc(870, 300, rng, order)], lost=0),
        dict(lost=1),
        dict(lost=1),
        dict(sigtype=1, offset_type=0, seed=3, interp=4, lags=[0, 0, 0, 0],
             gains=[3000, 3400, 3200, 2800], ltp_scale=0, taps=[[0] * 5 for _ in range(4)],
             lpc=[resonant[:], resonant[:]], lost=0),
        dict(lost=1),
        dict(lost=1),
        dict(sigtype=0, offset_type=0, seed=0, interp=4, lags=lags1,
             gains=[8000000, 9000000, 9400000, 8600000], ltp_scale=8192,
             taps=[[600, 2000, 6000, 2000, 600]] * 4,
             lpc=[resonator_lpc(890, 310, rng, order), resonator_lpc(900, 290, rng, order)], lost=0),
    ]
    for f, vad in zip(frames, [0, 0, None, None, 0, None, None, 1]):
        if not f['lost']:
            f['vad'] = vad
            f['nlsf'] = spaced_nlsf(rng, order)
        else:
            f['gains'] = [0] * 4
    qs = [[rng.randint(-3, 3) if rng.random() < 0.3 else 0 for _ in range(L)] if not f['lost'] else [0] * L
          for f in frames]
    outs, lags = [], []
    for f, q in zip(frames, qs):
        y, lag = dec.frame(f, q, f['lost'])
        outs.append(y)
        lags.append(lag)
    # Print with the arrays of the widest order.
    for f in frames:
        if not f['lost']:
            f['lpc'] = [row + [0] * (MAX_ORDER - order) for row in f['lpc']]
            f['nlsf'] = f['nlsf'] + [0] * (MAX_ORDER - order)
    return fs, frames, qs, outs, lags


def main():
    rng = random.Random(2602)
    fs = 16
    L = 20 * fs
    dec = Decoder(fs)

    def pulses(density, amp):
        return [rng.randint(-amp, amp) if rng.random() < density else 0 for _ in range(L)]

    frames = [
        dict(sigtype=0, offset_type=0, seed=1, interp=2, lags=[96, 97, 99, 100],
             gains=[6200000, 8400000, 10400000, 9600000], ltp_scale=15565,
             taps=[[1000, 3000, 8000, 3000, 1000], [500, 2500, 9000, 2500, 400],
                   [-300, 2000, 10000, 3000, 200], [800, 3500, 7000, 3000, 1200]],
             lpc=[resonator_lpc(900, 300, rng, 16), resonator_lpc(880, 320, rng, 16)], lost=0),
        dict(sigtype=0, offset_type=1, seed=3, interp=4, lags=[120, 120, 121, 121],
             gains=[10000000, 10000000, 7600000, 7600000], ltp_scale=11469,
             taps=[[900, 2800, 8500, 2800, 900], [1000, 3000, 8000, 3000, 1000],
                   [700, 2600, 9500, 2600, 700], [1100, 3300, 8200, 3300, 1100]],
             lpc=[resonator_lpc(870, 330, rng, 16), resonator_lpc(860, 350, rng, 16)], lost=0),
        dict(lost=1),
        dict(lost=1),
        dict(sigtype=1, offset_type=1, seed=2, interp=4, lags=[0, 0, 0, 0],
             gains=[54000000, 72000000, 66000000, 60000000], ltp_scale=0,
             taps=[[0] * 5 for _ in range(4)],
             lpc=[resonator_lpc(700, 800, rng, 16), resonator_lpc(650, 900, rng, 16)], lost=0),
        dict(sigtype=0, offset_type=0, seed=0, interp=1, lags=[110, 111, 112, 113],
             gains=[8000000, 9000000, 9400000, 8600000], ltp_scale=8192,
             taps=[[600, 2000, 6000, 2000, 600]] * 4,
             lpc=[resonator_lpc(890, 310, rng, 16), resonator_lpc(900, 290, rng, 16)], lost=0),
    ]
    # Voice activity off in the good frames before the losses and in the
    # unvoiced one: the comfort noise learns from them and sounds while
    # concealing.
    for f, vad in zip(frames, [0, 0, None, None, 0, 1]):
        if not f['lost']:
            f['vad'] = vad
            f['nlsf'] = spaced_nlsf(rng, 16)
        else:
            f['gains'] = [0] * 4
    qs = [pulses(0.3, 3) if not f['lost'] else [0] * L for f in frames]
    outs, lags = [], []
    for f, q in zip(frames, qs):
        y, lag = dec.frame(f, q, f['lost'])
        outs.append(y)
        lags.append(lag)

    # The synthesis filter alone, with a loud input that drives the saturations.
    syn_a = resonator_lpc(950, 200, rng, 10)
    syn_x = [rng.randint(-32768, 32767) for _ in range(120)]
    syn_S = [rng.randint(-(1 << 20), 1 << 20) for _ in range(10)]
    syn_S0 = syn_S[:]
    syn_y = synthesis(syn_x, syn_a, 1 << 26, syn_S)

    # At 12 kHz the last sub-frame's lag passes what a rebuild could follow
    # (222); only sub-frames 0 and 2 rebuild.
    extra = [long_lag_scenario(24, [436, 438, 440, 442], [440, 441, 442, 442]),
             long_lag_scenario(8, [140, 143, 146, 147], [145, 146, 147, 147]),
             long_lag_scenario(12, [207, 213, 219, 225], [205, 211, 217, 223])]

    print('// Generated by speech_codecs/zube/tools/decoder_ref.py from its own reference;')
    print('// do not edit. A 16 kHz frame sequence from hand-made control records:')
    print('// voiced, voiced, lost, lost, unvoiced, voiced (comfort noise learning in')
    print('// all but the last good frame); then one synthesis run.')
    print('#ifndef SPEECH_CODECS_TESTS_ZUBE_DECODER_GOLDEN_H_')
    print('#define SPEECH_CODECS_TESTS_ZUBE_DECODER_GOLDEN_H_')
    print('#include <cstdint>')
    print('namespace zube_decoder_golden {')
    print('struct Frame { int lost, sigtype, offset_type, seed, interp, lags[4]; int32_t gains[4]; int ltp_scale;')
    print('  int16_t taps[20]; int16_t lpc[2][16]; int vad; int32_t nlsf[16]; };')
    print('static const int kFs = %d;' % fs)
    print_frames(frames)
    print(carr('kPulses', 'int', [v for q in qs for v in q]))
    print(carr('kOut', 'int16_t', [v for y in outs for v in y]))
    print(carr('kLastLag', 'int', lags))
    print(carr('kSynA', 'int16_t', syn_a))
    print(carr('kSynX', 'int16_t', syn_x))
    print(carr('kSynS0', 'int32_t', syn_S0))
    print(carr('kSynY', 'int16_t', syn_y))
    print(carr('kSynS1', 'int32_t', syn_S))
    # Further sequences: voiced frames whose lags pass 18 ms, two losses,
    # an unvoiced frame with a strongly resonant spectrum, two losses, a
    # voiced frame; at 24, 8 and 12 kHz.
    for fs_x, frames_x, qs_x, outs_x, lags_x in extra:
        print('namespace rate%d {' % fs_x)
        print('static const int kFs = %d;' % fs_x)
        print_frames(frames_x)
        print(carr('kPulses', 'int', [v for q in qs_x for v in q]))
        print(carr('kOut', 'int16_t', [v for y in outs_x for v in y]))
        print(carr('kLastLag', 'int', lags_x))
        print('}  // namespace rate%d' % fs_x)
    print('}  // namespace zube_decoder_golden')
    print('#endif  // SPEECH_CODECS_TESTS_ZUBE_DECODER_GOLDEN_H_')


if __name__ == '__main__':
    main()
