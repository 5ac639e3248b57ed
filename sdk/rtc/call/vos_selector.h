// The media servers a channel-lookup result offers for the current call: which
// one the next link that needs a server gets, which are in use, which refused
// a login (and stay out until a later result names them again). Broken
// servers go back to the head of the queue. Engine thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/socket_address.h"
#include "sdk/protocol/vocs_messages.h"

namespace tavix {
namespace rtc {

class VosSelector {
 public:
  struct Server {
    explicit Server(const protocol::vos_address_info& info);
    commons::ip::sockaddr_t address;
    std::string ticket;
    uint64_t selectionTime = 0;  // steady ms; 0 never selected
  };

  void updateVosList(const std::vector<protocol::vos_address_info>& list);
  // |ipv4| is false only on an IPv6-only network, where IPv4 servers are
  // reached through the network's NAT64 prefix.
  bool select(commons::ip::sockaddr_t& address, std::string& ticket, bool ipv4);
  void reportFailure(const commons::ip::sockaddr_t& address, int reason);
  void reportFailure(Server* server, int reason);
  void reportSuccess(const commons::ip::sockaddr_t&) {}
  bool timedout(const commons::ip::sockaddr_t& address, uint64_t now, unsigned timeout, bool restart);
  bool isInuse(const commons::ip::sockaddr_t& address) const;
  void clearAll();
  void recycleAll();

  // The lists, front first, for tests and logs.
  std::vector<commons::ip::sockaddr_t> candidates() const { return addresses(candidates_); }
  std::vector<commons::ip::sockaddr_t> disabled() const { return addresses(disabled_); }
  std::vector<commons::ip::sockaddr_t> inUse() const { return addresses(inUse_); }

  // Same family and, for IPv4 and IPv6, the same address bytes and port.
  static bool sameServer(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b);
  // "%s:%u" with the port in host order.
  static std::string text(const commons::ip::sockaddr_t& a);
  // The IPv6 address that reaches |v4| through |prefix| (its first 12 bytes)
  // or, when |prefix| is null or empty, through 64:ff9b::/96.
  static commons::ip::sockaddr_t synthesize(const commons::ip::sockaddr_t& v4, const std::string* prefix);

 private:
  using ref_list = std::list<Server*>;
  static ref_list::iterator find(ref_list& list, const commons::ip::sockaddr_t& address);
  static ref_list::const_iterator find(const ref_list& list, const commons::ip::sockaddr_t& address);
  static std::vector<commons::ip::sockaddr_t> addresses(const ref_list& list);

  std::list<std::unique_ptr<Server>> all_;
  ref_list candidates_;
  ref_list disabled_;
  ref_list inUse_;
};

}  // namespace rtc
}  // namespace tavix
