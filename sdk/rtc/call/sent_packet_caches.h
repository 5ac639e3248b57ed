// Copies of what the call sent, so that a packet a media server lost can be
// sent again: audio, video (one sub-cache per stream, high and low) and
// data-stream messages. Each sits in a send filter list at priority 2, never
// stops a packet, and sweeps itself when it stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/rtc/call_base/rtc_packet.h"
#include "sdk/rtc/call/packet_cache.h"

namespace tavix {
namespace rtc {

// Payloads above this are sent but never kept.
constexpr size_t kMaxCachedPayload = 1500;

class AudioPacketCache : public AudioPacketFilter {
 public:
  struct AudioPacket {
    uint64_t sent_ts = 0;
    uint32_t ts = 0;
    uint16_t sequence = 0;
    uint16_t length = 0;
    uint8_t vad = 0;
    uint8_t codec = 0;
    std::string payload;
  };
  // Keeps voiced packets only; always 0.
  int onFilterAudioPacket(audio_packet_t& p) override;
  bool find(unsigned short sequence, audio_packet_t& out) const;
  void sweep(unsigned long long nowMs) { cache_.sweep(nowMs); }
  size_t size() const { return cache_.size(); }

 private:
  commons::packet_cache<uint16_t, AudioPacket> cache_;
};

class VideoPacketSubCache {
 public:
  struct VideoPacket {
    uint64_t sent_ts = 0;
    uint16_t sequence = 0;
    uint16_t length = 0;
    uint32_t frame = 0;
    uint8_t descriptor[7] = {0, 0, 0, 0, 0, 0, 0};
    std::string payload;
  };
  void store(const video_packet_t& p);
  bool find(unsigned short sequence, video_packet_t& out) const;
  void sweep(unsigned long long nowMs) { cache_.sweep(nowMs); }
  size_t size() const { return cache_.size(); }

 private:
  commons::packet_cache<uint16_t, VideoPacket> cache_;
};

class VideoPacketCache : public VideoPacketFilter {
 public:
  VideoPacketCache() : streams_(2) {}
  // Keeps packets of stream types 0 and 1; always 0.
  int onFilterVideoPacket(video_packet_t& p) override;
  // The sub-cache is chosen by the stream type already set in |out|.
  bool find(unsigned short sequence, video_packet_t& out) const;
  void sweep(unsigned long long nowMs);
  size_t size(int streamType) const { return streams_[streamType].size(); }

 private:
  std::vector<VideoPacketSubCache> streams_;
};

class DataStreamPacketCache : public DataStreamPacketFilter {
 public:
  struct DataStreamPacket {
    uint16_t stream_id = 0;
    uint64_t sent_ts = 0;
    uint32_t sequence = 0;  // the whole sequence: a lookup must match it exactly
    uint16_t length = 0;
    std::string payload;
  };
  int onFilterDataStreamPacket(data_stream_packet_t& p) override;
  // Not used on the sending side.
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t&) override { return 1; }
  bool find(unsigned short streamId, unsigned int sequence, data_stream_packet_t& out) const;
  void sweep(unsigned long long nowMs);

 private:
  std::unordered_map<uint16_t, commons::packet_cache<uint16_t, DataStreamPacket>> streams_;
};

}  // namespace rtc
}  // namespace tavix
