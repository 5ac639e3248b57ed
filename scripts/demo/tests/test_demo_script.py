#!/usr/bin/python3
"""scripts/demo.sh as a person runs it, on one build's programs:

    /usr/bin/python3 test_demo_script.py BUILD_DIR [unittest arguments]

A signal stops every process of the demo at once and keeps what was recorded;
--out never writes into a folder of someone else's; each bad argument gets its
one line and exit 2; and a user on the PulseAudio server's default devices (a
private daemon with null sinks) hears and is heard."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
DEMO = os.path.join(SOURCE, "scripts", "demo.sh")
sys.path.insert(0, os.path.join(HERE, ".."))
import analyse_call  # noqa: E402
import private_pulse  # noqa: E402

BUILD = None


def session_processes(sid):
    """The pids of the live processes of session sid (zombies are gone)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the name: state, ppid, pgrp, session.
        if int(fields[3]) == sid and fields[0] != "Z":
            pids.append(int(entry))
    return pids


def in_call(out):
    """Both users joined and the statistics flow (the hosts make their files
    empty at start, before they join)."""
    def joined(name):
        try:
            with open(os.path.join(out, name + "_events.csv")) as f:
                return any(line.startswith("joined,") for line in f)
        except OSError:
            return False
    stats = os.path.join(out, "b_stats.csv")
    return joined("a") and joined("b") and os.path.isfile(stats) and os.path.getsize(stats) > 0


