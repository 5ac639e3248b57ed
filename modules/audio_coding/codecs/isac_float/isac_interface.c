/* The codec interface: instances, initialisation, 10 ms encoding into
 * wideband or super-wideband packets, decoding, the bandwidth-estimation
 * hooks, rate and size control, sampling-rate changes and the re-coding of
 * the last packet. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"

/* The two init flags are separate bits of init_flags, so the encoder and the decoder become ready
   independently. kBlock is 10 ms at 16 kHz: one call's input for a wideband encoder, or one half
   band of it at 32 kHz. The two bottleneck limits bound the rate of a single band in bits per
   second. */
enum {
  kFlagDecoder = 1,
  kFlagEncoder = 2,
  kBlock = 160,
  kMinBottleneck = 10000,
  kMaxBandBottleneck = 32000,
  kFillerSeed = 0x2545F491
};

/* The -1 tells the caller to look at error_code. Paths that return a plain -1 leave the previous
   code in place, and a later success does not clear it. Most codec helpers report a negated code,
   which callers turn positive again before passing it here. */
static int Fail(IsacInstance* inst, int code) {
  inst->error_code = (int16_t)code;
  return -1;
}

static int EncoderReady(const IsacInstance* inst) { return (inst->init_flags & kFlagEncoder) != 0; }
static int DecoderReady(const IsacInstance* inst) { return (inst->init_flags & kFlagDecoder) != 0; }

/* Clearing the record also clears init_flags, so encoding and decoding are refused until their own
   init calls have run. A packet_bw_index of -1 stands for no packet sent yet. */
static void Defaults(IsacInstance* inst, int16_t allocated) {
  memset(inst, 0, sizeof(*inst));
  inst->bandwidth_khz = 8;
  inst->enc_rate_khz = 16;
  inst->dec_rate_khz = 16;
  inst->input_rate = 16000;
  inst->max_payload_bytes = 400;
  inst->max_rate_bytes = 200;
  inst->bottleneck = 56000;
  inst->packet_bw_index = -1;
  inst->allocated = allocated;
  TavixRtcIsac_InitFillerGenerator(&inst->filler, kFillerSeed);
  /* The estimator answers before either side is initialised. */
  TavixRtcIsac_InitBandwidthEstimator(&inst->bwe, 16, 16);
}

int16_t TavixRtcIsac_AssignSize(int* bytes) {
  if (bytes == NULL) return -1;
  *bytes = (int)sizeof(IsacInstance);
  return 0;
}

/* The caller keeps ownership of the memory, which must be at least as large as AssignSize reports
   and suitably aligned for the record. Storing 0 in allocated stops Free from releasing it. */
int16_t TavixRtcIsac_Assign(IsacInstance** inst, void* memory) {
  if (inst == NULL || memory == NULL) return -1;
  IsacInstance* i = (IsacInstance*)memory;
  Defaults(i, 0);
  *inst = i;
  return 0;
}

int16_t TavixRtcIsac_Create(IsacInstance** inst) {
  if (inst == NULL) return -1;
  IsacInstance* i = (IsacInstance*)malloc(sizeof(IsacInstance));
  if (i == NULL) return -1;
  Defaults(i, 1);
  *inst = i;
  return 0;
}

/* Accepts null, and leaves memory that came through Assign alone, since only Create marks the
   record as allocated. */
int16_t TavixRtcIsac_Free(IsacInstance* inst) {
  if (inst != NULL && inst->allocated) free(inst);
  return 0;
}

/* Six bytes include the terminating zero, so the caller's buffer must hold at least six. */
void TavixRtcIsac_version(char* text) {
  if (text != NULL) memcpy(text, "4.3.0", 6);
}

int16_t TavixRtcIsac_GetErrorCode(const IsacInstance* inst) { return inst->error_code; }

/* The lower band's byte limits and the upper band's from the two caps. */
static void UpdatePayloadSizeLimit(IsacInstance* inst) {
  const int16_t payload = inst->max_payload_bytes;
  const int16_t rate = inst->max_rate_bytes;
  const int l30 = payload < rate ? payload : rate;
  /* The rate cap counts bytes per 30 ms, so a 60 ms packet gets twice as much while the payload
     cap stays the same. With a payload cap of 400 and a rate cap of 150, the limits are 150 and
     300 bytes. */
  const int l60 = payload < 2 * rate ? payload : 2 * rate;
  IsacLbEncoder* lb = &inst->lb_enc;
  lb->max_payload_bytes = payload;
  lb->max_rate_bytes = rate;
  if (inst->bandwidth_khz == 8) {
    lb->payload_limit30 = (int16_t)l30;
    lb->payload_limit60 = (int16_t)l60;
  } else {
    /* The upper band takes its share of a 30 ms packet. */
    if (l30 > 250) {
      lb->payload_limit30 = (int16_t)((l30 << 2) / 5);
    } else if (l30 > 200) {
      /* The three formulas meet at their borders, so the lower band's limit never falls as the
         packet limit grows: 200 gives 180 and 201 gives 80 + 100 = 180, while 250 gives 200 and
         251 gives 1004 / 5 = 200. */
      lb->payload_limit30 = (int16_t)((l30 << 1) / 5 + 100);
    } else {
      lb->payload_limit30 = (int16_t)(l30 - 20);
    }
    /* The upper band receives the limit of the whole packet, not just its own share. The encoder
       therefore tells it through bytes_used how much is already taken. The 60 ms limit is left as
       it was, because a packet with an upper band covers 30 ms. */
    inst->ub_enc.max_payload_bytes = (int16_t)l30;
  }
}

