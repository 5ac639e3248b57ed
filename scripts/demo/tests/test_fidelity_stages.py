#!/usr/bin/python3
"""The stage-by-stage measurement on six seconds of the test speech: every stage
is measured, and the stages that should lose nothing (the device's converter, the
processing module with nothing on, the jitter buffer on a clean path) stay within
a small distance of the stage before them."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import fidelity_stages  # noqa: E402


class FidelityStagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = fidelity_stages.find_tool()
        cls.speech = fidelity_stages.ac.find_speech_dir()
        if cls.tool is None or cls.speech is None:
            raise unittest.SkipTest("no kolvane_fidelity_stages (KOLVANE_FIDELITY_STAGES) or no test speech")
        cls.results = {}
        with tempfile.TemporaryDirectory() as work:
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                cls.results = fidelity_stages.direction(cls.tool, cls.speech, "a", 6.0, work)
            cls.printed = printed.getvalue()

    def row(self, name):
        m = self.results.get(name)
        self.assertIsNotNone(m, name)
        return m

    def test_every_stage_is_measured_and_printed(self):
        names = [n for n, _ in fidelity_stages.CUMULATIVE]
        names += ["whole path without %s" % f[2:] for f in fidelity_stages.LEAVE_OUT]
        for name in names:
            m = self.row(name)
            self.assertTrue(0 < m["lsd_db"] < 20, name)
            self.assertIn(name, self.printed)
        self.assertIn("times the codec alone's", self.printed)

    def test_lossless_stages_lose_nothing(self):
        codec = self.row("codec alone (32 kHz input made offline)")["lsd_db"]
        for name in ("+ device converter 16 -> 32 kHz", "+ processing module, nothing on"):
            self.assertLess(abs(self.row(name)["lsd_db"] - codec), 0.15, name)
        manager = self.row("+ loudness gain manager")
        clean = self.row("+ coding modules, jitter buffer, 20 ms packets")
        self.assertLess(clean["lsd_db"] - manager["lsd_db"], 0.3)
        self.assertLess(abs(clean["level_db"] - manager["level_db"]), 0.5)
        # Without the codec the converter and the untouched module are all but exact.
        passthrough = self.row("no codec: module at 32000 Hz, nothing on")
        self.assertLess(passthrough["lsd_db"], 0.5)
        self.assertLess(abs(passthrough["level_db"]), 0.3)

    def test_the_echo_canceller_with_no_echo_path_keeps_the_talker(self):
        # Nothing of the far speech reaches this microphone (a virtual device,
        # as a headset): the canceller has no echo to take. It cut the talker's
        # words for seconds after both started in one block out of digital
        # silence (LSD 2.2 dB over the stage before, correlation 0.922), and
        # after a single block of chance coherence between the two talkers;
        # 1.1 dB and 0.957 now, the rest its gains on the far-near coherence.
        ns = self.row("+ noise suppression")
        aec = self.row("+ echo canceller (far speech playing)")
        self.assertLess(aec["lsd_db"] - ns["lsd_db"], 1.5)
        self.assertGreater(aec["envelope_correlation"], 0.94)


if __name__ == "__main__":
    unittest.main()
