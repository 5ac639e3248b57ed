/* The ZUBE adapter the audio coding module and the jitter buffer call: an
 * encoder or decoder behind an 8-byte box. */
#ifndef SPEECH_CODECS_ZUBE_ZUBE_ADAPTER_H_
#define SPEECH_CODECS_ZUBE_ZUBE_ADAPTER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUBE_encinst_t_ ZUBE_encinst_t;
typedef struct ZUBE_decinst_t_ ZUBE_decinst_t;

/* Sample rate 16000 or 32000; low_complexity selects mode 1 (else 3). The
 * rates ride as int: 40000 bit/s must not turn negative. 0 or -1 (box
 * cleared). DTX starts off; TavixRtcZube_EncoderInit sets it. */
int TavixRtcZube_CreateEncoder(ZUBE_encinst_t **inst, int sample_rate, int bit_rate, int low_complexity);
int TavixRtcZube_EncoderInit(ZUBE_encinst_t *inst, int dtx);
/* One 20 ms frame (count = rate / 50): payload bytes (0 in DTX), -1 on an
 * error. *refresh is 1 on the frame that ends a long DTX run. */
int TavixRtcZube_Encode(ZUBE_encinst_t *inst, const int16_t *samples, int count, int ignored, uint8_t *payload,
                        int16_t *refresh);
int TavixRtcZube_FreeEncoder(ZUBE_encinst_t *inst);

int TavixRtcZube_CreateDecoder(ZUBE_decinst_t **inst, int sample_rate);
int TavixRtcZube_DecoderInit(ZUBE_decinst_t *inst);
/* Samples written: 0 for an empty payload, a concealed frame for 1..4
 * bytes, -1 for a payload that cannot be ours (above 1254 bytes) or a null
 * handle. */
int TavixRtcZube_Decode(ZUBE_decinst_t *inst, const uint8_t *payload, int length, int16_t *samples,
                        int16_t *speech_type);
/* One concealed frame. */
int TavixRtcZube_DecodePlc(ZUBE_decinst_t *inst, int16_t *samples);
int TavixRtcZube_FreeDecoder(ZUBE_decinst_t *inst);
/* "1.0.0\n" when it fits (length 6 < size): 0; else -1, buffer untouched. */
int TavixRtcZube_Version(char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_ZUBE_ADAPTER_H_ */
