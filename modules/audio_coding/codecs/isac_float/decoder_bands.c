/* The band decoders: parameters and spectrum read back, the transform
 * inverted, the pitch pre-filter (lower band) and the perceptual filter
 * undone by the synthesis lattice, half-bands recombined. */
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"

/* Turns a received payload back into samples, for the lower band in DecodeLb and for the upper
   band in DecodeUb16 and DecodeUb12. Each entry point reads its fields in the order the encoder
   wrote them, since every field is decoded from the point where the previous one left the stream.
   The inverse transform yields two 240-sample signals, which then pass through an all-pole lattice
   run as six sub-frames of 40 samples. Filter memories, transform state and stream live in the
   decoder object, so frames must be decoded in sequence and one object must not serve two streams. */
enum { kSub = 6, kSubLength = 40, kHalf = 240 };

/* One sample through the stages: g holds the previous sample's backward
 * values, and each stage replaces the one the stage above has just read,
 * so the recursion runs in registers rather than through a table. */
static inline float LatticeSample(int order, float f, const float* sth, const float* cth, float* g,
                                  float* forward) {
  if (forward != NULL) forward[order] = f;
  /* Going downwards matters: stage k writes g[k + 1], which stage k + 1 has already used. With
     order 1, sth 0.6, cth 0.8, f 1.0 and g[0] 0.5, next is 0.8 - 0.3 = 0.5, g[1] becomes 0.6 + 0.4
     = 1.0, and g[0] ends as the output 0.5. */
  for (int k = order - 1; k >= 0; --k) {
    const float next = cth[k] * f - sth[k] * g[k];
    g[k + 1] = sth[k] * f + cth[k] * g[k];
    f = next;
    if (forward != NULL) forward[k] = f;
  }
  g[0] = f;
  return f;
}

/* A sub-frame of 40 samples; inlined with the order a constant for the
 * three orders the bands use. */
static inline void LatticeSubframe(int order, float* stateF, float* stateG, const double* in, float inv,
                                   const float* sth, const float* cth, float* out) {
  /* The backward values are worked on in a local copy and written back once at the end, so stateG
     always holds the values after a whole sub-frame. */
  float g[kIsacMaxLpcOrder + 1];
  for (int i = 0; i <= order; ++i) g[i] = stateG[i];
  for (int n = 0; n < kSubLength - 1; ++n) out[n] = LatticeSample(order, (float)in[n] * inv, sth, cth, g, NULL);
  /* The last sample runs outside the loop because it alone records its forward values in stateF.
     The recursion itself only continues from stateG. */
  out[kSubLength - 1] = LatticeSample(order, (float)in[kSubLength - 1] * inv, sth, cth, g, stateF);
  for (int i = 0; i <= order; ++i) stateG[i] = g[i];
}

void TavixRtcIsac_NormLatticeFilterAr(int order, float* stateF, float* stateG, const double* in,
                                      const double* coef, float* out) {
  /* An order outside 1 to kIsacMaxLpcOrder would overrun the local arrays; such a call returns
     with out and both states untouched. */
  if (order <= 0 || order > kIsacMaxLpcOrder) return;
  for (int u = 0; u < kSub; ++u) {
    float sth[kIsacMaxLpcOrder], cth[kIsacMaxLpcOrder];
    /* Each sub-frame has its own polynomial of order + 1 values, so sub-frame u starts at (order +
       1) * u. For order 4, sub-frame 2 starts at coef[10]. */
    const float gain = TavixRtcIsac_LatticeOfPolynomial(coef + (order + 1) * u, order, sth, cth);
    /* A gain no decoder produces (0 or not a number) gives silence. */
    const float inv = gain > 0.0f ? 1.0f / gain : 0.0f;
    const double* x = in + kSubLength * u;
    float* y = out + kSubLength * u;
    switch (order) {
      case 12:
        LatticeSubframe(12, stateF, stateG, x, inv, sth, cth, y);
        break;
      case 6:
        LatticeSubframe(6, stateF, stateG, x, inv, sth, cth, y);
        break;
      case 4:
        LatticeSubframe(4, stateF, stateG, x, inv, sth, cth, y);
        break;
      default:
        LatticeSubframe(order, stateF, stateG, x, inv, sth, cth, y);
        break;
    }
  }
}

/* The lower band's two lattices (orders 12 and 6) side by side: each keeps
 * its own arithmetic, and the two recursions overlap in the processor. */
