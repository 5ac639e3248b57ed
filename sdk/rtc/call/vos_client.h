// One link of the call to one media server: its own UDP socket, the login to
// the server the controller chose (three sends 200 ms apart per attempt), the
// keep-alive pings that notice a dead server, quitting, the client-role
// change, the synchronised data set and the server's test commands. Every
// change of the link is published as a vosEvent. Datagrams count only from
// the current server. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "sdk/commons/packet.h"
#include "sdk/commons/socket_address.h"
#include "sdk/commons/udp_server.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/protocol/vos_messages.h"
#include "sdk/rtc/call/base/signal_collection.h"
#include "sdk/rtc/call/lookup_services.h"
#include "sdk/rtc/call/vos_qos.h"
#include "sdk/sigslot/sigslot.h"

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

class VosClient : public sigslot::has_slots<sigslot::thread::st> {
 public:
  static constexpr int kLoginTimerMs = 200;
  static constexpr int kKeepAliveMs = 600;
  static constexpr int kRoleTimerMs = 1000;
  static constexpr int kSilenceLimitMs = 4000;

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

  // Slots.
  void onLeaveChannel();
  void syncDataset();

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
  bool pingPending_ = false;
  uint32_t loginSendsLeft_ = 0;
  uint16_t roleSeq_ = 0;
  uint16_t roleResends_ = 0;
  uint64_t foreign_ = 0;
  std::set<std::string> warnedSenders_;
};

}  // namespace rtc
}  // namespace tavix
