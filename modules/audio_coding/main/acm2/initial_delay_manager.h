// Holds playout back until an initial amount of audio is buffered and, while
// audio and video are synchronised, works out streams of sync packets that
// stand in for missing or late packets so the jitter buffer keeps its timeline.
#pragma once

#include <stdint.h>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {
namespace acm2 {

class InitialDelayManager {
 public:
  enum PacketType {
    kUndefinedPacket = 0,
    kCngPacket = 1,
    kAvtPacket = 2,
    kAudioPacket = 3,
    kSyncPacket = 4,
  };

  // Consecutive sync packets starting at rtp_info, receive timestamps and
  // RTP timestamps advancing by timestamp_step.
  struct SyncStream {
    int num_sync_packets = 0;
    TavixRtcRTPHeader rtp_info;
    uint32_t receive_timestamp = 0;
    uint32_t timestamp_step = 0;
  };

  InitialDelayManager(int initial_delay_ms, int late_packet_threshold);

  void UpdateLastReceivedPacket(const TavixRtcRTPHeader& header, uint32_t receive_timestamp,
                                PacketType type, bool new_codec, int sample_rate_hz,
                                SyncStream* sync_stream);
  void LatePackets(uint32_t timestamp_now, SyncStream* sync_stream);
  bool GetPlayoutTimestamp(uint32_t* playout_timestamp) const;
  void DisableBuffering() { buffering_ = false; }
  bool buffering() const { return buffering_; }
  bool PacketBuffered() const { return last_packet_type_ != kUndefinedPacket; }
  int64_t buffered_audio_ms() const { return buffered_audio_ms_; }

  // The most sync packets one stream may hold: twice the initial delay in
  // packets, at least one. Beyond that the jitter buffer would only discard
  // them, and a sequence jump of thousands would insert thousands.
  int MaxSyncPackets() const;

 private:
  void RecordLastPacket(const TavixRtcRTPHeader& header, uint32_t receive_timestamp,
                        PacketType type);
  void UpdatePlayoutTimestamp(const TavixRtcRTPHeader& header, int sample_rate_hz);

  PacketType last_packet_type_ = kUndefinedPacket;
  TavixRtcRTPHeader last_packet_rtp_info_;
  uint32_t last_receive_timestamp_ = 0;
  uint32_t timestamp_step_ = 0;
  uint8_t audio_payload_type_ = 255;
  const int initial_delay_ms_;
  int64_t buffered_audio_ms_ = 0;
  bool buffering_ = true;
  uint32_t playout_timestamp_ = 0;
  const int late_packet_threshold_;
  int sample_rate_hz_ = 0;
};

}  // namespace acm2
}  // namespace TavixRTC
