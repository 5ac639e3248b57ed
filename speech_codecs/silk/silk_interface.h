/* The SILK adapter over the platform's SILK kit. */
#ifndef SPEECH_CODECS_SILK_SILK_INTERFACE_H_
#define SPEECH_CODECS_SILK_SILK_INTERFACE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SILK_encinst_t_ SILK_encinst_t;
typedef struct SILK_decinst_t_ SILK_decinst_t;

/* Frames one decode call gives at most (a packet of the kit). */
#define TAVIX_SILK_MAX_FRAMES_PER_DECODE 5

/* 0, or -1 with *inst null (no memory, or the kit refused). */
int TavixRtcSilk_CreateEncoder(SILK_encinst_t **inst, int sample_rate, int bit_rate);
int TavixRtcSilk_EncoderInit(SILK_encinst_t *inst);
/* Total payload bytes (0 in DTX), -1 on a kit error. *primary_length is the
 * packet before an appended redundant copy of an earlier frame. */
int TavixRtcSilk_Encode(SILK_encinst_t *inst, const int16_t *samples, int count, int max_bytes,
                        uint16_t *primary_length, uint8_t *payload);
int TavixRtcSilk_FreeEncoder(SILK_encinst_t *inst);

int TavixRtcSilk_CreateDecoder(SILK_decinst_t **inst, int sample_rate);
int TavixRtcSilk_DecoderInit(SILK_decinst_t *inst);
/* Every frame of the packet (at most 5 frames): samples written, or -1. */
int TavixRtcSilk_Decode(SILK_decinst_t *inst, const uint8_t *payload, int length, int16_t *samples,
                        int16_t *speech_type);
/* One concealed frame whatever the frame count: samples, or -1. */
int TavixRtcSilk_DecodePLC(SILK_decinst_t *inst, int16_t *samples, int frames);
int TavixRtcSilk_FreeDecoder(SILK_decinst_t *inst);
int TavixRtcSilk_Version(char *buffer, int size);

/* Frames back (1 or 2) of the redundant copy the last payload carried; 0
 * when it carried none. */
int TavixRtcSilk_LbrOffset(const SILK_encinst_t *inst);

/* The kit's control record of an encoder (for tests): its eight fields. */
const int32_t *TavixRtcSilk_EncoderSettings(const SILK_encinst_t *inst);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_SILK_SILK_INTERFACE_H_ */
