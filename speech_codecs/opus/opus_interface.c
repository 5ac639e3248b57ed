/*
 * Puts libopus encoders and decoders behind heap-allocated boxes whose create calls set the handle
 * only on success. Both boxes carry a DTX flag from packet to packet: encoding uses it to suppress
 * repeated silence packets, decoding to report the speech type. The decoder box also remembers the
 * last decoded length, which sizes the audio made up for a lost frame. The packet helpers at the
 * end need no decoder state; the FEC decode path relies on one of them to decide whether a packet
 * carries redundancy.
 */
#include "speech_codecs/opus/opus_interface.h"

#include <opus.h>
#include <stdlib.h>

struct TavixRtcOpusEncInst {
  OpusEncoder* encoder;
  int in_dtx; /* the first one-byte DTX packet of a run was returned */
};

struct TavixRtcOpusDecInst {
  OpusDecoder* decoder;
  int prev_decoded_samples; /* per channel, for concealment */
  int channels;
  int32_t sample_rate;
  int in_dtx;
};

int16_t TavixRtcOpus_EncoderCreate(OpusEncInst** inst, int32_t sampleRate, int32_t channels,
                                   int32_t application) {
  if (inst == NULL) {
    return -1;
  }
  *inst = NULL;
  if (application != 0 && application != 1) {
    return -1;
  }
  OpusEncInst* box = (OpusEncInst*)calloc(1, sizeof(*box));
  if (box == NULL) {
    return -1;
  }
  int error = OPUS_OK;
  int mode = application == 0 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
  box->encoder = opus_encoder_create(sampleRate, channels, mode, &error);
  if (box->encoder == NULL || error != OPUS_OK) {
    if (box->encoder) opus_encoder_destroy(box->encoder);
    free(box);
    return -1;
  }
  *inst = box;
  return 0;
}

int16_t TavixRtcOpus_EncoderFree(OpusEncInst* inst) {
  if (inst == NULL) {
    return -1;
  }
  opus_encoder_destroy(inst->encoder);
  free(inst);
  return 0;
}

/* Returns the bytes to send, 0 when nothing needs sending, or -1. Sizes 40, 1, 1, 1, 38 from the
   library come back as 40, 1, 0, 0, 38. The count is per channel, so stereo input holds twice as
   many interleaved values. */
int16_t TavixRtcOpus_Encode(OpusEncInst* inst, const int16_t* audioIn, int16_t samples,
                            int16_t lengthEncodedBuffer, uint8_t* encoded) {
  if (inst == NULL || samples > kTavixRtcOpusMaxEncodeSamples) {
    return -1;
  }
  int res = opus_encode(inst->encoder, audioIn, samples, encoded, lengthEncodedBuffer);
  if (res == 1) {
    /* A one-byte packet says "still silent": send the first, drop repeats. */
    if (inst->in_dtx) {
      return 0;
    }
    inst->in_dtx = 1;
    return 1;
  }
  if (res > 1) {
    inst->in_dtx = 0;
    /* The cast can't truncate: the result is bounded by the buffer length, itself an int16_t. */
    return (int16_t)res;
  }
  return -1;
}

/* Returns from the enclosing function, so nothing after it runs. Libopus codes pass through
   unchanged: 0 is success, and failures may be negative values other than -1. */
#define ENCODER_CTL(inst, request)                       \
  do {                                                   \
    if ((inst) == NULL) return -1;                       \
    return (int16_t)opus_encoder_ctl((inst)->encoder, request); \
  } while (0)

int16_t TavixRtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate) {
  ENCODER_CTL(inst, OPUS_SET_BITRATE(rate));
}

int16_t TavixRtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t lossRate) {
  ENCODER_CTL(inst, OPUS_SET_PACKET_LOSS_PERC(lossRate));
}

/* Picks the narrowest bandwidth whose sampling rate covers the playback rate; 12000 gives
   mediumband, 12001 already wideband. */
int16_t TavixRtcOpus_SetMaxPlaybackRate(OpusEncInst* inst, int32_t frequencyHz) {
  opus_int32 bandwidth;
  if (frequencyHz <= 8000) {
    bandwidth = OPUS_BANDWIDTH_NARROWBAND;
  } else if (frequencyHz <= 12000) {
    bandwidth = OPUS_BANDWIDTH_MEDIUMBAND;
  } else if (frequencyHz <= 16000) {
    bandwidth = OPUS_BANDWIDTH_WIDEBAND;
  } else if (frequencyHz <= 24000) {
    bandwidth = OPUS_BANDWIDTH_SUPERWIDEBAND;
  } else {
    bandwidth = OPUS_BANDWIDTH_FULLBAND;
  }
  ENCODER_CTL(inst, OPUS_SET_MAX_BANDWIDTH(bandwidth));
}

