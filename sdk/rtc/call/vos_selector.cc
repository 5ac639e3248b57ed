/*
 * Keeps the media servers offered for a call and hands them out one at a time. all_ owns the
 * records; candidates_, disabled_ and inUse_ hold plain pointers to them, and a record sits in
 * exactly one of the three. updateVosList feeds candidates_, select moves the first usable record
 * to inUse_, and reportFailure moves it on to disabled_ or back to candidates_. Lookups go by
 * address and port, not by ticket.
 */
#include "sdk/rtc/call/vos_selector.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace rtc {

using commons::ip::sockaddr_t;

VosSelector::Server::Server(const protocol::vos_address_info& info) : ticket(info.ticket) {
  address = commons::ip::to_address(info.ip, info.port);
  // A text of address shape that the system cannot read leaves the bytes
  // zero; such a server must never be selected.
  if (address.has_family() && commons::ip::address_to_ip(address).empty()) address = sockaddr_t();
}

bool VosSelector::sameServer(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.family() != b.family()) return false;
  if (a.is_ipv4()) return a.sin4.sin_addr.s_addr == b.sin4.sin_addr.s_addr && a.sin4.sin_port == b.sin4.sin_port;
  if (a.is_ipv6()) {
    return std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, 16) == 0 &&
           a.sin6.sin6_flowinfo == b.sin6.sin6_flowinfo && a.sin6.sin6_port == b.sin6.sin6_port;
  }
  // Two addresses of the same family that is neither IPv4 nor IPv6 count as equal, so
  // updateVosList keeps at most one entry without a readable address.
  return true;
}

std::string VosSelector::text(const sockaddr_t& a) {
  // Stays empty when neither branch runs, so an address without a family prints as a colon and its
  // port.
  char buffer[INET6_ADDRSTRLEN + 8] = "";
  if (a.is_ipv4()) {
    inet_ntop(AF_INET, &a.sin4.sin_addr, buffer, sizeof(buffer));
  } else if (a.is_ipv6()) {
    inet_ntop(AF_INET6, &a.sin6.sin6_addr, buffer, sizeof(buffer));
  }
  return std::string(buffer) + ":" + std::to_string(a.host_port());
}

sockaddr_t VosSelector::synthesize(const sockaddr_t& v4, const std::string* prefix) {
  static const unsigned char kWellKnown[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  // Both ports are in network order, so the value is copied without conversion.
  a.sin6_port = v4.sin4.sin_port;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&a.sin6_addr);
  if (prefix != nullptr && !prefix->empty()) {
    // A prefix longer than 12 bytes is cut; a shorter one leaves the rest zero, because the
    // structure was zeroed above. The IPv4 address then fills bytes 12 to 15.
    std::memcpy(bytes, prefix->data(), std::min<size_t>(prefix->size(), 12));
  } else {
    std::memcpy(bytes, kWellKnown, 12);
  }
  std::memcpy(bytes + 12, &v4.sin4.sin_addr, 4);
  return sockaddr_t(a);
}

VosSelector::ref_list::iterator VosSelector::find(ref_list& list, const sockaddr_t& address) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (sameServer((*it)->address, address)) return it;
  }
  return list.end();
}

VosSelector::ref_list::const_iterator VosSelector::find(const ref_list& list, const sockaddr_t& address) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (sameServer((*it)->address, address)) return it;
  }
  return list.end();
}

std::vector<sockaddr_t> VosSelector::addresses(const ref_list& list) {
  std::vector<sockaddr_t> out;
  for (const Server* s : list) out.push_back(s->address);
  return out;
}

void VosSelector::updateVosList(const std::vector<protocol::vos_address_info>& list) {
  // Walking backwards while pushing to the front keeps the order of the result: for A, B, C the
  // pushes are C, B, A, and A ends up first, ahead of older candidates.
  for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
    auto server = std::make_unique<Server>(*entry);
    auto off = find(disabled_, server->address);
    if (off != disabled_.end()) {
      Server* s = *off;
      disabled_.erase(off);
      // Zero lets select take the server at once, whatever time its earlier selection left behind.
      s->selectionTime = 0;
      candidates_.push_front(s);
      commons::log(commons::LOG_FILTER_INFO, "[vos] recycle server: %s", text(s->address).c_str());
      continue;
    }
    // Also drops a duplicate within the same result, since its first copy is already in
    // candidates_.
    if (find(candidates_, server->address) != candidates_.end() || find(inUse_, server->address) != inUse_.end()) {
      continue;
    }
    commons::log(commons::LOG_FILTER_INFO, "[vos] added server: %s", text(server->address).c_str());
    candidates_.push_front(server.get());
    // Moving the unique_ptr leaves the record where it is, so the pointer just stored in
    // candidates_ stays valid.
    all_.push_front(std::move(server));
  }
}

