// The colour enhancement table; made by video_engine/tools/make_tables.py.
#pragma once

#include <cstdint>

namespace TavixRTC {
extern const uint8_t colorTable[256][256];
}  // namespace TavixRTC
