// The direct UDP path between the two users of a one-to-one call. The
// controller meets the other user through the service's ICE servers (server
// type 200): it joins them with its candidate addresses, learns its public
// address and the ICE group, asks for a STUN exchange with the other user and
// is given that user's candidates. The users then ping each other (server type
// 201); the first ping or pong from the other user connects it, its pongs
// measure the one-way delay, and while the path is good the call manager sends
// high-stream video, broadcasts and stream messages over it instead of the
// media-server link. Audio always goes through the media servers. Engine
// thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/commons/io_engine.h"
#include "sdk/commons/packet.h"
#include "sdk/commons/socket_address.h"
#include "sdk/commons/udp_server.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/p2p_messages.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/lookup_services.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class CallContext;
class CallManager;
class LookupEngine;

namespace signal {
struct VocsEventData;
}

// Only the first four characters of the application identifier show in logs:
// every character from the fifth up to the first '-' (to the end when there
// is none) becomes '*'.
std::string dumpResource(const std::string& resource);

// What the engine gives the controller beyond the call.
struct P2PSettings {
  // ICE servers used when "rtc.ice_list2" names none for the channel.
  std::vector<std::string> builtinIceServers{"192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14"};
  // The ICE servers' first port; a channel uses this plus (channel id AND 3).
  uint16_t icePortBase = 3000;
  // The network's local addresses, the candidate when the socket's own
  // address is the wildcard.
  std::string localIp4;
  std::string localIp6;
};

class P2PController : public IP2PController, public sigslot::has_slots<sigslot::thread::st> {
 public:
  static constexpr uint64_t kTickMs = 1000;
  static constexpr uint64_t kIcePassMs = 5000;
  static constexpr uint64_t kIceTimeoutMs = 30000;
  static constexpr uint64_t kPeerTimeoutMs = 30000;
  static constexpr uint16_t kDefaultThreshold = 20;
  // Bounds on what the ICE servers may make this client keep and ping.
  static constexpr size_t kMaxCandidates = 8;
  static constexpr size_t kMaxPeers = 64;
  static constexpr int kStunConnected = 20;
  static constexpr int kStunFailed = 21;
  static constexpr int kLinkTimedOut = 106;
  static constexpr int kLinkClosed = 11;

  struct IceConnection {
    commons::ip::sockaddr_t server;
    uint16_t seq = 0;
    bool joined = false;
    uint64_t lastActivity = 0;
    std::vector<protocol::peer_id> peers;
    commons::address_info_v2 publicAddress;

    bool hasPeer(const protocol::peer_id& peer) const;
  };

  struct PeerConnection {
    static constexpr uint32_t kConnecting = 1;
    static constexpr uint32_t kConnected = 2;
    protocol::peer_info peer;
    commons::ip::sockaddr_t connectedAddress;
    uint32_t state = kConnecting;
    uint64_t since = 0;
    uint16_t delay = 0;
    uint64_t stunStart = 0;
    std::string stunId;
    std::string addressText;
    std::deque<uint16_t> delays;

    void UpdateDelay(uint16_t sample);
    const std::string& GetBestIP();
  };
  using PeerTable = std::map<uint32_t, PeerConnection>;

  P2PController(CallContext& call, LookupServices& services, const P2PSettings& settings, int linkNumber);
  ~P2PController() override;
  P2PController(const P2PController&) = delete;
  P2PController& operator=(const P2PController&) = delete;

  int join();
  void leave();
  void onVocsEvent(const signal::VocsEventData& event);
  void onNetworkChanged(bool ipv6OnlyChanged, int previousType, int newType);