int16_t TavixRtcOpus_EnableFec(OpusEncInst* inst) { ENCODER_CTL(inst, OPUS_SET_INBAND_FEC(1)); }

int16_t TavixRtcOpus_DisableFec(OpusEncInst* inst) { ENCODER_CTL(inst, OPUS_SET_INBAND_FEC(0)); }

/* The signal hint goes first; if it is refused, the DTX setting stays as it was. */
static int16_t SetDtx(OpusEncInst* inst, opus_int32 signal, opus_int32 dtx) {
  if (inst == NULL) {
    return -1;
  }
  int res = opus_encoder_ctl(inst->encoder, OPUS_SET_SIGNAL(signal));
  if (res != OPUS_OK) {
    return (int16_t)res;
  }
  return (int16_t)opus_encoder_ctl(inst->encoder, OPUS_SET_DTX(dtx));
}

int16_t TavixRtcOpus_EnableDtx(OpusEncInst* inst) { return SetDtx(inst, OPUS_SIGNAL_VOICE, 1); }

int16_t TavixRtcOpus_DisableDtx(OpusEncInst* inst) { return SetDtx(inst, OPUS_AUTO, 0); }

int16_t TavixRtcOpus_SetComplexity(OpusEncInst* inst, int32_t complexity) {
  ENCODER_CTL(inst, OPUS_SET_COMPLEXITY(complexity));
}

int16_t TavixRtcOpus_DecoderCreate(OpusDecInst** inst, int32_t sampleRate, int channels) {
  if (inst == NULL) {
    return -1;
  }
  *inst = NULL;
  OpusDecInst* box = (OpusDecInst*)calloc(1, sizeof(*box));
  if (box == NULL) {
    return -1;
  }
  int error = OPUS_OK;
  box->decoder = opus_decoder_create(sampleRate, channels, &error);
  if (box->decoder == NULL || error != OPUS_OK) {
    if (box->decoder) opus_decoder_destroy(box->decoder);
    free(box);
    return -1;
  }
  /* Seeds the concealment length for a loss before the first decoded packet: 960 samples are 20 ms
     at 48 kHz. */
  box->prev_decoded_samples = 960;
  box->channels = channels;
  box->sample_rate = sampleRate;
  *inst = box;
  return 0;
}

int16_t TavixRtcOpus_DecoderFree(OpusDecInst* inst) {
  if (inst == NULL) {
    return -1;
  }
  opus_decoder_destroy(inst->decoder);
  free(inst);
  return 0;
}

int TavixRtcOpus_DecoderChannels(OpusDecInst* inst) { return inst ? inst->channels : -1; }

/* Clears the codec history and DTX flag but keeps the remembered frame length, so concealment
   right after a reset still uses it. */
int16_t TavixRtcOpus_DecoderInit(OpusDecInst* inst) {
  if (inst == NULL || opus_decoder_ctl(inst->decoder, OPUS_RESET_STATE) != OPUS_OK) {
    return -1;
  }
  inst->in_dtx = 0;
  return 0;
}

/* Zero bytes leave the flag alone, so frames concealed during a silence keep type 2. Packet sizes
   1, 0, 0, 40 give types 2, 2, 2, 0. */
static int16_t SpeechTypeOf(OpusDecInst* inst, int16_t encodedBytes) {
  if (encodedBytes == 1) {
    inst->in_dtx = 1;
  } else if (encodedBytes > 1) {
    inst->in_dtx = 0;
  }
  return inst->in_dtx ? 2 : 0;
}

/* On failure neither the audio type nor the DTX flag is touched. */
static int DecodeNative(OpusDecInst* inst, const uint8_t* encoded, int16_t encodedBytes,
                        int frameSize, int16_t* decoded, int16_t* audioType, int fec) {
  int res = opus_decode(inst->decoder, encoded, encodedBytes, decoded, frameSize, fec);
  if (res < 1) {
    return -1;
  }
  *audioType = SpeechTypeOf(inst, encodedBytes);
  return res;
}

/* Conceals several frames in one call: 3 lost after a 960-sample frame request 2880, subject to
   the cap. The remembered length is not updated here, so the next request doesn't grow from this
   total. */
int TavixRtcOpus_DecodePlc(OpusDecInst* inst, int16_t* decoded, int16_t numberOfLostFrames) {
  if (inst == NULL) {
    return -1;
  }
  int request = numberOfLostFrames * inst->prev_decoded_samples;
  if (request > kTavixRtcOpusMaxFrameSamples) {
    request = kTavixRtcOpusMaxFrameSamples;
  }
  /* A null payload of length 0 is how libopus is told that a packet was lost. */
  int res = opus_decode(inst->decoder, NULL, 0, decoded, request, 0);
  return res < 1 ? -1 : res;
}

int TavixRtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded, int16_t encodedBytes,
                        int16_t* decoded, int16_t* audioType) {
  if (inst == NULL) {
    return -1;
  }
  int res;
  if (encoded == NULL && encodedBytes > 0) {
    return -1; /* the library would take a missing payload for a lost one */
  }
  if (encodedBytes == 0) {
    res = TavixRtcOpus_DecodePlc(inst, decoded, 1);
    *audioType = SpeechTypeOf(inst, 0);
  } else {
    res = DecodeNative(inst, encoded, encodedBytes, kTavixRtcOpusMaxFrameSamples, decoded,
                       audioType, 0);
  }
  if (res < 0) {
    return -1;
  }
  inst->prev_decoded_samples = res;
  return res;
}

/* Recovers the frame before this packet, so it has to run before the packet itself is decoded
   normally. Returns 0 when there is no redundancy, leaving the caller to conceal instead. */
int TavixRtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded, int16_t encodedBytes,
                           int16_t* decoded, int16_t* audioType) {
  if (inst == NULL) {
    return -1;
  }
  if (!TavixRtcOpus_PacketHasFec(encoded, encodedBytes)) {
    return 0;
  }
  /* The decoder must be asked for exactly the missing duration, counted at its
   * own rate: the FEC data covers one frame of this packet's duration. */
  int missing = opus_packet_get_samples_per_frame(encoded, inst->sample_rate);
  if (missing < 1 || missing > kTavixRtcOpusMaxFrameSamples) {
    return -1;
  }
  return DecodeNative(inst, encoded, encodedBytes, missing, decoded, audioType, 1);
}

/* Reads the redundancy flag directly from the first SILK byte. Per channel, that byte starts with
   one voice-activity bit per SILK frame, followed by the flag, which is why k is the frame count
   plus one. */
int TavixRtcOpus_PacketHasFec(const uint8_t* payload, int32_t payloadLengthBytes) {
  if (payload == NULL || payloadLengthBytes < 1 || (payload[0] & 0x80)) {
    return 0; /* nothing, or a CELT-only configuration */
  }
  int ms = opus_packet_get_samples_per_frame(payload, 48000) / 48;
  if (ms < 10) {
    ms = 10;
  }
  int k; /* SILK frames per Opus frame, plus one */
  switch (ms) {
    case 10:
    case 20:
      k = 2;
      break;
    case 40:
      k = 3;
      break;
    case 60:
      k = 4;
      break;
    default:
      return 0;
  }
  unsigned char toc;
  /* An Opus packet holds at most 48 frames, 120 ms of 2.5 ms each. */
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  int offset;
  /* The size test also guarantees that the byte read below exists, since a frame may be empty. */
  if (opus_packet_parse(payload, payloadLengthBytes, &toc, frames, sizes, &offset) < 1 ||
      sizes[0] < 2) {
    return 0;
  }
  int channels = opus_packet_get_nb_channels(payload);
  for (int n = 0; n < channels; n++) {
    /* At 20 ms k is 2, so the masks are 0x40 for the first channel and 0x10 for the second. The
       largest case, 60 ms stereo, ends at 0x01, still within this byte. */
    if (frames[0][0] & (0x80 >> ((n + 1) * k - 1))) {
      return 1;
    }
  }
  return 0;
}

/* Counts at 48 kHz whatever the decoder's rate; 0 means unknown. */
int TavixRtcOpus_DurationEst(OpusDecInst* inst, const uint8_t* payload, int32_t payloadLengthBytes) {
  (void)inst;
  if (payload == NULL) {
    return 0;
  }
  int frames = opus_packet_get_nb_frames(payload, payloadLengthBytes);
  if (frames < 0) {
    return 0;
  }
  int samples = frames * opus_packet_get_samples_per_frame(payload, 48000);
  /* The limits are 2.5 ms and 120 ms at 48 kHz. */
  return (samples < 120 || samples > 5760) ? 0 : samples;
}

/* Redundancy covers a single frame, not the whole packet: with three 20 ms frames this gives 960
   where the full duration is 2880. */
int TavixRtcOpus_FecDurationEst(const uint8_t* payload, int32_t payloadLengthBytes) {
  if (!TavixRtcOpus_PacketHasFec(payload, payloadLengthBytes)) {
    return 0;
  }
  int samples = opus_packet_get_samples_per_frame(payload, 48000);
  /* The lower limit is 10 ms, the shortest SILK frame. */
  return (samples < 480 || samples > 5760) ? 0 : samples;
}
