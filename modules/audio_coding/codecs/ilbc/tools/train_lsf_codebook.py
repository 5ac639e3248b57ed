#!/usr/bin/python3
"""Trains the iLBC split LSF codebook (64 x 3, 128 x 3, 128 x 4 in Q13).

The training vectors come from the codec's own analysis: our reference of the
input high-pass and the LPC analysis (ilbc_ref.py) runs over 8 kHz speech in
both frame modes, so the codebook is trained on exactly the vectors the
quantiser will see. The speech is en_male and about ten minutes of
synthesised voices, each clean and with the shared pink or white noise at
10, 20 or 30 dB; en_female and de_male are kept out for the tests.

Each split is a seeded k-means under the search's squared error. The first
vector of the first split is held at 1273, 2238, 3696; every vector is kept
ascending inside 82...25723. The result is C source:

    /usr/bin/python3 train_lsf_codebook.py [--speech DIR] > ../lsf_codebook.c

It needs numpy, scipy, espeak-ng and the speech folder (../shared/data/speech
beside the clone, or build/test-data/speech as `./run setup` makes it). CI never
trains; a rerun on the same inputs writes the same file.
"""
import argparse
import multiprocessing
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np
from scipy.signal import resample_poly

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ilbc_ref  # noqa: E402  our reference of the LPC analysis

ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", "..", ".."))

DIMS = (3, 3, 4)
SIZES = (64, 128, 128)
FIRST = (1273, 2238, 3696)
LOW, HIGH = 82, 25723
HP_COEFS = (3798, -7596, 3798, 7807, -3733)  # Q12: b0, b1, b2, -a1, -a2

# Read aloud by every synthesised voice; other languages' voices read it with
# their own phonemes, which widens the spread of spectra.
TEXT = (
    "The harbour was quiet that morning, and the boats lay still against the wall. "
    "A few gulls circled over the market, where the first traders were opening their "
    "stalls and calling out the prices of fish, bread and early apples. Somewhere a "
    "radio played an old song about the sea. Children ran along the pier, their shoes "
    "slapping on the wet stones, while an old man mended a net with slow, careful hands. "
    "By noon the wind had turned, the clouds came in from the west, and everyone hurried "
    "home before the rain began to fall across the bay."
)
VOICES = ["en", "en-us", "en+f2", "en+f4", "en+m3", "en+m7", "en-gb-scotland", "de",
          "fr", "es", "it", "nl", "pt", "sv", "pl", "cs", "fi", "da"]
SPEEDS = (150, 175)


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2, path
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
        if w.getnchannels() > 1:
            data = data.reshape(-1, w.getnchannels()).mean(axis=1)
        return w.getframerate(), data


