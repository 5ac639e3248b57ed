/*
 * Turns 16-bit samples into G.722 code bytes. Each band's difference from its estimate is
 * quantised, and the band adapts to the resulting code rather than to the exact difference, so a
 * decoder can follow from the codes alone. Filter history and unfinished bytes carry over between
 * calls.
 */
#include "speech_codecs/g722/g722_enc_dec.h"
#include "speech_codecs/g722/g722_internal.h"

TavixRtcG722State* TavixRtc_g722_encode_init(TavixRtcG722State* s, int rate, int options) {
  return TavixRtcG722_InitState(s, rate, options);
}

/* Band split of the next two input samples (older first) into one low-band and
 * one high-band sample. */
static void AnalysisQmf(TavixRtcG722State* s, int16_t older, int16_t newer, int32_t* xlow,
                        int32_t* xhigh) {
  /* Moving from the oldest end keeps each value intact until it has been copied. */
  for (int i = 23; i >= 2; i--) {
    s->x[i] = s->x[i - 2];
  }
  s->x[1] = older;
  s->x[0] = newer;
  int32_t even = 0, odd = 0;
  for (int i = 0; i < 12; i++) {
    /* With taps summing to 4096, a steady input of 1000 gives 500 in the low band and 0 in the
       high band. */
    even += s->x[2 * i] * kTavixRtcG722Qmf[i];
    odd += s->x[2 * i + 1] * kTavixRtcG722Qmf[11 - i];
  }
  *xlow = (even + odd) >> 14;
  *xhigh = (even - odd) >> 14;
}

int TavixRtc_g722_encode(TavixRtcG722State* s, uint8_t* g722_data, const int16_t* amp, int len) {
  int bytes = 0;
  int j = 0;
  while (j < len) {
    int32_t xlow, xhigh = 0;
    if (s->test_mode) {
      xlow = xhigh = amp[j++] >> 1;
    } else if (s->eight_k) {
      xlow = amp[j++] >> 1;
    } else {
      if (j + 1 >= len) {
        break; /* a lone trailing sample cannot make a code */
      }
      AnalysisQmf(s, amp[j], amp[j + 1], &xlow, &xhigh);
      j += 2;
    }

    TavixRtcG722Band* low = &s->band[0];
    int ilow = TavixRtcG722_QuantizeLow(TavixRtcG722_Saturate(xlow - low->s), low->det);
    TavixRtcG722_AdaptLow(low, ilow >> 2);

    int code;
    if (s->eight_k) {
      code = (0xC0 | ilow) >> (8 - s->bits_per_sample);
    } else {
      TavixRtcG722Band* high = &s->band[1];
      int ihigh = TavixRtcG722_QuantizeHigh(TavixRtcG722_Saturate(xhigh - high->s), high->det);
      TavixRtcG722_AdaptHigh(high, ihigh);
      /* Narrower codes lose low-band bits: at width 6, high 2 and low 0x35 form 0xB5, sent as
         0x2D. */
      code = ((ihigh << 6) | ilow) >> (8 - s->bits_per_sample);
    }

    if (s->packed) {
      s->out_buffer |= (uint32_t)code << s->out_bits;
      s->out_bits += s->bits_per_sample;
      /* Fewer than 8 bits were pending, so one byte per code is enough; the remainder waits in the
         state. */
      if (s->out_bits >= 8) {
        g722_data[bytes++] = (uint8_t)s->out_buffer;
        s->out_buffer >>= 8;
        s->out_bits -= 8;
      }
    } else {
      g722_data[bytes++] = (uint8_t)code;
    }
  }
  return bytes;
}