static void LatticeArLowerBand(MaskingState* m, const double* lo_in, const double* lo_coef, float* lo_out,
                               const double* hi_in, const double* hi_coef, float* hi_out) {
  /* Gives each band the steps of NormLatticeFilterAr. The strides 13 and 7 are order + 1, and both
     bands' states are stored after every sub-frame, so the next one, or the next frame, continues
     from them. */
  for (int u = 0; u < kSub; ++u) {
    float ls[12], lc[12], hs[6], hc[6];
    const float lo_gain = TavixRtcIsac_LatticeOfPolynomial(lo_coef + 13 * u, 12, ls, lc);
    const float hi_gain = TavixRtcIsac_LatticeOfPolynomial(hi_coef + 7 * u, 6, hs, hc);
    const float lo_inv = lo_gain > 0.0f ? 1.0f / lo_gain : 0.0f;
    const float hi_inv = hi_gain > 0.0f ? 1.0f / hi_gain : 0.0f;
    float lg[13], hg[7];
    for (int i = 0; i <= 12; ++i) lg[i] = m->post_state_lo_g[i];
    for (int i = 0; i <= 6; ++i) hg[i] = m->post_state_hi_g[i];
    const double* lx = lo_in + kSubLength * u;
    const double* hx = hi_in + kSubLength * u;
    float* ly = lo_out + kSubLength * u;
    float* hy = hi_out + kSubLength * u;
    for (int n = 0; n < kSubLength - 1; ++n) {
      ly[n] = LatticeSample(12, (float)lx[n] * lo_inv, ls, lc, lg, NULL);
      hy[n] = LatticeSample(6, (float)hx[n] * hi_inv, hs, hc, hg, NULL);
    }
    ly[kSubLength - 1] = LatticeSample(12, (float)lx[kSubLength - 1] * lo_inv, ls, lc, lg, m->post_state_lo_f);
    hy[kSubLength - 1] = LatticeSample(6, (float)hx[kSubLength - 1] * hi_inv, hs, hc, hg, m->post_state_hi_f);
    for (int i = 0; i <= 12; ++i) m->post_state_lo_g[i] = lg[i];
    for (int i = 0; i <= 6; ++i) m->post_state_hi_g[i] = hg[i];
  }
}

void TavixRtcIsac_InitDecoderLb(IsacLbDecoder* dec) {
  /* Clearing has to come first, as it would wipe whatever the Init calls below set up. */
  memset(dec, 0, sizeof(*dec));
  TavixRtcIsac_ResetBitstream(&dec->stream);
  TavixRtcIsac_InitMasking(&dec->masking);
  TavixRtcIsac_InitPostFilterbank(&dec->postfilter);
  TavixRtcIsac_InitPitchFilter(&dec->pitch_filter);
}

void TavixRtcIsac_InitDecoderUb(IsacUbDecoder* dec) {
  /* No pitch filter is set up here because neither upper-band decoder runs one. */
  memset(dec, 0, sizeof(*dec));
  TavixRtcIsac_ResetBitstream(&dec->stream);
  TavixRtcIsac_InitMasking(&dec->masking);
  TavixRtcIsac_InitPostFilterbank(&dec->postfilter);
}

/* Decodes one packet of 480 or 960 samples into out, which needs room for the full frame. A
   negative return is the error of the step that failed; by then frameSamples may already be set
   and earlier halves written. */
