#include "sdk/commons/name_resolution.h"

#include <arpa/inet.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/util.h>
#include <netinet/in.h>

#include <cstring>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/log.h"
#include "sdk/commons/socket_address.h"

namespace tavix {
namespace commons {
namespace libevent {

namespace {

// The resolver's error in the terms of an address lookup.
int lookup_error(int dns_error) {
  switch (dns_error) {
    case DNS_ERR_NONE:
      return 0;
    case DNS_ERR_NOTEXIST:
      return EVUTIL_EAI_NONAME;
    case DNS_ERR_CANCEL:
      return EVUTIL_EAI_CANCEL;
    default:
      return EVUTIL_EAI_FAIL;
  }
}

// A list of addresses in the form an address lookup gives it.
class address_list {
 public:
  address_list(int family, int count, const void* addresses) : sockets_(count), nodes_(count) {
    for (int i = 0; i < count; ++i) {
      if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&sockets_[i]);
        a->sin6_family = AF_INET6;
        memcpy(&a->sin6_addr, static_cast<const in6_addr*>(addresses) + i, sizeof(in6_addr));
        nodes_[i].ai_addrlen = sizeof(sockaddr_in6);
      } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&sockets_[i]);
        a->sin_family = AF_INET;
        memcpy(&a->sin_addr, static_cast<const in_addr*>(addresses) + i, sizeof(in_addr));
        nodes_[i].ai_addrlen = sizeof(sockaddr_in);
      }
      nodes_[i].ai_family = family;
      nodes_[i].ai_addr = reinterpret_cast<sockaddr*>(&sockets_[i]);
      nodes_[i].ai_next = i + 1 < count ? &nodes_[i + 1] : nullptr;
    }
  }
  const addrinfo* head() const { return nodes_.empty() ? nullptr : &nodes_[0]; }

 private:
  std::vector<sockaddr_storage> sockets_;
  std::vector<addrinfo> nodes_;
};

}  // namespace

dns_parser_impl::dns_parser_impl(dns_parser_manager* manager, void* owner) : manager_(manager), owner_(owner) {}

dns_parser_impl::~dns_parser_impl() {
  if (release_event_ != nullptr) event_free(release_event_);
  // Freeing the resolver frees a request still pending, without its callback.
  if (dns_ != nullptr) evdns_base_free(dns_, 0);
  if (registry_ != nullptr) registry_->live_.erase(this);
}

bool dns_parser_impl::query(io_engine_base* engine, const std::string& host, const std::vector<std::string>* servers,
                            int family, int, int, int) {
  auto* events = dynamic_cast<event_engine*>(engine);
  base_ = events != nullptr ? events->base() : nullptr;
  // The resolver reads no system configuration: the servers are the engine's.
  dns_ = base_ != nullptr ? evdns_base_new(base_, 0) : nullptr;
  if (dns_ == nullptr) {
    log(LOG_FILTER_WARN, "[dns] cannot create evdns for query");
    return false;
  }
  if (servers != nullptr) {
    for (const std::string& server : *servers) {
      if (!server.empty()) evdns_base_nameserver_ip_add(dns_, server.c_str());
    }
  }
  if (evdns_base_count_nameservers(dns_) == 0) {
    log(LOG_FILTER_WARN, "[dns] cannot find dns server");
    return false;
  }
  const int wanted = family == AF_INET6 ? AF_INET6 : AF_INET;
  // An address text needs no name server: it is the answer, given at once.
  unsigned char numeric[sizeof(in6_addr)];
  const bool v4 = evutil_inet_pton(AF_INET, host.c_str(), numeric) == 1;
  const bool v6 = !v4 && evutil_inet_pton(AF_INET6, host.c_str(), numeric) == 1;
  if (v4 || v6) {
    const bool fits = (v6 ? AF_INET6 : AF_INET) == wanted;
    address_list list(wanted, fits ? 1 : 0, numeric);
    deliver(fits ? 0 : EVUTIL_EAI_NONAME, list.head());
    release_later();
    return true;
  }
  request_ = wanted == AF_INET6 ? evdns_base_resolve_ipv6(dns_, host.c_str(), 0, &on_resolved, this)
                                : evdns_base_resolve_ipv4(dns_, host.c_str(), 0, &on_resolved, this);
  return request_ != nullptr;
}

void dns_parser_impl::cancel() {
  manager_ = nullptr;
  if (cancelled_) return;
  cancelled_ = true;
  // Within its own answer the object ends after the answer, as it does anyway.
  if (delivering_) return;
  request_ = nullptr;
  delete this;
}

