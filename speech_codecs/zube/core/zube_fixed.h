/* The ZUBE core's fixed-point operations, defined once for the whole codec.
 *
 * 32-bit arithmetic wraps unless a saturating operation is named. Wrapping is
 * done in unsigned arithmetic and left shifts shift the unsigned bit pattern,
 * so no operation here has undefined behaviour for any input (signed overflow
 * and left shifts of negative values never happen). Right shifts of signed
 * values are arithmetic, as the compilers we build with define them. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_FIXED_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_FIXED_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Wrapping 32-bit add, subtract, multiply, negate and left shift. */
static inline int32_t ZUBE_ADD32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
static inline int32_t ZUBE_SUB32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
static inline int32_t ZUBE_MUL32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
static inline int32_t ZUBE_NEG32(int32_t a) { return (int32_t)(0u - (uint32_t)a); }
static inline int32_t ZUBE_LSHIFT32(int32_t a, int s) { return (int32_t)((uint32_t)a << s); }
static inline int64_t ZUBE_ADD64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
static inline int64_t ZUBE_LSHIFT64(int64_t a, int s) { return (int64_t)((uint64_t)a << s); }

/* |a| with INT32_MIN mapped to itself (wrapping), as the bit counts expect. */
static inline int32_t ZUBE_ABS32(int32_t a) { return a < 0 ? ZUBE_NEG32(a) : a; }

static inline int32_t ZUBE_CLZ32(int32_t a) { return a == 0 ? 32 : __builtin_clz((uint32_t)a); }
static inline int32_t ZUBE_CLZ64(int64_t a) { return a == 0 ? 64 : __builtin_clzll((uint64_t)a); }

/* Rotation right by s modulo 32 bits. */
static inline uint32_t ZUBE_ROR32(uint32_t a, int s) {
  const unsigned r = (unsigned)s & 31u;
  return r == 0 ? a : (a >> r) | (a << (32u - r));
}

static inline int32_t ZUBE_RSHIFT_ROUND(int32_t a, int s) {
  return s == 1 ? (a >> 1) + (a & 1) : ZUBE_ADD32(a >> (s - 1), 1) >> 1;
}
static inline int64_t ZUBE_RSHIFT_ROUND64(int64_t a, int s) {
  return s == 1 ? (a >> 1) + (a & 1) : ZUBE_ADD64(a >> (s - 1), 1) >> 1;
}

/* (a * (int16)b) >> 16 without a 64-bit product. */
static inline int32_t ZUBE_SMULWB(int32_t a, int32_t b) {
  const int32_t b16 = (int16_t)b;
  return (a >> 16) * b16 + (int32_t)(((a & 0xFFFF) * b16) >> 16);
}
static inline int32_t ZUBE_SMLAWB(int32_t c, int32_t a, int32_t b) { return ZUBE_ADD32(c, ZUBE_SMULWB(a, b)); }
/* As SMULWB with the high half of b. */
static inline int32_t ZUBE_SMULWT(int32_t a, int32_t b) {
  const int32_t bt = b >> 16;
  return (a >> 16) * bt + (int32_t)(((a & 0xFFFF) * bt) >> 16);
}
static inline int32_t ZUBE_SMLAWT(int32_t c, int32_t a, int32_t b) { return ZUBE_ADD32(c, ZUBE_SMULWT(a, b)); }
static inline int32_t ZUBE_SMULWW(int32_t a, int32_t b) {
  return ZUBE_ADD32(ZUBE_SMULWB(a, b), ZUBE_MUL32(a, ZUBE_RSHIFT_ROUND(b, 16)));
}
static inline int32_t ZUBE_SMLAWW(int32_t c, int32_t a, int32_t b) { return ZUBE_ADD32(c, ZUBE_SMULWW(a, b)); }
static inline int32_t ZUBE_SMULBB(int32_t a, int32_t b) { return (int32_t)(int16_t)a * (int32_t)(int16_t)b; }
static inline int32_t ZUBE_SMLABB(int32_t c, int32_t a, int32_t b) { return ZUBE_ADD32(c, ZUBE_SMULBB(a, b)); }
/* High 32 bits of the 64-bit product. */
static inline int32_t ZUBE_SMMUL(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 32); }
static inline int64_t ZUBE_SMULL(int32_t a, int32_t b) { return (int64_t)a * b; }

static inline int32_t ZUBE_LIMIT32(int32_t a, int32_t lo, int32_t hi) { return a < lo ? lo : (a > hi ? hi : a); }
static inline int16_t ZUBE_SAT16(int32_t a) { return (int16_t)ZUBE_LIMIT32(a, INT16_MIN, INT16_MAX); }
static inline int32_t ZUBE_SAT32_64(int64_t a) {
  return a < INT32_MIN ? INT32_MIN : (a > INT32_MAX ? INT32_MAX : (int32_t)a);
}
static inline int32_t ZUBE_ADD_SAT32(int32_t a, int32_t b) { return ZUBE_SAT32_64((int64_t)a + b); }
static inline int32_t ZUBE_SUB_SAT32(int32_t a, int32_t b) { return ZUBE_SAT32_64((int64_t)a - b); }
/* a clamped to [INT32_MIN >> s, INT32_MAX >> s], then shifted left by s. */
static inline int32_t ZUBE_LSHIFT_SAT32(int32_t a, int s) {
  if (s > 31) s = 31;
  return ZUBE_LSHIFT32(ZUBE_LIMIT32(a, INT32_MIN >> s, INT32_MAX >> s), s);
}
static inline int32_t ZUBE_MAX32(int32_t a, int32_t b) { return a > b ? a : b; }
static inline int32_t ZUBE_MIN32(int32_t a, int32_t b) { return a < b ? a : b; }

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_FIXED_H_ */
