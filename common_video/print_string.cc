/*
 * Formats a line of text and blackens the matching luma pixels glyph by glyph, leaving the
 * background between the strokes as it was.
 */
#include "common_video/print_string.h"

#include <cstdarg>
#include <cstdio>

#include "common_video/glyphs.h"

namespace TavixRTC {
namespace {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 12;
constexpr int kAdvance = 10;

const uint8_t* GlyphOf(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  if (c >= 33 && c <= 64) return kGlyphsPunctuation[c - 33];
  if (c >= 65 && c <= 90) return kGlyphsLetters[c - 65];
  if (c >= 91 && c <= 96) return kGlyphsBrackets[c - 91];
  return nullptr;
}

}  // namespace

void PrintStringOnY(uint8_t* plane, int width, int height, int x, int y, const char* format,
                    ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  for (int i = 0; text[i] != '\0'; ++i) {
    const int xi = x + kAdvance * i;
    const uint8_t* glyph = GlyphOf(static_cast<unsigned char>(text[i]));
    // Spaces and characters without a glyph still take up their 10 pixels, because xi comes from
    // the index.
    if (glyph == nullptr) continue;
    if (y < 0 || xi < 0 || y + kGlyphHeight > height || xi + kGlyphWidth > width) continue;
    for (int r = 0; r < kGlyphHeight; ++r) {
      uint8_t* row = plane + static_cast<int64_t>(y + r) * width + xi;
      // A glyph is 4 x 6 cells, each drawn as 2 x 2 pixels: r = 5 and c = 3 read byte 4 * 2 + 1 =
      // 9.
      for (int c = 0; c < kGlyphWidth; ++c)
        if (glyph[4 * (r / 2) + c / 2] != 0) row[c] = 0;
    }
  }
}

}  // namespace TavixRTC