/* A new coded bandwidth. An upper band that starts (or changes) begins from
 * an empty buffer kept in step with the lower band's, 48 samples ahead at
 * 16 kHz, so both bands complete their frames on the same call. */
static void SetBandwidth(IsacInstance* inst, int bandwidth) {
  const int old = inst->bandwidth_khz;
  /* An unchanged bandwidth must return here: going on would wipe upper-band samples already
     collected for the current frame. */
  if (bandwidth == old) return;
  if (bandwidth != 8) {
    IsacUbEncoder* ub = &inst->ub_enc;
    memset(ub->input, 0, sizeof(ub->input));
    ub->buffer_index = inst->lb_enc.buffer_index + (bandwidth == 16 ? 48 : 0);
    /* Only a step from 8 straight to 16 resets the last LPC vector; a step from 12 to 16 keeps it. */
    if (bandwidth == 16 && old == 8) TavixRtcIsac_ResetUbLastLpcVector(ub);
    ub->bandwidth = bandwidth;
  }
  inst->bandwidth_khz = (int16_t)bandwidth;
  UpdatePayloadSizeLimit(inst);
}

/* Mode 0 follows the bandwidth estimate and mode 1 uses the rate given through Control. An unknown
   mode is rejected before any coding state changes. The sampling rate is not reset here, so a rate
   chosen earlier through SetEncSampRate decides the bandwidth and the caps. */
int16_t TavixRtcIsac_EncoderInit(IsacInstance* inst, int16_t codingMode) {
  if (codingMode != 0 && codingMode != 1) return (int16_t)Fail(inst, kIsacErrCodingMode);
  inst->coding_mode = codingMode;
  inst->bottleneck = 56000;
  if (inst->enc_rate_khz == 16) {
    inst->bandwidth_khz = 8;
    inst->max_payload_bytes = 400;
    inst->max_rate_bytes = 200;
  } else {
    inst->bandwidth_khz = 16;
    inst->max_payload_bytes = 600;
    inst->max_rate_bytes = 600;
  }
  /* This runs even when the decoder is already in use, so starting the encoder discards what the
     estimator has learned from received packets. DecoderInit takes care not to do the same to a
     running encoder. */
  TavixRtcIsac_InitBandwidthEstimator(&inst->bwe, inst->enc_rate_khz, inst->dec_rate_khz);
  TavixRtcIsac_InitRateModel(&inst->rate_model);
  inst->max_delay = 10.0;
  TavixRtcIsac_InitEncoderLb(&inst->lb_enc, codingMode == 1 || inst->enc_rate_khz == 32);
  if (inst->enc_rate_khz == 32) {
    memset(inst->analysis_state1, 0, sizeof(inst->analysis_state1));
    memset(inst->analysis_state2, 0, sizeof(inst->analysis_state2));
    TavixRtcIsac_InitEncoderUb(&inst->ub_enc, inst->bandwidth_khz);
  }
  /* Must follow the choice of bandwidth and caps above, since the limits are derived from all
     three. */
  UpdatePayloadSizeLimit(inst);
  memset(inst->resampler_history, 0, sizeof(inst->resampler_history));
  inst->packet_bw_index = -1;
  inst->packet_upper = 0;
  inst->send_bw_index = 0;
  inst->send_jitter = 0;
  TavixRtcIsac_InitFillerGenerator(&inst->filler, kFillerSeed);
  inst->init_flags |= kFlagEncoder;
  return 0;
}

int16_t TavixRtcIsac_DecoderInit(IsacInstance* inst) {
  TavixRtcIsac_InitDecoderLb(&inst->lb_dec);
  if (inst->dec_rate_khz == 32) {
    memset(inst->synthesis_state1, 0, sizeof(inst->synthesis_state1));
    memset(inst->synthesis_state2, 0, sizeof(inst->synthesis_state2));
    TavixRtcIsac_InitDecoderUb(&inst->ub_dec);
  }
  /* The estimator is shared by both directions. Once the encoder is ready its contents are in use,
     so only a decoder that starts first initialises it. */
  if (!EncoderReady(inst)) {
    TavixRtcIsac_InitBandwidthEstimator(&inst->bwe, inst->enc_rate_khz, inst->dec_rate_khz);
  }
  inst->init_flags |= kFlagDecoder;
  inst->reset_counter_8khz = 0;
  return 0;
}

/* 16-bit samples to floats with the tiny offsets that keep an all-zero
 * input off the analysis' degenerate paths. */
static void ToFloat(const int16_t* in, float* out) {
  for (int k = 0; k < kBlock; ++k) out[k] = (float)in[k];
  out[0] += 0.0012345533f;
  out[1] += -0.0020432423f;
  out[2] += 0.0019085496f;
  out[9] += 0.0018485488f;
}

/* Run at the start of a packet in mode 0, so the estimate changes rate and bandwidth between
   packets and not inside one. */
static void UpdateBottleneck(IsacInstance* inst) {
  int32_t b = 0;
  TavixRtcIsac_GetUplinkBandwidth(&inst->bwe, &b);
  /* The estimate is adjusted by the bandwidth now in use, before the split between bands is
     chosen. At 8 kHz an estimate of 39000 is lowered to 37000, while 41000 passes unchanged; below
     16 kHz nothing above 46000 gets through. */
  if (inst->bandwidth_khz == 8 && b > 37000 && b < 41000) b = 37000;
  if (inst->bandwidth_khz != 16 && b > 46000) b = 46000;
  if (inst->enc_rate_khz == 16) {
    inst->lb_enc.bottleneck = b < kMaxBandBottleneck ? b : kMaxBandBottleneck;
    SetBandwidth(inst, 8);
    return;
  }
  int32_t lower = 0, upper = 0;
  int bandwidth = 8;
  /* When the rate cannot be split, the previous bottlenecks and bandwidth stay in force for the
     next packet. */
  if (TavixRtcIsac_RateAllocation(b, &lower, &upper, &bandwidth) != 0) return;
  inst->lb_enc.bottleneck = lower;
  inst->ub_enc.bottleneck = upper;
  /* A packet with an upper band must be 30 ms long: the decoder refuses an upper band beside more
     than 480 lower-band samples. */
  if (bandwidth != 8) inst->lb_enc.new_frame_length = 480;
  SetBandwidth(inst, bandwidth);
}