def to_8k(rate, x):
    g = np.gcd(8000, rate)
    return resample_poly(x, 8000 // g, rate // g)


def speech_dir(arg):
    for d in ([arg] if arg else []) + [os.path.join(ROOT, "..", "shared", "data", "speech"),
                                        os.path.join(ROOT, "build", "test-data", "speech")]:
        if d and os.path.isfile(os.path.join(d, "en_male_16k.wav")):
            return d
    sys.exit("train_lsf_codebook.py: no speech folder with en_male_16k.wav (see --speech)")


def synthesised():
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for i, voice in enumerate(VOICES):
            path = os.path.join(tmp, "v%d.wav" % i)
            speed = SPEEDS[i % len(SPEEDS)]
            if subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", path, TEXT],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
                sys.stderr.write("voice %s unavailable, skipped\n" % voice)
                continue
            out.append(to_8k(*read_wav(path)))
    return out


def level(x, dbfs):
    rms = np.sqrt(np.mean(x ** 2)) + 1e-9
    return x * (32768 * 10 ** (dbfs / 20) / rms)


def with_noise(x, noise, snr_db, offset):
    n = np.resize(np.roll(noise, -offset), x.shape)
    ps, pn = np.mean(x ** 2), np.mean(n ** 2) + 1e-9
    return x + n * np.sqrt(ps / (pn * 10 ** (snr_db / 10)))


def hp_input(x):
    """The encoder's input high-pass (a second-order section in Q12)."""
    b0, b1, b2, na1, na2 = (c / 4096.0 for c in HP_COEFS)
    y = np.empty_like(x)
    x1 = x2 = y1 = y2 = 0.0
    for i, v in enumerate(x):
        t = b0 * v + b1 * x1 + b2 * x2 + na1 * y1 + na2 * y2
        x2, x1, y2, y1 = x1, v, y1, t
        y[i] = t
    return y


def analyse(args):
    """Every LSF vector of one signal in one frame mode."""
    samples, mode = args
    st = ilbc_ref.LpcState(mode)
    block = st.block
    frames = []
    x = np.clip(np.round(samples), -32768, 32767).astype(np.int64)
    for at in range(0, len(x) - block + 1, block):
        lsf = ilbc_ref.simple_lpc_analysis(st, [int(v) for v in x[at:at + block]])
        frame = np.asarray(x[at:at + block], dtype=np.float64)
        if np.sqrt(np.mean(frame ** 2)) < 30:  # near-silent frames teach nothing
            continue
        for k in range(len(lsf) // 10):
            frames.append(lsf[10 * k:10 * k + 10])
    return frames


def kmeans(data, size, seed, fixed=None, iterations=40):
    rng = np.random.default_rng(seed)
    # k-means++ seeding under the squared error.
    centres = [np.asarray(fixed, dtype=np.float64)] if fixed is not None else \
        [data[rng.integers(len(data))]]
    d2 = np.sum((data - centres[0]) ** 2, axis=1)
    while len(centres) < size:
        c = data[rng.choice(len(data), p=d2 / d2.sum())]
        centres.append(c)
        d2 = np.minimum(d2, np.sum((data - c) ** 2, axis=1))
    centres = np.array(centres)
    for _ in range(iterations):
        owner, served = nearest(data, centres)
        for j in range(size):
            if fixed is not None and j == 0:
                continue
            members = data[owner == j]
            if len(members):
                centres[j] = members.mean(axis=0)
            else:  # an empty cell takes the worst-served vector
                centres[j] = data[np.argmax(served)]
    return centres


def nearest(data, centres, chunk=20000):
    """Each vector's nearest centre and its squared distance, in chunks."""
    owner = np.empty(len(data), dtype=np.int64)
    served = np.empty(len(data))
    cc = (centres ** 2).sum(1)[None, :]
    for at in range(0, len(data), chunk):
        d = data[at:at + chunk]
        dist = (d ** 2).sum(1)[:, None] - 2 * d @ centres.T + cc
        owner[at:at + chunk] = np.argmin(dist, axis=1)
        served[at:at + chunk] = dist[np.arange(len(d)), owner[at:at + chunk]]
    return owner, served


def tidy(centres):
    out = []
    for c in np.round(centres).astype(np.int64):
        c = np.clip(np.sort(c), LOW, HIGH)
        out.append([int(v) for v in c])
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--speech", help="folder of the test speech (en_male_16k.wav, noises)")
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    sdir = speech_dir(args.speech)

    clean = [to_8k(*read_wav(os.path.join(sdir, "en_male_16k.wav")))] + synthesised()
    clean = [level(x, -26) for x in clean]
    noises = [to_8k(*read_wav(os.path.join(sdir, n))) for n in ("pink_noise_16k.wav",
                                                                  "white_noise_16k.wav")]
    signals = []
    for i, x in enumerate(clean):
        signals.append(x)
        snr = (10, 20, 30)[i % 3]
        signals.append(with_noise(x, noises[i % 2], snr, 7919 * i))
    signals = [hp_input(x) for x in signals]
    seconds = sum(len(x) for x in signals) / 8000.0
    with multiprocessing.Pool(args.jobs) as pool:
        parts = pool.map(analyse, [(x, m) for x in signals for m in (20, 30)])
    vectors = np.array([v for p in parts for v in p], dtype=np.float64)
    sys.stderr.write("%.0f s of speech, %d LSF vectors\n" % (seconds, len(vectors)))

    codebook, at = [], 0
    for split, (dim, size) in enumerate(zip(DIMS, SIZES)):
        data = vectors[:, at:at + dim]
        centres = kmeans(data, size, seed=1000 + split, fixed=FIRST if split == 0 else None)
        codebook.append(tidy(centres))
        at += dim
    assert codebook[0][0] == list(FIRST)

    out = sys.stdout
    out.write("/* The iLBC split LSF codebook in Q13: 64 vectors of 3, 128 of 3 and 128\n"
              " * of 4. Generated by tools/train_lsf_codebook.py from the codec's own\n"
              " * analysis of en_male and synthesised voices, clean and in noise; do not\n"
              " * edit. */\n"
              "#include \"modules/audio_coding/codecs/ilbc/constants.h\"\n\n"
              "const int16_t TavixRtcIlbcfix_kLsfCb[1088] = {\n")
    for split, vecs in enumerate(codebook):
        out.write("    /* split %d: %d x %d */\n" % (split + 1, SIZES[split], DIMS[split]))
        for v in vecs:
            out.write("    " + ", ".join("%d" % e for e in v) + ",\n")
    out.write("};\n")


if __name__ == "__main__":
    main()
