/* The SILK kit's calls: encoder and decoder in caller-owned memory with
 * their control records. On Linux the kit is our ZUBE core run at its API
 * rate (8000 or 16000 Hz), so the streams are ours alone. */
#ifndef PLATFORM_SILK_SKP_SILK_SDK_API_H_
#define PLATFORM_SILK_SKP_SILK_SDK_API_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t API_sampleRate;
  int32_t maxInternalSampleRate;
  int32_t packetSize; /* samples at the API rate */
  int32_t bitRate;
  int32_t packetLossPercentage;
  int32_t complexity;
  int32_t useInBandFEC;
  int32_t useDTX;
} SKP_SILK_SDK_EncControlStruct;

typedef struct {
  int32_t API_sampleRate;
  int32_t frameSize;
  int32_t framesPerPacket;
  int32_t moreInternalDecoderFrames;
  int32_t inBandFECOffset;
} SKP_SILK_SDK_DecControlStruct;

int SKP_Silk_SDK_Get_Encoder_Size(int32_t *encSizeBytes);
/* Initialises the state and reports the kit's settings: FEC 1, loss 10 %,
 * DTX 0 unless the layer was told others. */
int SKP_Silk_SDK_InitEncoder(void *encState, SKP_SILK_SDK_EncControlStruct *encStatus);
int SKP_Silk_SDK_QueryEncoder(const void *encState, SKP_SILK_SDK_EncControlStruct *encStatus);
/* *nBytesOut: room in, payload bytes out; *primaryBytes: the packet before
 * an appended redundant copy of an earlier frame. 0 or a negative code. */
int SKP_Silk_SDK_Encode(void *encState, const SKP_SILK_SDK_EncControlStruct *encControl, const int16_t *samplesIn,
                        int nSamplesIn, uint8_t *outData, int16_t *nBytesOut, int16_t *primaryBytes);

int SKP_Silk_SDK_Get_Decoder_Size(int32_t *decSizeBytes);
int SKP_Silk_SDK_InitDecoder(void *decState);
/* One frame of the packet (or one concealed frame with lostFlag 1). */
int SKP_Silk_SDK_Decode(void *decState, SKP_SILK_SDK_DecControlStruct *decControl, int lostFlag,
                        const uint8_t *inData, int nBytesIn, int16_t *samplesOut, int16_t *nSamplesOut);
/* The copy of the frame lost_offset (1 or 2) packets back that a packet
 * carries; *nLBRRBytes is the room in and the count out (0: none). */
void SKP_Silk_SDK_search_for_LBRR(const uint8_t *inData, int nBytesIn, int lost_offset, uint8_t *LBRRData,
                                  int16_t *nLBRRBytes);
/* How many frames back (1 or 2) the redundant copy behind a packet's primary
 * part lies, from the packet's termination; 0 for none or a corrupt packet. */
int SKP_Silk_SDK_get_LBRR_offset(const uint8_t *primary, int nPrimaryBytes);
const char *SKP_Silk_SDK_get_version(void);

/* What SKP_Silk_SDK_InitEncoder reports from now on (for tests and
 * configurations that want other starting values). */
void SKP_Silk_layer_set_initial_settings(int useInBandFEC, int packetLossPercentage, int useDTX);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_SILK_SKP_SILK_SDK_API_H_ */
