#!/usr/bin/python3
"""Independent reference of the iLBC frame layout and LPC conversions.

Written from the codec's documents, not from the C sources: the frame is
built as three lists of bits (one per class) and the fixed-point recurrences
run on Python integers, wrapped or saturated where the C code stores a value.
It prints the C++ header of golden vectors the tests compare the library with:

    /usr/bin/python3 ilbc_ref.py > ../../tests/ilbc_golden_vectors.h

The inputs come from the same linear congruential generator as the tests
(common_audio/tests/golden_vectors.h).
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "common_audio", "tools"))
import spl_reference as spl  # noqa: E402  our reference of the shared kernels

M32 = 0xFFFFFFFF


class Lcg:
    def __init__(self, seed):
        self.s = seed & M32

    def next(self):
        self.s = (self.s * 1664525 + 1013904223) & M32
        return self.s

    def below(self, n):
        return (self.next() >> 8) % n


def w16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def w32(v):
    v &= M32
    return v - (1 << 32) if v & 0x80000000 else v


def sat(v, bits):
    hi = (1 << (bits - 1)) - 1
    return max(-hi - 1, min(hi, v))


# ---------------------------------------------------------------- layout ----

def cb_widths(segment):
    if segment == 0:
        return [7, 7, 7]
    if segment == 1:
        return [8, 7, 7]
    return [8, 8, 8]


GAIN_WIDTHS = [5, 4, 3]


def mode_facts(mode):
    if mode == 20:
        return dict(lsf=[6, 7, 7], start=2, state=57, segs=3, c1=19, c2=7, words=19)
    return dict(lsf=[6, 7, 7, 6, 7, 7], start=3, state=58, segs=5, c1=14, c2=38, words=25)


def bits_of(value, width):
    return [(value >> b) & 1 for b in range(width - 1, -1, -1)]


def cb_sequence(rec, m):
    """(name, index, bit) of every codebook and gain bit in class order."""
    seq = []
    for s in range(3):
        for k in range(m["segs"]):
            i = 3 * k + s
            for b in range(GAIN_WIDTHS[s] - 1, -1, -1):
                seq.append(("gain", i, b))
            for b in range(cb_widths(k)[s] - 1, -1, -1):
                seq.append(("cb", i, b))
    return seq


def frame_bits(m):
    """The frame as a list of (field, index, bit) in stream order."""
    c1, c2, c3 = [], [], []
    for i, w in enumerate(m["lsf"]):
        c1 += [("lsf", i, b) for b in range(w - 1, -1, -1)]
    c1 += [("start", 0, b) for b in range(m["start"] - 1, -1, -1)]
    c1 += [("first", 0, 0)]
    c1 += [("scale", 0, b) for b in range(5, -1, -1)]
    seq = cb_sequence(None, m)
    c1 += seq[:m["c1"]]
    c2 += [("state", i, 2) for i in range(m["state"])]
    c2 += seq[m["c1"]:m["c1"] + m["c2"]]
    c3 += [("state", i, b) for i in range(m["state"]) for b in (1, 0)]
    c3 += seq[m["c1"] + m["c2"]:]
    return c1, c2, c3


def get_field(rec, name, i):
    return {"lsf": rec["lsf"], "cb": rec["cb"], "gain": rec["gain"], "state": rec["state"],
            "start": [rec["start"]], "first": [rec["first"]], "scale": [rec["scale"]]}[name][i]


def pack(rec, mode):
    m = mode_facts(mode)
    c1, c2, c3 = frame_bits(m)
    stream = [((get_field(rec, n, i) & 0xFFFF) >> b) & 1 for (n, i, b) in c1 + c2 + c3]
    stream.append(0)  # spare
    assert len(stream) == 16 * m["words"]
    return [int("".join(str(x) for x in stream[16 * w:16 * w + 16]), 2) for w in range(m["words"])]


def empty_record():
    return {"lsf": [0] * 6, "cb": [0] * 15, "gain": [0] * 15, "state": [0] * 58,
            "start": 0, "first": 0, "scale": 0}


def unpack(words, mode):
    m = mode_facts(mode)
    rec = empty_record()
    stream = []
    for w in words[:m["words"]]:
        stream += bits_of(w, 16)
    c1, c2, c3 = frame_bits(m)
    for pos, (n, i, b) in enumerate(c1 + c2 + c3):
        bit = stream[pos]
        if n in ("start", "first", "scale"):
            key = {"start": "start", "first": "first", "scale": "scale"}[n]
            rec[key] |= bit << b
        else:
            rec[n][i] |= bit << b
    return rec, stream[-1]


def record_values(rec):
    return (rec["lsf"] + rec["cb"] + rec["gain"] + [rec["scale"], rec["first"]] + rec["state"]
            + [rec["start"]])


def random_record(g, mode):
    m = mode_facts(mode)
    rec = empty_record()
    for i, w in enumerate(m["lsf"]):
        rec["lsf"][i] = g.below(1 << w)
    for k in range(m["segs"]):
        for s in range(3):
            rec["cb"][3 * k + s] = g.below(1 << cb_widths(k)[s])
            rec["gain"][3 * k + s] = g.below(1 << GAIN_WIDTHS[s])
    rec["scale"] = g.below(64)
    rec["first"] = g.below(2)
    for i in range(m["state"]):
        rec["state"][i] = g.below(8)
    rec["start"] = g.below(1 << m["start"])
    return rec


# ------------------------------------------------------------ LPC tables ----

KCOS = [32767] + [int(math.floor(32768 * math.cos(math.pi * k / 64) + 0.5)) for k in range(1, 64)]
_cd = [-632, -1893, -3150, -4399, -5638, -6863, -8072, -9261, -10428, -11570, -12684, -13767,
       -14817, -15832, -16808, -17744, -18637, -19486, -20287, -21039, -21741, -22390, -22986,
       -23526, -24009, -24435, -24801, -25108, -25354, -25540, -25664, -25726]
KCOSDER = _cd + _cd[::-1]
_g = [32760, 32723, 32588, 32364, 32051, 31651, 31164, 30591, 29935, 29196, 28377, 27481, 26509,
      25465, 24351, 23170, 21926, 20621, 19260, 17846, 16384, 14876, 13327, 11743, 10125, 8480,
      6812, 5126, 3425, 1714, 0]
KGRID = _g + [-v for v in _g[:30][::-1]]
_ad = [-26887, -8812, -5323, -3813, -2979, -2444, -2081, -1811, -1608, -1450, -1322, -1219,
       -1132, -1059, -998, -946, -901, -861, -827, -797, -772, -750, -730, -713, -699, -687,
       -677, -668, -662, -657, -654, -652]
KACOSDER = _ad + _ad[::-1]
KLSPMEAN = [31476, 29565, 25819, 18725, 10276, 1236, -9049, -17600, -25884, -30618]


def norm32(v):
    if v == 0:
        return 0
    if v < 0:
        v = ~v
    if v == 0:
        return 31
    return 31 - v.bit_length()


def split(v):
    hi = v >> 16
    return hi, (v - hi * 65536) >> 1


def chebyshev(x, f):
    b2 = 16777216
    b1 = w32(x * 1024 + f[1] * 16384)
    for i in (2, 3, 4):
        hi, lo = split(b1)
        t = w32((hi * x + ((lo * x) >> 15)) * 4)
        t = w32(t - b2 + f[i] * 16384)
        b2, b1 = b1, t
    hi, lo = split(b1)
    t = w32(hi * x * 2 + ((lo * x) >> 15) * 2 - b2 + f[5] * 8192)
    if t > 33553408:
        return 32767
    if t < -33554432:
        return -32768
    return t >> 10


def div32_16(num, den):
    if den == 0:
        return 0x7FFFFFFF
    q = abs(num) // abs(den)
    return q if (num >= 0) == (den >= 0) else -q


def poly2lsp(a, fallback):
    f1, f2 = [1024], [1024]
    for i in range(5):
        f1.append(w16(((a[i + 1] + a[10 - i]) >> 2) - f1[i]))
        f2.append(w16(((a[i + 1] - a[10 - i]) >> 2) + f2[i]))
    polys = [f1, f2]
    sel = 0
    roots = []
    xl = KGRID[0]
    yl = chebyshev(xl, polys[sel])
    j = 1
    while j < 60 and len(roots) < 10:
        xh, yh = xl, yl
        xl = KGRID[j]
        yl = chebyshev(xl, polys[sel])
        j += 1
        if yl * yh > 0:
            continue
        for _ in range(4):
            xm = (xl >> 1) + (xh >> 1)
            ym = chebyshev(xm, polys[sel])
            if yl * ym <= 0:
                xh, yh = xm, ym
            else:
                xl, yl = xm, ym
        x = xh - xl
        y = yh - yl
        if y == 0:
            root = xl
        else:
            sign = y
            y = abs(y)
            s = norm32(y) - 16
            y = y << s if s >= 0 else y >> -s
            q = div32_16(536838144, y)
            t = (x * q) >> (19 - s)
            if sign < 0:
                t = -t
            root = min(max(xl - ((yl * t) >> 10), xl), xh)
        roots.append(root)
        if len(roots) < 10:
            xl = root
            sel ^= 1
            yl = chebyshev(xl, polys[sel])
    return roots if len(roots) == 10 else list(fallback)


def lsp2lsf(lsp, count=10):
    out = list(lsp)
    k = 63
    for n in range(min(count, 10)):
        i = 9 - n
        while KCOS[k] < lsp[i] and k > 0:
            k -= 1
        d = lsp[i] - KCOS[k]
        freq = w16(k * 512 + ((KACOSDER[k] * d) >> 11))
        out[i] = w16((freq * 25736) >> 15)
    return out


def lsf2lsp(lsf):
    out = []
    for v in lsf:
        freq = w16((v * 20861) >> 15)
        k = min(63, max(0, freq >> 8))
        out.append(w16(KCOS[k] + ((KCOSDER[k] * (freq & 255)) >> 12)))
    return out


def get_lsp_poly(l5):
    """Product over five LSP values (Q15) of (1 - 2 l z^-1 + z^-2), Q24."""
    f = [16777216, -1024 * l5[0], 0, 0, 0, 0]
    for i in range(2, 6):
        l = l5[i - 1]
        f[i] = f[i - 2]
        for j in range(i, 1, -1):
            hi, lo = split(f[j - 1])
            f[j] = sat(f[j] + f[j - 2] - (hi * l + ((lo * l) >> 15)) * 4, 32)
        f[1] = sat(f[1] - l * 1024, 32)
    return f


def lsf2poly(lsf):
    lsp = lsf2lsp(lsf)
    f1 = get_lsp_poly(lsp[0::2])
    f2 = get_lsp_poly(lsp[1::2])
    for i in range(5, 0, -1):
        f1[i] = sat(f1[i] + f1[i - 1], 32)
        f2[i] = sat(f2[i] - f2[i - 1], 32)
    a = [4096] + [0] * 10
    for i in range(1, 6):
        a[i] = sat((f1[i] + f2[i] + 4096) >> 13, 16)
        a[11 - i] = sat((f1[i] - f2[i] + 4096) >> 13, 16)
    return a


def poly2lsf(a):
    return lsp2lsf(poly2lsp(a, KLSPMEAN))


def lsf_check(v, dim, count):
    v = list(v)
    changed = 0
    for _ in range(2):
        for n in range(count):
            for k in range(n * dim, n * dim + dim - 1):
                if v[k + 1] - v[k] < 319:
                    if v[k + 1] < v[k]:
                        v[k + 1] = sat(v[k] + 160, 16)
                    else:
                        v[k] = sat(v[k] - 160, 16)
                        v[k + 1] = sat(v[k + 1] + 160, 16)
                    changed = 1
                if v[k] < 82:
                    v[k], changed = 82, 1
                elif v[k] > 25723:
                    v[k], changed = 25723, 1
    return v, changed


def interpolate(in1, in2, coef):
    return [(x * coef + y * (16384 - coef) + 8192) >> 14 for x, y in zip(in1, in2)]


def bw_expand(v, chirp):
    return [v[0]] + [(v[i] * chirp[i] + 16384) >> 15 for i in range(1, len(v))]


# ----------------------------------------------------------- LPC analysis ----

LPC_WIN = [int(math.floor(32768 * 0.5 * (1 - math.cos(2 * math.pi * (n + 1) / 241)) + 0.5))
           for n in range(240)]
LPC_ASYM_WIN = ([min(32767, int(math.floor(32768 * math.sin(math.pi * (n + 1) / 441) ** 2 + 0.5)))
                 for n in range(220)] + [32767] +
                [int(math.floor(32768 * math.cos(2 * math.pi * (n - 220) / 80) + 0.5))
                 for n in range(221, 240)])
LAG_WIN = [2147483647, 2144885453, 2137754373, 2125918626, 2109459810, 2088483140, 2063130336,
           2033564590, 1999977009, 1962580174, 1921610283]
CHIRP_SYNT = [32767, 29573, 26690, 24087, 21739, 19619, 17707, 15980, 14422, 13016, 11747]
CHIRP_WEIGHT = [32767, 13835, 5841, 2466, 1041, 440, 186, 78, 33, 14, 6]
WEIGHT20 = [12288, 8192, 4096, 0]
WEIGHT30 = [8192, 16384, 10923, 5461, 0, 0]


def window32w32(x, w):
    n = norm32(x[0])
    out = []
    for v, y in zip(x, w):
        v = sat(v << n, 32)
        xh, xl = v >> 16, (v & 0xFFFF) >> 1
        yh, yl = y >> 16, (y & 0xFFFF) >> 1
        out.append(w32(2 * xh * yh + ((xl * yh) >> 14) + ((xh * yl) >> 14)) >> n)
    return out


class LpcState:
    def __init__(self, mode):
        self.mode = mode
        self.block = 160 if mode == 20 else 240
        self.sets = 1 if mode == 20 else 2
        self.buf = [0] * 300
        self.lsf_old = [2308, 3652, 5434, 7885, 10255, 12559, 15160, 17513, 20328, 22752]
        self.lsf_deq_old = list(self.lsf_old)


def simple_lpc_analysis(st, frame):
    st.buf[300 - st.block:] = list(frame)
    lsf = []
    for k in range(st.sets):
        if k < st.sets - 1:
            x = spl.elementwise_mult(st.buf[:240], LPC_WIN, 15)
        else:
            x = spl.elementwise_mult(st.buf[60:], LPC_ASYM_WIN, 15)
        r, _ = spl.auto_correlation(x, 10)
        r = window32w32(r, LAG_WIN)
        ok, a, _ = spl.levinson(r, 10)
        if not ok:
            a = [4096] + [0] * 10
        lsf += poly2lsf(bw_expand(a, CHIRP_SYNT))
    st.buf = st.buf[st.block:] + st.buf[300 - st.block:]
    return lsf


def vq(cb, target, dim):
    best, best_d = 0, None
    for j in range(len(cb) // dim):
        d = sum(w16(t - c) ** 2 for t, c in zip(target, cb[j * dim:j * dim + dim]))
        if best_d is None or d < best_d:
            best, best_d = j, d
    return cb[best * dim:best * dim + dim], best


def split_vq(lsf, cb, dims=(3, 3, 4), sizes=(64, 128, 128)):
    out, idx, at, off = [], [], 0, 0
    for dim, size in zip(dims, sizes):
        q, i = vq(cb[off:off + dim * size], lsf[at:at + dim], dim)
        out += q
        idx.append(i)
        at += dim
        off += dim * size
    return out, idx


def mix_poly(first, second, coef):
    return lsf2poly(interpolate(first, second, coef))


def pairs(mode, old, sets):
    if mode == 30:
        return [(old if i == 0 else sets[:10], sets[:10] if i == 0 else sets[10:20], WEIGHT30[i])
                for i in range(6)]
    return [(old, sets[:10], WEIGHT20[i]) for i in range(4)]


def simple_interpolate_lsf(st, lsf, lsf_deq):
    synth, weight = [], []
    for f, s, c in pairs(st.mode, st.lsf_deq_old, lsf_deq):
        synth += mix_poly(f, s, c)
    for f, s, c in pairs(st.mode, st.lsf_old, lsf):
        weight += bw_expand(mix_poly(f, s, c), CHIRP_WEIGHT)
    last = 10 if st.mode == 30 else 0
    st.lsf_old = lsf[last:last + 10]
    st.lsf_deq_old = lsf_deq[last:last + 10]
    return synth, weight


def decoder_interpolate(st, lsf_deq):
    synth = []
    for f, s, c in pairs(st.mode, st.lsf_deq_old, lsf_deq):
        synth += mix_poly(f, s, c)
    last = 10 if st.mode == 30 else 0
    st.lsf_deq_old = lsf_deq[last:last + 10]
    return synth


_LSF_CB = []


def load_lsf_cb():
    """The trained codebook as the C source holds it (train_lsf_codebook.py)."""
    if _LSF_CB:
        return _LSF_CB[0]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsf_codebook.c")
    text = open(path).read()
    body = text[text.index("{") + 1:text.index("};")]
    body = "\n".join(line.split("/*")[0] for line in body.splitlines())
    cb = [int(v) for v in body.replace(",", " ").split()]
    assert len(cb) == 1088, len(cb)
    _LSF_CB.append(cb)
    return cb


def simple_lsf_q(lsf, sets, cb):
    q, idx = [], []
    for k in range(sets):
        qk, ik = split_vq(lsf[10 * k:10 * k + 10], cb)
        q += qk
        idx += ik
    return q, idx


def simple_lsf_deq(idx, sets, cb):
    out = []
    for k in range(sets):
        off = 0
        for s, (dim, size) in enumerate(zip((3, 3, 4), (64, 128, 128))):
            i = min(max(idx[3 * k + s], 0), size - 1)
            out += cb[off + i * dim:off + i * dim + dim]
            off += dim * size
    return out


def lpc_encode(st, frame, cb):
    lsf = simple_lpc_analysis(st, frame)
    q, idx = simple_lsf_q(lsf, st.sets, cb)
    assert simple_lsf_deq(idx, st.sets, cb) == q
    q = lsf_check(q, 10, st.sets)[0]
    synth, weight = simple_interpolate_lsf(st, lsf, q)
    return synth, weight, idx


# ------------------------------------------------------------ start state ----

START_ENRG_WIN = [1638, 1843, 2048, 1843, 1638]
STATE_SQ3 = [-30473, -17838, -9257, -2537, 3639, 10893, 19958, 32636]
CHOOSE_FRG_QUANT = [
    118, 163, 222, 305, 425, 604, 851, 1174, 1617, 2222, 3080, 4191, 5525, 7215, 9193, 11540,
    14397, 17604, 21204, 25209, 29863, 35720, 42531, 50375, 59162, 68845, 80108, 93754, 110326,
    129488, 150654, 174328, 201962, 233195, 267843, 308239, 354503, 405988, 464251, 531550,
    608652, 697516, 802526, 928793, 1080145, 1258120, 1481106, 1760881, 2111111, 2546619,
    3078825, 3748642, 4563142, 5573115, 6887601, 8582108, 10797296, 14014513, 18625760,
    25529599, 37302935, 58819185, 109782723, 2147483647]
K_SCALE = [
    29485, 25003, 21345, 18316, 15578, 13128, 10973, 9310, 7955, 6762, 5789, 4877, 4255, 3699,
    3258, 2904, 2595, 2328, 2123, 1932, 1785, 1631, 1493, 1370, 1260, 1167, 1083, 32081, 29611,
    27262, 25229, 23432, 21803, 20226, 18883, 17609, 16408, 15311, 14327, 13390, 12513, 11693,
    10919, 10163, 9435, 8739, 8100, 7424, 6813, 6192, 5648, 5122, 4639, 4207, 3798, 3404, 3048,
    2706, 2348, 2036, 1713, 1393, 1087, 747]
FRG_QUANT_MOD = [
    569, 671, 786, 916, 1077, 1278, 1529, 1802, 2109, 2481, 2898, 3440, 3943, 4535, 5149, 5778,
    6464, 7208, 7904, 8682, 9397, 10285, 11240, 12246, 13313, 14382, 15492, 16735, 18131, 19693,
    21280, 22912, 24624, 26544, 28432, 30488, 32720, 4383, 4684, 5012, 5363, 5739, 6146, 6603,
    7113, 7679, 8285, 9040, 9850, 10838, 11882, 13103, 14467, 15950, 17669, 19712, 22016, 24800,
    28576, 8240, 9792, 12040, 15440, 22472]


def bits(v):
    return v.bit_length() if v > 0 else 0


def frame_classify(block, subblocks, mode, res):
    m = max(abs(v) for v in res[:block])
    shift1 = max(0, bits(m * m) - 24)
    energy = [spl.dot_with_scale(res[40 * i + 2:40 * i + 78], res[40 * i + 2:40 * i + 78], shift1)
              for i in range(subblocks - 1)]
    shift2 = max(0, bits(max(energy)) - 20)
    win = START_ENRG_WIN[1:4] if mode == 20 else START_ENRG_WIN
    weighted = [(e >> shift2) * w for e, w in zip(energy, win)]
    return 1 + weighted.index(max(weighted))


def sort_sq(value, levels):
    if value <= levels[0]:
        return 0
    i = 0
    while i < len(levels) - 1 and levels[i] < value:
        i += 1
    return i if value > ((levels[i] + levels[i - 1] + 1) >> 1) else i - 1


def all_pass(x, num, a, n):
    """The circular convolution with num(z)/a(z): FIR over n + 10 samples, the
    rest zero, all-pole over 2n."""
    padded = [0] * 10 + list(x) + [0] * n
    y = spl.filter_ma_q12(padded, num, n + 10) + [0] * (n - 10)
    return spl.filter_ar_q12(y, a, [0] * 10)


def ar_q12(x, a, history):
    """filter_ar_q12 that also gives back its last ten outputs."""
    out = spl.filter_ar_q12(x, a, history)
    return out, (list(history) + out)[-10:]


def abs_quant(scaled, weights, n, state_first):
    """weights: the weighting filters of sub-blocks s - 1 and s."""
    lens = (40, n - 40) if state_first else (n - 40, 40)
    weighted, hist = [], [0] * 10
    at = 0
    for sec in range(2):
        out, hist = ar_q12(scaled[at:at + lens[sec]], weights[sec], hist)
        weighted += out
        at += lens[sec]
    buf = [0] * 10
    idx = []
    for k in range(n):
        a = weights[0] if k < lens[0] else weights[1]
        pred = spl.filter_ar_q12([0], a, buf[-10:])[0]
        e = weighted[k] - pred
        e4 = spl.sat16(e * 4)
        if e < -7577:
            q = 0
        elif e > 8151:
            q = 7
        else:
            q = sort_sq(e4, STATE_SQ3)
        idx.append(q)
        buf.append(spl.sat16(pred + ((STATE_SQ3[q] + 2) >> 2)))
    return idx


def state_search(res, synth, weights, n, state_first):
    sr = max(0, bits(max(abs(v) for v in res[:n])) - 12)
    num = [synth[10 - i] >> sr for i in range(11)]
    z = all_pass(res[:n], num, synth, n)
    z = [spl.sat16(z[k] + z[k + n]) for k in range(n)]
    mx = max(abs(v) for v in z)
    q = (mx * mx) << (2 + 2 * sr) if (mx << sr) < 23170 else 2147483647
    scale = 63
    for i in range(63):
        if q < CHOOSE_FRG_QUANT[i]:
            scale = i
            break
    shift = (4 if scale < 27 else 9) - sr
    scaled = [spl.sat16((v * K_SCALE[scale]) >> shift) for v in z]
    return scale, abs_quant(scaled, weights, n, state_first)


def state_construct(scale, idx, synth, n):
    m = FRG_QUANT_MOD[scale]
    rnd, sh = ((1 << 21, 22) if scale < 37 else ((1 << 18, 19) if scale < 59 else (1 << 16, 17)))
    v = [(STATE_SQ3[idx[n - 1 - k]] * m + rnd) >> sh for k in range(n)]
    num = [synth[10 - i] for i in range(11)]
    z = all_pass(v, num, synth, n)
    return [spl.sat16(z[n - 1 - k] + z[2 * n - 1 - k]) for k in range(n)]


# --------------------------------------------------------------- codebook ----

CB_FILTERS_REV = [-140, 446, -755, 3302, 2922, -590, 343, -138]
ALPHA = [6554, 13107, 19661, 26214]
GAIN_SQ5 = [int(math.floor(614.4 * (k + 1) + 0.5)) for k in range(32)]
GAIN_SQ4 = [-17203, -14746, -12288, -9830, -7373, -4915, -2458, 0, 2458, 4915, 7373, 9830,
            12288, 14746, 17203, 19661]
GAIN_SQ3 = [-16384, -10813, -5407, 0, 4096, 8192, 12288, 16384]
GAINS = [GAIN_SQ5, GAIN_SQ4, GAIN_SQ3]


def cb_size(m, v):
    return 2 * (m - v + 1) + (40 if v == 40 else 0)


def augmented(lag, mem):
    """The 40-sample repeated-lag vector from the end of mem."""
    e = len(mem)
    v = mem[e - lag:]
    for k in range(4):
        v[lag - 4 + k] = ((mem[e - lag - 4 + k] * ALPHA[k]) >> 15) + \
            ((mem[e - 4 + k] * ALPHA[3 - k]) >> 15)
    return v + mem[e - lag:e - lag + 40 - lag]


def fir8(padded, first, count):
    """Outputs count of the centred filter, the first taking padded[first] as
    its newest input; padded is the memory with four zeros either side."""
    return spl.filter_ma_q12(padded[first - 7:], CB_FILTERS_REV, count)


def get_cb_vec(mem, index, v):
    m = len(mem)
    base = m - v + 1 + (20 if v == 40 else 0)
    if not 0 <= index < cb_size(m, v):
        return None
    padded = [0] * 4 + list(mem) + [0] * 4
    if index <= m - v:
        return mem[m - index - v:m - index]
    if index < base:
        return augmented((2 * (index - (m - v + 1)) + v) >> 1, list(mem))
    if index <= base + m - v:
        start = m - (index - base + v)
        return fir8(padded, 4 + start + 4, v)
    scratch = fir8(padded, 4 + m - v - 1, 45)
    return augmented(2 * v - 21 + index - base - m, scratch)


def filtered_cb_vecs(mem, samples):
    m = len(mem)
    padded = [0] * 4 + list(mem) + [0] * 4
    return [0] * (m - samples) + fir8(padded, 4 + 4 + m - samples, samples)


def gain_dequant(index, prev, stage):
    scale = max(abs(prev), 1638)
    return spl.sat16((scale * GAINS[stage][index] + 8192) >> 14)


def cb_construct(cb_idx, gain_idx, mem, v):
    g0 = gain_dequant(gain_idx[0], 16384, 0)
    g1 = gain_dequant(gain_idx[1], g0, 1)
    g2 = gain_dequant(gain_idx[2], g1, 2)
    c = [get_cb_vec(mem, i, v) for i in cb_idx]
    if any(x is None for x in c):
        return None
    return [spl.sat16((g0 * a + g1 * b + g2 * d + 8192) >> 14) for a, b, d in zip(*c)]


# -------------------------------------------------------- codebook search ----

SEARCH_RANGE = [[58, 58, 58], [108, 44, 44], [108, 108, 108], [108, 108, 108], [108, 108, 108]]
FILTER_RANGE = [63, 85, 125, 147, 147]
GAIN_SQ5_SQ = [(g * g) >> 14 for g in GAIN_SQ5]


def norm_pair(energy):
    """A non-negative energy as (16-bit mantissa, shift)."""
    sh = spl.norm_w32(energy) if energy else 0
    return spl.s16(spl.s32(energy << sh) >> 16), sh


def mem_energy(mem, n, rng, scale):
    """Energies of rng memory vectors, the newest first, by sliding."""
    m = len(mem)
    e = spl.dot_with_scale(mem[m - n:], mem[m - n:], scale)
    out = [e]
    for k in range(1, rng):
        a, b = mem[m - n - k], mem[m - k]
        e = spl.s32(e + ((a * a - b * b) >> scale))
        e = max(e, 0)
        out.append(e)
    return out


def interpolate_samples(mem):
    m = len(mem)
    return [((mem[m - 4 + k] * ALPHA[3 - k]) >> 15) + ((mem[m - j - 24 + k] * ALPHA[k]) >> 15)
            for j in range(20) for k in range(4)]


def mem_energy_augmentation(interp, mem, scale):
    m = len(mem)
    r = spl.dot_with_scale(mem[m - 19:m - 4], mem[m - 19:m - 4], scale)
    out = []
    for lag in range(20, 40):
        r = spl.s32(r + ((mem[m - lag] ** 2) >> scale))
        x = interp[4 * (lag - 20):4 * (lag - 20) + 4]
        rep = mem[m - lag:m - lag + 40 - lag]
        out.append(spl.s32(r + spl.dot_with_scale(x, x, scale) + spl.dot_with_scale(rep, rep, scale)))
    return out


def augmented_corr(target, mem, interp, low, high, scale):
    m = len(mem)
    out = []
    for lag in range(low, high + 1):
        c = spl.dot_with_scale(target[:lag - 4], mem[m - lag:m - 4], scale)
        c = spl.s32(c + spl.dot_with_scale(target[lag - 4:lag], interp[4 * (lag - 20):4 * (lag - 20) + 4],
                                           scale))
        c = spl.s32(c + spl.dot_with_scale(target[lag:40], mem[m - lag:m - lag + 40 - lag], scale))
        out.append(c)
    return out


def energy_inverse(mantissas):
    return [spl.div_w32_w16(536870911, max(e, 16384)) for e in mantissas]


def search_core(corr, stage, inv, shifts):
    corr = [max(c, 0) for c in corr] if stage == 0 else list(corr)
    sh = spl.norm_w32(max(abs(c) for c in corr)) if any(corr) else 0
    crit = []
    for c, ie in zip(corr, inv):
        c16 = spl.s16(spl.s32(c << sh) >> 16)
        crit.append(spl.s32(((c16 * c16) >> 16) * ie))
    nz = [s_ for cr, s_ in zip(crit, shifts) if cr != 0]
    max_shift = max(nz) if nz else 0
    out = []
    for cr, s_ in zip(crit, shifts):
        d = min(16, max_shift - s_)
        out.append(cr >> d if d >= 0 else spl.s32(cr << -d))
    best = out.index(max(out))
    return corr, best, out[best], 32 - 2 * sh + max_shift


def update_best(crit, crit_sh, index, corr, inv, e_sh, best):
    b_crit, b_sh, b_idx, b_gain = best
    if crit_sh > b_sh:
        kept, new = b_crit >> min(31, crit_sh - b_sh), crit
    else:
        kept, new = b_crit, crit >> min(31, b_sh - crit_sh)
    if new <= kept:
        return best
    t = 16 - spl.norm_w32(corr)
    c16 = spl.s16(corr >> t if t >= 0 else spl.s32(corr << -t))
    s_ = min(31, 31 - e_sh - t)
    prod = c16 * inv
    if s_ < 0:
        gain = 21299 if prod > 0 else (-21299 if prod < 0 else 0)
    else:
        gain = max(-21299, min(21299, prod >> s_))
    return crit, crit_sh, index, gain


def gain_quant(gain, prev, stage):
    table = GAINS[stage]
    scale = max(prev, 1638)
    target = gain << 14
    pos = len(table) // 2
    step = pos // 2
    for _ in range(4 - stage):
        if scale * table[pos] < target:
            pos += step
        else:
            pos -= step
        step //= 2
    top = len(table) - 1
    if target > scale * table[pos] and pos < top:
        if abs(scale * table[pos + 1] - target) < abs(target - scale * table[pos]):
            pos += 1
    elif pos > 0 and abs(target - scale * table[pos - 1]) <= abs(scale * table[pos] - target):
        pos -= 1
    pos = min(pos, top)
    return pos, spl.sat16((scale * table[pos] + 8192) >> 14)


def cb_search(target, mem, wfilter, block):
    """Three stages' stream indices and gain indices for one segment."""
    m, n = len(mem), len(target)
    long_target = n == 40
    base = m - 19 if long_target else m - n + 1
    frange = FILTER_RANGE[block]
    z = m - frange
    w = [0] * z + spl.filter_ar_q12(mem[z:], wfilter, [0] * 10)
    wt = spl.filter_ar_q12(target, wfilter, w[-10:])
    saved = list(wt)
    mw, mt = max(abs(v) for v in w), max(abs(v) for v in wt)
    if mw <= 0 or mt <= 0:
        scale = 5
    else:
        mx = max(mw, mt)
        scale = max(0, bits(mx * mx) - 25)
    target_energy = spl.dot_with_scale(wt, wt, scale)
    f = filtered_cb_vecs(w, frange)

    rng0 = SEARCH_RANGE[block][0]
    energy = [0] * (2 * base)
    if long_target:
        interp_w, interp_f = interpolate_samples(w), interpolate_samples(f)
        energy[0:20] = mem_energy_augmentation(interp_w, w, scale)
        energy[base:base + 20] = mem_energy_augmentation(interp_f, f, scale)
        energy[20:20 + rng0] = mem_energy(w, n, rng0, scale)
        energy[base + 20:base + 20 + rng0] = mem_energy(f, n, rng0, scale)
    else:
        energy[0:rng0] = mem_energy(w, n, rng0, scale)
        energy[base:base + rng0] = mem_energy(f, n, rng0, scale)
    pairs = [norm_pair(e) for e in energy]
    inv = energy_inverse([p_[0] for p_ in pairs])
    shifts = [p_[1] for p_ in pairs]

    gains = [16384]
    cb_idx, gain_idx = [], []
    for stage in range(3):
        rng = SEARCH_RANGE[block][stage]
        plain = [spl.dot_with_scale(wt, w[m - n - k:m - k], scale) for k in range(rng)]
        if long_target:
            plain = augmented_corr(wt, w, interp_w, 20, 39, scale) + plain
            rng += 20
        best = (0, -100, 0, 0)
        corr, i, cr, csh = search_core(plain, stage, inv[:rng], shifts[:rng])
        best = update_best(cr, csh, i, corr[i], inv[i], shifts[i], best)

        first = best[2] - 17
        last = first + 34
        if first < 0:
            last -= first
            first = 0
        if last >= rng:
            last = rng - 1
            first = last - 34
        if long_target:
            fc = []
            if first < 20:
                fc += augmented_corr(wt, f, interp_f, first + 20, min(39, last + 20), scale)
            lo = max(first, 20)
            fc += [spl.dot_with_scale(wt, f[m - n - (k - 20):m - (k - 20)], scale)
                   for k in range(lo, last + 1)]
        else:
            fc = [spl.dot_with_scale(wt, f[m - n - k:m - k], scale) for k in range(first, last + 1)]
        at = base + first
        corr, i, cr, csh = search_core(fc, stage, inv[at:at + len(fc)], shifts[at:at + len(fc)])
        best = update_best(cr, csh, i + at, corr[i], inv[at + i], shifts[at + i], best)

        gidx, gq = gain_quant(best[3], abs(gains[stage]), stage)
        idx = best[2]
        if long_target:
            if idx < base:
                vec = augmented(idx + 20, list(w)) if idx < 20 else w[m - n - (idx - 20):m - (idx - 20)]
                stream = idx + base - 20 if idx < 20 else idx - 20
            else:
                j = idx - base
                vec = augmented(j + 20, list(f)) if j < 20 else f[m - n - (j - 20):m - (j - 20)]
                stream = idx + base - 20 if j < 20 else idx - 20
        else:
            if idx < base:
                vec = w[m - n - idx:m - idx]
            else:
                j = idx - base
                vec = f[m - n - j:m - j]
            stream = idx
        wt = [spl.s16(t + spl.s16(spl.s32(v * -gq + 8192) >> 14)) for t, v in zip(wt, vec)]
        cb_idx.append(stream)
        gain_idx.append(gidx)
        gains.append(gq)

    coded = [spl.s16(a - b) for a, b in zip(saved, wt)]
    coded_energy = spl.dot_with_scale(coded, coded, scale)
    nc = spl.norm_w32(coded_energy) if coded_energy else 0
    ntg = spl.norm_w32(target_energy) if target_energy else 0
    b = 16 - min(nc, ntg)
    t = (gains[1] * gains[1]) >> 14

    def shifted16(v):
        return spl.s16(v >> b if b >= 0 else spl.s32(v << -b))
    big_t = shifted16(target_energy) * t
    limit = (gains[1] - 1) * 2
    c = shifted16(coded_energy)
    j = gain_idx[0]
    for i in range(gain_idx[0], 32):
        if c * GAIN_SQ5_SQ[i] - big_t < 0 and GAIN_SQ5[j] < limit:
            j = i
    gain_idx[0] = j
    return cb_idx, gain_idx