  // IP2PController.
  int sendAudioPacket(audio_packet_t& p) override;
  int sendVideoPacket(video_packet_t& p) override;
  int sendBroadcastPacket(broadcast_packet_t& p) override;
  int sendStreamMessage(data_stream_packet_t& p) override;
  int sendStreamMessageSync(data_stream_sync_packet_t& p) override;
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak) override;
  bool isChannelGood() const override;
  int getRtt() const override { return peerDelay(); }
  uint32_t sentDataSize() const override { return static_cast<uint32_t>(bytesSent_); }
  uint16_t peerDelay() const override;

  bool getPeerDelay(uint32_t uid, uint16_t& delay) const;
  bool isPeerQualityGood() const;
  int sendPacket(const std::string& bytes);
  bool iceTimedout(uint64_t now) const;
  bool allIceDisconnected() const;

  // The socket's receive callback.
  void onPacket(const commons::ip::sockaddr_t& from, commons::unpacker& up, uint16_t serverType, uint16_t uri);
  // One tick of the 1000 ms timer.
  void onTimer();

  // State, for the call layer's tests.
  int linkNumber() const { return link_; }
  bool started() const { return started_; }
  bool disabled() const { return disabled_; }
  bool anyIceJoined() const { return anyIceJoined_; }
  uint16_t switchState() const { return switchState_; }
  uint16_t delayThreshold() const { return threshold_; }
  uint32_t pathOption1() const { return option1_; }
  uint32_t pathOption2() const { return option2_; }
  uint32_t channelId() const { return channelId_; }
  const std::string& resource() const { return resource_; }
  const std::string& peerId() const { return peerId_; }
  const std::string& publicAddressText() const { return publicText_; }
  const std::vector<IceConnection>& iceConnections() const { return ice_; }
  const std::vector<commons::address_info_v2>& localAddresses() const { return localAddresses_; }
  const std::vector<protocol::peer_id>& peers() const { return peers_; }
  const PeerTable& candidates() const { return candidates_; }
  const PeerTable& connecting() const { return connecting_; }
  const PeerTable& connected() const { return connected_; }
  const PeerTable& dead() const { return dead_; }
  const commons::udp_server_base* socket() const { return udp_.get(); }
  // Datagrams dropped for coming from the wrong sender.
  uint64_t refusedDatagrams() const { return refused_; }

  // The per-process peer id ("peer-" and the first join time); empty before.
  static const std::string& processPeerId();

 private:
  void allocResourceAndPeerId();
  void onUpdateIceAddrs();
  void joinIce();
  void pingIce();
  void quitIce();
  IceConnection* findIce(const commons::ip::sockaddr_t& from);
  void mergePeers();
  std::map<commons::address_info_v2, commons::address_info_v2> collectExternalAddresses() const;
  void connectPeers(const std::vector<protocol::peer_id>& peers);
  void connectPeer(const protocol::peer_id& peer);
  bool checkResource(const std::string& resource, const std::string& peerId, uint32_t uid) const;
  void checkIce(uint64_t now);
  void checkPeers(uint64_t now);
  void checkCandidatePeers(uint64_t now);
  void checkConnectingPeers(uint64_t now);
  void checkConnectedPeers(uint64_t now);
  void bury(uint32_t uid, const PeerConnection& record);
  void pingPeer(const PeerConnection& peer);
  bool isConnectedPeer(const commons::ip::sockaddr_t& from, uint32_t uid);
  bool fromConnectedPeer(const commons::ip::sockaddr_t& from, uint32_t uid) const;
  void reportStunStat(int code, const PeerConnection& peer);
  int checkChannelStatus();
  int sendMessage(const commons::packet& message);
  void restart();
  uint64_t receiveTime() const;
  template <typename Packet>
  void fillReceived(Packet& p, uint32_t uid, uint32_t seq, uint64_t sentTs, std::string&& payload) const;
  std::string to_string(const PeerTable& table) const;

  // Handlers.
  void onJoinIce(protocol::p_join_ice3_reply& m, const commons::ip::sockaddr_t* from, bool);
  void onPongIce(protocol::p_pong_ice2& m, const commons::ip::sockaddr_t* from, bool);
  void onQuitIce(protocol::p_quit_ice_reply& m, const commons::ip::sockaddr_t* from, bool);
  void onStartStun(protocol::p_start_stun3& m, const commons::ip::sockaddr_t* from, bool);
  void onPeerChangeAddr(protocol::p_peer_change_addr& m, const commons::ip::sockaddr_t* from, bool);
  void onPingPeer2(protocol::p_ping_peer2& m, const commons::ip::sockaddr_t* from, bool);
  void onPongPeer2(protocol::p_pong_peer2& m, const commons::ip::sockaddr_t* from, bool);
  void onAudioData(protocol::PAudioData_p2p& m, const commons::ip::sockaddr_t* from, bool);
  void onVideoData(protocol::PVideoDataHigh& m, const commons::ip::sockaddr_t* from, bool);
  void onVideoData3(protocol::PVideoData3& m, const commons::ip::sockaddr_t* from, bool);
  void onStreamMessage(protocol::PStreamMessage& m, const commons::ip::sockaddr_t* from, bool);
  void onBroadcastMessage(protocol::PBroadcastPacket3& m, const commons::ip::sockaddr_t* from, bool);

  CallContext& call_;
  LookupServices& services_;
  P2PSettings settings_;
  std::string resource_;
  std::string peerId_;
  commons::event_dispatcher dispatcher_;
  std::unique_ptr<commons::udp_server_base> udp_;
  std::vector<commons::address_info_v2> localAddresses_;
  int link_;
  bool anyIceJoined_ = false;
  bool started_ = false;
  bool disabled_ = false;
  uint64_t openTime_ = 0;
  uint64_t joinIceTime_ = 0;
  uint64_t startStunTime_ = 0;
  uint64_t stunSuccessTime_ = 0;
  uint64_t sendDataBeginningTime_ = 0;
  uint32_t option1_ = 0;
  uint32_t option2_ = 0;
  uint16_t threshold_ = kDefaultThreshold;
  uint16_t switchState_ = 0;
  std::vector<IceConnection> ice_;
  commons::ip::sockaddr_t publicAddress_;
  std::string publicText_;
  uint64_t lastReceive_ = 0;
  PeerTable candidates_;
  PeerTable connecting_;
  PeerTable connected_;
  PeerTable dead_;
  std::unique_ptr<commons::timer_base> timer_;
  std::vector<protocol::peer_id> peers_;
  uint64_t bytesSent_ = 0;
  uint32_t channelId_ = 0;
  bool lastVideoWasHigh_ = false;
  // The five-second slot of the last ICE pass, so a late tick neither skips
  // nor repeats one.
  uint64_t iceSlot_ = 0;
  uint64_t refused_ = 0;
};

std::ostream& operator<<(std::ostream& os, const P2PController::PeerConnection& peer);

// The controller inside what makeP2PController made (or |p| itself); null
// for anything else.
P2PController* p2pControllerOf(IP2PController* p);

// The controller of a call with its own services on the engine's sockets.
std::unique_ptr<IP2PController> makeP2PController(CallManager& manager, LookupEngine& engine,
                                                  const P2PSettings& settings);

}  // namespace rtc
}  // namespace tavix
