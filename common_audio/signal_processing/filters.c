/* Q12 all-zero and all-pole filters, and the all-pole filter with
 * extended-precision (hi/low) state. */
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

/* Saturation window of the Q12 sums: the rounded result fits int16. */
static int32_t ClampQ12Sum(int32_t sum) {
  if (sum > 134215679) return 134215679;
  if (sum < -134217728) return -134217728;
  return sum;
}

void TavixRtcSpl_FilterMAFastQ12(const int16_t* in, int16_t* out, const int16_t* b,
                                 int16_t b_length, int16_t length) {
  for (int i = 0; i < length; i++) {
    int32_t sum = 0;
    for (int j = 0; j < b_length; j++) sum = TavixRtcSpl_MulAccWrapW32(sum, b[j], in[i - j]);
    out[i] = (int16_t)((ClampQ12Sum(sum) + 2048) >> 12);
  }
}

void TavixRtcSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* a,
                                 int a_length, int length) {
  for (int i = 0; i < length; i++) {
    int32_t sum = 0;
    for (int j = a_length - 1; j > 0; j--) sum = TavixRtcSpl_MulAccWrapW32(sum, a[j], out[i - j]);
    sum = TavixRtcSpl_SubWrapW32(a[0] * in[i], sum);
    out[i] = (int16_t)((ClampQ12Sum(sum) + 2048) >> 12);
  }
}

int TavixRtcSpl_FilterAR(const int16_t* a, int a_length, const int16_t* x, int x_length,
                         int16_t* state, int state_length, int16_t* state_low,
                         int state_low_length, int16_t* filtered, int16_t* filtered_low,
                         int filtered_low_length) {
  (void)state_low_length;
  (void)filtered_low_length;
  for (int i = 0; i < x_length; i++) {
    int32_t o = TavixRtcSpl_LShiftW32(x[i], 12);
    int32_t o_low = 0;
    const int stop = i + 1 < a_length ? i + 1 : a_length;
    for (int j = 1; j < stop; j++) {
      o = TavixRtcSpl_SubWrapW32(o, a[j] * filtered[i - j]);
      o_low = TavixRtcSpl_SubWrapW32(o_low, a[j] * filtered_low[i - j]);
    }
    /* Older history comes from the state, newest sample last. */
    for (int j = i + 1; j < a_length; j++) {
      const int idx = state_length - 1 - (j - i - 1);
      o = TavixRtcSpl_SubWrapW32(o, a[j] * state[idx]);
      o_low = TavixRtcSpl_SubWrapW32(o_low, a[j] * state_low[idx]);
    }
    o = TavixRtcSpl_AddWrapW32(o, o_low >> 12);
    filtered[i] = (int16_t)(TavixRtcSpl_AddWrapW32(o, 2048) >> 12);
    filtered_low[i] = (int16_t)TavixRtcSpl_SubWrapW32(o, TavixRtcSpl_LShiftW32(filtered[i], 12));
  }

  if (x_length >= state_length) {
    /* The state's last entries are the newest outputs; copying state_length
     * samples keeps that true for any state length. */
    TavixRtcSpl_CopyFromEndW16(filtered, x_length, state_length, state);
    TavixRtcSpl_CopyFromEndW16(filtered_low, x_length, state_length, state_low);
  } else {
    const int keep = state_length - x_length;
    memmove(state, state + x_length, (size_t)keep * sizeof(int16_t));
    memmove(state_low, state_low + x_length, (size_t)keep * sizeof(int16_t));
    memcpy(state + keep, filtered, (size_t)x_length * sizeof(int16_t));
    memcpy(state_low + keep, filtered_low, (size_t)x_length * sizeof(int16_t));
  }
  return x_length;
}
