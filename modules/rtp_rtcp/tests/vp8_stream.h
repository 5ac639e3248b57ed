// Real VP8 frames from libvpx, for the RTP tests and benchmarks.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace TavixRTC {
namespace rtp_test {

// |frames| frames of a moving pattern; key frames are forced at the indices in
// |key_frames| (and only there); |key| receives each frame's key flag.
std::vector<std::vector<uint8_t>> EncodeVp8(int width, int height, int frames,
                                            const std::set<int>& key_frames,
                                            std::vector<bool>* key);

}  // namespace rtp_test
}  // namespace TavixRTC
