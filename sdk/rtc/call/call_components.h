// The faces of the call's components that the call context, the call manager
// and the call statistics use. Each component is built in its own place; the
// call layer makes them through a CallComponentFactory, so a call can run
// with any subset (a factory answer of null means the component is absent).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/commons/packet.h"
#include "sdk/protocol/commands.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/rtc/call_base/media_engine.h"
#include "sdk/rtc/call_base/packet_observer_filter.h"
#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {

class CallContext;
class CallManager;

// The remote users of a call.
class IPeerManager : public AudioPacketFilter,
                     public VideoPacketFilter,
                     public BroadcastPacketFilter,
                     public DataStreamPacketFilter {
 public:
  ~IPeerManager() override = default;
  virtual size_t peerCount() const = 0;
  virtual bool hasPeer(uint32_t uid) const = 0;
  // The stream type the user is expected to send; false while none was chosen.
  virtual bool expectedStreamType(uint32_t uid, int& type) const = 0;
  // Every peer with its subscription bits.
  virtual std::unordered_map<uint32_t, unsigned> subscriptions() const = 0;
  virtual std::vector<protocol::PPeerState_v2> getAllPeerStates() const = 0;
  virtual void setPeerRemoteMuteAudioState(uint32_t uid, bool muted) = 0;
  virtual void setPeerRemoteMuteVideoState(uint32_t uid, bool muted) = 0;
  virtual void setPeerQuit(uint32_t uid, int reason) = 0;
  virtual void updatePeerHeartbeat(uint32_t uid) = 0;
  virtual void updatePeerState(uint32_t uid, uint32_t flags) = 0;
  // The user's uplink delay, ms; false while none is known.
  virtual bool getPeerDelay(uint32_t uid, uint16_t& delay) const {
    (void)uid;
    (void)delay;
    return false;
  }
};

// The media-server links of a call.
class IVosController {
 public:
  virtual ~IVosController() = default;
  virtual int sendAudioPacket(audio_packet_t& p) = 0;
  virtual int sendVideoPacket(video_packet_t& p) = 0;
  virtual int sendBroadcastPacket(broadcast_packet_t& p) = 0;
  // The older broadcast message.
  virtual int sendBroadcastPacket_compat(std::string&& message) = 0;
  virtual int sendVideoRtcpPacket(std::string&& message) = 0;
  virtual int sendStreamMessage(data_stream_packet_t& p) = 0;
  virtual int sendStreamMessageSync(data_stream_sync_packet_t& p) = 0;
  virtual int sendStreamMessageNak(protocol::PStreamMessageNak& nak) = 0;
  virtual int sendUserReport(const commons::packet& report) = 0;
  virtual int sendVideoRexferReq4(unsigned uid, unsigned requestValue, int count, const unsigned short* sequences,
                                  unsigned char streamType) = 0;
  virtual int sendClientRoleChangeReq() = 0;
  virtual bool joined() const = 0;
  virtual int getRtt() const = 0;
  virtual int activeLinkCount() const = 0;
  virtual void setMaxLinkCount(int count) = 0;
  virtual int shutdownLink(int linkId) = 0;
};

// The direct path between the two users of a one-to-one call. A send answers
// 0 when the path took the packet.
class IP2PController {
 public:
  static constexpr int kLinkId = 9;
  virtual ~IP2PController() = default;
  virtual int sendAudioPacket(audio_packet_t& p) = 0;
  virtual int sendVideoPacket(video_packet_t& p) = 0;
  virtual int sendBroadcastPacket(broadcast_packet_t& p) = 0;
  virtual int sendStreamMessage(data_stream_packet_t& p) = 0;
  virtual int sendStreamMessageSync(data_stream_sync_packet_t& p) = 0;
  virtual int sendStreamMessageNak(protocol::PStreamMessageNak& nak) = 0;
  virtual bool isChannelGood() const = 0;
  virtual int getRtt() const = 0;
  virtual uint32_t sentDataSize() const = 0;
  virtual uint16_t peerDelay() const = 0;
};

namespace netob {
struct PeerState {
  int networkType = -1;
};

// A network observer sits in the media send and receive lists.
class INetObserver : public AudioPacketFilter, public VideoPacketFilter {
 public:
  virtual void onRecvNetObPayload(uint32_t uid, const std::string& payload) = 0;
  virtual void onRecvPeerState(uint32_t uid, const PeerState& state) = 0;
  virtual void onCallStat() = 0;
  virtual void release() = 0;

 protected:
  ~INetObserver() override = default;
};
}  // namespace netob

class ICallReporter {
 public:
  virtual ~ICallReporter() = default;
  // The report counter table; writers change only entries below its size.
  virtual std::vector<uint32_t>& counters() = 0;
  virtual void reportCounters() = 0;
  // The senders of the engine API, the media-engine bridge and the network
  // observers: the report service's answer, -4 where no report is made.
  virtual int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats&) { return -4; }
  virtual int sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters&) { return -4; }
  virtual int sendDeviceStatChange(int deviceType, int stateType) {
    (void)deviceType, (void)stateType;
    return -4;
  }
  // -2 for an empty text, else 0; nothing leaves the engine.
  virtual int reportNetObEvent(std::string&& payload) { return payload.empty() ? -2 : 0; }
  virtual int reportNetObEvent2(std::string&& payload) { return payload.empty() ? -2 : 0; }
  virtual int reportNetObEvent3(const std::string& payload) { return payload.empty() ? -2 : 0; }
  virtual int reportNetObEvent4(const std::string& payload) { return payload.empty() ? -2 : 0; }
};

// Built-in media encryption: usable only when it found both cipher functions.
class IPacketEncryption : public IPacketObserverFilter {
 public:
  virtual bool hasCipherFunctions() const = 0;
};

