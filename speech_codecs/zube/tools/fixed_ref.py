#!/usr/bin/env python3
"""Independent reference of the ZUBE core's fixed-point routines, written from
their definitions in plain Python integers (wrapping made explicit), and the
generator of the golden vectors the C tests compare against.

    python3 speech_codecs/zube/tools/fixed_ref.py > speech_codecs/tests/zube_dsp_golden.h
"""
import random
import sys


def w32(x):
    return ((x + (1 << 31)) & 0xFFFFFFFF) - (1 << 31)


def s16(x):
    return ((x + (1 << 15)) & 0xFFFF) - (1 << 15)


def clz32(x):
    x &= 0xFFFFFFFF
    return 32 - x.bit_length()


def clz64(x):
    return 64 - (x & 0xFFFFFFFFFFFFFFFF).bit_length()


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def rround(a, s):
    return w32((a >> (s - 1)) + 1) >> 1 if s > 1 else (a >> 1) + (a & 1)


def rround64(a, s):
    return ((a >> (s - 1)) + 1) >> 1


def smulwb(a, b):
    return w32((a * s16(b)) >> 16)


def smlawb(c, a, b):
    return w32(c + smulwb(a, b))


def smulww(a, b):
    return w32(smulwb(a, b) + a * rround(b, 16))


def smlaww(c, a, b):
    return w32(c + smulww(a, b))


def smmul(a, b):
    return (a * b) >> 32


def smulbb(a, b):
    return s16(a) * s16(b)


def lshift_sat32(a, s):
    s = min(s, 31)
    lo, hi = (-(1 << 31)) >> s, ((1 << 31) - 1) >> s
    return w32(max(lo, min(hi, a)) << s)


def add_sat32(a, b):
    return max(-(1 << 31), min((1 << 31) - 1, a + b))


def sat16(x):
    return max(-32768, min(32767, x))


def sat32(x):
    return max(-(1 << 31), min((1 << 31) - 1, x))


def smulwt(a, b):
    return w32((a * (b >> 16)) >> 16)


def sigm_q15(x):
    """Sigmoid of a Q5 input in Q15: a line between table points 32 apart."""
    neg = [16384, 8812, 3906, 1554, 589, 219]
    pos = [16384, 23955, 28861, 31213, 32178, 32548]
    slope = [237, 153, 73, 30, 12, 7]
    if x < 0:
        if x <= -192:
            return 0
        x = -x
        return neg[x >> 5] - slope[x >> 5] * (x & 31)
    if x >= 192:
        return 32767
    return pos[x >> 5] + slope[x >> 5] * (x & 31)


def headroom(v):
    return max(clz32(abs(v)) - 1, 0)


def shift_result(r, lshift):
    if lshift <= 0:
        return lshift_sat32(r, -lshift)
    return r >> lshift if lshift < 32 else 0


def div32_varq(a, b, q):
    ah, bh = headroom(a), headroom(b)
    an, bn = w32(a << ah), w32(b << bh)
    binv = tdiv(0x1FFFFFFF, bn >> 16)
    r = smulwb(an, binv)
    an = w32(an - w32(smmul(bn, r) << 3))
    r = smlawb(r, an, binv)
    return shift_result(r, 29 + ah - bh - q)


def inverse32_varq(b, q):
    bh = headroom(b)
    bn = w32(b << bh)
    inv = tdiv(0x1FFFFFFF, bn >> 16)
    err = w32(-smulwb(bn, inv) << 3)
    r = w32((inv << 16) + smulww(err, inv))
    return shift_result(r, 61 - bh - q)


def sqrt_approx(x):
    if x <= 0:
        return 0
    lz = clz32(x)
    r = (24 - lz) % 32
    u = x & 0xFFFFFFFF
    rot = ((u >> r) | (u << (32 - r))) & 0xFFFFFFFF if r else u
    frac = rot & 0x7F
    y = (32768 if lz & 1 else 46214) >> (lz >> 1)
    return smlawb(y, y, 213 * frac)


