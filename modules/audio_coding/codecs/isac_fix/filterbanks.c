/*
 * The fixed-point codec's filter banks: the high-pass sections, the
 * two-channel all-pass polyphase bank, the encoder's band split and the
 * decoder's recombination.
 */
#include <string.h>

#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"

const int16_t TavixRtcIsacfix_kUpperApFactorsQ15[2] = {1137, 12537};
const int16_t TavixRtcIsacfix_kLowerApFactorsQ15[2] = {5059, 24379};
/* Four 32-bit coefficients as (low half, high half) pairs. */
const int16_t TavixRtcIsacfix_kHpStCoeffInQ30[8] = {16189, -31932, 17243, 15562,
                                                     -17186, -26748, -27476, 26296};
const int16_t TavixRtcIsacfix_kHPStCoeffOut1Q30[8] = {-1306, -32719, 11486, 16337,
                                                       26078, 8918,   3956,  -8935};
const int16_t TavixRtcIsacfix_kHPStCoeffOut2Q30[8] = {-2953, -32546, 32233, 16166,
                                                       13217, 3383,   -4597, -3473};

void TavixRtcIsacfix_InitPreFilterbank(IsacfixPreFilterBank* s) {
  memset(s, 0, sizeof(*s));
}

void TavixRtcIsacfix_InitPostFilterbank(IsacfixPostFilterBank* s) {
  memset(s, 0, sizeof(*s));
}

/* A 32-bit coefficient given as (low, high) halves times s. */
static int32_t HalvesTimes(const int16_t* c, int32_t s) {
  return TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M16(c[1], s), TavixRtcIsacfix_M16(c[0], s) >> 16);
}

__attribute__((noinline, cold)) static int64_t ClampQ29(int64_t t) {
  if (t < -(1 << 29)) return -(1 << 29);
  if (t > (1 << 29) - 1) return (1 << 29) - 1;
  return t;
}

/* One sample through a high-pass section. */
static inline int16_t HighpassStep(int32_t x, const int16_t* coeff, int32_t* state) {
  const int32_t taps = TavixRtcSpl_AddWrapW32(HalvesTimes(coeff + 4, state[0]),
                                              HalvesTimes(coeff + 6, state[1]));
  /* Clamped so that 4t still fits; rarely needed, so a branch off the
   * recursion's path (a call the compiler does not turn into selects). */
  int64_t t = 4 * (int64_t)x - HalvesTimes(coeff, state[0]) - HalvesTimes(coeff + 2, state[1]);
  if (__builtin_expect((uint64_t)(t + (1 << 29)) >= (uint64_t)1 << 30, 0)) t = ClampQ29(t);
  state[1] = state[0];
  state[0] = (int32_t)(4 * t);
  return TavixRtcSpl_SatW32ToW16(x + (taps >> 7));
}

void TavixRtcIsacfix_HighpassFilterFixDec32(int16_t* io, int16_t count, const int16_t* coeff,
                                            int32_t* state) {
  for (int k = 0; k < count; ++k) io[k] = HighpassStep(io[k], coeff, state);
}

/* Two cascaded first-order all-pass sections on one sample. */
static int16_t Allpass2(int16_t x, const int16_t* f, int32_t* s) {
  int32_t b = TavixRtcSpl_AddSatW32(2 * f[0] * x, s[0]);
  const int16_t y = (int16_t)(b >> 16);
  s[0] = TavixRtcSpl_AddSatW32(TavixRtcSpl_LShiftW32(x, 16), 2 * -f[0] * y);
  b = TavixRtcSpl_AddSatW32(2 * f[1] * y, s[1]);
  const int16_t z = (int16_t)(b >> 16);
  s[1] = TavixRtcSpl_AddSatW32(TavixRtcSpl_LShiftW32(y, 16), 2 * -f[1] * z);
  return z;
}

void TavixRtcIsacfix_AllpassFilter2FixDec16C(int16_t* ch1, int16_t* ch2, const int16_t* f1,
                                             const int16_t* f2, int count, int32_t* state1,
                                             int32_t* state2) {
  for (int k = 0; k < count; ++k) {
    ch1[k] = Allpass2(ch1[k], f1, state1);
    ch2[k] = Allpass2(ch2[k], f2, state2);
  }
}

void TavixRtcIsacfix_SplitAndFilter1(int16_t* in, int16_t* lower, int16_t* upper,
                                     IsacfixPreFilterBank* s) {
  TavixRtcIsacfix_HighpassFilterFixDec32(in, 480, TavixRtcIsacfix_kHpStCoeffInQ30, s->hp_state);
  int16_t u[264], l[264];
  memcpy(u, s->upper_lookahead, sizeof(s->upper_lookahead));
  memcpy(l, s->lower_lookahead, sizeof(s->lower_lookahead));
  for (int k = 0; k < 240; ++k) {
    u[24 + k] = in[2 * k + 1];
    l[24 + k] = in[2 * k];
  }
  memcpy(s->upper_lookahead, u + 240, sizeof(s->upper_lookahead));
  memcpy(s->lower_lookahead, l + 240, sizeof(s->lower_lookahead));
  TavixRtcIsacfix_AllpassFilter2FixDec16C(u, l, TavixRtcIsacfix_kUpperApFactorsQ15,
                                          TavixRtcIsacfix_kLowerApFactorsQ15, 240,
                                          s->upper_ap_state, s->lower_ap_state);
  /* The look-ahead runs on copies: the next frame filters it again. */
  int32_t us[4], ls[4];
  memcpy(us, s->upper_ap_state, sizeof(us));
  memcpy(ls, s->lower_ap_state, sizeof(ls));
  TavixRtcIsacfix_AllpassFilter2FixDec16C(u + 240, l + 240, TavixRtcIsacfix_kUpperApFactorsQ15,
                                          TavixRtcIsacfix_kLowerApFactorsQ15, 24, us, ls);
  for (int k = 0; k < 264; ++k) {
    /* Formed in 32 bits: -32768 on both channels does not overflow. */
    lower[k] = (int16_t)(((int32_t)u[k] + l[k]) >> 1);
    upper[k] = (int16_t)(((int32_t)u[k] - l[k]) >> 1);
  }
}

void TavixRtcIsacfix_FilterAndCombine1(int16_t* upper, int16_t* lower, int16_t* out,
                                       IsacfixPostFilterBank* s) {
  /* The factor sets swap sides against the encoder. */
  TavixRtcIsacfix_AllpassFilter2FixDec16C(upper, lower, TavixRtcIsacfix_kLowerApFactorsQ15,
                                          TavixRtcIsacfix_kUpperApFactorsQ15, 240,
                                          s->upper_ap_state, s->lower_ap_state);
  /* Both output sections per sample: each section's recursion is its own
   * chain, so the two overlap instead of running one after the other. */
  for (int k = 0; k < 240; ++k) {
    const int16_t a = HighpassStep(lower[k], TavixRtcIsacfix_kHPStCoeffOut1Q30, s->hp_state1);
    out[2 * k] = HighpassStep(a, TavixRtcIsacfix_kHPStCoeffOut2Q30, s->hp_state2);
    const int16_t b = HighpassStep(upper[k], TavixRtcIsacfix_kHPStCoeffOut1Q30, s->hp_state1);
    out[2 * k + 1] = HighpassStep(b, TavixRtcIsacfix_kHPStCoeffOut2Q30, s->hp_state2);
  }
}