int TavixRtcIsac_DecodeLb(float* out, IsacLbDecoder* dec, int16_t* frameSamples, int isRcu) {
  TavixRtcIsac_ResetBitstream(&dec->stream);
  int16_t frame = 0, bw = 0;
  int r = TavixRtcIsac_DecodeFrameLen(&dec->stream, &frame);
  if (r < 0) return r;
  r = TavixRtcIsac_DecodeSendBW(&dec->stream, &bw);
  if (r < 0) return r;
  *frameSamples = frame;
  int bytes = 0;
  /* A 960-sample packet holds two complete 480-sample frames back to back in one stream, so the
     second half reads on from where the first stopped. */
  for (int half = 0; half < (frame == 960 ? 2 : 1); ++half) {
    int16_t gains_q12[4];
    double lags[4], lo[78], hi[42], re[kHalf], im[kHalf];
    r = TavixRtcIsac_DecodePitchGain(&dec->stream, gains_q12);
    if (r < 0) return r;
    /* The lag decoder takes the gains as input, so the gains must be read before the lags. */
    r = TavixRtcIsac_DecodePitchLag(&dec->stream, gains_q12, lags);
    if (r < 0) return r;
    /* Mean of the four Q12 gains: 1024, 2048, 2048 and 3072 sum to 8192 and give 2048, which is
       0.5. The spectrum decoder needs the same mean the encoder passed to EncodeSpec. */
    const int16_t avg = (int16_t)(((int32_t)gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) >> 2);
    r = TavixRtcIsac_DecodeLpc(&dec->stream, lo, hi);
    if (r < 0) return r;
    /* Overwritten, not summed, so the function returns what the last half's call reported. */
    bytes = TavixRtcIsac_DecodeSpec(&dec->stream, avg, 0, re, im);
    if (bytes < 0) return bytes;
    double low[kHalf], high[kHalf], post[kHalf], gains[4];
    TavixRtcIsac_Spec2time(re, im, low, high, &dec->fft);
    /* The factors 2.5 here and 0.4 below multiply to 1, so the overall level stays put. What
       changes is the level at which the low band meets the pitch filter and its stored history. */
    if (isRcu) {
      for (int k = 0; k < kHalf; ++k) {
        low[k] *= 2.5;
        high[k] *= 2.5;
      }
    }
    for (int k = 0; k < 4; ++k) gains[k] = (double)((float)gains_q12[k] / 4096.0f);
    TavixRtcIsac_PitchfilterPost(low, post, &dec->pitch_filter, lags, gains);
    /* The stronger the pitch, the more the filtered low band is turned down: a mean gain of 0.5
       gives 1 - 0.45 * 0.5 = 0.775. */
    const float attenuation = 1.0f - 0.45f * ((float)avg / 4096.0f);
    for (int k = 0; k < kHalf; ++k) post[k] = (double)((float)post[k] * attenuation);
    if (isRcu) {
      for (int k = 0; k < kHalf; ++k) {
        post[k] *= 0.4;
        high[k] *= 0.4;
      }
    }
    float lp[kHalf], hp[kHalf];
    LatticeArLowerBand(&dec->masking, post, lo, lp, high, hi, hp);
    TavixRtcIsac_FilterAndCombineFloat(lp, hp, out + 480 * half, &dec->postfilter);
  }
  return bytes;
}

/* Polynomials and spectrum of an upper band, back in time: the two halves
 * of the inverse transform. Returns the bytes read or an error. */
static int DecodeUbSignal(IsacUbDecoder* dec, int khz, int isRcu, double* polys, double* first,
                          double* second) {
  /* Reads on from the stream's current position without resetting it, unlike DecodeLb. The jitter
     information and bandwidth that the encoder writes first must therefore have been read already. */
  double re[kHalf], im[kHalf];
  const int r = TavixRtcIsac_DecodeInterpolLpcUb(&dec->stream, polys, khz);
  if (r < 0) return r;
  /* The upper band has no pitch gain, hence the 0. The band number, 1 for 12 kHz and 2 for 16 kHz,
     has to match the one given to EncodeSpec. */
  const int bytes = TavixRtcIsac_DecodeSpec(&dec->stream, 0, khz == 12 ? 1 : 2, re, im);
  if (bytes < 0) return bytes;
  if (isRcu) {
    for (int k = 0; k < kHalf; ++k) {
      re[k] *= 2.0;
      im[k] *= 2.0;
    }
  }
  TavixRtcIsac_Spec2time(re, im, first, second, &dec->fft);
  return bytes;
}

int TavixRtcIsac_DecodeUb16(float* out, IsacUbDecoder* dec, int isRcu) {
  /* Thirteen polynomials of five values. The first is skipped, so the filters start at polys + 5
     and, six polynomials later, at polys + 35. */
  double polys[65], first[kHalf], second[kHalf];
  memset(polys, 0, sizeof(polys));
  const int bytes = DecodeUbSignal(dec, 16, isRcu, polys, first, second);
  if (bytes < 0) return bytes;
  TavixRtcIsac_NormLatticeFilterAr(4, dec->masking.post_state_lo_f, dec->masking.post_state_lo_g, first,
                                   polys + 5, out);
  /* The second half follows the first in time and continues from the state the first call left, so
     the two calls cannot be swapped. */
  TavixRtcIsac_NormLatticeFilterAr(4, dec->masking.post_state_lo_f, dec->masking.post_state_lo_g, second,
                                   polys + 35, out + kHalf);
  return bytes;
}

int TavixRtcIsac_DecodeUb12(float* out, IsacUbDecoder* dec, int isRcu) {
  double polys[30], first[kHalf], second[kHalf];
  const int bytes = DecodeUbSignal(dec, 12, isRcu, polys, first, second);
  if (bytes < 0) return bytes;
  float decoded[kHalf];
  const float zeros[kHalf] = {0.0f};
  /* Only the first transform output is used; for 12 kHz the encoder fills the other half with
     zeros. */
  TavixRtcIsac_NormLatticeFilterAr(4, dec->masking.post_state_lo_f, dec->masking.post_state_lo_g, first,
                                   polys, decoded);
  /* The decoded signal goes in as the second input, matching the encoder, which codes the second
     output of its split. */
  TavixRtcIsac_FilterAndCombineFloat(zeros, decoded, out, &dec->postfilter);
  return bytes;
}
