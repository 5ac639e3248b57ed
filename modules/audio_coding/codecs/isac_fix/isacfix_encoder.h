/* The fixed-point encoder's frame: 10 ms calls into 30 ms blocks and 30 or
 * 60 ms packets, the payload limit with its one rate reduction, padding of
 * channel-adaptive payloads, and the re-encoding of the stored packet. */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_ENCODER_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_ENCODER_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/isac_fix/isacfix_bwe.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kIsacfixErrPayloadTooLong = 6450 };

typedef struct IsacfixEncoderCore {
  int16_t buffer_index;
  int16_t current_frame_samples;
  int16_t input[480];
  int16_t frame_number;
  int16_t bottleneck;
  int16_t max_delay;
  int16_t new_frame_length;
  int16_t s2nr;
  uint16_t padding_seed;
  IsacfixSaveEncData* store;  /* the last completed packet, or null */
  IsacfixSaveEncData working; /* the packet in progress */
  int16_t payload_limit30;
  int16_t payload_limit60;
  int16_t enforce_frame_size;
  IsacfixBitWriter writer;
  IsacfixMaskFiltState masking;
  IsacfixPreFilterBank prefilter;
  IsacfixPitchFilterState pitch_pre;
  IsacfixPitchAnalysisState pitch_analysis;
  IsacfixRateModel rate_model;
  /* Rate reduction: the unquantised gains and the coder before them. */
  int32_t saved_gains[12];
  IsacfixTranscodeState transcode;
} IsacfixEncoderCore;

/* frame_samples 480 or 960; payload limits in bytes. */
void TavixRtcIsacfix_InitEncoderCore(IsacfixEncoderCore* e, int16_t frame_samples,
                                     IsacfixSaveEncData* store);
/* 160 samples. Returns 0 while the packet is incomplete, its length in
 * bytes when complete, or a negative error. */
int TavixRtcIsacfix_EncodeImpl(const int16_t* in, IsacfixEncoderCore* e, IsacfixBweState* bwe,
                               int16_t coding_mode);
/* Codes the stored packet again. Returns its length, -1 without a store,
 * -6240 for an index outside 0..23, or a coder error. */
int TavixRtcIsacfix_EncodeStoredData(IsacfixEncoderCore* e, int bw_index, float scale);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_ENCODER_H_ */
