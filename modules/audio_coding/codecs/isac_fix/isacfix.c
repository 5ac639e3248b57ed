/*
 * The fixed-point codec's interface: instances, initialisation, encode and
 * decode with their argument checks, concealment, the estimator updates,
 * control and limits.
 */
#include "modules/audio_coding/codecs/isac_fix/isacfix.h"

#include <stdlib.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_decoder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_encoder.h"

/* The portable kernels are the only variants; they are called directly. */

enum {
  /* Codes are kept positive in error_code, while the calls that record them return -1. */
  kErrNoStore = 1,
  kErrMode = 6020,
  kErrRate = 6030,
  kErrFrameSize = 6040,
  kErrEncoderInit = 6410,
  kErrCodingMode = 6420,
  kErrDecoderInit = 6610,
  kErrEmptyPacket = 6620,
  kErrPacketLength = 6730,
  kMaxPacketBytes = 600
};

/* One block of memory holds both directions; only the encoder's store is allocated apart. The
   encoder and decoder sides share bwe, so estimates from received packets can steer the sending
   rate. */
struct IsacfixInstance {
  IsacfixEncoderCore enc;
  IsacfixDecoderCore dec;
  IsacfixBweState bwe;
  int16_t coding_mode;
  int16_t error_code;
  /* Bit 1 is set by DecoderInit and bit 2 by EncoderInit; calls that need a side refuse to run
     without its bit. */
  int16_t init_flags;
  /* These two limits are kept separately so that a change to either can recompute the encoder's
     payload limits from both. */
  int16_t max_payload_bytes;
  int16_t max_rate_bytes;
};

int16_t TavixRtcIsacfix_AssignSize(int* size) {
  *size = (int)sizeof(IsacfixInstance);
  return 0;
}

/* For memory the caller provides, which must be at least as large as AssignSize reports. On null,
   *inst is left unchanged. */
int16_t TavixRtcIsacfix_Assign(IsacfixInstance** inst, void* memory) {
  if (memory == NULL) return -1;
  /* The whole record: nothing uninitialised is read later. */
  memset(memory, 0, sizeof(IsacfixInstance));
  *inst = (IsacfixInstance*)memory;
  return 0;
}

/* The zeroed flags leave both directions uninitialised, so the init calls must follow. When
   allocation fails, *inst is NULL. */
int16_t TavixRtcIsacfix_Create(IsacfixInstance** inst) {
  IsacfixInstance* p = (IsacfixInstance*)calloc(1, sizeof(IsacfixInstance));
  *inst = p;
  if (p == NULL) return -1;
  TavixRtcSpl_Init();
  return 0;
}

/* The new store is allocated before the old one is released, so a failure keeps the old one and a
   repeated call does not leak. Its zero frame_length marks it as empty. */
int16_t TavixRtcIsacfix_CreateInternal(IsacfixInstance* inst) {
  IsacfixSaveEncData* store = (IsacfixSaveEncData*)calloc(1, sizeof(IsacfixSaveEncData));
  if (store == NULL) return -1;
  free(inst->enc.store);
  inst->enc.store = store;
  return 0;
}

int16_t TavixRtcIsacfix_FreeInternal(IsacfixInstance* inst) {
  free(inst->enc.store);
  /* Clearing the pointer makes a second call harmless and stops EncodeImpl from saving packets. */
  inst->enc.store = NULL;
  return 0;
}

/* Releases the instance alone. FreeInternal has to come first if a store exists, as the only
   pointer to it lives in here. */
int16_t TavixRtcIsacfix_Free(IsacfixInstance* inst) {
  free(inst);
  return 0;
}

/* The code stays until the next failure, as success does not clear it; read it only after a call
   has returned -1. */
static int16_t Fail(IsacfixInstance* inst, int code) {
  inst->error_code = (int16_t)code;
  return -1;
}

