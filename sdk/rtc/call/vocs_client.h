// The channel-lookup client: asks the channel-lookup servers (server type 0)
// over UDP, with a TCP companion to the first chosen server, where the media
// servers of a channel are (channel mode) or which media servers serve the
// application (find mode). Up to three requests are in flight; every second
// timed-out requests are reported and further servers asked, until the first
// successful answer. Every answer and time-out is published as a
// signal::VocsEventData record. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/packet.h"
#include "sdk/protocol/vocs_messages.h"
#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/call/lookup_services.h"
#include "sdk/rtc/call/vocs_selector.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class VocsClient : public sigslot::has_slots<sigslot::thread::st>, public commons::tcp_client_listener {
 public:
  // The signals the client listens to and emits; each may be null.
  struct Context {
    call_signal<const protocol::CmdJoinChannel&>* joinChannel = nullptr;
    call_signal<>* refreshVosList = nullptr;
    call_signal<const signal::VocsEventData&>* vocsEvent = nullptr;
    call_signal<>* findVos = nullptr;
    call_signal<bool, int, int>* networkChanged = nullptr;
    // All five of the call's signals, as the media-server controller passes them.
    static Context of(SignalCollection& s) {
      Context c;
      c.joinChannel = &s.joinChannel;
      c.refreshVosList = &s.refreshVosList;
      c.vocsEvent = &s.vocsEvent;
      c.findVos = &s.findVos;
      c.networkChanged = &s.networkChanged;
      return c;
    }
  };

  // The lookup host names, numbered 1 to 5.
  static constexpr const char* kHostPattern = "lookup%d.kolvane.invalid";
  static constexpr int kTimerMs = 1000;
  static constexpr int kRequestTimeoutMs = 2000;
  // Media servers named by a find answer are used on this port.
  static constexpr uint16_t kFindVosPort = 5888;

  VocsClient(LookupServices& services, Context&& context, uint32_t seed = std::random_device{}());
  virtual ~VocsClient();
  VocsClient(const VocsClient&) = delete;
  VocsClient& operator=(const VocsClient&) = delete;

  // Slots.
  void onJoinChannel(const protocol::CmdJoinChannel& cmd);
  void onRefreshVosList();
  void onFindVos();
  void onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType);
  void onRenewDynamicKey(const std::string& newKey);
  void onParsedDns(int error, std::vector<std::string> addresses);
  void onDns6Responsed();

  // TCP companion.
  void on_connect(commons::tcp_client_base* client, bool connected) override;
  void on_packet(commons::tcp_client_base* client, commons::unpacker& up, unsigned short serverType,
                 unsigned short uri) override;
  void on_ping_cycle(commons::tcp_client_base*) override {}
  void on_socket_error(commons::tcp_client_base* client) override;

  // Results: 0 sent; -3 no TCP client; -13 no UDP socket; -20 refused
  // state; -101 no application id or key; -102 no channel name; -103 no
  // server; otherwise the send error.
  int selectAndOpenChannels(bool create);

  // The host number 1 to 5 for an application id and channel.
  static int lookupHostNumber(const std::string& appId, const std::string& channel);
  // The join-record value inside a ticket; 0 for anything that is not a
  // ticket carrying a join record with uri 5.
  static uint32_t readTicket(const std::string& ticket);
  // A ticket for a configured media server.
  static std::string makeTicket(uint32_t joinRecordValue, const std::string& channel);

  bool busy() const { return busy_; }
  const VocsSelector& selector() const { return selector_; }
  VocsSelector& selector() { return selector_; }
  bool hasTcp() const { return tcp_ != nullptr; }
  bool hasTimer() const { return timer_ != nullptr; }
  uint32_t uid() const { return uid_; }

 private:
  void initializeVocsList();
  void loadVocsFromConfig();
  int selectServer(commons::ip::sockaddr_t& out, bool ipv4);
  int createChannel();
  int findVos();
  void ensureTimer(bool create);
  void onTimer(bool create);
  void onPacket(commons::udp_server_base* udp, const commons::ip::sockaddr_t& from, commons::unpacker& up,
                uint16_t serverType, uint16_t uri);
  bool bindUdp();

  int createChannel_ipv4(const commons::ip::sockaddr_t* to);
  int createChannel_ipv6(const commons::ip::sockaddr_t* to);
  int sendCreate(const commons::ip::sockaddr_t* to, bool v6);
  int createChannelTcp();
  int findVos_ipv4(const commons::ip::sockaddr_t* to);
  int findVos_ipv6(const commons::ip::sockaddr_t* to);
  int sendFind(const commons::ip::sockaddr_t* to, bool v6);
  int findVosTcp();

  void onCreateChannelRes_v3(protocol::PCreateChannelAndGetAddrs_Res_v3& answer, const commons::ip::sockaddr_t* from,
                             bool udp);
  void onCreateChannelRes_v4(protocol::PCreateChannelAndGetAddrs_Res_v4& answer, const commons::ip::sockaddr_t* from,
                             bool udp);
  void onGetVosRes_v1(protocol::PGetVos_Res_v1& answer, const commons::ip::sockaddr_t* from, bool udp);
  void onGetVosRes(protocol::PGetVos_Res_v2& answer, const commons::ip::sockaddr_t* from, bool udp);
  template <typename Answer>
  void onCreateChannelRes(const Answer& answer, std::vector<protocol::vos_address_info>&& list,
                          const commons::ip::sockaddr_t* from, bool udp);
  void loadVosAddressList(const std::vector<commons::address_info_v2>& in,
                          std::vector<protocol::vos_address_info>& out);
  void loadVosFromConfig(std::vector<protocol::vos_address_info>& list, uint16_t port);
  int elapsedSinceJoin() const;

  LookupServices& services_;
  Context context_;
  VocsSelector selector_;
  commons::event_dispatcher dispatcher_;
  std::unique_ptr<commons::udp_server_base> udp_;
  std::unique_ptr<commons::tcp_client_base> tcp_;
  std::unique_ptr<commons::timer_base> timer_;
  std::unique_ptr<commons::dns_parser> dnsQuery_;
  std::string key_;
  std::string channelName_;
  std::string info_;
  uint32_t uid_ = 0;
  uint32_t successCount_ = 0;
  uint64_t startTime_ = 0;
  bool busy_ = false;
  bool createMode_ = true;
  std::string wanIp_;
};

}  // namespace rtc
}  // namespace tavix
