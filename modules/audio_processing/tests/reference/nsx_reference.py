#!/usr/bin/python3
"""Integer model of pieces of the fixed-point noise suppressor, written from
their definitions (not from the C): the Q8 base-2 logarithm, one quantile
step of the three noise estimators, the noise quantiles taken from one
estimator, the parametric start-up estimate, and the speech probability with
its three indicators. Inputs come from the 32-bit generator below, which the
C test reproduces. Prints ns_golden_vectors.h:

  /usr/bin/python3 nsx_reference.py > ../ns_golden_vectors.h
"""
import math

M32 = 0xFFFFFFFF


def rnd(x):
    return int(math.floor(x + 0.5))


LOG_FRAC = [rnd(256 * math.log2(1 + i / 256)) for i in range(256)]
LOG_INDEX = [0] + [rnd(4096 * math.log2(i)) for i in range(1, 129)]
COUNTER_DIV = [32767] + [rnd(32768 / (i + 1)) for i in range(1, 201)]
LOG_TABLE = [0, 177, 355, 532, 710, 887, 1065, 1242, 1420]
IND = [0, 2017, 3809, 5227, 6258, 6963, 7424, 7718, 7901, 8014, 8084, 8126,
       8152, 8168, 8177, 8183, 8187]


class Lcg:
    def __init__(self, seed):
        self.x = seed & M32

    def next(self):
        self.x = (self.x * 1103515245 + 12345) & M32
        return self.x

    def range(self, lo, hi):  # lo..hi inclusive
        return lo + (self.next() >> 8) % (hi - lo + 1)


def w16(v):
    return ((v + 32768) & 0xFFFF) - 32768


def sat16(v):
    return max(-32768, min(32767, v))


def sat32(v):
    return max(-2**31, min(2**31 - 1, v))


def satu32(v):
    return max(0, min(M32, v))


def clz32(x):
    return 0 if x == 0 else 32 - x.bit_length()


def norm_w32(a):  # redundant sign bits, 0 for 0
    if a == 0:
        return 0
    v = ~a if a < 0 else a
    return 31 - v.bit_length()


def norm_w16(a):
    return 0 if a == 0 else norm_w32(a) - 16


def shl_u32(v, s):  # saturating unsigned shift, right for negative s
    return satu32(v << s) if s >= 0 else v >> -s


def shl_w32(v, s):
    return sat32(v << s) if s >= 0 else v >> -s


def log2q8(x):
    if x == 0:
        return 0
    z = clz32(x)
    return ((31 - z) << 8) + LOG_FRAC[(((x << z) & M32) >> 23) & 255]


def update_noise(logq, off, n):
    m = max(logq[off:off + n])
    qn = 14 - ((m * 11819 + (1 << 20)) >> 21)
    out = []
    for i in range(n):
        t = logq[off + i] * 11819
        mant = (1 << 21) | (t & 0x1FFFFF)
        out.append(sat16(shl_w32(mant, (t >> 21) + qn - 21)))
    return qn, out


def noise_estimation(st, magn, norm, stages, bi):
    n = len(magn)
    tabind = stages - norm
    logval = -LOG_TABLE[-tabind] if tabind < 0 else LOG_TABLE[tabind]
    lmagn = [w16(((log2q8(m) * 45426) >> 16) + logval) if m else logval for m in magn]
    for s in range(3):
        off = s * n
        c = st['counter'][s]
        d = COUNTER_DIV[c]
        cp = w16(c * d)
        for i in range(n):
            dens = st['density'][off + i]
            if dens > 512:
                delta = 0x280000 >> (14 - norm_w16(dens))
            else:
                delta = 1024 if bi < 200 else 5120
            t = (delta * d) >> 14
            q = st['logq'][off + i]
            if lmagn[i] > q:
                q += (t + 2) >> 2
            else:
                q -= (((t + 1) >> 1) * 3) >> 1
                q = max(q, logval)
            q = sat16(q)
            st['logq'][off + i] = q
            if abs(lmagn[i] - q) < 3:
                st['density'][off + i] = w16(((dens * cp + 16384) >> 15) +
                                             ((21845 * d + 16384) >> 15))
        if c >= 200:
            c = 0
            if bi >= 200:
                st['qnoise'], st['quant'] = update_noise(st['logq'], off, n)
        st['counter'][s] = c + 1
    if bi < 200:
        st['qnoise'], st['quant'] = update_noise(st['logq'], 2 * n, n)
    to_q = st['qnoise'] - (norm - stages)
    return [min(st['quant'][i] & 0xFFFF, shl_u32(magn[i], to_q)) for i in range(n)]


