// The call layer's video settings of a profile, as getOptionsByVideoProfile
// fills them and the media-engine bridge is handed them. A negative value
// leaves its setting unchanged.
#pragma once

#include <cstdint>

namespace tavix {
namespace rtc {

struct VideoNetOptions {
  int32_t codec = -1;
  int32_t width = -1;
  int32_t height = -1;
  int32_t bitrate = -1;  // kbit/s
  int32_t frameRate = -1;
  int32_t adjustedFrameRate = -1;
  int32_t fecLevel = -1;
  int32_t autoResize = -1;
  int32_t lowBitrateStream = -1;
};

}  // namespace rtc
}  // namespace tavix