class ILastMileTest {
 public:
  virtual ~ILastMileTest() = default;
  virtual int lastQuality() const = 0;
  virtual int networkState() const = 0;  // the second value of its network state
};

class IRecordingService {
 public:
  virtual ~IRecordingService() = default;
  virtual int startRecording(const std::string& key) = 0;
  virtual int stopRecording(const std::string& key) = 0;
  virtual int queryStatus() = 0;
};

class IPolicyService {
 public:
  virtual ~IPolicyService() = default;
  virtual void setConfiguredLocally(bool local) = 0;
};

class ISeiEncoder {
 public:
  virtual ~ISeiEncoder() = default;
  virtual void setLayout(const protocol::CmdSeiLayout& layout) = 0;
  virtual void clearLayout() = 0;
  virtual std::vector<uint8_t> encode() = 0;
};

// Samples of how long packets spend in the call layer.
struct MonitorSampleGroup {
  uint32_t count = 0;
  uint64_t sum = 0;
  uint32_t flag = 0;
};

class ISystemMonitor {
 public:
  virtual ~ISystemMonitor() = default;
  virtual void setTimerDeviation(uint32_t ms) = 0;
  virtual void onUpdate(int elapsedMs) = 0;
  // Hundredths of a per cent.
  virtual uint32_t appCpu() const = 0;
  virtual uint32_t totalCpu() const = 0;
  virtual uint32_t peakAppCpu() const = 0;
  virtual uint32_t peakTotalCpu() const = 0;
  virtual void resetPeaks() = 0;
  virtual void setVideoProcessing(uint32_t encoder, uint32_t decoder) = 0;
  MonitorSampleGroup audioSend, audioRecv, videoSend, videoRecv;
};

// Something owned for the call's life and otherwise left alone.
class ICallComponent {
 public:
  virtual ~ICallComponent() = default;
};

// The call's side of the media-engine bridge's hand-over of encoded media.
// The bridge is made by the media engine's entry point and links nothing of
// the call layer, so it reaches the call through these virtual calls only.
// Any thread may call; the packet reaches the call manager on the engine's
// thread. Valid while the bridge made for the call lives.
class IMediaPacketSender {
 public:
  virtual ~IMediaPacketSender() = default;
  // -3 while the call is not joined; otherwise 0, and the packet (user id 0,
  // stamped now when it has no creation time) passes the application's
  // packet observer, else the packet encryption, and is sent unless that
  // refuses it.
  virtual int sendAudioPacket(const audio_packet_t& p) = 0;
  virtual int sendVideoPacket(const video_packet_t& p) = 0;
  // A media engine's audio report of what it hears from |uid| (delays in
  // ms, losses in per cent), carried to the call's audioStat signal on the
  // engine thread as the bridge's own reports are: 0 when taken, -3 while
  // the call is not joined, -1 where nothing carries it.
  virtual int reportAudioStat(uint32_t uid, uint16_t networkDelay, uint16_t bufferDelay, uint16_t lost,
                              uint16_t maxLost) {
    (void)uid, (void)networkDelay, (void)bufferDelay, (void)lost, (void)maxLost;
    return -1;
  }
};

// The call layer's own peer manager.
std::unique_ptr<IPeerManager> makePeerManager(CallContext& call);

class CallComponentFactory {
 public:
  virtual ~CallComponentFactory() = default;
  virtual std::unique_ptr<MediaEngine> createMediaEngine(CallContext&) { return nullptr; }
  // What a media-engine bridge made for |call| hands its packets to; owned
  // by the factory, asked for on the engine's thread (as the bridge is
  // made). Null where no bridge can send.
  virtual IMediaPacketSender* mediaPacketSender(CallContext& call) {
    (void)call;
    return nullptr;
  }
  virtual std::unique_ptr<IPeerManager> createPeerManager(CallContext& call) { return makePeerManager(call); }
  virtual std::unique_ptr<IVosController> createVosController(CallManager&) { return nullptr; }
  virtual std::unique_ptr<IP2PController> createP2PController(CallManager&) { return nullptr; }
  // Freed through its release().
  virtual netob::INetObserver* createNetObserver(CallManager&, bool /*broadcasting*/) { return nullptr; }
  virtual std::unique_ptr<ICallReporter> createCallReporter(CallContext&) { return nullptr; }
  virtual std::unique_ptr<IPacketEncryption> createPacketEncryption(CallContext&) { return nullptr; }
  virtual std::unique_ptr<ICallComponent> createBitrateController(CallManager&) { return nullptr; }
  virtual std::unique_ptr<ILastMileTest> createLastMileTest(CallContext&) { return nullptr; }
  virtual std::unique_ptr<IRecordingService> createRecordingService(CallContext&) { return nullptr; }
  virtual std::unique_ptr<IPolicyService> createPolicyService(CallContext&) { return nullptr; }
  virtual std::unique_ptr<ISeiEncoder> createSeiEncoder(CallContext&) { return nullptr; }
  virtual std::unique_ptr<ISystemMonitor> createSystemMonitor(CallContext&) { return nullptr; }
  // The media engine's global event record (33 words); non-zero when it
  // cannot be read.
  virtual int getEngineEvents(CallContext&, uint32_t (&words)[33]) {
    (void)words;
    return -1;
  }
  // The media engine's check of video settings (bit rate in bit/s): 0 when
  // acceptable as they are, negative when not, positive when it adjusted them.
  virtual int validateVideoParameters(int& width, int& height, int& frameRate, int& bitrate, bool communication) {
    (void)width, (void)height, (void)frameRate, (void)bitrate, (void)communication;
    return 0;
  }
};

}  // namespace rtc
}  // namespace tavix
