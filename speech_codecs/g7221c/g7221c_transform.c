#include "speech_codecs/g7221c/g7221c_transform.h"

#include <string.h>

#include "speech_codecs/g7221c/g7221c_tables.h"

#define N G7221C_FRAME_SIZE
#define HALF (G7221C_FRAME_SIZE / 2)
#define CORE G7221C_DCT_CORE_LENGTH

/* Inputs are raised by this many bits first: the truncating products of the
 * core and the rotations then err far below the 16-bit results. Sixteen-bit
 * inputs keep below 2^31 through every stage. */
#define DCT_HEADROOM 5

/* The transform is ours (not a published bit-exact description), so its
 * inner products run in 64-bit integers, rounded to nearest once per output
 * and saturated to 32 bits: as exact as the operators, at a fraction of the
 * cost, and with no bias from truncating every term. */
static Word32 sat32(int64_t v) {
  if (v > G7221C_MAX_32) return G7221C_MAX_32;
  if (v < G7221C_MIN_32) return G7221C_MIN_32;
  return (Word32)v;
}

static Word32 round_q15(int64_t v) { return sat32((v + 16384) >> 15); }

void g7221c_dct4(const Word32* in, Word32* out, Word16 out_shift) {
  Word32 a[N];
  Word32 b[N];
  for (int i = 0; i < N; i++) a[i] = sat32((int64_t)in[i] * (1 << DCT_HEADROOM));

  /* Butterflies: each block's adjacent pairs go to sums (first half) and
   * differences (second half), every other difference negated so the second
   * half is again a DCT-IV input. */
  Word32* src = a;
  Word32* dst = b;
  for (Word16 length = N; length > CORE; length = shr(length, 1)) {
    Word16 half = shr(length, 1);
    for (Word16 base = 0; base < N; base = add(base, length)) {
      const Word32* s = src + base;
      Word32* d = dst + base;
      for (Word16 m = 0; m < half; m++) {
        Word32 x0 = s[2 * m];
        Word32 x1 = s[2 * m + 1];
        d[m] = sat32((int64_t)x0 + x1);
        d[half + m] = (m & 1) ? sat32((int64_t)x1 - x0) : sat32((int64_t)x0 - x1);
      }
    }
    Word32* t = src;
    src = dst;
    dst = t;
  }

  /* 10-point cores. */
  for (Word16 base = 0; base < N; base = add(base, CORE)) {
    const Word32* s = src + base;
    Word32* d = dst + base;
    for (Word16 k = 0; k < CORE; k++) {
      const Word16* row = &g7221c_dct_core[k * CORE];
      int64_t acc = 0;
      for (int n = 0; n < CORE; n++) acc += (int64_t)s[n] * row[n];
      d[k] = round_q15(acc);
    }
  }
  {
    Word32* t = src;
    src = dst;
    dst = t;
  }

  /* Rotation stages join the two half transforms of each block. */
  const Word16* pairs = g7221c_cos_sin;
  for (Word16 length = 2 * CORE; length <= N; length = shl(length, 1)) {
    Word16 half = shr(length, 1);
    for (Word16 base = 0; base < N; base = add(base, length)) {
      const Word32* s = src + base;
      Word32* d = dst + base;
      for (Word16 j = 0; j < half; j++) {
        Word16 c = pairs[2 * j];
        Word16 sn = pairs[2 * j + 1];
        Word32 lo = s[j];
        Word32 hi = s[length - 1 - j];
        Word32 even = round_q15((int64_t)lo * c + (int64_t)hi * sn);
        Word32 odd = round_q15((int64_t)hi * c - (int64_t)lo * sn);
        d[j] = even;
        d[length - 1 - j] = odd;
      }
    }
    pairs += 2 * half;
    Word32* t = src;
    src = dst;
    dst = t;
  }
  int down = DCT_HEADROOM + out_shift;
  if (down > 0) {
    /* Rounded to nearest, half up, as L_shr_r. */
    if (down > 40) down = 40;
    for (int i = 0; i < N; i++) out[i] = sat32(((int64_t)src[i] + ((int64_t)1 << (down - 1))) >> down);
  } else {
    if (down < -32) down = -32;
    for (int i = 0; i < N; i++) out[i] = sat32((int64_t)src[i] * ((int64_t)1 << -down));
  }
}

