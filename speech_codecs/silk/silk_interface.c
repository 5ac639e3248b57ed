/*
 * Wraps the SILK kit's encoder and decoder in heap handles, each owning a kit state block and the
 * control record passed with every coding call. Creation sizes, allocates and initialises the
 * state, so a handle is ready as soon as it is returned. Encoding also remembers where the
 * payload's redundant copy belongs, for a later query. Decoding drains all frames of a packet
 * within one call.
 */
#include "speech_codecs/silk/silk_interface.h"

#include <stdlib.h>
#include <string.h>

#include "speech_codecs/common/version_text.h"
#include "platform/silk/SKP_Silk_SDK_API.h"

struct SILK_encinst_t_ {
  void *state;
  SKP_SILK_SDK_EncControlStruct control;
  int lbr_offset; /* of the last payload */
};

struct SILK_decinst_t_ {
  void *state;
  SKP_SILK_SDK_DecControlStruct control;
};

int TavixRtcSilk_CreateEncoder(SILK_encinst_t **inst, int sample_rate, int bit_rate) {
  if (!inst) return -1;
  *inst = (SILK_encinst_t *)calloc(1, sizeof(SILK_encinst_t));
  if (!*inst) return -1;
  int32_t size = 0;
  /* The order matters: the size must be known before malloc, and the state must exist before the
     kit initialises it. If an early step fails, state is still null from calloc and freeing it
     does nothing. */
  if (SKP_Silk_SDK_Get_Encoder_Size(&size) != 0 || size <= 0 || !((*inst)->state = malloc((size_t)size)) ||
      SKP_Silk_SDK_InitEncoder((*inst)->state, &(*inst)->control) != 0) {
    /* The caller drops its handle on -1: nothing may be left behind. */
    free((*inst)->state);
    free(*inst);
    *inst = NULL;
    return -1;
  }
  SKP_SILK_SDK_EncControlStruct *c = &(*inst)->control;
  c->API_sampleRate = sample_rate;
  c->maxInternalSampleRate = sample_rate;
  /* 20 ms in samples, for example 16000 / 1000 * 20 = 320. Dividing first drops any part of the
     rate below 1000 Hz. */
  c->packetSize = sample_rate / 1000 * 20;
  c->bitRate = bit_rate;
  c->complexity = 2;
  return 0;
}

int TavixRtcSilk_EncoderInit(SILK_encinst_t *inst) {
  (void)inst;
  return 0;
}

int TavixRtcSilk_Encode(SILK_encinst_t *inst, const int16_t *samples, int count, int max_bytes,
                        uint16_t *primary_length, uint8_t *payload) {
  if (!inst || !samples || !payload) return -1;
  /* Goes in as the room in payload and comes back as the bytes written. Clamping comes before the
     cast, which would otherwise wrap large sizes. */
  int16_t nbytes = (int16_t)(max_bytes > 32767 ? 32767 : max_bytes < 0 ? 0 : max_bytes);
  int16_t primary = 0;
  if (SKP_Silk_SDK_Encode(inst->state, &inst->control, samples, count, payload, &nbytes, &primary) != 0) return -1;
  if (primary_length) *primary_length = (uint16_t)primary;
  /* Bytes beyond the primary packet are the redundant copy: a total of 120 with a primary of 80
     leaves 40. A failed encode returns earlier and keeps the previous offset. */
  inst->lbr_offset = nbytes > primary ? SKP_Silk_SDK_get_LBRR_offset(payload, primary) : 0;
  return nbytes;
}

int TavixRtcSilk_FreeEncoder(SILK_encinst_t *inst) {
  if (!inst) return -1;
  free(inst->state);
  free(inst);
  return 0;
}

int TavixRtcSilk_LbrOffset(const SILK_encinst_t *inst) { return inst ? inst->lbr_offset : 0; }

const int32_t *TavixRtcSilk_EncoderSettings(const SILK_encinst_t *inst) {
  /* Points into the handle, so it must not be used after TavixRtcSilk_FreeEncoder. */
  return inst ? &inst->control.API_sampleRate : NULL;
}

int TavixRtcSilk_CreateDecoder(SILK_decinst_t **inst, int sample_rate) {
  if (!inst) return -1;
  *inst = (SILK_decinst_t *)calloc(1, sizeof(SILK_decinst_t));
  if (!*inst) return -1;
  int32_t size = 0;
  if (SKP_Silk_SDK_Get_Decoder_Size(&size) != 0 || size <= 0 || !((*inst)->state = malloc((size_t)size)) ||
      SKP_Silk_SDK_InitDecoder((*inst)->state) != 0) {
    free((*inst)->state);
    free(*inst);
    *inst = NULL;
    return -1;
  }
  memset(&(*inst)->control, 0, sizeof((*inst)->control));
  (*inst)->control.API_sampleRate = sample_rate;
  return 0;
}

int TavixRtcSilk_DecoderInit(SILK_decinst_t *inst) {
  (void)inst;
  return 0;
}

int TavixRtcSilk_Decode(SILK_decinst_t *inst, const uint8_t *payload, int length, int16_t *samples,
                        int16_t *speech_type) {
  if (speech_type) *speech_type = 0;
  if (!inst || !samples) return -1;
  if (length < 0 || length > 32767 || (length > 0 && !payload)) return -1;
  int total = 0;
  for (int frame = 0; frame < TAVIX_SILK_MAX_FRAMES_PER_DECODE; frame++) {
    int16_t n = 0;
    /* Frames are appended back to back, so samples needs room for five of them. An error on a
       later frame returns -1 although earlier frames are already written. */
    if (SKP_Silk_SDK_Decode(inst->state, &inst->control, 0, payload, length, samples + total, &n) != 0) return -1;
    total += n;
    /* The kit walks the packet's frames one call at a time: take them all
     * now, or the next payload would get this one's pending frame. */
    if (!inst->control.moreInternalDecoderFrames) break;
  }
  return total;
}

int TavixRtcSilk_DecodePLC(SILK_decinst_t *inst, int16_t *samples, int frames) {
  (void)frames;
  if (!inst || !samples) return -1;
  int16_t n = 0;
  if (SKP_Silk_SDK_Decode(inst->state, &inst->control, 1, NULL, 0, samples, &n) != 0) return -1;
  return n;
}

int TavixRtcSilk_FreeDecoder(SILK_decinst_t *inst) {
  if (!inst) return -1;
  free(inst->state);
  free(inst);
  return 0;
}

int TavixRtcSilk_Version(char *buffer, int size) {
  /* Clamped before narrowing: a size of 70000 would otherwise wrap to 4464. */
  return TavixRtcCodec_CopyVersion("1.0.9\n", buffer, (int16_t)(size > 32767 ? 32767 : size < 0 ? 0 : size));
}
