// The text overlay's font (characters 33-64, 65-90 and 91-96); made by
// video_engine/tools/make_tables.py.
#pragma once

#include <cstdint>

namespace TavixRTC {
extern const uint8_t kGlyphsPunctuation[32][24];
extern const uint8_t kGlyphsLetters[26][24];
extern const uint8_t kGlyphsBrackets[6][24];
}  // namespace TavixRTC
