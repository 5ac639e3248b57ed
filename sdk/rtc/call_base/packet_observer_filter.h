// The base of the call's packet-transforming filters (the application's
// packet observer and the built-in media encryption). The media-engine bridge
// calls them on its own threads, so the counters are atomics; the statistics
// read and reset them on the engine thread by exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {

class IPacketObserverFilter : public AudioPacketFilter, public VideoPacketFilter {
 public:
  // Counter-table entries written by reportStats: average processing times
  // (ms per 50 packets) and additions of drop counts.
  static constexpr int kAudioSentTimeEntry = 30;
  static constexpr int kAudioRecvTimeEntry = 31;
  static constexpr int kVideoSentTimeEntry = 32;
  static constexpr int kVideoRecvTimeEntry = 33;
  static constexpr int kAudioSentDropEntry = 109;
  static constexpr int kAudioRecvDropEntry = 110;
  static constexpr int kVideoSentDropEntry = 113;
  static constexpr int kVideoRecvDropEntry = 114;

  ~IPacketObserverFilter() override = default;

  // Counts one packet: a non-zero result as a drop of its direction (uid 0:
  // outgoing), a zero result as a packet whose processing took from |start|
  // (steady ms) until now.
  void onAudioStats(int result, audio_packet_t& p, unsigned long long start);
  void onVideoStats(int result, video_packet_t& p, unsigned long long start);

  // Writes the averages and adds the drops into |counters| (entries beyond
  // its size are skipped), then restarts every counter at 0.
  void reportStats(std::vector<uint32_t>* counters);

  struct Direction {
    std::atomic<uint32_t> packets{0};
    std::atomic<uint32_t> processingMs{0};
    std::atomic<uint32_t> dropped{0};
  };
  Direction audioSent, audioRecv, videoSent, videoRecv;

 private:
  static void count(Direction& d, int result, unsigned long long start);
};

}  // namespace rtc
}  // namespace tavix
