/*
 * Creates the encoder and decoder instances, derives their core settings and frame layout from the
 * sample rate, and moves payload bytes in and out of the bit buffer. The split-band functions do
 * the signal work on that buffer. The buffer is refilled for each frame, but core and split carry
 * history from one frame to the next, so frames must be passed in stream order.
 */
#include "speech_codecs/zube/zube_codec.h"

#include <stdlib.h>
#include <string.h>

/* Mode -> core complexity; warping is on in every mode but 0. */
static const int32_t kModeComplexity[4] = {0, 0, 1, 2};

ZUBE_EncoderInstance *ZUBE_Encoder_Init(const ZUBE_EncoderConfig *config) {
  if (!config || config->mode < 0 || config->mode >= 4) return NULL;
  if (config->sample_rate != 16000 && config->sample_rate != 32000) return NULL;
  /* Zeroed memory gives the filter histories a silent start. */
  ZUBE_EncoderInstance *inst = (ZUBE_EncoderInstance *)calloc(1, sizeof(*inst));
  if (!inst) return NULL;
  /* The core initialiser receives the control struct first; the fields set below then override
     whatever it left in them. */
  inst->core = spsk_encoder_init(&inst->control);
  if (!inst->core || ZUBE_bits_init(&inst->bits) != 0) {
    /* If the core failed, the bit buffer was not allocated; if the buffer failed, there is nothing
       in it to free. A null core is fine here, as the call ends in free. */
    spsk_EncState_Uninit(inst->core);
    free(inst);
    return NULL;
  }
  const int32_t fs = config->sample_rate;
  /* The core codes the low band, which has half the samples of the full signal. */
  const int32_t core_fs = fs == 32000 ? 16000 : 8000;
  ZUBE_SDK_EncControl *c = &inst->control;
  c->API_sampleRate = core_fs;
  c->maxInternalSampleRate = core_fs;
  c->packetSize = core_fs / 50;
  c->packetLossPercentage = 0;
  c->useInBandFEC = 0;
  c->useDTX = config->dtx != 0;
  c->complexity = kModeComplexity[config->mode];
  /* The high band costs 12 LSP bits and four 5-bit gains, 32 bits in each of 50 frames a second,
     or 1600 bit/s. The core gets the rest: 24000 leaves 22400. */
  c->bitRate = config->bit_rate - 1600 > 0 ? config->bit_rate - 1600 : 0;
  c->warping_switch = config->mode != 0;
  spsk_EncState *s = &inst->split;
  s->first_frame = 1;
  s->lpc_order = SPSK_HB_ORDER;
  /* At 32000 Hz this gives 640 samples per frame, 320 per band and 80 per sub-frame.
     spsk_encode_process refuses a layout whose parts do not add up. */
  s->frame_length = fs / 50;
  s->band_length = fs / 100;
  s->subfr_length = fs / 400;
  return inst;
}

int ZUBE_Encoder_SetPar(ZUBE_EncoderInstance *inst, int id, int32_t value) {
  if (!inst) return -1;
  ZUBE_SDK_EncControl *c = &inst->control;
  spsk_EncState *s = &inst->split;
  switch (id) {
    case 1: c->API_sampleRate = value; return 0;
    /* Zero picks the API rate, capped at 24000. */
    case 2: c->maxInternalSampleRate = value != 0 ? value : (c->API_sampleRate < 24000 ? c->API_sampleRate : 24000); return 0;
    /* Milliseconds become samples at the current API rate, 20 at 16000 giving 320, so id 1 has to
       be set before this one. */
    case 3: c->packetSize = (int32_t)((int64_t)value * c->API_sampleRate / 1000); return 0;
    case 4: c->packetLossPercentage = value; return 0;
    case 5: c->useInBandFEC = value; return 0;
    case 6: c->useDTX = value != 0; return 0;
    case 7: c->complexity = value; return 0;
    /* This is the core's own rate: the 1600 bit/s that ZUBE_Encoder_Init takes off for the high
       band are not deducted here. */
    case 8: c->bitRate = value < 0 ? 0 : value; return 0;
    case 9: c->warping_switch = value; return 0;
    case 10: s->first_frame = value; return 0;
    /* The frame layout sizes the split band's buffers: it stays as made. */
    case 11: return value == s->lpc_order ? 0 : -1;
    case 12: return value == s->frame_length ? 0 : -1;
    case 13: return value == s->band_length ? 0 : -1;
    case 14: return value == s->subfr_length ? 0 : -1;
    default: return -1;
  }
}

int ZUBE_Encoder_GetPar(ZUBE_EncoderInstance *inst, int id, int32_t *value) {
  (void)inst;
  (void)id;
  (void)value;
  return 0;
}

