/* The lower-band encoder: 10 ms calls buffered into 30 ms frames, one or two
 * frames a packet, each split, pitch- and masking-analysed, whitened,
 * transformed and coded, kept under its byte limit by rescaling and
 * re-coding, and remembered so the packet can be coded again. */
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"

/* Collects three 160-sample calls into a 480-sample frame and codes it into a packet of one or two
   such frames. EncodeLb builds the packet in enc->working and enc->stream, and copies the working
   frame to enc->saved only once the packet is finished. EncodeStoredDataLb later writes that saved
   frame into another stream, in the same field order and optionally scaled down. Between calls,
   buffer_index tells how full the frame is and frame_number which half of a 960-sample packet
   comes next, so calls must arrive in order on one encoder. */
enum { kFrame = 480, kHalf = 240, kCall = 160 };

void TavixRtcIsac_InitEncoderLb(IsacLbEncoder* enc, int instantaneous) {
  /* Everything not set below starts at zero, including current_frame_samples, which the first
     EncodeLb call fills from new_frame_length. */
  memset(enc, 0, sizeof(*enc));
  TavixRtcIsac_ResetBitstream(&enc->stream);
  TavixRtcIsac_InitMasking(&enc->masking);
  TavixRtcIsac_InitPreFilterbank(&enc->prefilter);
  TavixRtcIsac_InitPitchFilter(&enc->pitch_filter);
  TavixRtcIsac_InitPitchAnalysis(&enc->pitch_analysis);
  enc->new_frame_length = instantaneous ? 480 : 960;
  enc->bottleneck = 32000.0;
  enc->payload_limit30 = 200;
  enc->payload_limit60 = 400;
  enc->max_payload_bytes = 400;
  enc->max_rate_bytes = 200;
  enc->last_bw_index = -1;
}

/* What the limit loop restores before coding the gains and spectrum again:
 * the coder's registers and the three bytes a carry may have changed. */
typedef struct CoderMark {
  uint32_t W_upper, streamval, stream_index;
  uint8_t bytes[3];
} CoderMark;

static void Mark(const IsacBitstream* s, CoderMark* m) {
  m->W_upper = s->W_upper;
  m->streamval = s->streamval;
  m->stream_index = s->stream_index;
  for (int i = 0; i < 3; ++i) {
    /* Signed 64-bit arithmetic keeps an index near the start from wrapping. With stream_index 1
       the positions are -1, 0 and 1; the first is stored as 0 here and skipped by Restore. */
    const int64_t at = (int64_t)s->stream_index - 2 + i;
    m->bytes[i] = at >= 0 ? s->stream[at] : 0;
  }
}

static void Restore(IsacBitstream* s, const CoderMark* m) {
  s->W_upper = m->W_upper;
  s->streamval = m->streamval;
  s->stream_index = m->stream_index;
  for (int i = 0; i < 3; ++i) {
    const int64_t at = (int64_t)m->stream_index - 2 + i;
    if (at >= 0) s->stream[at] = m->bytes[i];
  }
}

/* Clamps to the 16-bit range and drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives
   -2. */
static int16_t Sat16(double v) {
  return v > 32767.0 ? 32767 : (v < -32768.0 ? -32768 : (int16_t)v);
}

/* Returns 0 while samples are being collected and after the first half of a 960-sample packet, the
   value from EncTerminate when a packet is complete, and a negative code on error. */
