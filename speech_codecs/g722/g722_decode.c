/*
 * Rebuilds samples from G.722 code bytes. Each code is split into band parts, which are scaled by
 * the band's step size and added to its estimate before the band adapts. The synthesis filter then
 * joins the bands. Predictors, filter history and leftover bits persist in the state, so a
 * stream's payloads must be decoded in order.
 */
#include "speech_codecs/g722/g722_enc_dec.h"
#include "speech_codecs/g722/g722_internal.h"

TavixRtcG722State* TavixRtc_g722_decode_init(TavixRtcG722State* s, int rate, int options) {
  return TavixRtcG722_InitState(s, rate, options);
}

/* A 15-bit range lets the doubled value fit 16 bits: -16384 * 2 is -32768. */
static int32_t Limit(int32_t v) { return v > 16383 ? 16383 : (v < -16384 ? -16384 : v); }

/* Joins one reconstructed sample of each band into two output samples. */
static void SynthesisQmf(TavixRtcG722State* s, int32_t rlow, int32_t rhigh, int16_t* out) {
  for (int i = 23; i >= 2; i--) {
    s->x[i] = s->x[i - 2];
  }
  s->x[0] = rlow - rhigh;
  s->x[1] = rlow + rhigh;
  int32_t first = 0, second = 0;
  for (int i = 0; i < 12; i++) {
    first += s->x[2 * i] * kTavixRtcG722Qmf[i];
    second += s->x[2 * i + 1] * kTavixRtcG722Qmf[11 - i];
  }
  /* The taps sum to 4096, so this shift leaves a gain of 2: a steady low band of 500 comes out as
     1000. */
  out[0] = (int16_t)TavixRtcG722_Saturate(first >> 11);
  out[1] = (int16_t)TavixRtcG722_Saturate(second >> 11);
}

int TavixRtc_g722_decode(TavixRtcG722State* s, int16_t* amp, const uint8_t* g722_data, int len) {
  int out = 0;
  int j = 0;
  for (;;) {
    int code;
    if (s->packed) {
      /* Codes are narrower than a byte here, so one byte always suffices. With 6-bit codes, three
         bytes yield four codes, the fourth without a read. */
      if (s->in_bits < s->bits_per_sample) {
        if (j >= len) break;
        s->in_buffer |= (uint32_t)g722_data[j++] << s->in_bits;
        s->in_bits += 8;
      }
      code = (int)(s->in_buffer & ((1u << s->bits_per_sample) - 1));
      s->in_buffer >>= s->bits_per_sample;
      s->in_bits -= s->bits_per_sample;
    } else {
      if (j >= len) break;
      code = g722_data[j++];
    }

    int ilow, ihigh, ilow4;
    int32_t wd;
    switch (s->bits_per_sample) {
      case 6:
        ilow = code & 0x0F;
        ihigh = (code >> 4) & 0x03;
        ilow4 = ilow;
        wd = kTavixRtcG722Qm4[ilow];
        break;
      case 7:
        ilow = code & 0x1F;
        ihigh = (code >> 5) & 0x03;
        /* Adaptation uses just the top four low-band bits at every width, matching the encoder. */
        ilow4 = ilow >> 1;
        wd = kTavixRtcG722Qm5[ilow];
        break;
      default:
        ilow = code & 0x3F;
        ihigh = (code >> 6) & 0x03;
        ilow4 = ilow >> 2;
        wd = kTavixRtcG722Qm6[ilow];
        break;
    }

    TavixRtcG722Band* low = &s->band[0];
    /* This must precede the adaptation, which replaces both the estimate and the step size. */
    int32_t rlow = Limit(low->s + ((low->det * wd) >> 15));
    TavixRtcG722_AdaptLow(low, ilow4);

    int32_t rhigh = 0;
    if (!s->eight_k) {
      TavixRtcG722Band* high = &s->band[1];
      rhigh = Limit(high->s + ((high->det * kTavixRtcG722Qm2[ihigh]) >> 15));
      TavixRtcG722_AdaptHigh(high, ihigh);
    }

    if (s->test_mode) {
      amp[out++] = (int16_t)(rlow * 2);
      amp[out++] = (int16_t)(rhigh * 2);
    } else if (s->eight_k) {
      amp[out++] = (int16_t)(rlow * 2);
    } else {
      SynthesisQmf(s, rlow, rhigh, amp + out);
      out += 2;
    }
  }
  return out;
}
