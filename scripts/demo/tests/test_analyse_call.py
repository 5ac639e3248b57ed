#!/usr/bin/python3
"""The call analysis on demo folders made here with known figures: delays of speech
placed on the timeline, a dropout, a noisy path, frames with a known latency, a
frame number that goes backwards, and missing files named in the summary."""

import csv
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "analyse_call.py")
sys.path.insert(0, os.path.join(HERE, ".."))
import analyse_call  # noqa: E402

RATE = 16000


def speech_like(seconds, seed):
    """Syllables of a gliding harmonic voice with pauses between words."""
    rng = np.random.default_rng(seed)
    out = np.zeros(int(seconds * RATE))
    at = int(0.2 * RATE)
    while at < len(out):
        n = int(rng.uniform(0.12, 0.3) * RATE)
        f0 = rng.uniform(100, 220)
        t = np.arange(n) / RATE
        phase = 2 * np.pi * np.cumsum(f0 * (1 + 0.1 * np.sin(2 * np.pi * 3 * t))) / RATE
        voice = sum(np.sin(k * phase) / k for k in range(1, 12))
        voice += 0.3 * rng.standard_normal(n)
        env = np.sin(np.pi * np.arange(n) / n) ** 0.7
        end = min(len(out), at + n)
        out[at:end] += (6000 * env * voice)[:end - at]
        at = end
        at += int(rng.choice([0.02, 0.05, 0.25]) * RATE)
    return np.clip(out, -32767, 32767)


def write_wav(path, x, rate=RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(x), -32768, 32767).astype("<i2").tobytes())


def write_lines(path, header, rows):
    with open(path, "w") as f:
        f.write(header + "\n")
        for row in rows:
            f.write(",".join(str(v) for v in row) + "\n")


