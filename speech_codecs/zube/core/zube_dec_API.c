/* The decoder half of the ZUBE core interface: a decoder in caller-owned
 * memory fed one frame per call, with the output at the caller's rate. */
#include <string.h>

#include "speech_codecs/zube/core/zube_decoder.h"
#include "speech_codecs/zube/core/zube_fixed.h"

/* Frames of a packet the decoder walks through at most. */
#define ZUBE_MAX_FRAMES_DECODED 5
/* Voiced packets without an LBRR copy after which the copy's offset is
 * forgotten. */
#define ZUBE_NO_LBRR_THRES 10

int ZUBE_SDK_Get_Decoder_Size(int32_t *decSizeBytes) {
  *decSizeBytes = (int32_t)sizeof(ZUBE_decoder_state);
  return 0;
}

int ZUBE_SDK_InitDecoder(void *decState) {
  ZUBE_init_decoder((ZUBE_decoder_state *)decState);
  return 0;
}

static void track_in_band_fec(ZUBE_decoder_state *psDec) {
  if (!psDec->vadFlag) return;
  switch (psDec->FrameTermination) {
    case 0:
      psDec->no_FEC_counter++;
      if (psDec->no_FEC_counter > ZUBE_NO_LBRR_THRES) psDec->inband_FEC_offset = 0;
      break;
    case 2:
      psDec->inband_FEC_offset = 1;
      psDec->no_FEC_counter = 0;
      break;
    case 3:
      psDec->inband_FEC_offset = 2;
      psDec->no_FEC_counter = 0;
      break;
    default: break;
  }
}

int ZUBE_SDK_Decode(void *decState, ZUBE_SDK_DecControl *decControl, int lostFlag, const uint8_t *inData,
                    int nBytesIn, int16_t *samplesOut, int16_t *nSamplesOut) {
  ZUBE_decoder_state *psDec = (ZUBE_decoder_state *)decState;
  static const uint8_t kNoPayload[1] = {0};
  const int32_t api_rate = decControl->API_sampleRate;
  /* The output room the caller gives is 20 ms at its rate: a rate we cannot
   * size it for gets nothing, before any state moves on. */
  if (api_rate < 8000 || api_rate > ZUBE_MAX_API_RATE_HZ) {
    *nSamplesOut = 0;
    return ZUBE_DEC_INVALID_SAMPLING_FREQUENCY;
  }
  if (!inData || nBytesIn < 0) {
    inData = kNoPayload;
    nBytesIn = 0;
  }

  int ret = 0;
  if (!psDec->moreInternalDecoderFrames) psDec->nFramesDecoded = 0;
  if (!psDec->moreInternalDecoderFrames && !lostFlag && nBytesIn > ZUBE_MAX_PAYLOAD_BYTES) {
    lostFlag = 1;
    ret = ZUBE_DEC_PAYLOAD_TOO_LARGE;
  }

  /* Always through a frame buffer of our own: a packet may raise the
   * internal rate above what the caller's 20 ms at the API rate holds. */
  int16_t internal[ZUBE_FRAME_BUF_LENGTH];
  int16_t nInternal = 0;
  int used_bytes = 0;
  const int prev_fs_kHz = psDec->fs_kHz;
  ret += ZUBE_decode_frame(psDec, internal, &nInternal, inData, nBytesIn, lostFlag, &used_bytes);

  if (used_bytes) {
    if (psDec->nBytesLeft > 0 && psDec->FrameTermination == 1 && psDec->nFramesDecoded < ZUBE_MAX_FRAMES_DECODED) {
      psDec->moreInternalDecoderFrames = 1;
    } else {
      psDec->moreInternalDecoderFrames = 0;
      psDec->nFramesInPacket = psDec->nFramesDecoded;
      track_in_band_fec(psDec);
    }
  }

  const int32_t fs_Hz = psDec->fs_kHz * 1000;
  if (fs_Hz != api_rate) {
    if (prev_fs_kHz != psDec->fs_kHz || psDec->prev_API_sampleRate != api_rate)
      ret += ZUBE_resampler_init(&psDec->resampler_state, fs_Hz, api_rate);
    /* One sample of room beyond the count, as the resampler may need. */
    int16_t resampled[ZUBE_MAX_API_RATE_HZ / 50 + 1];
    memset(resampled, 0, sizeof(resampled));
    ret += ZUBE_resampler(&psDec->resampler_state, resampled, internal, nInternal);
    const int32_t n = (int32_t)(((int64_t)nInternal * api_rate) / fs_Hz);
    memcpy(samplesOut, resampled, (size_t)n * sizeof(samplesOut[0]));
    *nSamplesOut = (int16_t)n;
  } else {
    memcpy(samplesOut, internal, (size_t)nInternal * sizeof(samplesOut[0]));
    *nSamplesOut = nInternal;
  }
  psDec->prev_API_sampleRate = api_rate;

  decControl->frameSize = api_rate / 50;
  decControl->framesPerPacket = psDec->nFramesInPacket;
  decControl->inBandFECOffset = psDec->inband_FEC_offset;
  decControl->moreInternalDecoderFrames = psDec->moreInternalDecoderFrames;
  return ret;
}