/* Takes 10 ms of input per call and returns 0 until a packet is complete, then its length in
   bytes, or -1 on failure. The input is 160, 320 or 480 samples according to the input rate. The
   output buffer must allow for kIsacMaxPayloadBytes. */
int TavixRtcIsac_Encode(IsacInstance* inst, const int16_t* speechIn, uint8_t* encoded) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacErrEncoderNotInitialised);
  if (speechIn == NULL || encoded == NULL) return -1;
  int16_t wide[2 * kBlock];
  const int16_t* in = speechIn;
  if (inst->input_rate == 48000) {
    int32_t buffer[6 + 3 * kBlock], resampled[2 * kBlock];
    /* The resampling filter reaches back over the block border, so the last six input samples of
       the previous call are placed before the new 480. Saving the new tail from offset 480 of the
       486 entries prepares the next call. */
    memcpy(buffer, inst->resampler_history, sizeof(inst->resampler_history));
    for (int k = 0; k < 3 * kBlock; ++k) buffer[6 + k] = speechIn[k];
    memcpy(inst->resampler_history, buffer + 3 * kBlock, sizeof(inst->resampler_history));
    TavixRtcSpl_Resample48khzTo32khz(buffer, resampled, kBlock);
    TavixRtcSpl_VectorBitShiftW32ToW16(wide, 2 * kBlock, resampled, 15);
    in = wide;
  }
  float lower_in[kBlock], upper_in[kBlock];
  int16_t upper16[kBlock];
  if (inst->enc_rate_khz == 16) {
    ToFloat(in, lower_in);
  } else {
    int16_t lower16[kBlock];
    /* Splits 320 samples at 32 kHz into two half bands of 160 each. The filter states carry over
       between calls, so the split must run on every block, even while the upper band is not being
       coded. */
    TavixRtcSpl_AnalysisQMF(in, lower16, upper16, inst->analysis_state1, inst->analysis_state2);
    ToFloat(lower16, lower_in);
  }

  IsacLbEncoder* lb = &inst->lb_enc;
  if (inst->coding_mode == 0 && lb->buffer_index == 0 && lb->frame_number == 0) UpdateBottleneck(inst);
  /* Two blocks of the packet's first frame are buffered and the present one is the third. The
     indices are fetched before EncodeLb runs because it takes the bandwidth index, and the upper
     band takes the jitter index afterwards. */
  if (lb->buffer_index == 2 * kBlock && lb->frame_number == 0) {
    TavixRtcIsac_GetDownlinkBwJitIndexImpl(&inst->bwe, &inst->send_bw_index, &inst->send_jitter,
                                           inst->dec_rate_khz);
  }
  const int lower = TavixRtcIsac_EncodeLb(lower_in, lb, inst->coding_mode, inst->send_bw_index);
  if (lower < 0) return Fail(inst, -lower);

  int upper = 0;
  /* This comes before the test for an unfinished packet because the upper band must receive every
     block too; skipping it would put the two buffers out of step. */
  if (inst->enc_rate_khz == 32 && inst->bandwidth_khz != 8) {
    ToFloat(upper16, upper_in);
    /* The 5 bytes are the framing of an upper band: one count byte and a 4-byte CRC. They count
       against the shared packet limit along with the lower band. */
    inst->ub_enc.bytes_used = (int16_t)(lower + 5);
    upper = inst->bandwidth_khz == 16 ? TavixRtcIsac_EncodeUb16(upper_in, &inst->ub_enc, inst->send_jitter)
                                      : TavixRtcIsac_EncodeUb12(upper_in, &inst->ub_enc, inst->send_jitter);
    if (upper < 0 && upper != -kIsacErrPayloadTooLong) return Fail(inst, -upper);
    /* A band that could not be limited, or that no count byte can hold,
     * is left out: the packet goes as wideband. */
    if (upper > kIsacMaxUpperBandBytes || upper < 0) upper = 0;
  }
  if (lower == 0) return 0;
  /* What the finished packet contained is remembered for GetRedPayload and GetNewBitStream, which
     must not add an upper band that this packet did not carry. */
  inst->packet_bw_index = lb->last_bw_index;
  inst->packet_upper = upper > 0;
  const int frame_samples = lb->saved.frame_length;

  /* Filler that keeps the packet rate at the rate model's minimum. */
  int filler = 0;
  if (inst->coding_mode == 0) {
    int32_t uplink = 0;
    TavixRtcIsac_GetUplinkBandwidth(&inst->bwe, &uplink);
    inst->max_delay = TavixRtcIsac_GetUplinkMaxDelay(&inst->bwe);
    const int base = upper > 0 ? lower + 1 + upper + 4 : lower;
    int min_bytes = TavixRtcIsac_GetMinBytes(&inst->rate_model, base, frame_samples, uplink,
                                             inst->max_delay, inst->bandwidth_khz);
    int cap;
    if (inst->bandwidth_khz == 8) {
      cap = frame_samples == 480 ? lb->payload_limit30 : lb->payload_limit60;
    } else {
      cap = inst->ub_enc.max_payload_bytes;
    }
    /* The minimum is cut to the packet limit, then to what the count byte can express, then to the
       largest payload. Any of these may bring it below the bytes already coded, so a negative
       filler becomes 0; coded data is never shortened here. */
    if (min_bytes > cap) min_bytes = cap;
    /* Filler and upper band share one count byte. */
    const int count_cap = upper > 0 ? base + 255 - (upper + 5) : base + 255;
    /* The count covers the upper band, its 5 framing bytes and the filler, and must stay within
       255. With 120 lower and 100 upper bytes, base is 225 and the cap is 225 + 255 - 105 = 375,
       leaving room for 150 bytes of filler. */
    if (min_bytes > count_cap) min_bytes = count_cap;
    if (min_bytes > kIsacMaxPayloadBytes) min_bytes = kIsacMaxPayloadBytes;
    filler = min_bytes - base;
    if (filler < 0) filler = 0;
  } else {
    /* With a fixed rate no filler is sent, but the rate model still has to be told the size of
       each packet. */
    TavixRtcIsac_UpdateRateModel(&inst->rate_model, upper > 0 ? lower + 5 + upper : lower, frame_samples,
                                 inst->bottleneck);
  }

  const int n = TavixRtcIsac_AssembleSwbPayload(lb->stream.stream, lower, inst->ub_enc.stream.stream, upper,
                                                filler, &inst->filler, encoded, kIsacMaxPayloadBytes);
  if (n < 0) return Fail(inst, kIsacErrPacketLength);
  /* A super-wideband packet without its upper band says so with a 0 count
   * byte after the lower band, outside the length (filler takes its place
   * when there is some). */
  if (inst->enc_rate_khz == 32 && upper == 0 && filler == 0) encoded[n] = 0;
  return n;
}

