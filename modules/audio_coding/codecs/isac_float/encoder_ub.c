/* The upper-band encoders: the 8-16 kHz band in 30 ms frames, coded whole
 * in two 15 ms halves (16 kHz bandwidth) or as the lower half of a second
 * split (12 kHz), with a 4th-order masking model, the spectrum coder and a
 * payload limiter; the saved frame lets the payload be coded again. */
#include <math.h>
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

/* Codes the upper band as one payload per 480 samples, collected over three 160-sample calls.
   EncodeUb16 and EncodeUb12 each write the header, model the spectrum envelope and derive one gain
   per 40-sample sub-frame, then hand over to CodeGainsAndSpectrum for whitening, transform and
   entropy coding. LimitPayloadUb steps in when the result is too large. Along the way enc->saved
   collects the indices, gains, spectrum and a copy of the stream, from which EncodeStoredDataUb
   and GetRedPayloadUb can build further payloads. */
enum { kFrame = 480, kHalf = 240, kCall = 160, kDelay = 48, kLookahead = 24, kOrder = 4 };

static const double kMeanLarUb16[4] = {0.454978, 0.364747, 0.102999, 0.104523};
static const double kHearingThreshold = 0.03981071705534971;

void TavixRtcIsac_InitEncoderUb(IsacUbEncoder* enc, int bandwidthKHz) {
  memset(enc, 0, sizeof(*enc));
  TavixRtcIsac_ResetBitstream(&enc->stream);
  TavixRtcIsac_InitMasking(&enc->masking);
  TavixRtcIsac_InitPreFilterbank(&enc->prefilter);
  /* Any value other than 12 selects 16 kHz. */
  enc->bandwidth = bandwidthKHz == 12 ? 12 : 16;
  /* At 16 kHz the buffer starts with 48 zero samples already counted. The fill then goes 48, 208,
     368, and the third call completes a frame with 528 samples in the buffer. */
  enc->buffer_index = enc->bandwidth == 16 ? kDelay : 0;
  enc->bottleneck = 32000.0;
  enc->max_payload_bytes = 400;
  TavixRtcIsac_ResetUbLastLpcVector(enc);
}

void TavixRtcIsac_ResetUbLastLpcVector(IsacUbEncoder* enc) {
  /* The vector the first frame interpolates from: the mean LARs, kept as
   * the polynomial the coder converts back to them. */
  double rc[kOrder], a[kOrder + 1];
  TavixRtcIsac_Lar2Rc(kMeanLarUb16, rc, kOrder);
  TavixRtcIsac_Rc2Poly(rc, kOrder, a);
  /* The leading coefficient is left out; a stored vector holds only the four that follow it. */
  memcpy(enc->last_lpc_vector, a + 1, sizeof(enc->last_lpc_vector));
}

/* Measures how unsteady 240 samples are, in four blocks of 60. oldEnergy carries the last block's
   energy into the next call, so it must be positive and the calls must follow the signal in time. */
void TavixRtcIsac_GetVarsUB(const double* in, double* oldEnergy, double* varscale) {
  double e[4];
  for (int i = 0; i < 4; ++i) {
    /* The small start value keeps every block energy above zero, so the ratios and logarithms
       below stay finite in silence. */
    double sum = 0.0001;
    for (int n = 60 * i; n < 60 * i + 60; ++n) sum += in[n] * in[n];
    e[i] = sum;
  }
  /* Mean absolute level change in dB between neighbouring blocks. A steady signal gives 0 and a
     varscale of exp(-1.4), about 0.25; a mean change of 10 dB gives exp(-0.28), about 0.76, and
     larger changes approach 1. */
  const double change = 0.25 * (fabs(10.0 * log10(e[3] / e[2])) + fabs(10.0 * log10(e[2] / e[1])) +
                                fabs(10.0 * log10(e[1] / e[0])) + fabs(10.0 * log10(e[0] / *oldEnergy)));
  *varscale = exp(-1.4 / (1.0 + 0.4 * change));
  *oldEnergy = e[3];
}

/* Slides a 256-sample window over the input in steps of 40 and stores one autocorrelation per
   sub-frame, which GetLpcGain needs later. A filter vector is computed at only a few of these
   steps: two for 12 kHz and three for 16 kHz. */
