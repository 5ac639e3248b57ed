// What the call keeps about one remote user while it is online: its
// duplicate filters, the remote video stream of a live broadcast, its data
// streams, its reception statistics, its mute and video flags, the stream
// type asked for and received, and when it was last heard. The peer manager
// owns one per online user and hands it the user's packets. Engine thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>

#include "sdk/protocol/commands.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/rtc/call_base/rtc_packet.h"
#include "sdk/rtc/call/listener_stat.h"
#include "sdk/rtc/call/packet_screener.h"
#include "sdk/rtc/call/stream_message_screener.h"
#include "sdk/rtc/call/video_stream.h"

namespace tavix {
namespace rtc {

class CallContext;

class Peer : public AudioPacketFilter,
             public VideoPacketFilter,
             public BroadcastPacketFilter,
             public DataStreamPacketFilter {
 public:
  // Bits of the flag word.
  enum : uint64_t {
    kLocalAudioMute = 1,
    kLocalVideoMute = 2,
    kRemoteAudioMute = 4,
    kRemoteVideoMute = 8,
    kVideoSource = 16,
    kVideoEnabled = 32,
    kFirstAudioSeen = 64,
  };
  static constexpr int kVideoWindow = 256;
  static constexpr size_t kMaxDataStreams = 16;
  // Bit 1 of the sixth frame-descriptor byte.
  static constexpr uint8_t kDescriptorVideoSource = 2;

  // One incoming data stream: its screener and its statistics.
  struct PeerDataStream {
    PeerDataStream(CallContext& call, uint32_t uid, uint16_t streamId)
        : screener(call, uid, streamId), stat(call) {}
    int onFilterPacket(data_stream_packet_t& p);
    int onFilterPacket(data_stream_rexferred_packet_t& p);
    StreamMessageScreener screener;
    ListenerStat2 stat;
  };

  Peer(CallContext& call, uint32_t uid);
  ~Peer() override;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int onFilterAudioPacket(audio_packet_t& p) override;
  int onFilterVideoPacket(video_packet_t& p) override;
  int onFilterBroadcastPacket(broadcast_packet_t& p) override;
  int onFilterDataStreamPacket(data_stream_packet_t& p) override;
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& p) override;

  void onListenerStat(uint64_t now, uint32_t uid);
  void checkStreamMessage(uint64_t now);
  void onQuickTimer(uint64_t now) { checkStreamMessage(now); }
  void syncStreamMessage(const protocol::PStreamMessageSync& sync);
  void sweep(uint64_t now, bool full);
  uint32_t getSubscribedStreams() const;
  void resetVideoStream();
  bool setActualVideoStreamType(int type);
  void updateVideoStats(const protocol::PRemoteVideoStat& stat);
  void updateVosRtt(int rtt);
  bool getAudioResendList(const rtc_packet_t& p, uint16_t lastSeq, std::set<uint16_t>& missing);

  uint32_t uid() const { return uid_; }
  uint64_t flags() const { return flags_; }
  void setFlags(uint64_t flags) { flags_ = flags; }
  bool hasFlag(uint64_t bit) const { return (flags_ & bit) != 0; }
  void setFlag(uint64_t bit, bool on) { flags_ = on ? (flags_ | bit) : (flags_ & ~bit); }
  uint64_t lastHeard() const { return lastHeard_; }
  void setLastHeard(uint64_t t) { lastHeard_ = t; }
  uint16_t delay() const { return delay_; }
  void setDelay(uint16_t d) { delay_ = d; }
  uint8_t lostFigure() const { return lost_; }
  int actualVideoStreamType() const { return actualVideoStreamType_; }
  int expectedVideoStreamType() const { return expectedVideoStreamType_; }
  void setExpectedVideoStreamType(int type) {
    expectedVideoStreamType_ = static_cast<int8_t>(type);
  }
  uint32_t videoReceivedBytes() const { return videoReceived_; }
  uint16_t videoWidth() const { return width_; }
  uint16_t videoHeight() const { return height_; }
  uint16_t videoFrameRate() const { return frameRate_; }
  VideoStream* videoStream() const { return videoStream_.get(); }
  size_t dataStreamCount() const { return dataStreams_.size(); }
  const PeerDataStream* dataStream(uint16_t id) const;
  const ListenerStat& audioStat() const { return audioStat_; }
  const ListenerStat& videoStat() const { return videoStat_; }

 private:
  PeerDataStream* findOrCreateDataStream(uint16_t streamId);

  CallContext* call_;
  uint32_t uid_;
  PacketScreener audioScreener_;
  std::unique_ptr<VideoStream> videoStream_;
  std::unique_ptr<PacketScreener> videoScreener_;
  PacketScreener broadcastScreener_;
  ListenerStat audioStat_;
  ListenerStat videoStat_;
  std::unordered_map<uint16_t, std::unique_ptr<PeerDataStream>> dataStreams_;
  uint16_t delay_ = 0;
  uint8_t lost_ = 0;
  uint8_t actualVideoStreamType_ = 0;
  uint32_t videoReceived_ = 0;
  uint16_t width_ = 0, height_ = 0, frameRate_ = 0;
  int8_t expectedVideoStreamType_;
  uint64_t lastHeard_ = 0;
  uint64_t flags_ = 0;
  bool streamLimitWarned_ = false;
};

}  // namespace rtc
}  // namespace tavix
