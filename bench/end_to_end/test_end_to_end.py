#!/usr/bin/python3
"""The end-to-end benchmark's parts: the picture maker's frame code (the layout and CRC
the camera's own code pins), the call side's plain answer when the demo cannot run,
and one short call of the GStreamer pair whose figures come out of the demo's analysis."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import end_to_end  # noqa: E402
import frame_code  # noqa: E402

# The demo's analysis, which every figure here rests on, runs with these tests.
sys.path.insert(0, os.path.join(end_to_end.SOURCE, "scripts", "demo", "tests"))
from test_analyse_call import AnalyseCallTest, MeasuresTest  # noqa: E402,F401


class FrameCodeTest(unittest.TestCase):
    def test_crc_is_the_cameras(self):
        for value, crc in ((0, 0xd1), (1, 0xd6), (54321, 0xa8), (99999999, 0x83), (0x5a5a5a5, 0x3c)):
            self.assertEqual(crc, frame_code.crc8(value), value)

    def test_round_trip_and_refusal(self):
        for width, height in ((640, 360), (320, 180), (352, 288), (80, 45)):
            for n in (0, 7, 65536, 12345678):
                y = frame_code.picture(n, width, height)
                self.assertEqual(n, frame_code.read(y), (width, height, n))
        y = frame_code.picture(4242, 640, 360)
        top, bottom = frame_code.rows(360)
        self.assertEqual((320, 336), (top, bottom))
        # Cell 5 turned over: refused.
        y[top:bottom, 5 * 16:6 * 16] = 251 - y[top:bottom, 5 * 16:6 * 16]
        self.assertEqual(-1, frame_code.read(y))
        self.assertEqual(-1, frame_code.read(np.full((360, 640), 128, dtype=np.uint8)))


class CallSideTest(unittest.TestCase):
    def test_a_demo_that_cannot_run_is_named(self):

        class Args:
            seconds = 2
            build_dir = None
        with tempfile.TemporaryDirectory() as d:
            saved = end_to_end.demo_script
            try:
                end_to_end.demo_script = lambda: os.path.join(d, "no_demo.sh")
                figures, why = end_to_end.run_call_once(os.path.join(d, "call"), Args)
                self.assertIsNone(figures)
                self.assertIn("is not there", why)
                script = os.path.join(d, "demo.sh")
                with open(script, "w") as f:
                    f.write("echo 'usage: demo.sh [--seconds N]'\n")
                end_to_end.demo_script = lambda: script
                figures, why = end_to_end.run_call_once(os.path.join(d, "call"), Args)
                self.assertIsNone(figures)
                self.assertIn("no --out DIR", why)
                # A demo that runs but writes nothing to measure.
                with open(script, "w") as f:
                    f.write("echo 'usage: demo.sh [--seconds N] [--out DIR]'\nexit 3\n")
                figures, why = end_to_end.run_call_once(os.path.join(d, "call"), Args)
                self.assertIsNone(figures)
                self.assertIn("exited 3", why)
                self.assertIn("b_received.wav", why)
            finally:
                end_to_end.demo_script = saved


    def test_a_call_that_ran_is_measured_by_the_demos_analysis(self):
        import test_analyse_call

        class Args:
            seconds = 2
            build_dir = None
        with tempfile.TemporaryDirectory() as d:
            call = test_analyse_call.CallFolder(os.path.join(d, "made"))
            with open(os.path.join(call.out, "stats.csv"), "a") as f:
                f.write("7,a,joined,30,29,520,470,1.5,60,15,640,360,excellent\n")
            script = os.path.join(d, "demo.sh")
            with open(script, "w") as f:
                f.write('[ "$1" = --help ] && { echo "usage: demo.sh [--seconds N] [--out DIR]"; exit 0; }\n'
                        'while [ $# -gt 0 ]; do [ "$1" = --out ] && out=$2; shift; done\n'
                        'cp -r "%s"/. "$out"/\n' % call.out)
            saved, saved_env = end_to_end.demo_script, os.environ.get("KOLVANE_SPEECH_DIR")
            try:
                end_to_end.demo_script = lambda: script
                os.environ["KOLVANE_SPEECH_DIR"] = call.speech
                figures, why = end_to_end.run_call_once(os.path.join(d, "call"), Args)
            finally:
                end_to_end.demo_script = saved
                if saved_env is None:
                    os.environ.pop("KOLVANE_SPEECH_DIR", None)
                else:
                    os.environ["KOLVANE_SPEECH_DIR"] = saved_env
            self.assertIsNone(why)
            # Both directions, each at its own delay.
            self.assertAlmostEqual(test_analyse_call.CallFolder.DELAY_AB_MS, figures["a_to_b_mouth_to_ear_ms"],
                                   delta=0.2)
            self.assertAlmostEqual(test_analyse_call.CallFolder.DELAY_BA_MS, figures["b_to_a_mouth_to_ear_ms"],
                                   delta=0.2)
            for d in ("a_to_b", "b_to_a"):
                self.assertAlmostEqual(test_analyse_call.CallFolder.G2G_MS, figures[d + "_glass_to_glass_ms"],
                                       delta=1e-6)
            # The time measured, not the call length asked for.
            self.assertGreater(figures["call_seconds"], 0)
            self.assertLess(figures["call_seconds"], 60)
            self.assertAlmostEqual(0.25, figures["cpu_per_call_second"], delta=1e-9)
            # The mean of A's once-a-second video rates: what the pair is then set to.
            self.assertAlmostEqual((sum(480 + 10 * t for t in range(1, 7)) + 520) / 7, figures["video_send_kbps"])


class AnchorTest(unittest.TestCase):
    def test_a_short_call_of_the_pair_is_measured(self):
        needed = ("opusenc", "rtpopuspay", "rtpjitterbuffer", "vp8enc", "rtpvp8pay", "vp8dec", "appsink")
        if not shutil.which("gst-inspect-1.0") or any(
                subprocess.run(["gst-inspect-1.0", e], capture_output=True).returncode != 0 for e in needed):
            self.skipTest("GStreamer's plug-ins are not all installed")
        if end_to_end.analyse_call.find_speech_dir() is None:
            self.skipTest("no test speech")
        with tempfile.TemporaryDirectory() as work:
            done = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "end_to_end.py"), "--side", "anchor",
                                   "--runs", "1", "--seconds", "4", "--work", work],
                                  capture_output=True, text=True, timeout=100)
            print(done.stdout)
            self.assertEqual(0, done.returncode, done.stdout + done.stderr)
            lines = dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)
            # Loopback, a 50 ms jitter buffer, 20 ms frames: well under half a second,
            # and at least the buffer's own delay; in both directions.
            for d in ("a_to_b", "b_to_a"):
                with self.subTest(direction=d):
                    self.assertGreater(float(lines["anchor_%s_mouth_to_ear_ms" % d]), 40)
                    self.assertLess(float(lines["anchor_%s_mouth_to_ear_ms" % d]), 500)
                    self.assertGreater(float(lines["anchor_%s_envelope_correlation" % d]), 0.9)
                    self.assertGreater(float(lines["anchor_%s_frames_rendered_share" % d]), 0.8)
                    self.assertGreater(float(lines["anchor_%s_glass_to_glass_ms" % d]), 0)
                    self.assertLess(float(lines["anchor_%s_glass_to_glass_ms" % d]), 1000)
            self.assertGreater(float(lines["anchor_cpu_per_call_second"]), 0)
            self.assertGreater(float(lines["anchor_call_seconds"]), 4)
            # A line as the call ended.
            self.assertIn("the GStreamer pair: call 1/1 done in ", done.stdout)


class BaresipTest(unittest.TestCase):
    def test_a_short_baresip_call_is_measured_both_ways(self):
        why = end_to_end.baresip_side()
        if why:
            self.skipTest(why)
        if end_to_end.analyse_call.find_speech_dir() is None:
            self.skipTest("no test speech")
        with tempfile.TemporaryDirectory() as work:
            done = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "end_to_end.py"), "--side", "baresip",
                                   "--runs", "1", "--seconds", "8", "--work", work],
                                  capture_output=True, text=True, timeout=100)
            print(done.stdout)
            lines = dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)
            self.assertNotIn("baresip_not_run", lines)
            for d in ("a_to_b", "b_to_a"):
                with self.subTest(direction=d):
                    self.assertGreater(float(lines["baresip_%s_mouth_to_ear_ms" % d]), 20)
                    self.assertLess(float(lines["baresip_%s_mouth_to_ear_ms" % d]), 1000)
                    self.assertGreater(float(lines["baresip_%s_envelope_correlation" % d]), 0.7)
            self.assertGreater(float(lines["baresip_cpu_per_call_second"]), 0)
            self.assertIn("glass-to-glass A -> B", done.stdout)
            self.assertIn("baresip not measured (its fake camera draws no frame number)", done.stdout)


class JudgedLinesTest(unittest.TestCase):
    def test_every_goal_is_judged_beside_the_peers(self):
        def side(**figures):
            return {"runs": [figures], "median": dict(figures), "not_run": None}
        # The delays are judged from the tenth second on; the whole-call figures,
        # on the other side of each goal, stand beside them.
        out = {"call": side(a_to_b_mouth_to_ear_ms=60.0, a_to_b_mouth_to_ear_steady_ms=400.0,
                            b_to_a_mouth_to_ear_ms=300.0, b_to_a_mouth_to_ear_steady_ms=70.0,
                            a_to_b_glass_to_glass_ms=70.0, a_to_b_glass_to_glass_steady_ms=120.0,
                            b_to_a_glass_to_glass_ms=90.0, b_to_a_glass_to_glass_steady_ms=60.0,
                            cpu_whole=0.12, cpu_media=0.09,
                            rows={"a": "poor-device (poorDeviceLocal)", "b": "video (sendVideoMode)"}),
               "anchor": side(a_to_b_mouth_to_ear_ms=90.0, a_to_b_mouth_to_ear_steady_ms=89.0,
                              b_to_a_mouth_to_ear_ms=91.0, b_to_a_mouth_to_ear_steady_ms=92.0,
                              a_to_b_glass_to_glass_ms=75.0, a_to_b_glass_to_glass_steady_ms=74.0,
                              b_to_a_glass_to_glass_ms=76.0, b_to_a_glass_to_glass_steady_ms=77.0,
                              cpu_whole=0.10, cpu_media=0.05),
               "baresip": {"runs": [], "median": None, "not_run": "not installed"}}
        lines = end_to_end.judged_lines(out)
        self.assertEqual(8, len(lines))
        expected = [("mouth-to-ear A -> B from 10 s: call 400.0 ms", "missed", "(whole call 60.0 ms)",
                     "gstreamer 89.0 ms"),
                    ("glass-to-glass A -> B from 10 s: call 120.0 ms (goal <= the GStreamer pair's, 74.0 ms)",
                     "missed", "(whole call 70.0 ms)", "gstreamer 74.0 ms"),
                    ("mouth-to-ear B -> A from 10 s: call 70.0 ms", "met", "(whole call 300.0 ms)",
                     "gstreamer 92.0 ms"),
                    ("glass-to-glass B -> A from 10 s: call 60.0 ms", "met", "(whole call 90.0 ms)",
                     "gstreamer 77.0 ms"),
                    ("CPU, user a's host process: call 0.120", "met", "", "gstreamer 0.100"),
                    ("CPU against the GStreamer pair: call 0.120, pair 0.100", "missed", "", "ratio 1.20"),
                    ("CPU, user a's engine threads: call 0.090", "missed", "", "gstreamer 0.050")]
        for line, (head, verdict, whole, peer) in zip(lines, expected):
            with self.subTest(line=line):
                self.assertTrue(line.startswith("goal " + head), line)
                self.assertIn(": %s" % verdict, line)
                self.assertIn(whole, line)
                self.assertIn(peer, line)
        self.assertIn("baresip not run", lines[0])
        self.assertEqual("the calls ended on: call 1: a on the poor-device (poorDeviceLocal) rows, "
                         "b on the video (sendVideoMode) rows", lines[7])

    def test_the_rows_each_call_ended_on(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual({}, end_to_end.ended_rows(d))
            with open(os.path.join(d, "stats.csv"), "w") as f:
                f.write("t_s,user,rows,rows_tag,rows_since_s,rows_reason\n"
                        "1.0,a,,,,\n"
                        "2.0,a,video,sendVideoMode,1.5,loss 1 %\n"
                        "2.0,b,video,recvVideoMode,1.6,loss 1 %\n"
                        "8.0,a,poor-device,poorDeviceLocal,7.2,poor quality device\n"
                        "9.0,b,,,,\n")
            self.assertEqual({"a": "poor-device (poorDeviceLocal)", "b": "video (recvVideoMode)"},
                             end_to_end.ended_rows(d))


class SteadyFiguresTest(unittest.TestCase):
    def test_glass_to_glass_from_the_tenth_second(self):
        # 20 s of frames at 15 fps: drawn 300 ms after capture in the first 10 s,
        # 100 ms after from then on; the whole call's median lies between.
        with tempfile.TemporaryDirectory() as d:
            times = [1000 + 1000 * i // 15 for i in range(300)]
            with open(os.path.join(d, "a_sent_frames.csv"), "w") as f:
                f.write("monotonic_ms,frame_number\n")
                f.writelines("%d,%d\n" % (t, i) for i, t in enumerate(times))
            with open(os.path.join(d, "b_rendered_frames.csv"), "w") as f:
                f.write("monotonic_ms,frame_number,psnr_db,mark\n")
                f.writelines("%d,%d,40.0,\n" % (t + (300 if t - times[0] < 10000 else 100), i)
                             for i, t in enumerate(times))
            self.assertAlmostEqual(100.0, end_to_end.steady_glass_to_glass(d), delta=1e-9)
            self.assertIsNone(end_to_end.steady_glass_to_glass(d, "b", "a"))

    def test_the_baresip_side_says_why_it_did_not_run(self):
        saved = os.environ.get("PATH", "")
        try:
            os.environ["PATH"] = tempfile.gettempdir() + "/no-such-folder"
            self.assertIn("not installed", end_to_end.baresip_side())
        finally:
            os.environ["PATH"] = saved


class CpuSamplerTest(unittest.TestCase):
    """The CPU comparison counts the threads it says it counts: a process whose busy
    thread is Python's own has no media CPU, one whose busy thread is named (as
    GStreamer's are) has all of it in its media threads, and the whole process holds both."""

    CHILD = r"""
import ctypes, sys, threading, time
busy_named = sys.argv[1] == "named"
def spin(until):
    while time.monotonic() < until:
        pass
def worker(until):
    ctypes.CDLL(None).prctl(15, b"worker", 0, 0, 0)  # PR_SET_NAME
    spin(until) if busy_named else time.sleep(until - time.monotonic())
until = time.monotonic() + 2.5
t = threading.Thread(target=worker, args=(until,))
t.start()
time.sleep(until - time.monotonic()) if busy_named else spin(until)
t.join()
"""

    def measure(self, mode):
        saved = end_to_end.CPU_FROM_S
        end_to_end.CPU_FROM_S = 0.5
        try:
            child = subprocess.Popen([sys.executable, "-c", self.CHILD, mode])
            sampler = end_to_end.CpuSampler(lambda: [child.pid], 1, end_to_end.gst_media_thread)
            sampler.start()
            child.wait(timeout=60)
            sampler.stop()
        finally:
            end_to_end.CPU_FROM_S = saved
        return sampler.figures()

    def test_media_threads_are_the_named_ones(self):
        python_busy = self.measure("python")
        named_busy = self.measure("named")
        for f in (python_busy, named_busy):
            self.assertGreater(f["cpu_seconds"], 0.5)
            self.assertGreater(f["cpu_whole"], 0.05)
        self.assertLess(python_busy["cpu_media"], 0.2 * python_busy["cpu_whole"])
        self.assertGreater(named_busy["cpu_media"], 0.8 * named_busy["cpu_whole"])

    def test_host_threads_leave_out_the_main_and_the_rasteriser(self):
        self.assertFalse(end_to_end.host_media_thread(100, 100, "kolvane_host"))
        self.assertFalse(end_to_end.host_media_thread(100, 101, "llvmpipe-3"))
        self.assertTrue(end_to_end.host_media_thread(100, 102, "VideoEncodeThre"))
        self.assertTrue(end_to_end.host_media_thread(100, 103, "kolvane_host"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