int16_t TavixRtcIsacfix_EncoderInit(IsacfixInstance* inst, int16_t coding_mode) {
  int16_t result = 0;
  inst->init_flags |= 2;
  int16_t frame = 480;
  if (coding_mode == 0) {
    frame = 960;
  } else if (coding_mode != 1) {
    inst->error_code = kErrCodingMode;
    result = -1;
  }
  inst->coding_mode = coding_mode;
  /* Fetched before the core is cleared, so a store made earlier survives initialisation. */
  IsacfixSaveEncData* store = inst->enc.store;
  TavixRtcIsacfix_InitEncoderCore(&inst->enc, frame, store);
  /* The first EncodeImpl call replaces this zero with new_frame_length, being at the start of a
     packet. */
  inst->enc.current_frame_samples = 0;
  /* Replaces the core's defaults with values that agree with the two maxima below: min(400, 200)
     and min(400, 2 * 200). */
  inst->enc.payload_limit30 = 200;
  inst->enc.payload_limit60 = 400;
  inst->max_payload_bytes = 400;
  inst->max_rate_bytes = 200;
  /* The estimator restarts here and not in DecoderInit, so initialising the encoder again discards
     what was learnt from received packets. */
  TavixRtcIsacfix_InitBandwidthEstimator(&inst->bwe);
  return result;
}

/* Takes 160 samples per call and returns 0, with payload untouched, until a packet is complete.
   The buffer needs the length rounded up to even: 61 bytes are written as 62. */
int16_t TavixRtcIsacfix_Encode(IsacfixInstance* inst, const int16_t* speech, uint8_t* payload) {
  if (!(inst->init_flags & 2)) return Fail(inst, kErrEncoderInit);
  const int n = TavixRtcIsacfix_EncodeImpl(speech, &inst->enc, &inst->bwe, inst->coding_mode);
  if (n < 0) return Fail(inst, -n);
  if (n > 0) {
    /* An odd length takes the rest of its last word along. */
    TavixRtcIsacfix_WriterBytes(&inst->enc.writer, payload, (n + 1) & ~1);
  }
  return (int16_t)n;
}

/* Codes the last completed packet again with another bandwidth index and, for a scale between 0
   and 1, at a lower level. */
int16_t TavixRtcIsacfix_GetNewBitStream(IsacfixInstance* inst, int16_t bw_index, float scale,
                                        uint8_t* payload) {
  if (!(inst->init_flags & 2)) return Fail(inst, kErrEncoderInit);
  /* Nothing stored (or no store): nothing to code again. */
  if (inst->enc.store == NULL || inst->enc.store->frame_length == 0) return Fail(inst, kErrNoStore);
  const int n = TavixRtcIsacfix_EncodeStoredData(&inst->enc, bw_index, scale);
  /* A plain -1 means there is no store; other negative values are error codes with their sign
     turned. */
  if (n < 0) return Fail(inst, n == -1 ? kErrNoStore : -n);
  TavixRtcIsacfix_WriterBytes(&inst->enc.writer, payload, (n + 1) & ~1);
  return (int16_t)n;
}

int16_t TavixRtcIsacfix_DecoderInit(IsacfixInstance* inst) {
  inst->init_flags |= 1;
  TavixRtcIsacfix_InitDecoderCore(&inst->dec);
  return 0;
}

static int16_t UpdateBw(IsacfixInstance* inst, const uint8_t* payload, int32_t packet_size,
                        uint16_t seq, uint32_t send_ts, uint32_t arrival) {
  if (packet_size < 1) return Fail(inst, kErrEmptyPacket);
  if (packet_size > kMaxPacketBytes) return Fail(inst, kErrPacketLength);
  if (!(inst->init_flags & 1)) return Fail(inst, kErrDecoderInit);
  IsacfixBitReader r;
  /* The first ten bytes at most, and never past the packet. */
  TavixRtcIsacfix_ResetReader(&r, payload, packet_size < 10 ? packet_size : 10);
  /* The estimator gets the full packet size, although the reader sees just the head. The reader is
     local, so decoding state is not disturbed. */
  const int n = TavixRtcIsacfix_EstimateBandwidth(&inst->bwe, &r, (int16_t)packet_size, seq, send_ts, arrival);
  if (n < 0) return Fail(inst, -n);
  return 0;
}

int16_t TavixRtcIsacfix_UpdateBwEstimate1(IsacfixInstance* inst, const uint8_t* payload,
                                          int32_t packet_size, uint16_t rtp_seq, uint32_t arrival) {
  /* This variant has no send timestamp and passes zero for it. */
  return UpdateBw(inst, payload, packet_size, rtp_seq, 0, arrival);
}

int16_t TavixRtcIsacfix_UpdateBwEstimate(IsacfixInstance* inst, const uint8_t* payload,
                                         int32_t packet_size, uint16_t rtp_seq, uint32_t send_ts,
                                         uint32_t arrival) {
  return UpdateBw(inst, payload, packet_size, rtp_seq, send_ts, arrival);
}

