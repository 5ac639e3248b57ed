/*
 * The fixed-point encoder's frame.
 */
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_encoder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"

/* Turns 160-sample blocks into coded packets and can code the last completed packet again at a
   lower scale. EncodeImpl gathers three blocks into 480 samples, then runs band split, pitch and
   LPC analysis, whitening, transform and entropy coding into the writer held in the encoder core.
   A 960-sample packet is two such passes over one open writer, with frame_number telling which
   half is due. A pass that comes out too large is rewound to a saved coder state and coded once
   more with smaller gains and spectrum. When a packet completes, its parameters move from the
   working copy to the store, from which EncodeStoredData rebuilds a packet. */
static const int16_t kRatioQ5[8] = {0, 6, 9, 12, 16, 19, 22, 25};
static const int16_t kScaleQ14[8] = {0, 348, 828, 1408, 2015, 3195, 3500, 3500};

/* The memset also wipes the store pointer, which is why the caller passes it in and it is put back
   here. */
void TavixRtcIsacfix_InitEncoderCore(IsacfixEncoderCore* e, int16_t frame_samples,
                                     IsacfixSaveEncData* store) {
  memset(e, 0, sizeof(*e));
  e->current_frame_samples = frame_samples;
  e->new_frame_length = frame_samples;
  e->bottleneck = 32000;
  e->max_delay = 10;
  e->padding_seed = 4447;
  e->store = store;
  e->payload_limit30 = 400;
  e->payload_limit60 = 400;
  TavixRtcIsacfix_ResetWriter(&e->writer);
  TavixRtcIsacfix_InitMaskingEnc(&e->masking);
  TavixRtcIsacfix_InitPreFilterbank(&e->prefilter);
  TavixRtcIsacfix_InitPitchFilter(&e->pitch_pre);
  TavixRtcIsacfix_InitPitchAnalysis(&e->pitch_analysis);
  TavixRtcIsacfix_InitRateModel(&e->rate_model);
}

static int Length(const IsacfixBitWriter* w) {
  return (int16_t)TavixRtcIsacfix_WriterLength(w);
}

/* Only the two words around the write position need restoring, since later words are written
   afresh. The guards cover a snapshot at the very start or end of the buffer. */
static void RestoreWriter(IsacfixBitWriter* w, const IsacfixTranscodeState* t) {
  w->width = t->width;
  w->value = t->value;
  w->word_index = t->word_index;
  w->full = t->full;
  if (t->word_index > 0) w->words[t->word_index - 1] = t->word_before;
  if (t->word_index < kIsacfixMaxPayloadWords) w->words[t->word_index] = t->word_at;
}

/* Block failure: the packet's result and frame number. */
static int Failed(IsacfixEncoderCore* e, int r) {
  /* Going over budget in the first half of a 960-sample packet is not an error yet: the half stays
     in the writer, and the second half is tested against the limit for the whole packet. */
  if (e->current_frame_samples == 960 && e->frame_number == 0) {
    e->frame_number = 1;
    return 0;
  }
  e->frame_number = 0;
  return r == -kIsacfixErrPayloadFull ? -kIsacfixErrPayloadFull : -kIsacfixErrPayloadTooLong;
}

/* Returns 0 while a packet is incomplete, a negative code on failure and otherwise the packet's
   byte count. The bytes stay in the writer for the caller to fetch. */
