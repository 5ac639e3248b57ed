/* Saturating 16- and 32-bit operators the G.722.1 Annex C coder computes
 * with. Their exact rounding and saturation make the coder bit-exact, so each
 * one is written out in full rather than left to the compiler's arithmetic.
 *
 * They are static inline so that no symbol with a short generic name (add,
 * sub, shl, ...) leaves the library. The two flags are per thread: a coder on
 * one thread must never see another thread's saturation, and the carry
 * operators and L_sat read them back. */
#ifndef SPEECH_CODECS_G7221C_BASIC_OP_H_
#define SPEECH_CODECS_G7221C_BASIC_OP_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/* __thread, not thread_local: the flags are defined in C and have no
 * dynamic initialisation, so C++ must reach them directly rather than
 * through an initialisation wrapper. */
#define G7221C_THREAD_LOCAL __thread
#else
#define G7221C_THREAD_LOCAL _Thread_local
#endif

typedef int16_t Word16;
typedef int32_t Word32;
typedef uint32_t UWord32;
typedef int Flag;

#define G7221C_MAX_16 ((Word16)0x7fff)
#define G7221C_MIN_16 ((Word16)-32768)
#define G7221C_MAX_32 ((Word32)0x7fffffff)
#define G7221C_MIN_32 ((Word32)(-2147483647 - 1))
#define G7221C_UMAX_32 ((UWord32)0xffffffffu)

/* Set whenever an operator saturates; set or cleared by the carry operators. */
extern G7221C_THREAD_LOCAL Flag g7221c_overflow;
/* Read and written by the carry operators only. */
extern G7221C_THREAD_LOCAL Flag g7221c_carry;

/* Two's-complement wrap without relying on signed overflow. */
static inline Word32 g7221c_wrap32(int64_t x) { return (Word32)(uint32_t)(uint64_t)x; }

static inline Word16 saturate(Word32 L_var1) {
  if (L_var1 > 0x7fff) {
    g7221c_overflow = 1;
    return G7221C_MAX_16;
  }
  if (L_var1 < -32768) {
    g7221c_overflow = 1;
    return G7221C_MIN_16;
  }
  return (Word16)L_var1;
}

static inline Word16 extract_h(Word32 L_var1) { return (Word16)(L_var1 >> 16); }
static inline Word16 extract_l(Word32 L_var1) { return (Word16)(uint16_t)(uint32_t)L_var1; }

static inline Word16 add(Word16 var1, Word16 var2) { return saturate((Word32)var1 + var2); }
static inline Word16 sub(Word16 var1, Word16 var2) { return saturate((Word32)var1 - var2); }

static inline Word16 abs_s(Word16 var1) {
  if (var1 == G7221C_MIN_16) return G7221C_MAX_16;
  return (Word16)(var1 < 0 ? -var1 : var1);
}

static inline Word16 negate(Word16 var1) {
  return (var1 == G7221C_MIN_16) ? G7221C_MAX_16 : (Word16)-var1;
}

static inline Word16 shl(Word16 var1, Word16 var2);

static inline Word16 shr(Word16 var1, Word16 var2) {
  if (var2 < 0) {
    if (var2 < -16) var2 = -16;
    return shl(var1, (Word16)-var2);
  }
  if (var2 >= 15) return (Word16)(var1 < 0 ? -1 : 0);
  /* Arithmetic shift written out: ~((~x) >> n) floors negative values. */
  if (var1 < 0) return (Word16)~((Word16)~var1 >> var2);
  return (Word16)(var1 >> var2);
}