def lin2log(x):
    lz = clz32(x)
    r = (24 - lz) % 32
    u = x & 0xFFFFFFFF
    frac = (((u >> r) | (u << (32 - r))) & 0x7F) if r else u & 0x7F
    return 128 * (31 - lz) + frac + ((frac * (128 - frac) * 179) >> 16)


def log2lin(x):
    if x < 0:
        return 0
    i, frac = x >> 7, x & 127
    f = frac + ((frac * (128 - frac) * -174) >> 16)
    if x < 2048:
        return (1 << i) + ((f << i) >> 7)
    return (1 << i) + f * ((1 << i) >> 7)


COS_TAB = [8192, 8190, 8182, 8170, 8152, 8130, 8104, 8072, 8034, 7994, 7946, 7896, 7840, 7778, 7714,
           7644, 7568, 7490, 7406, 7318, 7226, 7128, 7026, 6922, 6812, 6698, 6580, 6458, 6332, 6204,
           6070, 5934, 5792, 5648, 5502, 5352, 5198, 5040, 4880, 4718, 4552, 4382, 4212, 4038, 3862,
           3684, 3502, 3320, 3136, 2948, 2760, 2570, 2378, 2186, 1990, 1794, 1598, 1400, 1202, 1002,
           802, 602, 402, 202, 0]
COS_TAB = COS_TAB + [-v for v in reversed(COS_TAB[:-1])]
assert len(COS_TAB) == 129


def bwexpander_32(a, chirp):
    c = chirp
    for i in range(len(a)):
        a[i] = smulww(a[i], c)
        c = smulww(c, chirp)


def nlsf2a(nlsf, d):
    c = []
    for v in nlsf:
        f, fr = v >> 8, v & 255
        c.append((COS_TAB[f] << 8) + (COS_TAB[f + 1] - COS_TAB[f]) * fr)
    dd = d // 2

    def poly(cs):
        out = [0] * (dd + 1)
        out[0] = 1 << 20
        out[1] = -cs[0]
        for k in range(1, dd):
            ck = cs[k]
            out[k + 1] = w32(2 * out[k - 1] - rround64(ck * out[k], 20))
            for n in range(k, 1, -1):
                out[n] = w32(out[n] + out[n - 2] - rround64(ck * out[n - 1], 20))
            out[1] = w32(out[1] - ck)
        return out

    P, Q = poly(c[0::2]), poly(c[1::2])
    a = [0] * d
    for k in range(dd):
        p, q = w32(P[k + 1] + P[k]), w32(Q[k + 1] - Q[k])
        a[k] = -rround(w32(p + q), 9)
        a[d - 1 - k] = rround(w32(q - p), 9)
    for _ in range(10):
        mx, idx = 0, 0
        for k in range(d):
            if abs(a[k]) > mx:
                mx, idx = abs(a[k]), k
        if mx <= 32767:
            break
        mx = min(mx, 98369)
        bwexpander_32(a, 65470 - tdiv(16367 * (mx - 32767), (mx * (idx + 1)) >> 2))
    else:
        a = [max(-32768, min(32767, v)) for v in a]
    return a


def bwexpander(a, chirp):
    c = chirp
    out = []
    for v in a:
        out.append(s16(rround(c * v, 16)))
        c += rround(c * (chirp - 65536), 16)
    return out


