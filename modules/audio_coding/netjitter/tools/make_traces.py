#!/usr/bin/python3
"""Writes the seeded network traces of the receive-side system tests.

One CSV per trace in ../tests/traces/, a line per 20 ms frame:
  send_ms,arrival_ms     (arrival_ms is "lost" for a lost frame)
send_ms is the frame's media time on the sender's clock; arrival_ms the
receiver's clock. Every trace has a fixed seed, so the files are the same on
every run.

  T1  20 ms 95th-percentile jitter, no loss, 60 s
  T2  60 ms, 5 % random loss, 60 s
  T3  200 ms heavy-tailed, 10 % loss in bursts (mean 3), 60 s
  T4  120 ms, 20 % loss in bursts (mean 3), 60 s
  T5  40 ms, sender clock 1 % fast, 120 s
  T6  40 ms, sender clock 1 % slow, 120 s
  T7  30 ms, a 400 ms delay spike every 20 s, 140 s (six spikes)
  T8  20 ms, 5 % of the frames reordered (held 25-65 ms), 60 s

  /usr/bin/python3 make_traces.py [out_dir]
"""
import os
import sys

import numpy as np

BASE_MS = 40.0
FRAME_MS = 20


def exponential_jitter(rng, n, p95):
    # P95 of an exponential is 3 x its mean.
    return rng.exponential(p95 / 3.0, n)


def pareto_jitter(rng, n, p95):
    # Lomax with shape 2.5: P95 = scale * (0.05 ** (-1 / 2.5) - 1).
    shape = 2.5
    scale = p95 / (0.05 ** (-1.0 / shape) - 1)
    return scale * rng.pareto(shape, n)


def random_loss(rng, n, rate):
    return rng.random_sample(n) < rate


def burst_loss(rng, n, rate, mean_burst):
    # Two-state chain: a burst ends with 1 / mean_burst; starts so that the
    # long-run share of lost frames is |rate|.
    p_end = 1.0 / mean_burst
    p_start = rate * p_end / (1 - rate)
    lost = np.zeros(n, dtype=bool)
    bad = False
    draws = rng.random_sample(n)
    for i in range(n):
        bad = (draws[i] >= p_end) if bad else (draws[i] < p_start)
        lost[i] = bad
    return lost


def trace(name, seed, seconds, jitter, loss=None, clock=1.0, spike=None, reorder=0.0):
    rng = np.random.RandomState(seed)
    n = int(seconds * 1000 / FRAME_MS)
    send = np.arange(n) * FRAME_MS
    delay = BASE_MS + jitter(rng, n)
    # The sender's clock runs |clock| times as fast as the receiver's.
    send_real = send / clock
    if spike:
        every_ms, height_ms = spike
        for start in range(every_ms, int(send_real[-1]), every_ms):
            inside = (send_real >= start) & (send_real < start + height_ms)
            # Everything sent during the spike arrives together at its end.
            delay[inside] = np.maximum(delay[inside], start + height_ms + BASE_MS - send_real[inside])
    if reorder:
        held = rng.random_sample(n) < reorder
        delay[held] += rng.uniform(25, 65, held.sum())
    arrival = send_real + delay
    lost = loss(rng, n) if loss else np.zeros(n, dtype=bool)
    return name, send, send_real, arrival, lost


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'tests', 'traces')
    os.makedirs(out, exist_ok=True)
    traces = [
        trace('T1', 1, 60, lambda r, n: exponential_jitter(r, n, 20)),
        trace('T2', 2, 60, lambda r, n: exponential_jitter(r, n, 60), lambda r, n: random_loss(r, n, 0.05)),
        trace('T3', 3, 60, lambda r, n: pareto_jitter(r, n, 200), lambda r, n: burst_loss(r, n, 0.10, 3)),
        trace('T4', 4, 60, lambda r, n: exponential_jitter(r, n, 120), lambda r, n: burst_loss(r, n, 0.20, 3)),
        trace('T5', 5, 120, lambda r, n: exponential_jitter(r, n, 40), clock=1.01),
        trace('T6', 6, 120, lambda r, n: exponential_jitter(r, n, 40), clock=0.99),
        trace('T7', 7, 140, lambda r, n: exponential_jitter(r, n, 30), spike=(20000, 400)),
        trace('T8', 8, 60, lambda r, n: exponential_jitter(r, n, 20), reorder=0.05),
    ]
    for name, send, send_real, arrival, lost in traces:
        with open(os.path.join(out, name + '.csv'), 'w') as f:
            f.write('send_ms,arrival_ms\n')
            for s, a, l in zip(send, arrival, lost):
                f.write('%d,%s\n' % (s, 'lost' if l else '%.1f' % a))
        delays = (arrival - send_real)[~lost]
        print('%s: %d frames, %.1f %% lost, P95 jitter %.1f ms' % (
            name, len(send), 100.0 * lost.mean(), np.percentile(delays - delays.min(), 95)))


if __name__ == '__main__':
    main()