static inline Word16 shl(Word16 var1, Word16 var2) {
  if (var2 < 0) {
    if (var2 < -16) var2 = -16;
    return shr(var1, (Word16)-var2);
  }
  /* Any non-zero value shifted by more than 15 cannot fit; checking first
   * also keeps the product below from overflowing. */
  if (var2 > 15) {
    if (var1 == 0) return 0;
    g7221c_overflow = 1;
    return var1 > 0 ? G7221C_MAX_16 : G7221C_MIN_16;
  }
  Word32 result = (Word32)var1 * ((Word32)1 << var2);
  if (result != (Word16)result) {
    g7221c_overflow = 1;
    return var1 > 0 ? G7221C_MAX_16 : G7221C_MIN_16;
  }
  return (Word16)result;
}

static inline Word16 shr_r(Word16 var1, Word16 var2) {
  if (var2 > 15) return 0;
  Word16 out = shr(var1, var2);
  if (var2 > 0 && (var1 & (1 << (var2 - 1))) != 0) out++;
  return out;
}

static inline Word16 mult(Word16 var1, Word16 var2) {
  Word32 product = (Word32)var1 * (Word32)var2;
  return saturate(product >> 15);
}

static inline Word16 mult_r(Word16 var1, Word16 var2) {
  Word32 product = (Word32)var1 * (Word32)var2 + 0x4000;
  return saturate(product >> 15);
}

static inline Word16 i_mult(Word16 var1, Word16 var2) {
  return saturate((Word32)var1 * (Word32)var2);
}

static inline Word32 L_mult(Word16 var1, Word16 var2) {
  Word32 product = (Word32)var1 * (Word32)var2;
  if (product == 0x40000000) {
    g7221c_overflow = 1;
    return G7221C_MAX_32;
  }
  return product * 2;
}

static inline Word32 L_mult0(Word16 var1, Word16 var2) { return (Word32)var1 * (Word32)var2; }

static inline Word32 L_add(Word32 L_var1, Word32 L_var2) {
  int64_t sum = (int64_t)L_var1 + L_var2;
  if (sum > G7221C_MAX_32) {
    g7221c_overflow = 1;
    return G7221C_MAX_32;
  }
  if (sum < G7221C_MIN_32) {
    g7221c_overflow = 1;
    return G7221C_MIN_32;
  }
  return (Word32)sum;
}

static inline Word32 L_sub(Word32 L_var1, Word32 L_var2) {
  int64_t diff = (int64_t)L_var1 - L_var2;
  if (diff > G7221C_MAX_32) {
    g7221c_overflow = 1;
    return G7221C_MAX_32;
  }
  if (diff < G7221C_MIN_32) {
    g7221c_overflow = 1;
    return G7221C_MIN_32;
  }
  return (Word32)diff;
}

static inline Word32 L_mac(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_add(L_var3, L_mult(var1, var2));
}
static inline Word32 L_msu(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_sub(L_var3, L_mult(var1, var2));
}
static inline Word32 L_mac0(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_add(L_var3, L_mult0(var1, var2));
}
static inline Word32 L_msu0(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_sub(L_var3, L_mult0(var1, var2));
}

/* Sum with carry in, no saturation: Carry and Overflow follow the usual
 * double-precision rules, including the two edge sums that the carry pushes
 * across the boundary. */
static inline Word32 L_add_c(Word32 L_var1, Word32 L_var2) {
  Flag carry_int = 0;
  Word32 out = g7221c_wrap32((int64_t)L_var1 + L_var2 + g7221c_carry);
  Word32 test = g7221c_wrap32((int64_t)L_var1 + L_var2);
  if (L_var1 > 0 && L_var2 > 0 && test < 0) {
    g7221c_overflow = 1;
    carry_int = 0;
  } else if (L_var1 < 0 && L_var2 < 0) {
    g7221c_overflow = test >= 0 ? 1 : 0;
    carry_int = 1;
  } else if (((L_var1 ^ L_var2) < 0) && test >= 0) {
    g7221c_overflow = 0;
    carry_int = 1;
  } else {
    g7221c_overflow = 0;
    carry_int = 0;
  }
  if (g7221c_carry) {
    if (test == G7221C_MAX_32) {
      g7221c_overflow = 1;
      g7221c_carry = carry_int;
    } else if (test == (Word32)-1) {
      g7221c_carry = 1;
    } else {
      g7221c_carry = carry_int;
    }
  } else {
    g7221c_carry = carry_int;
  }
  return out;
}

