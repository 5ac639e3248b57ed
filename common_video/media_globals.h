// Process-wide settings of the media engine that several layers read. The
// own-video mode flag, g_tv_fec, is the RTP layer's (rtp_rtcp_defines.h).
// Each is written on one thread (the engine's API thread) and read on capture,
// encode, decode and network threads, hence atomics.
#pragma once

#include <atomic>

// The engine mode the video engine sets; 1 lets the standard-mode receive path
// hand RTCP to the back channel.
extern std::atomic<int> gApplicationMode;

// The collection's solo flag and "che.audienceMode", copied at engine start.
extern std::atomic<bool> gSoloMode;
extern std::atomic<bool> gAudienceMode;

// The stream kind the video engine last chose for its own send path.
extern std::atomic<int> gVideoStreamType;

// The latest local send bandwidth estimate of the video engine; -1 until the
// first statistics tick has one.
extern std::atomic<int> gVideoBandwidthEst;

// The device's bar (screen) orientation as the application last reported it:
// 1..4, anything else meaning unknown.
extern std::atomic<int> gBarOrientation;

// Network types published by the video engine's network notification: uid 0's
// and the latest remote user's. Type 3 gets the lowest rates.
extern std::atomic<int> gLocalNetworkType;
extern std::atomic<int> gRemoteNetworkType;
