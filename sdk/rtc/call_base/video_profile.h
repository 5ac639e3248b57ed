// The table of video profiles: a profile number stands for a resolution, a
// frame rate and a bitrate. Row 0, profile -1, is the custom profile and the
// only one that changes; it is read and written whole under a lock, because
// the engine API reads the table on the application's thread.
#pragma once

#include "sdk/rtc/call_base/net_options.h"

namespace tavix {
namespace rtc {

class VideoProfile {
 public:
  static constexpr int kCustomProfile = -1;

  // 0 for the custom profile (the only changeable row), -1 for any other.
  static int getSlotByProfile(int profile);
  // Fills width and height (exchanged with |swap|), frame rate and bitrate
  // (kbit/s) of |out|; false, |out| untouched, for a number not in the table.
  static bool getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& out);
  // Stores the custom row; -2 for another profile or a value outside
  // 0..32767 (the row keeps 16-bit numbers).
  static int setVideoProfile(int profile, int width, int height, int frameRate, int bitrate);
};

}  // namespace rtc
}  // namespace tavix
