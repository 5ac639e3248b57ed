#include "sdk/rtc/call/rtc_lookup_engine.h"

#include "sdk/rtc/engine/network_monitor.h"
#include "sdk/rtc/engine/rtc_engine_notification.h"

namespace tavix {
namespace rtc {

std::unique_ptr<commons::udp_server_base> RtcLookupEngine::createUdpServer() {
  return std::unique_ptr<commons::udp_server_base>(context_.createUdpServer(nullptr));
}

std::unique_ptr<commons::tcp_client_base> RtcLookupEngine::createTcpClient(const commons::ip::sockaddr_t& to,
                                                                           commons::tcp_client_listener* listener) {
  return std::unique_ptr<commons::tcp_client_base>(context_.createTcpClient(to, listener, false));
}

std::unique_ptr<commons::dns_parser> RtcLookupEngine::queryDns(void* owner, const std::string& name,
                                                               DnsCallback callback, bool cached) {
  return context_.queryDns(
      owner, name, [callback](int error, const std::vector<std::string>& addresses) { callback(error, addresses); },
      cached);
}

bool RtcLookupEngine::ipv6Only() const { return context_.currentNetwork().ipv6_only(); }

void RtcLookupEngine::updateIpv6Prefix(const std::string& address) {
  if (NetworkMonitor* monitor = context_.networkMonitor()) monitor->updateIpv6Prefix(address);
}

void RtcLookupEngine::onSignalStrenth(int level) { context_.notifier().onSignalStrenth(level); }

}  // namespace rtc
}  // namespace tavix
