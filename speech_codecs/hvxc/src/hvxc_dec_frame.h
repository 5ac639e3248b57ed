/* The HVXC decoder's frame driver: the record's creation and release, and one call's
 * decoding of a parameter frame into 0, 160 or a multiple of 160 samples of 8000 Hz
 * speech (the playback-speed loop), with the simulated loss and its concealment, the
 * variable-rate frame types, muting and the conversion to 16-bit samples. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_DEC_FRAME_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_DEC_FRAME_H_

#include <stdint.h>

#include "speech_codecs/hvxc/src/hvxc_dec_state.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kHvxcParamFrameBytes = 13 };

/* A new record (null when memory is exhausted). delay_mode: 0, or non-zero for 1. */
HvxcDecState* hvxc_decode_init(int32_t loss_percent, int32_t var_mode, int32_t rate_mode, uint32_t extension,
                               int32_t delay_mode, uint32_t options);
/* Decodes the parameter frame bits[13] (its first 5 or 10 bytes are read) at decoding
 * mode 0..3 into out, which holds capacity samples. Returns the samples written (also
 * in *count when count is not null): 0, 160 or a multiple of 160. -1 with nothing
 * decoded for a null argument, a decoding mode outside 0..3 or more samples than the
 * capacity holds. A NaN speed counts as 1.0; a pitch factor that is not a positive
 * finite number counts as 1.0. */
int hvxc_decode(HvxcDecState* st, const uint8_t* bits, int16_t* out, int capacity, int32_t* count, int dec_mode,
                float speed, float pitch_factor);
void hvxc_decode_free(HvxcDecState* st);

/* Muting of one synthesised frame: decoding mode 3 fades out over the frame (silence
 * when already muted) and sets *muted; any other mode after a muted frame fades in. */
void HvxcApplyMute(int dec_mode, int32_t* muted, float* v);

#ifdef __cplusplus
}
#endif

#endif
