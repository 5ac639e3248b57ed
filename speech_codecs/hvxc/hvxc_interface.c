#include "speech_codecs/hvxc/hvxc_interface.h"

#include <stdlib.h>
#include <string.h>

HvxcEncoderRecord* EncHvxcOpen(void) { return (HvxcEncoderRecord*)calloc(1, sizeof(HvxcEncoderRecord)); }

static int32_t RateMode(int32_t bit_rate) {
  if (bit_rate < 3700) return 0;
  return bit_rate < 4000 ? 2 : 1;
}

int EncHvxcInit(const HvxcEncoderConfig* config, HvxcEncoderRecord* rec, uint8_t* header) {
  if (!rec) return 0;
  if (!config || config->sample_rate / 50 <= 0) return -1;
  memset(rec, 0, sizeof(*rec));
  rec->frame_length = config->sample_rate / 50;
  rec->rate_mode = RateMode(config->bit_rate);
  rec->variable = config->vr_mode != 0;
  rec->delay = config->delay_mode ? 160 : 0;
  rec->layers = config->scalable ? 1 : 0;
  rec->nominal_bits = (int32_t)((int64_t)rec->frame_length * config->bit_rate / config->sample_rate);
  rec->max_bits = rec->nominal_bits;
  rec->min_bits = rec->variable ? 8 : rec->nominal_bits;
  const int enhance = rec->nominal_bits >= 74;
  if (HvxcEncoderInit(&rec->enc, config->delay_mode != 0, rec->variable, enhance) != 0) return -1;
  if (header) {
    *header |= (uint8_t)((rec->variable << 7) | ((rec->rate_mode & 3) << 5) | ((config->extension & 1) << 4));
  }
  rec->initialised = 1;
  return 0;
}

int EncHvxcFrame(HvxcEncoderRecord* rec, const int16_t* samples, uint8_t* payload, int32_t* bytes) {
  if (!rec || !samples || !payload || !bytes || !rec->initialised) return -1;
  HvxcFrameParams p;
  if (IPC_HVXCEncParFrm(&rec->enc, samples, &p) != 0) return -1;
  const int b = rec->nominal_bits;
  /* A scalable stream keeps the enhancement in its own layer; joined, the layers
   * give the same bytes, and the 74-bit form applies only to non-scalable streams. */
  const HvxcPackMode mode = {rec->variable, b >= 74, b >= 74 && b < 80 && !rec->layers};
  uint8_t frame[kHvxcFrameBytes] = {0};
  const int bits = IPC_PackPrm2Bit(&mode, &p, frame);
  const int32_t n = (bits + 7) / 8;
  memcpy(payload, frame, (size_t)n);
  *bytes = n;
  return 0;
}

int EncHvxcFree(HvxcEncoderRecord* rec) {
  free(rec);
  return 0;
}

int TavixRtcHvxc_CreateEncoder(HvxcEncInst** box) {
  if (!box) return -1;
  *box = (HvxcEncInst*)calloc(1, sizeof(HvxcEncInst));
  if (!*box) return -1;
  (*box)->record = EncHvxcOpen();
  if (!(*box)->record) {
    free(*box);
    *box = NULL;
    return -1;
  }
  return 0;
}

int TavixRtcHvxc_EncoderInit(HvxcEncInst* box, int rate) {
  if (!box || !box->record) return -1;
  /* Delay mode 1: the pitch sees one frame ahead, as the decoder expects. */
  const HvxcEncoderConfig config = {8000, rate == 4000 ? 4000 : 2000, 0, 0, 1, 0};
  uint8_t header = rate == 4000 ? 0x20 : 0x00;
  return EncHvxcInit(&config, box->record, &header) == 0 ? 0 : -1;
}

int TavixRtcHvxc_Encode(HvxcEncInst* box, const int16_t* samples, int count, int limit, uint8_t* payload) {
  if (!box || !box->record || !box->record->initialised || !samples || !payload) return -1;
  if (count != 160) return -1;
  const int need = box->record->nominal_bits >= 74 ? kHvxcFrameBytes : 5;
  if (limit < need) return -1;
  int32_t bytes = 0;
  if (EncHvxcFrame(box->record, samples, payload, &bytes) != 0) return -1;
  return (int)bytes;
}

int TavixRtcHvxc_FreeEncoder(HvxcEncInst* box) {
  if (!box) return 0;
  if (box->record) EncHvxcFree(box->record);
  free(box);
  return 0;
}

int TavixRtcHvxc_Version(char* buffer, int size) {
  static const char kVersion[] = "1.0.0\n";
  if (!buffer || (int)(sizeof(kVersion) - 1) >= size) return -1;
  memcpy(buffer, kVersion, sizeof(kVersion));
  return 0;
}