/* The output needs room for 960 samples whatever the packet's length, because a failed decode
   clears that many. */
int16_t TavixRtcIsacfix_Decode(IsacfixInstance* inst, const uint8_t* payload, int16_t length,
                               int16_t* speech, int16_t* speech_type) {
  if (!(inst->init_flags & 1)) return Fail(inst, kErrDecoderInit);
  if (length < 1) return Fail(inst, kErrEmptyPacket);
  if (length > kMaxPacketBytes) return Fail(inst, kErrPacketLength);
  TavixRtcIsacfix_ResetReader(&inst->dec.reader, payload, length);
  *speech_type = 1;
  int16_t samples = 0;
  const int c = TavixRtcIsacfix_DecodeImpl(speech, &inst->dec, &samples);
  if (c < 0) {
    memset(speech, 0, 960 * sizeof(*speech));
    return Fail(inst, -c);
  }
  /* Bytes beyond those decoded are accepted only as padding whose first byte gives its own length:
     60 decoded, payload[60] = 20 and length 80 pass. Testing c > length first keeps payload[c]
     inside the packet. */
  if (c != length && (c > length || length != c + payload[c])) {
    memset(speech, 0, 960 * sizeof(*speech));
    return Fail(inst, kErrPacketLength);
  }
  return samples;
}

/* Conceals in units of 480 samples, at most two per call, and returns the number of samples
   written. */
int16_t TavixRtcIsacfix_DecodePlc(IsacfixInstance* inst, int16_t* speech, int16_t frames) {
  /* Before decoder initialisation the states hold nothing to conceal from. */
  if (!(inst->init_flags & 1)) return Fail(inst, kErrDecoderInit);
  if (frames <= 0) return 0;
  if (frames > 2) frames = 2;
  /* Frames are built here first, so speech stays untouched if a later one fails. */
  int16_t work[960];
  for (int f = 0; f < frames; ++f) {
    int16_t len = 0;
    if (TavixRtcIsacfix_DecodePlcImpl(work + 480 * f, &inst->dec, &len) != 0) return -1;
  }
  memcpy(speech, work, (size_t)(480 * frames) * sizeof(*speech));
  return (int16_t)(480 * frames);
}

/* Only for coding mode 1, where the caller sets the rate; mode 0 refreshes the bottleneck from the
   estimator at each packet start. */
int16_t TavixRtcIsacfix_Control(IsacfixInstance* inst, int16_t rate, int16_t frame_ms) {
  if (!(inst->init_flags & 2)) return Fail(inst, kErrEncoderInit);
  if (inst->coding_mode == 0) return Fail(inst, kErrMode);
  if (rate < 10000 || rate > 32000) return Fail(inst, kErrRate);
  inst->enc.bottleneck = rate;
  if (frame_ms != 30 && frame_ms != 60) return Fail(inst, kErrFrameSize);
  /* 16 samples per millisecond: 30 gives 480 and 60 gives 960. EncodeImpl takes it up at the next
     packet start. */
  inst->enc.new_frame_length = (int16_t)(16 * frame_ms);
  return 0;
}

int16_t TavixRtcIsacfix_ControlBwe(IsacfixInstance* inst, int16_t rate, int16_t frame_ms,
                                   int16_t enforce_frame_size) {
  if (!(inst->init_flags & 2)) return Fail(inst, kErrEncoderInit);
  if (inst->coding_mode != 0) return Fail(inst, kErrMode);
  /* When set, EncodeImpl stops choosing frame lengths itself and keeps the one given here. */
  inst->enc.enforce_frame_size = enforce_frame_size != 0;
  if (rate >= 10000 && rate <= 32000) {
    /* The estimate is held at 128 times the rate, so 20000 becomes 2560000. A rate of 0 leaves it
       as it is. */
    inst->bwe.send_average = (uint32_t)rate * 128u;
  } else if (rate != 0) {
    return Fail(inst, kErrRate);
  }
  if (frame_ms != 30 && frame_ms != 60) return Fail(inst, kErrFrameSize);
  inst->enc.new_frame_length = (int16_t)(16 * frame_ms);
  return 0;
}

