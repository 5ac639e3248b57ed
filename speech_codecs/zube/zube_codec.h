/* The ZUBE codec interface: split-band encoder and decoder instances with
 * numbered parameters, at 16000 Hz ("ZUBE", core at 8000 Hz) or 32000 Hz
 * ("QELT", core at 16000 Hz), one 20 ms frame per call. */
#ifndef SPEECH_CODECS_ZUBE_ZUBE_CODEC_H_
#define SPEECH_CODECS_ZUBE_ZUBE_CODEC_H_

#include <stdint.h>

#include "speech_codecs/zube/zube_splitband.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  void *core;
  ZUBE_SDK_EncControl control;
  spsk_EncState split;
  ZUBE_Bits bits;
} ZUBE_EncoderInstance;

typedef struct {
  void *core;
  ZUBE_SDK_DecControl control;
  spsk_DecState split;
  ZUBE_Bits bits;
} ZUBE_DecoderInstance;

/* {mode 0..3, bit rate, sample rate 16000 or 32000, DTX switch} */
typedef struct {
  int32_t mode;
  int32_t bit_rate;
  int32_t sample_rate;
  int32_t dtx;
} ZUBE_EncoderConfig;

/* {ignored, sample rate}: 32000 runs the core at 16000, any other rate at
 * 8000; frames are rate / 50 samples. */
typedef struct {
  int32_t unused;
  int32_t sample_rate;
} ZUBE_DecoderConfig;

ZUBE_EncoderInstance *ZUBE_Encoder_Init(const ZUBE_EncoderConfig *config);
/* Ids 1..14; 0, or -1 (null instance, unknown id, or a frame layout the
 * instance was not made for). */
int ZUBE_Encoder_SetPar(ZUBE_EncoderInstance *inst, int id, int32_t value);
int ZUBE_Encoder_GetPar(ZUBE_EncoderInstance *inst, int id, int32_t *value);
/* One frame (frame length samples): the payload length, or -1 (null
 * instance, the core refused, or the payload would pass max_bytes; no bytes
 * are written then). */
int ZUBE_Encoder_Encode(ZUBE_EncoderInstance *inst, const int16_t *samples, uint8_t *payload, int max_bytes,
                        int16_t *refresh);
int ZUBE_Encoder_Uninit(ZUBE_EncoderInstance *inst);

ZUBE_DecoderInstance *ZUBE_Decoder_Init(const ZUBE_DecoderConfig *config);
/* Ids 1..7; 0 or -1. */
int ZUBE_Decoder_SetPar(ZUBE_DecoderInstance *inst, int id, int32_t value);
int ZUBE_Decoder_GetPar(ZUBE_DecoderInstance *inst, int id, int32_t *value);
/* One payload of 1..1254 bytes (1..4 bytes, or lost 1: concealed) into
 * frame length samples; 0, or -1 with nothing written. */
int ZUBE_Decoder_Decode(ZUBE_DecoderInstance *inst, int16_t *samples, int16_t *count, const uint8_t *payload,
                        int length, int lost);
int ZUBE_Decoder_Uninit(ZUBE_DecoderInstance *inst);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_ZUBE_CODEC_H_ */
