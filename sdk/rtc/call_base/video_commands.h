// The engine API's explicit video profile command, handed to the call context.
#pragma once

namespace tavix {
namespace rtc {
namespace protocol {

struct CmdSetVideoProfileEx {
  int width = 0;
  int height = 0;
  int frameRate = 0;
  int bitrate = 0;  // kbit/s
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
