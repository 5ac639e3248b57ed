// The frame of a window picture, refused when the picture's layout does not
// hold what it claims: 32 bits a pixel, rows of at least 4 x width bytes and
// data for every row read.
#pragma once

#include "platform/coregraphics/coregraphics.h"
#include "video_engine/screen_capture/desktop_frame.h"

namespace TavixRTC {

// A new frame with the picture's pixels, or null.
BasicDesktopFrame* CopyWindowImage(platform::CGImageRef image);

}  // namespace TavixRTC