# ---------------------------------------------------------------- encoder ----

HP_IN_COEFS = [3798, -7596, 3798, 7807, -3733]


class EncoderState:
    def __init__(self, mode):
        self.mode = mode
        self.lpc = LpcState(mode)
        self.block = self.lpc.block
        self.subblocks = 4 if mode == 20 else 6
        self.state_short = 57 if mode == 20 else 58
        self.analysis = [0] * 10
        self.hp_x = [0, 0]
        self.hp_y = [0, 0, 0, 0]


def hp_input(st, x, c=HP_IN_COEFS):
    out, st.hp_x, st.hp_y = high_pass(st.hp_x, st.hp_y, x, c, True)
    return out


def index_conv_enc(cb):
    cb = list(cb)
    for i in (4, 5):
        if 108 <= cb[i] <= 171:
            cb[i] -= 64
        elif 236 <= cb[i] <= 255:
            cb[i] -= 128
    return cb


def encode_frame(st, samples, cb_lsf):
    """One frame's 16-bit words (before any byte swap) and its record."""
    x = hp_input(st, samples)
    synth, weight, lsf_idx = lpc_encode(st.lpc, x, cb_lsf)
    res = []
    hist = st.analysis
    for n in range(st.subblocks):
        a = synth[11 * n:11 * n + 11]
        seg = x[40 * n:40 * n + 40]
        res += spl.filter_ma_q12(hist + seg, a, 40)
        hist = (hist + seg)[-10:]
    st.analysis = x[-10:]
    rec = empty_record()
    rec["lsf"][:len(lsf_idx)] = lsf_idx
    start = frame_classify(st.block, st.subblocks, st.mode, res)
    rec["start"] = start
    p = (start - 1) * 40
    n = st.state_short
    d = 80 - n
    mx = max(abs(v) for v in res[p:p + 80])
    scale = max(0, bits(mx * mx) - 25)
    e1 = spl.dot_with_scale(res[p:p + n], res[p:p + n], scale)
    e2 = spl.dot_with_scale(res[p + d:p + 80], res[p + d:p + 80], scale)
    first = 1 if e1 > e2 else 0
    rec["first"] = first
    s0 = p if first else p + d
    sf = synth[11 * (start - 1):11 * start]
    wfs = [weight[11 * (start - 1):11 * start], weight[11 * start:11 * start + 11]]
    rec["scale"], rec["state"][:n] = state_search(res[s0:s0 + n], sf, wfs, n, first)
    res[s0:s0 + n] = state_construct(rec["scale"], rec["state"][:n], sf, n)

    def code(seg_no, target, mem, wf):
        idx, gidx = cb_search(target, mem, wf, seg_no)
        rec["cb"][3 * seg_no:3 * seg_no + 3] = idx
        rec["gain"][3 * seg_no:3 * seg_no + 3] = gidx
        return cb_construct(idx, gidx, mem, len(target))

    if first:
        mem = [0] * (85 - n) + res[s0:s0 + n]
        res[s0 + n:s0 + n + d] = code(0, res[s0 + n:s0 + n + d], mem,
                                      weight[11 * start:11 * start + 11])
    else:
        target = res[p:p + d][::-1]
        mem = [0] * (85 - n) + res[s0:s0 + n][::-1]
        res[p:p + d] = code(0, target, mem, weight[11 * (start - 1):11 * start])[::-1]

    seg_no = 1
    if st.subblocks - start - 1 > 0:
        mem = [0] * 67 + res[p:p + 80]
        for j in range(start + 1, st.subblocks):
            dec = code(seg_no, res[40 * j:40 * j + 40], mem, weight[11 * j:11 * j + 11])
            res[40 * j:40 * j + 40] = dec
            mem = mem[40:] + dec
            seg_no += 1
    if start > 1:
        nb = start - 1
        target = res[0:40 * nb][::-1]
        length = min(40 * (st.subblocks + 1 - start), 147)
        mem = [0] * (147 - length) + res[p:p + length][::-1]
        decoded = []
        for i in range(nb):
            wf = weight[11 * (start - 2 - i):11 * (start - 1 - i)]
            dec = code(seg_no, target[40 * i:40 * i + 40], mem, wf)
            decoded += dec
            mem = mem[40:] + dec
            seg_no += 1
        res[0:40 * nb] = decoded[::-1]
    rec["cb"] = index_conv_enc(rec["cb"])
    return pack(rec, st.mode), rec, res


