/*
 * Wraps the encoder and decoder instances in one-pointer handles and turns their results into byte
 * counts, sample counts or -1. Create builds the inner instance and Free releases it before the
 * handle. Received payloads and concealment both go through ZUBE_Decoder_Decode and differ in the
 * lost flag, so they advance the same decoder history.
 */
#include "speech_codecs/zube/zube_adapter.h"

#include <stdlib.h>
#include <string.h>

#include "speech_codecs/common/version_text.h"
#include "speech_codecs/zube/zube_codec.h"

struct ZUBE_encinst_t_ {
  ZUBE_EncoderInstance *enc;
};
struct ZUBE_decinst_t_ {
  ZUBE_DecoderInstance *dec;
};

int TavixRtcZube_CreateEncoder(ZUBE_encinst_t **inst, int sample_rate, int bit_rate, int low_complexity) {
  if (!inst) return -1;
  *inst = (ZUBE_encinst_t *)malloc(sizeof(ZUBE_encinst_t));
  if (!*inst) return -1;
  const ZUBE_EncoderConfig config = {low_complexity ? 1 : 3, bit_rate, sample_rate, 0};
  (*inst)->enc = ZUBE_Encoder_Init(&config);
  if (!(*inst)->enc) {
    free(*inst);
    *inst = NULL;
    return -1;
  }
  return 0;
}

int TavixRtcZube_EncoderInit(ZUBE_encinst_t *inst, int dtx) {
  if (!inst) return -1;
  /* Parameter 6 is the DTX switch; the rest of the encoder's state stays as it is. */
  return ZUBE_Encoder_SetPar(inst->enc, 6, dtx);
}

int TavixRtcZube_Encode(ZUBE_encinst_t *inst, const int16_t *samples, int count, int ignored, uint8_t *payload,
                        int16_t *refresh) {
  (void)ignored;
  if (!inst || !samples || !payload || !refresh) return -1;
  /* The encoder reads one whole frame. */
  if (count != inst->enc->split.frame_length) return -1;
  /* The limit is the size of the raw frame, so payload needs room for 2 * count bytes: 640 for 320
     samples. */
  return ZUBE_Encoder_Encode(inst->enc, samples, payload, 2 * count, refresh);
}

int TavixRtcZube_FreeEncoder(ZUBE_encinst_t *inst) {
  if (!inst) return -1;
  ZUBE_Encoder_Uninit(inst->enc);
  free(inst);
  return 0;
}

int TavixRtcZube_CreateDecoder(ZUBE_decinst_t **inst, int sample_rate) {
  if (!inst) return -1;
  *inst = (ZUBE_decinst_t *)malloc(sizeof(ZUBE_decinst_t));
  if (!*inst) return -1;
  const ZUBE_DecoderConfig config = {0, sample_rate};
  (*inst)->dec = ZUBE_Decoder_Init(&config);
  if (!(*inst)->dec) {
    free(*inst);
    *inst = NULL;
    return -1;
  }
  return 0;
}

int TavixRtcZube_DecoderInit(ZUBE_decinst_t *inst) {
  (void)inst;
  /* The decoder is ready once created, so its history is left alone here. */
  return 0;
}

int TavixRtcZube_Decode(ZUBE_decinst_t *inst, const uint8_t *payload, int length, int16_t *samples,
                        int16_t *speech_type) {
  if (speech_type) *speech_type = 0;
  if (!inst || !samples) return -1;
  /* An empty payload returns before the decoder is called, so its history does not advance. */
  if (length <= 0) return 0;
  if (!payload || length > SPSK_MAX_PAYLOAD) return -1;
  int16_t count = 0;
  if (ZUBE_Decoder_Decode(inst->dec, samples, &count, payload, length, 0) != 0) return -1;
  return count < -1 ? -1 : count;
}

int TavixRtcZube_DecodePlc(ZUBE_decinst_t *inst, int16_t *samples) {
  if (!inst || !samples) return -1;
  /* ZUBE_Decoder_Decode refuses a null or empty payload, so one dummy byte stands in. It is too
     short to hold a core frame and is not decoded as speech. */
  static const uint8_t kLost[1] = {0};
  int16_t count = 0;
  if (ZUBE_Decoder_Decode(inst->dec, samples, &count, kLost, 1, 1) != 0) return -1;
  return count;
}

int TavixRtcZube_FreeDecoder(ZUBE_decinst_t *inst) {
  if (!inst) return -1;
  ZUBE_Decoder_Uninit(inst->dec);
  free(inst);
  return 0;
}

int TavixRtcZube_Version(char *buffer, int size) {
  /* Clamped before the cast, because 40000 would turn negative as an int16_t. */
  return TavixRtcCodec_CopyVersion("1.0.0\n", buffer, (int16_t)(size > 32767 ? 32767 : size < 0 ? 0 : size));
}