def nlsf_stabilize(x, dmin):
    x = list(x)
    L = len(x)
    for _ in range(20):
        md, I = x[0] - dmin[0], 0
        for i in range(1, L):
            diff = x[i] - (x[i - 1] + dmin[i])
            if diff < md:
                md, I = diff, i
        diff = 32768 - (x[L - 1] + dmin[L])
        if diff < md:
            md, I = diff, L
        if md >= 0:
            return x
        if I == 0:
            x[0] = dmin[0]
        elif I == L:
            x[L - 1] = 32768 - dmin[L]
        else:
            lo = sum(dmin[:I]) + (dmin[I] >> 1)
            hi = 32768 - sum(dmin[I + 1:L + 1]) - (dmin[I] - (dmin[I] >> 1))
            ctr = max(lo, min(hi, rround(x[I - 1] + x[I], 1)))
            x[I - 1] = ctr - (dmin[I] >> 1)
            x[I] = x[I - 1] + dmin[I]
    x.sort()
    x[0] = max(x[0], dmin[0])
    for i in range(1, L):
        x[i] = max(x[i], x[i - 1] + dmin[i])
    x[L - 1] = min(x[L - 1], 32768 - dmin[L])
    for i in range(L - 2, -1, -1):
        x[i] = min(x[i], x[i + 1] - dmin[i + 1])
    return x


def sum_sqr_shift(x):
    nrg, shft, i, n = 0, 0, 0, len(x)
    while i + 1 < n:
        nrg += (x[i] * x[i] + x[i + 1] * x[i + 1]) >> shft
        if nrg & 0x80000000:
            nrg >>= 2
            shft += 2
        i += 2
    if i < n:
        nrg += (x[i] * x[i]) >> shft
    if nrg & 0xC0000000:
        nrg >>= 2
        shft += 2
    return nrg, shft


def corr_matrix(x, L, order, head_room, rsh_in):
    e, s = sum_sqr_shift(x[:L + order - 1])
    extra = max(head_room - clz32(e), 0)
    e >>= extra
    s += extra
    for i in range(order - 1):
        e -= (x[i] * x[i]) >> s
    if s < rsh_in:
        e >>= rsh_in - s
        s = rsh_in
    XX = [[0] * order for _ in range(order)]
    p = order - 1
    XX[0][0] = e
    for j in range(1, order):
        e = e - ((x[p + L - j] ** 2) >> s) + ((x[p - j] ** 2) >> s)
        XX[j][j] = w32(e)
    for lag in range(1, order):
        q = order - 1 - lag
        if s > 0:
            e = sum((x[p + i] * x[q + i]) >> s for i in range(L))
        else:
            e = sum(x[p + i] * x[q + i] for i in range(L))
        e = w32(e)
        XX[lag][0] = XX[0][lag] = e
        for j in range(1, order - lag):
            e = w32(e - ((x[p + L - j] * x[q + L - j]) >> s) + ((x[p - j] * x[q - j]) >> s))
            XX[lag + j][j] = XX[j][lag + j] = e
    return XX, s


def corr_vector(x, t, L, order, rsh):
    out = []
    for lag in range(order):
        p = order - 1 - lag
        if rsh > 0:
            out.append(w32(sum((x[p + i] * t[i]) >> rsh for i in range(L))))
        else:
            out.append(w32(sum(x[p + i] * t[i] for i in range(L))))
    return out


def solve_ldl(A, b):
    M = len(b)
    A = [row[:] for row in A]
    diag_min = max(smmul(add_sat32(A[0][0], A[M - 1][M - 1]), 21475), 512)
    Lm = [[0] * M for _ in range(M)]
    D, i36, i48 = [0] * M, [0] * M, [0] * M
    failed = True
    p = 0
    while failed and p < M:
        failed = False
        for j in range(M):
            v = [smulww(D[i], Lm[j][i]) for i in range(j)]
            t = 0
            for i in range(j):
                t = smlaww(t, v[i], Lm[j][i])
            t = w32(A[j][j] - t)
            if t < diag_min:
                load = w32(smulbb(p + 1, diag_min) - t)
                for i in range(M):
                    A[i][i] = w32(A[i][i] + load)
                failed = True
                break
            D[j] = t
            i36[j] = inverse32_varq(t, 36)
            i40 = w32(i36[j] << 4)
            err = w32((1 << 24) - smulww(t, i40))
            i48[j] = smulww(err, i40)
            Lm[j][j] = 65536
            for i in range(j + 1, M):
                u = 0
                for k in range(j):
                    u = smlaww(u, v[k], Lm[i][k])
                u = w32(A[j][i] - u)
                Lm[i][j] = w32(smmul(u, i48[j]) + (smulww(u, i36[j]) >> 4))
        p += 1
    y = [0] * M
    for i in range(M):
        s = 0
        for j in range(i):
            s = smlaww(s, Lm[i][j], y[j])
        y[i] = w32(b[i] - s)
    y = [w32(smmul(y[i], i48[i]) + (smulww(y[i], i36[i]) >> 4)) for i in range(M)]
    x = [0] * M
    for i in range(M - 1, -1, -1):
        s = 0
        for j in range(M - 1, i, -1):
            s = smlaww(s, Lm[j][i], x[j])
        x[i] = w32(y[i] - s)
    return x, [A[i][i] for i in range(M)]