/* Difference with borrow (Carry clear means a borrow is pending). */
static inline Word32 L_sub_c(Word32 L_var1, Word32 L_var2) {
  Flag carry_int = 0;
  Word32 out;
  if (g7221c_carry) {
    g7221c_carry = 0;
    if (L_var2 != G7221C_MIN_32) {
      out = L_add_c(L_var1, -L_var2);
    } else {
      out = g7221c_wrap32((int64_t)L_var1 - L_var2);
      if (L_var1 > 0) {
        g7221c_overflow = 1;
        g7221c_carry = 0;
      }
    }
  } else {
    out = g7221c_wrap32((int64_t)L_var1 - L_var2 - 1);
    Word32 test = g7221c_wrap32((int64_t)L_var1 - L_var2);
    if (test < 0 && L_var1 > 0 && L_var2 < 0) {
      g7221c_overflow = 1;
      carry_int = 0;
    } else if (test > 0 && L_var1 < 0 && L_var2 > 0) {
      g7221c_overflow = 1;
      carry_int = 1;
    } else if (test > 0 && ((L_var1 ^ L_var2) > 0)) {
      g7221c_overflow = 0;
      carry_int = 1;
    }
    if (test == G7221C_MIN_32) g7221c_overflow = 1;
    g7221c_carry = carry_int;
  }
  return out;
}

static inline Word32 L_macNs(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_add_c(L_var3, L_mult(var1, var2));
}
static inline Word32 L_msuNs(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_sub_c(L_var3, L_mult(var1, var2));
}

static inline Word32 L_negate(Word32 L_var1) {
  return (L_var1 == G7221C_MIN_32) ? G7221C_MAX_32 : -L_var1;
}
static inline Word32 L_abs(Word32 L_var1) {
  if (L_var1 == G7221C_MIN_32) return G7221C_MAX_32;
  return L_var1 < 0 ? -L_var1 : L_var1;
}

static inline Word32 L_shl(Word32 L_var1, Word16 var2);

static inline Word32 L_shr(Word32 L_var1, Word16 var2) {
  if (var2 < 0) {
    if (var2 < -32) var2 = -32;
    return L_shl(L_var1, (Word16)-var2);
  }
  if (var2 >= 31) return L_var1 < 0 ? -1 : 0;
  if (L_var1 < 0) return ~((~L_var1) >> var2);
  return L_var1 >> var2;
}

static inline Word32 L_shl(Word32 L_var1, Word16 var2) {
  if (var2 <= 0) {
    if (var2 < -32) var2 = -32;
    return L_shr(L_var1, (Word16)-var2);
  }
  /* Every non-zero value has saturated within 31 steps, so a larger count
   * cannot change the result: stopping at 32 bounds the loop. */
  if (var2 > 32) var2 = 32;
  for (; var2 > 0; var2--) {
    if (L_var1 > 0x3fffffff) {
      g7221c_overflow = 1;
      return G7221C_MAX_32;
    }
    if (L_var1 < (Word32)-0x40000000) {
      g7221c_overflow = 1;
      return G7221C_MIN_32;
    }
    L_var1 *= 2;
  }
  return L_var1;
}

static inline Word32 L_shr_r(Word32 L_var1, Word16 var2) {
  if (var2 > 31) return 0;
  Word32 out = L_shr(L_var1, var2);
  if (var2 > 0 && ((uint32_t)L_var1 & ((uint32_t)1 << (var2 - 1))) != 0) out++;
  return out;
}

static inline Word16 g_round(Word32 L_var1) { return extract_h(L_add(L_var1, 0x8000)); }

