// Process-wide settings of the media engine that several layers read. The
// own-video mode flag, g_tv_fec, is the RTP layer's (rtp_rtcp_defines.h).
#pragma once

#include <atomic>

// The engine mode the video engine sets; 1 lets the standard-mode receive path
// hand RTCP to the back channel.
extern std::atomic<int> gApplicationMode;
