#include "sdk/rtc/call/vocs_selector.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace rtc {

namespace {

using commons::ip::sockaddr_t;

const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
const unsigned char kNat64Prefix[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint32_t kFirstDisableMs = 4000;
constexpr uint32_t kMaxDisableMs = 30000;

const unsigned char* v6_bytes(const sockaddr_t& a) {
  return reinterpret_cast<const unsigned char*>(&a.sin6.sin6_addr);
}

// The network's NAT64 prefix when one is known: its first 12 bytes, zero-filled.
bool network_prefix(unsigned char out[12]) {
  const std::string* prefix = commons::network::getIpv6Prefix();
  if (prefix == nullptr || prefix->empty()) return false;
  memset(out, 0, 12);
  memcpy(out, prefix->data(), std::min<size_t>(12, prefix->size()));
  return true;
}

// An IPv6 address that stands for an IPv4 one: mapped, NAT64 or behind the
// network's own prefix.
bool translated_v6(const sockaddr_t& a) {
  if (!a.is_ipv6()) return false;
  const unsigned char* b = v6_bytes(a);
  unsigned char prefix[12];
  return memcmp(b, kMappedPrefix, 12) == 0 || memcmp(b, kNat64Prefix, 12) == 0 ||
         (network_prefix(prefix) && memcmp(b, prefix, 12) == 0);
}

bool all_zero(const sockaddr_t& a) {
  static const unsigned char zero[16] = {};
  if (a.is_ipv4()) return a.sin4.sin_addr.s_addr == 0;
  if (a.is_ipv6()) return memcmp(v6_bytes(a), zero, 16) == 0;
  return true;
}

// A server worth asking: an address of either family that is not all zero.
bool usable(const sockaddr_t& a) { return a.has_family() && !all_zero(a); }

bool twin_of(const sockaddr_t& a, sockaddr_t& twin) {
  if (a.is_ipv6() && translated_v6(a)) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = a.sin6.sin6_port;
    memcpy(&v4.sin_addr, v6_bytes(a) + 12, 4);
    twin = sockaddr_t(v4);
    return true;
  }
  if (a.is_ipv4()) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = a.sin4.sin_port;
    unsigned char* b = reinterpret_cast<unsigned char*>(&v6.sin6_addr);
    if (!network_prefix(b)) memcpy(b, kNat64Prefix, 12);
    memcpy(b + 12, &a.sin4.sin_addr, 4);
    twin = sockaddr_t(v6);
    return true;
  }
  return false;
}

bool valid_text(const std::string& text) {
  return commons::network::is_dotted_ipv4(text) || commons::network::is_ipv6_text(text);
}

std::pair<std::string, uint16_t> key_of(const sockaddr_t& a) {
  return {commons::ip::address_to_ip(a), a.host_port()};
}

}  // namespace

const uint16_t VocsSelector::vocsPorts[3] = {8000, 1080, 25000};

// Documentation addresses: inert until configuration or name resolution
// names real lookup servers.
const char* const VocsSelector::kBuiltInServers[5] = {"192.0.2.10", "192.0.2.20", "198.51.100.10",
                                                     "198.51.100.20", "203.0.113.10"};

VocsSelector::Server::Server(const std::string& text, uint16_t port) {
  if (commons::network::is_ipv6_text(text)) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::string bare = text.substr(0, text.find('%'));
    if (inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) != 1) memset(&v6.sin6_addr, 0, 16);
    address = sockaddr_t(v6);
  } else if (commons::network::is_dotted_ipv4(text)) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) != 1) v4.sin_addr.s_addr = 0;
    address = sockaddr_t(v4);
  }
}

bool VocsSelector::translatedIpv6(const sockaddr_t& a) { return translated_v6(a); }

VocsSelector::VocsSelector(uint32_t seed) : random_(seed) { reinitialize(); }

std::string VocsSelector::normalize(const std::string& text) {
  if (commons::network::is_dotted_ipv4(text)) return text;
  if (commons::network::is_ipv6_text(text)) return text.substr(0, text.find('%'));
  return std::string();
}

std::string VocsSelector::candidateText(const sockaddr_t& a) {
  if (a.is_ipv6() && translated_v6(a)) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, v6_bytes(a) + 12, text, sizeof(text));
    return text;
  }
  return commons::ip::address_to_ip(a);
}

void VocsSelector::reinitialize() {
  clear();
  std::list<std::string> texts;
  for (const char* text : kBuiltInServers) texts.push_back(normalize(text));
  updateServerList(texts);
  recycleAll();
}

void VocsSelector::clear() {
  available_.clear();
  pending_.clear();
  servers_.clear();
}

void VocsSelector::updateServerList(const std::vector<std::string>& texts) {
  updateServerList(std::list<std::string>(texts.begin(), texts.end()));
}

void VocsSelector::updateServerList(const std::list<std::string>& texts) {
  std::list<std::string> out;
  filterServerList(texts, out);
  // Port-major: every host on the first port comes first.
  std::list<Server2> entries;
  for (uint16_t port : vocsPorts) {
    for (const std::string& text : out) entries.push_back({text, port});
  }
  updateServerList2(entries);
}

bool addCandidate(const std::string& text, std::set<std::string>& seen, std::vector<std::string>& out) {
  if (text.empty() || text == "0.0.0.0" || !valid_text(text) || seen.count(text) != 0) return false;
  out.push_back(text);
  seen.insert(text);
  return true;
}