static inline Word16 mac_r(Word32 L_var3, Word16 var1, Word16 var2) {
  return g_round(L_mac(L_var3, var1, var2));
}
static inline Word16 msu_r(Word32 L_var3, Word16 var1, Word16 var2) {
  return g_round(L_msu(L_var3, var1, var2));
}

static inline Word32 L_deposit_h(Word16 var1) { return (Word32)((uint32_t)(uint16_t)var1 << 16); }
static inline Word32 L_deposit_l(Word16 var1) { return (Word32)var1; }

static inline Word32 L_sat(Word32 L_var1) {
  if (g7221c_overflow) {
    L_var1 = g7221c_carry ? G7221C_MIN_32 : G7221C_MAX_32;
    g7221c_carry = 0;
    g7221c_overflow = 0;
  }
  return L_var1;
}

static inline Word16 norm_s(Word16 var1) {
  if (var1 == 0) return 0;
  if (var1 == -1) return 15;
  if (var1 < 0) var1 = (Word16)~var1;
  Word16 n = 0;
  for (; var1 < 0x4000; n++) var1 = (Word16)(var1 << 1);
  return n;
}

static inline Word16 norm_l(Word32 L_var1) {
  if (L_var1 == 0) return 0;
  if (L_var1 == -1) return 31;
  if (L_var1 < 0) L_var1 = ~L_var1;
  Word16 n = 0;
  for (; L_var1 < 0x40000000; n++) L_var1 <<= 1;
  return n;
}

static inline Word32 L_mls(Word32 Lv, Word16 v) {
  Word32 temp = (Lv & 0xffff) * (Word32)v;
  temp = L_shr(temp, 15);
  return L_mac(temp, v, extract_h(Lv));
}

/* Restoring division. Outside 0 <= a <= b, b > 0 the answer is the nearer
 * end of the range instead of stopping the process. */
static inline Word16 div_s(Word16 var1, Word16 var2) {
  if (var1 <= 0 || var2 <= 0) return 0;
  if (var1 >= var2) return G7221C_MAX_16;
  Word32 num = var1;
  Word32 denom = var2;
  Word16 out = 0;
  for (int i = 0; i < 15; i++) {
    out = (Word16)(out << 1);
    num <<= 1;
    if (num >= denom) {
      num = L_sub(num, denom);
      out = add(out, 1);
    }
  }
  return out;
}

static inline Word16 div_l(Word32 L_num, Word16 den) {
  if (L_num <= 0 || den <= 0) return 0;
  Word32 L_den = L_deposit_h(den);
  if (L_num >= L_den) return G7221C_MAX_16;
  L_num = L_shr(L_num, 1);
  L_den = L_shr(L_den, 1);
  Word16 out = 0;
  for (int i = 0; i < 15; i++) {
    out = shl(out, 1);
    L_num = L_shl(L_num, 1);
    if (L_num >= L_den) {
      L_num = L_sub(L_num, L_den);
      out = add(out, 1);
    }
  }
  return out;
}

static inline UWord32 LU_shl(UWord32 L_var1, Word16 var2);

static inline UWord32 LU_shr(UWord32 L_var1, Word16 var2) {
  if (var2 < 0) {
    if (var2 < -32) var2 = -32;
    return LU_shl(L_var1, (Word16)-var2);
  }
  if (var2 >= 32) return 0;
  return L_var1 >> var2;
}

static inline UWord32 LU_shl(UWord32 L_var1, Word16 var2) {
  if (var2 <= 0) {
    if (var2 < -32) var2 = -32;
    return LU_shr(L_var1, (Word16)-var2);
  }
  if (var2 > 32) var2 = 32;
  for (; var2 > 0; var2--) {
    if (L_var1 > 0x7fffffffu) {
      g7221c_overflow = 1;
      return G7221C_UMAX_32;
    }
    if (L_var1 == 0) return 0;
    L_var1 <<= 1;
  }
  return L_var1;
}

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_G7221C_BASIC_OP_H_ */
