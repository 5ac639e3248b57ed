#!/usr/bin/python3
"""Records a PulseAudio user's side of a demo call for the analysis.

    /usr/bin/python3 scripts/demo/record_pulse.py SENT.wav RECEIVED.wav EVENTS.csv [--source NAME --sink NAME]

SENT.wav is what the server's default source (the user's microphone) heard,
RECEIVED.wav what its default sink (the user's speaker) played, read from the
sink's monitor; both 16 kHz mono 16-bit. --source and --sink name a user's own
source and the monitor of its own sink instead. EVENTS.csv gets mic_start and
speaker_start, the CLOCK_MONOTONIC milliseconds of each recording's first
sample, as the hosts' own events are timed. Runs until SIGTERM or SIGINT,
then writes the files. The server is the one the environment names.
"""

import argparse
import os
import signal
import subprocess
import sys
import threading
import time
import wave

RATE = 16000
# A parec read blocks until this many bytes came: 20 ms.
CHUNK = RATE * 2 // 50


def record(device, chunks, started, key, stop):
    proc = subprocess.Popen(["parec", "--device=" + device, "--format=s16le", "--rate=%d" % RATE,
                             "--channels=1", "--latency-msec=20"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    first = True
    try:
        while not stop.is_set():
            data = proc.stdout.read(CHUNK)
            if not data:
                break
            if first:
                # The first chunk's last sample arrives now: its first one came
                # the chunk's length earlier.
                started[key] = time.monotonic() * 1000 - len(data) / 2 * 1000 / RATE
                first = False
            chunks.append(data)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            proc.kill()


def write_wav(path, chunks):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(chunks))


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().split("\n")[0])
    parser.add_argument("sent")
    parser.add_argument("received")
    parser.add_argument("events")
    parser.add_argument("--source", default="@DEFAULT_SOURCE@", help="the microphone to record")
    parser.add_argument("--sink", default="@DEFAULT_MONITOR@", help="the speaker's monitor to record")
    args = parser.parse_args()
    sent_path, received_path, events_path = args.sent, args.received, args.events
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    started, sent, received = {}, [], []
    threads = [threading.Thread(target=record, args=(args.source, sent, started, "mic_start", stop)),
               threading.Thread(target=record, args=(args.sink, received, started, "speaker_start", stop))]
    for t in threads:
        t.daemon = True
        t.start()
    while not stop.is_set() and any(t.is_alive() for t in threads):
        stop.wait(0.1)
    stop.set()
    for t in threads:
        t.join(timeout=3)
    write_wav(sent_path, list(sent))
    write_wav(received_path, list(received))
    with open(events_path, "w") as f:
        f.write("event,monotonic_ms,detail\n")
        for key in ("mic_start", "speaker_start"):
            if key in started:
                f.write("%s,%d,pulse\n" % (key, round(started[key])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