void TavixRtcIsac_GetLpcCoefUb(const double* in, MaskingState* masking, double* vectors,
                               double corr[][kOrder + 1], double* varscale, int bandwidth) {
  const int subframes = bandwidth == 12 ? 6 : 12;
  int next = 0;
  TavixRtcIsac_GetVarsUB(in, &masking->old_energy, &varscale[0]);
  for (int f = 0; f < subframes; ++f) {
    /* The second 240 samples get their own varscale. This is reached only at 16 kHz, so a 12 kHz
       call leaves varscale[1] as it was. */
    if (f == 6) TavixRtcIsac_GetVarsUB(in + kHalf, &masking->old_energy, &varscale[1]);
    /* The newest 216 samples move to the front before 40 new ones are added at the end. The buffer
       lives in the masking state, so the window reaches back into earlier frames. */
    memmove(masking->data_lo, masking->data_lo + 40, (256 - 40) * sizeof(double));
    memcpy(masking->data_lo + 256 - 40, in + 40 * f, 40 * sizeof(double));
    double w[256];
    for (int i = 0; i < 256; ++i) w[i] = masking->data_lo[i] * TavixRtcIsac_kLpcCorrWindow[i];
    TavixRtcIsac_AutoCorr(corr[f], w, 256, kOrder);
    const int model_point = bandwidth == 12 ? (f == 0 || f == 5) : (f == 3 || f == 7 || f == 11);
    if (model_point) {
      double r[kOrder + 1], a[kOrder + 1], k[kOrder], expanded[kOrder + 1];
      /* The small increase of r[0] below keeps the recursion from dividing by zero in silence. It
         is made on a copy, so corr keeps the exact values. */
      memcpy(r, corr[f], sizeof(r));
      r[0] += 1e-6;
      TavixRtcIsac_LevDurb(a, k, r, kOrder);
      TavixRtcIsac_BwExpand(expanded, a, 0.9, kOrder + 1);
      memcpy(vectors + kOrder * next, expanded + 1, kOrder * sizeof(double));
      ++next;
    }
  }
}

void TavixRtcIsac_GetLpcGain(double s2nr, const double* polys, int count, double* gains,
                             double corr[][kOrder + 1], const double* varscale) {
  /* Turns the target from dB into an amplitude factor: an s2nr of 20 gives 10 / 3.46, about 2.89. */
  const double S = pow(10.0, 0.05 * s2nr) / 3.46;
  for (int v = 0; v < count; ++v) {
    double a[kOrder + 1];
    /* The leading coefficient is taken as 1 and slot 0 of the polynomial is not read, as that slot
       is where the callers put the gain afterwards. */
    a[0] = 1.0;
    for (int i = 1; i <= kOrder; ++i) a[i] = polys[(kOrder + 1) * v + i];
    double E = 0.0;
    for (int j = 0; j <= kOrder; ++j) {
      /* Energy left after filtering with the polynomial. The autocorrelation depends only on the
         distance between the two indices, so five values serve the whole 5 by 5 sum. */
      for (int n = 0; n <= kOrder; ++n) E += a[j] * corr[v][j > n ? j - n : n - j] * a[n];
    }
    const double vs = varscale[v >= 6 ? 1 : 0];
    /* Rounding can push E slightly below zero, hence the clamp before the root. The added
       threshold keeps the divisor above zero, so silence gives a large but finite gain. */
    gains[v] = S / (sqrt(E > 0.0 ? E : 0.0) / vs + kHearingThreshold);
  }
}

/* Adds 0.5, clamps, then drops the fraction towards zero: 2.5 gives 3 and -2.5 gives -2. */
static int16_t RoundHalfUp16(double v) {
  v += 0.5;
  return v > 32767.0 ? 32767 : (v < -32768.0 ? -32768 : (int16_t)v);
}

/* Rescales gains and spectrum until the payload fits, re-coding both from
 * the state saved before the gains. */
