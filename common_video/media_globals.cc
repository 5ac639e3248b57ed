/*
 * Gives the engine's shared atomics their single definition and the values readers see before any
 * store.
 */
#include "common_video/media_globals.h"

std::atomic<int> gApplicationMode{0};
std::atomic<bool> gSoloMode{false};
std::atomic<bool> gAudienceMode{false};
std::atomic<int> gVideoStreamType{0};
std::atomic<int> gVideoBandwidthEst{-1};
std::atomic<int> gBarOrientation{0};
std::atomic<int> gLocalNetworkType{0};
std::atomic<int> gRemoteNetworkType{0};
