/* Adapter over the Opus library: discontinuous-transmission bookkeeping,
 * in-band FEC decoding, concealment and packet-duration estimates.
 *
 * Every decode call writes at most kTavixRtcOpusMaxFrameSamples samples per
 * channel, interleaved: the caller's output buffer must hold that many times
 * the channel count. */
#ifndef SPEECH_CODECS_OPUS_OPUS_INTERFACE_H_
#define SPEECH_CODECS_OPUS_OPUS_INTERFACE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kTavixRtcOpusMaxFrameSamples = 5760,  /* 120 ms at 48000 Hz, per channel */
  kTavixRtcOpusMaxEncodeSamples = 2880, /* 60 ms at 48000 Hz, per channel */
};

typedef struct TavixRtcOpusEncInst OpusEncInst;
typedef struct TavixRtcOpusDecInst OpusDecInst;

/* application: 0 voice, 1 audio. 0, or -1 (and *inst null) for a null address,
 * another application, a failed allocation or a rate or channel count the
 * library refuses. */
int16_t TavixRtcOpus_EncoderCreate(OpusEncInst** inst, int32_t sampleRate, int32_t channels,
                                   int32_t application);
int16_t TavixRtcOpus_EncoderFree(OpusEncInst* inst);

/* Encodes `samples` samples per channel. Returns the payload bytes, 0 for a
 * repeated one-byte DTX packet (only the first of a run is sent), or -1 for an
 * error, a null handle or more than 2880 samples. */
int16_t TavixRtcOpus_Encode(OpusEncInst* inst, const int16_t* audioIn, int16_t samples,
                            int16_t lengthEncodedBuffer, uint8_t* encoded);

/* Encoder settings; each returns the library's result (0 for success), or -1
 * for a null handle. */
int16_t TavixRtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate);
int16_t TavixRtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t lossRate);
int16_t TavixRtcOpus_SetMaxPlaybackRate(OpusEncInst* inst, int32_t frequencyHz);
int16_t TavixRtcOpus_EnableFec(OpusEncInst* inst);
int16_t TavixRtcOpus_DisableFec(OpusEncInst* inst);
int16_t TavixRtcOpus_EnableDtx(OpusEncInst* inst);
int16_t TavixRtcOpus_DisableDtx(OpusEncInst* inst);
int16_t TavixRtcOpus_SetComplexity(OpusEncInst* inst, int32_t complexity);

/* 0, or -1 (and *inst null) for a null address, a failed allocation or a rate
 * or channel count the library refuses. */
int16_t TavixRtcOpus_DecoderCreate(OpusDecInst** inst, int32_t sampleRate, int channels);
int16_t TavixRtcOpus_DecoderFree(OpusDecInst* inst);
/* The channel count, or -1 for a null handle. */
int TavixRtcOpus_DecoderChannels(OpusDecInst* inst);
/* Resets the decoder and leaves DTX; 0, or -1. */
int16_t TavixRtcOpus_DecoderInit(OpusDecInst* inst);

/* Decodes one payload (an empty one conceals a frame). Returns samples per
 * channel and sets *audioType to 0 (speech) or 2 (DTX, comfort noise); -1 on
 * error, a null payload with a length among them. */
int TavixRtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded, int16_t encodedBytes,
                        int16_t* decoded, int16_t* audioType);
/* Conceals `numberOfLostFrames` frames of the last decoded length (at most
 * 5760 samples per channel). Samples per channel, or -1. */
int TavixRtcOpus_DecodePlc(OpusDecInst* inst, int16_t* decoded, int16_t numberOfLostFrames);
/* Rebuilds the frame before `encoded` from its FEC data: samples per channel
 * (the packet's frame duration at the decoder's rate), 0 when the packet has
 * no FEC, -1 on error. */
int TavixRtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded, int16_t encodedBytes,
                           int16_t* decoded, int16_t* audioType);

/* 1 when the packet carries FEC data for the frame before it, else 0. */
int TavixRtcOpus_PacketHasFec(const uint8_t* payload, int32_t payloadLengthBytes);
/* Samples at 48000 Hz in the packet, or 0 when it cannot be told. */
int TavixRtcOpus_DurationEst(OpusDecInst* inst, const uint8_t* payload, int32_t payloadLengthBytes);
/* Samples at 48000 Hz of the packet's FEC part, or 0. */
int TavixRtcOpus_FecDurationEst(const uint8_t* payload, int32_t payloadLengthBytes);

#ifdef __cplusplus
}
#endif

#endif