void dns_parser_impl::deliver(int result, const addrinfo* list) {
  dns_parser_manager* manager = manager_;
  manager_ = nullptr;
  if (manager == nullptr) return;
  delivering_ = true;
  manager->on_parse(owner_, result, list);
  delivering_ = false;
}

void dns_parser_impl::on_resolved(int result, char type, int count, int, void* addresses, void* arg) {
  auto* self = static_cast<dns_parser_impl*>(arg);
  self->request_ = nullptr;
  const int family = type == DNS_IPv6_AAAA ? AF_INET6 : AF_INET;
  const bool addressed = result == DNS_ERR_NONE && (type == DNS_IPv4_A || type == DNS_IPv6_AAAA) && count > 0;
  address_list list(family, addressed ? count : 0, addresses);
  int code = lookup_error(result);
  if (code == 0 && !addressed) code = EVUTIL_EAI_NODATA;
  if (code != EVUTIL_EAI_CANCEL) self->deliver(code, list.head());
  self->release_later();
}

// The resolver is freed outside its own callback, in the next pass of the loop
// (or by the manager, should that pass never come).
void dns_parser_impl::release_later() {
  if (release_event_ == nullptr && base_ != nullptr) release_event_ = evtimer_new(base_, &on_release, this);
  const timeval now = {0, 0};
  if (release_event_ == nullptr || evtimer_add(release_event_, &now) != 0) delete this;
}

void dns_parser_impl::on_release(int, short, void* arg) { delete static_cast<dns_parser_impl*>(arg); }

dns_parser_impl* create_dns_parser(dns_parser_manager* manager, void* owner) {
  return new dns_parser_impl(manager, owner);
}

}  // namespace libevent

dns_parser_manager::~dns_parser_manager() {
  parsers_.clear();
  std::unordered_set<libevent::dns_parser_impl*> live;
  live.swap(live_);
  // At engine stop the loop runs no more: the queries end here, each with its
  // resolver and socket, and no callback follows. One that is delivering its
  // answer (an owner that destroys the manager from its callback) ends itself
  // once the answer returns.
  for (libevent::dns_parser_impl* parser : live) {
    parser->registry_ = nullptr;
    parser->manager_ = nullptr;
    if (!parser->delivering_) delete parser;
  }
}

bool dns_parser_manager::create_parser(void* owner, callback_t&& callback, io_engine_base* engine,
                                       const std::string& host, const std::vector<std::string>* servers, int family,
                                       int socktype, int protocol, int flags) {
  if (creator_ == nullptr) return false;
  if (parsers_.count(owner) != 0) return false;  // the earlier query goes on
  libevent::dns_parser_impl* parser = creator_(this, owner);
  if (parser == nullptr) return false;
  parser->registry_ = this;
  live_.insert(parser);
  parsers_.emplace(owner, parser_item{parser, std::move(callback)});
  if (!parser->query(engine, host, servers, family, socktype, protocol, flags)) {
    parsers_.erase(owner);
    delete parser;  // no request of it is pending
    return false;
  }
  return true;
}

void dns_parser_manager::erase_handler(void* owner) {
  auto it = parsers_.find(owner);
  if (it == parsers_.end()) return;
  libevent::dns_parser_impl* parser = it->second.parser;
  parsers_.erase(it);
  parser->cancel();
}

void dns_parser_manager::on_parse(void* owner, int result, const addrinfo* list) {
  auto it = parsers_.find(owner);
  if (it == parsers_.end()) return;
  std::vector<std::string> addresses;
  if (result == 0) {
    for (const evutil_addrinfo* a = list; a != nullptr; a = a->ai_next) {
      if (a->ai_addr == nullptr) continue;
      std::string text;
      char buffer[INET6_ADDRSTRLEN] = {0};
      if (a->ai_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof(buffer)) != nullptr) text = buffer;
        text = text.substr(0, text.find('%'));
      } else if (a->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof(buffer)) != nullptr) text = buffer;
        log(LOG_FILTER_INFO, "[dns] parsed ip %s", text.c_str());
      } else {
        continue;
      }
      if (ip::is_address_text(text)) addresses.push_back(text);
    }
  }
  // The entry goes first: the callback may drop the owner's handle, or ask
  // again for the same owner.
  callback_t callback = std::move(it->second.callback);
  parsers_.erase(it);
  callback(result, addresses);
}

}  // namespace commons
}  // namespace tavix
