// One link of the call to one media server: its own UDP socket, the login to
// the server the controller chose (three sends 200 ms apart per attempt), the
// keep-alive pings that notice a dead server, quitting, the client-role
// change, the synchronised data set and the server's test commands. Every
// change of the link is published as a vosEvent. Datagrams count only from
// the current server. Engine thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "sdk/commons/packet.h"
#include "sdk/commons/socket_address.h"
#include "sdk/commons/udp_server.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/paced_sender.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/protocol/vos_messages.h"
#include "sdk/rtc/call_base/rtc_packet.h"
#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/call/lookup_services.h"
#include "sdk/rtc/call/vos_qos.h"
#include "sdk/sigslot/sigslot.h"
#include "system_wrappers/interface/stream_gate.h"

namespace tavix {
namespace rtc {

class CallContext;

// What a link tells the server about this client beyond the call's state.
struct VosClientInfo {
  std::string sdkVersion;
  std::string deviceId;
  std::string localIp4;
  std::string localIp6;
};

// "+A" or "-A", then "+V" with "L" and "H" for the low and high streams, or "-V".
std::string formatSubscribedStreams(unsigned bits);

// The current video message's header from a packet's frame-descriptor bytes,
// and back; the direct path carries the same header.
protocol::Video3Header packHeader(const video_packet_t& p);
void unpackHeader(const protocol::Video3Header& h, video_packet_t& p);

// Newer in 16-bit serial order: |a| follows |b| by less than half the range.
inline bool seqNewer(uint16_t a, uint16_t b) { return a != b && static_cast<uint16_t>(a - b) < 32768; }

// The oldest of a non-empty set of sequence numbers in serial order.
uint16_t oldestSequence(const std::set<uint16_t>& seqs);

class VosClient : public sigslot::has_slots<sigslot::thread::st>, public pacing::PacedSender::Callback {
 public:
  static constexpr int kLoginTimerMs = 200;
  static constexpr int kKeepAliveMs = 600;
  static constexpr int kRoleTimerMs = 1000;
  static constexpr int kSilenceLimitMs = 4000;
  static constexpr int kRexferTimerMs = 20;
  static constexpr int kSubscriptionIntervalMs = 2000;
  static constexpr int kSwitchIntervalMs = 2000;
  // The keep-alive pings still waiting for their pong, newest last: a tick
  // repeats an unanswered ping every 600 ms, so these cover more than the
  // 4 s of silence after which the link is lost.
  static constexpr size_t kMaxUnansweredPings = 8;

  VosClient(CallContext& call, LookupServices& services, const VosClientInfo& info, int linkId);
  virtual ~VosClient();
  VosClient(const VosClient&) = delete;
  VosClient& operator=(const VosClient&) = delete;

  int join(const commons::ip::sockaddr_t& server, const std::string& ticket, int attempts);
  int join(int attempts);
  int sendQuitReq();
  int leave(int reason = 0);
  bool isActive() const;
  int ping1(uint64_t now);
  int ping1();
  int sendClientRoleChangeRequest();
  // Sends a message of this link to its server; the socket's result.
  int sendToServer(const commons::packet& message);

  // Media (each -3 when not logged in).
  int sendAudioPacket(audio_packet_t& p);
  int sendVideoPacket(video_packet_t& p);
  int sendStreamMessage(data_stream_packet_t& p);
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak);
  int sendStreamMessageSync(data_stream_sync_packet_t& p);
  int sendBroadcast(broadcast_packet_t& p);
  int sendBroadcast_compat(std::string&& message);
  int sendTavixRTCPPacket(const std::string& payload);
  int sendUserReport(const commons::packet& report);
  int sendAudioResendReq(uint32_t uid, std::set<uint16_t>&& seqs);
  int sendVideoRexferReq4(uint32_t uid, uint32_t value, int count, const uint16_t* seqs, uint8_t streamType);
  int switchVideoStream(uint32_t uid, int streamType, bool force);
  void resyncSubscribedStreams();
  int getBitrateLimitation() const;

  // Slots.
  void onLeaveChannel();
  void syncDataset();
  void updateSubscribedStreams(bool);
  void onSwitchVideoStream(unsigned uid, int streamType);

  // Pacer callbacks.
  bool TimeToSendPacket(unsigned int ssrc, unsigned int sequenceKey, long long captureTimeMs) override;
  bool DropRexferPacket(unsigned int sequenceKey) override;
  // The rate window, every 20 ms in live broadcasting.
  void onRexfer();

