#!/usr/bin/env python3
"""Integer model of the voice activity detector, written from its definitions
(not from the C code), that prints the golden values of vad_golden_test.cc.

Input: the integer test signal of the test (sawtooth bursts over seeded noise),
at 8, 16 and 32 kHz, in 10, 20 and 30 ms frames; modes 0-3. Output per run: the
raw decision string and the final model means and deviations.
"""
import sys


def w16(x):
    return ((x + 32768) & 0xFFFF) - 32768


def w32(x):
    return ((x + 2**31) & 0xFFFFFFFF) - 2**31


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def norm_w32(a):
    if a == 0:
        return 0
    v = ~a if a < 0 else a
    if v == 0:
        return 31
    return 31 - v.bit_length()


def norm_u32(a):
    return 0 if a == 0 else 32 - a.bit_length()


def div_w32_w16(num, den):
    if den == 0:
        return 2**31 - 1
    return max(-2**31, min(2**31 - 1, tdiv(num, den)))


def energy(v):
    smax = max(abs(x) for x in v)
    if smax == 0:
        s = 0
    else:
        t = norm_w32(smax * smax)
        nbits = len(v).bit_length()
        s = 0 if t > nbits else nbits - t
    e = 0
    for x in v:
        e = w32(e + ((x * x) >> s))
    return e, s


NW = [34, 62, 72, 66, 53, 25, 94, 66, 56, 62, 75, 103]
SW = [48, 82, 45, 87, 50, 47, 80, 46, 83, 41, 78, 81]
NM = [6738, 4892, 7065, 6715, 6771, 3369, 7646, 3863, 7820, 7266, 5020, 4362]
SM = [8306, 10085, 10078, 11823, 11843, 6309, 9473, 9571, 10879, 7581, 8180, 7483]
NS = [378, 1064, 493, 582, 688, 593, 474, 697, 475, 688, 421, 455]
SS = [555, 505, 567, 524, 585, 1231, 509, 828, 492, 1540, 1079, 850]
SPECTRUM_WEIGHT = [6, 8, 10, 12, 14, 16]
MIN_DIFF = [544, 544, 576, 576, 576, 576]
MAX_SPEECH = [11392, 11392, 11520, 11520, 11520, 11520]
MAX_NOISE = [9216, 9088, 8960, 8832, 8704, 8576]
MIN_MEAN = [640, 768]
MODES = [
    ([8, 4, 3], [14, 7, 5], [24, 21, 24], [57, 48, 57]),
    ([8, 4, 3], [14, 7, 5], [37, 32, 37], [100, 80, 100]),
    ([6, 3, 2], [9, 5, 3], [82, 78, 82], [285, 260, 285]),
    ([6, 3, 2], [9, 5, 3], [94, 94, 94], [1100, 1050, 1100]),
]
OFFSETS = [368, 368, 272, 176, 176, 176]