class CallFolder:
    """A demo folder of a call whose figures are known."""

    # A's speech reaches B 85 ms after A's microphone took it, B's reaches A after 120 ms.
    DELAY_AB_MS = 85
    DELAY_BA_MS = 120
    JOIN = {"a": 10000, "b": 10030}
    LEAVE_AFTER_MS = 7000
    MIC_START = {"a": 10500.0, "b": 10520.0}
    SPEAKER_START = {"a": 10460.0, "b": 10610.0}
    GAP_MS = 200
    G2G_MS = 100  # glass-to-glass of both directions, every frame
    SECONDS = 6
    RATE_STATS_FROM_S = 2  # the first rows with a received frame rate come after this

    def __init__(self, root):
        self.out = os.path.join(root, "demo")
        self.speech = os.path.join(root, "speech")
        os.makedirs(self.out)
        os.makedirs(self.speech)
        self.sent = {"a": speech_like(self.SECONDS, 1), "b": speech_like(self.SECONDS, 2)}
        write_wav(os.path.join(self.speech, "en_male_16k.wav"), self.sent["a"])
        write_wav(os.path.join(self.speech, "en_female_16k.wav"), self.sent["b"])
        self.gap_at = self._gap_position(self.sent["a"])
        self._received("b", "a", self.DELAY_AB_MS, gain=0.5, noise=0.0, gap=True)
        self._received("a", "b", self.DELAY_BA_MS, gain=1.5, noise=0.0, gap=False)
        events = []
        for user, join in self.JOIN.items():
            events += [(user, "join", join), (user, "joined", join + 180), (user, "mic_start", self.MIC_START[user]),
                       (user, "speaker_start", self.SPEAKER_START[user]),
                       (user, "first_audio_decoded", join + 400), (user, "first_video_decoded", join + 650),
                       (user, "leave", join + self.LEAVE_AFTER_MS)]
        write_lines(os.path.join(self.out, "timeline.csv"), "user,event,monotonic_ms", events)
        self._frames()
        stats = []
        # As the engine gives them: its first remote video statistics come a few
        # seconds into the call (the rows before carry no frame rate), though the
        # frames render from the start.
        for t in range(1, self.SECONDS + 1):
            for user in ("a", "b"):
                fps, width, height = (15, 640, 360) if t > self.RATE_STATS_FROM_S else ("", "", "")
                jb = 60 if user == "a" else 80 + 10 * t  # what each receiver's engine reports
                stats.append((t, user, "joined", 30, 29, 480 + 10 * t, 470, 1.5, jb, fps, width, height, "excellent"))
        write_lines(os.path.join(self.out, "stats.csv"),
                    "t_s,user,state,audio_send_kbps,audio_recv_kbps,video_send_kbps,video_recv_kbps,loss_pct,"
                    "jb_delay_ms,recv_fps,recv_width,recv_height,quality", stats)
        with open(os.path.join(self.out, "a_cpu.txt"), "w") as f:
            f.write("1.25 0.25 6.0\n")
        with open(os.path.join(self.out, "b_cpu.txt"), "w") as f:
            f.write("0.9 0.3 6.0\n")
        # A's host apart by thread; B's folder is an older one's, without the file.
        with open(os.path.join(self.out, "a_cpu_threads.txt"), "w") as f:
            f.write("0.3 0.6 0.6 6.0\n")

    def _gap_position(self, x):
        """A place where the sender speaks at both ends of the gap."""
        frame = RATE // 100
        rms = analyse_call.frame_rms(x, frame)
        spoke = rms >= rms.max() * 10 ** (-analyse_call.SPEECH_DB / 20)
        g = self.GAP_MS // 10
        for i in range(100, len(spoke) - g):
            if spoke[i] and spoke[i + g - 1] and spoke[i:i + g].mean() > 0.5:
                return i * frame
        raise AssertionError("no place for the gap")

    def _received(self, receiver, sender, delay_ms, gain, noise, gap):
        # The virtual microphone plays its file again until its user leaves.
        played = int((self.JOIN[sender] + self.LEAVE_AFTER_MS - self.MIC_START[sender]) * RATE / 1000)
        sent = np.tile(self.sent[sender], 2)[:played]
        if gap:
            sent[self.gap_at:self.gap_at + self.GAP_MS * RATE // 1000] = 0
        # Sent sample 0 plays at mic_start + delay; the speaker file starts at speaker_start.
        offset = int(round((self.MIC_START[sender] + delay_ms - self.SPEAKER_START[receiver]) * RATE / 1000))
        if offset < 0:  # the speaker started after the first sound arrived
            sent, offset = sent[-offset:], 0
        out = np.zeros(offset + len(sent) + RATE // 2)
        out[offset:offset + len(sent)] = gain * sent
        out += noise * np.random.default_rng(7).standard_normal(len(out))
        write_wav(os.path.join(self.out, "%s_received.wav" % receiver), out)

    def _frames(self):
        for sender, receiver, start in (("a", "b", 10700.0), ("b", "a", 10710.0)):
            sent = [(start + i * 1000.0 / 15, 1000 + i) for i in range(15 * self.SECONDS)]
            write_lines(os.path.join(self.out, "%s_sent_frames.csv" % sender), "monotonic_ms,frame_number", sent)
            rendered = []
            for i, (t, n) in enumerate(sent):
                if i % 10 == 5:
                    continue  # every tenth frame lost
                rendered.append((t + self.G2G_MS, n, "" if i % 3 else "38.5"))
            if sender == "b":
                # One frame shown again after a newer one, and one unreadable frame.
                rendered.insert(20, (rendered[19][0] + 1, rendered[18][1], ""))
                rendered.insert(40, (rendered[39][0] + 1, -1, ""))
            write_lines(os.path.join(self.out, "%s_rendered_frames.csv" % receiver),
                        "monotonic_ms,frame_number,psnr_db", rendered)


class AnalyseCallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.call = CallFolder(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self, *args):
        return subprocess.run(["/usr/bin/python3", SCRIPT, self.call.out, "--speech-dir", self.call.speech] +
                              list(args), capture_output=True, text=True, timeout=120)

    def test_figures_of_a_known_call(self):
        done = self.run_script("--json")
        self.assertEqual(0, done.returncode, done.stderr)
        r = json.loads(done.stdout)
        self.assertEqual([], r["missing"])
        ab, ba = r["speech"]["a_to_b"], r["speech"]["b_to_a"]
        print("A->B", ab, "\nB->A", ba)
        self.assertTrue(ab["on_timeline"])
        self.assertAlmostEqual(CallFolder.DELAY_AB_MS, ab["mouth_to_ear_ms"], delta=0.2)
        self.assertAlmostEqual(CallFolder.DELAY_BA_MS, ba["mouth_to_ear_ms"], delta=0.2)
        self.assertGreater(ba["envelope_correlation"], 0.99)
        self.assertGreater(ab["envelope_correlation"], 0.9)
        # A clean path differs only by its gain, a constant in dB, but in the bins
        # under the floor, which count as equal.
        self.assertLess(ba["lsd_db"], 20 * math.log10(1.5) + 0.05)
        self.assertGreater(ba["lsd_db"], 20 * math.log10(1.5) - 0.4)
        self.assertAlmostEqual(CallFolder.GAP_MS, ab["longest_gap_ms"], delta=20)
        self.assertLessEqual(ba["longest_gap_ms"], 20)
        # Each direction carries what its receiver's engine reported (b's rows for A -> B).
        self.assertEqual({"min_ms": 90.0, "median_ms": 115.0, "max_ms": 140.0, "rows": 6},
                         ab["receiver_reported_delay"])
        self.assertEqual({"min_ms": 60.0, "median_ms": 60.0, "max_ms": 60.0, "rows": 6},
                         ba["receiver_reported_delay"])

        for key in ("a_to_b", "b_to_a"):
            v = r["video"][key]
            self.assertEqual(90, v["sent"])
            self.assertEqual(81, v["rendered"])
            self.assertAlmostEqual(0.9, v["share_all"], delta=1e-9)
            self.assertAlmostEqual(CallFolder.G2G_MS, v["glass_to_glass_median_ms"], delta=1e-6)
            self.assertAlmostEqual(CallFolder.G2G_MS, v["glass_to_glass_p95_ms"], delta=1e-6)
            self.assertAlmostEqual(38.5, v["psnr_mean_db"], delta=1e-9)
            # The frame-rate statistics cover only the seconds after their first
            # row: what they add up to is named as such, never as the frames received.
            self.assertNotIn("received", v)
            self.assertEqual(15 * (CallFolder.SECONDS - CallFolder.RATE_STATS_FROM_S), v["received_by_rate_stats"])
            self.assertEqual(CallFolder.SECONDS - CallFolder.RATE_STATS_FROM_S, v["rate_stats_seconds"])
        self.assertEqual(0, r["video"]["a_to_b"]["backwards"])
        self.assertEqual(1, r["video"]["b_to_a"]["backwards"])
        self.assertEqual(1, r["video"]["b_to_a"]["unreadable"])
        self.assertAlmostEqual(0.25, r["cpu"]["a"]["cpu_per_call_second"], delta=1e-9)
        self.assertAlmostEqual(0.2, r["cpu"]["b"]["cpu_per_call_second"], delta=1e-9)
        self.assertAlmostEqual(0.15, r["cpu"]["a"]["host_per_call_second"], delta=1e-9)
        self.assertAlmostEqual(0.1, r["cpu"]["a"]["engine_per_call_second"], delta=1e-9)
        self.assertNotIn("engine_per_call_second", r["cpu"]["b"])
        self.assertEqual({"join_ms": 180, "first_audio_ms": 400, "first_video_ms": 650}, r["timeline"]["a"])

        with open(os.path.join(self.call.out, "summary.txt")) as f:
            text = f.read()
        self.assertIn("speech A -> B: mouth-to-ear 85.0 ms", text)
        self.assertIn("longest gap", text)
        self.assertIn("cpu A: 1.25 s user + 0.25 s system over 6.00 s: 0.250 CPU seconds per call-second; the host "
                      "0.150 (main thread 0.050, rasteriser 0.100), the engine's threads 0.100\n", text)
        self.assertIn("cpu B: 0.90 s user + 0.30 s system over 6.00 s: 0.200 CPU seconds per call-second\n", text)
        self.assertIn("the receiver's engine reports a network and jitter-buffer delay of 90 to 140 ms (median 115) "
                      "over 6 rows", text)
        self.assertIn("video A -> B: 90 sent, 81 rendered (90.0 % of those sent while it ran, 90.0 % of all), about 60 "
                      "received by the receiver's frame-rate statistics over the 4 s they cover,", text)
        self.assertIn("delay over the call (each stretch measured at its own): first 85.0 ms", text)
        self.assertEqual([], ab["steps"])
        png = os.path.join(self.call.out, "call.png")
        self.assertTrue(os.path.isfile(png))
        with open(png, "rb") as f:
            self.assertEqual(b"\x89PNG", f.read(4))
        with open(os.path.join(self.call.out, "summary.json")) as f:
            self.assertEqual(r["speech"], json.load(f)["speech"])

    def test_the_verdict_names_the_direction_that_fell_short(self):
        done = self.run_script("--verdict", "--no-plot")
        self.assertEqual(0, done.returncode, done.stdout)
        self.assertIn("verdict: the two users heard and saw each other", done.stdout)
        # B's speaker silent: A -> B's speech falls short, B -> A stands.
        rate, received = analyse_call.read_wav(os.path.join(self.call.out, "b_received.wav"))
        write_wav(os.path.join(self.call.out, "b_received.wav"), np.zeros(len(received)), rate)
        done = self.run_script("--verdict", "--no-plot")
        self.assertEqual(3, done.returncode, done.stdout)
        self.assertRegex(done.stdout, r"verdict: A -> B fell short: speech windowed correlation|"
                                      r"verdict: A -> B fell short: no speech measured")
        self.assertNotIn("B -> A fell short", done.stdout)
        # Half of B -> A's frames drawn: its video falls short, by how much.
        r = analyse_call.analyse(self.call.out, self.call.speech, plot=False)
        r["video"]["b_to_a"]["share"] = 0.5
        ok, lines = analyse_call.verdict(r)
        self.assertFalse(ok)
        self.assertIn("verdict: B -> A fell short: 50.0 % of the frames sent while rendering ran were drawn, 30.0 "
                      "points below the 80 % needed", lines)

    def test_missing_files_are_named_and_the_rest_measured(self):
        for name in ("b_received.wav", "a_cpu.txt", "b_rendered_frames.csv"):
            os.remove(os.path.join(self.call.out, name))
        done = self.run_script()
        self.assertEqual(1, done.returncode)
        for name in ("b_received.wav", "a_cpu.txt", "b_rendered_frames.csv"):
            self.assertIn("missing: %s" % name, done.stdout)
            self.assertIn("%s missing" % name, done.stderr)
        r = analyse_call.analyse(self.call.out, self.call.speech, plot=False)
        self.assertEqual(["b_received.wav", "b_rendered_frames.csv", "a_cpu.txt"], r["missing"])
        self.assertNotIn("a_to_b", r["speech"])
        self.assertIn("b_to_a", r["speech"])
        self.assertNotIn("a_to_b", r["video"])
        self.assertIn("b_to_a", r["video"])
        self.assertEqual(["b"], list(r["cpu"]))
        # No folder at all.
        done = subprocess.run(["/usr/bin/python3", SCRIPT, os.path.join(self.tmp.name, "none")], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(2, done.returncode)
        self.assertIn("is not a folder", done.stderr)

    def test_a_silent_speaker_still_gives_clean_json(self):
        # Callers read the JSON with stderr joined: nothing but the JSON may come out.
        write_wav(os.path.join(self.call.out, "a_received.wav"), np.zeros(5 * RATE))
        done = subprocess.run("/usr/bin/python3 %s %s --speech-dir %s --json --no-plot 2>&1" % (
            SCRIPT, self.call.out, self.call.speech), shell=True, capture_output=True, text=True, timeout=120)
        self.assertEqual(0, done.returncode, done.stdout)
        r = json.loads(done.stdout)
        self.assertIn("b_to_a", r["speech"])
        self.assertGreater(r["speech"]["a_to_b"]["envelope_correlation"], 0.9)

    def test_a_delay_beyond_the_search_is_flagged(self):
        # The speaker said to start 3 s later than it did: the true lag lies before the search.
        path = os.path.join(self.call.out, "timeline.csv")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("a,speaker_start,10460.0", "a,speaker_start,7460.0"))
        r = analyse_call.analyse(self.call.out, self.call.speech, plot=False)
        self.assertTrue(r["speech"]["b_to_a"]["outside_search"])
        self.assertFalse(r["speech"]["a_to_b"]["outside_search"])
        self.assertIn("match far better outside the search", analyse_call.summary_text(r))

    def test_without_the_timeline_the_files_offset_is_reported(self):
        os.remove(os.path.join(self.call.out, "timeline.csv"))
        r = analyse_call.analyse(self.call.out, self.call.speech, plot=False)
        ba = r["speech"]["b_to_a"]
        self.assertFalse(ba["on_timeline"])
        offset = CallFolder.MIC_START["b"] + CallFolder.DELAY_BA_MS - CallFolder.SPEAKER_START["a"]
        self.assertAlmostEqual(offset, ba["mouth_to_ear_ms"], delta=0.2)
        self.assertIn("timeline.csv", r["missing"])


def place_for_step(x, after_ms, rate=RATE):
    """A 10 ms frame boundary after after_ms where the sender speaks for 100 ms on both sides."""
    frame = rate // 100
    rms = analyse_call.frame_rms(x, frame)
    spoke = rms >= rms.max() * 10 ** (-analyse_call.SPEECH_DB / 20)
    for i in range(after_ms // 10, len(spoke) - 10):
        if spoke[i - 10:i + 10].all():
            return i * frame
    raise AssertionError("no place for a step")


def stepped(sent, first_ms, then_ms, split, fill="silence", gap_at=None, gap_ms=0):
    """What a receiver plays whose delay goes from first_ms to then_ms at sent sample
    split: silence (or, with fill "stretch", the last 20 ms repeated) put in where the
    delay rises, the sender's samples left out where it falls; a dropout of gap_ms
    (silence in place of the speech) at sent sample gap_at."""
    x = sent.copy()
    if gap_at is not None:
        x[gap_at:gap_at + gap_ms * RATE // 1000] = 0
    d1, d2 = first_ms * RATE // 1000, then_ms * RATE // 1000
    head = np.concatenate([np.zeros(d1), x[:split]])
    if d2 >= d1:
        n = d2 - d1
        if fill == "silence":
            middle = np.zeros(n)
        else:
            last = x[split - RATE // 50:split]
            middle = np.tile(last, n // len(last) + 1)[:n]
        return np.concatenate([head, middle, x[split:], np.zeros(RATE // 2)])
    return np.concatenate([head, x[split + d1 - d2:], np.zeros(RATE // 2)])


def one_direction(m, video=None, settings=None):
    """A result of one speech direction (and video), as analyse gives it, for the summary."""
    m = dict(m, received_rms_dbfs=-20.0)
    result = {"folder": "/call", "missing": [], "errors": [], "speech": {"a_to_b": m},
              "video": {"a_to_b": video} if video else {}, "cpu": {}, "timeline": {}}
    if settings:
        result["settings"] = settings
    return result


class DelayTrackTest(unittest.TestCase):
    """A receiver whose delay steps mid-call: the track finds both delays and the step,
    the speech measures hold with each stretch at its own delay, and what the receiver
    played at the step is measured apart."""

    def setUp(self):
        self.sent = speech_like(10, 11)
        self.split = place_for_step(self.sent, 4000)

    def test_rise_put_in_as_silence(self):
        received = stepped(self.sent, 190, 420, self.split)
        m = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0)
        self.assertAlmostEqual(190, m["delay_first_ms"], delta=0.1)
        self.assertAlmostEqual(420, m["delay_max_ms"], delta=0.1)
        self.assertAlmostEqual(190, m["delay_min_ms"], delta=0.1)
        self.assertEqual(1, len(m["steps"]), m["steps"])
        step = m["steps"][0]
        self.assertAlmostEqual(self.split * 1000 / RATE, step["at_ms"], delta=20)
        self.assertAlmostEqual(190, step["from_delay_ms"], delta=0.1)
        self.assertAlmostEqual(420, step["to_delay_ms"], delta=0.1)
        # The 230 ms the receiver put in, where the sender spoke on both sides.
        self.assertAlmostEqual(230, step["gap_ms"], delta=20)
        self.assertAlmostEqual(230, m["longest_step_gap_ms"], delta=20)
        # Each stretch at its own delay: as good as a clean path; no gap inside them.
        self.assertGreater(m["envelope_correlation"], 0.99)
        self.assertLess(m["lsd_db"], 0.5)
        self.assertEqual(0, m["longest_stretch_gap_ms"])
        # The longest gap counts the step's silence too, and says where it is.
        self.assertAlmostEqual(230, m["longest_gap_ms"], delta=20)
        self.assertAlmostEqual(step["at_ms"], m["longest_gap_at_ms"], delta=1e-6)
        self.assertEqual([True], [g["at_step"] for g in m["gaps"]])
        text = analyse_call.summary_text(one_direction(m))
        self.assertRegex(text, r"longest gap 2[1-4]\d ms at %.2f s" % (step["at_ms"] / 1000))
        self.assertRegex(text, r"silences of 60 ms or more inside speech: 2[1-4]\d ms at %.2f s \(a delay step\)"
                         % (step["at_ms"] / 1000))
        # At one delay the same call looks broken: this is what the track mends.
        one = m["one_delay"]
        self.assertLess(one["envelope_correlation"], 0.8)
        self.assertGreater(one["lsd_db"], 3)
        print("rise: tracked %.3f / %.2f dB, one delay %.3f / %.2f dB, step gap %.0f ms" % (
            m["envelope_correlation"], m["lsd_db"], one["envelope_correlation"], one["lsd_db"], step["gap_ms"]))

    def test_the_steady_delay_is_taken_from_the_tenth_second(self):
        sent = speech_like(14, 11)
        received = stepped(sent, 190, 420, place_for_step(sent, 4000))
        m = analyse_call.speech_direction(sent, RATE, received, RATE, 1000.0, 1000.0)
        self.assertAlmostEqual(420, m["delay_steady_ms"], delta=0.1)
        self.assertAlmostEqual(190, m["delay_first_ms"], delta=0.1)

    def test_rise_put_in_as_stretched_speech_is_no_gap(self):
        received = stepped(self.sent, 100, 300, self.split, fill="stretch")
        m = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0)
        self.assertEqual(1, len(m["steps"]), m["steps"])
        self.assertAlmostEqual(300, m["steps"][0]["to_delay_ms"], delta=0.1)
        self.assertEqual(0, m["steps"][0]["gap_ms"])
        self.assertGreater(m["envelope_correlation"], 0.99)

    def test_fall_and_a_dropout_inside_a_stretch(self):
        gap_at = place_for_step(self.sent, 7000)
        received = stepped(self.sent, 400, 250, self.split, gap_at=gap_at, gap_ms=150)
        m = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0)
        self.assertEqual(1, len(m["steps"]), m["steps"])
        self.assertAlmostEqual(400, m["steps"][0]["from_delay_ms"], delta=0.1)
        self.assertAlmostEqual(250, m["steps"][0]["to_delay_ms"], delta=0.1)
        self.assertEqual(0, m["steps"][0]["gap_ms"])
        # The dropout is the stretch's own gap, not the step's, and is where it was put.
        self.assertAlmostEqual(150, m["longest_gap_ms"], delta=20)
        self.assertEqual(1, len(m["gaps"]), m["gaps"])
        self.assertFalse(m["gaps"][0]["at_step"])
        self.assertAlmostEqual(gap_at * 1000 / RATE, m["gaps"][0]["at_ms"], delta=20)
        self.assertAlmostEqual(gap_at * 1000 / RATE, m["longest_gap_at_ms"], delta=20)
        self.assertGreater(m["envelope_correlation"], 0.95)

    def test_a_steady_delay_has_no_step_and_the_same_measures_as_one_delay(self):
        received = stepped(self.sent, 150, 150, self.split)
        m = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0)
        self.assertEqual([], m["steps"])
        self.assertTrue(all(abs(p["delay_ms"] - 150) < 0.1 for p in m["delay_track"]), m["delay_track"])
        self.assertAlmostEqual(m["one_delay"]["envelope_correlation"], m["envelope_correlation"], delta=1e-6)
        self.assertAlmostEqual(m["one_delay"]["lsd_db"], m["lsd_db"], delta=1e-6)

    def test_other_speech_is_not_made_to_match(self):
        # Window by window alignment must not fit an unrelated talker, not even to the
        # goal under loss (these syllables are all alike; real talkers differ more).
        other = speech_like(10, 12)
        m = analyse_call.speech_direction(self.sent, RATE, np.concatenate([np.zeros(3000), other]), RATE,
                                          1000.0, 1000.0)
        print("another talker: tracked %.3f, one delay %.3f" % (m["envelope_correlation"],
                                                               m["one_delay"]["envelope_correlation"]))
        self.assertLess(m["envelope_correlation"], 0.75)

    def test_a_delay_that_grows_as_the_buffer_stretches_is_followed(self):
        # From 3 s to 5 s the receiver repeats 10 ms of what it plays every 100 ms (its
        # buffer stretching the speech to grow): the delay goes from 200 to 400 ms.
        d = 200 * RATE // 1000
        parts, at = [np.zeros(d)], 0
        while at < len(self.sent):
            n = RATE // 10
            piece = self.sent[at:at + n]
            parts.append(piece)
            if 3 * RATE <= at < 5 * RATE:
                parts.append(piece[-RATE // 100:])
            at += n
        received = np.concatenate(parts + [np.zeros(RATE // 2)])
        m = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0)
        print("growing delay: tracked %.3f (first %.1f, max %.1f ms), one delay %.3f" % (
            m["envelope_correlation"], m["delay_first_ms"], m["delay_max_ms"], m["one_delay"]["envelope_correlation"]))
        self.assertAlmostEqual(200, m["delay_first_ms"], delta=0.1)
        self.assertAlmostEqual(400, m["delay_max_ms"], delta=5)
        self.assertGreater(m["envelope_correlation"], 0.95)
        self.assertLess(m["one_delay"]["envelope_correlation"], 0.9)

    def test_another_real_talker_is_not_made_to_match(self):
        speech = analyse_call.find_speech_dir()
        if speech is None:
            self.skipTest("no test speech")
        _, male = analyse_call.read_wav(os.path.join(speech, "en_male_16k.wav"))
        _, female = analyse_call.read_wav(os.path.join(speech, "en_female_16k.wav"))
        n = min(len(male), len(female), 10 * RATE)
        m = analyse_call.speech_direction(male[:n], RATE, np.concatenate([np.zeros(3000), female[:n]]), RATE,
                                          1000.0, 1000.0)
        print("en_female against en_male: tracked %.3f" % m["envelope_correlation"])
        self.assertLess(m["envelope_correlation"], 0.6)

    def test_a_rise_put_in_as_loud_noise_stays_a_rise(self):
        # What the receiver puts in at a rise need not be quiet (garbage decoded as
        # audio): a rise is undone only where the sender's own speech was played.
        received = stepped(self.sent, 190, 790, self.split)
        fill = slice(self.split + 190 * RATE // 1000, self.split + 790 * RATE // 1000)
        received[fill] = 3000 * np.random.default_rng(5).standard_normal(fill.stop - fill.start)
        m = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0)
        self.assertEqual(1, len(m["steps"]), m["steps"])
        self.assertAlmostEqual(790, m["steps"][0]["to_delay_ms"], delta=0.1)

    def test_a_rise_the_delay_never_falls_back_from_stays_a_rise(self):
        # 700 ms put in as speech the sender said just before (what a stall's backlog
        # plays): it matches the sender at the old delay, but the delay stays up after
        # it, so it is no stretch to undo (undone, the rest of the call read 400 ms).
        ms = RATE // 1000
        received = np.concatenate([np.zeros(400 * ms), self.sent[:self.split],
                                   self.sent[self.split - 700 * ms:self.split], self.sent[self.split:],
                                   np.zeros(RATE // 2)])
        m = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0)
        self.assertEqual(1, len(m["steps"]), m["steps"])
        self.assertAlmostEqual(1100, m["delay_track"][-1]["delay_ms"], delta=5)

    def test_a_buffer_growing_after_a_flush_is_not_taken_for_a_far_delay(self):
        # A codec change: the receiver's buffer is flushed (350 ms of speech skipped, 150
        # ms of silence), then grows by stretching (10 ms repeated every 50 ms for 1.5 s)
        # to its new level. No one delay fits a window while it grows, and this talker's
        # speech matches itself 1.3 s further off: taken as a rise to 1.7 s and a fall
        # back, that span was counted as a second of silence at a step.
        speech = analyse_call.find_speech_dir()
        if speech is None:
            self.skipTest("no test speech")
        _, male = analyse_call.read_wav(os.path.join(speech, "en_male_16k.wav"))
        sent = male[:20 * RATE].astype(float)
        ms = RATE // 1000
        flush = 13500 * ms
        parts, at = [np.zeros(400 * ms), sent[:flush], np.zeros(150 * ms)], flush + 350 * ms
        while at < len(sent):
            piece = sent[at:at + RATE // 20]
            parts.append(piece)
            if at < flush + 1850 * ms:
                parts.append(piece[-10 * ms:])
            at += RATE // 20
        received = np.concatenate(parts + [np.zeros(RATE // 2)])
        m = analyse_call.speech_direction(sent, RATE, received, RATE, 1000.0, 1000.0)
        self.assertLess(m["delay_max_ms"], 560, m["steps"])
        self.assertLess(m["longest_gap_ms"], 200, m["gaps"])
        self.assertAlmostEqual(500, m["delay_track"][-1]["delay_ms"], delta=5)

    def test_the_sender_leaving_ends_the_measure(self):
        # The microphone's file goes on after the sender left; the call does not.
        received = stepped(self.sent, 150, 150, self.split)
        received[int((6 + 0.15) * RATE):] = 0
        m = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0, mic_stop_ms=7000.0)
        self.assertLessEqual(m["longest_gap_ms"], 20)
        self.assertAlmostEqual(6000, m["measured_ms"], delta=1)
        whole = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0)
        self.assertGreater(whole["longest_gap_ms"], 500)

    def test_the_receiver_leaving_first_ends_the_measure(self):
        # The receiver left 6 s into the sender's speech: its speaker's file goes
        # on in silence, and what was still on its way is no gap of the call.
        received = stepped(self.sent, 150, 150, self.split)
        received[int((6 + 0.15) * RATE):] = 0
        m = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0,
                                          mic_stop_ms=9000.0, speaker_stop_ms=7150.0)
        self.assertLessEqual(m["longest_gap_ms"], 20, m.get("gaps"))
        stayed = analyse_call.speech_direction(self.sent, RATE, received, RATE, 1000.0, 1000.0,
                                               mic_stop_ms=9000.0)
        self.assertGreater(stayed["longest_gap_ms"], 500)


class CodecAloneTest(unittest.TestCase):
    """The LSD of the call's codec alone and the call's ratio to it: with a stand-in tool
    of known effect (half the level: 6.02 dB everywhere), and with kolvane_codec_alone
    itself where the build has it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.call = CallFolder(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def stand_in(self, body):
        path = os.path.join(self.tmp.name, "codec_alone")
        with open(path, "w") as f:
            f.write("#!/usr/bin/python3\nimport sys, wave\nimport numpy as np\n" + body)
        os.chmod(path, 0o755)
        return path

    def test_ratio_against_a_stand_in_of_known_effect(self):
        tool = self.stand_in(
            "assert sys.argv[3:] == ['--codec', 'QELT', '--bitrate', '18000'], sys.argv\n"
            "r = wave.open(sys.argv[1], 'rb')\nassert r.getframerate() == 32000\n"
            "x = np.frombuffer(r.readframes(r.getnframes()), dtype='<i2') // 2\n"
            "w = wave.open(sys.argv[2], 'wb')\nw.setnchannels(1)\nw.setsampwidth(2)\nw.setframerate(32000)\n"
            "w.writeframes(np.concatenate([np.zeros(64, dtype='<i2'), x]).astype('<i2').tobytes())\n")
        r = analyse_call.analyse(self.call.out, self.call.speech, plot=False, codec_alone=tool)
        self.assertEqual([], r["errors"])
        ba = r["speech"]["b_to_a"]
        c = ba["codec_alone"]
        self.assertEqual(("QELT", 32000, 18000), (c["codec"], c["codec_rate"], c["bit_rate"]))
        self.assertAlmostEqual(2.0, c["delay_ms"], delta=0.1)
        self.assertAlmostEqual(20 * math.log10(2), c["lsd_db"], delta=0.4)
        # B -> A is the clean path at 1.5 times the level.
        self.assertAlmostEqual(ba["lsd_db"] / c["lsd_db"], ba["lsd_ratio"], delta=1e-9)
        self.assertAlmostEqual(math.log10(1.5) / math.log10(2), ba["lsd_ratio"], delta=0.1)
        self.assertIn("through QELT alone at 18000 bit/s", analyse_call.summary_text(r))

    def test_the_reference_is_the_codec_the_call_ran(self):
        # The tool says which codec and rate it was asked for, and halves the level.
        tool = self.stand_in(
            "codec, bitrate = sys.argv[4], sys.argv[6]\n"
            "r = wave.open(sys.argv[1], 'rb')\nrate = r.getframerate()\n"
            "assert (codec, bitrate, rate) in [('QELT', '18000', 32000), ('ZUBE', '9600', 16000)], sys.argv\n"
            "x = np.frombuffer(r.readframes(r.getnframes()), dtype='<i2') // 2\n"
            "w = wave.open(sys.argv[2], 'wb')\nw.setnchannels(1)\nw.setsampwidth(2)\nw.setframerate(rate)\n"
            "w.writeframes(x.astype('<i2').tobytes())\n")
        path = os.path.join(self.call.out, "stats.csv")
        with open(path) as f:
            rows = list(csv.DictReader(f))
        # B's engine receives 13 kbit/s (ZUBE) from its third second on, A's 29 (QELT)
        # all along; the first row has no audio yet.
        for row in rows:
            t = float(row["t_s"])
            if row["user"] == "b":
                row["audio_recv_kbps"] = "" if t < 2 else ("31" if t < 3 else "13")
        with open(path, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
            w.writeheader()
            w.writerows(rows)
        r = analyse_call.analyse(self.call.out, self.call.speech, plot=False, codec_alone=tool)
        self.assertEqual([], r["errors"])
        ab, ba = r["speech"]["a_to_b"], r["speech"]["b_to_a"]
        self.assertEqual(("ZUBE", 16000, 9600), (ab["codec_alone"]["codec"], ab["codec_alone"]["codec_rate"],
                                                 ab["codec_alone"]["bit_rate"]))
        self.assertTrue(ab["call_codec"]["changed"])
        self.assertEqual([("QELT", 2.0, 2.0), ("ZUBE", 3.0, 6.0)],
                         [(s["codec"], s["from_s"], s["to_s"]) for s in ab["call_codec"]["stretches"]])
        self.assertEqual("QELT", ba["codec_alone"]["codec"])
        self.assertFalse(ba["call_codec"]["changed"])
        text = analyse_call.summary_text(r)
        self.assertIn("the call's codec changed (by its audio rate): QELT 2-2 s, ZUBE 3-6 s; the reference is ZUBE",
                      text)
        self.assertIn("through ZUBE alone at 9600 bit/s", text)
        self.assertIn("through QELT alone at 18000 bit/s", text)
        # Rows without any audio rate: the default codec, and the summary says so.
        self.assertEqual("QELT", analyse_call.call_codec([], "a", "b")["codec"])
        self.assertFalse(analyse_call.call_codec([], "a", "b")["from_rows"])

    def test_a_failing_tool_is_an_error_and_the_rest_stands(self):
        tool = self.stand_in("sys.stderr.write('no codec here')\nsys.exit(1)\n")
        r = analyse_call.analyse(self.call.out, self.call.speech, plot=False, codec_alone=tool)
        self.assertTrue(any("no codec here" in e for e in r["errors"]), r["errors"])
        self.assertNotIn("codec_alone", r["speech"]["a_to_b"])
        self.assertIn("envelope_correlation", r["speech"]["a_to_b"])

    def test_the_real_codec(self):
        tool = analyse_call.find_codec_alone()
        if tool is None:
            self.skipTest("no kolvane_codec_alone (KOLVANE_CODEC_ALONE or build/bin)")
        sent = speech_like(3, 21)
        m = analyse_call.codec_alone_measures(sent, RATE, tool)
        print("QELT alone on the synthetic voice: LSD %.2f dB, envelope correlation %.3f, delay %.1f ms" % (
            m["lsd_db"], m["envelope_correlation"], m["delay_ms"]))
        # A speech codec at 18 kbit/s: close in level, not the same spectrum.
        self.assertGreater(m["envelope_correlation"], 0.95)
        self.assertGreater(m["lsd_db"], 0.3)
        self.assertLess(m["lsd_db"], 8)
        self.assertLess(m["delay_ms"], analyse_call.CODEC_DELAY_MS)


class MeasuresTest(unittest.TestCase):
    def test_noise_and_resampling(self):
        sent = speech_like(4, 3)
        rng = np.random.default_rng(5)
        # The received side at 48 kHz with noise 20 dB below the speech: the delay
        # still to a sample, the envelope close, the distance larger than a clean one.
        delayed = np.concatenate([np.zeros(int(0.0731 * RATE)), sent])
        noisy = delayed + 0.1 * np.std(sent) * rng.standard_normal(len(delayed))
        from scipy import signal
        up = signal.resample_poly(noisy, 3, 1)
        m = analyse_call.speech_direction(sent, RATE, up, 3 * RATE, 1000.0, 1000.0)
        self.assertAlmostEqual(73.1, m["mouth_to_ear_ms"], delta=0.1)
        self.assertGreater(m["envelope_correlation"], 0.95)
        clean = analyse_call.speech_direction(sent, RATE, delayed, RATE, 1000.0, 1000.0)
        self.assertLess(clean["lsd_db"], 0.01)
        self.assertGreater(m["lsd_db"], 1.0)

    def test_a_silence_over_a_pause_swallows_only_the_word_ends(self):
        # Two words of steady noise with a 300 ms pause; the receiver is silent from
        # 20 ms before the first word ends to 20 ms into the second.
        rng = np.random.default_rng(9)
        sent = np.concatenate([3000 * rng.standard_normal(RATE), np.zeros(3 * RATE // 10),
                               3000 * rng.standard_normal(7 * RATE // 10)])
        received = sent.copy()
        received[98 * RATE // 100:132 * RATE // 100] = 0
        g = analyse_call.gap_figures(sent, received, 0, RATE)
        self.assertEqual(340, g["longest_gap_ms"])
        self.assertEqual(40, g["longest_missing_speech_ms"])
        # A dropout inside a word: both the same.
        received = sent.copy()
        received[RATE // 2:RATE // 2 + RATE // 10] = 0
        g = analyse_call.gap_figures(sent, received, 0, RATE)
        self.assertEqual((100, 100), (g["longest_gap_ms"], g["longest_missing_speech_ms"]))

    def test_a_gain_raised_mid_call_lowers_the_whole_correlation_not_each_second(self):
        sent = speech_like(6, 13)
        gain = np.where(np.arange(len(sent)) < 3 * RATE, 1.0, 2.5)
        m = analyse_call.speech_direction(sent, RATE, sent * gain, RATE, 1000.0, 1000.0)
        print("gain step of 8 dB: envelope correlation %.3f, per second median %.3f" % (
            m["envelope_correlation"], m["envelope_correlation_per_second_median"]))
        self.assertLess(m["envelope_correlation"], 0.95)
        self.assertGreater(m["envelope_correlation_per_second_median"], 0.999)
        self.assertAlmostEqual(0, m["gain_min_db"], delta=0.01)
        self.assertAlmostEqual(20 * math.log10(2.5), m["gain_max_db"], delta=0.01)

    def test_active_lsd_skips_quiet_frames_and_handles_negative_delays(self):
        ref = speech_like(2, 4)
        out = np.concatenate([ref[100:], np.zeros(100)])  # out leads ref by 100 samples
        self.assertLess(analyse_call.active_lsd(ref, out, -100, 320), 1e-6)
        self.assertGreater(analyse_call.active_lsd(ref, out, 0, 320), 1.0)
        self.assertEqual(math.inf, analyse_call.active_lsd(ref[:100], out, 0, 320))

    def test_video_backwards_and_unknown_numbers(self):
        v = analyse_call.video_direction(np.array([0, 10, 20, 30.0]), np.array([1, 2, 3, 4]),
                                         np.array([50, 60, 70, 80, 90.0]), np.array([1, 3, 2, 99, 4]))
        self.assertEqual(1, v["backwards"])
        self.assertEqual(1, v["not_sent"])
        self.assertEqual(4, v["rendered"])
        self.assertEqual(55.0, v["glass_to_glass_median_ms"])  # of 50, 40, 60 and 60
        empty = analyse_call.video_direction(np.array([0.0]), np.array([1]), np.array([]), np.array([], dtype=int))
        self.assertEqual(0, empty["rendered"])
        self.assertEqual(0.0, empty["share"])

    def test_every_delay_printed_is_positive_or_not_measured(self):
        # Rendered 209 ms before their capture by the files' clocks: no glass-to-glass.
        early = analyse_call.video_direction(np.arange(10) * 100.0 + 300, np.arange(10),
                                             np.arange(10) * 100.0 + 91, np.arange(10))
        self.assertNotIn("glass_to_glass_median_ms", early)
        self.assertEqual(10, early["rendered_before_capture"])
        self.assertIn("by 209 ms at the median", early["glass_to_glass_not_measured"])
        # One misread number drawn "before" its capture is left out; the rest stands.
        one = analyse_call.video_direction(np.arange(5) * 100.0, np.arange(5),
                                           np.array([80, 180, 280, 380, 410.0]), np.array([0, 1, 2, 3, 9]))
        self.assertEqual(80.0, one["glass_to_glass_median_ms"])
        self.assertEqual(0, one["rendered_before_capture"])
        misread = analyse_call.video_direction(np.arange(5) * 100.0, np.arange(5),
                                               np.array([80, 180, 280, 380, 10.0]), np.array([0, 1, 2, 3, 4]))
        self.assertEqual(1, misread["rendered_before_capture"])
        self.assertEqual(80.0, misread["glass_to_glass_median_ms"])
        m = {"mouth_to_ear_ms": -35.0, "on_timeline": True, "outside_search": False, "envelope_correlation": 0.9,
             "lsd_db": 4.0, "longest_gap_ms": 0.0, "delay_track": [{"delay_ms": -35.0}], "steps": [],
             "delay_first_ms": -35.0, "delay_median_ms": -35.0, "delay_min_ms": -40.0, "delay_max_ms": 12.0,
             "one_delay": {"envelope_correlation": 0.9, "lsd_db": 4.0, "longest_gap_ms": 0.0},
             "receiver_reported_delay": {"min_ms": -5.0, "median_ms": 20.0, "max_ms": 40.0, "rows": 3}}
        text = analyse_call.summary_text(one_direction(m, early))
        self.assertIn("mouth-to-ear not measured (-35.0 ms found)", text)
        self.assertIn("first not measured (-35.0 ms found), median not measured (-35.0 ms found), "
                      "lowest not measured (-40.0 ms found), highest 12.0 ms", text)
        self.assertIn("jitter-buffer delay not measured (-5 to 40 ms over 3 rows)", text)
        self.assertIn("glass-to-glass not measured: 10 of 10 frames rendered before their capture", text)
        # Every figure the summary gives in ms next to "delay", "mouth-to-ear" or
        # "glass-to-glass" is above nothing.
        for number in re.findall(r"(?:mouth-to-ear|median|first|lowest|highest|p95) (-?[\d.]+) ms", text):
            self.assertGreater(float(number), 0, text)

    def test_the_delay_budget_of_the_calls_rules(self):
        cases = [  # loss %, path delay, codec delay -> frames, interleave, packing, floor
            (0.0, None, 7.0, 4, 2, 40, 300 + 40 + 40 + 13 + 7),
            (20.0, 60, 7.0, 6, 3, 60, 300 + 60 + 40 + 13 + 60 + 7),
            (45.0, 0, None, 8, 5, 60, 300 + 60 + 40 + 13),
        ]
        for loss, path, codec, frames, interleave, packing, floor in cases:
            b = analyse_call.delay_floor(loss, path, codec)
            self.assertEqual((frames, interleave, packing, 300), (b["frames"], b["interleave"], b["packing_ms"],
                                                                  b["minimum_playout_ms"]), loss)
            self.assertAlmostEqual(floor, b["floor_ms"], delta=1e-9, msg=loss)
        m = {"mouth_to_ear_ms": 521.5, "delay_steady_ms": 534.8, "delay_floor": analyse_call.delay_floor(0, 0, 7.0)}
        self.assertEqual("  delay budget: minimum playout delay 300 ms, packets of 4 frames (80 ms) with interleave 2 "
                         "(a frame waits 40 ms for its packet), devices 40 ms (capture block, 3 render blocks queued), "
                         "capture processing 13 ms, codec 7 ms, path 0 ms: floor 400 ms; measured mouth-to-ear "
                         "521.5 ms, from the 10th second 534.8 ms; 135 ms above the floor",
                         analyse_call.budget_line(m))
        m = {"mouth_to_ear_ms": 198.8, "delay_steady_ms": 198.8, "delay_floor": analyse_call.delay_floor(0, 0, 7.0)}
        self.assertTrue(analyse_call.budget_line(m).endswith(
            "from the 10th second 198.8 ms; 201 ms below it: the video-mode tactic's terms were not all in force "
            "in this direction"), analyse_call.budget_line(m))
        # A call that ran ZUBE took the poor-device rows: 6 frames with interleave 2, 400 ms.
        b = analyse_call.delay_floor(0, 0, 7.0, "ZUBE")
        self.assertEqual((6, 2, 80, 400, 400 + 80 + 40 + 13 + 7), (b["frames"], b["interleave"], b["packing_ms"],
                                                             b["minimum_playout_ms"], b["floor_ms"]))
        self.assertEqual(8, analyse_call.delay_floor(20, 0, 7.0, "ZUBE")["frames"])
        line = analyse_call.budget_line({"mouth_to_ear_ms": 530.0, "delay_steady_ms": 540.0, "delay_floor": b})
        self.assertTrue(line.startswith("  delay budget (ZUBE: the poor-device rows): minimum playout delay 400 ms, "
                                        "packets of 6 frames (120 ms) with interleave 2"), line)
        self.assertTrue(line.endswith("; 0 ms above the floor"), line)
        m = {"mouth_to_ear_ms": -3.0, "delay_floor": analyse_call.delay_floor(0, 0, None)}
        self.assertIn("codec not measured, path 0 ms: floor 393 ms; measured mouth-to-ear not measured (-3.0 ms "
                      "found), from the 10th second not measured", analyse_call.budget_line(m))

    def test_the_delay_budget_follows_the_rows_each_user_named(self):
        # The sender's rows pack the frames, the receiver's set the minimum playout delay.
        cases = [  # sender rows, receiver rows, loss -> frames, interleave, minimum, heading
            ("video", "audio", 0, 4, 2, 100, "(the sender on the video rows, the receiver on the audio rows)"),
            ("audio", "video", 0, 4, 2, 300, "(the sender on the audio rows, the receiver on the video rows)"),
            ("poor-device", "poor-device", 0, 6, 2, 400, "(both on the poor-device rows)"),
            ("video", "poor-device", 20, 6, 3, 400, "(the sender on the video rows, the receiver on the poor-device"),
            ("web-peer", None, 0, 4, 2, 300, None),  # no built-in rows: the codec's guess
        ]
        for sender, receiver, loss, frames, interleave, minimum, heading in cases:
            with self.subTest(sender=sender, receiver=receiver):
                b = analyse_call.delay_floor(loss, 0, 7.0, "QELT", sender, receiver)
                self.assertEqual((frames, interleave, minimum),
                                 (b["frames"], b["interleave"], b["minimum_playout_ms"]))
                line = analyse_call.budget_line({"mouth_to_ear_ms": 190.0, "delay_steady_ms": 190.0,
                                                 "delay_floor": b})
                if heading:
                    self.assertTrue(line.startswith("  delay budget " + heading), line)
                else:
                    self.assertTrue(line.startswith("  delay budget: "), line)
        with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as d:
            self.assertEqual({}, analyse_call.ended_rows(d))
            with open(os.path.join(d, "stats.csv"), "w") as f:
                f.write("t_s,user,rows,rows_tag\n1.0,a,,\n2.0,a,audio,audioMode\n2.0,b,video,sendVideoMode\n"
                        "3.0,a,poor-device,poorDeviceLocal\n4.0,b,,\n")
            self.assertEqual({"a": "poor-device", "b": "video"}, analyse_call.ended_rows(d))

    def test_the_summary_names_the_impairments(self):
        lines = analyse_call.settings_lines({"seconds": 20, "loss_pct": 10, "delay_ms": 60, "jitter_ms": 30,
                                             "wire_audio_loss_pct": {"a_to_b": 9.8}})
        self.assertEqual("impairments: 10 % of relayed packets dropped at random, 60 ms delay, +-30 ms jitter; "
                         "audio lost on the wire over the call: A -> B 9.8 %", lines[1])
        self.assertEqual("impairments: none (a clean loopback path)", analyse_call.settings_lines({"seconds": 5})[1])

    def test_speech_folder_lookup(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertIsNone(analyse_call.find_speech_dir(d))
            write_wav(os.path.join(d, "en_male_16k.wav"), np.zeros(10))
            self.assertEqual(d, analyse_call.find_speech_dir(d))
            old = os.environ.get("KOLVANE_SPEECH_DIR")
            os.environ["KOLVANE_SPEECH_DIR"] = d
            try:
                self.assertEqual(d, analyse_call.find_speech_dir())
            finally:
                if old is None:
                    del os.environ["KOLVANE_SPEECH_DIR"]
                else:
                    os.environ["KOLVANE_SPEECH_DIR"] = old


if __name__ == "__main__":
    unittest.main(verbosity=2)