def autocorr(x, count):
    e = sum(v * v for v in x) + 1
    s = 35 - clz64(e)
    n = min(count, len(x))
    r = []
    for i in range(n):
        c = e if i == 0 else sum(x[k] * x[k + i] for k in range(len(x) - i))
        r.append(w32(c << -s) if s <= 0 else w32(c >> s))
    return r, s


def schur64(r, order):
    if r[0] <= 0:
        return [0] * order, 0
    C0, C1 = list(r[:order + 1]), list(r[:order + 1])
    rc = []
    for k in range(order):
        if C1[0] <= 0:
            rc += [0] * (order - k)
            break
        rc31 = div32_varq(w32(-C0[k + 1]), C1[0], 31)
        rc.append(rround(rc31, 15))
        for n in range(order - k):
            a, b = C0[n + k + 1], C1[n]
            C0[n + k + 1] = w32(a + smmul(w32(b << 1), rc31))
            C1[n] = w32(b + smmul(w32(a << 1), rc31))
    return rc, max(C1[0], 0)


def range_encode(symbols, cdfs):
    """The range encoder and its flush, on Python integers."""
    buf, base, rng, err = [], 0, 0xFFFF, 0

    def carry():
        i = len(buf) - 1
        while i >= 0:
            buf[i] = (buf[i] + 1) & 0xFF
            if buf[i] != 0:
                break
            i -= 1

    for sym, cdf in zip(symbols, cdfs):
        lo, hi = cdf[sym], cdf[sym + 1]
        base += rng * lo
        r = rng * (hi - lo)
        if base >= 1 << 32:
            base &= 0xFFFFFFFF
            carry()
        nwrite = 0 if r >= 1 << 24 else (1 if r >= 1 << 16 else 2)
        rng = r >> 16 if nwrite == 0 else (r >> 8 if nwrite == 1 else r)
        for _ in range(nwrite):
            buf.append(base >> 24)
            base = (base << 8) & 0xFFFFFFFF
    bits = 8 * len(buf) + clz32(rng - 1) - 14
    nbytes = (bits + 7) >> 3
    n = bits - 8 * len(buf)
    v = (base >> 8) + (0x00800000 >> (n - 1))
    v &= (0xFFFFFFFF << (24 - n)) & 0xFFFFFFFF
    if v & 0x01000000:
        carry()
    buf.append((v >> 16) & 0xFF)
    if n > 8:
        buf.append((v >> 8) & 0xFF)
    if bits & 7:
        buf[nbytes - 1] |= 0xFF >> (bits & 7)
    return buf[:max(nbytes, 0)] if nbytes <= len(buf) else buf, nbytes


def random_cdf(rng, nsym):
    cuts = sorted(rng.sample(range(1, 65535), nsym - 1))
    return [0] + cuts + [65535]


def carr(name, ctype, values):
    body = ", ".join(str(v) for v in values)
    return "static const %s %s[] = {%s};" % (ctype, name, body)