int16_t TavixRtcIsacfix_GetDownLinkBwIndex(IsacfixInstance* inst, int16_t* index) {
  *index = (int16_t)TavixRtcIsacfix_GetDownlinkBwIndexImpl(&inst->bwe);
  return 0;
}

int16_t TavixRtcIsacfix_UpdateUplinkBw(IsacfixInstance* inst, int16_t index) {
  const int r = TavixRtcIsacfix_UpdateUplinkBwRec(&inst->bwe, index);
  if (r < 0) return Fail(inst, -r);
  return 0;
}

/* Needs no instance, so a failure returns the negative code itself and records nothing. */
int16_t TavixRtcIsacfix_ReadFrameLen(const uint8_t* payload, int32_t length, int16_t* frame_length) {
  IsacfixBitReader r;
  TavixRtcIsacfix_ResetReader(&r, payload, length < 10 ? length : 10);
  const int n = TavixRtcIsacfix_DecodeFrameLen(&r, frame_length);
  return (int16_t)(n < 0 ? n : 0);
}

int16_t TavixRtcIsacfix_ReadBwIndex(const uint8_t* payload, int32_t length, int16_t* index) {
  IsacfixBitReader r;
  TavixRtcIsacfix_ResetReader(&r, payload, length < 10 ? length : 10);
  int16_t frame = 0;
  /* The index follows the frame length in the stream, so that must be decoded first to bring the
     reader to it. */
  int n = TavixRtcIsacfix_DecodeFrameLen(&r, &frame);
  if (n < 0) return (int16_t)n;
  n = TavixRtcIsacfix_DecodeSendBandwidth(&r, index);
  return (int16_t)(n < 0 ? n : 0);
}

int16_t TavixRtcIsacfix_GetErrorCode(IsacfixInstance* inst) {
  return inst->error_code;
}

int32_t TavixRtcIsacfix_GetUplinkBw(IsacfixInstance* inst) {
  return TavixRtcIsacfix_GetUplinkBandwidth(&inst->bwe);
}

int16_t TavixRtcIsacfix_GetNewFrameLen(IsacfixInstance* inst) {
  /* The length for the next packet, which may differ from the one in progress. */
  return inst->enc.new_frame_length;
}

/* The tighter of the two limits wins: with 300 bytes here and 200 from the rate, the limits become
   200 and 300. EncoderInit resets both, so call this after it. A value out of range returns -1
   without an error code. */
int16_t TavixRtcIsacfix_SetMaxPayloadSize(IsacfixInstance* inst, int16_t bytes) {
  if (bytes < 100 || bytes > 400) return -1;
  inst->max_payload_bytes = bytes;
  inst->enc.payload_limit30 = bytes < inst->max_rate_bytes ? bytes : inst->max_rate_bytes;
  inst->enc.payload_limit60 = bytes >= 2 * inst->max_rate_bytes ? (int16_t)(2 * inst->max_rate_bytes) : bytes;
  return 0;
}

int16_t TavixRtcIsacfix_SetMaxRate(IsacfixInstance* inst, int32_t rate) {
  if (rate < 32000 || rate > 53400) return -1;
  /* Bytes in 30 ms at this rate, rounded down: 32000 gives 120 and 53400 gives 200. */
  inst->max_rate_bytes = TavixRtcSpl_DivW32W16ResW16(3 * rate, 800);
  inst->enc.payload_limit30 =
      inst->max_rate_bytes < inst->max_payload_bytes ? inst->max_rate_bytes : inst->max_payload_bytes;
  inst->enc.payload_limit60 = 2 * inst->max_rate_bytes >= inst->max_payload_bytes
                                  ? inst->max_payload_bytes
                                  : (int16_t)(2 * inst->max_rate_bytes);
  return 0;
}

void TavixRtcIsacfix_version(char* version) {
  /* Six bytes are the five characters and the terminator, so the buffer must hold at least that. */
  memcpy(version, "3.6.0", 6);
}

int16_t TavixRtcIsacfix_GetPayloadLimits(IsacfixInstance* inst, int16_t* limit30, int16_t* limit60) {
  *limit30 = inst->enc.payload_limit30;
  *limit60 = inst->enc.payload_limit60;
  /* The rate limit in bytes per 30 ms comes back as the result, beside the two limits in force. */
  return inst->max_rate_bytes;
}

int16_t TavixRtcIsacfix_GetBottleneck(IsacfixInstance* inst) {
  return inst->enc.bottleneck;
}
