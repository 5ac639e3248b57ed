#!/usr/bin/python3
"""Trains the bandwidth extension's two small networks and writes them as C++.

The cepstrum network maps the order-12 LPC cepstrum of the up-sampled
narrow-band frame (what the extension sees at run time) to the order-20 LPC
cepstrum of the same frame of the wide-band original. The gain network (the
extension does not consult it) maps the same input to the ratio of the
original's 4-8 kHz energy to its 0-4 kHz energy.

Training data: the first half of en_male and de_male at 16 kHz; en_female is
kept unseen for the tests. Fixed seed, plain numpy: the output is the same on
every run with the same speech.

  /usr/bin/python3 train_bwe.py [speech_dir] [out.cc]
"""
import os
import struct
import sys

import numpy as np
from scipy.signal import lfilter, lfiltic, resample_poly

RE_A = [1.0, -1.0923305, 2.7341287, -2.3219602, 2.5688250, -1.5574294, 0.9062257, -0.3186859,
        0.0753188]
RE_B = [0.0288459, 0.1070167, 0.2455408, 0.3826561, 0.4431470, 0.3826561, 0.2455408, 0.1070167,
        0.0288459]
HP_A = [1.0, 0.6157930, 1.9713942, 1.1104568, 1.2396973, 0.4885250, 0.2301466]
HP_B = [0.0862021, -0.2310164, 0.4265223, -0.4968559, 0.4265223, -0.2310164, 0.0862021]
HALF = np.sqrt(0.54 - 0.46 * np.cos(2 * np.pi * np.arange(160) / 319.0))
WINDOW = np.concatenate([HALF, HALF[::-1]])


def read_wav(path):
    with open(path, 'rb') as f:
        data = f.read()
    at = 12
    rate = 0
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
        if tag == b'fmt ':
            rate = struct.unpack('<I', data[at + 12:at + 16])[0]
        if tag == b'data':
            pcm = np.frombuffer(data[at + 8:at + 8 + size], dtype='<i2').astype(np.float64)
            return rate, pcm
        at += 8 + size + (size & 1)
    raise ValueError(path)


def to_int16(y):
    out = np.where(y > 0, y * 32767 + 0.5, y * 32768 - 0.5)
    out = np.trunc(out)
    out = np.where(y >= 1.0, 32767, out)
    out = np.where(y <= -1.0, -32768, out)
    return out


def upsample(nb):
    u = np.zeros(2 * len(nb))
    u[0::2] = nb / 16384.0
    return to_int16(lfilter(RE_B, RE_A, u))


def scaled(block):
    return np.where(block > 0, block / 32767.0, block / 32768.0)


def levinson(r, order):
    a = np.zeros(order + 1)
    a[0] = 1.0
    if not (np.isfinite(r[0]) and r[0] > 0):
        return a
    err = r[0]
    for i in range(1, order + 1):
        k = -(r[i] + np.dot(a[1:i], r[i - 1:0:-1])) / err
        next_err = err * (1 - k * k)
        # As the extension does: an order whose error is no longer positive
        # would make the synthesis filter unstable, so the recursion stops.
        if not (np.isfinite(next_err) and next_err > 0):
            break
        a[1:i] = a[1:i] + k * a[i - 1:0:-1]
        a[i] = k
        err = next_err
    return a


def autocorr(x, order):
    return np.array([np.dot(x[k:], x[:len(x) - k]) for k in range(order + 1)])


def lpc2cc(a, order):
    c = np.zeros(order + 1)
    for n in range(1, order + 1):
        s = sum(k * c[k] * a[n - k] for k in range(1, n))
        c[n] = -a[n] - s / n
    return c[1:]


