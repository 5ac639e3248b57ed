#!/usr/bin/python3
"""One side of the GStreamer pipeline pair the call is measured beside.

    gst_peer.py send    --out DIR --speech WAV --audio-port P --video-port P [--user a] [options]
    gst_peer.py receive --out DIR --audio-port P --video-port P [--user b] [options]

The sender plays the speech file through a clock-paced identity into opusenc and
rtpopuspay, and pictures of the synthetic camera (moving bars with the frame-number
code) through vp8enc or x264enc and their payloaders, each to a udpsink on 127.0.0.1.
The receiver takes both from udpsrc through rtpjitterbuffer, the depayloaders and
decoders, into appsinks synchronised to the clock as a speaker and a screen are. Each
writes the demo's files for its side, named by its user (--user: by default A sends, B
receives): a_sent_frames.csv, b_received.wav, b_rendered_frames.csv, its timeline lines
(mic_start, speaker_start, first decodes) in <user>_<role>_timeline.csv and its CPU:
GStreamer's own threads (the Python threads that paint and read pictures left out) in
<user>_<role>_cpu.txt, the whole process in <user>_<role>_cpu_all.txt. Two senders and
two receivers make a call in both directions.
It runs until its standard input closes or --seconds pass.
"""

import argparse
import os
import select
import statistics
import sys
import threading
import time
import wave

import gi
import numpy as np

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frame_code  # noqa: E402

WIDTH, HEIGHT, FPS = 640, 360, 15
TICK = os.sysconf("SC_CLK_TCK")


def now_ms():
    # GStreamer's system clock is the monotonic clock, the demo's timeline too.
    return time.monotonic() * 1000.0


