#!/usr/bin/python3
"""Reference model of the conference mixer's low-power mode (no limiter).

Reads the blocks a test fed the mixer and writes the mix the mixer must have
made, bit for bit. Input (little-endian): u32 block length, u32 block count,
then per block a u32 event count, each event (i32 uid, u8 kind: 0 frame,
1 leave) and for frames the samples (int16 x block length), u8 voice active
and f32 noise level; the blocks' Process follows their events. Output: the
int16 mix of every block.

    mix_reference.py INPUT OUTPUT
"""
import struct
import sys

import numpy as np

F32 = np.float32
RAMP = np.array([round(i / 79, 4) for i in range(80)], dtype=np.float32)
MAX_MIXED = 3


def sat16(v):
    return np.clip(v, -32768, 32767).astype(np.int16)


def energy(samples):
    q = np.trunc(samples.astype(np.int64) / 10).astype(np.int64)
    return int(np.sum(q * q))


def scale(samples, factors):
    return np.trunc(samples.astype(np.float32) * factors).astype(np.int32).astype(np.int16)


def ramp_in(s):
    s = s.copy()
    if len(s) >= 80:
        s[:80] = scale(s[:80], RAMP)
    return s


def ramp_out(s):
    s = s.copy()
    if len(s) >= 80:
        s[:80] = scale(s[:80], RAMP[::-1])
        s[80:] = 0
    return s


class Participant:
    def __init__(self, uid):
        self.uid = uid
        self.frame = None
        self.vad = False
        self.noise = F32(0)
        self.new = False
        self.was_mixed = False


def add_into(mixed, frame):
    if mixed is None:
        return frame.copy()
    return sat16(mixed.astype(np.int32) + frame.astype(np.int32))


def mix_frames(mixed, frame, weight):
    f = (frame.astype(np.int16) >> 1).astype(np.int16)
    f = np.trunc(f.astype(np.float32) * F32(weight)).astype(np.int32).astype(np.int16)
    return add_into(mixed, f)


def process(participants, block_length):
    active, was, notmixed, ramp_outs = [], [], [], []
    mixed_set = set()
    limit = MAX_MIXED
    for p in participants:
        if not p.new:
            continue
        p.new = False
        frame = p.frame.copy()
        if p.vad:
            if not p.was_mixed:
                frame = ramp_in(frame)
            if len(active) < limit:
                active.insert(0, (frame, p))
                mixed_set.add(p.uid)
                continue
            e = energy(frame)
            lowest, lowest_e = None, e
            for i, (f, q) in enumerate(active):
                fe = energy(f)
                if fe < lowest_e:
                    lowest, lowest_e = i, fe
            if lowest is not None:
                rf, rq = active[lowest]
                mixed_set.discard(rq.uid)
                active[lowest] = (frame, p)
                mixed_set.add(p.uid)
                if rq.was_mixed:
                    ramp_outs.append(ramp_out(rf))
            elif p.was_mixed:
                ramp_outs.append(ramp_out(frame))
        elif p.was_mixed:
            was.append((frame, p))
        elif len(active) + len(was) + len(notmixed) < limit:
            notmixed.append((ramp_in(frame), p))
    mix = list(active)
    for group in (was, notmixed):
        for f, q in group:
            if len(mix) < limit:
                mix.append((f, q))
                mixed_set.add(q.uid)
    for p in participants:
        p.was_mixed = p.uid in mixed_set

    to_mix = min(len(participants), MAX_MIXED)
    out = None
    if mix:
        if to_mix == 1:
            out = mix[0][0].copy()
        else:
            noises = [q.noise for _, q in mix]
            s = F32(0)
            top = F32(-1)
            for b in noises:
                s = F32(s + b)
                top = max(top, b)
            cap = max(F32(top * F32(1.1)), F32(8.0))
            s = min(s, cap)
            flat = not (s > 0)
            w_max = F32(-1)
            if not flat:
                for b in noises:
                    w_max = max(w_max, F32(F32(1) - F32(b / s)))
            w_max = F32(w_max + F32(0.0001))
            for f, q in mix:
                w = F32(1) if flat else max(F32(0.01), F32(F32(F32(1) - F32(q.noise / s)) / w_max))
                out = mix_frames(out, f, w)
    for f in ramp_outs:
        out = f.copy() if to_mix == 1 else mix_frames(out, f, F32(1))
    if out is None:
        return np.zeros(block_length, dtype=np.int16)
    if to_mix >= 2:
        out = sat16(out.astype(np.int32) * 2)
    return out


def main():
    data = open(sys.argv[1], 'rb').read()
    pos = 0

    def take(fmt):
        nonlocal pos
        v = struct.unpack_from('<' + fmt, data, pos)
        pos += struct.calcsize('<' + fmt)
        return v

    block_length, blocks = take('II')
    participants = []
    out = []
    for _ in range(blocks):
        (events,) = take('I')
        for _ in range(events):
            uid, kind = take('iB')
            if kind == 1:
                for i, p in enumerate(participants):
                    if p.uid == uid:
                        del participants[i]
                        break
                continue
            samples = np.frombuffer(data, dtype='<i2', count=block_length, offset=pos).copy()
            pos += 2 * block_length
            vad, noise = take('Bf')
            p = next((q for q in participants if q.uid == uid), None)
            if p is None:
                p = Participant(uid)
                participants.append(p)
            p.frame, p.vad, p.noise, p.new = samples, bool(vad), F32(noise), True
        out.append(process(participants, block_length))
    np.concatenate(out).astype('<i2').tofile(sys.argv[2])


if __name__ == '__main__':
    main()