int TavixRtcIsacfix_EncodeImpl(const int16_t* in, IsacfixEncoderCore* e, IsacfixBweState* bwe,
                               int16_t coding_mode) {
  /* A changed frame length waits for the start of a packet. */
  if (e->buffer_index == 0 && e->frame_number == 0) e->current_frame_samples = e->new_frame_length;
  memcpy(e->input + e->buffer_index, in, 160 * sizeof(int16_t));
  /* The index runs 0, 160, 320; the third block makes 480 and falls through to coding. */
  if (e->buffer_index + 160 != 480) {
    e->buffer_index += 160;
    return 0;
  }
  e->buffer_index = 0;
  const int16_t frame = e->current_frame_samples;
  IsacfixBitWriter* w = &e->writer;
  /* A 60 ms packet in progress fills a working copy: the store keeps the
   * last completed packet until this one completes. */
  IsacfixSaveEncData* store = e->store != NULL ? &e->working : NULL;
  int r;
  /* The header, rate and signal-to-noise target are set once per packet, so both halves of a
     960-sample packet share them. */
  if (frame == 480 || e->frame_number == 0) {
    TavixRtcIsacfix_ResetWriter(w);
    if (coding_mode == 0) {
      e->bottleneck = TavixRtcIsacfix_GetUplinkBandwidth(bwe);
      e->max_delay = TavixRtcIsacfix_GetUplinkMaxDelay(bwe);
      /* The new length applies from the next packet, as this one already works from the local
         frame. A 960-sample packet makes this choice when it completes. */
      if (frame == 480 && e->enforce_frame_size == 0) {
        e->new_frame_length = TavixRtcIsacfix_GetNewFrameLength(e->bottleneck, frame);
      }
    }
    /* Takes about 88% of the bottleneck: 32000 gives 28156. */
    e->s2nr = TavixRtcIsacfix_GetSnr((int16_t)((e->bottleneck * 901) >> 10), frame);
    r = TavixRtcIsacfix_EncodeFrameLen(frame, w);
    if (r < 0) return r;
    if (store != NULL) store->frame_length = frame;
    const int16_t bw_index = (int16_t)TavixRtcIsacfix_GetDownlinkBwIndexImpl(bwe);
    r = TavixRtcIsacfix_EncodeReceiveBandwidth(&bw_index, w);
    if (r < 0) return r;
  }
  /* Each band holds 240 samples to code plus 24 of look-ahead. Pitch and LPC analysis start at
     offset 24, so they run ahead of the signal being coded. */
  int16_t lower[264], upper[264], analysis[264];
  int16_t lags[4], gains[4];
  TavixRtcIsacfix_SplitAndFilter1(e->input, lower, upper, &e->prefilter);
  TavixRtcIsacfix_PitchAnalysis(lower + 24, analysis, &e->pitch_analysis, lags, gains);
  const int half = frame == 960 && e->frame_number == 1 ? 1 : 0;
  if (store != NULL) store->start_index = (int16_t)half;
  r = TavixRtcIsacfix_EncodePitchGain(gains, w, store);
  if (r == 0) r = TavixRtcIsacfix_EncodePitchLag(lags, gains, w, store);
  if (r < 0) {
    /* Giving up in the second half drops the whole packet, so the next 480 samples begin a new one
       with its own header. */
    if (e->frame_number == 1) e->frame_number = 0;
    return r;
  }
  const int16_t avg_gain = (int16_t)((gains[0] + gains[1] + gains[2] + gains[3]) >> 2);
  int32_t lpc_gains[12];
  int16_t lo_rc[72], hi_rc[36], model;
  int32_t size;
  TavixRtcIsacfix_GetLpcCoef(analysis, upper + 24, &e->masking, e->s2nr, gains, lpc_gains, lo_rc, hi_rc);
  /* Keeps the gains as they are before EncodeLpc, because a rate reduction scales these. */
  memcpy(e->saved_gains, lpc_gains, sizeof(lpc_gains));
  r = TavixRtcIsacfix_EncodeLpc(lpc_gains, lo_rc, hi_rc, &model, &size, w, store, &e->transcode);
  if (r < 0) {
    if (e->frame_number == 1) e->frame_number = 0;
    return r;
  }
  /* Marks where the spectrum begins, so that its size can be measured if the packet is too large. */
  int before_spectrum = Length(w);
  int16_t white_lo[240], white_hi[240], pitched[240];
  TavixRtcIsacfix_NormLatticeFilterMa(12, e->masking.lattice_lo, lower, lo_rc, lpc_gains, 0, white_lo);
  TavixRtcIsacfix_PitchFilter(white_lo, pitched, &e->pitch_pre, lags, gains, kIsacfixPitchPre);
  TavixRtcIsacfix_NormLatticeFilterMa(6, e->masking.lattice_hi, upper, hi_rc, lpc_gains, 1, white_hi);
  int16_t re[240], im[240];
  TavixRtcIsacfix_Time2SpecC(pitched, white_hi, re, im);
  if (store != NULL) {
    memcpy(store->fre + 240 * half, re, sizeof(re));
    memcpy(store->fim + 240 * half, im, sizeof(im));
    store->avg_pitch_gain[half] = avg_gain;
  }
  r = TavixRtcIsacfix_EncodeSpec(re, im, w, avg_gain);
  /* A full payload is not fatal here; it leads to the rate reduction below. */
  if (r < 0 && r != -kIsacfixErrPayloadFull) {
    if (e->frame_number == 1) e->frame_number = 0;
    return r;
  }
  /* With limits of 200 and 400 bytes this gives 197 for a 480-sample packet, 200 after the first
     half of a longer one and 397 after its second. The count covers the whole writer, not just
     this half. */
  const int limit = frame == 480 ? e->payload_limit30 - 3
                                 : (e->frame_number == 0 ? e->payload_limit60 >> 1 : e->payload_limit60 - 3);
  if (r == -kIsacfixErrPayloadFull || 2 * w->word_index > limit) {
    /* One rate reduction: spectrum and gains scaled, the gains coded again
     * from the saved coder state. */
    int i = 0;
    /* After a full payload the spectrum's size is unknown, so i stays 0 and the spectrum is scaled
       to zero. */
    if (r != -kIsacfixErrPayloadFull) {
      const int32_t d = (int16_t)(Length(w) - before_spectrum);
      const int32_t left = (int16_t)TavixRtcSpl_LShiftW32(limit - before_spectrum, 5);
      for (int k = 7; k > 0; --k) {
        /* Picks the mildest reduction expected to fit. If the spectrum took 100 bytes and 60 are
           left, left is 1920; 25 and 22 give 2500 and 2200, but 19 gives 1900, so i is 5 and the
           scale 3195/16384, about 0.2. */
        if (kRatioQ5[k] * d <= left) {
          i = k;
          break;
        }
      }
    }
    const int32_t sc = kScaleQ14[i];
    for (int k = 0; k < 240; ++k) {
      re[k] = (int16_t)((re[k] * sc) >> 14);
      im[k] = (int16_t)((im[k] * sc) >> 14);
    }
    /* The working copy must follow the scaled spectrum, or a later recoding would start from the
       louder one. */
    if (store != NULL) {
      memcpy(store->fre + 240 * half, re, sizeof(re));
      memcpy(store->fim + 240 * half, im, sizeof(im));
    }
    for (int k = 0; k < 12; ++k) {
      e->saved_gains[k] = TavixRtcIsacfix_M14(sc, e->saved_gains[k]);
      lpc_gains[k] = e->saved_gains[k];
    }
    RestoreWriter(w, &e->transcode);
    r = TavixRtcIsacfix_EstCodeLpcGain(lpc_gains, w, store);
    if (r < 0) return Failed(e, r);
    before_spectrum = Length(w);
    r = TavixRtcIsacfix_EncodeSpec(re, im, w, avg_gain);
    if (r < 0 && r != -kIsacfixErrPayloadFull) {
      if (e->frame_number == 1) e->frame_number = 0;
      return r;
    }
    /* There is no second reduction: a packet still too large goes to Failed. */
    if (r != 0 || 2 * w->word_index > limit) return Failed(e, r);
  }
  if (frame == 960 && e->frame_number == 0) {
    e->frame_number = 1;
    return 0;
  }
  if (frame == 960) {
    e->frame_number = 0;
    if (coding_mode == 0 && e->enforce_frame_size == 0) {
      e->new_frame_length = TavixRtcIsacfix_GetNewFrameLength(e->bottleneck, frame);
    }
  }
  const int n = TavixRtcIsacfix_EncTerminate(w);
  if (n < 0) return n;
  /* Copied only after termination succeeds, so a failed packet leaves the stored one untouched. */
  if (e->store != NULL) *e->store = e->working;
  if (coding_mode == 1) {
    TavixRtcIsacfix_UpdateRateModel(&e->rate_model, (int16_t)n, frame, e->bottleneck);
    return n;
  }
  int m = TavixRtcIsacfix_GetMinBytes(&e->rate_model, (int16_t)n, frame, e->bottleneck, e->max_delay);
  const int cap = frame == 480 ? e->payload_limit30 : e->payload_limit60;
  if (m > cap) m = cap;
  /* The padding count has to fit in one byte, hence at most 255 extra bytes. */
  if (m > n + 255) m = n + 255;
  if (m > 2 * kIsacfixMaxPayloadWords) m = 2 * kIsacfixMaxPayloadWords;
  if (e->store != NULL) e->store->min_bytes = (int16_t)m;
  if (m <= n) return n;
  for (int p = n; p < m; ++p) {
    /* An odd seed times an odd factor stays odd under the mask, so the sequence cannot stick at
       zero. */
    e->padding_seed = (uint16_t)((e->padding_seed * 147) & 0x7FFF);
    TavixRtcIsacfix_WriterSetByte(w, p, (uint8_t)(e->padding_seed & 0xFF));
  }
  /* The first padding byte carries the count, itself included. With n = 60 and m = 80, byte 60
     holds 20, and Decode checks that 60 + 20 equals the packet length. */
  TavixRtcIsacfix_WriterSetByte(w, n, (uint8_t)(m - n));
  return m;
}