/* Rounded to the nearest (ties to even) within 16 bits. */
/* Nearest integer, ties to even (as lrintf in the default rounding mode),
 * without a library call per sample: past 1.5 * 2^23 a float has no
 * fraction bits, so the sum rounds and the difference is exact. NaN reads
 * as silence. */
static void ToInt16(const float* in, int16_t* out, int n) {
  for (int k = 0; k < n; ++k) {
    const float v = in[k];
    /* Clamping comes first because converting a float outside the 16-bit range to int16_t is
       undefined in C. NaN fails both comparisons and is caught by the third test. */
    if (v > 32767.0f) {
      out[k] = 32767;
    } else if (v < -32768.0f) {
      out[k] = -32768;
    } else if (v != v) {
      out[k] = 0;
    } else {
      /* For 2.5 the sum 12582914.5 rounds to the even 12582914, giving 2; 3.5 gives 4 in the same
         way. This relies on single-precision arithmetic that the compiler does not reassociate. */
      out[k] = (int16_t)((v + 12582912.0f) - 12582912.0f);
    }
  }
}

/* Decodes the lower band, locates the upper one behind it, and joins them when the output rate is
   32 kHz. Returns the number of samples written, up to 960 at 16 kHz and 1920 at 32 kHz. isRcu is
   handed on to the band decoders. */
static int DecodeCommon(IsacInstance* inst, const uint8_t* encoded, int length, int16_t* decoded,
                        int16_t* speechType, int isRcu) {
  if (speechType != NULL) *speechType = 0;
  if (!DecoderReady(inst)) return Fail(inst, kIsacErrDecoderNotInitialised);
  if (length < 1 || encoded == NULL) return Fail(inst, kIsacErrEmptyPacket);
  if (decoded == NULL) return -1;
  const int copied = length < kIsacMaxPayloadBytes ? length : kIsacMaxPayloadBytes;
  TavixRtcIsac_CopyPayload(&inst->lb_dec.stream, encoded, (size_t)copied);
  float lower[960];
  int16_t lower_samples = 0;
  const int lower_bytes = TavixRtcIsac_DecodeLb(lower, &inst->lb_dec, &lower_samples, isRcu);
  /* The byte count must lie within the copied payload and the sample count within the local
     arrays, because both are used below as offsets and loop bounds. */
  if (lower_bytes < 0 || lower_bytes > copied || lower_samples > 960 || lower_samples <= 0) {
    return Fail(inst, kIsacErrPacketLength);
  }
  int upper_start = 0, upper_length = 0;
  const int found = TavixRtcIsac_FindUpperBand(encoded, length, lower_bytes, &upper_start, &upper_length);
  /* Checked before the output rate is considered, so a packet whose trailing part is malformed
     fails for a 16 kHz decoder as well, although that decoder would not use the upper band. */
  if (found < 0) return Fail(inst, kIsacErrPacketLength);

  if (inst->dec_rate_khz == 16) {
    ToInt16(lower, decoded, lower_samples);
    return lower_samples;
  }

  int16_t low16[960], up16[960];
  ToInt16(lower, low16, lower_samples);
  /* The silent upper band matches the lower band's length. */
  memset(up16, 0, sizeof(up16));
  /* Nothing follows the lower band, so this was a wideband-only packet. The counter makes the next
     two 12 kHz upper bands silent; each of them lowers it by one. */
  if (lower_bytes == length) inst->reset_counter_8khz = 2;
  if (found == 1) {
    /* An upper band is always one frame of 480 samples, which is also the size of its buffer, so
       it cannot accompany a 60 ms lower band. */
    if (lower_samples > 480) return Fail(inst, kIsacErrPacketLength);
    IsacUbDecoder* ub = &inst->ub_dec;
    TavixRtcIsac_CopyPayload(&ub->stream, encoded + upper_start, (size_t)upper_length);
    int32_t jitter = 0;
    int r = TavixRtcIsac_DecodeJitterInfo(&ub->stream, &jitter);
    if (r < 0) return Fail(inst, -r);
    /* The jitter field must be read in any case, since the bandwidth field follows it in the
       stream. Its value is used only when this side also encodes at 32 kHz. */
    if (inst->enc_rate_khz == 32) TavixRtcIsac_UpdateUplinkJitter(&inst->bwe, jitter);
    int khz = 0;
    r = TavixRtcIsac_DecodeBandwidth(&ub->stream, &khz);
    if (r < 0) return Fail(inst, -r);
    if (khz != 12 && khz != 16) return -1;
    float upper[480];
    const int bytes = khz == 16 ? TavixRtcIsac_DecodeUb16(upper, ub, isRcu)
                                : TavixRtcIsac_DecodeUb12(upper, ub, isRcu);
    if (bytes < 0) return Fail(inst, kIsacErrPacketLength);
    /* The band ends where the count says, or where the filler after it
     * (its first byte its own count) begins. */
    int fits = bytes == upper_length;
    /* With a count of 100 and 90 bytes decoded, the byte at offset 90 must be 10. The test for
       fewer bytes than the count keeps this read inside the part the count covers. */
    if (!fits && bytes < upper_length) fits = bytes == upper_length - encoded[upper_start + bytes];
    if (!fits) return Fail(inst, kIsacErrPacketLength);
    if (khz == 12 && inst->reset_counter_8khz > 0) {
      /* Both frames after wideband-only packets stay silent: the band's
       * filters settle before it is heard. */
      --inst->reset_counter_8khz;
    } else {
      ToInt16(upper, up16, 480);
    }
  }
  /* Each step joins 160 samples of both bands into 320 at 32 kHz, so the output offset is twice
     the input offset. The blocks must go in order because the filter states carry over. A
     480-sample frame yields 960. */
  for (int k = 0; k < lower_samples; k += kBlock) {
    TavixRtcSpl_SynthesisQMF(low16 + k, up16 + k, decoded + 2 * k, inst->synthesis_state1,
                             inst->synthesis_state2);
  }
  return 2 * lower_samples;
}

