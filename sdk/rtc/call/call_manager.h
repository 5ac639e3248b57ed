// The life cycle and packet junction of one call (or echo test): it builds
// the call's components, arranges the packet filter lists, drives the join,
// the connection-lost watchdog, the link tick with self-state announcements
// and billing reports, the mute announcements and the leave, and routes every
// packet between the media-engine bridge, the engine API and the links.
// Engine thread only, except the packet filter the bridge calls
// (mediaPacketFilter), which runs on media threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/commons/io_engine.h"
#include "sdk/commons/packet.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/commands.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/rtc/call_base/filter_list.h"
#include "sdk/rtc/call_base/packet_observer_filter.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/call_params.h"
#include "sdk/rtc/call/call_stat.h"
#include "sdk/rtc/call/sent_packet_caches.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class CallContext;

class CallManager : public sigslot::has_slots<>, public CallParamOwner {
 public:
  static constexpr uint64_t kLinkTickMs = 3000;
  static constexpr uint64_t kDataStreamTickMs = 1000;
  static constexpr uint64_t kBillingIntervalMs = 10001;
  static constexpr uint64_t kAudienceGraceMs = 10000;
  static constexpr size_t kMaxAnnouncedPeers = 20;
  static constexpr int kLeaveQuitCount = 4;
  static constexpr unsigned kLeaveQuitPauseMs = 80;
  static constexpr int kMuteRepeats = 2;
  static constexpr uint64_t kMuteRepeatMs = 2000;
  static constexpr int kErrorNoCipher = 120;

  // The application's packet observer around the call's media packets.
  class PacketObserverFilter : public IPacketObserverFilter {
   public:
    explicit PacketObserverFilter(IPacketObserver* observer) : observer_(observer) {}
    int onFilterAudioPacket(audio_packet_t& p) override;
    int onFilterVideoPacket(video_packet_t& p) override;
    int onFilterPacket(rtc_packet_t& p, bool audio);

   private:
    IPacketObserver* observer_;
  };

  // Repeats one bodiless in-channel message over the older broadcast.
  class BroadcastHelper {
   public:
    BroadcastHelper(CallManager& owner, std::unique_ptr<BroadcastHelper>& slot, const commons::packet& message,
                    int repeats, uint64_t intervalMs);

   private:
    void onTimer();
    CallManager& owner_;
    std::unique_ptr<BroadcastHelper>& slot_;
    std::unique_ptr<commons::timer_base> timer_;
    int repeatsLeft_;
    uint16_t serverType_;
    uint16_t uri_;
  };

  explicit CallManager(CallContext& call);
  ~CallManager() override;
  CallManager(const CallManager&) = delete;
  CallManager& operator=(const CallManager&) = delete;

  // Life cycle.
  int joinChannel(const protocol::CmdJoinChannel& cmd);
  int leaveChannel();
  int startEchoTest();
  int stopEchoTest();
  int onJoinChannelSuccess(int linkId);
  void onLinkStatusChanged(int linkId, int status);
  void refreshRtt();
  int getActiveLinkCount() const;
  int setMaxVosLinkCount(int count);
  int shutdownVosLink(int linkId);
  int sendClientRoleChangeReq();
  CallStat* getCallStat() { return callStat_.get(); }
  uint32_t getP2PSentDataSize() const { return p2p_ ? p2p_->sentDataSize() : 0; }
  uint16_t getP2PPeerDelay() const { return p2p_ ? p2p_->peerDelay() : 0; }
  bool mayAnnounce() const;
  void broadcastSelfState();

  // From the media-engine bridge.
  int onSendAudioPacket(audio_packet_t& p);
  int onSendVideoPacket(video_packet_t& p);
  int onSendVideoRtcpPacket(std::string&& rtcpMessage, bool toServer);
  // The filter the bridge runs over media packets on its threads: the
  // packet observer, else the packet encryption, else (a master key whose
  // cipher could not be had) one that drops outgoing media; null for none.
  IPacketObserverFilter* mediaPacketFilter();

