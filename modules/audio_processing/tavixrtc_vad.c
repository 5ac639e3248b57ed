/*
 * Checks the arguments of the voice activity calls and passes the work to the core, which sees the
 * handle as its own state struct. Creation leaves the init flag at 0, so setting a mode or
 * processing a frame returns -1 until the flag holds kVadInitMarker. The sampling rate of each
 * frame then selects the core routine.
 */
#include "modules/audio_processing/include/tavixrtc_vad.h"

#include <stdlib.h>

#include "modules/audio_processing/vad_core.h"

static const int kValidRates[] = {8000, 16000, 32000, 48000};
static const int kRatesSize = (int)(sizeof(kValidRates) / sizeof(kValidRates[0]));
static const int kMaxFrameLengthMs = 30;

int TavixRtcVad_Create(VadInst** handle) {
  if (handle == NULL) return -1;
  *handle = NULL;
  VadInstT* self = (VadInstT*)calloc(1, sizeof(VadInstT));
  if (self == NULL) return -1;
  TavixRtcSpl_Init();
  self->init_flag = 0;
  *handle = (VadInst*)self;
  return 0;
}

int TavixRtcVad_Free(VadInst* handle) {
  if (handle == NULL) return -1;
  free(handle);
  return 0;
}

int TavixRtcVad_Init(VadInst* handle) {
  return TavixRtcVad_InitCore((VadInstT*)handle);
}

int TavixRtcVad_set_mode(VadInst* handle, int mode) {
  VadInstT* self = (VadInstT*)handle;
  if (self == NULL || self->init_flag != kVadInitMarker) return -1;
  return TavixRtcVad_set_mode_core(self, mode);
}

int TavixRtcVad_ValidRateAndFrameLength(int rate, int frame_length) {
  for (int i = 0; i < kRatesSize; i++) {
    if (kValidRates[i] != rate) continue;
    for (int ms = 10; ms <= kMaxFrameLengthMs; ms += 10) {
      /* At 16000 Hz this accepts 160, 320 and 480 samples, for 10, 20 and 30 ms. A known rate with
         another length fails at once. */
      if (frame_length == ms * rate / 1000) return 0;
    }
    return -1;
  }
  return -1;
}

int TavixRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, int frame_length) {
  VadInstT* self = (VadInstT*)handle;
  if (self == NULL || audio_frame == NULL) return -1;
  if (self->init_flag != kVadInitMarker) return -1;
  if (TavixRtcVad_ValidRateAndFrameLength(fs, frame_length) != 0) return -1;

  int vad;
  if (fs == 48000)
    vad = TavixRtcVad_CalcVad48khz(self, audio_frame, frame_length);
  else if (fs == 32000)
    vad = TavixRtcVad_CalcVad32khz(self, audio_frame, frame_length);
  else if (fs == 16000)
    vad = TavixRtcVad_CalcVad16khz(self, audio_frame, frame_length);
  else
    vad = TavixRtcVad_CalcVad8khz(self, audio_frame, frame_length);
  /* Positive core results collapse to 1, so a caller sees 1, 0 or the -1 of the checks above. */
  return vad > 0 ? 1 : 0;
}