static int LimitPayloadUb(IsacUbEncoder* enc, int limit, const IsacBitstream* before_gains, double* gains,
                          int sets, int band, int status) {
  IsacUbSavedFrame* s = &enc->saved;
  for (int i = 0; (int)enc->stream.stream_index > limit || status == -kIsacErrSpectrumTooLong; ++i) {
    /* stream_copy was taken after the gains, so the room and the coded size count the spectrum
       alone, whereas the lower band's loop counts gains and spectrum together. */
    const int spectrum_start = (int)s->stream_copy.stream_index;
    const int bytes_left = limit - spectrum_start;
    const int coded = (int)enc->stream.stream_index - spectrum_start;
    /* No room, or nothing to measure by: the upper band is dropped rather
     * than scaled by zero or divided by it. */
    if (i == 5 || bytes_left <= 0 || (status != -kIsacErrSpectrumTooLong && coded <= 0)) {
      return -kIsacErrPayloadTooLong;
    }
    /* With 120 bytes left and 160 coded the first scale is 0.75. The factor on the next line is 1
       for the first attempt and falls by 0.18 with each one after it. */
    double scale = status == -kIsacErrSpectrumTooLong ? (bytes_left / 600.0) * 0.5 : (double)bytes_left / coded;
    scale *= 1.0 - 0.9 * i / 5.0;
    for (int k = 0; k < kIsacLpcGains * sets; ++k) gains[k] *= scale;
    for (int k = 0; k < kHalf; ++k) {
      s->fre[k] = (int16_t)(s->fre[k] * scale + 0.5);
      s->fim[k] = (int16_t)(s->fim[k] * scale + 0.5);
    }
    /* Copies the whole stream back, which discards the previous attempt's gains and spectrum
       together. */
    memcpy(&enc->stream, before_gains, sizeof(enc->stream));
    for (int set = 0; set < sets; ++set) {
      double q[kIsacLpcGains];
      /* EncodeLpcGainUb quantises in place, so it works on a copy. The next attempt then scales
         the unquantised values and rounding does not build up. */
      memcpy(q, gains + kIsacLpcGains * set, sizeof(q));
      TavixRtcIsac_EncodeLpcGainUb(q, &enc->stream, s->lpc_gain_index + kIsacLpcGains * set);
    }
    /* Refreshed on every attempt, so the saved stream ends with the gains that belong to the saved
       spectrum, and the next pass measures from the right place. */
    memcpy(&s->stream_copy, &enc->stream, sizeof(enc->stream));
    status = TavixRtcIsac_EncodeSpec(s->fre, s->fim, 0, band, &enc->stream);
    if (status < 0 && status != -kIsacErrSpectrumTooLong) return status;
  }
  return 0;
}

/* Shared tail of both encoders: gains coded (quantised in place), the
 * whitened band transformed and its spectrum coded within the limit. */
static int CodeGainsAndSpectrum(IsacUbEncoder* enc, double* polys, int first_poly, int sets,
                                const float* first, const float* second, int band) {
  IsacUbSavedFrame* s = &enc->saved;
  double gains[2 * kIsacLpcGains] = {0}, scaled[2 * kIsacLpcGains];
  IsacBitstream before_gains;
  /* Taken before any gain is written, as the point LimitPayloadUb goes back to. */
  memcpy(&before_gains, &enc->stream, sizeof(before_gains));
  for (int k = 0; k < kIsacLpcGains * sets; ++k) gains[k] = polys[(kOrder + 1) * (first_poly + k)];
  memcpy(s->lpc_gains, gains, sizeof(double) * kIsacLpcGains * sets);
  /* Copied before the quantisation below, so the limiter starts from the original gains. */
  memcpy(scaled, gains, sizeof(scaled));
  for (int set = 0; set < sets; ++set) {
    TavixRtcIsac_EncodeLpcGainUb(gains + kIsacLpcGains * set, &enc->stream, s->lpc_gain_index + kIsacLpcGains * set);
  }
  /* The size limit covers more than this stream: bytes_used is taken off first, then 3 more bytes,
     since EncTerminate still has to run. */
  const int limit = enc->max_payload_bytes - enc->bytes_used - 3;
  /* The quantised gains replace the original ones before whitening, so the filter uses the values
     that were coded. */
  for (int k = 0; k < kIsacLpcGains * sets; ++k) polys[(kOrder + 1) * (first_poly + k)] = gains[k];
  double lat1[kHalf], lat2[kHalf];
  TavixRtcIsac_NormLatticeFilterMa(kOrder, enc->masking.pre_state_lo_f, enc->masking.pre_state_lo_g, first,
                                   polys + (kOrder + 1) * first_poly, lat1);
  if (second != NULL) {
    TavixRtcIsac_NormLatticeFilterMa(kOrder, enc->masking.pre_state_lo_f, enc->masking.pre_state_lo_g, second,
                                     polys + (kOrder + 1) * (first_poly + 6), lat2);
  } else {
    /* The transform takes two halves; at 12 kHz the second is silence, and the decoder ignores it. */
    memset(lat2, 0, sizeof(lat2));
  }
  TavixRtcIsac_Time2Spec(lat1, lat2, s->fre, s->fim, &enc->fft);
  /* Marks the point between gains and spectrum. LimitPayloadUb measures from it, and
     GetRedPayloadUb attaches a different spectrum to it. */
  memcpy(&s->stream_copy, &enc->stream, sizeof(enc->stream));
  int status = TavixRtcIsac_EncodeSpec(s->fre, s->fim, 0, band, &enc->stream);
  if (status < 0 && status != -kIsacErrSpectrumTooLong) return status;
  if ((int)enc->stream.stream_index > limit || status == -kIsacErrSpectrumTooLong) {
    status = LimitPayloadUb(enc, limit, &before_gains, scaled, sets, band, status);
    if (status < 0) return status;
  }
  return TavixRtcIsac_EncTerminate(&enc->stream);
}