class Vad:
    def __init__(self, mode):
        self.ds = [0, 0, 0, 0]
        self.nm, self.sm, self.ns, self.ss = NM[:], SM[:], NS[:], SS[:]
        self.frame_counter = 0
        self.over_hang = 0
        self.num_of_speech = 0
        self.age = [[0] * 16 for _ in range(6)]
        self.low = [[10000] * 16 for _ in range(6)]
        self.mean_value = [1600] * 6
        self.upper = [0] * 5
        self.lower = [0] * 5
        self.hp = [0, 0, 0, 0]
        self.oh1, self.oh2, self.ind, self.tot = MODES[mode]

    # 2:1 all-pass decimator, states [i], [i+1]
    def downsample(self, x, i):
        up, lo = self.ds[i], self.ds[i + 1]
        out = []
        for n in range(len(x) // 2):
            a = w16((up >> 1) + ((5243 * x[2 * n]) >> 14))
            up = x[2 * n] - ((5243 * a) >> 12)
            b = w16((lo >> 1) + ((1392 * x[2 * n + 1]) >> 14))
            lo = x[2 * n + 1] - ((1392 * b) >> 12)
            out.append(w16(a + b))
        self.ds[i], self.ds[i + 1] = up, lo
        return out

    @staticmethod
    def allpass(x, c, state):
        s = state * 65536
        out = []
        for v in x:
            y = w16(w32(s + c * v) >> 16)
            out.append(y)
            s = w32(2 * ((v << 14) - c * y))
        return out, w16(s >> 16)

    def split(self, x, k):
        hi, self.upper[k] = self.allpass(x[0::2], 20972, self.upper[k])
        lo, self.lower[k] = self.allpass(x[1::2], 5571, self.lower[k])
        return [w16(a - b) for a, b in zip(hi, lo)], [w16(a + b) for a, b in zip(hi, lo)]

    def highpass(self, x):
        s = self.hp
        out = []
        for v in x:
            acc = 6631 * (v + s[1]) - 13262 * s[0] + 7756 * s[2] - 5620 * s[3]
            s[1], s[0] = s[0], v
            s[3] = s[2]
            s[2] = w16(acc >> 14)
            out.append(s[2])
        return out

    def log_energy(self, x, offset, total):
        e, shifts = energy(x)
        if e == 0:
            return offset, total
        e &= 0xFFFFFFFF
        norm = 17 - norm_u32(e)
        shifts += norm
        e = (e << -norm) if norm < 0 else (e >> norm)
        e &= 0xFFFFFFFF
        log2 = 14336 + ((e & 0x3FFF) >> 4)
        val = ((24660 * log2) >> 19) + ((shifts * 24660) >> 9)
        feat = w16(max(0, val) + offset)
        if total <= 10:
            total = w16(total + (11 if shifts >= 0 else (e >> -shifts)))
        return feat, total

    def features(self, x):
        f = [0] * 6
        tot = 0
        hi, lo = self.split(x, 0)
        h2, l2 = self.split(hi, 1)
        f[5], tot = self.log_energy(h2, OFFSETS[5], tot)
        f[4], tot = self.log_energy(l2, OFFSETS[4], tot)
        h2, l2 = self.split(lo, 2)
        f[3], tot = self.log_energy(h2, OFFSETS[3], tot)
        h3, l3 = self.split(l2, 3)
        f[2], tot = self.log_energy(h3, OFFSETS[2], tot)
        h4, l4 = self.split(l3, 4)
        f[1], tot = self.log_energy(h4, OFFSETS[1], tot)
        f[0], tot = self.log_energy(self.highpass(l4), OFFSETS[0], tot)
        return f, tot

    @staticmethod
    def gauss(x, mean, std):
        inv_std = (131072 + std // 2) // std
        inv_std2 = w16(((inv_std >> 2) ** 2) >> 2)
        d = w16(x * 8 - mean)
        delta = w16((inv_std2 * d) >> 10)
        e = (delta * d) >> 9
        ev = 0
        if e < 22005:
            t = w16(-((e * 94544) >> 16))
            ev = w16((0x400 | (t & 0x3FF)) >> ((~t >> 10) + 1))
        return inv_std * ev, delta

    def find_minimum(self, value, ch):
        age, low = self.age[ch], self.low[ch]
        i = 0
        while i < 16:
            if age[i] != 100:
                age[i] += 1
            else:
                del age[i]
                del low[i]
                age.append(101)
                low.append(10000)
            i += 1
        if value < low[15]:
            pos = 0
            while low[pos] <= value:
                pos += 1
            low.insert(pos, value)
            age.insert(pos, 1)
            low.pop()
            age.pop()
        if self.frame_counter > 2:
            cur = low[2]
        elif self.frame_counter > 0:
            cur = low[0]
        else:
            cur = 1600
        alpha = 0
        if self.frame_counter > 0:
            alpha = 6553 if cur < self.mean_value[ch] else 32439
        self.mean_value[ch] = w16(((alpha + 1) * self.mean_value[ch] +
                                   (32767 - alpha) * cur + 16384) >> 15)
        return self.mean_value[ch]

    def decide(self, x):
        li = {80: 0, 160: 1, 240: 2}[len(x)]
        feats, tot = self.features(x)
        flag = 0
        if tot > 10:
            dn, ds = [0] * 12, [0] * 12
            ng, sg = [0] * 12, [0] * 12
            total_llr = 0
            for c in range(6):
                npk, spk = [0, 0], [0, 0]
                for k in range(2):
                    g = c + 6 * k
                    p, dn[g] = self.gauss(feats[c], self.nm[g], self.ns[g])
                    npk[k] = NW[g] * p
                    p, ds[g] = self.gauss(feats[c], self.sm[g], self.ss[g])
                    spk[k] = SW[g] * p
                h0, h1 = sum(npk), sum(spk)
                llr = (31 if h0 == 0 else norm_w32(h0)) - (31 if h1 == 0 else norm_w32(h1))
                total_llr += llr * SPECTRUM_WEIGHT[c]
                if llr * 4 > self.ind[li]:
                    flag = 1
                h0s = w16(h0 >> 12)
                if h0s > 0:
                    ng[c] = w16(div_w32_w16((npk[0] >> 12) << 14, h0s))
                    ng[c + 6] = w16(16384 - ng[c])
                else:
                    ng[c] = 16384
                h1s = w16(h1 >> 12)
                if h1s > 0:
                    sg[c] = w16(div_w32_w16((spk[0] >> 12) << 14, h1s))
                    sg[c + 6] = w16(16384 - sg[c])
            if total_llr >= self.tot[li]:
                flag = 1
            maxspe = 12800
            for c in range(6):
                fmin = self.find_minimum(feats[c], c)
                ng_mean = NW[c] * self.nm[c] + NW[c + 6] * self.nm[c + 6]
                ndelt = w16(w16(fmin << 4) - w16(ng_mean >> 6))
                for k in range(2):
                    g = c + 6 * k
                    nmk, smk = self.nm[g], self.sm[g]
                    nmk2 = nmk
                    if not flag:
                        delt = w16((ng[g] * dn[g]) >> 11)
                        nmk2 = w16(nmk + w16((delt * 655) >> 22))
                    nmk3 = w16(nmk2 + w16((ndelt * 154) >> 9))
                    nmk3 = min(max(nmk3, (k + 5) * 128), (72 + k - c) * 128)
                    self.nm[g] = nmk3
                    if flag:
                        delt = w16((sg[g] * ds[g]) >> 11)
                        step = w16((delt * 6554) >> 21)
                        smk2 = w16(smk + ((step + 1) >> 1))
                        smk2 = min(max(smk2, MIN_MEAN[k]), maxspe + 640)
                        self.sm[g] = smk2
                        t = w16(feats[c] - ((smk + 4) >> 3))
                        u = (((ds[g] * t) >> 3) - 4096) * (sg[g] >> 2) >> 4
                        q = w16(tdiv(u, w16(self.ss[g] * 10)) if u > 0
                                else -tdiv(-u, w16(self.ss[g] * 10)))
                        self.ss[g] = max(384, w16(self.ss[g] + ((q + 128) >> 8)))
                    else:
                        t = w16(feats[c] - (nmk >> 3))
                        u = ((((dn[g] * t) >> 3) - 4096) * ((ng[g] + 2) >> 2)) >> 14
                        q = w16(tdiv(u, self.ns[g]) if u > 0 else -tdiv(-u, self.ns[g]))
                        self.ns[g] = max(384, w16(self.ns[g] + ((q + 32) >> 6)))
                ngm = NW[c] * self.nm[c] + NW[c + 6] * self.nm[c + 6]
                sgm = SW[c] * self.sm[c] + SW[c + 6] * self.sm[c + 6]
                diff = w16(w16(sgm >> 9) - w16(ngm >> 9))
                if diff < MIN_DIFF[c]:
                    short = MIN_DIFF[c] - diff
                    up, down = (13 * short) >> 2, (3 * short) >> 2
                    for k in range(2):
                        self.sm[c + 6 * k] = w16(self.sm[c + 6 * k] + up)
                        self.nm[c + 6 * k] = w16(self.nm[c + 6 * k] - down)
                    ngm = NW[c] * self.nm[c] + NW[c + 6] * self.nm[c + 6]
                    sgm = SW[c] * self.sm[c] + SW[c + 6] * self.sm[c + 6]
                maxspe = MAX_SPEECH[c]
                ex = w16(sgm >> 7)
                if ex > maxspe:
                    for k in range(2):
                        self.sm[c + 6 * k] = w16(self.sm[c + 6 * k] - (ex - maxspe))
                ex = w16(ngm >> 7)
                if ex > MAX_NOISE[c]:
                    for k in range(2):
                        self.nm[c + 6 * k] = w16(self.nm[c + 6 * k] - (ex - MAX_NOISE[c]))
            self.frame_counter += 1
        if not flag:
            if self.over_hang > 0:
                flag = 2 + self.over_hang
                self.over_hang -= 1
            self.num_of_speech = 0
        else:
            self.num_of_speech += 1
            if self.num_of_speech > 6:
                self.num_of_speech = 6
                self.over_hang = self.oh2[li]
            else:
                self.over_hang = self.oh1[li]
        return flag

    def process(self, rate, x):
        if rate == 16000:
            x = self.downsample(x, 0)
        elif rate == 32000:
            x = self.downsample(self.downsample(x, 2), 0)
        return self.decide(x)


def test_signal(rate, seconds):
    """Seeded noise with sawtooth bursts of changing pitch and level; integer
    arithmetic only, mirrored by the C++ test."""
    n_total = rate * seconds
    seed = 12345
    out = []
    per_10ms = rate // 100
    for n in range(n_total):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        noise = ((seed >> 16) & 0x7FFF) - 16384  # [-16384, 16383]
        block = n // per_10ms
        phase = block % 64
        level_noise = 3 + (block % 7) * 2
        s = noise * level_noise // 1024 if noise >= 0 else -((-noise) * level_noise // 1024)
        if 20 <= phase < 44 or (block // 64) % 3 == 2 and 50 <= phase < 53:
            period = rate // (110 + 10 * (block % 9))
            amp = 2000 + 500 * (block % 11)
            s += (n % period) * 2 * amp // period - amp
        if phase >= 58:
            s = 0
        out.append(max(-32768, min(32767, s)))
    return out


def main():
    print("// Generated by tests/reference/vad_reference.py; do not edit.")
    print("// Raw decisions as 'a' + value (0 none, 1 speech, 2 + n hangover), then")
    print("// the final noise and speech means and deviations.")
    print("#pragma once")
    print("struct VadGolden {")
    print("  int rate, frame_ms, mode;")
    print("  const char* decisions;")
    print("  short means[24];")
    print("  short stds[24];")
    print("};")
    print("static const VadGolden kVadGolden[] = {")
    for rate in (8000, 16000, 32000):
        sig = test_signal(rate, 6)
        for ms in (10, 20, 30):
            for mode in range(4):
                v = Vad(mode)
                n = rate * ms // 1000
                dec = []
                for i in range(0, len(sig) - n + 1, n):
                    dec.append(v.process(rate, sig[i:i + n]))
                s = ''.join(chr(ord('a') + d) for d in dec)
                print('    {%d, %d, %d,' % (rate, ms, mode))
                for j in range(0, len(s), 80):
                    print('     "%s"' % s[j:j + 80])
                print('     ,{%s},' % ', '.join(map(str, v.nm + v.sm)))
                print('     {%s}},' % ', '.join(map(str, v.ns + v.ss)))
    print("};")


if __name__ == '__main__':
    sys.exit(main())