def end_demo(demo, log):
    """Kills what is left of the demo's session and gives its console."""
    for pid in session_processes(demo.pid):
        os.kill(pid, signal.SIGKILL)
    if demo.poll() is None:
        demo.kill()
    demo.wait()
    log.seek(0)
    text = log.read()
    log.close()
    return text


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class DemoScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kolvane-demo-test-", dir=os.environ.get("TMPDIR"))
        self.env = dict(os.environ, KOLVANE_BUILD_DIR=BUILD, TMPDIR=self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_demo(self, *args, timeout=120, env=None):
        return subprocess.run(["bash", DEMO] + list(args), env=env or self.env, capture_output=True, text=True,
                              timeout=timeout)

    def interrupt(self, signum, group=False):
        out = os.path.join(self.tmp, "out")
        log = open(os.path.join(self.tmp, "console.txt"), "w+")
        # A session of its own: every process the demo starts is in it. The
        # signal goes to the demo alone (it must stop the rest itself), or to
        # the whole group as a terminal's Ctrl-C does.
        demo = subprocess.Popen(["bash", DEMO, "--seconds", "120", "--out", out], env=self.env, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            started = time.monotonic()
            self.assertTrue(wait_for(lambda: in_call(out), 60), "the call did not start")
            time.sleep(max(0.0, 6 - (time.monotonic() - started)))
            self.assertGreaterEqual(len(session_processes(demo.pid)), 4, "the service and both hosts run")
            if group:  # as a terminal's Ctrl-C: every process of the foreground group
                os.killpg(demo.pid, signum)
            else:
                demo.send_signal(signum)
            sent = time.monotonic()
            gone = wait_for(lambda: demo.poll() is not None and not session_processes(demo.pid), 3)
            took = time.monotonic() - sent
        finally:
            text = end_demo(demo, log)
        print(text)
        self.assertTrue(gone, "processes of the demo still ran 3 s after the signal")
        print("every process gone %.2f s after the signal" % took)
        self.assertNotEqual(0, demo.returncode)
        self.assertIn("interrupted", text)
        self.assertNotIn("done: the two users heard and saw each other", text)
        # What was recorded so far stays.
        for name in ("a_stats.csv", "b_stats.csv", "timeline.csv", "a_received.wav", "b_rendered_frames.csv"):
            path = os.path.join(out, name)
            self.assertTrue(os.path.isfile(path) and os.path.getsize(path) > 0, name)
        with open(os.path.join(out, "timeline.csv")) as f:
            self.assertIn(",interrupted,", f.read())

    def test_sigint_stops_every_process_at_once(self):
        self.interrupt(signal.SIGINT)

    def test_ctrl_c_stops_every_process_at_once(self):
        self.interrupt(signal.SIGINT, group=True)

    def test_sigterm_stops_every_process_at_once(self):
        self.interrupt(signal.SIGTERM)

    def test_a_host_that_dies_mid_call_ends_the_demo_saying_so(self):
        # Killed, or stopped by a signal of its own (not the demo's): either
        # ends the call early, said as such.
        for signum, how in ((signal.SIGKILL, "killed by signal 9"), (signal.SIGTERM, "it left on SIGTERM")):
            with self.subTest(signal=signum):
                text, status = self.kill_host_a(signum)
                self.assertEqual(1, status)
                self.assertIn("demo: the call ended early: user a's host (uid 11) ended mid-call (%s" % how, text)
                self.assertNotIn("heard and saw each other", text)
                self.assertNotIn("demo: interrupted", text)

    def kill_host_a(self, signum):
        out = tempfile.mkdtemp(prefix="out-", dir=self.tmp)
        log = open(os.path.join(out, "..", "console-%d.txt" % signum), "w+")
        demo = subprocess.Popen(["bash", DEMO, "--seconds", "120", "--out", out], env=self.env, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self.assertTrue(wait_for(lambda: in_call(out), 60), "the call did not start")
            hosts = []
            for pid in session_processes(demo.pid):
                try:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        argv = f.read().split(b"\0")
                except OSError:
                    continue
                if argv[0].endswith(b"kolvane_host") and b"uid=11" in argv:
                    hosts.append(pid)
            self.assertEqual(1, len(hosts), "user a's host")
            os.kill(hosts[0], signum)
            self.assertTrue(wait_for(lambda: demo.poll() is not None, 60), "the demo went on")
        finally:
            text = end_demo(demo, log)
        print(text)
        return text, demo.returncode

    def test_out_refuses_a_folder_no_demo_wrote(self):
        folder = os.path.join(self.tmp, "mine")
        os.makedirs(folder)
        with open(os.path.join(folder, "thesis.txt"), "w") as f:
            f.write("months of work\n")
        plain = os.path.join(self.tmp, "plain.txt")
        with open(plain, "w") as f:
            f.write("a file\n")
        for target in (folder, plain):
            done = self.run_demo("--seconds", "3", "--out", target)
            print(done.stderr)
            self.assertEqual(2, done.returncode, done.stderr)
            self.assertIn("refused", done.stderr)
            self.assertNotIn("starting the local test service", done.stdout)
        self.assertEqual(["thesis.txt"], os.listdir(folder))
        with open(os.path.join(folder, "thesis.txt")) as f:
            self.assertEqual("months of work\n", f.read())
        with open(plain) as f:
            self.assertEqual("a file\n", f.read())

    def test_each_bad_argument_gets_its_line_and_exit_2(self):
        cases = [
            (["--seconds", "abc"], "--seconds takes whole seconds from 1 to 3600, not 'abc'"),
            (["--seconds", "0"], "--seconds takes whole seconds from 1 to 3600, not '0'"),
            (["--seconds", "3601"], "--seconds takes whole seconds from 1 to 3600, not '3601'"),
            (["--seconds"], "--seconds needs a value: whole seconds from 1 to 3600"),
            (["--loss", "200"], "--loss takes a whole per cent from 0 to 100, not '200'"),
            (["--loss", "-1"], "--loss takes a whole per cent from 0 to 100, not '-1'"),
            (["--delay", "5001"], "--delay takes milliseconds from 0 to 5000, not '5001'"),
            (["--jitter", "x"], "--jitter takes milliseconds from 0 to 5000, not 'x'"),
            (["--cap", "15"], "--cap takes kbit/s from 16 to 100000, not '15'"),
            (["--cap", "100001"], "--cap takes kbit/s from 16 to 100000, not '100001'"),
            (["--audio", "alsa"], "--audio takes pulse or virtual, for both users or one (a=pulse, b=pulse), "
                                  "not 'alsa'"),
            (["--param", "fps=15"], "--param takes engine parameters as a JSON object"),
            (["--out"], "--out needs a value: a folder"),
            # A value left out: the next option is not taken for it.
            (["--jitter", "--out", "x"], "--jitter needs a value (milliseconds from 0 to 5000), not the option "
                                         "'--out' after it"),
            (["--out", "--seconds", "5"], "--out needs a value (a folder), not the option '--seconds' after it"),
            (["--audio", "--loss", "3"], "--audio needs a value"),
            (["--frobnicate"], "unknown argument '--frobnicate'"),
            (["--seconds", "5", "--loss", "101"], "--loss takes a whole per cent from 0 to 100, not '101'"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                done = self.run_demo(*args, timeout=60)
                self.assertEqual(2, done.returncode, done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(1, len(lines), done.stderr)
                self.assertTrue(lines[0].startswith("demo: " + line), lines[0])
                self.assertEqual("", done.stdout)
        # The ranges' ends are taken.
        help_text = self.run_demo("--seconds", "3600", "--loss", "100", "--delay", "0", "--jitter", "5000",
                                  "--cap", "16", "--help", timeout=60)
        self.assertEqual(0, help_text.returncode, help_text.stderr)

    def test_a_pulse_user_hears_and_is_heard(self):
        speech = analyse_call.find_speech_dir()
        self.assertIsNotNone(speech, "no test speech")
        pulse = PulseDaemon(self.tmp)
        try:
            pulse.start()
            env = dict(self.env, **pulse.environment())
            # User a's microphone hears what is played into kv_mic; its
            # speaker is kv_out, whose monitor the test records.
            pulse.run("pactl", "set-default-sink", "kv_out")
            pulse.run("pactl", "set-default-source", "kv_mic.monitor")
            male_rate, male = analyse_call.read_wav(os.path.join(speech, "en_male_16k.wav"))
            looped = np.tile(male, 4)
            played = os.path.join(self.tmp, "played.raw")
            looped.astype("<i2").tofile(played)
            player = subprocess.Popen(["pacat", "--playback", "--device=kv_mic", "--format=s16le",
                                       "--rate=%d" % male_rate, "--channels=1", "--latency-msec=20", played],
                                      env=env, stderr=subprocess.DEVNULL)
            heard = os.path.join(self.tmp, "heard.raw")
            recorder = subprocess.Popen(["parec", "--device=kv_out.monitor", "--format=s16le", "--rate=16000",
                                         "--channels=1", "--latency-msec=20", "--file-format=raw", heard],
                                        env=env, stderr=subprocess.DEVNULL)
            out = os.path.join(self.tmp, "out")
            done = self.run_demo("--seconds", "14", "--audio", "a=pulse", "--out", out, env=env, timeout=240)
            recorder.terminate()
            player.terminate()
            recorder.wait(10)
            player.wait(10)
        finally:
            pulse.stop()
        print(done.stdout, done.stderr)
        self.assertIn("a talks through the PulseAudio server's default microphone and speaker", done.stdout)
        # The demo recorded a's side from the server's default devices: what it
        # heard is what was played into kv_mic, and what a's speaker played
        # reached kv_out's monitor, which this test recorded on its own.
        rate, sent_a = analyse_call.read_wav(os.path.join(out, "a_sent.wav"))
        self.assertGreaterEqual(follows(looped, sent_a, rate), 0.9, "a's microphone did not hear kv_mic")
        rate, received_a = analyse_call.read_wav(os.path.join(out, "a_received.wav"))
        heard_a = np.fromfile(heard, dtype="<i2").astype(np.float64)
        self.assertGreaterEqual(follows(received_a, heard_a, rate), 0.9, "a's speaker did not play into kv_out")
        # Both directions through the call, as the analysis measured them.
        import json
        with open(os.path.join(out, "summary.json")) as f:
            speech_figures = json.load(f)["speech"]
        for key in ("a_to_b", "b_to_a"):
            corr = analyse_call.windowed_correlation(speech_figures[key])
            print("%s: windowed correlation %s" % (key, corr))
            self.assertIsNotNone(corr, key)
            self.assertGreaterEqual(corr, 0.7, key)
        # The demo's own verdict covers the pulse user's side from its recordings.
        self.assertIn("verdict:", done.stdout)
        self.assertTrue(os.path.isfile(os.path.join(out, "a_sent.wav")))


    def test_two_pulse_users_on_one_server_hear_each_other_apart(self):
        # Both users on one server: each gets its own sink and source there, so each
        # received file holds what that user heard, and the two differ.
        speech = analyse_call.find_speech_dir()
        self.assertIsNotNone(speech, "no test speech")
        pulse = PulseDaemon(self.tmp)
        try:
            pulse.start()
            env = dict(self.env, **pulse.environment())
            out = os.path.join(self.tmp, "out")
            done = self.run_demo("--seconds", "14", "--audio", "pulse", "--out", out, env=env, timeout=240)
            modules = subprocess.run(["pactl", "list", "short", "modules"], env=dict(os.environ, **pulse.environment()),
                                     capture_output=True, text=True, timeout=30).stdout
        finally:
            pulse.stop()
        print(done.stdout, done.stderr)
        self.assertIn("a speaks en_male_16k.wav through a sink and source of its own on the PulseAudio server",
                      done.stdout)
        # The per-user devices were unloaded after the call.
        self.assertNotIn("kolvane_demo_", modules)
        received = {u: analyse_call.read_wav(os.path.join(out, u + "_received.wav")) for u in ("a", "b")}
        self.assertNotEqual(received["a"][1][:16000 * 8].tobytes(), received["b"][1][:16000 * 8].tobytes())
        import json
        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
        self.assertLess(summary["received_alike"]["correlation"], 0.5)
        # Each file follows its talker: A hears B's speech, B hears A's.
        for key in ("a_to_b", "b_to_a"):
            corr = analyse_call.windowed_correlation(summary["speech"][key])
            print("%s: windowed correlation %s" % (key, corr))
            self.assertIsNotNone(corr, key)
            self.assertGreaterEqual(corr, 0.7, key)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn("demo: done: the two users heard and saw each other", done.stdout)

    def test_a_demo_leaves_the_home_folder_as_it_was(self):
        # The analysis draws call.png (matplotlib keeps a configuration and a font
        # cache), the hosts have their own homes: none of it lands in the user's.
        home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(home, ".config"))
        with open(os.path.join(home, ".profile"), "w") as f:
            f.write("# a person's\n")

        def listing():
            found = []
            for folder, dirs, files in os.walk(home):
                for name in dirs + files:
                    p = os.path.join(folder, name)
                    found.append((os.path.relpath(p, home), os.path.getsize(p) if os.path.isfile(p) else -1))
            return sorted(found)
        before = listing()
        env = {k: v for k, v in self.env.items() if not k.startswith("XDG_") and k != "MPLCONFIGDIR"}
        env["HOME"] = home
        out = os.path.join(self.tmp, "out")
        done = self.run_demo("--seconds", "4", "--out", out, env=env, timeout=180)
        print(done.stdout, done.stderr)
        self.assertTrue(os.path.isfile(os.path.join(out, "call.png")), "the analysis drew no call.png")
        self.assertEqual(before, listing())


def follows(sent, received, rate):
    """How well received follows sent at their best single offset: the median of the
    per-second envelope correlations over the overlap (a path without a jitter buffer
    keeps one delay)."""
    lag, _ = analyse_call.find_lag(sent, received, -(len(sent) - 1), len(received) - 1)
    if lag is None:
        return 0.0
    a, b = analyse_call.aligned(sent, received, lag)
    return analyse_call.level_figures(a, b, rate).get("envelope_correlation_per_second_median", 0.0)


class PulseDaemon(private_pulse.PrivatePulse):
    """A private PulseAudio daemon as the C++ audio tests start one, with null sinks kv_out
    and kv_mic; a daemon that does not start fails the test."""

    def __init__(self, tmp):
        super().__init__(tempfile.mkdtemp(prefix="kolvane-pulse-", dir=tmp), ["kv_out", "kv_mic"])

    def start(self):
        why = super().start()
        if why:
            raise RuntimeError(why)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