int TavixRtcIsac_Decode(IsacInstance* inst, const uint8_t* encoded, int length, int16_t* decoded,
                        int16_t* speechType) {
  return DecodeCommon(inst, encoded, length, decoded, speechType, 0);
}

int TavixRtcIsac_DecodeRcu(IsacInstance* inst, const uint8_t* encoded, int length, int16_t* decoded,
                           int16_t* speechType) {
  return DecodeCommon(inst, encoded, length, decoded, speechType, 1);
}

/* Fills lost frames with silence and leaves the decoder's state untouched. At most two 30 ms
   frames are written per call, so five lost frames at 32 kHz still give 1920 samples; the caller
   must go by the returned count. */
int TavixRtcIsac_DecodePlc(IsacInstance* inst, int16_t* decoded, int lostFrames) {
  if (lostFrames <= 0 || decoded == NULL) return 0;
  const int frames = lostFrames < 2 ? lostFrames : 2;
  const int samples = frames * (inst->dec_rate_khz == 32 ? 960 : 480);
  memset(decoded, 0, sizeof(int16_t) * (size_t)samples);
  return samples;
}

/* A payload's first 10 bytes in a zeroed stream: the fields that start it
 * are read from there, never past what the caller has. */
static int PayloadStart(IsacBitstream* stream, const uint8_t* encoded, int length) {
  if (encoded == NULL || length < 10) return -1;
  TavixRtcIsac_CopyPayload(stream, encoded, 10);
  return 0;
}

int16_t TavixRtcIsac_UpdateBwEstimate(IsacInstance* inst, const uint8_t* encoded, int packetBytes,
                                      uint16_t rtpSeq, uint32_t sendTs, uint32_t arrTs) {
  if (!DecoderReady(inst)) return (int16_t)Fail(inst, kIsacErrDecoderNotInitialised);
  IsacBitstream stream;
  if (PayloadStart(&stream, encoded, packetBytes) < 0) return (int16_t)Fail(inst, kIsacErrEmptyPacket);
  /* The stream holds only the first 10 bytes, so the real packet length is passed separately. */
  const int r = TavixRtcIsac_EstimateBandwidth(&inst->bwe, &stream, (size_t)packetBytes, rtpSeq, sendTs, arrTs,
                                               inst->enc_rate_khz, inst->dec_rate_khz);
  if (r < 0) return (int16_t)Fail(inst, -r);
  return 0;
}

int16_t TavixRtcIsac_GetDownLinkBwIndex(IsacInstance* inst, int16_t* bwIndex, int16_t* jitterInfo) {
  if (!DecoderReady(inst)) return (int16_t)Fail(inst, kIsacErrDecoderNotInitialised);
  if (bwIndex == NULL || jitterInfo == NULL) return -1;
  TavixRtcIsac_GetDownlinkBwJitIndexImpl(&inst->bwe, bwIndex, jitterInfo, inst->dec_rate_khz);
  return 0;
}

int16_t TavixRtcIsac_UpdateUplinkBw(IsacInstance* inst, int16_t bwIndex) {
  if (!EncoderReady(inst)) return (int16_t)Fail(inst, kIsacErrEncoderNotInitialised);
  const int r = TavixRtcIsac_UpdateUplinkBwImpl(&inst->bwe, bwIndex, inst->enc_rate_khz);
  if (r < 0) return (int16_t)Fail(inst, -r);
  return 0;
}

