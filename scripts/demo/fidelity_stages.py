#!/usr/bin/python3
"""Where a call's speech fidelity goes, stage by stage.

    /usr/bin/python3 scripts/demo/fidelity_stages.py [--tool kolvane_fidelity_stages]
                                                      [--speech-dir DIR] [--seconds S] [--out DIR]

Each user's test speech (a: en_male_16k.wav, b: en_female_16k.wav, the other
user's as what its speaker plays) goes through the send path's stages as a call
runs them (kolvane_fidelity_stages: the device's converter, the processing
module's components (and its band split at 32 and 48 kHz), the codec, the coding modules both ways with the jitter
buffer at the call's packet length and minimum playout delay, the speaker's
converter), first the codec
alone, then adding one stage at a time, then the whole path with one component
left out at a time; then the poor-device tactic's ZUBE at 16 kHz (the engine's
resamplers on both sides) the same way. After each the log-spectral distance and the envelope
correlation to the sent speech (as scripts/demo/analyse_call.py measures a call,
each stretch at its own delay),
the per-second correlation median, and the level change (active speech, whole
file, and the per-second range) are printed, and the distance at the one delay
with the output as it is and brought back to the sent level (how much of a
stage's distance is the level it sets).
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import analyse_call as ac  # noqa: E402

CODEC_RATE = 32000

# Cumulative: each row adds its flags to the row above.
CUMULATIVE = [
    ("codec alone (32 kHz input made offline)", ["--codec"]),
    ("+ device converter 16 -> 32 kHz", ["--device"]),
    ("+ processing module, nothing on", []),
    ("+ high-pass filter", ["--hpf"]),
    ("+ noise suppression", ["--ns"]),
    ("+ echo canceller (far speech playing)", ["--aec"]),
    ("+ gain control (analog, 3 dBov, 3 dB)", ["--agc"]),
    ("+ loudness gain manager", ["--agc-manager"]),
    ("+ coding modules, jitter buffer, 20 ms packets", ["--receive"]),
    ("+ 80 ms packets", ["--packet-ms", "80"]),
    ("+ minimum playout delay 300 ms from 2 s", ["--min-delay-ms", "300", "--min-delay-at", "2"]),
    ("+ speaker converter 32 -> 48 kHz", ["--speaker"]),
]
# The call's receive side as the rows above end it: the tactic's 80 ms packets and
# its minimum playout delay, raised a little into the call.
RECEIVE = ["--receive", "--packet-ms", "80", "--min-delay-ms", "300", "--min-delay-at", "2"]
WHOLE = ["--device", "--hpf", "--ns", "--aec", "--agc", "--agc-manager"] + RECEIVE + ["--speaker"]
LEAVE_OUT = ["--hpf", "--ns", "--aec", "--agc", "--agc-manager"]
# The poor-device tactic (a machine whose whole CPU reads 85 % or more): ZUBE at
# 16 kHz and 9600 bit/s, 6 frames a packet, a minimum playout delay of 400 ms.
POOR_RECEIVE = ["--receive", "--packet-ms", "120", "--min-delay-ms", "400", "--min-delay-at", "2", "--speaker"]
POOR_DEVICE = [
    ("ZUBE: the engine's resamplers 32 -> 16 -> 32 kHz, no codec", ["--device", "--zube"]),
    ("ZUBE: + the codec", ["--device", "--zube", "--codec"]),
    ("ZUBE: + coding modules, 120 ms packets, 400 ms", ["--device", "--zube"] + POOR_RECEIVE),
    ("ZUBE: + the processing as in a call", ["--device", "--zube", "--hpf", "--ns", "--aec", "--agc",
                                           "--agc-manager"] + POOR_RECEIVE),
]


def find_tool(chosen=None):
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.normpath(os.path.join(here, "..", ".."))
    for path in [chosen, os.environ.get("KOLVANE_FIDELITY_STAGES"),
                 os.path.join(source, "build", "bin", "kolvane_fidelity_stages")]:
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def active_level_db(x, rate):
    """The level of the loudest 20 ms frames (within 40 dB of the loudest), dBFS."""
    frame = int(rate * 0.02)
    e = ac.frame_rms(x, frame)
    if len(e) == 0 or e.max() <= 0:
        return -math.inf
    keep = e >= e.max() * 1e-2
    return 20 * math.log10(math.sqrt(float(np.mean(e[keep] ** 2))) / 32768.0)


def measure(sent, rate, out_path):
    """LSD, envelope correlations and gain of one stage's output against sent, each
    stretch at its own delay as the call analysis measures a call (the jitter buffer
    steps its delay)."""
    out_rate, out = ac.read_wav(out_path)
    m = ac.speech_direction(sent, rate, out, out_rate)
    if "lsd_db" not in m:
        return None
    out = ac.to_rate(out, out_rate, rate)
    a, b = ac.aligned(sent, out, m["lag_samples"])
    m["level_db"] = active_level_db(b, rate) - active_level_db(a, rate)
    # How much of the distance is the level alone: a gain stage's purpose is to
    # change it, and a constant gain of G dB moves every bin of the log spectra
    # by G. Both at the one delay (the stages before the jitter buffer do not
    # step it), the output as it is and brought back to the sent level.
    frame = int(rate * ac.LSD_FRAME_MS / 1000)
    if math.isfinite(m["level_db"]):
        m["lsd_one_delay_db"] = ac.active_lsd(a, b, 0, frame)
        m["lsd_sent_level_db"] = ac.active_lsd(a, b * 10 ** (-m["level_db"] / 20), 0, frame)
    return m


def run_stage(tool, mic16, mic32, far16, flags, out_path):
    source = mic16 if "--device" in flags else mic32
    if "--receive" in flags:  # the coding modules take the codec's place
        flags = [f for f in flags if f != "--codec"]
    cmd = [tool, source, out_path] + flags
    if "--aec" in flags:
        cmd += ["--far", far16]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def line(name, m):
    if m is None:
        return "  %-44s  (no alignment)" % name
    return ("  %-58s LSD %5.2f dB  corr %.3f  per-second %.3f  level %+5.1f dB  per-second gain %+5.1f .. %+5.1f dB"
            "  delay %3.0f ms  one-delay LSD %5.2f dB, %5.2f dB at the sent level"
            % (name, m["lsd_db"], m["envelope_correlation"],
                                  m.get("envelope_correlation_per_second_median", math.nan), m["level_db"],
                                  m.get("gain_min_db", math.nan), m.get("gain_max_db", math.nan),
                                  m.get("delay_median_ms", m["mouth_to_ear_ms"]),
                                  m.get("lsd_one_delay_db", math.nan), m.get("lsd_sent_level_db", math.nan)))


def direction(tool, speech_dir, user, seconds, work):
    mine = os.path.join(speech_dir, ac.MIC_FILES[user])
    other = os.path.join(speech_dir, ac.MIC_FILES[ac.OTHER[user]])
    rate, sent = ac.read_wav(mine)
    if seconds:
        sent = sent[:int(seconds * rate)]
    mic16 = os.path.join(work, "%s_mic16.wav" % user)
    mic32 = os.path.join(work, "%s_mic32.wav" % user)
    ac.write_wav(mic16, sent, rate)
    ac.write_wav(mic32, ac.to_rate(sent, rate, CODEC_RATE), CODEC_RATE)
    print("speech %s -> %s (%s; the far end plays %s)" % (user.upper(), ac.OTHER[user].upper(),
                                                          ac.MIC_FILES[user], ac.MIC_FILES[ac.OTHER[user]]))
    results = {}
    flags = []
    for name, more in CUMULATIVE:
        flags = flags + more
        path = os.path.join(work, "%s_stage%d.wav" % (user, len(results)))
        run_stage(tool, mic16, mic32, other, flags, path)
        results[name] = measure(sent, rate, path)
        print(line(name, results[name]))
    codec = results[CUMULATIVE[0][0]]
    whole = results[CUMULATIVE[-1][0]]
    if codec and whole:
        print("  the whole path's LSD is %.2f times the codec alone's" % (whole["lsd_db"] / codec["lsd_db"]))
    # The band split: the module at 32 kHz (two bands) and at 48 kHz (three, as for a
    # 48 kHz codec) with nothing on and with the high-pass filter, no codec.
    for apm_rate in (32000, 48000):
        for extra, what in (([], "nothing on"), (["--hpf"], "high-pass filter")):
            name = "no codec: module at %d Hz, %s" % (apm_rate, what)
            path = os.path.join(work, "%s_split%d%s.wav" % (user, apm_rate, "".join(extra)))
            run_stage(tool, mic16, mic32, other, ["--device", "--apm-rate", str(apm_rate)] + extra, path)
            results[name] = measure(sent, rate, path)
            print(line(name, results[name]))
    codec_alone = ac.find_codec_alone()
    if codec_alone:
        name = "ZUBE alone (the 16 kHz file, 9600 bit/s)"
        path = os.path.join(work, "%s_zube_alone.wav" % user)
        ac.write_wav(path, ac.through_codec_alone(sent, rate, codec_alone, "ZUBE", 16000, 9600), rate)
        results[name] = measure(sent, rate, path)
        print(line(name, results[name]))
    for name, flags in POOR_DEVICE:
        path = os.path.join(work, "%s_poor%d.wav" % (user, len(results)))
        run_stage(tool, mic16, mic32, other, flags, path)
        results[name] = measure(sent, rate, path)
        print(line(name, results[name]))
    for left in LEAVE_OUT:
        flags = [f for f in WHOLE if f != left]
        path = os.path.join(work, "%s_without%s.wav" % (user, left))
        run_stage(tool, mic16, mic32, other, flags, path)
        name = "whole path without %s" % left[2:]
        results[name] = measure(sent, rate, path)
        print(line(name, results[name]))
    return results


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", help="kolvane_fidelity_stages")
    parser.add_argument("--speech-dir", help="the folder of en_male_16k.wav and en_female_16k.wav")
    parser.add_argument("--seconds", type=float, default=20.0, help="speech measured per user (0: all)")
    parser.add_argument("--out", help="keep every stage's WAV here")
    args = parser.parse_args(argv)
    tool = find_tool(args.tool)
    speech_dir = ac.find_speech_dir(args.speech_dir)
    if tool is None or speech_dir is None:
        print("fidelity_stages: %s not found" % ("kolvane_fidelity_stages" if tool is None else "the test speech"),
              file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        work = args.out or scratch
        os.makedirs(work, exist_ok=True)
        for user in ac.USERS:
            direction(tool, speech_dir, user, args.seconds, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