def thread_times(skip):
    """(user, system) seconds of this process's threads, leaving out the thread ids in skip."""
    user = system = 0.0
    for tid in os.listdir("/proc/self/task"):
        if int(tid) in skip:
            continue
        try:
            with open("/proc/self/task/%s/stat" % tid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # the thread ended meanwhile
        user += int(fields[11]) / TICK
        system += int(fields[12]) / TICK
    return user, system


def start_time(stamps, rate):
    """When sample 0 passed, from (time ms, samples before) pairs of buffers that each
    passed when due: the median, so one late wake-up does not move it."""
    if not stamps:
        return None
    return statistics.median(t - offset * 1000.0 / rate for t, offset in stamps)


class Peer:
    def __init__(self, args):
        self.args = args
        self.python_threads = {threading.get_native_id()}
        self.stop = threading.Event()
        self.lines = []  # timeline rows
        self.lock = threading.Lock()

    def event(self, user, name, ms):
        with self.lock:
            self.lines.append("%s,%s,%.3f" % (user, name, ms))

    def run_pipeline(self, description, work, setup=None):
        Gst.init(None)
        self.pipeline = Gst.parse_launch(description)
        if setup:
            setup(self.pipeline)
        self.pipeline.set_state(Gst.State.PLAYING)
        playing = now_ms()
        threads = [threading.Thread(target=w, daemon=True) for w in work]
        for t in threads:
            t.start()
        bus = self.pipeline.get_bus()
        deadline = time.monotonic() + self.args.seconds
        error = None
        while time.monotonic() < deadline:
            msg = bus.timed_pop_filtered(50 * Gst.MSECOND, Gst.MessageType.ERROR | Gst.MessageType.EOS)
            if msg is not None:
                if msg.type == Gst.MessageType.ERROR:
                    error = msg.parse_error()[0].message
                break
            if select.select([sys.stdin], [], [], 0)[0] and not sys.stdin.read(1):
                break  # the parent closed our input: stop
        seconds = (now_ms() - playing) / 1000.0
        self.stop.set()
        for t in threads:
            t.join(timeout=2)
        gst_user, gst_system = thread_times(self.python_threads)
        all_user, all_system = thread_times(set())
        self.pipeline.set_state(Gst.State.NULL)
        return error, seconds, (gst_user, gst_system), (all_user, all_system)

    def finish(self, user, error, seconds, gst, everything, frames_name, header, rows):
        """Writes the side's frames, CPU and timeline; the exit status."""
        with open(os.path.join(self.args.out, frames_name), "w") as f:
            f.write("".join(line + "\n" for line in [header] + rows))
        self.write_cpu(user, seconds, gst, everything)
        if error:
            print("gst_peer %s: %s" % (self.args.role, error), file=sys.stderr)
            return 1
        return 0

    def write_cpu(self, user, seconds, gst, everything):
        side = "%s_%s" % (user, self.args.role)
        with open(os.path.join(self.args.out, "%s_cpu.txt" % side), "w") as f:
            f.write("%.3f %.3f %.3f\n" % (gst[0], gst[1], seconds))
        with open(os.path.join(self.args.out, "%s_cpu_all.txt" % side), "w") as f:
            f.write("%.3f %.3f %.3f\n" % (everything[0], everything[1], seconds))
        with open(os.path.join(self.args.out, "%s_timeline.csv" % side), "w") as f:
            f.write("".join(line + "\n" for line in self.lines))


def video_encoder(args):
    kbits = args.video_kbps
    if args.codec == "h264":
        return ("x264enc tune=zerolatency speed-preset=ultrafast bitrate=%d key-int-max=%d threads=1 ! "
                "video/x-h264,profile=constrained-baseline ! rtph264pay pt=97 config-interval=-1 mtu=1200" % (kbits, 10 * FPS))
    return ("vp8enc deadline=1 cpu-used=-6 end-usage=cbr target-bitrate=%d keyframe-max-dist=%d "
            "lag-in-frames=0 error-resilient=default threads=1 ! rtpvp8pay pt=97 mtu=1200" % (kbits * 1000, 10 * FPS))


def video_decoder(args):
    """The RTP caps of the video and the chain from the jitter buffer to the decoder."""
    if args.codec == "h264":
        return ("application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=97",
                "rtpjitterbuffer latency=%d ! rtph264depay ! avdec_h264 max-threads=1" % args.jitter_ms)
    return ("application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=97",
            "rtpjitterbuffer latency=%d ! rtpvp8depay ! vp8dec threads=1" % args.jitter_ms)


def send(args):
    peer = Peer(args)
    mic = []
    sent = []

    description = (
        "filesrc location=\"%s\" ! wavparse ! audioconvert ! audioresample ! "
        "audio/x-raw,rate=48000,channels=1 ! identity name=mic sync=true ! "
        "opusenc bitrate=%d frame-size=20 ! rtpopuspay pt=96 ! "
        "udpsink host=127.0.0.1 port=%d sync=false async=false "
        "appsrc name=cam is-live=true format=time do-timestamp=true "
        "caps=video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! %s ! "
        "udpsink host=127.0.0.1 port=%d sync=false async=false"
        % (args.speech, args.audio_kbps * 1000, args.audio_port, WIDTH, HEIGHT, FPS, video_encoder(args),
           args.video_port))

    # The identity hands each buffer on when the clock reaches it: the time it left,
    # less its timestamp (0 at the file's first sample), is when the file started.
    def on_mic(pad, info):
        pts = info.get_buffer().pts
        if pts != Gst.CLOCK_TIME_NONE:
            mic.append(now_ms() - pts / 1e6)
        return Gst.PadProbeReturn.OK

    def camera():
        peer.python_threads.add(threading.get_native_id())
        chroma = np.full(WIDTH * HEIGHT // 2, 128, dtype=np.uint8).tobytes()
        src = peer.pipeline.get_by_name("cam")
        start = time.monotonic()
        n = 0
        while not peer.stop.is_set():
            due = start + n / FPS
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            y = frame_code.picture(n, WIDTH, HEIGHT)
            t = now_ms()
            src.emit("push-buffer", Gst.Buffer.new_wrapped(y.tobytes() + chroma))
            sent.append((t, n))
            n += 1

    def setup(pipeline):
        pipeline.get_by_name("mic").get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, on_mic)

    error, seconds, gst, everything = peer.run_pipeline(description, [camera], setup)
    user = args.user or "a"
    if mic:
        # The median, so one late wake-up does not move it.
        peer.event(user, "mic_start", statistics.median(mic))
    return peer.finish(user, error, seconds, gst, everything, "%s_sent_frames.csv" % user,
                       "monotonic_ms,frame_number", ["%.3f,%d" % (t, n) for t, n in sent])


def receive(args):
    peer = Peer(args)
    user = args.user or "b"
    rendered = []
    audio = bytearray()
    speaker = []

    description = (
        "udpsrc address=127.0.0.1 port=%d caps=\"application/x-rtp,media=audio,clock-rate=48000,"
        "encoding-name=OPUS,payload=96\" ! rtpjitterbuffer latency=%d ! rtpopusdepay ! opusdec plc=true ! "
        "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=16000,channels=1 ! "
        "appsink name=speaker sync=true max-buffers=0 "
        "udpsrc address=127.0.0.1 port=%d caps=\"%s\" ! %s ! videoconvert ! video/x-raw,format=I420 ! "
        "appsink name=screen sync=true max-buffers=0"
        % ((args.audio_port, args.jitter_ms, args.video_port) + video_decoder(args)))

    def pull(name, handle):
        def loop():
            peer.python_threads.add(threading.get_native_id())
            sink = peer.pipeline.get_by_name(name)
            while not peer.stop.is_set():
                sample = sink.emit("try-pull-sample", 100 * Gst.MSECOND)
                if sample is not None:
                    handle(sample, now_ms())
        return loop

    def on_audio(sample, t):
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return
        if not speaker:
            peer.event(user, "first_audio_decoded", t)
        speaker.append((t, len(audio) // 2))
        audio.extend(info.data)
        buf.unmap(info)

    def on_video(sample, t):
        buf = sample.get_buffer()
        caps = sample.get_caps().get_structure(0)
        width, height = caps.get_value("width"), caps.get_value("height")
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return
        y = np.frombuffer(info.data, dtype=np.uint8, count=width * height).reshape(height, width)
        n = frame_code.read(y)
        buf.unmap(info)
        if not rendered:
            peer.event(user, "first_video_decoded", t)
        rendered.append((t, n))

    error, seconds, gst, everything = peer.run_pipeline(
        description, [pull("speaker", on_audio), pull("screen", on_video)])
    # The appsink hands a buffer on when it is due; a buffer pulled late would only
    # make the start look later, and the median leaves those out.
    start = start_time(speaker, 16000)
    if start is not None:
        peer.event(user, "speaker_start", start)
    with wave.open(os.path.join(args.out, "%s_received.wav" % user), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(bytes(audio))
    return peer.finish(user, error, seconds, gst, everything, "%s_rendered_frames.csv" % user,
                       "monotonic_ms,frame_number,psnr_db", ["%.3f,%d," % (t, n) for t, n in rendered])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("role", choices=("send", "receive"))
    parser.add_argument("--out", required=True)
    parser.add_argument("--speech")
    parser.add_argument("--user", choices=("a", "b"), help="whose side: the sender's (default a) or the "
                        "receiver's (default b)")
    parser.add_argument("--audio-port", type=int, required=True)
    parser.add_argument("--video-port", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=3600)
    parser.add_argument("--codec", choices=("vp8", "h264"), default="vp8")
    parser.add_argument("--audio-kbps", type=int, default=32)
    parser.add_argument("--video-kbps", type=int, default=400)
    parser.add_argument("--jitter-ms", type=int, default=50)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    return send(args) if args.role == "send" else receive(args)


if __name__ == "__main__":
    sys.exit(main())
