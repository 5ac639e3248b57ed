/* The kit over the ZUBE core: control records map field by field, with
 * warping off and the internal rate kept at the API rate. */
#include <stdatomic.h>
#include <string.h>

#include "platform/silk/SKP_Silk_SDK_API.h"
#include "speech_codecs/zube/core/zube_decoder.h"
#include "speech_codecs/zube/core/zube_sdk.h"

static atomic_int g_fec = 1;
static atomic_int g_loss = 10;
static atomic_int g_dtx = 0;

void SKP_Silk_layer_set_initial_settings(int useInBandFEC, int packetLossPercentage, int useDTX) {
  atomic_store(&g_fec, useInBandFEC);
  atomic_store(&g_loss, packetLossPercentage);
  atomic_store(&g_dtx, useDTX);
}

int SKP_Silk_SDK_Get_Encoder_Size(int32_t *encSizeBytes) {
  if (!encSizeBytes) return -1;
  return ZUBE_SDK_Get_Encoder_Size(encSizeBytes);
}

static void from_core(SKP_SILK_SDK_EncControlStruct *kit, const ZUBE_SDK_EncControl *core) {
  kit->API_sampleRate = core->API_sampleRate;
  kit->maxInternalSampleRate = core->maxInternalSampleRate;
  kit->packetSize = core->packetSize;
  kit->bitRate = core->bitRate;
  kit->packetLossPercentage = core->packetLossPercentage;
  kit->complexity = core->complexity;
  kit->useInBandFEC = core->useInBandFEC;
  kit->useDTX = core->useDTX;
}

int SKP_Silk_SDK_InitEncoder(void *encState, SKP_SILK_SDK_EncControlStruct *encStatus) {
  if (!encState || !encStatus) return -1;
  ZUBE_SDK_EncControl core;
  memset(&core, 0, sizeof(core));
  const int ret = ZUBE_SDK_InitEncoder(encState, &core);
  ZUBE_SDK_pin_internal_rate(encState, 1);
  from_core(encStatus, &core);
  encStatus->useInBandFEC = atomic_load(&g_fec);
  encStatus->packetLossPercentage = atomic_load(&g_loss);
  encStatus->useDTX = atomic_load(&g_dtx);
  return ret;
}

int SKP_Silk_SDK_QueryEncoder(const void *encState, SKP_SILK_SDK_EncControlStruct *encStatus) {
  if (!encState || !encStatus) return -1;
  ZUBE_SDK_EncControl core;
  memset(&core, 0, sizeof(core));
  ZUBE_SDK_QueryEncoder(encState, &core);
  from_core(encStatus, &core);
  return 0;
}

int SKP_Silk_SDK_Encode(void *encState, const SKP_SILK_SDK_EncControlStruct *encControl, const int16_t *samplesIn,
                        int nSamplesIn, uint8_t *outData, int16_t *nBytesOut, int16_t *primaryBytes) {
  if (!encState || !encControl || !nBytesOut || !outData || (nSamplesIn > 0 && !samplesIn)) return -1;
  if (primaryBytes) *primaryBytes = 0;
  const ZUBE_SDK_EncControl core = {encControl->API_sampleRate,
                                    encControl->maxInternalSampleRate,
                                    encControl->packetSize,
                                    encControl->bitRate,
                                    encControl->packetLossPercentage,
                                    encControl->complexity,
                                    0,
                                    encControl->useInBandFEC,
                                    encControl->useDTX};
  int16_t refresh = 0;
  const int ret = ZUBE_SDK_Encode(encState, &core, samplesIn, nSamplesIn, outData, nBytesOut, &refresh);
  if (ret < 0) {
    *nBytesOut = 0;
    return ret;
  }
  if (primaryBytes) {
    const int primary = ZUBE_SDK_get_primary_length(encState);
    *primaryBytes = (int16_t)(*nBytesOut == 0 ? 0 : primary < *nBytesOut ? primary : *nBytesOut);
  }
  return ret;
}

int SKP_Silk_SDK_Get_Decoder_Size(int32_t *decSizeBytes) {
  if (!decSizeBytes) return -1;
  return ZUBE_SDK_Get_Decoder_Size(decSizeBytes);
}

int SKP_Silk_SDK_InitDecoder(void *decState) {
  if (!decState) return -1;
  return ZUBE_SDK_InitDecoder(decState);
}

int SKP_Silk_SDK_Decode(void *decState, SKP_SILK_SDK_DecControlStruct *decControl, int lostFlag,
                        const uint8_t *inData, int nBytesIn, int16_t *samplesOut, int16_t *nSamplesOut) {
  if (!decState || !decControl || !samplesOut || !nSamplesOut) return -1;
  ZUBE_SDK_DecControl core = {decControl->API_sampleRate, decControl->frameSize, decControl->framesPerPacket,
                              decControl->moreInternalDecoderFrames, decControl->inBandFECOffset};
  const int ret = ZUBE_SDK_Decode(decState, &core, lostFlag, inData, nBytesIn, samplesOut, nSamplesOut);
  decControl->frameSize = core.frameSize;
  decControl->framesPerPacket = core.framesPerPacket;
  decControl->moreInternalDecoderFrames = core.moreInternalDecoderFrames;
  decControl->inBandFECOffset = core.inBandFECOffset;
  return ret;
}

void SKP_Silk_SDK_search_for_LBRR(const uint8_t *inData, int nBytesIn, int lost_offset, uint8_t *LBRRData,
                                  int16_t *nLBRRBytes) {
  if (!nLBRRBytes) return;
  if (!inData || !LBRRData || nBytesIn <= 0 || nBytesIn > 32767) {
    *nLBRRBytes = 0;
    return;
  }
  ZUBE_SDK_search_for_LBRR(inData, (int16_t)nBytesIn, lost_offset, LBRRData, nLBRRBytes);
}

int SKP_Silk_SDK_get_LBRR_offset(const uint8_t *primary, int nPrimaryBytes) {
  if (!primary || nPrimaryBytes <= 0 || nPrimaryBytes > 32767) return 0;
  ZUBE_TOC_struct toc;
  ZUBE_SDK_get_TOC(primary, (int16_t)nPrimaryBytes, &toc);
  return toc.corrupt ? 0 : toc.inbandLBRR;
}

const char *SKP_Silk_SDK_get_version(void) { return "1.0.9"; }
