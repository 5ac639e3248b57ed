// The displays of the desktop and their places in points and in pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "video_engine/screen_capture/desktop_geometry.h"

namespace TavixRTC {

struct MacDisplayConfiguration {
  uint32_t id = 0;
  DesktopRect bounds;        // points
  DesktopRect pixel_bounds;  // physical pixels
  float dip_to_pixel_scale = 1.0f;
};

typedef std::vector<MacDisplayConfiguration> MacDisplayConfigurations;

struct MacDesktopConfiguration {
  enum Origin { BottomLeftOrigin = 0, TopLeftOrigin = 1 };

  // The displays now. Displays whose scale differs from the main display's
  // are left out; with TopLeftOrigin every display after the main one is
  // turned over against the main display's bottom edge.
  static MacDesktopConfiguration GetCurrent(Origin origin);

  DesktopRect bounds;
  DesktopRect pixel_bounds;
  float dip_to_pixel_scale = 1.0f;
  MacDisplayConfigurations displays;
};

}  // namespace TavixRTC