/* Writes the two fields that open an upper-band payload. EncodeStoredDataUb writes the same two in
   the same order. */
static int StartPayload(IsacUbEncoder* enc, int32_t jitterInfo, int khz) {
  TavixRtcIsac_ResetBitstream(&enc->stream);
  int r = TavixRtcIsac_EncodeJitterInfo(jitterInfo, &enc->stream);
  if (r < 0) return r;
  return TavixRtcIsac_EncodeBandwidth(khz, &enc->stream);
}

int TavixRtcIsac_EncodeUb16(const float* in, IsacUbEncoder* enc, int32_t jitterInfo) {
  memcpy(enc->input + enc->buffer_index, in, kCall * sizeof(float));
  if (enc->buffer_index + kCall < kFrame) {
    enc->buffer_index += kCall;
    return 0;
  }
  int r = StartPayload(enc, jitterInfo, 16);
  if (r < 0) return r;
  const double s2nr = TavixRtcIsac_GetSnr(enc->bottleneck, kFrame);
  double x[kFrame], vectors[16], corr[12][kOrder + 1], varscale[2], polys[13 * (kOrder + 1)];
  /* The analysis runs 24 samples ahead of the coded signal: it covers input[24] to input[503],
     while input[0] to input[479] are coded. The 48 extra samples make this possible. */
  for (int k = 0; k < kFrame; ++k) x[k] = enc->input[kLookahead + k];
  /* Four vectors are passed on: the last one of the previous frame, then the three new ones. This
     lets the interpolation run smoothly across the frame boundary, so frames must be coded in
     order. */
  memcpy(vectors, enc->last_lpc_vector, sizeof(enc->last_lpc_vector));
  TavixRtcIsac_GetLpcCoefUb(x, &enc->masking, vectors + kOrder, corr, varscale, 16);
  memcpy(enc->last_lpc_vector, vectors + 3 * kOrder, sizeof(enc->last_lpc_vector));
  TavixRtcIsac_EncodeLpcUB(vectors, &enc->stream, polys, 16, enc->saved.lpc_shape_index);
  double gains[12];
  TavixRtcIsac_GetLpcGain(s2nr, polys + (kOrder + 1), 12, gains, corr, varscale);
  /* Polynomial 0 is passed over, as in the decoder, so gain p belongs to polynomial p + 1. */
  for (int p = 0; p < 12; ++p) polys[(kOrder + 1) * (p + 1)] = gains[p];
  float first[kHalf], second[kHalf];
  /* Both halves are copied out before the memmove below overwrites the start of the buffer. */
  memcpy(first, enc->input, sizeof(first));
  memcpy(second, enc->input + kHalf, sizeof(second));
  /* The last 48 samples wait for the next frame, in step with the lower band. */
  memmove(enc->input, enc->input + kFrame, kDelay * sizeof(float));
  enc->buffer_index = kDelay;
  return CodeGainsAndSpectrum(enc, polys, 1, 2, first, second, 2);
}

int TavixRtcIsac_EncodeUb12(const float* in, IsacUbEncoder* enc, int32_t jitterInfo) {
  memcpy(enc->input + enc->buffer_index, in, kCall * sizeof(float));
  if (enc->buffer_index + kCall < kFrame) {
    enc->buffer_index += kCall;
    return 0;
  }
  enc->buffer_index = 0;
  int r = StartPayload(enc, jitterInfo, 12);
  if (r < 0) return r;
  const double s2nr = TavixRtcIsac_GetSnr(enc->bottleneck, kFrame);
  float lp[kHalf], hp[kHalf];
  /* Only varscale[0] is computed at 12 kHz. Nothing is carried over from the previous frame
     either, as the two vectors both come from this one. */
  double lp_la[kHalf], hp_la[kHalf], vectors[8], corr[6][kOrder + 1], varscale[2] = {1.0, 1.0};
  double polys[6 * (kOrder + 1)];
  /* Only the second output of the split is used: hp_la for the analysis and hp for coding. */
  TavixRtcIsac_SplitAndFilterFloat(enc->input, lp, hp, lp_la, hp_la, &enc->prefilter);
  TavixRtcIsac_GetLpcCoefUb(hp_la, &enc->masking, vectors, corr, varscale, 12);
  TavixRtcIsac_EncodeLpcUB(vectors, &enc->stream, polys, 12, enc->saved.lpc_shape_index);
  double gains[6];
  TavixRtcIsac_GetLpcGain(s2nr, polys, 6, gains, corr, varscale);
  for (int p = 0; p < 6; ++p) polys[(kOrder + 1) * p] = gains[p];
  return CodeGainsAndSpectrum(enc, polys, 0, 1, hp, NULL, 1);
}

