/* The encoder half of the ZUBE core interface: instance size, init, query
 * and the encode call that buffers and resamples the caller's samples into
 * internal-rate frames. */
#include <string.h>

#include "speech_codecs/zube/core/zube_encoder.h"
#include "speech_codecs/zube/core/zube_sdk.h"

int ZUBE_SDK_Get_Encoder_Size(int32_t *encSizeBytes) {
  *encSizeBytes = (int32_t)sizeof(ZUBE_encoder_state);
  return 0;
}

int ZUBE_SDK_QueryEncoder(const void *encState, ZUBE_SDK_EncControl *encStatus) {
  const ZUBE_encoder_state *psEnc = (const ZUBE_encoder_state *)encState;
  encStatus->API_sampleRate = psEnc->API_fs_Hz;
  encStatus->maxInternalSampleRate = psEnc->maxInternal_fs_kHz * 1000;
  encStatus->packetSize = psEnc->API_fs_Hz * psEnc->PacketSize_ms / 1000;
  encStatus->bitRate = psEnc->TargetRate_bps;
  encStatus->packetLossPercentage = psEnc->PacketLoss_perc;
  encStatus->complexity = psEnc->Complexity;
  encStatus->useInBandFEC = psEnc->useInBandFEC;
  encStatus->useDTX = psEnc->useDTX;
  return 0;
}

int ZUBE_SDK_InitEncoder(void *encState, ZUBE_SDK_EncControl *encStatus) {
  ZUBE_encoder_state *psEnc = (ZUBE_encoder_state *)encState;
  const int ret = ZUBE_init_encoder_FIX(psEnc);
  ZUBE_SDK_QueryEncoder(encState, encStatus);
  return ret;
}

const char *ZUBE_SDK_get_version(void) { return "1.0.8"; }

int ZUBE_SDK_get_primary_length(const void *encState) {
  return ((const ZUBE_encoder_state *)encState)->primary_nBytes;
}

void ZUBE_SDK_pin_internal_rate(void *encState, int pin) {
  ((ZUBE_encoder_state *)encState)->pin_internal_rate = pin != 0;
}

static int api_rate_supported(int32_t fs) {
  return fs == 8000 || fs == 12000 || fs == 16000 || fs == 24000 || fs == 32000 || fs == 44100 || fs == 48000;
}

static int internal_rate_supported(int32_t fs) { return fs == 8000 || fs == 12000 || fs == 16000 || fs == 24000; }

