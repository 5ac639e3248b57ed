#!/usr/bin/python3
"""Trains the music detector's 25-15-2 perceptron and writes md_mlp_weights.c.

Data, all analysed by the detector's own code (md_feature_dump) at 16, 32 and
48 kHz: en_male and de_male speech (label speech), music set A of
music_sets.py (label music), each followed by 3 s of digital silence, and a
few seconds of silence and faint white noise alone (inactive). Output 0 is music (+1) against speech (-1), learnt on
active frames only; output 1 is activity (+1 active, -1 inactive), a frame
being active when its loudness is within 30 dB of the file's 95th percentile.
Speech and music weigh equally whatever their frame counts.

The fit: tanh layers, inputs standardised (the standardisation is folded into
the first layer's weights), Adam on the full batch in float64 on one thread,
from a fixed seed. Each neuron's bias comes first, then its weights, as the
detector reads them.

Usage:
  train_mlp.py --features-tool PATH [--out md_mlp_weights.c]
  train_mlp.py --features-tool PATH --check md_mlp_weights.c
(--check retrains and compares; exit 77 when the speech files are not the
ones the table was trained on.)"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse  # noqa: E402
import hashlib  # noqa: E402
import re  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import wave  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import music_sets  # noqa: E402

SEED = 20260527
HIDDEN = 15
ITERATIONS = 600
RATES = (16000, 32000, 48000)
SPEECH = ("en_male", "de_male")
MUSIC_SECONDS = 60


def speech_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(os.path.join(here, "..", "..", "..", ".."))
    for d in (os.environ.get("KOLVANE_SPEECH_DIR"), os.path.join(root, "..", "shared", "data", "speech"),
              "/work/shared/data/speech", os.path.join(root, "build", "test-data", "speech")):
        if d and os.path.isfile(os.path.join(d, "en_male_16k.wav")):
            return d
    sys.exit("no speech folder")


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        return w.getframerate(), w.readframes(w.getnframes())


def speech_digest(folder):
    h = hashlib.sha256()
    for name in SPEECH:
        for r in ("16k", "48k"):
            with open(os.path.join(folder, "%s_%s.wav" % (name, r)), "rb") as f:
                h.update(f.read())
    return h.hexdigest()[:16]


def resample(raw, rate_in, rate_out, tmp):
    src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    with open(src, "wb") as f:
        f.write(raw)
    subprocess.run(["sox", "-R", "-D", "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", str(rate_in), src,
                    "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", str(rate_out), dst], check=True)
    with open(dst, "rb") as f:
        return f.read()


def features(tool, raw, rate, tmp):
    src, dst = os.path.join(tmp, "f.raw"), os.path.join(tmp, "f.f32")
    with open(src, "wb") as f:
        f.write(raw)
    subprocess.run([tool, str(rate), src, dst], check=True)
    rows = np.fromfile(dst, dtype="<f4").astype(np.float64).reshape(-1, 26)
    return rows[:, :25], rows[:, 25]


def scaled(raw, gain):
    x = np.frombuffer(raw, dtype="<i2").astype(np.float64) * gain
    return np.clip(np.round(x), -32768, 32767).astype("<i2").tobytes()


def dataset(tool, folder, tmp):
    xs, music, active, weight_class = [], [], [], []
    def add(raw, rate, is_music, all_inactive=False):
        x, loud = features(tool, raw, rate, tmp)
        x, loud = x[10:], loud[10:]  # the first frames only warm the analysis up
        if all_inactive:
            act = np.zeros(len(x), dtype=bool)
        else:
            act = loud > np.percentile(loud, 95) - 30.0
        xs.append(x)
        music.append(np.full(len(x), 1.0 if is_music else -1.0))
        active.append(act)
        weight_class.append(np.full(len(x), 1 if is_music else 0))
    for rate in RATES:
        # Each signal ends in 3 s of digital silence: silence after a talker or
        # a tune must read as inactive too, not only from a fresh start.
        tail = bytes(2 * 3 * rate)
        for name in SPEECH:
            r16, raw16 = read_wav(os.path.join(folder, name + "_16k.wav"))
            r48, raw48 = read_wav(os.path.join(folder, name + "_48k.wav"))
            raw = raw16 if rate == 16000 else raw48 if rate == 48000 else resample(raw48, 48000, 32000, tmp)
            for gain in (1.0, 0.3):
                add(scaled(raw, gain) + tail, rate, False)
        add(music_sets.make("A", rate, MUSIC_SECONDS) + tail, rate, True)
        rng = np.random.RandomState(SEED + rate)
        quiet = np.concatenate([np.zeros(rate * 2), rng.randn(rate * 2) * 10.0])
        add(quiet.astype("<i2").tobytes(), rate, False, all_inactive=True)
    return (np.concatenate(xs), np.concatenate(music), np.concatenate(active), np.concatenate(weight_class))


def train(x, music, active, cls):
    rng = np.random.RandomState(SEED)
    mu, sd = x.mean(axis=0), x.std(axis=0) + 1e-6
    z = (x - mu) / sd
    n = len(z)
    # Music on active frames, speech and music classes weighted equally.
    w0 = np.where(active, 1.0, 0.0)
    for c in (0, 1):
        sel = (cls == c) & active
        w0[sel] = 0.5 * n / max(1, sel.sum())
    w1 = np.ones(n)
    t = np.stack([music, np.where(active, 1.0, -1.0)], axis=1)
    wts = np.stack([w0, w1], axis=1) / n
    params = [rng.randn(25, HIDDEN) * np.sqrt(1.0 / 25), np.zeros(HIDDEN),
              rng.randn(HIDDEN, 2) * np.sqrt(1.0 / HIDDEN), np.zeros(2)]
    m = [np.zeros_like(p) for p in params]
    v = [np.zeros_like(p) for p in params]
    lr, b1, b2, eps = 0.01, 0.9, 0.999, 1e-8
    for it in range(1, ITERATIONS + 1):
        W1, c1, W2, c2 = params
        h = np.tanh(z @ W1 + c1)
        y = np.tanh(h @ W2 + c2)
        err = (y - t) * wts
        gy = 2.0 * err * (1.0 - y * y)
        gW2 = h.T @ gy
        gc2 = gy.sum(axis=0)
        gh = gy @ W2.T * (1.0 - h * h)
        gW1 = z.T @ gh
        gc1 = gh.sum(axis=0)
        for k, g in enumerate((gW1, gc1, gW2, gc2)):
            m[k] = b1 * m[k] + (1 - b1) * g
            v[k] = b2 * v[k] + (1 - b2) * g * g
            params[k] = params[k] - lr * (m[k] / (1 - b1 ** it)) / (np.sqrt(v[k] / (1 - b2 ** it)) + eps)
    W1, c1, W2, c2 = params
    # Fold the standardisation into the first layer.
    W1f = W1 / sd[:, None]
    c1f = c1 - mu @ W1f
    y = np.tanh(np.tanh(x @ W1f + c1f) @ W2 + c2)
    acc = [np.mean((y[(cls == c) & active, 0] > 0) == (c == 1)) for c in (0, 1)]
    act_acc = np.mean((y[:, 1] > 0) == active)
    weights = []
    for j in range(HIDDEN):
        weights.append(c1f[j])
        weights.extend(W1f[:, j])
    for j in range(2):
        weights.append(c2[j])
        weights.extend(W2[:, j])
    return np.array(weights), acc, act_acc


def c_table(weights, digest, frames):
    lines = ["/* The music detector's perceptron, 25 inputs, 15 hidden and 2 outputs:",
             " * each neuron's bias, then its weights. Trained by tools/train_mlp.py",
             " * (seed %d, %d frames, speech digest %s); do not edit. */" % (SEED, frames, digest),
             '#include "modules/audio_processing/music_detection/md_mlp.h"', "",
             "static const int kTopo[3] = {25, 15, 2};", "",
             "const float md_mlp_weights[MD_MLP_WEIGHTS] = {"]
    for at in range(0, len(weights), 6):
        lines.append("    " + ", ".join("%.6ff" % (0.0 if round(w, 6) == 0 else w) for w in weights[at:at + 6]) + ",")
    lines += ["};", "", "const MdMlp md_mlp_net = {3, kTopo, md_mlp_weights};", ""]
    return "\n".join(lines)


def table_values(text):
    body = text.split("md_mlp_weights[MD_MLP_WEIGHTS] = {")[1].split("};")[0]
    return np.array([float(v) for v in re.findall(r"-?\d+\.\d+", body)])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--features-tool", required=True)
    ap.add_argument("--out")
    ap.add_argument("--check")
    args = ap.parse_args()
    folder = speech_dir()
    digest = speech_digest(folder)
    if args.check:
        with open(args.check) as f:
            checked = f.read()
        if "speech digest %s" % digest not in checked:
            print("speech files differ from the ones the table was trained on: skipped")
            return 77
    with tempfile.TemporaryDirectory() as tmp:
        x, music, active, cls = dataset(args.features_tool, folder, tmp)
    weights, acc, act_acc = train(x, music, active, cls)
    print("frames %d, speech right %.3f, music right %.3f, activity right %.3f" % (len(x), acc[0], acc[1], act_acc))
    text = c_table(weights, digest, len(x))
    if args.check:
        got, want = table_values(text), table_values(checked)
        diff = float(np.max(np.abs(got - want))) if len(got) == len(want) else float("inf")
        print("largest difference from the checked-in table: %g" % diff)
        # The table's six decimals are kept to within 1e-4: another BLAS kernel
        # rounds the sums differently in their last bits.
        return 0 if diff <= 1e-4 else 1
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
