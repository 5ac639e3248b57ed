#!/usr/bin/python3
"""The hostile-call recovery measure on call folders made here with known figures:
video at 15 frames a second whose glass-to-glass rises after the attack, with and
without the audio codec's change that a poor CPU grade brings (the poor-device
rows raise the delay floor, and the video follows the audio's delay)."""

import os
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, ".."))
import hostile_recovery as hr  # noqa: E402
import analyse_call as ac  # noqa: E402

START_MS = 100000.0  # record_start on the monotonic clock
ATTACK = (START_MS + 40000.0, START_MS + 44000.0)
LEAVE = START_MS + 62000.0
FRAME_MS = 1000.0 / 15


def write_lines(path, header, rows):
    with open(path, "w") as f:
        f.write(header + "\n")
        for row in rows:
            f.write(",".join(str(v) for v in row) + "\n")


def make_call(folder, g2g_after_ms, kbps_after, g2g_before_ms=300.0, switch_at_ms=None, dip_at_ms=None):
    """Both directions alike: frames every FRAME_MS from the start to the leave, drawn
    g2g_before_ms after capture until the attack's end and g2g_after_ms after it; the
    receiver's audio rate 30 kbit/s (QELT) until switch_at_ms (default: the attack's
    end), kbps_after from there; 20 kbit/s in the one row at dip_at_ms."""
    switch = ATTACK[1] if switch_at_ms is None else switch_at_ms
    for user in ("a", "b"):
        write_lines(os.path.join(folder, user + "_events.csv"), "event,monotonic_ms,detail",
                    [("record_start", START_MS, ""), ("leave", LEAVE, "")])
        rows = []
        for s in range(0, int((LEAVE - START_MS) / 1000)):
            t = START_MS + s * 1000.0
            kbps = 30 if t < switch else kbps_after
            if dip_at_ms is not None and t <= dip_at_ms < t + 1000.0:
                kbps = 20
            rows.append((float(s), user, "joined", 30, kbps))
        # As kolvane_host writes them: no header, every column.
        with open(os.path.join(folder, user + "_stats.csv"), "w") as f:
            for row in rows:
                f.write(",".join(str(v) for v in row) + ",,,,,,,,\n")
        sent, rendered = [], []
        n, t = 0, START_MS + 1000.0
        while t < LEAVE:
            sent.append((round(t, 1), n))
            delay = g2g_before_ms if t < ATTACK[1] else g2g_after_ms
            rendered.append((round(t + delay, 1), n))
            n += 1
            t += FRAME_MS
        write_lines(os.path.join(folder, user + "_sent_frames.csv"), "monotonic_ms,frame_number", sent)
        write_lines(os.path.join(folder, user + "_rendered_frames.csv"), "monotonic_ms,frame_number,psnr_db,mark",
                    [(t, n, "", "") for t, n in rendered])


