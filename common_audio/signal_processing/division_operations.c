/* Guarded integer divisions and the fixed-point fraction dividers. */
#include "common_audio/signal_processing/include/signal_processing_library.h"

uint32_t TavixRtcSpl_DivU32U16(uint32_t num, uint16_t den) {
  return den != 0 ? num / den : 0xFFFFFFFFu;
}

int32_t TavixRtcSpl_DivW32W16(int32_t num, int16_t den) {
  if (den == 0) return TAVIX_SPL_WORD32_MAX;
  /* INT32_MIN / -1 does not fit (and traps on x86): saturate. */
  return TavixRtcSpl_SatW64ToW32((int64_t)num / den);
}

int16_t TavixRtcSpl_DivW32W16ResW16(int32_t num, int16_t den) {
  if (den == 0) return TAVIX_SPL_WORD16_MAX;
  return (int16_t)((int64_t)num / den);
}

int32_t TavixRtcSpl_DivResultInQ31(int32_t num, int32_t den) {
  if (num == 0) return 0;
  /* Restoring division on the magnitudes; the remainder stays below 2^32. */
  uint64_t l_num = num < 0 ? 0u - (uint32_t)num : (uint32_t)num;
  const uint64_t l_den = den < 0 ? 0u - (uint32_t)den : (uint32_t)den;
  uint32_t div = 0;
  for (int k = 0; k < 31; k++) {
    div <<= 1;
    l_num <<= 1;
    if (l_num >= l_den) {
      l_num -= l_den;
      div++;
    }
  }
  if ((num < 0) != (den < 0)) return (int32_t)(0u - div);
  return (int32_t)div;
}

int32_t TavixRtcSpl_DivW32HiLow(int32_t num, int16_t den_hi, int16_t den_low) {
  /* 1 / den in Q14. */
  const int16_t approx = (int16_t)TavixRtcSpl_DivW32W16((int32_t)0x1FFFFFFF, den_hi);

  /* den x approx, then 2 - den x approx in Q30. */
  int32_t t = TavixRtcSpl_AddWrapW32(TavixRtcSpl_MulWrapW32(den_hi * approx, 2),
                                     ((den_low * approx) >> 15) * 2);
  t = TavixRtcSpl_SubWrapW32((int32_t)0x7FFFFFFF, t);

  /* approx x (2 - den x approx) = 1 / den in Q29. */
  int16_t hi, low;
  TavixRtcSpl_SplitHiLow(t, &hi, &low);
  t = TavixRtcSpl_MulWrapW32(TavixRtcSpl_AddWrapW32(hi * approx, (low * approx) >> 15), 2);
  TavixRtcSpl_SplitHiLow(t, &hi, &low);

  /* num x (1 / den), Q28 shifted up to Q31. */
  int16_t num_hi, num_low;
  TavixRtcSpl_SplitHiLow(num, &num_hi, &num_low);
  int32_t r = TavixRtcSpl_AddWrapW32(num_hi * hi, (num_hi * low) >> 15);
  r = TavixRtcSpl_AddWrapW32(r, (num_low * hi) >> 15);
  return TavixRtcSpl_LShiftW32(r, 3);
}