  double averageVideoRate() const { return averageVideoRate_; }
  // The pacer's share of the estimated video rate, kbit/s.
  int rexferTargetKbps() const { return static_cast<int>(averageVideoRate_ * 0.4 / 1000); }
  uint32_t pendingSize() const { return pendingSize_; }
  size_t pendingCount() const { return pending_.size(); }
  pacing::PacedSender* pacer() { return pacer_.get(); }
  uint64_t retransmittedBytes() const { return rexferBytes_; }

  CallContext& call() { return call_; }
  int linkId() const { return linkId_; }
  bool loggedIn() const { return loggedIn_; }
  const commons::ip::sockaddr_t& server() const { return server_; }
  int loginAttemptsLeft() const { return attemptsLeft_; }
  uint64_t lastReceiveTime() const { return lastReceive_; }
  uint32_t successCount() const { return successCount_; }
  VosQos& quality() { return qos_; }
  const VosQos& quality() const { return qos_; }
  // Datagrams refused for coming from elsewhere than the server.
  uint64_t foreignDatagrams() const { return foreign_; }
  // Media packets refused as numbered, timed or framed off their stream.
  uint64_t refusedMedia() const { return refusedMedia_; }
  // Pongs refused for answering no ping of this link that is still
  // unanswered, and those pings.
  uint64_t strayPongs() const { return strayPongs_; }
  size_t unansweredPings() const { return unanswered_.size(); }
  const commons::udp_server_base* socket() const { return udp_.get(); }

  // The socket's receive callback.
  void onPacket(const commons::ip::sockaddr_t& from, commons::unpacker& up, uint16_t serverType, uint16_t uri);

 private:
  int sendLoginRequest();
  void onLoginTimer();
  void onTimer();
  void onJoinSuccess();
  void onJoinFailed(uint32_t result);
  void emitVosEvent(uint32_t code, uint32_t serverCode);
  int ping2(uint64_t serverTime);
  void onClientRoleChangeTimer();
  bool bindSocket();

  // Handlers.
  void onLoggedIn(protocol::PLoginVosRes_v2& answer, const commons::ip::sockaddr_t*, bool);
  void onPong(protocol::PPong1_v5& pong, const commons::ip::sockaddr_t*, bool);
  void onTestCommand(protocol::PTestCommand& command, const commons::ip::sockaddr_t*, bool);
  void onClientRoleChangeRes(protocol::PClientRoleChangeRes& answer, const commons::ip::sockaddr_t*, bool);
  void onSpeakerStat(protocol::PSpeakerReport& report, const commons::ip::sockaddr_t*, bool);
  void onPresenterStat(protocol::PPresenterReport& report, const commons::ip::sockaddr_t*, bool);
  void onAudioData(protocol::PAudioData_v2& m, const commons::ip::sockaddr_t*, bool);
  void onAudioDataRexfer(protocol::PAudioRexferRes_v2& m, const commons::ip::sockaddr_t*, bool);
  template <typename Message>
  void onAudio(Message& m, bool count);
  template <typename Message>
  void onRecvVideoData(Message& m, const commons::ip::sockaddr_t*, bool);
  void onVideoData3(protocol::PVideoData3& m, const commons::ip::sockaddr_t*, bool);
  void onDataStreamMessage(protocol::PStreamMessage& m, const commons::ip::sockaddr_t*, bool);
  void onDataStreamMessageRexferred(protocol::PStreamMessageRexferred& m, const commons::ip::sockaddr_t*, bool);
  void onDataStreamMessageSync(protocol::PStreamMessageSync& m, const commons::ip::sockaddr_t*, bool);
  void onDataStreamMessageNak(protocol::PStreamMessageNak& m, const commons::ip::sockaddr_t*, bool);
  void onBroadcast(protocol::PBroadcastPacket& m, const commons::ip::sockaddr_t*, bool);
  void onBroadcast3(protocol::PBroadcastPacket3& m, const commons::ip::sockaddr_t*, bool);
  void onTavixRTCPToClient(protocol::PTavixRTCPToClient& m, const commons::ip::sockaddr_t*, bool);
  void onVideoSwitchStream(protocol::PVideoSwitchStreamReq& m, const commons::ip::sockaddr_t*, bool);
  void onVideoStreamSwitchRes(protocol::PVideoStreamSwitchRes& m, const commons::ip::sockaddr_t*, bool);
  void onAudioRexferReq(protocol::PAudioRexferReq_v2& m, const commons::ip::sockaddr_t*, bool);
  void onVideoRexferReq4(protocol::PVideoRexferReq4& m, const commons::ip::sockaddr_t*, bool);
  void onVideoRexferRes4(protocol::PVideoRexferRes4& m, const commons::ip::sockaddr_t*, bool);
  void registerMediaHandlers();
  void startRexfer();
  uint64_t receiveTime() const;
  // The fields every received media packet takes from its message and the link.
  template <typename Packet>
  void fillReceived(Packet& p, uint32_t uid, uint32_t seq, uint64_t sentTs, const std::string& payload) const;
  // This call's channel and user id on an outgoing message.
  template <typename Message>
  void stampOwn(Message& m) const {
    m.cid = callCid();
    m.uid = callUid();
  }
  uint32_t callCid() const;
  uint32_t callUid() const;
  bool subscribesVideo() const;
  void checkVideoStream(uint32_t uid, int streamType);