int TavixRtcIsac_EncodeLb(const float* in, IsacLbEncoder* enc, int codingMode,
                          int16_t bandwidthIndex) {
  /* A new frame length waits for the next packet, never the second half. */
  if (enc->buffer_index == 0 && enc->frame_number == 0) {
    enc->current_frame_samples = enc->new_frame_length;
  }
  memcpy(enc->input + enc->buffer_index, in, kCall * sizeof(float));
  if (enc->buffer_index + kCall < kFrame) {
    enc->buffer_index += kCall;
    return 0;
  }
  enc->buffer_index = 0;
  const int frame_mode = enc->current_frame_samples == 960;
  IsacLbSavedFrame* w = &enc->working;
  const int half = frame_mode ? enc->frame_number : 0;

  if (half == 0) {
    TavixRtcIsac_ResetBitstream(&enc->stream);
    memset(w, 0, sizeof(*w));
    /* A 480-sample packet picks the next length here, while a 960-sample one does so after its
       second half. The length takes effect when the next packet starts, and only coding mode 0
       without an enforced size changes it. */
    if (codingMode == 0 && !frame_mode && !enc->enforce_frame_size) {
      enc->new_frame_length = TavixRtcIsac_GetNewFrameLength(enc->bottleneck, enc->current_frame_samples);
    }
    /* Worked out once per packet, so both halves are coded towards the same target. */
    enc->s2nr = TavixRtcIsac_GetSnr(enc->bottleneck, enc->current_frame_samples);
    const int r = TavixRtcIsac_EncodeFrameLen(enc->current_frame_samples, &enc->stream);
    if (r < 0) return r;
    w->frame_length = enc->current_frame_samples;
    enc->last_bw_index = bandwidthIndex;
    const int b = TavixRtcIsac_EncodeReceiveBw(&bandwidthIndex, &enc->stream);
    if (b < 0) return b;
  }
  w->start_index = half;

  float lp[kHalf], hp[kHalf];
  double lp_la[kHalf], hp_la[kHalf], pitch_la[kHalf + 24], lags[4], gains[4];
  /* Yields two versions of each band: lp and hp are the signals that get coded, lp_la and hp_la
     feed only the pitch and masking analysis. */
  TavixRtcIsac_SplitAndFilterFloat(enc->input, lp, hp, lp_la, hp_la, &enc->prefilter);
  TavixRtcIsac_PitchAnalysis(lp_la, pitch_la, &enc->pitch_analysis, lags, gains);
  int16_t gains_q12[4];
  for (int k = 0; k < 4; ++k) gains_q12[k] = (int16_t)(gains[k] * 4096.0);
  TavixRtcIsac_EncodePitchGain(gains_q12, &enc->stream, &w->pitch[half]);
  TavixRtcIsac_EncodePitchLag(lags, gains_q12, &enc->stream, &w->pitch[half]);
  const int16_t avg_gain_q12 =
      (int16_t)(((int32_t)gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) >> 2);

  double* lo = w->lpc_lo + 78 * half;
  double* hi = w->lpc_hi + 42 * half;
  TavixRtcIsac_GetLpcCoefLb(pitch_la, hp_la, &enc->masking, enc->s2nr, gains_q12, lo, hi);
  TavixRtcIsac_EncodeLpcLb(lo, hi, &enc->stream, w->lpc_shape_index + 108 * half, NULL, NULL);
  /* Rebuilt from the Q12 integers with the same expression DecodeLb uses, so the pre-filter here
     and the post-filter there run on equal gains. */
  for (int k = 0; k < 4; ++k) gains[k] = (double)((float)gains_q12[k] / 4096.0f);

  CoderMark mark;
  /* Everything up to here, including the filter shapes, is written once; the limit loop rewinds to
     this point and redoes only gains and spectrum. */
  Mark(&enc->stream, &mark);
  double lpc_gains[12];
  for (int j = 0; j < 6; ++j) {
    /* Slot 0 of each polynomial holds its gain. They are copied before EncodeLpcGainLb is handed
       lo and hi, so that the loop below scales these values. */
    lpc_gains[2 * j] = lo[13 * j];
    lpc_gains[2 * j + 1] = hi[7 * j];
  }
  TavixRtcIsac_EncodeLpcGainLb(lo, hi, &enc->stream, w->lpc_gain_index + 12 * half);

  int limit;
  if (frame_mode && half == 0) {
    /* With payload_limit60 at 400, the first half may reach 200 bytes and the second 397 for the
       whole packet. The frame that ends a packet stays 3 bytes lower, since EncTerminate still
       follows it. */
    limit = enc->payload_limit60 / 2;
  } else if (!frame_mode) {
    limit = enc->payload_limit30 - 3;
  } else {
    limit = enc->payload_limit60 - 3;
  }
  const int bytes_left = limit - (int)mark.stream_index;

  double lp_filtered[kHalf], hp_filtered[kHalf], pitch_filtered[kHalf];
  /* The filters run only once per frame because they advance their stored states. The limit loop
     therefore scales the finished spectrum rather than filtering again. */
  TavixRtcIsac_NormLatticeFilterMa(12, enc->masking.pre_state_lo_f, enc->masking.pre_state_lo_g, lp, lo,
                                   lp_filtered);
  TavixRtcIsac_NormLatticeFilterMa(6, enc->masking.pre_state_hi_f, enc->masking.pre_state_hi_g, hp, hi,
                                   hp_filtered);
  TavixRtcIsac_PitchfilterPre(lp_filtered, pitch_filtered, &enc->pitch_filter, lags, gains);
  int16_t* fre = w->fre + kHalf * half;
  int16_t* fim = w->fim + kHalf * half;
  TavixRtcIsac_Time2Spec(pitch_filtered, hp_filtered, fre, fim, &enc->fft);
  w->avg_pitch_gain_q12[half] = avg_gain_q12;

  int result = TavixRtcIsac_EncodeSpec(fre, fim, avg_gain_q12, 0, &enc->stream);
  /* A spectrum too long for the stream is left to the loop below. Any other error ends the packet,
     and frame_number returns to 0 so that the next frame starts a new one. */
  if (result < 0 && result != -kIsacErrSpectrumTooLong) {
    if (frame_mode && half == 1) enc->frame_number = 0;
    return result;
  }
  for (int i = 0; (int)enc->stream.stream_index > limit || result == -kIsacErrSpectrumTooLong; ++i) {
    const int coded = (int)enc->stream.stream_index - (int)mark.stream_index;
    /* No room at all, or nothing to measure the room by: give up as after
     * the last attempt rather than scale by zero or divide by it. */
    if (i == 5 || bytes_left <= 0 || (result != -kIsacErrSpectrumTooLong && coded <= 0)) {
      /* A first half that stays too large is not an error: the second half is still coded and then
         held to the limit of the whole packet. */
      if (frame_mode && half == 0) {
        enc->frame_number = 1;
        return 0;
      }
      if (frame_mode) enc->frame_number = 0;
      return result == -kIsacErrSpectrumTooLong ? 0 : -kIsacErrPayloadTooLong;
    }
    /* Both counts start at the mark, so 157 bytes left and 200 coded give 0.785. Without a usable
       count, 150 bytes left give 0.125. Each further attempt shrinks harder: the extra factor is 1
       at first, then 0.82, and 0.28 on the fifth. */
    double scale = result == -kIsacErrSpectrumTooLong ? (bytes_left / 600.0) * 0.5
                                                      : (double)bytes_left / coded;
    scale *= 1.0 - 0.9 * i / 5.0;
    for (int j = 0; j < 6; ++j) {
      /* The scaling accumulates over attempts, in the gains and in the spectrum alike, so the two
         stay in proportion. */
      lpc_gains[2 * j] *= scale;
      lpc_gains[2 * j + 1] *= scale;
      lo[13 * j] = lpc_gains[2 * j];
      hi[7 * j] = lpc_gains[2 * j + 1];
    }
    for (int k = 0; k < kHalf; ++k) {
      fre[k] = Sat16(fre[k] * scale);
      fim[k] = Sat16(fim[k] * scale);
    }
    /* The rewind must come before the gains are written again, or they would be appended to the
       rejected attempt. */
    Restore(&enc->stream, &mark);
    TavixRtcIsac_EncodeLpcGainLb(lo, hi, &enc->stream, w->lpc_gain_index + 12 * half);
    result = TavixRtcIsac_EncodeSpec(fre, fim, avg_gain_q12, 0, &enc->stream);
    if (result < 0 && result != -kIsacErrSpectrumTooLong) {
      if (frame_mode && half == 1) enc->frame_number = 0;
      return result;
    }
  }
  if (frame_mode && half == 0) {
    enc->frame_number = 1;
    return 0;
  }
  if (frame_mode) {
    enc->frame_number = 0;
    if (codingMode == 0 && !enc->enforce_frame_size) {
      enc->new_frame_length = TavixRtcIsac_GetNewFrameLength(enc->bottleneck, enc->current_frame_samples);
    }
  }
  const int length = TavixRtcIsac_EncTerminate(&enc->stream);
  /* The packet is whole: it becomes the one a re-coding reads. */
  memcpy(&enc->saved, w, sizeof(*w));
  return length;
}

