/*
 * The fixed-point codec's time-frequency transform: both 240-sample half
 * bands packed into one complex sequence, modulated, one 240-point FFT with
 * a block scaling that keeps its input near full scale, and the post-twiddle
 * that separates the two bands' spectra.
 */
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"

/* Left shifts that bring the top bit of a non-negative x to bit 30. */
static int Norm(int32_t x) {
  return x == 0 ? 0 : TavixRtcSpl_NormW32(x);
}

/* Scales tr and ti so that the larger magnitude sits just under 2^7 (the
 * FFT's 240-fold growth then stays within 16 bits), runs the FFT through
 * the 16-bit arrays a and b, and undoes the scaling. */
static void ScaledFft(int32_t* tr, int32_t* ti, int16_t* a, int16_t* b, int16_t sign) {
  const int32_t mr = TavixRtcSpl_MaxAbsValueW32C(tr, 240);
  const int32_t mi = TavixRtcSpl_MaxAbsValueW32C(ti, 240);
  const int32_t m = mr > mi ? mr : mi;
  const int sh = m == 0 ? -24 : Norm(m) - 24;
  if (sh >= 0) {
    for (int k = 0; k < 240; ++k) {
      a[k] = (int16_t)TavixRtcSpl_LShiftW32(tr[k], sh);
      b[k] = (int16_t)TavixRtcSpl_LShiftW32(ti[k], sh);
    }
    TavixRtcIsacfix_FftRadix16Fastest(a, b, sign);
    for (int k = 0; k < 240; ++k) {
      tr[k] = a[k] >> sh;
      ti[k] = b[k] >> sh;
    }
  } else {
    const int down = -sh;
    const int32_t round = 1 << (down - 1);
    for (int k = 0; k < 240; ++k) {
      a[k] = (int16_t)(TavixRtcSpl_AddWrapW32(tr[k], round) >> down);
      b[k] = (int16_t)(TavixRtcSpl_AddWrapW32(ti[k], round) >> down);
    }
    TavixRtcIsacfix_FftRadix16Fastest(a, b, sign);
    for (int k = 0; k < 240; ++k) {
      tr[k] = TavixRtcSpl_LShiftW32(a[k], down);
      ti[k] = TavixRtcSpl_LShiftW32(b[k], down);
    }
  }
}

void TavixRtcIsacfix_Time2SpecC(int16_t* lower_q9, int16_t* upper_q9, int16_t* real_q7,
                                int16_t* imag_q7) {
  int32_t tr[240], ti[240];
  for (int k = 0; k < 240; ++k) {
    const int32_t c = TavixRtcIsacfix_kCosTab1[k];
    const int32_t s = TavixRtcIsacfix_kSinTab1[k];
    const int32_t xr = (c * lower_q9[k] + s * upper_q9[k]) >> 7;
    const int32_t xi = (c * upper_q9[k] - s * lower_q9[k]) >> 7;
    /* 16921 is 0.5 / sqrt(240) in Q19. */
    tr[k] = (TavixRtcIsacfix_M16(16921, xr) + 4) >> 3;
    ti[k] = (TavixRtcIsacfix_M16(16921, xi) + 4) >> 3;
  }
  ScaledFft(tr, ti, lower_q9, upper_q9, -1);
  for (int k = 0; k < 120; ++k) {
    const int32_t c = -TavixRtcIsacfix_kSinTab2[119 - k];
    const int32_t s = TavixRtcIsacfix_kSinTab2[k];
    const int32_t xr = TavixRtcSpl_AddWrapW32(tr[k], tr[239 - k]);
    const int32_t yi = TavixRtcSpl_SubWrapW32(tr[239 - k], tr[k]);
    const int32_t xi = TavixRtcSpl_SubWrapW32(ti[k], ti[239 - k]);
    const int32_t yr = TavixRtcSpl_AddWrapW32(ti[k], ti[239 - k]);
    /* Saturated: a full-scale band's extreme bins would wrap to the other
     * sign in 16 bits. */
    real_q7[k] = TavixRtcSpl_SatW32ToW16(
        TavixRtcSpl_SubWrapW32(TavixRtcIsacfix_M14(c, xr), TavixRtcIsacfix_M14(s, xi)) >> 9);
    imag_q7[k] = TavixRtcSpl_SatW32ToW16(
        TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M14(s, xr), TavixRtcIsacfix_M14(c, xi)) >> 9);
    real_q7[239 - k] = TavixRtcSpl_SatW32ToW16(
        TavixRtcSpl_SubWrapW32(0, TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M14(s, yr),
                                                        TavixRtcIsacfix_M14(c, yi))) >> 9);
    imag_q7[239 - k] = TavixRtcSpl_SatW32ToW16(
        TavixRtcSpl_SubWrapW32(TavixRtcIsacfix_M14(s, yi), TavixRtcIsacfix_M14(c, yr)) >> 9);
  }
}

void TavixRtcIsacfix_Spec2TimeC(int16_t* real_q7, int16_t* imag_q7, int32_t* lower_q16,
                                int32_t* upper_q16) {
  int32_t* o1 = lower_q16;
  int32_t* o2 = upper_q16;
  for (int k = 0; k < 120; ++k) {
    const int32_t c = -TavixRtcIsacfix_kSinTab2[119 - k];
    const int32_t s = TavixRtcIsacfix_kSinTab2[k];
    const int32_t a = TavixRtcSpl_LShiftW32(real_q7[k], 9);
    const int32_t b = TavixRtcSpl_LShiftW32(imag_q7[k], 9);
    const int32_t a2 = TavixRtcSpl_LShiftW32(real_q7[239 - k], 9);
    const int32_t b2 = TavixRtcSpl_LShiftW32(imag_q7[239 - k], 9);
    const int32_t xr = TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M14(c, a), TavixRtcIsacfix_M14(s, b));
    const int32_t xi = TavixRtcSpl_SubWrapW32(TavixRtcIsacfix_M14(c, b), TavixRtcIsacfix_M14(s, a));
    const int32_t yr = TavixRtcSpl_SubWrapW32(
        0, TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M14(c, b2), TavixRtcIsacfix_M14(s, a2)));
    const int32_t yi = TavixRtcSpl_SubWrapW32(TavixRtcIsacfix_M14(s, b2), TavixRtcIsacfix_M14(c, a2));
    o1[k] = TavixRtcSpl_SubWrapW32(xr, yi);
    o1[239 - k] = TavixRtcSpl_AddWrapW32(xr, yi);
    o2[k] = TavixRtcSpl_AddWrapW32(xi, yr);
    o2[239 - k] = TavixRtcSpl_SubWrapW32(yr, xi);
  }
  ScaledFft(o1, o2, real_q7, imag_q7, 1);
  for (int k = 0; k < 240; ++k) {
    /* 273 / 65536 is about 1 / 240. */
    const int32_t v1 = TavixRtcIsacfix_M16(273, o1[k]);
    const int32_t v2 = TavixRtcIsacfix_M16(273, o2[k]);
    const int32_t c = TavixRtcIsacfix_kCosTab1[k];
    const int32_t s = TavixRtcIsacfix_kSinTab1[k];
    const int32_t xr = TavixRtcSpl_SubWrapW32(TavixRtcIsacfix_M14(c, v1), TavixRtcIsacfix_M14(s, v2));
    const int32_t xi = TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M14(c, v2), TavixRtcIsacfix_M14(s, v1));
    /* 31727 is sqrt(240) in Q11. */
    o1[k] = TavixRtcIsacfix_M11(31727, xr);
    o2[k] = TavixRtcIsacfix_M11(31727, xi);
  }
}
