#!/usr/bin/python3
"""What a demo call leaves behind tells what the console told: stats.csv holds each
figure only in the second it came (the first, unmeasured bitrates left out) with the
loss on the wire beside the loss after repair; call.png draws both losses on an axis of
at least 0-5 % and no bitrate that was not measured; and two received files that hold
one sound fail the verdict."""

import csv
import os
import shutil
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import analyse_call  # noqa: E402
import stats_table  # noqa: E402
from test_analyse_call import CallFolder  # noqa: E402

# A host's rows as kolvane_host writes them: the latest figure of every kind each
# second, and last the kinds that came in that second.
HOST_ROWS = {
    "a": [
        "1.0,a,joined,,,,,,,,,,,",
        "2.0,a,joined,0,0,0,0,0,300,,,,1,audio",          # the first rates measure nothing
        "3.0,a,joined,0,0,0,0,0,300,,,,1,",
        "4.0,a,joined,31,30,420,410,2,320,15,640,360,2,rates audio video",
        "5.0,a,joined,31,30,420,410,2,320,15,640,360,2,",
        "6.0,a,joined,33,29,400,405,0,310,14,640,360,1,rates audio video",
        # A newer host names the tactics' rows the call is on in four more columns.
        "7.0,a,joined,33,29,400,405,0,310,14,640,360,1,,video,sendVideoMode,2.2,loss 0 % in the status of uid 22",
    ],
    "b": [
        "1.0,b,joined,,,,,,,,,,,",
        "2.0,b,joined,0,0,0,0,,,,,,3,network",
        "3.0,b,joined,0,0,0,0,,,,,,3,",
        "4.0,b,joined,30,31,410,420,9,330,15,640,360,3,rates audio video",
        "5.0,b,joined,30,31,410,420,9,330,15,640,360,3,",
    ],
}
# The wire loss the console showed beside each loss after repair.
WIRE = {"a": ["t_s,wire_loss_pct", "2.0,0", "4.0,1", "6.0,0"], "b": ["t_s,wire_loss_pct", "4.0,11"]}


class StatsTableTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="stats-table-", dir=os.environ.get("TMPDIR"))
        for user in ("a", "b"):
            with open(os.path.join(self.dir, "%s_stats.csv" % user), "w") as f:
                f.write("\n".join(HOST_ROWS[user]) + "\n")
            with open(os.path.join(self.dir, "%s_wire.csv" % user), "w") as f:
                f.write("\n".join(WIRE[user]) + "\n")
        stats_table.build(self.dir)
        with open(os.path.join(self.dir, "stats.csv"), newline="") as f:
            self.rows = list(csv.DictReader(f))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def row(self, t, user):
        return next(r for r in self.rows if r["t_s"] == t and r["user"] == user)

    def test_each_figure_only_in_the_second_it_came(self):
        self.assertEqual(stats_table.COLUMNS, list(self.rows[0].keys()))
        self.assertEqual(12, len(self.rows))
        # Sorted by time, a before b.
        self.assertEqual([("1.0", "a"), ("1.0", "b"), ("2.0", "a")], [(r["t_s"], r["user"]) for r in self.rows[:3]])
        cases = [
            # (t, user, column, value)
            ("2.0", "a", "loss_pct", "0"), ("2.0", "a", "wire_loss_pct", "0"), ("2.0", "a", "quality", "1"),
            ("2.0", "a", "audio_send_kbps", ""),          # not measured yet: left out
            ("3.0", "a", "loss_pct", ""), ("3.0", "a", "jb_delay_ms", ""), ("3.0", "a", "audio_send_kbps", ""),
            ("3.0", "a", "quality", ""),
            ("4.0", "a", "audio_send_kbps", "31"), ("4.0", "a", "video_recv_kbps", "410"),
            ("4.0", "a", "wire_loss_pct", "1"), ("4.0", "a", "loss_pct", "2"), ("4.0", "a", "recv_fps", "15"),
            ("5.0", "a", "video_send_kbps", ""), ("5.0", "a", "recv_fps", ""), ("5.0", "a", "wire_loss_pct", ""),
            ("2.0", "b", "quality", "3"), ("2.0", "b", "loss_pct", ""), ("3.0", "b", "quality", ""),
            ("4.0", "b", "wire_loss_pct", "11"), ("4.0", "b", "loss_pct", "9"),
            ("1.0", "b", "state", "joined"),
            # The rows are a state, not a figure: they stand in every row that names them.
            ("7.0", "a", "rows", "video"), ("7.0", "a", "rows_tag", "sendVideoMode"),
            ("7.0", "a", "rows_since_s", "2.2"), ("7.0", "a", "rows_reason", "loss 0 % in the status of uid 22"),
            ("7.0", "a", "recv_fps", ""), ("6.0", "a", "rows", ""),
        ]
        for t, user, column, value in cases:
            with self.subTest(t=t, user=user, column=column):
                self.assertEqual(value, self.row(t, user)[column])

    def test_the_plot_draws_what_came_and_both_losses(self):
        drawn = analyse_call.plot_stats(self.rows, os.path.join(self.dir, "call.png"))
        series = drawn["series"]
        # Only the measured rates: A's at 4 and 6 s, B's at 4 s.
        self.assertEqual(2, series["A audio_send"])
        self.assertEqual(1, series["B video_recv"])
        self.assertEqual(3, series["A loss on the wire"])
        self.assertEqual(3, series["A loss after repair"])
        self.assertEqual(1, series["B loss on the wire"])
        # B's 11 % on the wire is on the axis, above its 5 % floor.
        self.assertEqual(0, drawn["loss_axis"][0])
        self.assertGreaterEqual(drawn["loss_axis"][1], 11)
        self.assertTrue(os.path.getsize(os.path.join(self.dir, "call.png")) > 1000)

    def test_a_clean_call_has_a_readable_loss_axis(self):
        clean = [dict(r, wire_loss_pct="0" if r["wire_loss_pct"] else "", loss_pct="0" if r["loss_pct"] else "")
                 for r in self.rows]
        drawn = analyse_call.plot_stats(clean, os.path.join(self.dir, "call.png"))
        self.assertEqual((0, analyse_call.LOSS_AXIS_MIN_PCT), tuple(drawn["loss_axis"]))


class ReceivedFilesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="received-alike-", dir=os.environ.get("TMPDIR"))
        self.call = CallFolder(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def judge(self):
        r = analyse_call.analyse(self.call.out, self.call.speech, plot=False)
        return r, analyse_call.verdict(r)

    def test_two_talkers_heard_apart_pass(self):
        r, (ok, lines) = self.judge()
        self.assertLess(r["received_alike"]["correlation"], 0.5)
        self.assertFalse(any("same sound" in line for line in lines), lines)

    def test_one_sound_in_both_files_fails_the_verdict(self):
        # Both speakers into one sink: each file holds both directions' speech, and
        # the two recordings of it start a few milliseconds apart.
        rate, a = analyse_call.read_wav(os.path.join(self.call.out, "a_received.wav"))
        _, b = analyse_call.read_wav(os.path.join(self.call.out, "b_received.wav"))
        n = min(len(a), len(b))
        mixed = np.clip(a[:n] + b[:n], -32768, 32767)
        shift = int(0.003 * rate)
        analyse_call.write_wav(os.path.join(self.call.out, "a_received.wav"), mixed, rate)
        analyse_call.write_wav(os.path.join(self.call.out, "b_received.wav"), mixed[shift:], rate)
        # The timeline has each speaker starting when its own file starts.
        timeline = os.path.join(self.call.out, "timeline.csv")
        with open(timeline) as f:
            text = f.read()
        start_a = CallFolder.SPEAKER_START["a"]
        text = text.replace("b,speaker_start,%s" % CallFolder.SPEAKER_START["b"],
                            "b,speaker_start,%s" % (start_a + 3.0))
        with open(timeline, "w") as f:
            f.write(text)
        r, (ok, lines) = self.judge()
        self.assertGreater(r["received_alike"]["correlation"], 0.95)
        self.assertFalse(ok)
        self.assertTrue(any(line.startswith("verdict: A and B received the same sound") for line in lines), lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