Word16 g7221c_fold_and_scale(const Word16* new_samples, Word16* old_samples, Word16* block) {
  const Word16* w = g7221c_window;
  /* First half from the old frame, from its middle outwards; second half from
   * the new frame's ends inwards, with the mirrored product negated. */
  for (Word16 i = 0; i < HALF; i++) {
    Word32 acc = L_mult(w[HALF - 1 - i], old_samples[HALF - 1 - i]);
    block[i] = g_round(L_mac(acc, w[HALF + i], old_samples[HALF + i]));
    acc = L_mult(w[N - 1 - i], new_samples[i]);
    block[HALF + i] = g_round(L_msu(acc, w[i], new_samples[N - 1 - i]));
  }
  memcpy(old_samples, new_samples, sizeof(Word16) * N);

  Word16 max = 0;
  Word32 sum = 0;
  for (Word16 i = 0; i < N; i++) {
    Word16 m = abs_s(block[i]);
    if (m > max) max = m;
    sum = L_add(sum, m);
  }
  Word16 shift;
  if (max >= 14000) {
    shift = 0;
  } else {
    Word16 m = max < 438 ? add(max, 1) : max;
    Word16 n = norm_s(extract_l(L_shr(L_mult(m, 9587), 20)));
    shift = n == 0 ? 9 : sub(n, 6);
  }
  /* A dense block (large mean beside its peak) gets one step of headroom.
   * Compared in 32 bits: the sum of a loud block, shifted, passes 16. */
  if (L_deposit_l(max) < L_shr(sum, 7)) shift = sub(shift, 1);
  if (shift > 0) {
    for (Word16 i = 0; i < N; i++) block[i] = shl(block[i], shift);
  } else if (shift < 0) {
    Word16 down = negate(shift);
    for (Word16 i = 0; i < N; i++) block[i] = shr(block[i], down);
  }
  return shift;
}

void g7221c_dct4_analysis(const Word16* block, Word16* coefs) {
  Word32 in[N];
  Word32 out[N];
  for (Word16 i = 0; i < N; i++) in[i] = L_deposit_l(block[i]);
  /* 8 x orthonormal shifted down by 6 is orthonormal / 8. */
  g7221c_dct4(in, out, 6);
  for (Word16 i = 0; i < N; i++) coefs[i] = saturate(out[i]);
}

Word16 g7221c_samples_to_rmlt_coefs(const Word16* new_samples, Word16* old_samples,
                                    Word16* coefs) {
  Word16 block[N];
  Word16 shift = g7221c_fold_and_scale(new_samples, old_samples, block);
  g7221c_dct4_analysis(block, coefs);
  return shift;
}

void g7221c_rmlt_coefs_to_samples(const Word16* coefs, Word16* old_half, Word16* out,
                                  Word16 mag_shift) {
  Word32 in[N];
  Word32 res[N];
  Word16 block[N];
  for (Word16 i = 0; i < N; i++) in[i] = L_deposit_l(coefs[i]);
  /* 8 x orthonormal undoes the analysis' orthonormal / 8 exactly. */
  g7221c_dct4(in, res, mag_shift);
  for (Word16 i = 0; i < N; i++) block[i] = saturate(res[i]);
  const Word16* w = g7221c_window;
  for (Word16 j = 0; j < HALF; j++) {
    Word16 cur = block[HALF - 1 - j];
    Word16 prev = old_half[j];
    out[j] = g_round(L_mac(L_mult(w[j], cur), w[N - 1 - j], prev));
    out[N - 1 - j] = g_round(L_msu(L_mult(w[N - 1 - j], cur), w[j], prev));
  }
  memcpy(old_half, block + HALF, sizeof(Word16) * HALF);
}
