/* The public interface of the ZUBE core codec: the low-band encoder and
 * decoder as instances in caller-owned memory, with their control records,
 * and the inspection of core packets. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_SDK_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_SDK_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_decoder.h"
#include "speech_codecs/zube/core/zube_payload.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encoder settings, handed to every encode call and filled by a query. */
typedef struct {
  int32_t API_sampleRate;        /* Hz: 8000, 12000, 16000, 24000, 32000, 44100, 48000 */
  int32_t maxInternalSampleRate; /* Hz: 8000, 12000, 16000, 24000 */
  int32_t packetSize;            /* samples at the API rate: 20..100 ms in steps of 20 */
  int32_t bitRate;               /* bit/s, taken within 5000..100000 */
  int32_t packetLossPercentage;  /* 0..100 */
  int32_t complexity;            /* 0, 1, 2 */
  int32_t warping_switch;        /* frequency warping at complexity 0 */
  int32_t useInBandFEC;          /* 0, 1 */
  int32_t useDTX;                /* 0, 1 */
} ZUBE_SDK_EncControl;

/* Size in bytes of the memory an encoder instance needs; returns 0. */
int ZUBE_SDK_Get_Encoder_Size(int32_t *encSizeBytes);

/* Initialises the encoder in encState (ZUBE_SDK_Get_Encoder_Size bytes,
 * suitably aligned) and reports its settings as ZUBE_SDK_QueryEncoder. */
int ZUBE_SDK_InitEncoder(void *encState, ZUBE_SDK_EncControl *encStatus);

/* The encoder's current settings; the warping switch is left as it was. */
int ZUBE_SDK_QueryEncoder(const void *encState, ZUBE_SDK_EncControl *encStatus);

/* Encodes nSamplesIn samples at the API rate (whole 10 ms blocks, at most
 * one packet). *nBytesOut is the payload capacity in and the payload length
 * out (0 while a packet is incomplete and in DTX). *refresh is 1 on the
 * frame that ends a long DTX run. Returns 0 or a negative code. */
int ZUBE_SDK_Encode(void *encState, const ZUBE_SDK_EncControl *encControl, const int16_t *samplesIn, int nSamplesIn,
                    uint8_t *outData, int16_t *nBytesOut, int16_t *refresh);

/* Bytes of the last packet made before an appended LBRR copy (0 when the
 * last call made no packet). */
int ZUBE_SDK_get_primary_length(const void *encState);

/* 1 keeps the internal rate at min(API rate, maximum internal rate) whatever
 * the bit rate (no bandwidth switching); 0 lets it follow the rate. */
void ZUBE_SDK_pin_internal_rate(void *encState, int pin);

/* "1.0.8" */
const char *ZUBE_SDK_get_version(void);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_SDK_H_ */