/* Writes the saved frame into another stream, with new jitter information and an optional scale.
   The bandwidth must be the one the frame was coded with, since it decides how many saved indices
   are read. */
int TavixRtcIsac_EncodeStoredDataUb(const IsacUbSavedFrame* saved, IsacBitstream* stream, int32_t jitterInfo,
                                    double scale, int bandwidth) {
  if (bandwidth != 12 && bandwidth != 16) return -kIsacErrBandwidthValue;
  TavixRtcIsac_ResetBitstream(stream);
  int r = TavixRtcIsac_EncodeJitterInfo(jitterInfo, stream);
  if (r < 0) return r;
  r = TavixRtcIsac_EncodeBandwidth(bandwidth, stream);
  if (r < 0) return r;
  const int sets = bandwidth == 16 ? 2 : 1;
  /* Four indices for each vector: 8 for the two vectors at 12 kHz, and 16 at 16 kHz. */
  TavixRtcIsac_EncHistMulti(stream, saved->lpc_shape_index,
                            bandwidth == 12 ? TavixRtcIsac_kLpcShapeCdfMatUb12 : TavixRtcIsac_kLpcShapeCdfMatUb16,
                            kOrder * (bandwidth == 12 ? 2 : 4));
  int16_t fre[kHalf], fim[kHalf];
  /* Scaling happens only strictly between 0 and 1; otherwise the stored indices and spectrum are
     written unchanged. */
  if (scale <= 0.0 || scale >= 1.0) {
    for (int set = 0; set < sets; ++set) {
      TavixRtcIsac_EncHistMulti(stream, saved->lpc_gain_index + kIsacLpcGains * set, TavixRtcIsac_kLpcGainCdfMat,
                                kIsacLpcGains);
    }
    memcpy(fre, saved->fre, sizeof(fre));
    memcpy(fim, saved->fim, sizeof(fim));
  } else {
    for (int set = 0; set < sets; ++set) {
      double g[kIsacLpcGains];
      /* Starts from the saved gains, not the indices, because scaled gains have to be quantised
         again. */
      for (int k = 0; k < kIsacLpcGains; ++k) g[k] = saved->lpc_gains[kIsacLpcGains * set + k] * scale;
      TavixRtcIsac_StoreLpcGainUb(g, stream);
    }
    for (int k = 0; k < kHalf; ++k) {
      fre[k] = RoundHalfUp16(scale * saved->fre[k]);
      fim[k] = RoundHalfUp16(scale * saved->fim[k]);
    }
  }
  r = TavixRtcIsac_EncodeSpec(fre, fim, 0, bandwidth == 12 ? 1 : 2, stream);
  if (r < 0) return r;
  return TavixRtcIsac_EncTerminate(stream);
}

/* Builds a second payload from the saved stream: header, shapes and gains stay as coded, and only
   the spectrum is written again at half size. */
int TavixRtcIsac_GetRedPayloadUb(const IsacUbSavedFrame* saved, IsacBitstream* stream, int bandwidth) {
  if (bandwidth != 12 && bandwidth != 16) return -kIsacErrBandwidthValue;
  memcpy(stream, &saved->stream_copy, sizeof(*stream));
  int16_t fre[kHalf], fim[kHalf];
  for (int k = 0; k < kHalf; ++k) {
    /* The decoder's isRcu path doubles the spectrum again. A value of 7 becomes 3.5, is stored as
       4 and comes back as 8, so the level is kept but the values are coarser. */
    fre[k] = RoundHalfUp16(0.5 * saved->fre[k]);
    fim[k] = RoundHalfUp16(0.5 * saved->fim[k]);
  }
  const int r = TavixRtcIsac_EncodeSpec(fre, fim, 0, bandwidth == 12 ? 1 : 2, stream);
  if (r < 0) return r;
  return TavixRtcIsac_EncTerminate(stream);
}
