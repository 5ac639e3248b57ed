/*
 * Writes text to the system log through NSLog, dropping text that is null or not well-formed
 * UTF-8; ns_logv() formats into a fixed buffer and then passes the same check.
 */
#include <cstdarg>
#include <cstdio>

#include "chat_engine/trace_service.h"
#include "platform/foundation/foundation.h"

namespace tavix {
namespace media {

namespace {

// Whether |text| is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const unsigned char* s) {
  while (*s != 0) {
    if (*s < 0x80) {
      ++s;
      continue;
    }
    int extra;
    unsigned int cp;
    if ((*s & 0xE0) == 0xC0) {
      extra = 1;
      cp = *s & 0x1F;
    } else if ((*s & 0xF0) == 0xE0) {
      extra = 2;
      cp = *s & 0x0F;
    } else if ((*s & 0xF8) == 0xF0) {
      extra = 3;
      cp = *s & 0x07;
    } else {
      return false;
    }
    for (int i = 1; i <= extra; ++i) {
      // The terminating zero fails this test too, so a sequence cut short by the end of the text
      // never leads to a read beyond it.
      if ((s[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Smallest code point allowed for each count of continuation bytes. The bytes C0 80 decode to
    // 0 with one continuation byte, which is below 0x80 and so refused as overlong.
    static const unsigned int kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    s += extra + 1;
  }
  return true;
}

}  // namespace

void ns_log(const char* text) {
  if (text == nullptr || !IsUtf8(reinterpret_cast<const unsigned char*>(text))) return;
  platform::NSLog("%s", text);
}

void ns_logv(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Output is cut to 1023 bytes plus the terminating zero.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ns_log(text);
}

}  // namespace media
}  // namespace tavix