int ZUBE_SDK_Encode(void *encState, const ZUBE_SDK_EncControl *encControl, const int16_t *samplesIn, int nSamplesIn,
                    uint8_t *outData, int16_t *nBytesOut, int16_t *refresh) {
  ZUBE_encoder_state *psEnc = (ZUBE_encoder_state *)encState;
  *refresh = 0;
  /* The caller's room; the count written back is 0 until a packet is made,
   * so a refused call never reports the room as bytes to send. */
  const int16_t capacity = *nBytesOut;
  *nBytesOut = 0;

  /* 1, 2: rates */
  const int32_t API_fs_Hz = encControl->API_sampleRate;
  const int32_t max_fs_Hz = encControl->maxInternalSampleRate;
  if (!api_rate_supported(API_fs_Hz) || !internal_rate_supported(max_fs_Hz)) return ZUBE_ENC_FS_NOT_SUPPORTED;
  psEnc->API_fs_Hz = API_fs_Hz;
  psEnc->maxInternal_fs_kHz = (max_fs_Hz >> 10) + 1;
  psEnc->useInBandFEC = encControl->useInBandFEC;

  /* 3: whole 10 ms blocks */
  if (nSamplesIn < 0 || (100 * (int64_t)nSamplesIn) % API_fs_Hz != 0) return ZUBE_ENC_INPUT_INVALID_NO_OF_SAMPLES;
  const int PacketSize_ms = (int)(1000 * (int64_t)encControl->packetSize / API_fs_Hz);

  /* 4: settings */
  int32_t TargetRate_bps = encControl->bitRate;
  if (TargetRate_bps < 5000) TargetRate_bps = 5000;
  if (TargetRate_bps > 100000) TargetRate_bps = 100000;
  const int warping_switch = encControl->complexity > 0 ? 1 : encControl->warping_switch;
  int ret = ZUBE_control_encoder_FIX(psEnc, PacketSize_ms, TargetRate_bps, encControl->packetLossPercentage,
                                     encControl->useDTX, encControl->complexity, warping_switch);
  if (ret != 0) return ret;

  /* 5: at most one packet of input */
  if ((int64_t)nSamplesIn * 1000 > (int64_t)psEnc->PacketSize_ms * API_fs_Hz) {
    return ZUBE_ENC_INPUT_INVALID_NO_OF_SAMPLES;
  }

  /* 6: the super-wideband detector's filters are made for 24 kHz: input at
   * that rate goes to it as it comes; faster input is looked at once it is
   * brought to 24 kHz, frame by frame below (at 44.1 or 48 kHz it would
   * otherwise see any signal as super-wideband). */
  const int32_t top_Hz = psEnc->maxInternal_fs_kHz * 1000 < API_fs_Hz ? psEnc->maxInternal_fs_kHz * 1000 : API_fs_Hz;
  const int detect_SWB = top_Hz == 24000 && !psEnc->sSWBdetect.SWB_detected && !psEnc->sSWBdetect.WB_detected;
  if (detect_SWB && API_fs_Hz == 24000) ZUBE_detect_SWB_input(&psEnc->sSWBdetect, samplesIn, nSamplesIn);

  /* 7: fill frames and encode each full one */
  int16_t MaxBytesOut = 0;
  const int32_t fs_Hz = psEnc->fs_kHz * 1000;
  while (nSamplesIn > 0) {
    int nSamplesToBuffer = psEnc->frame_length - psEnc->inputBufIx;
    int nSamplesFromInput;
    if (API_fs_Hz == fs_Hz) {
      if (nSamplesToBuffer > nSamplesIn) nSamplesToBuffer = nSamplesIn;
      nSamplesFromInput = nSamplesToBuffer;
      memcpy(&psEnc->inputBuf[psEnc->inputBufIx], samplesIn, (size_t)nSamplesFromInput * sizeof(int16_t));
    } else {
      /* Input and buffer move in whole 10 ms blocks, so the counts at the
       * two rates correspond exactly. */
      const int nInternal = (int)((int64_t)nSamplesIn * fs_Hz / API_fs_Hz);
      if (nSamplesToBuffer > nInternal) nSamplesToBuffer = nInternal;
      nSamplesFromInput = (int)((int64_t)nSamplesToBuffer * API_fs_Hz / fs_Hz);
      ret += ZUBE_resampler(&psEnc->resampler_state, &psEnc->inputBuf[psEnc->inputBufIx], samplesIn,
                            nSamplesFromInput);
    }
    samplesIn += nSamplesFromInput;
    nSamplesIn -= nSamplesFromInput;
    psEnc->inputBufIx += nSamplesToBuffer;

    if (psEnc->inputBufIx < psEnc->frame_length) break;
    if (detect_SWB && API_fs_Hz > 24000 && psEnc->fs_kHz == 24 && !psEnc->sSWBdetect.SWB_detected &&
        !psEnc->sSWBdetect.WB_detected) {
      ZUBE_detect_SWB_input(&psEnc->sSWBdetect, psEnc->inputBuf, psEnc->frame_length);
    }
    int frame_refresh = 0;
    if (MaxBytesOut == 0) {
      MaxBytesOut = capacity;
      ret = ZUBE_encode_frame_FIX(psEnc, outData, &MaxBytesOut, psEnc->inputBuf, &frame_refresh);
    } else {
      int16_t later = capacity;
      ret = ZUBE_encode_frame_FIX(psEnc, outData, &later, psEnc->inputBuf, &frame_refresh);
    }
    if (frame_refresh) *refresh = 1;
    psEnc->inputBufIx = 0;
    psEnc->controlled_since_last_payload = 0;
  }

  /* 8 */
  *nBytesOut = MaxBytesOut;
  if (psEnc->useDTX && psEnc->inDTX) *nBytesOut = 0;
  return ret;
}