class HostileRecoveryTest(unittest.TestCase):
    def measure(self, *args, **kwargs):
        with tempfile.TemporaryDirectory() as folder:
            make_call(folder, *args, **kwargs)
            # No speech folder: the video alone is measured (no mic_start event either).
            return hr.measure(folder, ATTACK[0], ATTACK[1], speech_dir=os.path.join(folder, "none"))

    def test_a_call_left_as_it_was_is_back_at_once(self):
        r = self.measure(300.0, 30)
        for d in ("a_to_b", "b_to_a"):
            self.assertTrue(r[d]["recovered"], r[d]["why"])
            self.assertEqual(r[d]["recovery_ms"], 0)

    def test_delay_the_new_rows_explain_is_no_harm_and_more_is(self):
        step = ac.delay_floor(codec="ZUBE")["floor_ms"] - ac.delay_floor(codec="QELT")["floor_ms"]
        self.assertGreater(step, 60)
        cases = [
            # (glass-to-glass after, audio kbit/s after, recovered)
            ("raised by the floor's step on ZUBE", 300.0 + step, 13, True),
            ("raised as much without a codec change", 300.0 + step, 30, False),
            ("raised past the step and its 20 % on ZUBE", 1.2 * (300.0 + step) + 30, 13, False),
        ]
        for name, g2g, kbps, recovered in cases:
            with self.subTest(name):
                r = self.measure(g2g, kbps)
                for d in ("a_to_b", "b_to_a"):
                    self.assertEqual(r[d]["recovered"], recovered, r[d]["why"])
                    self.assertEqual(r[d]["codec_before"], "QELT")
                    self.assertEqual(r[d]["codec_after"], "ZUBE" if kbps == 13 else "QELT")

    def test_a_change_before_the_attack_holds_against_its_own_figures(self):
        # Switched 20 s before the attack, with the delay the same all along: the
        # before figures already are ZUBE's, and nothing is raised.
        r = self.measure(300.0, 13, switch_at_ms=ATTACK[0] - 20000.0)
        for d in ("a_to_b", "b_to_a"):
            self.assertTrue(r[d]["recovered"], r[d]["why"])
            self.assertEqual(r[d]["codec_before"], "ZUBE")

    def test_a_one_second_dip_of_the_rate_is_no_codec_change(self):
        # One row below the split just before the attack: the call ran QELT all
        # along, and its figures before are held as they were (a misread ZUBE
        # before would have lowered them by the floor's step).
        r = self.measure(300.0, 30, dip_at_ms=ATTACK[0] - 500.0)
        for d in ("a_to_b", "b_to_a"):
            self.assertTrue(r[d]["recovered"], r[d]["why"])
            self.assertEqual(r[d]["codec_before"], "QELT")

    def test_video_may_rise_to_the_audio_it_goes_with(self):
        before = {"fps": 15.0, "share": 1.0, "g2g_ms": 290.0, "audio_ms": 570.0}
        cases = [
            # (window's glass-to-glass, window's audio delay, holds)
            ("video lifted towards the audio by lip sync", 410.0, 540.0, True),
            ("video up to the audio's delay and its grain", 600.0, 540.0, True),
            ("video well behind the audio", 700.0, 540.0, False),
            ("no audio measured: held to its own figure before", 410.0, None, False),
            ("within its own 20 % without audio", 340.0, None, True),
        ]
        for name, g2g, audio, ok in cases:
            with self.subTest(name):
                now = {"fps": 15.0, "share": 1.0, "g2g_ms": g2g, "audio_ms": audio}
                self.assertEqual(hr.holds(before, now) is None, ok, hr.holds(before, now))

    def test_a_report_is_held_against_the_steady_delay_it_stands_for(self):
        # Mouth-to-ear pieces every 250 ms (times at the sender's mouth), the delay
        # 420 ms, stepping to 700 ms at 20 s; one report a second.
        at = np.arange(0.0, 40000.0, 250.0)
        ad = np.where(at < 20000.0, 420.0, 700.0)
        cases = [
            # (report's time, reported ms, compared, missed)
            ("true before the step", 10000.0, 430.0, 1, 0),
            ("a pause's silence counted as waiting", 10000.0, 1050.0, 1, 1),
            ("too low by a third", 10000.0, 280.0, 1, 1),
            ("inside the step's span: not compared", 21500.0, 1050.0, 0, 0),
            ("true after the step", 30000.0, 690.0, 1, 0),
        ]
        for name, t, v, compared, missed in cases:
            with self.subTest(name):
                r = hr.reported_truth((np.array([t]), np.array([v])), (at, ad), 0.0, 40000.0)
                self.assertEqual(r["compared"], compared, r)
                self.assertEqual(len(r["misses"]), missed, r)
        # A fall of the delay (a flush at a codec change: 420 to 340 ms at 10 s) 1.5 s
        # before the row: the report, a second old, stands for the span before it, not
        # for the 2 s before the row (430 against 340 there).
        fall = np.where(at < 10000.0, 420.0, 340.0)
        for v, missed in ((430.0, 0), (560.0, 1)):
            r = hr.reported_truth((np.array([11500.0]), np.array([v])), (at, fall), 0.0, 40000.0)
            self.assertEqual((r["compared"], len(r["misses"])), (1, missed), r)
        # A span whose pieces all read 0 measured nothing: not compared (every
        # report there read as a miss against 0).
        r = hr.reported_truth((np.array([10000.0]), np.array([430.0])), (at, np.zeros(len(at))), 0.0, 40000.0)
        self.assertEqual(r["compared"], 0)
        # Outside the span asked for: nothing is compared.
        r = hr.reported_truth((np.array([10000.0]), np.array([1050.0])), (at, ad), 20000.0, 40000.0)
        self.assertEqual(r["compared"], 0)

    def test_speech_after_the_attack_beside_the_speech_before(self):
        # Bursts of "speech" (a 300 Hz tone, 400 ms on, 200 ms off) at 16 kHz from
        # mic_start 0, received 500 ms later at the same level; the track says so.
        rate = 16000
        n = np.arange(rate * 40)
        on = (n % (rate * 6 // 10)) < rate * 4 // 10
        sent = np.where(on, 8000.0 * np.sin(2 * np.pi * 300 * n / rate), 0.0)
        lag = rate // 2
        track = [{"start": s, "end": s + rate // 4, "lag": lag, "measured": True} for s in range(0, len(n), rate // 4)]

        def received(change):
            out = np.zeros(len(sent) + lag)
            out[lag:] = sent
            return change(out)

        def silenced(x):
            x = x.copy()
            burst = 33 * rate * 6 // 10  # a burst begins at 19.8 s
            x[lag + burst + rate // 20:lag + burst + rate * 7 // 20] = 0.0  # 300 ms inside it
            return x

        cases = [
            # (name, received, silence over 200 ms, level dB)
            ("as sent", lambda x: x, False, 0.0),
            ("6 dB louder, clipped", lambda x: np.clip(2 * x, -32767, 32767), False, 6.0),
            ("300 ms of digital silence inside speech", silenced, True, None),
        ]
        for name, change, gap, level in cases:
            with self.subTest(name):
                speech = (rate, sent, received(change), 0.0, track, 0.0)
                f = hr.speech_figures(speech, 15000.0, 30000.0)
                self.assertEqual(f["silence_in_speech_ms"] > 200, gap, f)
                if level is not None:
                    self.assertAlmostEqual(f["level_db"], level, delta=0.3)
        # Nothing the track covers: nothing measured.
        self.assertIsNone(hr.speech_figures((rate, sent, received(lambda x: x), 0.0, [], 0.0), 15000.0, 30000.0))


if __name__ == "__main__":
    unittest.main()
