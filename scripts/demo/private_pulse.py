"""A PulseAudio daemon of a test's or a benchmark's own: its runtime and home folders in
a folder of the caller's, null sinks at 48 kHz, the native protocol on a socket in that
runtime folder. Only its own pid is signalled."""

import os
import subprocess
import time


class PrivatePulse:
    def __init__(self, folder, sinks):
        self.dir = os.path.join(os.path.abspath(folder), "pulse")
        self.runtime = os.path.join(self.dir, "run")
        self.home = os.path.join(self.dir, "home")
        self.sinks = list(sinks)
        os.makedirs(self.runtime, exist_ok=True)
        os.makedirs(self.home, exist_ok=True)
        self.proc = None

    def environment(self):
        return {"XDG_RUNTIME_DIR": self.runtime, "HOME": self.home,
                "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                "PULSE_SERVER": "unix:" + os.path.join(self.runtime, "pulse", "native")}

    def run(self, *args):
        """A client command against the daemon; its exit status."""
        return subprocess.run(list(args), env=dict(os.environ, **self.environment()), capture_output=True,
                              timeout=30).returncode

    def start(self):
        """None once the daemon answers pactl info, else why not."""
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n",
             "--log-target=file:" + os.path.join(self.dir, "daemon.log")] +
            ["--load=module-null-sink sink_name=%s rate=48000" % s for s in self.sinks] +
            ["--load=module-native-protocol-unix"],
            env=dict(os.environ, **self.environment()), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.proc.poll() is None:
            if self.run("pactl", "info") == 0:
                return None
            time.sleep(0.05)
        if self.proc.poll() is not None:
            return "pulseaudio exited at start (see %s)" % os.path.join(self.dir, "daemon.log")
        return "pulseaudio did not answer pactl info in time (see %s)" % os.path.join(self.dir, "daemon.log")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
