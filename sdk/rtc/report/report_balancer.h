// The report load balancers: the selector keeps a few candidates (resolved
// host name, built-in fallback, their address-family twins) with failure
// back-off and request time-outs; the client asks one at a time over UDP for
// the report servers and hands the first good answer to the report service.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk/commons/packet.h"
#include "sdk/commons/socket_address.h"
#include "sdk/protocol/p2p_messages.h"
#include "sdk/rtc/report/report_context.h"
#include "sdk/rtc/report/report_settings.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class ReportServerSelector {
 public:
  struct Server {
    commons::ip::sockaddr_t address;
    bool succeeded = false;
    uint32_t backoff = 0;  // ms
    // Waiting: when it was selected; disabled: until when; 0 when free.
    uint64_t time = 0;
    Server(const commons::ip::sockaddr_t& a) : address(a) {}
    Server(const std::string& text, uint16_t port);
  };
  struct Server2 {
    std::string ip;
    uint16_t port = 0;
    bool operator<(const Server2& other) const;
  };

  static constexpr uint32_t kFirstBackoffMs = 4000;
  static constexpr uint32_t kMaxBackoffMs = 30000;

  ReportServerSelector(std::string fallback, uint16_t port, std::mt19937& random);

  void reinitialize();
  void clear();
  void recycleAll();
  void updateServerList(const std::vector<std::string>& texts);
  void updateServerList(const std::list<std::string>& texts);
  void filterServerList(const std::vector<std::string>& texts, std::vector<std::string>& chosen);
  std::vector<Server2> generateServer2List(const std::vector<std::string>& texts) const;
  void updateServerList2(const std::vector<Server2>& list);
  Server* find(const commons::ip::sockaddr_t& address);
  bool select(commons::ip::sockaddr_t& address, bool ipv4);
  void reportSuccess(const commons::ip::sockaddr_t& address);
  void reportFailure(const commons::ip::sockaddr_t& address, int code);
  void reportFailure(Server* server, int code);
  size_t checkTimeout(uint64_t timeoutMs, std::vector<commons::ip::sockaddr_t>* timedOut = nullptr);

  // One of the selector's servers (resolved, fallback or twin).
  bool known(const commons::ip::sockaddr_t& address) const;

  const std::list<std::unique_ptr<Server>>& servers() const { return servers_; }
  const std::list<Server*>& candidates() const { return candidates_; }
  const std::list<Server*>& waiting() const { return waiting_; }

 private:
  Server* findWaiting(const commons::ip::sockaddr_t& address);
  void addServer(const commons::ip::sockaddr_t& address, size_t existing);

  std::string fallback_;
  uint16_t port_;
  std::mt19937& random_;
  std::list<std::unique_ptr<Server>> servers_;
  std::list<Server*> candidates_;
  std::list<Server*> waiting_;
};

class ReportLoadBalancerClient : public sigslot::has_slots<> {
 public:
  using Callback = std::function<void(const std::vector<commons::address_info_v2>&)>;
  static constexpr uint64_t kTimerMs = 5000;
  static constexpr uint64_t kTimeoutMs = 2000;

  ReportLoadBalancerClient(ReportContext& context, const ReportSettings& settings, std::mt19937& random,
                           Callback callback);
  ~ReportLoadBalancerClient() override;
  ReportLoadBalancerClient(const ReportLoadBalancerClient&) = delete;
  ReportLoadBalancerClient& operator=(const ReportLoadBalancerClient&) = delete;

  void initializeServerList();
  void onParsedDns(int error, const std::vector<std::string>& addresses);
  int refreshServerList();
  int sendRequest();
  int selectServer(commons::ip::sockaddr_t& address, bool ipv4);
  void onPacket(commons::udp_server_base* socket, const commons::ip::sockaddr_t& from, commons::unpacker& up,
                uint16_t serverType, uint16_t uri);
  void onFindReportServerRes(protocol::PJoinRes& answer, const commons::ip::sockaddr_t* from, bool udp);
  void onTimer();
  void onNetworkChanged(bool ipv6Changed, int oldType, int newType);
  void onDns64Responsed();

  // The first entry with a usable address and a port 1 to 65535; false when
  // the answer has none.
  static bool firstUsable(const std::vector<commons::address_info_v2>& servers, commons::address_info_v2* out);

  bool refreshing() const { return refreshing_; }
  bool timerRunning() const { return timer_ != nullptr; }
  ReportServerSelector& selector() { return selector_; }

 private:
  ReportContext& context_;
  ReportSettings settings_;
  Callback callback_;
  ReportServerSelector selector_;
  commons::event_dispatcher dispatcher_;
  std::unique_ptr<commons::udp_server_base> socket_;
  std::unique_ptr<commons::timer_base> timer_;
  std::unique_ptr<commons::dns_parser> query_;
  bool refreshing_ = false;
  // Set while a routine runs: the callback may destroy this client.
  bool* destroyed_ = nullptr;
};

}  // namespace rtc
}  // namespace tavix