int TavixRtcIsac_EncodeStoredDataLb(const IsacLbSavedFrame* saved, IsacBitstream* stream,
                                    int bandwidthIndex, double scale) {
  if (bandwidthIndex < 0 || bandwidthIndex > 23) return -kIsacErrBwIndexRange;
  TavixRtcIsac_ResetBitstream(stream);
  int r = TavixRtcIsac_EncodeFrameLen((int16_t)saved->frame_length, stream);
  if (r < 0) return r;
  /* Only a scale strictly between 0 and 1 changes the data; any other value, 1.0 included, repeats
     the saved indices and spectrum as they are. */
  const int transcode = scale > 0.0 && scale < 1.0;
  const int16_t bw = (int16_t)bandwidthIndex;
  r = TavixRtcIsac_EncodeReceiveBw(&bw, stream);
  if (r < 0) return r;
  const int halves = saved->frame_length == 960 ? 2 : 1;
  for (int h = 0; h < halves; ++h) {
    TavixRtcIsac_EncodeStoredPitch(&saved->pitch[h], stream);
    TavixRtcIsac_EncodeLpcShapeIndices(saved->lpc_shape_index + 108 * h, stream);
    int16_t fre[kHalf], fim[kHalf];
    if (transcode) {
      double lo[78], hi[42];
      /* Scaled in local copies, so the saved frame stays intact and can be coded again with
         another scale. */
      memcpy(lo, saved->lpc_lo + 78 * h, sizeof(lo));
      memcpy(hi, saved->lpc_hi + 42 * h, sizeof(hi));
      for (int j = 0; j < 6; ++j) {
        lo[13 * j] *= scale;
        hi[7 * j] *= scale;
      }
      int indices[12];
      TavixRtcIsac_TranscodeLPCCoef(lo, hi, indices);
      TavixRtcIsac_EncodeLpcGainIndices(indices, stream);
      for (int k = 0; k < kHalf; ++k) {
        fre[k] = Sat16(saved->fre[kHalf * h + k] * scale);
        fim[k] = Sat16(saved->fim[kHalf * h + k] * scale);
      }
    } else {
      TavixRtcIsac_EncodeLpcGainIndices(saved->lpc_gain_index + 12 * h, stream);
      memcpy(fre, saved->fre + kHalf * h, sizeof(fre));
      memcpy(fim, saved->fim + kHalf * h, sizeof(fim));
    }
    /* Takes the saved mean pitch gain because the decoder derives the same value from the pitch
       gains written above. No size limit is applied here. */
    r = TavixRtcIsac_EncodeSpec(fre, fim, saved->avg_pitch_gain_q12[h], 0, stream);
    if (r < 0) return r;
  }
  return TavixRtcIsac_EncTerminate(stream);
}
