/* 16-bit by-2 converters: polyphase all-pass half-band filters with Q16
 * coefficients. */
#include "common_audio/signal_processing/include/signal_processing_library.h"

/* Unsigned because 49528 and 60255 exceed the int16_t range; in Q16, 49528 is about 0.756. */
static const uint16_t kResampleAllpass1[3] = {3284, 24441, 49528};
static const uint16_t kResampleAllpass2[3] = {12199, 37471, 60255};

/* Three sections on s[0..3] (input memory, two inner memories, output). */
static inline int32_t Branch(int32_t x, const uint16_t* c, int32_t* s) {
  /* s[1] is both this section's previous output and the next section's previous input, so it is
     replaced only after both sections have read it. */
  const int32_t y1 = TavixRtcSpl_ScaledStepQ16(c[0], TavixRtcSpl_SubWrapW32(x, s[1]), s[0]);
  s[0] = x;
  const int32_t y2 = TavixRtcSpl_ScaledStepQ16(c[1], TavixRtcSpl_SubWrapW32(y1, s[2]), s[1]);
  s[1] = y1;
  s[3] = TavixRtcSpl_ScaledStepQ16(c[2], TavixRtcSpl_SubWrapW32(y2, s[3]), s[2]);
  s[2] = y2;
  return s[3];
}

/* Writes len / 2 samples and ignores an odd last one. state holds 8 words, 0-3 for even and 4-7
   for odd inputs, and carries the filters across calls. */
void TavixRtcSpl_DownsampleBy2(const int16_t* in, int16_t len, int16_t* out, int32_t* state) {
  for (int i = len >> 1; i > 0; i--) {
    const int32_t a = Branch((int32_t)in[0] * 1024, kResampleAllpass2, state);
    const int32_t b = Branch((int32_t)in[1] * 1024, kResampleAllpass1, state + 4);
    in += 2;
    /* Average of the two phases, rounded. */
    *out++ = TavixRtcSpl_SatW32ToW16(
        TavixRtcSpl_AddWrapW32(TavixRtcSpl_AddWrapW32(a, b), 1024) >> 11);
  }
}

/* Each input yields two outputs, so out must not start at in. A single branch feeds each output,
   hence a shift of 10 here, not 11. */
void TavixRtcSpl_UpsampleBy2(const int16_t* in, int16_t len, int16_t* out, int32_t* state) {
  for (int i = len; i > 0; i--) {
    const int32_t x = (int32_t)*in++ * 1024;
    const int32_t even = Branch(x, kResampleAllpass1, state);
    *out++ = TavixRtcSpl_SatW32ToW16(TavixRtcSpl_AddWrapW32(even, 512) >> 10);
    const int32_t odd = Branch(x, kResampleAllpass2, state + 4);
    *out++ = TavixRtcSpl_SatW32ToW16(TavixRtcSpl_AddWrapW32(odd, 512) >> 10);
  }
}
