/* Copying a codec's fixed version text into a caller's buffer. */
#ifndef SPEECH_CODECS_COMMON_VERSION_TEXT_H_
#define SPEECH_CODECS_COMMON_VERSION_TEXT_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies `text` and its terminator into `out` when the text is shorter than
 * `length`, and returns 0. Otherwise (or for a null buffer) writes nothing and
 * returns -1, so the caller never sees an unterminated text. */
int16_t TavixRtcCodec_CopyVersion(const char* text, char* out, int16_t length);

#ifdef __cplusplus
}
#endif

#endif
