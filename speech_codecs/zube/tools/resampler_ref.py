#!/usr/bin/env python3
"""Independent reference of two bit-exact paths of the ZUBE resampler, in
plain Python integers, and the generator of their golden vectors:

    /usr/bin/python3 speech_codecs/zube/tools/resampler_ref.py \
        > speech_codecs/tests/zube_resampler_golden.h

- 8000 -> 16000 Hz: the high-quality up-by-2 (two cascaded first-order
  all-pass sections per output phase, coefficients 4280, -31809 and 16295,
  -11521) and its output section (7864, -3604, 13107, output scale 28508).
- 44100 -> 16000 Hz: the ARMA4 anti-alias filter (160/441 table) and the
  6-tap fractional interpolator of the 144-phase table.
- 8000 -> 12000 Hz: the high-quality up-by-2 inside the fractional path.

The long tables (ARMA4, the 144-phase interpolator) are read from the
checked-in zube_resampler_tables.c, which design_resampler.py writes.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixed_ref import rround, sat16, smulwb, w32  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, "..", "core", "zube_resampler_tables.c")


def c_table(text, name):
    m = re.search(re.escape(name) + r"\[[^=]*=\s*\{(.*?)\};", text, re.S)
    return [int(v) for v in re.findall(r"-?\d+", m.group(1))]


def allpass_section(state, idx, x, c):
    """(a + z^-1) / (1 + a z^-1) with a = c / 65536 (c >= 0) or 1 + c / 65536."""
    y = w32(x - state[idx])
    d = smulwb(y, c) if c >= 0 else w32(y + smulwb(y, c))
    out = w32(state[idx] + d)
    state[idx] = w32(x + d)
    return out


def up2_hq(x, state):
    """state: 4 all-pass values, the section's previous input, its two
    previous outputs."""
    b, a1, a2, scale = 13107, 7864, -3604, 28508
    out = []

    def section(v):
        prev = state[4]
        d = w32(v - prev)
        # Zero: prev + (0.5 + b / 32768) (v - prev).
        w = w32(prev + (d >> 1) + smulwb(w32(d * 2), b))
        # Poles: + a1 / 32768 w[-1] + a2 / 32768 w[-2].
        w = w32(w + smulwb(w32(state[5] * 2), a1))
        w = w32(w + smulwb(w32(state[6] * 2), a2))
        state[4], state[6], state[5] = v, state[5], w
        return sat16(rround(smulwb(w, scale), 9))

    for s in x:
        v = s * 1024
        e = allpass_section(state, 1, allpass_section(state, 0, v, 4280), -31809)
        o = allpass_section(state, 3, allpass_section(state, 2, v, 16295), -11521)
        out += [section(e), section(o)]
    return out


def arma4(x, c, state):
    """Input gain c[6] (Q16) to Q8, two transposed direct-form sections
    (1 + b z^-1 + z^-2) / (1 - a1 z^-1 - a2 z^-2) with (a1, a2, b) Q14."""
    out = []
    for s in x:
        u = smulwb(w32(s * 256), c[6])
        for k in range(2):
            a1, a2, b = c[3 * k:3 * k + 3]
            y = w32(u + state[2 * k])
            state[2 * k] = w32(state[2 * k + 1] + smulwb(w32(u * 4), b) + smulwb(w32(y * 4), a1))
            state[2 * k + 1] = w32(u + smulwb(w32(y * 4), a2))
            u = y
        out.append(sat16(rround(u, 8)))
    return out


def inv_ratio_q16(fin, fout):
    """Smallest x >= 4 ((fin << 14) / fout) with x fout / 65536 >= fin; fin
    already carries the internal up-by-2."""
    x = 4 * ((fin << 14) // fout)
    while (x * fout) >> 16 < fin:  # SMULWW of these positive values
        x += 1
    return x


def iir_frac(x, prefilter, up2x, frac, fin, fout, batch):
    """Batches of `batch` inputs through the prefilter (which keeps its own
    state); each batch restarts the phase at 0 and keeps the last 6 filtered
    values as the interpolator's history."""
    inv = inv_ratio_q16(fin << up2x, fout)
    hist = [0] * 6
    out = []
    for pos in range(0, len(x), batch):
        buf = hist + prefilter(x[pos:pos + batch])
        n = len(buf) - 6
        index = 0
        while index < n << 16:
            b = buf[index >> 16:(index >> 16) + 6]
            ph = ((index & 0xFFFF) * 144) >> 16
            p, m = frac[ph], frac[143 - ph]
            acc = b[0] * p[0] + b[1] * p[1] + b[2] * p[2] + b[3] * m[2] + b[4] * m[1] + b[5] * m[0]
            out.append(sat16(rround(acc, 15)))
            index += inv
        hist = buf[n:]
    return out


def test_signal(n, seed, rate):
    """A loud chirp-like tone mix with noise and a few full-scale clips, so
    that the saturation of every stage is reached."""
    import math
    rng = seed
    x = []
    for k in range(n):
        rng = (rng * 1103515245 + 12345) & 0x7FFFFFFF
        noise = (rng >> 16) - 16384
        v = 14000 * math.sin(2 * math.pi * (300 + 4 * k) * k / rate) + 0.6 * noise
        if k % 97 in (50, 51):
            v = 32767 if (k // 97) % 2 else -32768
        x.append(max(-32768, min(32767, int(round(v)))))
    return x


def carr(name, values):
    lines = []
    for i in range(0, len(values), 16):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + 16]) + ",")
    return "static const int16_t %s[%d] = {\n%s\n};" % (name, len(values), "\n".join(lines))


def main():
    text = open(TABLES).read()
    frac_flat = c_table(text, "ZUBE_resampler_frac_FIR_144")
    frac = [frac_flat[3 * p:3 * p + 3] for p in range(144)]
    arma160 = c_table(text, "ZUBE_Resampler_160_441_ARMA4_COEFS")

    up_in = test_signal(480, 7, 8000)
    st = [0] * 7
    up_out = up2_hq(up_in, st)  # batches do not matter: a sample-by-sample filter

    dn_in = test_signal(882 * 2, 11, 44100)
    st4 = [0] * 4
    dn_out = iir_frac(dn_in, lambda v: arma4(v, arma160, st4), 0, frac, 44100, 16000, 441)

    fr_in = test_signal(480, 13, 8000)
    st7 = [0] * 7
    fr_out = iir_frac(fr_in, lambda v: up2_hq(v, st7), 1, frac, 8000, 12000, 80)

    out = ["// Generated by speech_codecs/zube/tools/resampler_ref.py; do not edit.",
           "#ifndef SPEECH_CODECS_TESTS_ZUBE_RESAMPLER_GOLDEN_H_",
           "#define SPEECH_CODECS_TESTS_ZUBE_RESAMPLER_GOLDEN_H_",
           "#include <cstdint>",
           "",
           "namespace zube_resampler_golden {",
           "",
           "// 8000 -> 16000 Hz (high-quality up-by-2 and its output section).",
           carr("kUp2In", up_in),
           carr("kUp2Out", up_out),
           "",
           "// 44100 -> 16000 Hz (ARMA4 160/441 and the fractional interpolator).",
           carr("kArma4In", dn_in),
           carr("kArma4Out", dn_out),
           "",
           "// 8000 -> 12000 Hz (high-quality up-by-2 and the fractional interpolator).",
           carr("kFracIn", fr_in),
           carr("kFracOut", fr_out),
           "",
           "}  // namespace zube_resampler_golden",
           "",
           "#endif  // SPEECH_CODECS_TESTS_ZUBE_RESAMPLER_GOLDEN_H_"]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