  CallContext& call_;
  LookupServices& services_;
  VosClientInfo info_;
  commons::event_dispatcher dispatcher_;
  std::unique_ptr<commons::udp_server_base> udp_;
  VosQos qos_;
  commons::ip::sockaddr_t server_;
  std::string ticket_;
  int attemptsLeft_ = 0;
  std::unique_ptr<commons::timer_base> keepAliveTimer_;
  std::unique_ptr<commons::timer_base> loginTimer_;
  std::unique_ptr<commons::timer_base> roleTimer_;
  uint16_t pingSeq_ = 0;
  uint64_t lastPing_ = 0;
  uint64_t lastReceive_ = 0;
  int linkId_;
  uint32_t successCount_ = 0;
  uint32_t loginStart_ = 0;
  bool loggedIn_ = false;
  // The link left the server; cleared by the next login attempt.
  bool quit_ = false;
  bool pingPending_ = false;
  // The times of the pings sent and not yet answered: a pong counts only as
  // the answer to one of them, and only once.
  std::deque<uint64_t> unanswered_;
  uint64_t strayPongs_ = 0;
  uint32_t loginSendsLeft_ = 0;
  uint16_t roleSeq_ = 0;
  uint16_t roleResends_ = 0;
  uint64_t foreign_ = 0;
  std::set<std::string> warnedSenders_;

  // Media.
  std::map<uint32_t, uint16_t> lastAudioSeq_;  // per sender
  // Each sender's audio: packets numbered or timed where the stream cannot
  // be stop here, before the receive statistics, the resend lists and the
  // media engine (video: see admitVideo).
  bool admitAudio(uint32_t uid, uint16_t seq, uint32_t ts);
  // 1 admitted, 0 refused, 2 admitted after the held first packet of its stream.
  int admitVideo(uint32_t uid, int streamType, uint16_t seq, uint32_t frame);
  std::map<uint32_t, TavixRTC::StreamGate> audioGates_;
  std::set<uint64_t> videoStreams_;  // the video streams heard, uid << 4 | stream type
  // A second stream type of a sender whose other stream is flowing must show
  // itself by two packets that follow each other (one packet claiming it
  // would switch the receiver's idea of the user's stream); its first packet
  // waits here, by the same key, until then.
  std::map<uint64_t, TavixRTC::StreamGate> videoTrials_;
  std::map<uint64_t, protocol::PVideoData3> heldVideo_;
  void deliverVideo(protocol::PVideoData3& m);
  uint64_t refusedMedia_ = 0;
  uint64_t lastSubscriptionSync_ = 0;
  uint64_t lastSwitchRequest_ = 0;
  uint16_t switchRequestId_ = 0;
  uint64_t switchBegin_ = 0;
  uint64_t switchEnd_ = 0;
  uint32_t switchUid_ = 0;
  int switchStream_ = 0;
  uint32_t lastDatagramSize_ = 0;

  // Retransmission.
  std::unique_ptr<commons::timer_base> rexferTimer_;
  std::unique_ptr<pacing::PacedSender> pacer_;
  double averageVideoRate_ = 500000;
  uint64_t windowStart_ = 0;
  uint64_t windowVideoBytes_ = 0;
  uint64_t videoBytes_ = 0;
  uint64_t windowRexferBytes_ = 0;
  uint64_t rexferBytes_ = 0;
  std::list<std::pair<protocol::PVideoRexferRes4, uint32_t>> pending_;
  std::set<uint32_t> pendingKeys_;
  uint32_t pendingSize_ = 0;
  uint32_t pendingTotal_ = 0;
  uint32_t sentFromPending_ = 0;
};

}  // namespace rtc
}  // namespace tavix