  // From the links.
  int onRecvAudioPacket(audio_packet_t& p);
  int onRecvVideoPacket(video_packet_t& p);
  int onRecvBroadcastPacket3(broadcast_packet_t& p);
  int onRecvBroadcastPacket(rtc_packet_t& p, bool fromCurrent);
  void onRecvVideoRtcpPacket(unsigned uid, std::string& data, bool fromServer);
  int onRecvStreamMessagePacket(data_stream_packet_t& p);
  int onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& p);

  // For the call's components.
  int sendBroadcastPacket(const commons::packet& message, bool allowAudience);
  int sendBroadcastPacket(std::string&& message, bool allowAudience, bool viaPeerToPeer);
  int sendBroadcastPacket(broadcast_packet_t& p, bool viaPeerToPeer);
  int sendBroadcastPacket_compat(const commons::packet& message);
  int sendBroadcastPacket_compat(std::string&& message);
  int sendNetObMessage(std::string&& payload);
  int sendStreamMessage(unsigned short streamId, unsigned int sequence, std::string&& payload);
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak);
  int sendStreamMessageSync(unsigned short streamId, unsigned int syncCounter, unsigned int lastSequence);
  int sendDataStreamsEnd();
  int sendVideoRexferRequest4(unsigned uid, unsigned requestValue, int count, const unsigned short* sequences,
                              unsigned char streamType);

  // Parts of the call, for its components and tests.
  CallContext& context() { return call_; }
  IVosController* vosController() { return vos_.get(); }
  IP2PController* p2pController() { return p2p_.get(); }
  ICallReporter* callReporter() { return reporter_.get(); }
  netob::INetObserver* netObserver() { return netob_.get(); }
  AudioPacketCache* audioCache() { return audioCache_.get(); }
  VideoPacketCache* videoCache() { return videoCache_.get(); }
  DataStreamPacketCache* dataStreamCache() { return dataStreamCache_.get(); }
  PacketObserverFilter* packetObserverFilter() { return packetObserverFilter_.get(); }
  const AudioFilterList& audioSendList() const { return audioSend_; }
  const AudioFilterList& audioRecvList() const { return audioRecv_; }
  const VideoFilterList& videoSendList() const { return videoSend_; }
  const VideoFilterList& videoRecvList() const { return videoRecv_; }
  bool linkTimerRunning() const { return linkTimer_ != nullptr; }
  bool connectionLostTimerArmed() const { return connectionLostTimer_ != nullptr; }
  bool dataStreamTimerRunning() const { return dataStreamTimer_ != nullptr; }

  // The engine's network-change signal.
  void onNetworkChanged(bool ipv6OnlyChanged, int previousType, int newType);

 private:
  struct NetObReleaser {
    void operator()(netob::INetObserver* o) const {
      if (o) o->release();
    }
  };
  // Stands in for encryption that could not be set up: outgoing media is
  // dropped, never sent in the clear, and error 120 is reported once.
  class NoCipherFilter : public IPacketObserverFilter {
   public:
    explicit NoCipherFilter(CallManager& owner) : owner_(owner) {}
    int onFilterAudioPacket(audio_packet_t& p) override;
    int onFilterVideoPacket(video_packet_t& p) override;

   private:
    int refuse(const rtc_packet_t& p);
    CallManager& owner_;
    std::atomic<bool> reported_{false};
  };

  void setupFilters();
  void setupChannels();
  void armConnectionLostTimer();
  void onConnectionLostTimer();
  void onTimer();
  void sendVideoBillingReport();
  void onMuteAudio(bool muted);
  void onMuteVideo(bool muted);
  void onEnableVideo(bool enabled);
  void onClientRoleChanged(int oldRole, int newRole);
  void checkAndCacheSessionId();
  int doSendAudioPacket(audio_packet_t& p);
  int sendSilentAudioPacket(audio_packet_t& p);
  int doRecvAudioPacket(audio_packet_t& p);
  void dispatchBroadcast(uint32_t uid, const std::string& payload, const rtc_packet_t& carrier, bool fromCurrent,
                         bool senderKnown);
  void onRecvPeerState(uint32_t uid, const protocol::broadcast::PPeerState& state, bool senderKnown);
  void onCodecHint(uint32_t uid, bool audio, const std::vector<uint8_t>& codecs, bool senderKnown);
  void onWebClientJoined(uint32_t uid);
  void onDataStreamTimer();
  template <class Packet>
  int deliverStreamMessage(Packet& p);
  bool isAudience() const;

  CallContext& call_;
  std::unique_ptr<IVosController> vos_;
  std::unique_ptr<IP2PController> p2p_;
  std::unique_ptr<AudioPacketCache> audioCache_;
  std::unique_ptr<VideoPacketCache> videoCache_;
  std::unique_ptr<DataStreamPacketCache> dataStreamCache_;
  std::unique_ptr<CallStat> callStat_;
  std::unique_ptr<ICallReporter> reporter_;
  std::unique_ptr<commons::timer_base> connectionLostTimer_;
  std::unique_ptr<commons::timer_base> linkTimer_;
  std::unique_ptr<commons::timer_base> dataStreamTimer_;
  AudioFilterList audioRecv_, audioSend_;
  VideoFilterList videoRecv_, videoSend_;
  BroadcastFilterList broadcastRecv_;
  std::unique_ptr<DataStreamFilterList> dataStreamRecv_, dataStreamSend_;
  std::unique_ptr<netob::INetObserver, NetObReleaser> netob_;
  std::unique_ptr<PacketObserverFilter> packetObserverFilter_;
  std::unique_ptr<IPacketEncryption> encryption_;
  std::unique_ptr<NoCipherFilter> noCipher_;
  std::unique_ptr<BroadcastHelper> audioMuteHelper_, videoMuteHelper_;
  std::unique_ptr<ICallComponent> bitrateController_;
  uint32_t broadcastSeq_ = 0;
  uint64_t lastBilling_ = 0;
  uint64_t audienceGraceEnd_ = 0;
  bool rtcpOverOlderBroadcast_ = false;
  // A link of this call joined at some time (a call that joined and then
  // lost its link still counts as joined when it leaves).
  bool everJoined_ = false;
};

}  // namespace rtc
}  // namespace tavix
