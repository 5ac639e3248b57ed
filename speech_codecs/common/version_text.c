/*
 * Bounded text copy; `text` must be non-null, as its length is measured first.
 */
#include "speech_codecs/common/version_text.h"

#include <string.h>

int16_t TavixRtcCodec_CopyVersion(const char* text, char* out, int16_t length) {
  size_t n = strlen(text);
  if (out == NULL || length < 1 || n >= (size_t)length) {
    return -1;
  }
  memcpy(out, text, n + 1);
  return 0;
}
