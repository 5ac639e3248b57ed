#!/usr/bin/python3
"""A free-field scene for the two-microphone separator and its score.

make RATE SPACING_CM TARGET.wav TARGET_DEG INTERFERER.wav INTERFERER_DEG SECONDS OUTDIR
    Writes int16 files: mic0, mic1 (interleaved stereo in mics.raw), and the
    target and interferer as microphone 0 hears them (target0.raw,
    interferer0.raw). Each source reaches microphone 1 delayed by
    spacing * cos(angle) / 343 s, applied as a phase shift in the frequency
    domain; both sources at equal level at microphone 0.

score RATE OUTDIR OUTPUT.raw FROM_S
    Fits the output from FROM_S on as FIR-filtered target plus FIR-filtered
    interferer (64 taps each, least squares) and prints: SIR improvement of
    the output, that of delay-and-sum toward broadside ((mic0 + mic1) / 2),
    the log-spectral distance of the output's target part to the target in
    speech frames (10 ms Hann, -90 dBFS floor), and the target part's level
    against the target's in dB.
"""
import os
import sys
import wave

import numpy as np

C = 343.0


def read_wav(path, rate):
    with wave.open(path) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64)
        if w.getframerate() != rate:
            # Resample by FFT when the file's rate differs (48 kHz speech for 32 kHz).
            n = int(round(len(data) * rate / w.getframerate()))
            data = np.fft.irfft(np.fft.rfft(data)[: n // 2 + 1], n) * n / len(data)
        return data


def delay(x, seconds, rate):
    n = len(x)
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(n, 1.0 / rate)
    return np.fft.irfft(spectrum * np.exp(-2j * np.pi * f * seconds), n)


def make(rate, spacing_cm, target, target_deg, interferer, interferer_deg, seconds, outdir):
    n = int(seconds * rate)
    t = read_wav(target, rate)
    i = read_wav(interferer, rate)
    t = np.resize(t, n)
    i = np.resize(i, n)
    i *= np.sqrt(np.mean(t ** 2) / np.mean(i ** 2))
    scale = 0.25 * 32768 / max(np.max(np.abs(t + i)), 1.0)
    t *= scale
    i *= scale
    d = spacing_cm / 100.0
    t1 = delay(t, d * np.cos(np.radians(target_deg)) / C, rate)
    i1 = delay(i, d * np.cos(np.radians(interferer_deg)) / C, rate)
    mic0 = t + i
    mic1 = t1 + i1
    stereo = np.empty(2 * n)
    stereo[0::2] = mic0
    stereo[1::2] = mic1
    np.round(stereo).clip(-32768, 32767).astype(np.int16).tofile(os.path.join(outdir, "mics.raw"))
    np.round(t).astype(np.int16).tofile(os.path.join(outdir, "target0.raw"))
    np.round(i).astype(np.int16).tofile(os.path.join(outdir, "interferer0.raw"))
    np.round((t1 + i1)).clip(-32768, 32767).astype(np.int16).tofile(os.path.join(outdir, "mic1.raw"))


def fir_matrix(x, taps, lag):
    n = len(x)
    m = np.zeros((n, taps))
    for k in range(taps):
        s = k - lag
        if s >= 0:
            m[s:, k] = x[: n - s]
        else:
            m[: n + s, k] = x[-s:]
    return m


def parts(y, t, i, taps=64, lag=16):
    a = np.hstack([fir_matrix(t, taps, lag), fir_matrix(i, taps, lag)])
    coef, *_ = np.linalg.lstsq(a, y, rcond=None)
    return a[:, :taps] @ coef[:taps], a[:, taps:] @ coef[taps:]


def sir(y, t, i):
    yt, yi = parts(y, t, i)
    return 10 * np.log10(np.sum(yt ** 2) / max(np.sum(yi ** 2), 1e-9)), yt


def lsd(a, b, rate):
    """Over 0-8 kHz, the band the separator works in (above it the module
    passes microphone 0's upper band on)."""
    n = rate // 100
    w = np.hanning(n)
    top = n // 2 * 16000 // rate + 1
    floor = (32768 * 10 ** (-90 / 20)) ** 2
    total, frames = 0.0, 0
    # Speech frames: within 30 dB of the loudest 10 ms of the target.
    energies = [np.sum(a[s:s + n] ** 2) for s in range(0, len(a) - n, n)]
    loudest = max(energies) if energies else 0.0
    for s in range(0, len(a) - n, n):
        if np.sum(a[s:s + n] ** 2) < loudest * 1e-3:
            continue
        fa = (np.abs(np.fft.rfft(w * a[s:s + n])) ** 2)[:top]
        fb = (np.abs(np.fft.rfft(w * b[s:s + n])) ** 2)[:top]
        total += np.sqrt(np.mean((10 * np.log10(np.maximum(fa, floor) / np.maximum(fb, floor))) ** 2))
        frames += 1
    return total / max(frames, 1)


def score(rate, outdir, output, from_s):
    t = np.fromfile(os.path.join(outdir, "target0.raw"), dtype=np.int16).astype(np.float64)
    i = np.fromfile(os.path.join(outdir, "interferer0.raw"), dtype=np.int16).astype(np.float64)
    mics = np.fromfile(os.path.join(outdir, "mics.raw"), dtype=np.int16).astype(np.float64)
    y = np.fromfile(output, dtype=np.int16).astype(np.float64)
    n = min(len(t), len(y))
    s = int(from_s * rate)
    # Four seconds are enough for the fit and keep it quick.
    e = min(n - 600, s + 4 * rate)
    # The separator's output lags its input (the overlap of its transform):
    # find the lag against microphone 0 and take the output that far on.
    mic0 = mics[0::2]
    seg = mic0[s:e]
    best, lag = -1.0, 0
    for d in range(0, 600):
        if e + d > len(y):
            break
        c = abs(np.dot(seg, y[s + d:e + d]))
        if c > best:
            best, lag = c, d
    y = y[s + lag:e + lag]
    t, i = t[s:e], i[s:e]
    m0, m1 = mic0[s:e], mics[1::2][s:e]
    sir_in = 10 * np.log10(np.sum(t ** 2) / np.sum(i ** 2))
    sir_out, yt = sir(y, t, i)
    sir_ds, _ = sir((m0 + m1) / 2, t, i)
    level = 10 * np.log10(np.sum(yt ** 2) / np.sum(t ** 2))
    print("%.3f %.3f %.3f %.3f %d" % (sir_out - sir_in, sir_ds - sir_in, lsd(t, yt, rate), level, lag))


def main():
    if sys.argv[1] == "make":
        a = sys.argv[2:]
        make(int(a[0]), float(a[1]), a[2], float(a[3]), a[4], float(a[5]), float(a[6]), a[7])
    else:
        a = sys.argv[2:]
        score(int(a[0]), a[1], a[2], float(a[3]))


if __name__ == "__main__":
    main()
