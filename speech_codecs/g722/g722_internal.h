/* Shared by the G.722 encoder and decoder: quantiser tables, scale-factor
 * adaptation and the pole-zero predictor. */
#ifndef SPEECH_CODECS_G722_G722_INTERNAL_H_
#define SPEECH_CODECS_G722_G722_INTERNAL_H_

#include "speech_codecs/g722/g722_enc_dec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 12 taps of each polyphase branch of the 24-tap band-split filter; the odd
 * branch is the even one reversed. */
extern const int16_t kTavixRtcG722Qmf[12];

/* Inverse quantiser outputs (scaled by 8) for 6-, 5-, 4- and 2-bit codes. */
extern const int16_t kTavixRtcG722Qm6[64];
extern const int16_t kTavixRtcG722Qm5[32];
extern const int16_t kTavixRtcG722Qm4[16];
extern const int16_t kTavixRtcG722Qm2[4];

int32_t TavixRtcG722_Saturate(int32_t v);

/* Sets up the parts shared by encoder and decoder state. */
TavixRtcG722State* TavixRtcG722_InitState(TavixRtcG722State* s, int rate, int options);

/* Low band: 6-bit code of the difference `el`, given the step size. */
int TavixRtcG722_QuantizeLow(int32_t el, int32_t det);
/* High band: 2-bit code of the difference `eh`. */
int TavixRtcG722_QuantizeHigh(int32_t eh, int32_t det);

/* Adapts the low band to the 4-bit code `ilow4` (the top four bits of the
 * 6-bit code): scale factor, step size and predictor. */
void TavixRtcG722_AdaptLow(TavixRtcG722Band* band, int ilow4);
/* Adapts the high band to the 2-bit code `ihigh`. */
void TavixRtcG722_AdaptHigh(TavixRtcG722Band* band, int ihigh);

#ifdef __cplusplus
}
#endif

#endif
