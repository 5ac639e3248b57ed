// Settings records handed to the media-engine bridge. A negative integer
// leaves its setting unchanged.
#pragma once

#include <cstdint>

#include "sdk/rtc/engine/api/video_net_options.h"

namespace tavix {
namespace rtc {

struct AudioNetOptions {
  // Null keeps the codec. The name is the caller's and lives for the call
  // that hands the record on: a receiver that keeps it keeps a copy.
  const char* codec = nullptr;
  int32_t dtxMode = -1;
  int32_t framesPerPacket = -1;
  int32_t interleave = -1;
  int32_t minPlayoutDelay = -1;  // ms
  int32_t maxPlayoutDelay = -1;  // ms
};

}  // namespace rtc
}  // namespace tavix
