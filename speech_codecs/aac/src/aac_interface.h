/* Adapter over the AAC encoder and decoder of libavcodec.
 *
 * Encoding: AAC-LC only (the library has no HE-AAC encoder); each payload is
 * one frame behind a 7-byte ADTS header. Decoding: AAC-LC and HE-AAC, from
 * ADTS frames or, with the raw transport, from raw frames described by an
 * AudioSpecificConfig. */
#ifndef SPEECH_CODECS_AAC_SRC_AAC_INTERFACE_H_
#define SPEECH_CODECS_AAC_SRC_AAC_INTERFACE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kTavixRtcAacMaxInputSamples = 4096,   /* per encode call, all channels */
  kTavixRtcAacMaxPayloadBytes = 4096,   /* per decode call */
  kTavixRtcAacMaxFrameSamples = 2048,   /* decoded per channel */
  kTavixRtcAacAdtsHeaderBytes = 7,
  kTavixRtcAacObjectTypeLc = 2,
  kTavixRtcAacObjectTypeHe = 5,
};

typedef struct TavixRtcAacEncInst AACENCInst;
typedef struct TavixRtcAacDecInst AACDECInst;

/* 0, or -1 (and *inst null) when memory or the library's encoder is lacking. */
int16_t TavixRtcFDKAAC_CreateEncoder(AACENCInst** inst, int32_t bitRate);

/* Configures the encoder: object type 2 (AAC-LC), a rate of 16000, 22050,
 * 32000, 44100 or 48000 Hz, channel mode 1 (mono) or 2 (stereo). Returns 0, or
 * -1 for a null handle, a setting the encoder cannot serve (HE-AAC among them)
 * or a library failure; the encoder then refuses to encode until a later
 * init succeeds. */
int16_t TavixRtcFDKAAC_EncoderInit(AACENCInst* inst, int16_t objectType, int32_t sampleRate,
                                   int16_t channelMode);

/* Takes `len` interleaved samples (all channels, at most 4096, whole sample
 * frames) and returns the bytes of the one ADTS frame written, 0 while the
 * encoder has no frame ready, or -1 for an error, an unconfigured encoder or a
 * frame longer than `lengthEncodedBuffer`. */
int16_t TavixRtcFDKAAC_Encode(AACENCInst* inst, const int16_t* input, int16_t len,
                              int16_t lengthEncodedBuffer, uint8_t* encoded);

int16_t TavixRtcFDKAAC_FreeEncoder(AACENCInst* inst);

/* transport: non-zero for ADTS, 0 for raw frames. 0, or -1 (and *inst null). */
int16_t TavixRtcFDKAAC_CreateDecoder(AACDECInst** inst, int16_t transport);

/* Output channels: 1 mixes the stream down to mono; any other count (and the
 * state before init) gives stereo, a mono stream copied to both channels.
 * Returns 0, or -1 for a null handle. */
int16_t TavixRtcFDKAAC_DecoderInit(AACDECInst* inst, int16_t channels);

/* Raw transport: the stream's AudioSpecificConfig. 0, or -1. */
int16_t TavixRtcFDKAAC_DecoderConfigRaw(AACDECInst* inst, const uint8_t* config, int16_t len);

/* Decodes one frame into `decoded`, which holds 2048 samples per output
 * channel. Returns the samples per channel with *speechType set to 0, or -1
 * for a null handle, a payload of 0 or more than 4096 bytes, or a payload the
 * library cannot decode. */
int16_t TavixRtcFDKAAC_Decode(AACDECInst* inst, const uint8_t* encoded, int16_t len,
                              int16_t* decoded, int16_t* speechType);

int16_t TavixRtcFDKAAC_FreeDecoder(AACDECInst* inst);

int16_t TavixRtcFDKAAC_Version(void);

/* 1 when `payload` begins with an ADTS header (sync word and layer 0, either
 * MPEG version), else 0. */
int TavixRtcFDKAAC_IsAdts(const uint8_t* payload, int len);

/* Writes the 7-byte ADTS header of an AAC-LC frame of `frameBytes` bytes
 * (header excluded). Rates other than 16000, 22050, 32000, 44100 and 48000 are
 * marked as 32000. Returns 7, or -1 when the frame is too long for the header. */
int TavixRtcFDKAAC_WriteAdtsHeader(uint8_t* header, int32_t sampleRate, int channels,
                                   int frameBytes);

#ifdef __cplusplus
}
#endif

#endif
