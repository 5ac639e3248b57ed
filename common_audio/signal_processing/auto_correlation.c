/* Autocorrelation with automatic scaling. */
#include "common_audio/signal_processing/include/signal_processing_library.h"

/* A negative order asks for all lags up to length. result needs room for order + 1 values, each
   scaled down by 2^scale. */
int TavixRtcSpl_AutoCorrelation(const int16_t* in, int length, int order, int32_t* result,
                                int* scale) {
  if (order < 0) order = length;
  if (order > length) return -1;

  int scaling = 0;
  const int16_t smax = TavixRtcSpl_MaxAbsValueW16(in, length);
  if (smax > 0) {
    /* Enough right shifts that length squares of smax cannot overflow. */
    const int nbits = TavixRtcSpl_GetSizeInBits((uint32_t)length);
    const int t = TavixRtcSpl_NormW32(smax * smax);
    /* With 160 samples (8 bits) and a peak of 32767, the square leaves 1 spare bit, so products
       shift by 7; a peak of 1000 leaves 11 and needs no shift. */
    scaling = t > nbits ? 0 : nbits - t;
  }

  for (int i = 0; i <= order; i++) {
    int32_t sum = 0;
    for (int j = 0; j < length - i; j++)
      sum = TavixRtcSpl_AddWrapW32(sum, (in[j] * in[j + i]) >> scaling);
    result[i] = sum;
  }
  *scale = scaling;
  return order + 1;
}