int16_t TavixRtcIsac_ReadBwIndex(const uint8_t* encoded, int length, int16_t* bwIndex) {
  IsacBitstream stream;
  if (bwIndex == NULL || PayloadStart(&stream, encoded, length) < 0) return -1;
  int16_t samples = 0;
  /* The frame length precedes the bandwidth index in the stream, so it has to be decoded first
     even though its value is not used. There is no instance here to hold an error code; every
     failure is a plain -1. */
  if (TavixRtcIsac_DecodeFrameLen(&stream, &samples) < 0) return -1;
  if (TavixRtcIsac_DecodeSendBW(&stream, bwIndex) < 0) return -1;
  return 0;
}

int16_t TavixRtcIsac_ReadFrameLen(IsacInstance* inst, const uint8_t* encoded, int length,
                                  int16_t* frameSamples) {
  IsacBitstream stream;
  if (frameSamples == NULL) return -1;
  if (PayloadStart(&stream, encoded, length) < 0) return (int16_t)Fail(inst, kIsacErrEmptyPacket);
  int16_t samples = 0;
  /* Decoded lengths are in 16 kHz samples. For a 32 kHz decoder the result is doubled, so 480 is
     reported as 960. */
  const int r = TavixRtcIsac_DecodeFrameLen(&stream, &samples);
  if (r < 0) return (int16_t)Fail(inst, -r);
  *frameSamples = (int16_t)(inst->dec_rate_khz == 32 ? 2 * samples : samples);
  return 0;
}

int16_t TavixRtcIsac_GetUplinkBw(const IsacInstance* inst, int32_t* bitsPerSecond) {
  if (bitsPerSecond == NULL) return -1;
  /* Mode 0 reports the estimator's average and mode 1 the configured rate. Values in the two gaps
     below drop to the lower edge: 35000 becomes 32000 and 48000 becomes 45000, while 38000 and
     50000 themselves pass. Only the reported value changes, not the stored one. */
  int32_t rate = inst->coding_mode == 0 ? (int32_t)inst->bwe.send_bw_avg : inst->bottleneck;
  if (rate > 32000 && rate < 38000) {
    rate = 32000;
  } else if (rate > 45000 && rate < 50000) {
    rate = 45000;
  } else if (rate > 56000) {
    rate = 56000;
  }
  *bitsPerSecond = rate;
  return 0;
}

static int InBandRange(int32_t rate) { return rate >= kMinBottleneck && rate <= kMaxBandBottleneck; }

/* For mode 1 only. The rate covers both bands together: a wideband encoder caps it at 32000, and
   at 32 kHz it is divided by RateAllocation. A 60 ms frame is accepted at 32 kHz only if the rate
   leaves no upper band. */
int16_t TavixRtcIsac_Control(IsacInstance* inst, int32_t rate, int frameMs) {
  if (inst->coding_mode == 0) return (int16_t)Fail(inst, kIsacErrModeNotAllowed);
  if (!EncoderReady(inst)) return (int16_t)Fail(inst, kIsacErrEncoderNotInitialised);
  int32_t lower = 0, upper = 0;
  int bandwidth = 8;
  if (inst->enc_rate_khz == 16) {
    lower = rate < kMaxBandBottleneck ? rate : kMaxBandBottleneck;
  } else if (TavixRtcIsac_RateAllocation(rate, &lower, &upper, &bandwidth) != 0) {
    return -1;
  }
  /* Everything is checked before anything changes. */
  if (inst->enc_rate_khz == 32 && frameMs != 30 && bandwidth > 8) {
    return (int16_t)Fail(inst, kIsacErrFrameLengthNotAllowed);
  }
  if (!InBandRange(lower)) return (int16_t)Fail(inst, kIsacErrBottleneckRange);
  if (frameMs != 30 && frameMs != 60) return (int16_t)Fail(inst, kIsacErrFrameLengthNotAllowed);
  if (bandwidth > 8 && !InBandRange(upper)) return (int16_t)Fail(inst, kIsacErrBottleneckRange);
  inst->lb_enc.bottleneck = lower;
  inst->lb_enc.new_frame_length = (int16_t)(16 * frameMs);
  if (bandwidth > 8) inst->ub_enc.bottleneck = upper;
  /* Comes after the bottlenecks are stored. A change here restarts the upper band's buffer at the
     lower band's present position and recomputes the byte limits. */
  SetBandwidth(inst, bandwidth);
  /* Stores the rate as requested, not the capped share: 56000 on a wideband encoder gives the
     lower band 32000 but is remembered as 56000. */
  inst->bottleneck = rate;
  return 0;
}

/* For mode 0 only. A rate or frame length of 0 means keep the present one. The checks come before
   the first change, so a refused call alters nothing but the error code. */
int16_t TavixRtcIsac_ControlBwe(IsacInstance* inst, int32_t rate, int frameMs, int16_t enforceFrameSize) {
  if (!EncoderReady(inst)) return (int16_t)Fail(inst, kIsacErrEncoderNotInitialised);
  if (inst->coding_mode != 0) return (int16_t)Fail(inst, kIsacErrModeNotAllowed);
  if (inst->enc_rate_khz == 32 && frameMs != 30 && frameMs != 0) return -1;
  if (frameMs != 0 && frameMs != 30 && frameMs != 60) return (int16_t)Fail(inst, kIsacErrFrameLengthNotAllowed);
  int32_t lower = 0, upper = 0;
  int bandwidth = 8;
  if (rate != 0 && TavixRtcIsac_RateAllocation(rate, &lower, &upper, &bandwidth) != 0) return -1;
  inst->lb_enc.enforce_frame_size = enforceFrameSize != 0;
  if (rate != 0) {
    /* The rate becomes the estimator's current average and is not written to the bottlenecks; the
       shares computed above serve only to choose the bandwidth. */
    inst->bwe.send_bw_avg = (float)rate;
    /* A wideband encoder has no upper band to give a share to. */
    SetBandwidth(inst, inst->enc_rate_khz == 16 ? 8 : bandwidth);
  }
  if (frameMs != 0) inst->lb_enc.new_frame_length = (int16_t)(16 * frameMs);
  return 0;
}

