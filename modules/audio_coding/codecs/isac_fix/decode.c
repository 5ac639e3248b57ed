/*
 * The fixed-point decoder's frame: the fields of each 30 ms half, the
 * inverse transform, the pitch post-filter, the lattice synthesis and the
 * band recombination, with the cross-fade back from a concealed frame.
 */
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_decoder.h"

/* Decodes one packet into 16-bit samples, one 480-sample half at a time, and holds the set-up of
   the state this needs. Within a half, the entropy-coded fields are read in stream order, then the
   spectrum becomes two 240-sample signals: the lower band passes the pitch post-filter and its
   lattice, the upper band its lattice alone, and the filterbank joins them. Filter memories run on
   between halves and packets, so halves must be decoded in order. The last half also leaves the
   concealment state what it needs to continue the signal. */
void TavixRtcIsacfix_InitPlc(IsacfixPlcState* s) {
  memset(s, 0, sizeof(*s));
  s->periodic_decay = 32767;
  s->noise_decay = 32767;
  s->used = 1;
  s->stretch_lag = 240;
  s->seed = 4447;
  /* No period yet: concealment before any decoded frame is silent. */
  s->last_period_start = -1;
  s->earlier_period_start = -1;
}

/* The sub-states are initialised after the memset because some start from values other than zero. */
void TavixRtcIsacfix_InitDecoderCore(IsacfixDecoderCore* d) {
  memset(d, 0, sizeof(*d));
  TavixRtcIsacfix_ResetReader(&d->reader, NULL, 0);
  TavixRtcIsacfix_InitPostFilterbank(&d->filterbank);
  TavixRtcIsacfix_InitPitchFilter(&d->pitch_post);
  TavixRtcIsacfix_InitPlc(&d->plc);
}

/* The payload must already be attached to d->reader. Returns the last half's spectrum result or a
   negative error; an error in the second half leaves the first already written and its filter
   states advanced. */
int TavixRtcIsacfix_DecodeImpl(int16_t* out, IsacfixDecoderCore* d, int16_t* frame_length) {
  IsacfixBitReader* r = &d->reader;
  /* Rewinds to the first byte, since the header may already have been read for the bandwidth
     estimate. */
  TavixRtcIsacfix_ResetReader(r, r->payload, r->length);
  int16_t samples = 0, bw = 0;
  int n = TavixRtcIsacfix_DecodeFrameLen(r, &samples);
  if (n < 0) return n;
  *frame_length = samples;
  n = TavixRtcIsacfix_DecodeSendBandwidth(r, &bw);
  if (n < 0) return n;
  int result = 0;
  const int halves = samples / 480;
  for (int h = 0; h < halves; ++h) {
    int16_t gains[4], lags[4];
    n = TavixRtcIsacfix_DecodePitchGain(r, gains);
    if (n < 0) return n;
    n = TavixRtcIsacfix_DecodePitchLag(r, gains, lags);
    if (n < 0) return n;
    const int16_t avg_gain = (int16_t)((gains[0] + gains[1] + gains[2] + gains[3]) >> 2);
    int32_t lpc_gains[12];
    int16_t lower_rc[72], upper_rc[36], model;
    n = TavixRtcIsacfix_DecodeLpc(lpc_gains, lower_rc, upper_rc, r, &model);
    if (n < 0) return n;
    int16_t re[240], im[240];
    n = TavixRtcIsacfix_DecodeSpec(r, re, im, avg_gain);
    if (n < 0) return n;
    result = n;
    int32_t o1[240], o2[240];
    TavixRtcIsacfix_Spec2TimeC(re, im, o1, o2);
    int16_t v[240];
    /* Saturated: a crafted spectrum would wrap to the other sign. */
    for (int k = 0; k < 240; ++k) v[k] = TavixRtcSpl_SatW32ToW16(TavixRtcSpl_AddWrapW32(o1[k], 64) >> 7);

    IsacfixPlcState* plc = &d->plc;
    if (plc->used == 1) {
      /* Back from a concealed frame (or the first frame): fade in over 80
       * samples from the concealment's overlap. */
      plc->used = 3;
      plc->periodic_decay = 32767;
      plc->noise_decay = 32767;
      plc->pitch_cycles = 0;
      /* Weakens the first pitch gain to about 0.68, as the post-filter's history doesn't come from
         normal decoding here. avg_gain keeps the value from before. */
      gains[0] = (int16_t)((gains[0] * 700) >> 10);
      int16_t w[80];
      TavixRtcSpl_GetHanningWindow(w, 80);
      for (int i = 0; i < 80; ++i) {
        /* The Q14 window and its mirror image cross-fade the two signals. */
        v[i] = TavixRtcSpl_SatW32ToW16(((plc->overlap[i] * w[79 - i]) >> 14) + ((v[i] * w[i]) >> 14));
      }
    }
    if (h == halves - 1) {
      /* The sixth and last set of coefficients, 12 per set for the lower band and 6 for the upper,
         with that set's two gains. */
      memcpy(plc->lower_rc, lower_rc + 60, sizeof(plc->lower_rc));
      memcpy(plc->upper_rc, upper_rc + 30, sizeof(plc->upper_rc));
      plc->band_gains[0] = lpc_gains[10];
      plc->band_gains[1] = lpc_gains[11];
      plc->avg_pitch_gain = gains[3];
      plc->last_pitch_gain = gains[3];
      plc->last_pitch_lag = lags[3] < 3000 ? (int16_t)(2 * lags[3]) : lags[3];
      memcpy(plc->prev_excitation, v, sizeof(v));
    }
    int16_t p[240];
    TavixRtcIsacfix_PitchFilter(v, p, &d->pitch_post, lags, gains, kIsacfixPitchPost);
    if (h == halves - 1) memcpy(plc->prev_postfilter_out, p + 90, sizeof(plc->prev_postfilter_out));
    /* 1 - 0.453 x gain, in Q13. */
    const int32_t g13 = (262144 - 29 * avg_gain) >> 5;
    int32_t x[240];
    /* Gives Q16 (Q13 x 8), the same scale as y below. */
    for (int k = 0; k < 240; ++k) x[k] = TavixRtcSpl_MulWrapW32(p[k] * g13, 8);
    int16_t lower[240], upper[240];
    TavixRtcIsacfix_NormLatticeFilterAr(12, d->masking.lattice_lo, x, lower_rc, lpc_gains, 0, lower);
    int32_t y[240];
    for (int k = 0; k < 240; ++k) y[k] = TavixRtcSpl_SatW64ToW32((int64_t)o2[k] * 512);
    /* Saved before the lattice filter, as its unfiltered input. */
    memcpy(plc->prev_upper_band, y + 90, sizeof(plc->prev_upper_band));
    TavixRtcIsacfix_NormLatticeFilterAr(6, d->masking.lattice_hi, y, upper_rc, lpc_gains, 1, upper);
    int16_t c1[240], c2[240];
    for (int k = 0; k < 240; ++k) {
      c1[k] = TavixRtcSpl_SatW32ToW16(lower[k] + upper[k] + 1);
      c2[k] = TavixRtcSpl_SatW32ToW16(lower[k] - upper[k]);
    }
    TavixRtcIsacfix_FilterAndCombine1(c1, c2, out + 480 * h, &d->filterbank);
  }
  return result;
}