def features(path):
    rate, wb = read_wav(path)
    assert rate == 16000
    wb = wb[:len(wb) // 2]  # first half only
    nb = np.round(resample_poly(wb, 1, 2)).clip(-32768, 32767)
    up = upsample(nb)
    n_blocks = min(len(up), len(wb)) // 160
    xs, ys, gs = [], [], []
    for b in range(1, n_blocks):
        seg_up = scaled(up[(b - 1) * 160:(b + 1) * 160]) * WINDOW
        seg_wb = scaled(wb[(b - 1) * 160:(b + 1) * 160]) * WINDOW
        r = autocorr(seg_up, 12)
        # Pauses teach nothing about the envelope of speech.
        if r[0] < 320 * (10 ** (-45 / 10)):
            continue
        a_low = levinson(r, 12)
        a_high = levinson(autocorr(seg_wb, 20) * np.concatenate([[1.0 + 1e-9], np.ones(20)]), 20)
        xs.append(lpc2cc(a_low, 12))
        ys.append(lpc2cc(a_high, 20))
        spec = np.abs(np.fft.rfft(seg_wb)) ** 2
        low, high = spec[1:80].sum(), spec[80:160].sum()
        gs.append([np.sqrt(high / (low + 1e-12))])
    return np.array(xs), np.array(ys), np.array(gs), (wb, up)


def network(x, params, ranges):
    iw, bi, lw, bo = params
    xmin, xmax, ymin, ymax = ranges
    h = np.tanh(normalise(x, xmin, xmax) @ iw.T + bi)
    return (ymax - ymin + 1e-6) * (h @ lw.T + bo + 1) / 2 + ymin


def cc2lpc(c, order):
    spectrum = np.fft.rfft(np.concatenate([[0.0], c, np.zeros(63 - len(c))]))
    r = np.fft.irfft(np.exp(2 * spectrum.real), 64)
    return levinson(r[:order + 1], order)


def band_sum(a):
    spectrum = np.abs(np.fft.rfft(np.concatenate([a, np.zeros(128 - len(a))])))
    return np.sum(1.0 / (spectrum[4:26] + 1e-6))


def high_band_level_error(wb, up, params, ranges, tilt):
    """The extension as it runs, on one recording: the dB difference between
    its 4-8 kHz energy and the original's over voiced frames."""
    hp_zi = np.zeros(6)
    syn = np.zeros(20)
    res_hist = np.zeros(12)
    prev_gain = 0.0
    backup = np.concatenate([[1.0], np.zeros(12)])
    tail = np.zeros(160)
    ref_high = ext_high = 0.0
    n_blocks = min(len(up), len(wb)) // 160
    for b in range(1, n_blocks):
        x = scaled(up[(b - 1) * 160:(b + 1) * 160]) * WINDOW
        if not x.any():
            y = np.zeros(320)
        else:
            a_low = levinson(autocorr(x, 12), 12)
            if np.abs(a_low).sum() > 40.0:
                a_low = backup
            backup = a_low
            e = np.convolve(np.concatenate([res_hist, x]), a_low)[12:332]
            res_hist = x[-12:]
            c_high = network(lpc2cc(a_low, 12), params, ranges)
            c_high[0] += tilt
            a_high = cc2lpc(c_high, 20) * 0.98 ** np.arange(21)
            g = 0.0
            if np.sqrt(np.sum(e * e)) > 0.008:
                g = band_sum(a_low) / (band_sum(a_high) + 1e-6)
                if g > 8.0:
                    g = prev_gain
            g = 0.5 * g + 0.5 * prev_gain
            prev_gain = g
            e = e * np.where(np.arange(320) % 2 == 1, -1.0, 1.0)
            v, hp_zi = lfilter(HP_B, HP_A, e, zi=hp_zi)
            v = v * g
            y, zf = lfilter([1.0], a_high, v, zi=lfiltic([1.0], a_high, syn[::-1]))
            syn = y[-20:]
            if np.any(np.abs(y) >= 0.15):
                y = np.zeros(320)
                syn = np.zeros(20)
            ratio = np.abs(y).sum() / (np.abs(v).sum() + 1e-6)
            if ratio > 20.0:
                y = y * 2 / ratio
                syn = np.zeros(20)
            y = y * WINDOW
        # Block b - 1 plays: its high band is the tail plus this frame's first half.
        high = tail + y[:160]
        tail = y[160:]
        ref = scaled(wb[(b - 1) * 160:b * 160])
        spec = np.abs(np.fft.rfft(ref)) ** 2
        low_e, high_e = spec[:40].sum(), spec[40:].sum()
        if 10 * np.log10((low_e + high_e) / 160 + 1e-30) < -45 or low_e < 10 * high_e:
            continue
        hs = np.abs(np.fft.rfft(high)) ** 2
        ref_high += high_e
        ext_high += hs[40:].sum()
    return 10 * np.log10(ext_high / ref_high)


def calibrate_tilt(signals, params, ranges):
    """The first cepstral coefficient's offset that brings the extension's
    voiced high band to the originals' level (bisection; the level falls as
    the offset rises)."""
    def error(t):
        return np.mean([high_band_level_error(wb, up, params, ranges, t) for wb, up in signals])
    lo, hi = -2.0, 2.0
    for _ in range(14):
        mid = (lo + hi) / 2
        if error(mid) > 0:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2, error(0.0), error((lo + hi) / 2)


def normalise(v, vmin, vmax):
    return 2 * (v - vmin) / (vmax - vmin + 1e-6) - 1


def train(x, y, hidden, seed, iterations):
    rng = np.random.default_rng(seed)
    xmin, xmax = x.min(axis=0), x.max(axis=0)
    ymin, ymax = y.min(axis=0), y.max(axis=0)
    xn, yn = normalise(x, xmin, xmax), normalise(y, ymin, ymax)
    n_in, n_out = x.shape[1], y.shape[1]
    params = [rng.normal(0, 1 / np.sqrt(n_in), (hidden, n_in)), np.zeros(hidden),
              rng.normal(0, 1 / np.sqrt(hidden), (n_out, hidden)), np.zeros(n_out)]
    m = [np.zeros_like(p) for p in params]
    v = [np.zeros_like(p) for p in params]
    lr, b1, b2 = 0.01, 0.9, 0.999
    for t in range(1, iterations + 1):
        iw, bi, lw, bo = params
        h = np.tanh(xn @ iw.T + bi)
        o = h @ lw.T + bo
        d_o = 2 * (o - yn) / len(xn)
        d_h = (d_o @ lw) * (1 - h * h)
        grads = [d_h.T @ xn, d_h.sum(axis=0), d_o.T @ h, d_o.sum(axis=0)]
        for i, g in enumerate(grads):
            m[i] = b1 * m[i] + (1 - b1) * g
            v[i] = b2 * v[i] + (1 - b2) * g * g
            params[i] -= lr * (m[i] / (1 - b1 ** t)) / (np.sqrt(v[i] / (1 - b2 ** t)) + 1e-8)
    iw, bi, lw, bo = params
    loss = np.mean((np.tanh(xn @ iw.T + bi) @ lw.T + bo - yn) ** 2)
    return params, (xmin, xmax, ymin, ymax), loss


def c_array(name, values):
    flat = np.asarray(values, dtype=np.float32).ravel()
    body = ',\n    '.join(', '.join('%.9gf' % v for v in flat[i:i + 6]) for i in range(0, len(flat), 6))
    return 'const float %s[%d] = {\n    %s};\n' % (name, len(flat), body)


def main():
    speech = sys.argv[1] if len(sys.argv) > 1 else '/work/shared/data/speech'
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, '..', 'acm_bwe_networks.cc')
    parts = [features(os.path.join(speech, n)) for n in ('en_male_16k.wav', 'de_male_16k.wav')]
    x = np.concatenate([p[0] for p in parts])
    y = np.concatenate([p[1] for p in parts])
    g = np.concatenate([p[2] for p in parts])
    cep, cep_range, cep_loss = train(x, y, 20, 34, 4000)
    gain, gain_range, gain_loss = train(x, g, 3, 35, 2000)
    tilt, before, after = calibrate_tilt([p[3] for p in parts], cep, cep_range)
    # The offset joins the first output's range, so the network gives it.
    xmin, xmax, ymin, ymax = cep_range
    ymin, ymax = ymin.copy(), ymax.copy()
    ymin[0] += tilt
    ymax[0] += tilt
    cep_range = (xmin, xmax, ymin, ymax)
    print('high band level on the training speech: %+.2f dB, %+.2f dB after an offset of %.4f'
          % (before, after, tilt))
    text = ['// Written by tools/train_bwe.py: the extension\'s networks, trained on the\n'
            '// first halves of en_male and de_male (%d frames; normalised squared error\n'
            '// %.4f for the envelope, %.4f for the gain). Do not edit by hand.\n'
            % (len(x), cep_loss, gain_loss),
            '#include "modules/audio_coding/main/acm2/acm_bwe.h"\n\n',
            'namespace TavixRTC {\nnamespace acm2 {\n\n']
    for prefix, params, ranges in (('Cepstral', cep, cep_range), ('Gain', gain, gain_range)):
        iw, bi, lw, bo = params
        xmin, xmax, ymin, ymax = ranges
        text += [c_array('IW_' + prefix, iw), c_array('b1_' + prefix, bi),
                 c_array('LW_' + prefix, lw), c_array('b2_' + prefix, bo),
                 c_array('xmax_in_' + prefix, xmax), c_array('xmin_in_' + prefix, xmin),
                 c_array('xmax_out_' + prefix, ymax), c_array('xmin_out_' + prefix, ymin), '\n']
    text.append('}  // namespace acm2\n}  // namespace TavixRTC\n')
    with open(out, 'w') as f:
        f.write(''.join(text))
    print('frames %d, envelope error %.4f, gain error %.4f -> %s' % (len(x), cep_loss, gain_loss, out))


if __name__ == '__main__':
    main()
