// A debugging overlay: a formatted line of text drawn in black into a luma plane.
#pragma once

#include <cstdint>

namespace TavixRTC {

// |width| is both the row length of the plane and the right limit of drawing;
// (x, y) is the top-left corner of the first character. Glyphs are 8 x 12
// pixels and advance 10; a glyph that would cross an edge is left out.
void PrintStringOnY(uint8_t* plane, int width, int height, int x, int y, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

}  // namespace TavixRTC