def parametric(exp_avg, num_avg, k, min_norm, stages, bi):
    t = num_avg - ((exp_avg * LOG_INDEX[k]) >> 15) + (min_norm - stages) * 2048
    if t <= 0:
        return None
    n = t >> 11
    f = t & 2047
    b = 2048 - (((2048 - f) * 1244) >> 10) if f >= 1024 else (f * 804) >> 10
    avg = satu32((1 << n) + shl_u32(b, n - 11))
    return satu32(avg * (bi + 1)), avg


def indicator(x, above, rounding):
    i = w16(x >> 14)
    if i < 0 or i >= 16:
        return 16384 if above else 0
    v = IND[i] + w16(((IND[i + 1] - IND[i]) * (x & 0x3FFF) + (8192 if rounding else 0)) >> 14)
    return 8192 + v if above else 8192 - v


def speech_prob(st, prior_snr, post_snr, stages):
    n = len(post_snr)
    ksum = 0
    for i in range(n):
        post, pr = post_snr[i], prior_snr[i]
        z = clz32(post)
        num = (post << z) & M32
        den = shl_u32(pr, z - 11)
        bessel = post - (num // den if den > 0 else num)
        zp = clz32(pr)
        f = (((pr << zp) & M32) & 0x7FF80000) >> 19
        log2p = ((31 - zp) << 12) + ((f * 5412) >> 12) + 37 + ((f * f * -43) >> 19)
        lnp = ((log2p - 11 * 4096) * 178) >> 8
        st['lrt'][i] = sat32(st['lrt'][i] + bessel - ((lnp + st['lrt'][i]) >> 1))
        ksum += st['lrt'][i]
    k = sat32(ksum)
    st['feature_lrt'] = sat32((k * 5) >> (stages + 10))
    d = k - st['thr_lrt']
    sh = 7 - stages + (1 if d < 0 else 0)
    ind = st['w_lrt'] * indicator(shl_u32(min(abs(d), M32), sh), d >= 0, False)
    if st['w_flat']:
        f = satu32(st['flat'] * 400)
        above = st['thr_flat'] >= f
        diff = st['thr_flat'] - f if above else f - st['thr_flat']
        x = shl_u32(diff, 4 if above else 5) // 25
        ind += st['w_flat'] * indicator(x, above, False)
    if st['w_diff']:
        q = 0
        if st['diff']:
            nn = min(20 - stages, clz32(st['diff']))
            den = shl_u32(st['tavg'], -(20 - stages - nn))
            q = ((st['diff'] << nn) & M32) // den if den > 0 else 0x7FFFFFFF
        t = (st['thr_diff'] << 17) // 25
        above = q >= t
        x = (q - t) >> 1 if above else t - q
        ind += st['w_diff'] * indicator(x, above, True)
    target = w16(int((98307 - ind) / 6))
    st['prior'] = w16(st['prior'] + (((target - st['prior']) * 6552) >> 16))
    out = [0] * n
    if st['prior'] <= 0:
        return out
    omp = 16384 - st['prior']
    for i in range(n):
        a = st['lrt'][i]
        if a >= 65300:
            continue
        t = (a * 23637) >> 14
        ip = max(t >> 12, -8)
        f = t & 4095
        poly = ((f * f * 44) >> 19) + ((f * 84) >> 7)
        e = sat32((1 << (8 + ip)) + shl_w32(poly, ip - 4))
        m, m2 = norm_w32(e), norm_w16(omp)
        if m + m2 < 7:
            continue
        if m + m2 <= 14:
            eq = (omp * (e >> (15 - m - m2))) >> (m + m2 - 7)
        else:
            eq = (omp * e) >> 8
        den = st['prior'] + eq
        out[i] = 127 if den <= 0 or den > 2**31 - 1 else (st['prior'] << 8) // den
    return out


def emit(name, ctype, values):
    body = ", ".join(str(v) for v in values)
    return "static const %s %s[%d] = {%s};" % (ctype, name, len(values), body)


def main():
    lines = ["// Generated by tests/reference/nsx_reference.py; do not edit.", "#pragma once",
             "#include <cstdint>", "namespace ns_golden {"]
    # Q8 logarithm over edge and seeded values.
    g = Lcg(1)
    xs = [0, 1, 2, 3, 255, 256, 257, 65535, 65536, 0x7FFFFFFF, 0x80000000, M32]
    for _ in range(52):
        v = g.next()
        xs.append(v >> g.range(0, 31))
    lines.append(emit("kLog2Inputs", "uint32_t", xs))
    lines.append(emit("kLog2Q8", "int16_t", [log2q8(x) for x in xs]))

    # Noise quantiles of estimator 1 from seeded log quantiles.
    g = Lcg(2)
    logq = [g.range(-2500, 4500) for _ in range(3 * 129)]
    qn, quant = update_noise(logq, 129, 129)
    lines.append(emit("kUpdateLogQuantiles", "int16_t", logq))
    lines.append("static const int kUpdateQNoise = %d;" % qn)
    lines.append(emit("kUpdateQuantiles", "int16_t", quant))

    # Parametric estimate: exp avg, num avg, bin, min norm, stages, block index.
    g = Lcg(3)
    cases = []
    for _ in range(40):
        c = [g.range(0, 16384), g.range(-20000, 60000), g.range(0, 128), g.range(0, 15)]
        c.append(8 if g.range(0, 1) else 7)
        c.append(g.range(0, 49))
        cases.append(tuple(c))
    cases.append((0, 30 * 2048, 5, 15, 8, 10))  # 2^37: saturates
    flat = []
    for c in cases:
        r = parametric(*c)
        est, avg = (r if r else (0xDEAD, 0xBEEF))
        flat += list(c) + [est, avg]
    lines.append("// exp avg, numerator avg, bin, min norm, order, block index, estimate, average")
    lines.append("// (0xDEAD, 0xBEEF: left untouched)")
    lines.append(emit("kParametric", "int64_t", flat))

    # Quantile steps: seeded magnitudes and normalisations over 150 blocks, the
    # block index jumping past the start-up at block 100 so that the
    # estimators' own takeover is reached; per block the noise Q and a
    # weighted sum of the noise, then the last block's noise and the state.
    g = Lcg(4)
    st = {'logq': [2048] * (3 * 129), 'density': [153] * (3 * 129), 'counter': [66, 133, 200],
          'qnoise': 0, 'quant': [0] * 129}
    sums, qns = [], []
    for b in range(150):
        bi = b if b < 100 else b + 200
        norm = g.range(0, 9)
        magn = []
        for _ in range(129):
            v = g.range(0, 3000)
            magn.append(v >> g.range(0, 6))
        if b % 17 == 5:
            magn[3] = 0
        noise = noise_estimation(st, magn, norm, 8, bi)
        sums.append(sum((i + 1) * v for i, v in enumerate(noise)) & M32)
        qns.append(st['qnoise'])
    lines.append("static const int kQuantileBlocks = 150;")
    lines.append(emit("kQuantileNoiseSum", "uint32_t", sums))
    lines.append(emit("kQuantileQNoise", "int16_t", qns))
    lines.append(emit("kQuantileLastNoise", "uint32_t", noise))
    lines.append(emit("kQuantileFinalLogQ", "int16_t", st['logq']))
    lines.append(emit("kQuantileFinalDensity", "int16_t", st['density']))
    lines.append(emit("kQuantileFinalCounter", "int16_t", st['counter']))

    # Speech probability: weights 6/0/0, 3/3/0, 2/2/2 and 3/0/3, six blocks each.
    # The inputs are drawn in the order written (the C test draws the same).
    g = Lcg(5)
    sp_out = []
    for wl, wf, wd in [(6, 0, 0), (3, 3, 0), (2, 2, 2), (3, 0, 3)]:
        st = {'w_lrt': wl, 'w_flat': wf, 'w_diff': wd}
        st['lrt'] = [g.range(-30000, 70000) for _ in range(129)]
        st['thr_lrt'] = g.range(104858, 524288)
        st['flat'] = g.range(0, 120)
        st['thr_flat'] = g.range(4096, 38912)
        st['diff'] = g.range(0, 1 << g.range(1, 30))
        st['tavg'] = g.range(0, 1 << g.range(1, 24))
        st['thr_diff'] = g.range(16, 100)
        st['prior'] = g.range(1, 16383)
        for blk in range(6):
            snr = []
            for _ in range(2 * 129):
                v = g.range(2048, 0xFFFFF)
                snr.append(max(v >> g.range(0, 9), 2048))
            post, prior = snr[:129], snr[129:]
            prob = speech_prob(st, prior, post, 8)
            sp_out += [st['feature_lrt'], st['prior']] + prob + st['lrt']
    lines.append("// Per block: LRT feature, prior, 129 probabilities, 129 log LRT averages.")
    lines.append(emit("kProbOutputs", "int64_t", sp_out))
    lines.append("}  // namespace ns_golden")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