/* Resets and fills the same writer that EncodeImpl uses, so the result must be fetched before
   encoding goes on. */
int TavixRtcIsacfix_EncodeStoredData(IsacfixEncoderCore* e, int bw_index, float scale) {
  const IsacfixSaveEncData* s = e->store;
  if (s == NULL) return -1;
  if (bw_index < 0 || bw_index > 23) return -kIsacfixErrBwIndexRange;
  IsacfixBitWriter* w = &e->writer;
  TavixRtcIsacfix_ResetWriter(w);
  int r = TavixRtcIsacfix_EncodeFrameLen(s->frame_length, w);
  if (r < 0) return r;
  const int16_t index = (int16_t)bw_index;
  r = TavixRtcIsacfix_EncodeReceiveBandwidth(&index, w);
  if (r < 0) return r;
  const int halves = s->start_index + 1;
  /* A scale outside the open range 0 to 1 means no scaling, and the stored gain indices are reused
     as they are. */
  const int scaled = scale > 0.0f && scale < 1.0f;
  for (int h = 0; h < halves; ++h) {
    r = TavixRtcIsacfix_EncodeStoredPitch(s->pitch_gain_index[h], s->mean_gain_sum[h], s->pitch_index + 4 * h, w);
    if (r < 0) return r;
    const int16_t model = 0;
    static const uint16_t* const kModelCdfPtr[1] = {TavixRtcIsacfix_kModelCdf};
    r = TavixRtcIsacfix_EncHistMulti(w, &model, kModelCdfPtr, 1);
    if (r < 0) return r;
    const uint16_t* cdfs[108];
    for (int k = 0; k < 108; ++k) cdfs[k] = TavixRtcIsacfix_kCdfShape + TavixRtcIsacfix_kCdfShapeStart[k];
    r = TavixRtcIsacfix_EncHistMulti(w, s->lpc_shape_index + 108 * h, cdfs, 108);
    if (r < 0) return r;
    int16_t gain_index[12];
    if (scaled) {
      int32_t g[12];
      /* Scaled gains no longer match their stored indices, so new ones are derived. */
      for (int k = 0; k < 12; ++k) g[k] = (int32_t)((float)s->lpc_gain[12 * h + k] * scale);
      TavixRtcIsacfix_TranscodeLpcCoef(g, gain_index);
    } else {
      memcpy(gain_index, s->lpc_gain_index + 12 * h, sizeof(gain_index));
    }
    for (int k = 0; k < 12; ++k) cdfs[k] = TavixRtcIsacfix_kCdfGain + TavixRtcIsacfix_kCdfGainStart[k];
    r = TavixRtcIsacfix_EncHistMulti(w, gain_index, cdfs, 12);
    if (r < 0) return r;
    int16_t re[240], im[240];
    for (int k = 0; k < 240; ++k) {
      /* The cast truncates toward zero: -3 at scale 0.5 becomes -1. */
      re[k] = scaled ? (int16_t)(int32_t)((float)s->fre[240 * h + k] * scale) : s->fre[240 * h + k];
      im[k] = scaled ? (int16_t)(int32_t)((float)s->fim[240 * h + k] * scale) : s->fim[240 * h + k];
    }
    r = TavixRtcIsacfix_EncodeSpec(re, im, w, s->avg_pitch_gain[h]);
    if (r < 0) return r;
  }
  return TavixRtcIsacfix_EncTerminate(w);
}