void VocsSelector::selectCandidates(std::vector<std::string>& candidates, std::list<std::string>& out, int n) {
  if (n <= 0) return;
  std::shuffle(candidates.begin(), candidates.end(), random_);
  for (size_t i = 0; i < candidates.size() && i < static_cast<size_t>(n); ++i) out.push_back(candidates[i]);
}

void VocsSelector::filterServerList(const std::list<std::string>& in, std::list<std::string>& out) {
  std::vector<std::string> candidates;
  std::set<std::string> seen;
  for (const std::string& text : in) addCandidate(text, seen, candidates);
  if (candidates.size() >= 4) {
    selectCandidates(candidates, out, 3);
  } else {
    out.insert(out.end(), in.begin(), in.end());
    if (candidates.size() <= 2) {
      // Too few new addresses: keep some of the earlier ones beside them.
      std::vector<std::string> old;
      for (const Server& server : servers_) addCandidate(candidateText(server.address), seen, old);
      selectCandidates(old, out, 3 - static_cast<int>(candidates.size()));
    }
  }
  clear();
}

void VocsSelector::append(const Server& server) {
  servers_.push_back(server);
  available_.push_back(&servers_.back());
}

void VocsSelector::updateServerList2(const std::list<Server2>& entries) {
  std::set<std::pair<std::string, uint16_t>> existing;
  for (const Server& server : servers_) existing.insert(key_of(server.address));
  for (const Server2& entry : entries) {
    Server server(entry.host, entry.port);
    // A text that is no address would only make sends fail.
    if (!usable(server.address) || !existing.insert(key_of(server.address)).second) continue;
    append(server);
    sockaddr_t twin;
    if (twin_of(server.address, twin) && existing.insert(key_of(twin)).second) append(Server(twin));
  }
}

bool VocsSelector::select(sockaddr_t& out, bool ipv4) {
  uint64_t now = commons::steady_now_ms();
  for (auto it = available_.begin(); it != available_.end(); ++it) {
    Server* server = *it;
    bool fits = ipv4 ? server->address.is_ipv4() : !server->address.is_ipv4();
    if (!fits || (server->stamp != 0 && server->stamp >= now)) continue;
    out = server->address;
    server->stamp = now;
    available_.erase(it);
    pending_.push_back(server);
    commons::log(commons::LOG_FILTER_INFO, "[vocs] selected: %s", commons::ip::to_string(out).c_str());
    return true;
  }
  // Every join with fewer servers than channels to open ends its selection
  // here: a warning, not an error.
  commons::log(commons::LOG_FILTER_WARN, "[vocs] No available VOCS can be selected. %d in list",
               static_cast<int>(available_.size()));
  return false;
}

VocsSelector::ref_list::iterator VocsSelector::find(ref_list& list, const sockaddr_t& address) {
  return std::find_if(list.begin(), list.end(), [&](const Server* s) {
    const sockaddr_t& a = s->address;
    if (a.family() != address.family()) return false;
    if (a.is_ipv4()) {
      return a.sin4.sin_addr.s_addr == address.sin4.sin_addr.s_addr && a.sin4.sin_port == address.sin4.sin_port;
    }
    if (a.is_ipv6()) {
      return a.sin6.sin6_flowinfo == address.sin6.sin6_flowinfo &&
             memcmp(&a.sin6.sin6_addr, &address.sin6.sin6_addr, 16) == 0 && a.sin6.sin6_port == address.sin6.sin6_port;
    }
    return true;
  });
}

bool VocsSelector::isServer(const sockaddr_t& address) const {
  ref_list all;
  for (const Server& server : servers_) all.push_back(const_cast<Server*>(&server));
  return find(all, address) != all.end();
}

void VocsSelector::reportFailure(const sockaddr_t& address, int error) {
  auto it = find(pending_, address);
  if (it == pending_.end()) return;
  Server* server = *it;
  pending_.erase(it);
  if (error != 0) {
    if (server->disableMs == 0 || server->succeeded) {
      server->disableMs = kFirstDisableMs;
    } else {
      server->disableMs = std::min<uint32_t>(server->disableMs * 2, kMaxDisableMs);
    }
    server->stamp = commons::steady_now_ms() + server->disableMs;
    commons::log(commons::LOG_FILTER_INFO, "[vocs] %s is reported failure, and will be disabled for %d ms",
                 commons::ip::to_string(server->address).c_str(), static_cast<int>(server->disableMs));
  } else {
    server->disableMs = 0;
    server->stamp = 0;
  }
  available_.push_back(server);
}

void VocsSelector::reportSuccess(const sockaddr_t& address) {
  auto it = find(pending_, address);
  if (it == pending_.end()) return;
  Server* server = *it;
  pending_.erase(it);
  server->disableMs = 0;
  server->stamp = 0;
  server->succeeded = 1;
  available_.push_front(server);
}

int VocsSelector::checkTimeout(int timeoutMs, std::vector<sockaddr_t>* timedOut) {
  uint64_t now = commons::steady_now_ms();
  int moved = 0;
  while (!pending_.empty()) {
    Server* server = pending_.front();
    // Later entries were sent later.
    if (now - server->stamp < static_cast<uint64_t>(timeoutMs)) break;
    if (timedOut != nullptr) timedOut->push_back(server->address);
    server->disableMs = 0;
    server->stamp = 0;
    pending_.pop_front();
    available_.push_back(server);
    ++moved;
  }
  return moved;
}

void VocsSelector::recycleAll() {
  available_.clear();
  pending_.clear();
  for (Server& server : servers_) available_.push_back(&server);
}

}  // namespace rtc
}  // namespace tavix