bool VosSelector::select(sockaddr_t& address, std::string& ticket, bool ipv4) {
  uint64_t now = commons::steady_now_ms();
  for (auto it = candidates_.begin(); it != candidates_.end(); ++it) {
    Server* s = *it;
    if (ipv4 && !s->address.is_ipv4()) continue;
    if (!s->address.has_family()) continue;
    // A server chosen in this same millisecond is passed over: with selectionTime 5000 it is
    // refused at 5000 and allowed at 5001. Zero means never selected and always passes.
    if (s->selectionTime != 0 && s->selectionTime >= now) {
      commons::log(commons::LOG_FILTER_INFO, "[vos] %s not selected, ts=%u", text(s->address).c_str(),
                   static_cast<unsigned>(s->selectionTime));
      continue;
    }
    if (ipv4 || s->address.is_ipv6()) {
      address = s->address;
    } else {
      address = synthesize(s->address, commons::network::getIpv6Prefix());
    }
    ticket = s->ticket;
    s->selectionTime = now;
    // The erase invalidates the iterator, which is harmless only because the loop is left right
    // after; s still points to the record owned by all_.
    candidates_.erase(it);
    inUse_.push_back(s);
    commons::log(commons::LOG_FILTER_INFO, "[vos] selected: %s", text(address).c_str());
    return true;
  }
  commons::log(commons::LOG_FILTER_ERROR, "[vos] No available vos can be selected. %d in list",
               static_cast<int>(candidates_.size()));
  return false;
}

void VosSelector::reportFailure(const sockaddr_t& address, int reason) {
  auto it = find(inUse_, address);
  if (it == inUse_.end()) {
    commons::log(commons::LOG_FILTER_WARN, "[vos] reportFailure: cannot find in inuse list: %s",
                 text(address).c_str());
    return;
  }
  reportFailure(*it, reason);
}

// Acts only on a server in inUse_, so a second report for the same selection changes nothing.
// Reason 1 takes it out of rotation until updateVosList sees it again or recycleAll runs; 2 to 4
// put it first in the queue, other values last.
void VosSelector::reportFailure(Server* server, int reason) {
  auto it = std::find(inUse_.begin(), inUse_.end(), server);
  if (it == inUse_.end()) return;
  inUse_.erase(it);
  const std::string name = text(server->address);
  switch (reason) {
    case 1:
      commons::log(commons::LOG_FILTER_INFO, "[vos] VOS %s is disabled due to failing to join", name.c_str());
      disabled_.push_back(server);
      return;
    case 2:
      commons::log(commons::LOG_FILTER_INFO, "[vos] VOS %s shuts down", name.c_str());
      break;
    case 3:
      commons::log(commons::LOG_FILTER_INFO, "[vos] VOS %s broken", name.c_str());
      break;
    case 4:
      commons::log(commons::LOG_FILTER_INFO, "[vos] VOS %s broken, network is down", name.c_str());
      break;
    default:
      candidates_.push_back(server);
      return;
  }
  candidates_.push_front(server);
}

bool VosSelector::timedout(const sockaddr_t& address, uint64_t now, unsigned timeout, bool restart) {
  auto it = find(inUse_, address);
  if (it == inUse_.end()) return false;
  Server* s = *it;
  // With a selection at 5000 and a timeout of 10000, the answer is false at 14999 and true from
  // 15000 on. A restart begins a new period from the current clock, not from the now passed in.
  if (now - s->selectionTime < timeout) return false;
  if (restart) s->selectionTime = commons::steady_now_ms();
  return true;
}

bool VosSelector::isInuse(const sockaddr_t& address) const { return find(inUse_, address) != inUse_.end(); }

void VosSelector::clearAll() {
  candidates_.clear();
  disabled_.clear();
  inUse_.clear();
  // Destroys the records, so the pointer lists must be emptied along with it.
  all_.clear();
}

// Makes each known server a candidate again, including disabled ones and those in use. The order
// becomes that of all_, newest addition first, and selection times are kept.
void VosSelector::recycleAll() {
  candidates_.clear();
  disabled_.clear();
  inUse_.clear();
  for (auto& s : all_) candidates_.push_back(s.get());
}

}  // namespace rtc
}  // namespace tavix