int ZUBE_Encoder_Encode(ZUBE_EncoderInstance *inst, const int16_t *samples, uint8_t *payload, int max_bytes,
                        int16_t *refresh) {
  if (!inst || !samples || !payload || !refresh) return -1;
  if (spsk_encode_process(inst->core, samples, &inst->bits, &inst->control, &inst->split, refresh) < 0) return -1;
  /* Padded before the size check so that the check sees the final length. ZUBE_bits_write then
     finds a byte boundary and adds nothing. A refused payload has still advanced the encoder's
     history. */
  ZUBE_bits_insert_terminator(&inst->bits);
  /* A cut payload would decode as another frame: refuse it whole. */
  if ((inst->bits.nbBits + 7) / 8 > max_bytes) return -1;
  return ZUBE_bits_write(&inst->bits, payload, max_bytes);
}

int ZUBE_Encoder_Uninit(ZUBE_EncoderInstance *inst) {
  if (!inst) return -1;
  spsk_EncState_Uninit(inst->core);
  ZUBE_bits_destroy(&inst->bits);
  free(inst);
  return 0;
}

ZUBE_DecoderInstance *ZUBE_Decoder_Init(const ZUBE_DecoderConfig *config) {
  /* Frames of up to 20 ms at 32 kHz: the caller's room is sized for that. */
  if (!config || config->sample_rate < 0 || config->sample_rate > 32000) return NULL;
  ZUBE_DecoderInstance *inst = (ZUBE_DecoderInstance *)calloc(1, sizeof(*inst));
  if (!inst) return NULL;
  inst->core = spsk_decoder_init();
  if (!inst->core || ZUBE_bits_init(&inst->bits) != 0) {
    spsk_DecState_Uninit(inst->core);
    free(inst);
    return NULL;
  }
  const int32_t fs = config->sample_rate;
  inst->control.API_sampleRate = fs == 32000 ? 16000 : 8000;
  /* One 20 ms frame per payload, matching what the encoder makes. */
  inst->control.framesPerPacket = 1;
  spsk_DecState *s = &inst->split;
  s->first_frame = 1;
  s->lpc_order = SPSK_HB_ORDER;
  s->frame_length = fs / 50;
  s->core_samples = fs / 100;
  s->subfr_length = fs / 400;
  return inst;
}

int ZUBE_Decoder_SetPar(ZUBE_DecoderInstance *inst, int id, int32_t value) {
  if (!inst) return -1;
  spsk_DecState *s = &inst->split;
  switch (id) {
    case 1: inst->control.API_sampleRate = value; return 0;
    case 2: inst->control.framesPerPacket = value; return 0;
    case 3: s->first_frame = value; return 0;
    /* The frame layout sizes the caller's output: it stays as made. */
    case 4: return value == s->lpc_order ? 0 : -1;
    case 5: return value == s->frame_length ? 0 : -1;
    /* spsk_decode_process overwrites the low 16 bits with the core's sample count on every frame. */
    case 6: s->core_samples = value; return 0;
    case 7: return value == s->subfr_length ? 0 : -1;
    default: return -1;
  }
}

int ZUBE_Decoder_GetPar(ZUBE_DecoderInstance *inst, int id, int32_t *value) {
  (void)inst;
  (void)id;
  (void)value;
  return 0;
}

int ZUBE_Decoder_Decode(ZUBE_DecoderInstance *inst, int16_t *samples, int16_t *count, const uint8_t *payload,
                        int length, int lost) {
  if (!inst || !samples || !count) return -1;
  /* Puts the cursor back at bit 0 and clears the overflow flag left by an earlier payload. */
  ZUBE_bits_reset(&inst->bits);
  /* Past 1254 bytes a payload is not ours: nothing is written, the caller
   * conceals. */
  if (length < 1 || length > SPSK_MAX_PAYLOAD || !payload) return -1;
  /* The length check above keeps this inside the packer's 2000-byte buffer. */
  memcpy(inst->bits.chars, payload, (size_t)length);
  inst->bits.nbBits = 8 * length;
  const int ret = spsk_decode_process(inst->core, &inst->bits, samples, &inst->control, &inst->split, lost);
  *count = (int16_t)inst->split.frame_length;
  return ret;
}

int ZUBE_Decoder_Uninit(ZUBE_DecoderInstance *inst) {
  if (!inst) return -1;
  spsk_DecState_Uninit(inst->core);
  /* The byte buffer hangs off the instance, so it goes before the instance itself. */
  ZUBE_bits_destroy(&inst->bits);
  free(inst);
  return 0;
}
