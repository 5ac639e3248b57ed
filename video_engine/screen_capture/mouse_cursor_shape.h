// A cursor image with its hot spot, 4 bytes a pixel, rows packed.
#pragma once

#include <string>

#include "video_engine/screen_capture/desktop_geometry.h"

namespace TavixRTC {

struct MouseCursorShape {
  DesktopSize size;
  DesktopVector hotspot;
  std::string data;
};

}  // namespace TavixRTC
