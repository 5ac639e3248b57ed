// The engine context as the lookup client and the last-mile test need it:
// its sockets, name resolution with the cache, the network monitor's IPv6
// facts and the notifier's last-mile notice.
#pragma once

#include "sdk/rtc/call/call_lookup_services.h"
#include "sdk/rtc/engine/rtc_context.h"

namespace tavix {
namespace rtc {

class RtcLookupEngine : public LookupEngine {
 public:
  explicit RtcLookupEngine(RtcContext& context) : context_(context) {}

  std::unique_ptr<commons::udp_server_base> createUdpServer() override;
  std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t& to,
                                                            commons::tcp_client_listener* listener) override;
  std::unique_ptr<commons::dns_parser> queryDns(void* owner, const std::string& name, DnsCallback callback,
                                                bool cached) override;
  bool ipv6Only() const override;
  void updateIpv6Prefix(const std::string& address) override;
  void onSignalStrenth(int level) override;

 private:
  RtcContext& context_;
};

}  // namespace rtc
}  // namespace tavix