/* A value out of range is clamped and still applied, so -1 here means that a different limit took
   effect, not that nothing changed. No error code is set for it. */
int16_t TavixRtcIsac_SetMaxPayloadSize(IsacInstance* inst, int16_t bytes) {
  if (!EncoderReady(inst)) return (int16_t)Fail(inst, kIsacErrEncoderNotInitialised);
  const int16_t top = inst->enc_rate_khz == 32 ? 600 : 400;
  int16_t status = 0;
  if (bytes < 120) {
    bytes = 120;
    status = -1;
  } else if (bytes > top) {
    bytes = top;
    status = -1;
  }
  inst->max_payload_bytes = bytes;
  UpdatePayloadSizeLimit(inst);
  return status;
}

int16_t TavixRtcIsac_SetMaxRate(IsacInstance* inst, int32_t bitsPerSecond) {
  if (!EncoderReady(inst)) return (int16_t)Fail(inst, kIsacErrEncoderNotInitialised);
  /* Bytes per 30 ms, clamped while still wide: a large rate must not wrap
   * into a small one. */
  int64_t bytes = (int64_t)bitsPerSecond * 3 / 800;
  int16_t status = 0;
  /* A rate of 32000 gives 120 bytes and 53400 gives 200, the two ends of the wideband range. At 32
     kHz the byte count itself is tested, and 160000 reaches the upper end of 600. As with the
     payload size, a clamped value is applied and reported as -1. */
  if (inst->enc_rate_khz == 16) {
    if (bitsPerSecond < 32000) {
      bytes = 120;
      status = -1;
    } else if (bitsPerSecond > 53400) {
      bytes = 200;
      status = -1;
    }
  } else if (bytes < 120) {
    bytes = 120;
    status = -1;
  } else if (bytes > 600) {
    bytes = 600;
    status = -1;
  }
  inst->max_rate_bytes = (int16_t)bytes;
  UpdatePayloadSizeLimit(inst);
  return status;
}

/* An input rate of 48000 is coded as 32 kHz after resampling. Before the encoder is initialised
   only the bandwidth is set, and EncoderInit does the rest. Switching between 32000 and 48000
   matches neither conversion branch, so the running coder keeps its state. */
int16_t TavixRtcIsac_SetEncSampRate(IsacInstance* inst, int32_t hz) {
  if (hz != 16000 && hz != 32000 && hz != 48000) return (int16_t)Fail(inst, kIsacErrSampleRate);
  const int16_t khz = hz == 16000 ? 16 : 32;
  if (!EncoderReady(inst)) {
    inst->bandwidth_khz = khz == 16 ? 8 : 16;
  } else if (inst->enc_rate_khz == 32 && khz == 16) {
    inst->bandwidth_khz = 8;
    if (inst->coding_mode == 1) {
      const int32_t lower = inst->bottleneck < kMaxBandBottleneck ? inst->bottleneck : kMaxBandBottleneck;
      if (lower >= kMinBottleneck) {
        inst->lb_enc.bottleneck = lower;
        inst->lb_enc.new_frame_length = 480;
      }
    }
    inst->max_payload_bytes = 400;
    inst->max_rate_bytes = 200;
    UpdatePayloadSizeLimit(inst);
  } else if (inst->enc_rate_khz == 16 && khz == 32) {
    inst->bandwidth_khz = 16;
    inst->max_payload_bytes = 600;
    inst->max_rate_bytes = 600;
    /* The upper band starts from nothing, so both encoders are initialised together to begin their
       frames at the same point. Lower-band samples still waiting for a packet are dropped. */
    TavixRtcIsac_InitEncoderLb(&inst->lb_enc, 1);
    TavixRtcIsac_InitEncoderUb(&inst->ub_enc, 16);
    memset(inst->analysis_state1, 0, sizeof(inst->analysis_state1));
    memset(inst->analysis_state2, 0, sizeof(inst->analysis_state2));
    if (inst->coding_mode == 1) {
      int32_t lower = 0, upper = 0;
      int bandwidth = 16;
      if (TavixRtcIsac_RateAllocation(inst->bottleneck, &lower, &upper, &bandwidth) == 0) {
        if (InBandRange(lower)) {
          inst->lb_enc.bottleneck = lower;
          inst->lb_enc.new_frame_length = 480;
        }
        if (InBandRange(upper)) inst->ub_enc.bottleneck = upper;
      }
    } else {
      inst->lb_enc.enforce_frame_size = 0;
      inst->lb_enc.new_frame_length = 480;
    }
    UpdatePayloadSizeLimit(inst);
  }
  if (hz != inst->input_rate) memset(inst->resampler_history, 0, sizeof(inst->resampler_history));
  /* Stored last, because the branches above compare the old rate with the new one. */
  inst->enc_rate_khz = khz;
  inst->input_rate = hz;
  return 0;
}

