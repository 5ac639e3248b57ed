// The channel-lookup servers one lookup client may ask, and which of them the
// next request goes to: servers that answered go first, servers that refused
// stay out of use for a while, requests in flight are tracked until answered
// or timed out. Used on the engine thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdk/commons/socket_address.h"

namespace tavix {
namespace rtc {

class VocsSelector {
 public:
  struct Server {
    Server(const std::string& text, uint16_t port);
    explicit Server(const commons::ip::sockaddr_t& a) : address(a) {}
    commons::ip::sockaddr_t address;
    uint8_t succeeded = 0;
    uint32_t disableMs = 0;
    // Waiting: not chosen before this time (0: at once). In flight: when sent.
    uint64_t stamp = 0;
  };

  struct Server2 {
    std::string host;
    uint16_t port = 0;
    bool operator<(const Server2& o) const { return host != o.host ? host < o.host : port < o.port; }
    bool operator==(const Server2& o) const { return host == o.host && port == o.port; }
  };

  static const uint16_t vocsPorts[3];
  // The lookup servers known without configuration or name resolution.
  static const char* const kBuiltInServers[5];

  // |seed| drives the shuffle of candidate addresses.
  explicit VocsSelector(uint32_t seed = std::random_device{}());
  VocsSelector(const VocsSelector&) = delete;
  VocsSelector& operator=(const VocsSelector&) = delete;

  void reinitialize();
  void clear();
  void updateServerList(const std::list<std::string>& texts);
  void updateServerList(const std::vector<std::string>& texts);
  void updateServerList2(const std::list<Server2>& entries);

  bool select(commons::ip::sockaddr_t& out, bool ipv4);
  void reportFailure(const commons::ip::sockaddr_t& address, int error);
  void reportSuccess(const commons::ip::sockaddr_t& address);
  int checkTimeout(int timeoutMs, std::vector<commons::ip::sockaddr_t>* timedOut);
  void recycleAll();

  size_t availableCount() const { return available_.size(); }
  size_t pendingCount() const { return pending_.size(); }
  // Whether |address| is one of the servers (an answer from anywhere else is
  // not a lookup server's).
  bool isServer(const commons::ip::sockaddr_t& address) const;
  const std::list<Server>& servers() const { return servers_; }

  // The address text of a server as the candidate lists see it: the IPv4
  // address behind a translated IPv6 one, empty without address.
  static std::string candidateText(const commons::ip::sockaddr_t& a);
  // An IPv6 address that stands for an IPv4 one: mapped (::ffff:0:0/96),
  // NAT64 (64:ff9b::/96) or behind the network's own prefix.
  static bool translatedIpv6(const commons::ip::sockaddr_t& a);
  // A valid dotted quad stays, an IPv6 text loses its zone, anything else is empty.
  static std::string normalize(const std::string& text);

 private:
  using ref_list = std::list<Server*>;

  void filterServerList(const std::list<std::string>& in, std::list<std::string>& out);
  void selectCandidates(std::vector<std::string>& candidates, std::list<std::string>& out, int n);
  static ref_list::iterator find(ref_list& list, const commons::ip::sockaddr_t& address);
  void append(const Server& server);

  std::list<Server> servers_;
  ref_list available_;
  ref_list pending_;
  std::mt19937 random_;
};

// Adds |text| to |out| when it is a valid address text not yet in |seen|.
bool addCandidate(const std::string& text, std::set<std::string>& seen, std::vector<std::string>& out);

}  // namespace rtc
}  // namespace tavix
