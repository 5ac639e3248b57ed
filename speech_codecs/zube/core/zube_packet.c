/* Inspection of core packets without decoding their signal: the table of
 * contents and the LBRR copy carried behind the main frames. */
#include <string.h>

#include "speech_codecs/zube/core/zube_payload.h"

void ZUBE_SDK_get_TOC(const uint8_t *inData, int16_t nBytesIn, ZUBE_TOC_struct *psTOC) {
  ZUBE_range_coder_state rc;
  ZUBE_frame_indices ind;
  int pulses[ZUBE_FRAME_BUF_LENGTH];
  int fs_kHz = 0, typeOffsetPrev = 0;
  int corrupt = 0, termination = 1;

  memset(psTOC, 0, sizeof(*psTOC));
  ZUBE_range_dec_init(&rc, inData, nBytesIn);
  for (int n = 0; termination == 1; n++) {
    /* A packet holds at most 5 frames: a sixth makes it corrupt before any
     * of its flags land outside the record. */
    if (n == ZUBE_MAX_FRAMES_PER_PACKET ||
        ZUBE_decode_indices(&rc, &ind, pulses, &fs_kHz, n == 0, &typeOffsetPrev) != 0) {
      corrupt = 1;
      break;
    }
    psTOC->vadFlags[n] = ind.vadFlag;
    psTOC->sigtypeFlags[n] = ind.sigtype;
    psTOC->framesInPacket = n + 1;
    termination = ind.FrameTermination;
    if (termination == 1 && ZUBE_decode_bytes_left(&rc) <= 0) {
      corrupt = 1; /* more frames announced than the packet holds */
      break;
    }
  }
  if (corrupt) {
    memset(psTOC, 0, sizeof(*psTOC));
    psTOC->corrupt = 1;
    return;
  }
  psTOC->fs_kHz = fs_kHz;
  psTOC->inbandLBRR = termination >= 2 ? termination - 1 : 0;
}

void ZUBE_SDK_search_for_LBRR(const uint8_t *inData, int16_t nBytesIn, int lost_offset, uint8_t *LBRRData,
                              int16_t *nLBRRBytes) {
  const int capacity = *nLBRRBytes;
  *nLBRRBytes = 0;
  if (lost_offset != 1 && lost_offset != 2) return;

  ZUBE_range_coder_state rc;
  ZUBE_frame_indices ind;
  int pulses[ZUBE_FRAME_BUF_LENGTH];
  int fs_kHz = 0, typeOffsetPrev = 0;

  ZUBE_range_dec_init(&rc, inData, nBytesIn);
  for (int n = 0; n < ZUBE_MAX_FRAMES_PER_PACKET; n++) {
    if (ZUBE_decode_indices(&rc, &ind, pulses, &fs_kHz, n == 0, &typeOffsetPrev) != 0) return;
    const int t = ind.FrameTermination;
    const int32_t left = ZUBE_decode_bytes_left(&rc);
    if (t > 0 && ((t - 1) & lost_offset) != 0) {
      /* the LBRR packet is the payload's tail; copied only whole */
      if (left > 0 && left <= capacity) {
        memcpy(LBRRData, &inData[nBytesIn - left], (size_t)left);
        *nLBRRBytes = (int16_t)left;
      }
      return;
    }
    if (t != 1 || left <= 0) return;
  }
}