# ------------------------------------------------------------ concealment ----

PLC_PER_SQR = [839, 1343, 2048, 2998, 4247, 5849]
PLC_PITCH_FACT = [0, 5462, 10922, 16384, 21846, 27306]
PLC_PF_SLOPE = [26667, 18729, 13653, 10258, 7901, 6214]


class PlcState:
    def __init__(self, block):
        self.block = block
        self.loss_count = 0
        self.prev_loss = 0
        self.prev_scale = 0
        self.per_sq = 0
        self.prev_lag = 0
        self.prev_lpc = [4096] + [0] * 10
        self.prev_res = [0] * block
        self.seed = 777


def shift_by(v, s):
    """Shifted left for positive s, right for negative."""
    return spl.s32(v << s) if s >= 0 else v >> -s


def comp_corr(buf, lag, length, scale):
    b = len(buf)
    x = buf[b - length:]
    y = buf[b - length - lag:b - lag]
    e = spl.dot_with_scale(y, y, scale)
    if e == 0:
        return 0, 1
    return spl.dot_with_scale(x, y, scale), e


def do_the_plc(st, flag, res, lpc, lag):
    block = st.block
    if flag == 0:
        out, filt = list(res), list(lpc)
        st.loss_count = 0
    else:
        st.loss_count += 1
        lag = min(max(lag, 20), 120)
        if st.prev_loss != 1:
            st.prev_scale = max(0, 2 * bits(max(abs(v) for v in st.prev_res)) - 25)
            length = min(60, block - (lag + 3))
            c, e = comp_corr(st.prev_res, lag - 3, length, st.prev_scale)
            best_lag = lag - 3
            cm = bits(abs(c)) - 15
            csq = spl.s16((shift_by(c, -cm) ** 2) >> 15)
            for j in range(lag - 2, lag + 4):
                cj, ej = comp_corr(st.prev_res, j, length, st.prev_scale)
                s1 = bits(abs(cj)) - 15
                sq = (shift_by(cj, -s1) ** 2) >> 15
                s2 = bits(e) - 15
                measure = shift_by(e, -s2) * sq
                s3 = bits(ej) - 15
                measure_best = shift_by(ej, -s3) * csq
                if 2 * cm + s3 > 2 * s1 + s2:
                    t1, t2 = min(31, 2 * cm + s3 - 2 * s1 - s2), 0
                else:
                    t1, t2 = 0, min(31, 2 * s1 + s2 - 2 * cm - s3)
                if (measure >> t1) > (measure_best >> t2):
                    best_lag, csq, c, cm, e = j, sq, cj, s1, ej
            lag = best_lag
            last_e = ej
            t = spl.dot_with_scale(st.prev_res[block - length:], st.prev_res[block - length:],
                                   st.prev_scale)
            if t > 0 and last_e > 0:
                a1 = spl.norm_w32(t) - 16
                u1 = spl.s16(shift_by(t, a1))
                a2 = spl.norm_w32(e) - 16
                u2 = spl.s16(shift_by(e, a2))
                denom = (u1 * u2) >> 16
                tot = a1 + a2 - 1
                n = spl.s16(shift_by(c, tot >> 1)) * spl.s16(shift_by(c, tot - (tot >> 1)))
                per = min(32767, spl.div_w32_w16(n, denom))
            else:
                per = 0
        else:
            lag, per = st.prev_lag, st.per_sq
        g = 29491 if st.loss_count * block > 320 else 32767
        gains = [g, (31130 * g) >> 15, (29491 * g) >> 15]
        if per > 7868:
            pf = 32767
        elif per < 840:
            pf = 0
        else:
            k = max(i for i in range(6) if PLC_PER_SQR[i] <= per)
            pf = min(32767, PLC_PITCH_FACT[k] + ((PLC_PF_SLOPE[k] * (per - PLC_PER_SQR[k])) >> 11))
        lr = 2 * lag if lag < 80 else lag
        out, noise = [], []
        energy = 0
        for i in range(block):
            st.seed = spl.s16(st.seed * 31821 + 13849)
            r = 53 + (st.seed & 63)
            noise.append(st.prev_res[i - r] if i - r >= 0 else st.prev_res[block + i - r])
            pitch = out[i - lr] if i - lr >= 0 else st.prev_res[block + i - lr]
            mixed = spl.s16((pf * pitch + (32767 - pf) * noise[i] + 16384) >> 15)
            v = (gains[min(i // 80, 2)] * mixed) >> 15
            out.append(v)
            energy += (v * v) >> (st.prev_scale + 1)
        if energy < (block * 900) >> (st.prev_scale + 1):
            out = noise
        filt = list(st.prev_lpc)
        st.prev_lag, st.per_sq = lag, per
    st.prev_loss = flag
    st.prev_lpc = filt
    st.prev_res = list(out)
    return out, filt


# ------------------------------------------------------------- enhancement ----

ENH_POLY_PHASER = [[0, 0, 0, 4096, 0, 0, 0], [64, -315, 1181, 3531, -436, 77, -64],
                   [97, -509, 2464, 2464, -509, 97, -97], [77, -436, 3531, 1181, -315, 64, -77]]
ENH_WT = [4800, 16384, 27968]
ENH_PLOCS = [160, 480, 800, 1120, 1440, 1760, 2080, 2400]


def window_scale(peak, length):
    """Right shift that keeps a sum of length products of values up to peak
    inside 31 bits."""
    return max(0, 2 * bits(peak) + bits(length) - 31)


def nearest_neighbor(array, value):
    best, best_d = 0, None
    for i, a in enumerate(array):
        d = spl.s16(a - value) ** 2
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def my_corr(seq1, seq2):
    peak = max(max(abs(v) for v in seq1), max(abs(v) for v in seq2))
    scale = window_scale(peak, len(seq2))
    return [spl.dot_with_scale(seq2, seq1[k:k + len(seq2)], scale)
            for k in range(len(seq1) - len(seq2) + 1)]


def enh_upsample(sv):
    s0, s1, s2, s3, s4 = sv
    out = [0] * 20
    for j in range(4):
        p_ = ENH_POLY_PHASER[j]
        out[j] = p_[1] * s2 + p_[2] * s1 + p_[3] * s0
        out[4 + j] = p_[1] * s3 + p_[2] * s2 + p_[3] * s1 + p_[4] * s0
        out[8 + j] = p_[1] * s4 + p_[2] * s3 + p_[3] * s2 + p_[4] * s1 + p_[5] * s0
        out[12 + j] = p_[2] * s4 + p_[3] * s3 + p_[4] * s2 + p_[5] * s1
        out[16 + j] = p_[3] * s4 + p_[4] * s3 + p_[5] * s2
    return [spl.s32(v) for v in out]


def refiner(buf, block_start, est, surround, weight):
    length = len(buf)
    r = (est - 2) >> 2
    start = max(0, r - 2)
    end = r + 2
    if end + 80 >= length:
        end = length - 81
    n = end - start + 1
    if n < 1:
        return est
    corr = my_corr(buf[start:start + n + 79], buf[block_start:block_start + 80])
    sh = bits(max(abs(v) for v in corr)) - 15
    if sh > 0:
        corr = [v >> sh for v in corr]
    corr16 = [spl.s16(v) for v in corr] + [0] * (5 - n)
    up = enh_upsample(corr16)
    t = up.index(max(up[:4 * n]))
    upd = 4 * start + t + 4
    t2 = (t + 3) >> 2
    at = start + t2 - 3
    vect = [buf[i] if 0 <= i < length else 0 for i in range(at, at + 86)]
    frac = 4 * t2 - t
    filt = ENH_POLY_PHASER[frac][::-1]
    seg = spl.filter_ma_q12(vect, filt, 80)
    for i in range(80):
        surround[i] = spl.s16(surround[i] + ((seg[i] * weight + 32768) >> 16))
    return upd


def get_sync_seq(buf, block_start, periods, plocs, surround):
    length = len(buf)
    count = len(plocs)
    pos = [0] * 7
    idx = [0] * 7
    idx[3] = nearest_neighbor(plocs, 2 * (block_start + block_start + 79))
    pos[3] = 4 * block_start
    for q in (2, 1, 0):
        pos[q] = pos[q + 1] - periods[idx[q + 1]]
        idx[q] = nearest_neighbor(plocs, pos[q] + 160 - periods[idx[q + 1]])
        if pos[q] - 8 >= 0:
            pos[q] = refiner(buf, block_start, pos[q], surround, ENH_WT[q])
    shifted = [plocs[i] - periods[i] for i in range(count)]
    for q in (4, 5, 6):
        idx[q] = nearest_neighbor(shifted, pos[q - 1] + 160)
        pos[q] = pos[q - 1] + periods[idx[q]]
        if pos[q] + 328 < 4 * length:
            pos[q] = refiner(buf, block_start, pos[q], surround, ENH_WT[6 - q])


def smooth(x, y):
    peak = max(max(abs(v) for v in x), max(abs(v) for v in y))
    scale = window_scale(peak, 80)
    exx = spl.dot_with_scale(x, x, scale)
    eyy = spl.dot_with_scale(y, y, scale)
    exy = spl.dot_with_scale(y, x, scale)
    if exx < 0:
        exx = 2147483647
    if eyy < 0:
        eyy = 2147483647
    bxx, byy, bxy = bits(exx), bits(eyy), bits(abs(exy))
    s1, s2 = 31 - bxx, 15 - byy
    if s2 > s1 - 16:
        s2 = s1 - 16
    else:
        s1 = s2 + 16
    exx_s = spl.s32(exx << s1)
    eyy_s = spl.s16(shift_by(eyy, s2))
    if eyy_s > 64:
        ratio = min(spl.div_w32_w16(exx_s, eyy_s), 0x7FFFFFFF >> 6)
        c = spl.sqrt_floor(ratio << 6)
    else:
        c = 1
    out = [spl.sat16((c * v + 1024) >> 11) for v in y]
    err = min(0x7FFFFFFF, sum(((a - b) >> 3) ** 2 for a, b in zip(x, out)))
    sh = 6 - scale + s1
    crit = 0 if sh > 31 else shift_by((exx_s >> 14) * 819, -sh)
    if err > crit:
        if exx < 1:
            exx = 1
        sc = max(bxx - 15, byy - 15)
        a = spl.s16(shift_by(exx, -sc))
        b = spl.s16(shift_by(eyy, -sc))
        cc = spl.s16(shift_by(exy, -sc))
        pyx, pcc, pxx = b * a, cc * cc, a * a
        if pxx > 65536:
            denom = spl.div_w32_w16(max(0, pyx - pcc), spl.s16(pxx >> 16))
        else:
            denom = 65536
        if denom <= 7:
            ga, gb = 0, 16384
        else:
            sd = bits(denom) - 15
            if sd > 0:
                den16, num = spl.s16(denom >> sd), 848256041 >> sd
            else:
                den16, num = spl.s16(denom), 848256041
            ga = spl.sqrt_floor(spl.div_w32_w16(num, den16))
            t1 = 31 - bxy
            t2 = 21 - t1
            exy_s = spl.s32(exy << t1)
            exx_t = shift_by(exx, -t2)
            st_ = bxx - t2 - 15
            if st_ > 0:
                exy_s >>= st_
                exx_t >>= st_
            if exx_t > 0 and exy_s > 0:
                q = spl.div_w32_w16(exy_s, spl.s16(exx_t))
                gb = 0 if bits(q) + bits(ga) > 31 else (1046898278 - ga * q) >> 16
            else:
                ga, gb = 0, 16384
        out = [spl.s16(((ga * yv) >> 9) + ((gb * xv) >> 14)) for xv, yv in zip(x, y)]
    return out


def enhancer(buf, block_start, periods, plocs):
    surround = [0] * 80
    get_sync_seq(buf, block_start, periods, plocs, surround)
    return smooth(buf[block_start:block_start + 80], surround)


# ---------------------------------------------------------------- decoder ----

HP_OUT_COEFS = [3849, -7699, 3849, 7918, -3833]
LP_FILT_COEFS = [-273, 512, 1297, 1696, 1297, 512, -273]


class DecoderState:
    def __init__(self, mode, use_enhancer=1):
        self.mode = mode
        self.block = 160 if mode == 20 else 240
        self.subblocks = 4 if mode == 20 else 6
        self.state_short = 57 if mode == 20 else 58
        self.sets = 1 if mode == 20 else 2
        self.words = 19 if mode == 20 else 25
        self.lsf_deq_old = list(LSF_MEAN)
        self.synth_mem = [0] * 10
        self.old_synth = [4096] + [0] * 10
        self.old_synth = self.old_synth * 6
        self.last_lag = 20
        self.plc = PlcState(self.block)
        self.plc.prev_lag = 120
        self.hp_x = [0, 0]
        self.hp_y = [0, 0, 0, 0]
        self.use_enh = use_enhancer
        self.enh_buf = [0] * 643
        self.enh_period = [160] * 8
        self.prev_enh_loss = 0


LSF_MEAN = [2308, 3652, 5434, 7885, 10255, 12559, 15160, 17513, 20328, 22752]


def high_pass(st_x, st_y, x, c, half):
    """The second-order section of both high-passes: the input one halves its
    output (half True), the output one doubles it."""
    out = []
    yh1, yl1, yh2, yl2 = st_y
    x1, x2 = st_x
    for v in x:
        acc = ((yl1 * c[3] + yl2 * c[4]) >> 15) + yh1 * c[3] + yh2 * c[4]
        acc = spl.s32(spl.s32(acc << 1) + v * c[0] + x1 * c[1] + x2 * c[2])
        x2, x1 = x1, v
        if half:
            out.append(max(-268435456, min(268435455, acc + 4096)) >> 13)
        else:
            out.append(max(-67108864, min(67108863, acc + 1024)) >> 11)
        if acc > 268435455:
            t = 2147483647
        elif acc < -268435456:
            t = -2147483648
        else:
            t = acc << 3
        yh2, yl2 = yh1, yl1
        yh1 = t >> 16
        yl1 = (t - (yh1 << 16)) >> 1
    return out, [x1, x2], [yh1, yl1, yh2, yl2]


def hp_output(st, x):
    out, st.hp_x, st.hp_y = high_pass(st.hp_x, st.hp_y, x, HP_OUT_COEFS, False)
    return out


def xcorr_coef(sig, target_at, reg_at, subl, search_len, offset, step):
    target = sig[target_at:target_at + subl]
    if step == 1:
        span = sig[reg_at:reg_at + subl + search_len - 1]
    else:
        span = sig[reg_at - search_len + 1:reg_at + subl]
    peak = max(max(abs(v) for v in span), max(abs(v) for v in target))
    shifts = window_scale(peak, subl)
    w = reg_at
    energy = spl.dot_with_scale(sig[w:w + subl], sig[w:w + subl], shifts)
    best_sq, best_em, best_total, best_k = 0, 32767, -500, 0
    for k in range(search_len):
        corr = spl.dot_with_scale(target, sig[w:w + subl], shifts)
        if energy > 0 and corr > 0:
            cs = spl.norm_w32(corr) - 16
            cm = spl.s16(shift_by(corr, cs))
            es = spl.norm_w32(energy) - 16
            em = spl.s16(shift_by(energy, es))
            sq = (cm * cm) >> 16
            total = es - 2 * cs
            delta = max(-31, min(31, total - best_total))
            if delta < 0:
                new, old = (sq * best_em) >> -delta, best_sq * em
            else:
                new, old = sq * best_em, (best_sq * em) >> delta
            if new > old:
                best_sq, best_em, best_total, best_k = sq, em, total, k
        if k == search_len - 1:
            break
        if step == 1:
            e, b = sig[w + subl], sig[w]
        else:
            e, b = sig[w + subl - 1], sig[w - 1]
        energy = spl.s32(energy + step * ((e * e - b * b) >> shifts))
        w += step
    return best_k + offset


def decode_residual(st, rec, synth):
    block, n = st.block, st.state_short
    d = 80 - n
    start = rec["start"]
    p = (start - 1) * 40
    s0 = p if rec["first"] else p + d
    res = [0] * block
    sf = synth[11 * (start - 1):11 * start]
    res[s0:s0 + n] = state_construct(rec["scale"], rec["state"][:n], sf, n)

    def build(seg_no, mem, length):
        return cb_construct(rec["cb"][3 * seg_no:3 * seg_no + 3],
                            rec["gain"][3 * seg_no:3 * seg_no + 3], mem, length)

    if rec["first"]:
        mem = [0] * (85 - n) + res[s0:s0 + n]
        res[s0 + n:s0 + n + d] = build(0, mem, d)
    else:
        mem = [0] * (85 - n) + res[s0:s0 + n][::-1]
        res[p:p + d] = build(0, mem, d)[::-1]
    seg_no = 1
    if st.subblocks - start - 1 > 0:
        mem = [0] * 67 + res[p:p + 80]
        for j in range(start + 1, st.subblocks):
            dec = build(seg_no, mem, 40)
            res[40 * j:40 * j + 40] = dec
            mem = mem[40:] + dec
            seg_no += 1
    if start > 1:
        nb = start - 1
        length = min(40 * (st.subblocks + 1 - start), 147)
        mem = [0] * (147 - length) + res[p:p + length][::-1]
        decoded = []
        for _ in range(nb):
            dec = build(seg_no, mem, 40)
            decoded += dec
            mem = mem[40:] + dec
            seg_no += 1
        res[0:40 * nb] = decoded[::-1]
    return res


def ar_filter_blocks(res, filters, mem):
    """Each 40-sample sub-block through its own all-pole filter."""
    out = []
    hist = list(mem)
    for n in range(len(res) // 40):
        o = spl.filter_ar_q12(res[40 * n:40 * n + 40], filters[n], hist)
        out += o
        hist = (hist + o)[-10:]
    return out, hist


def enhancer_interface(st, res):
    block = st.block
    buf = st.enh_buf
    buf[:640] = buf[block:640] + list(res)
    if st.mode == 30:
        plen, new_blocks, first = 80, 3, 320
    else:
        plen, new_blocks, first = 40, 2, 440
    st.enh_period = st.enh_period[new_blocks:] + [0] * new_blocks
    length = block + 120
    # The kernel reads 3 samples of history before the block and 3 after it
    # (the overhead zeros): output k is centred on the block's sample 2k.
    x = buf[640 - length - 3:643]
    down = spl.downsample_fast(x, length // 2, LP_FILT_COEFS, 2, 6)
    lags = []
    for i in range(new_blocks):
        t_at = 60 + 40 * i
        target = down[t_at:t_at + 40]
        reg = t_at - 10
        span = down[reg - 49:reg + 40]
        peak = max(max(abs(v) for v in span), max(abs(v) for v in target))
        shifts = max(0, bits(peak * peak) - 25)
        corr = [spl.dot_with_scale(target, down[reg - k:reg - k + 40], shifts) for k in range(50)]
        cands = []
        work = list(corr)
        for c in range(3):
            k = work.index(max(work))
            cands.append(k)
            if c < 2:
                for j in range(max(0, k - 2), min(49, k + 2) + 1):
                    work[j] = 0
        c16, e16, tot = [], [], []
        for k in cands:
            cr = corr[k]
            en = spl.dot_with_scale(down[reg - k:reg - k + 40], down[reg - k:reg - k + 40], shifts)
            if cr <= 0:
                c16.append(0)
                e16.append(0)
                tot.append(0)
                continue
            cs = 15 - bits(cr)
            es = 15 - bits(en)
            c16.append((spl.s16(shift_by(cr, cs)) ** 2) >> 16)
            e16.append(spl.s16(shift_by(en, es)))
            tot.append(es - 2 * cs)
        best = 0
        for i2 in (1, 2):
            if c16[i2] == 0:
                continue
            if tot[best] > tot[i2]:
                sh = min(31, tot[best] - tot[i2])
                wins = c16[best] * e16[i2] < (c16[i2] * e16[best]) >> sh
            else:
                sh = min(31, tot[i2] - tot[best])
                wins = (c16[best] * e16[i2]) >> sh < c16[i2] * e16[best]
            if wins or c16[best] == 0:
                best = i2
        lag = cands[best] + 10
        st.enh_period[8 - new_blocks + i] = 8 * lag
        lags.append(lag)
    r_lag = 2 * lags[0] if st.prev_enh_loss == 1 else 2 * lags[1]
    out_lag = 2 * lags[-1]
    if st.prev_enh_loss in (1, 2):
        reg_at = r_lag - 1
        span = res[reg_at:reg_at + plen + 2]
        peak = max(max(abs(v) for v in span), max(abs(v) for v in res[:plen]))
        shifts = window_scale(peak, plen)
        cc = [spl.dot_with_scale(res[:plen], res[reg_at + j:reg_at + j + plen], shifts)
              for j in range(3)]
        lag = r_lag - 1 + cc.index(max(cc))
        out_lag = lag
        front = 640 - block
        bpred = [0] * plen
        if st.prev_enh_loss == 1:
            if lag > plen:
                bpred = res[lag - plen:lag]
            else:
                bpred[plen - lag:] = res[:lag]
                bpred[:plen - lag] = buf[front - plen + lag:front]
            conc = buf[front - plen:front]
            m = max(max(abs(v) for v in conc), max(abs(v) for v in bpred))
            sc = max(0, 22 - (spl.norm_w32(m) if m else 0))
            ef = spl.dot_with_scale(conc, conc, sc)
            eb = spl.dot_with_scale(bpred, bpred, sc)
            if eb > 0 and (eb >> 2) > ef:
                sh = spl.norm_w32(eb)
                ratio = spl.div_w32_w16(spl.s32(ef << sh), spl.s16(shift_by(eb, sh - 16)))
                r = spl.s16(spl.sqrt_floor(ratio << 14))
                for i in range(plen - 16):
                    bpred[i] = spl.s16((bpred[i] * r) >> 14)
                w = 0
                for i in range(plen - 16, plen):
                    bpred[i] = spl.s16((bpred[i] * (r + (w >> 1))) >> 14)
                    w += 2048 - (r >> 3)
            step = 400 if plen == 40 else 202
            w = 0
            for i in range(plen):
                at = front - 1 - i
                w += step
                buf[at] = spl.s16(spl.s16((buf[at] * w) >> 14) +
                                  spl.s16(((16384 - w) * bpred[plen - 1 - i]) >> 14))
        else:
            u = plen
            while lag < u:
                bpred[u - lag:u] = res[:lag]
                u -= lag
            bpred[:u] = res[lag - u:lag]
            buf[front - plen:front] = bpred
            st.synth_mem = [0] * 10
            st.hp_x, st.hp_y = [0, 0], [0, 0, 0, 0]
            a = st.old_synth[11 * (st.subblocks - 1):11 * st.subblocks]
            seg = buf[front - plen:front - plen + lag]
            o1 = spl.filter_ar_q12(seg, a, [0] * 10)
            hp_output(st, o1)
            o2 = spl.filter_ar_q12(seg, a, o1[-10:])
            st.synth_mem = o2[-10:]
            hp_output(st, o2)
    out = []
    for i in range(new_blocks):
        out += enhancer(buf[:640], first + 80 * i, st.enh_period, ENH_PLOCS)
    return out, out_lag


def decode_frame(st, words):
    """One frame's output samples; words None for a lost frame."""
    rec = None
    if words is not None:
        rec, spare = unpack(words, st.mode)
        top = 3 if st.mode == 20 else 5
        if rec["start"] < 1 or rec["start"] > top or spare == 1:
            rec = None
    if rec is not None:
        cb = list(rec["cb"])
        for i in (4, 5):
            if 44 <= cb[i] <= 107:
                cb[i] += 64
            elif 108 <= cb[i] <= 127:
                cb[i] += 128
        rec["cb"] = cb
        if st.mode == 20 and (max(cb[0:3]) >= 126):
            rec = None
    if rec is not None:
        lsf = simple_lsf_deq(rec["lsf"], st.sets, load_lsf_cb())
        lsf = lsf_check(lsf, 10, st.sets)[0]
        dec = LpcState(st.mode)
        dec.lsf_deq_old = st.lsf_deq_old
        synth = decoder_interpolate(dec, lsf)
        st.lsf_deq_old = dec.lsf_deq_old
        res = decode_residual(st, rec, synth)
        res, _ = do_the_plc(st.plc, 0, res, synth[-11:], spl.s16(st.last_lag))
        filters = [synth[11 * i:11 * i + 11] for i in range(st.subblocks)]
        lost = 0
    else:
        res, f = do_the_plc(st.plc, 1, None, None, spl.s16(st.last_lag))
        filters = [f] * st.subblocks
        synth = f * st.subblocks
        lost = 1
    if st.use_enh != 1:
        if st.mode == 20:
            st.last_lag = xcorr_coef(res, 100, 80, 60, 80, 20, -1)
        else:
            st.last_lag = xcorr_coef(res, 160, 140, 80, 100, 20, -1)
        out, st.synth_mem = ar_filter_blocks(res, filters, st.synth_mem)
    else:
        if st.prev_enh_loss == 2:
            st.old_synth = filters[0] * 6
        enh, st.last_lag = enhancer_interface(st, res)
        old = [st.old_synth[11 * i:11 * i + 11] for i in range(6)]
        if st.mode == 20:
            use = [old[st.subblocks - 1]] + filters[0:3]
        else:
            use = [old[4], old[5]] + filters[0:4]
        out, st.synth_mem = ar_filter_blocks(enh, use, st.synth_mem)
    out = hp_output(st, out)
    st.old_synth = [c for f in filters for c in f] + st.old_synth[11 * st.subblocks:]
    st.prev_enh_loss = lost
    return out


# ---------------------------------------------------------------- inputs ----
# The same draws as ilbc_*_test.cc make.

def rand16(g):
    return w16(g.next() >> 16)


def random_lsf(g):
    """Ten ascending LSFs in 0..25736, drawn then sorted."""
    return sorted(g.below(25737) for _ in range(10))


def crafted_lsf(g):
    """Reversed or clustered splits, as a crafted stream can give."""
    base = 25736 - g.below(2000)
    return [base - 40 * g.below(8) for _ in range(10)]


# ----------------------------------------------------------------- cases ----

def cases():
    out = {}
    for mode in (20, 30):
        g = Lcg(5100 + mode)
        vals = []
        for _ in range(60):
            rec = random_record(g, mode)
            words = pack(rec, mode)
            back, spare = unpack(words, mode)
            assert back == rec and spare == 0
            vals += words
        out["pack%d" % mode] = vals
        g = Lcg(5200 + mode)
        vals = []
        for _ in range(200):
            words = [g.next() >> 16 for _ in range(25)]
            rec, spare = unpack(words, mode)
            vals += record_values(rec) + [spare]
        out["unpack%d" % mode] = vals

    g = Lcg(5300)
    vals = []
    for _ in range(2000):
        x = rand16(g)
        f = [1024] + [rand16(g) >> g.below(6) for _ in range(5)]
        vals.append(chebyshev(x, f))
    out["chebyshev"] = vals

    g = Lcg(5400)
    vals = []
    for n in range(300):
        lsf = random_lsf(g) if n % 3 else crafted_lsf(g)
        lsf, _ = lsf_check(lsf, 10, 1)
        a = lsf2poly(lsf)
        vals += a + poly2lsf(a) + lsf2lsp(lsf)
    out["lsf2poly_poly2lsf"] = vals

    g = Lcg(5500)
    vals = []
    for _ in range(300):
        a = [4096] + [rand16(g) >> g.below(5) for _ in range(10)]
        lsp = poly2lsp(a, KLSPMEAN)
        vals += lsp + lsp2lsf(lsp)
    out["poly2lsp_noise"] = vals

    g = Lcg(5600)
    vals = []
    for _ in range(300):
        v = [rand16(g) for _ in range(20)]
        out_v, changed = lsf_check(v, 10, 2)
        vals += out_v + [changed]
        lsp = [rand16(g) for _ in range(10)]
        count = 1 + g.below(10)
        vals += lsp2lsf(lsp, count)[10 - count:]
    out["lsfcheck_lsp2lsf"] = vals

    g = Lcg(5700)
    vals = []
    for _ in range(200):
        in1 = [rand16(g) for _ in range(11)]
        in2 = [rand16(g) for _ in range(11)]
        coef = g.below(16385)
        chirp = [g.below(32768) for _ in range(11)]
        vals += interpolate(in1, in2, coef) + bw_expand(in1, chirp)
    out["interpolate_bwexpand"] = vals
    lpc_cases(out)
    start_state_cases(out)
    codebook_cases(out)
    cb_search_cases(out)
    encoder_cases(out)
    plc_cases(out)
    enhancer_cases(out)
    decoder_cases(out)
    return out


def random_cb(g):
    return [g.below(25737) for _ in range(64 * 3 + 128 * 3 + 128 * 4)]


def lpc_cases(out):
    g = Lcg(5800)
    vals = []
    for _ in range(300):
        r = [g.next() >> (1 + g.below(20))]
        r += [w32(g.next()) >> (1 + g.below(20)) for _ in range(10)]
        vals += window32w32(r, LAG_WIN)
    out["window32w32"] = vals

    for mode in (20, 30):
        st = LpcState(mode)
        g = Lcg(5900 + mode)
        vals = []
        for n in range(40):
            shift = 0 if n % 10 == 3 else 1 + g.below(8)
            frame = spl.colored16(6000 + n + mode, st.block, shift)
            if n == 7:
                frame = [0] * st.block
            vals += simple_lpc_analysis(st, frame)
        vals += st.buf
        out["lpc_analysis%d" % mode] = vals

    g = Lcg(6100)
    cb = random_cb(g)
    vals = []
    for n in range(200):
        target = sorted(g.below(25737) for _ in range(10))
        if n < 3:
            target = cb[n * 3:n * 3 + 3] + target[3:]  # an exact code vector
        q, idx = split_vq(target, cb)
        vals += q + idx
    out["split_vq"] = vals

    for mode in (20, 30):
        enc, dec = LpcState(mode), LpcState(mode)
        g = Lcg(6200 + mode)
        vals = []
        for _ in range(30):
            lsf, deq = [], []
            for _ in range(enc.sets):
                lsf += sorted(g.below(25737) for _ in range(10))
                deq += lsf_check(sorted(g.below(25737) for _ in range(10)), 10, 1)[0]
            synth, weight = simple_interpolate_lsf(enc, lsf, deq)
            vals += synth + weight + enc.lsf_old + enc.lsf_deq_old
            assert decoder_interpolate(dec, deq) == synth
        out["interpolate_lsf%d" % mode] = vals

    cb = load_lsf_cb()
    for mode in (20, 30):
        st = LpcState(mode)
        vals = []
        for n in range(40):
            frame = spl.colored16(6300 + n + mode, st.block, 0 if n % 10 == 3 else 1 + n % 7)
            if n == 7:
                frame = [0] * st.block
            synth, weight, idx = lpc_encode(st, frame, cb)
            vals += synth + weight + idx
        vals += st.lsf_old + st.lsf_deq_old
        out["lpc_encode%d" % mode] = vals



def start_state_cases(out):
    # Start position: seeded residuals, one with all energy in the last
    # pair, one of equal pairs.
    for mode in (20, 30):
        block, subblocks = (160, 4) if mode == 20 else (240, 6)
        vals = []
        for n in range(60):
            res = spl.noise16(7000 + n + mode, block, n % 9)
            if n == 1:
                res = [0] * (block - 80) + spl.noise16(7100, 80, 2)
            if n == 2:
                res = (spl.noise16(7200, 40, 3) * 6)[:block]
            vals.append(frame_classify(block, subblocks, mode, res))
        out["frame_classify%d" % mode] = vals

    # Quantisation and rebuilding on the filters of an analysis of speech-like
    # noise, and every tenth case on filters of ascending LSF draws (sharper
    # resonances than speech has).
    g = Lcg(7300)
    for n_state in (57, 58):
        st = LpcState(20)
        vals = []
        for n in range(60):
            if n % 10 == 9:
                synth = lsf2poly(lsf_check(random_lsf(g), 10, 1)[0])
                weights = [bw_expand(lsf2poly(lsf_check(random_lsf(g), 10, 1)[0]), CHIRP_WEIGHT)
                           for _ in range(2)]
            else:
                synth = lsf2poly(simple_lpc_analysis(st, spl.colored16(7350 + n, 160, 1 + n % 5)))
                weights = [bw_expand(synth, CHIRP_WEIGHT),
                           bw_expand(lsf2poly(simple_lpc_analysis(
                               st, spl.colored16(7380 + n, 160, 2))), CHIRP_WEIGHT)]
            shift = n % 13
            res = spl.colored16(7400 + n + n_state, n_state, shift)
            if n == 3:
                res = [0] * n_state
            if n == 4:
                res = [32767 if i % 2 else -32768 for i in range(n_state)]
            first = n % 2
            scale, idx = state_search(res, synth, weights, n_state, first)
            rebuilt = state_construct(scale, idx, synth, n_state)
            vals += [scale] + idx + rebuilt
        out["state_search%d" % n_state] = vals



def codebook_cases(out):
    for m, v in ((147, 40), (85, 22), (85, 23)):
        vals = []
        for n in range(3):
            mem = spl.noise16(7600 + n + v, m, 2 * n)
            for index in range(cb_size(m, v)):
                vals += get_cb_vec(mem, index, v)
            vals += filtered_cb_vecs(mem, 40 + 7 * n)
        out["cb_vectors%d" % v] = vals
    vals = []
    for stage in range(3):
        for prev in (16384, -16384, 100, -100, 1638, 0, 20000, -32768, 7000):
            vals += [gain_dequant(i, prev, stage) for i in range(len(GAINS[stage]))]
    out["gain_dequant"] = vals
    g = Lcg(7700)
    vals = []
    for n in range(300):
        m, v = ((147, 40), (85, 22), (85, 23))[n % 3]
        mem = spl.noise16(7800 + n, m, 0 if n % 50 == 0 else n % 8)
        if n % 50 == 1:
            mem = [32767] * m
        size = cb_size(m, v)
        cb = [g.below(size) for _ in range(3)]
        gains = [g.below(32), g.below(16), g.below(8)]
        if n % 50 == 1:
            gains = [31, 15, 7]
        vals += cb_construct(cb, gains, mem, v)
    out["cb_construct"] = vals



def cb_search_cases(out):
    # Seeded segments of every shape: blocks 0 (22 or 23 samples), 1 and 2-4
    # (40), with filters of an analysis of speech-like noise; one zero target.
    st = LpcState(20)
    g = Lcg(8000)
    vals = []
    for n in range(60):
        block = n % 5
        length, m = ((22 if n % 2 else 23), 85) if block == 0 else (40, 147)
        wf = bw_expand(lsf2poly(simple_lpc_analysis(st, spl.colored16(8100 + n, 160, 1 + n % 4))),
                       CHIRP_WEIGHT)
        mem = spl.colored16(8200 + n, m, 2 + n % 5)
        target = spl.colored16(8300 + n, length, 1 + g.below(6))
        if n == 5:
            target = [0] * length
        idx, gidx = cb_search(target, mem, wf, block)
        vals += idx + gidx
    out["cb_search"] = vals



def encoder_frames(mode, count=30):
    """Seeded speech-like frames, one silent and one full-scale square."""
    block = 160 if mode == 20 else 240
    frames = []
    for n in range(count):
        f = spl.colored16(8500 + n + mode, block, n % 6)
        if n == 4:
            f = [0] * block
        if n == 9:
            f = [32767 if (i // 10) % 2 else -32768 for i in range(block)]
        frames.append(f)
    return frames


def encoder_cases(out):
    cb = load_lsf_cb()
    for mode in (20, 30):
        st = EncoderState(mode)
        vals = []
        for f in encoder_frames(mode):
            words, rec, _ = encode_frame(st, f, cb)
            vals += words
        out["encode%d" % mode] = vals
    # The high-pass alone, through full scale and back.
    st = EncoderState(20)
    x = spl.colored16(8600, 400, 0) + [32767] * 50 + [-32768] * 50 + spl.noise16(8601, 100, 0)
    out["hp_input"] = hp_input(st, x) + st.hp_y + st.hp_x



def plc_cases(out):
    # Good frames of speech-like residual, then losses of one to four frames,
    # in both frame lengths; a periodic history; a loss right after start.
    for block in (160, 240):
        st = PlcState(block)
        g = Lcg(8700 + block)
        vals = []
        pattern = [1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1]
        for n, lost in enumerate(pattern):
            res = spl.colored16(8800 + n + block, block, 1 + n % 6)
            if n == 5:  # a perfectly periodic history of period 50
                cycle = spl.noise16(8900, 50, 2)
                res = (cycle * 6)[:block]
            lpc = lsf2poly(lsf_check(random_lsf(g), 10, 1)[0])
            lag = 20 + g.below(101)
            o, f = do_the_plc(st, lost, res, lpc, lag)
            vals += o + f + [st.prev_lag, st.per_sq, st.prev_scale, st.seed]
        out["plc%d" % block] = vals



def enhancer_cases(out):
    # Blocks of a 640-sample history at every position, with periods in Q2
    # around a drifting pitch; a periodic history; a silent one; an onset
    # (a block far louder than what precedes it).
    g = Lcg(9000)
    vals = []
    for n in range(24):
        buf = spl.colored16(9100 + n, 640, 1 + n % 5)
        if n == 3:
            cycle = spl.noise16(9200, 57, 2)
            buf = (cycle * 12)[:640]
        if n == 4:
            buf = [0] * 640
        if n == 5:
            buf = [v >> 9 for v in spl.noise16(9300, 560, 0)] + spl.noise16(9301, 80, 0)
        periods = [4 * (20 + g.below(100)) + g.below(4) for _ in range(8)]
        if n == 3:
            periods = [4 * 57] * 8
        start = [0, 80, 160, 240, 320, 400, 480, 560][n % 8]
        vals += enhancer(buf, start, periods, ENH_PLOCS)
    out["enhancer"] = vals
    vals = []
    for n in range(50):
        x = spl.noise16(9400 + n, 80, n % 12)
        y = spl.noise16(9500 + n, 80, (n * 5) % 13)
        if n == 7:
            y = [v >> 6 for v in x]  # a surround 36 dB below the block
        if n == 8:
            y = [0] * 80
        vals += smooth(x, y)
    out["smooth"] = vals



def net_jitter_plc(st):
    st.enh_buf[:640] = [0] * 640
    st.prev_enh_loss = 2


def decoder_cases(out):
    # The encoder's frames of encoder_frames() decoded with the enhancer on
    # and off, through losses (None), frames made invalid (start index out of
    # range, spare bit set, a 20 ms first-segment index past the codebook)
    # and losses concealed outside the codec ("net").
    cb = load_lsf_cb()
    for mode in (20, 30):
        enc = EncoderState(mode)
        stream = [encode_frame(enc, f, cb)[0] for f in encoder_frames(mode)]
        for use in (1, 0):
            st = DecoderState(mode, use)
            vals = []
            for n, words in enumerate(stream):
                w = list(words)
                kind = n % 10
                if kind == 3:
                    w = None
                elif kind == 6:
                    rec, _ = unpack(w, mode)
                    rec["start"] = 0 if n < 15 else (4 if mode == 20 else 6)
                    w = pack(rec, mode)
                elif kind == 7:
                    w[-1] |= 1
                elif kind == 8 and mode == 20:
                    rec, _ = unpack(w, mode)
                    rec["cb"][1] = 126
                    w = pack(rec, mode)
                if kind == 9 and n > 10:
                    net_jitter_plc(st)
                    vals += [-1]
                    continue
                vals += decode_frame(st, w)
                vals += [st.last_lag]
            out["decode%d_%s" % (mode, "enh" if use else "plain")] = vals
    # A crafted stream: seeded records of every field in range (start
    # indices 0-3 or 0-7, so some out of range; LSF splits in any order),
    # with losses and the caller's concealment.
    for mode in (20, 30):
        for use in (1, 0):
            g = Lcg(9700 + mode + use)
            st = DecoderState(mode, use)
            vals = []
            for n in range(40):
                w = pack(random_record(g, mode), mode)
                if n % 9 == 4:
                    w = None
                if n % 13 == 7:
                    net_jitter_plc(st)
                    continue
                vals += decode_frame(st, w) + [st.last_lag]
            out["crafted%d_%s" % (mode, "enh" if use else "plain")] = vals


def fnv(values):
    h = 0xcbf29ce484222325
    for v in values:
        u = v & 0xFFFFFFFFFFFFFFFF
        for b in range(8):
            h = ((h ^ ((u >> (8 * b)) & 0xFF)) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    out = sys.stdout
    out.write("// Generated by modules/audio_coding/codecs/ilbc/tools/ilbc_ref.py from its\n"
              "// reference of the frame layout and LPC conversions; do not edit.\n"
              "#pragma once\n\n#include \"common_audio/tests/golden_vectors.h\"\n\n"
              "namespace ilbc_golden {\n\nconstexpr golden::Vector kGoldenVectors[] = {\n")
    for name, vals in sorted(cases().items()):
        head = ", ".join("%dll" % v for v in vals[:4])
        out.write("    {\"%s\", %d, 0x%016xull, {%s}},\n" % (name, len(vals), fnv(vals), head))
    out.write("};\n\n}  // namespace ilbc_golden\n")


if __name__ == "__main__":
    main()