int16_t TavixRtcIsac_SetDecSampRate(IsacInstance* inst, int32_t hz) {
  if (hz != 16000 && hz != 32000) return (int16_t)Fail(inst, kIsacErrSampleRate);
  /* Clears the same upper-band and synthesis state that DecoderInit clears at 32 kHz, so the rate
     can be raised before or after that call. */
  if (inst->dec_rate_khz == 16 && hz == 32000) {
    memset(inst->synthesis_state1, 0, sizeof(inst->synthesis_state1));
    memset(inst->synthesis_state2, 0, sizeof(inst->synthesis_state2));
    TavixRtcIsac_InitDecoderUb(&inst->ub_dec);
  }
  inst->dec_rate_khz = hz == 16000 ? 16 : 32;
  return 0;
}

/* Reports the caller's input rate, so 48000 is returned as such although the codec runs at 32 kHz. */
int32_t TavixRtcIsac_EncSampRate(const IsacInstance* inst) { return inst->input_rate; }

int32_t TavixRtcIsac_DecSampRate(const IsacInstance* inst) { return inst->dec_rate_khz == 32 ? 32000 : 16000; }

/* The stored length is in 16 kHz samples and is converted to the input rate: 480 becomes 960 at
   32000 and 1440 at 48000. */
int16_t TavixRtcIsac_GetNewFrameLen(const IsacInstance* inst) {
  const int factor = inst->input_rate == 16000 ? 1 : (inst->input_rate == 32000 ? 2 : 3);
  return (int16_t)(inst->lb_enc.new_frame_length * factor);
}

/* Appends the count byte, the upper band and its CRC when the count can
 * hold them; returns the new length. */
static int AppendUpperBand(IsacInstance* inst, uint8_t* encoded, int lower, const IsacBitstream* upper,
                           int upper_length) {
  if (upper_length <= 0) return lower;
  const int n = TavixRtcIsac_AssembleSwbPayload(encoded, lower, upper->stream, upper_length, 0, &inst->filler,
                                                encoded, kIsacMaxPayloadBytes);
  /* If the upper band cannot be appended, the result is still a packet made of the lower band
     alone. */
  return n > 0 ? n : lower;
}

/* Codes the saved spectrum of the last packet again at a lower rate, without running the analysis
   again. The requested rate is first limited to the current uplink rate. */
int TavixRtcIsac_GetNewBitStream(IsacInstance* inst, int16_t bwIndex, int16_t jitterInfo, int32_t rate,
                                 uint8_t* encoded, int16_t isRcu) {
  if (!EncoderReady(inst) || encoded == NULL) return -1;
  int32_t current = 0;
  TavixRtcIsac_GetUplinkBw(inst, &current);
  if (rate > current) rate = current;
  int32_t lower_rate = 0, upper_rate = 0;
  int bandwidth = 8;
  if (TavixRtcIsac_RateAllocation(rate, &lower_rate, &upper_rate, &bandwidth) != 0) return -1;
  /* The saved upper band was coded for 16 kHz and cannot be re-coded as a 12 kHz one, so a rate
     that calls for that is refused. */
  if (bandwidth == 12 && inst->bandwidth_khz == 16) return -1;
  const IsacLbEncoder* lb = &inst->lb_enc;
  const int16_t frame = (int16_t)(lb->saved.frame_length > 0 ? lb->saved.frame_length : lb->current_frame_samples);
  /* The difference in SNR between the new and the old rate, in decibels, becomes an amplitude
     factor: 6 dB less gives about 0.5. With isRcu set, that becomes about 0.2. */
  float scale = (float)pow(10.0, (TavixRtcIsac_GetSnr(lower_rate, frame) - TavixRtcIsac_GetSnr(lb->bottleneck, frame)) / 20.0);
  if (isRcu) scale *= 0.4f;
  IsacBitstream stream;
  const int lower = TavixRtcIsac_EncodeStoredDataLb(&lb->saved, &stream, bwIndex, scale);
  if (lower < 0) return -1;
  /* The lower band must be copied out now, because the same local stream is reused for the upper
     band below. */
  memcpy(encoded, stream.stream, (size_t)lower);
  /* A rate with no upper-band share gives the lower band alone, and so does
   * a packet that went without its upper band (the saved one is older). */
  if (inst->bandwidth_khz == 8 || bandwidth == 8 || !inst->packet_upper) return lower;
  float upper_scale =
      (float)pow(10.0, (TavixRtcIsac_GetSnr(upper_rate, 480) - TavixRtcIsac_GetSnr(inst->ub_enc.bottleneck, 480)) / 20.0);
  if (isRcu) upper_scale *= 0.5f;
  const int upper = TavixRtcIsac_EncodeStoredDataUb(&inst->ub_enc.saved, &stream, jitterInfo, upper_scale,
                                                    inst->bandwidth_khz);
  if (upper < 0) return -1;
  return AppendUpperBand(inst, encoded, lower, &stream, upper);
}

/* Makes a redundant, coarser copy of the last packet. It repeats that packet's bandwidth index and
   scales the lower band by a fixed 0.4, with no rate to choose. The upper band is added only if
   the packet itself carried one. */
int TavixRtcIsac_GetRedPayload(IsacInstance* inst, uint8_t* encoded) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacErrEncoderNotInitialised);
  if (encoded == NULL) return -1;
  IsacBitstream stream;
  const int lower = TavixRtcIsac_EncodeStoredDataLb(&inst->lb_enc.saved, &stream, inst->packet_bw_index, 0.4);
  if (lower < 0) return -1;
  memcpy(encoded, stream.stream, (size_t)lower);
  if (inst->bandwidth_khz == 8 || !inst->packet_upper) return lower;
  const int upper = TavixRtcIsac_GetRedPayloadUb(&inst->ub_enc.saved, &stream, inst->bandwidth_khz);
  if (upper < 0) return -1;
  return AppendUpperBand(inst, encoded, lower, &stream, upper);
}