def main():
    rng = random.Random(20261226)
    out = ["// Generated by speech_codecs/zube/tools/fixed_ref.py from its own reference;",
           "// do not edit. Inputs are seeded, outputs are the reference's.",
           "#ifndef SPEECH_CODECS_TESTS_ZUBE_DSP_GOLDEN_H_",
           "#define SPEECH_CODECS_TESTS_ZUBE_DSP_GOLDEN_H_",
           "#include <cstdint>",
           "namespace zube_golden {"]

    # Quotients: spread over magnitudes and signs, Q formats 0..31.
    rows = []
    for _ in range(400):
        a = rng.choice([0, 1, -1]) if rng.random() < 0.05 else w32(rng.randint(-(1 << 31), (1 << 31) - 1) >> rng.randint(0, 30))
        b = 0
        while b == 0:
            b = w32(rng.randint(-(1 << 31), (1 << 31) - 1) >> rng.randint(0, 30))
        q = rng.randint(0, 31)
        rows.append("{%d, %d, %d, %d, %d}" % (a, b, q, div32_varq(a, b, q), inverse32_varq(b, q)))
    out.append("struct DivCase { int32_t a, b; int q; int32_t div, inv; };")
    out.append("static const DivCase kDiv[] = {%s};" % ", ".join(rows))

    xs = [0, 1, 2, 3, 127, 128, 65535, 65536, 2147483647, -5] + [rng.randint(1, (1 << 31) - 1) >> rng.randint(0, 30) for _ in range(200)]
    out.append(carr("kSqrtIn", "int32_t", xs))
    out.append(carr("kSqrtOut", "int32_t", [sqrt_approx(x) for x in xs]))
    pos = [x for x in xs if x > 0]
    out.append(carr("kLogIn", "int32_t", pos))
    out.append(carr("kLogOut", "int32_t", [lin2log(x) for x in pos]))
    logs = list(range(-3, 3968, 7)) + [3967]
    out.append(carr("kExpIn", "int32_t", logs))
    out.append(carr("kExpOut", "int32_t", [log2lin(x) for x in logs]))

    # NLSF to LPC: random sorted vectors (some crowded, so the limiter runs).
    rows_in, rows_out = [], []
    for n in range(60):
        d = 10 if n % 2 else 16
        if n % 5 == 4:
            base = rng.randint(100, 30000)
            v = sorted(min(32767, base + rng.randint(0, 400)) for _ in range(d))
        else:
            v = sorted(rng.randint(0, 32767) for _ in range(d))
        rows_in.append(v + [0] * (16 - d))
        rows_out.append(nlsf2a(v, d) + [0] * (16 - d))
    out.append("static const int32_t kNlsfIn[][16] = {%s};" % ", ".join("{%s}" % ", ".join(map(str, r)) for r in rows_in))
    out.append("static const int32_t kNlsfA[][16] = {%s};" % ", ".join("{%s}" % ", ".join(map(str, r)) for r in rows_out))

    # Stabilisation: unsorted, crowded vectors with spacings.
    st_in, st_d, st_out = [], [], []
    for n in range(40):
        L = 10 if n % 2 else 16
        dmin = [rng.randint(1, 2000) for _ in range(L + 1)]
        if sum(dmin) >= 32768:
            dmin = [v // 2 for v in dmin]
        v = [rng.randint(0, 32767) for _ in range(L)]
        if n % 3 == 0:
            v.sort()
        st_in.append(v + [0] * (16 - L))
        st_d.append(dmin + [0] * (16 - L))
        st_out.append(nlsf_stabilize(v, dmin) + [0] * (16 - L))
    out.append("static const int32_t kStabIn[][16] = {%s};" % ", ".join("{%s}" % ", ".join(map(str, r)) for r in st_in))
    out.append("static const int32_t kStabD[][17] = {%s};" % ", ".join("{%s}" % ", ".join(map(str, r)) for r in st_d))
    out.append("static const int32_t kStabOut[][16] = {%s};" % ", ".join("{%s}" % ", ".join(map(str, r)) for r in st_out))

    # Bandwidth expansion of 16-bit coefficients.
    bw_in = [rng.randint(-32768, 32767) for _ in range(16)]
    out.append(carr("kBwIn", "int16_t", bw_in))
    for chirp in (65536, 64880, 52429):
        out.append(carr("kBwOut%d" % chirp, "int16_t", bwexpander(bw_in, chirp)))

    # Correlation matrix, vector and LDL on a pitch-like signal (order 5).
    L, order = 40, 5
    sig = []
    for amp, tag in ((30000, "Loud"), (300, "Soft")):
        x = [s16(int(amp * (0.6 * ((i * 37) % 97 - 48) / 48.0)) + rng.randint(-amp // 8, amp // 8)) for i in range(L + order - 1)]
        t = [s16(int(0.7 * x[i + order - 2]) + rng.randint(-amp // 10, amp // 10)) for i in range(L)]
        x = [max(-32768, min(32767, v)) for v in x]
        t = [max(-32768, min(32767, v)) for v in t]
        XX, s = corr_matrix(x, L, order, 2, 0)
        Xt = corr_vector(x, t, L, order, s)
        sol, diag = solve_ldl(XX, Xt)
        out.append(carr("kCorrX" + tag, "int16_t", x))
        out.append(carr("kCorrT" + tag, "int16_t", t))
        out.append(carr("kCorrXX" + tag, "int32_t", [v for row in XX for v in row]))
        out.append("static const int kCorrShift%s = %d;" % (tag, s))
        out.append(carr("kCorrXt" + tag, "int32_t", Xt))
        out.append(carr("kLdlX" + tag, "int32_t", sol))
    # A rank-one matrix: the first pass fails on column 1 and loads the diagonal.
    A = [[100000] * order for _ in range(order)]
    bvec = [5000, 4000, 3000, 2000, 1000]
    sol, diag = solve_ldl(A, bvec)
    out.append(carr("kLdlRankOneX", "int32_t", sol))
    out.append(carr("kLdlRankOneDiag", "int32_t", diag))

    # Autocorrelation and the precise Schur recursion.
    for tag, amp in (("Loud", 32000), ("Mid", 3000), ("Tiny", 3)):
        x = [max(-32768, min(32767, int(amp * (0.8 * ((i * 13) % 29 - 14) / 14.0)) + rng.randint(-amp // 4 - 1, amp // 4 + 1))) for i in range(160)]
        r, s = autocorr(x, 17)
        rc, e = schur64(r, 16)
        out.append(carr("kAcX" + tag, "int16_t", x))
        out.append(carr("kAcR" + tag, "int32_t", r))
        out.append("static const int kAcScale%s = %d;" % (tag, s))
        out.append(carr("kSchurRc" + tag, "int32_t", rc))
        out.append("static const int32_t kSchurE%s = %d;" % (tag, e))

    # Range coder: a seeded symbol sequence over seeded tables, as bytes.
    tables = [random_cdf(rng, n) for n in (2, 3, 5, 17, 40)]
    tables.append([0, 1, 2, 65535])  # near-certain middle symbols force byte output
    syms, which = [], []
    for _ in range(300):
        t = rng.randrange(len(tables))
        which.append(t)
        syms.append(rng.randrange(len(tables[t]) - 1))
    data, nbytes = range_encode(syms, [tables[t] for t in which])
    out.append("static const uint16_t kRcTables[][42] = {%s};" % ", ".join("{%s}" % ", ".join(map(str, t)) for t in tables))
    out.append(carr("kRcTableSizes", "int", [len(t) for t in tables]))
    out.append(carr("kRcWhich", "int", which))
    out.append(carr("kRcSymbols", "int", syms))
    out.append(carr("kRcBytes", "uint8_t", data[:nbytes]))

    out.append("}  // namespace zube_golden")
    out.append("#endif  // SPEECH_CODECS_TESTS_ZUBE_DSP_GOLDEN_H_")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
