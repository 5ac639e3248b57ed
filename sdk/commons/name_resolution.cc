#include "sdk/commons/name_resolution.h"

#include <arpa/inet.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/util.h>
#include <netinet/in.h>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/log.h"
#include "sdk/commons/socket_address.h"

namespace tavix {
namespace commons {
namespace libevent {

dns_parser_impl::dns_parser_impl(dns_parser_manager* manager, void* owner) : manager_(manager), owner_(owner) {}

dns_parser_impl::~dns_parser_impl() {
  if (dns_ != nullptr) evdns_base_free(dns_, 0);
}

bool dns_parser_impl::query(io_engine_base* engine, const std::string& host, const std::vector<std::string>* servers,
                            int family, int socktype, int protocol, int flags) {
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
  evutil_addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  hints.ai_protocol = protocol;
  bool answered = false;
  answered_ = &answered;
  evdns_getaddrinfo_request* request = evdns_getaddrinfo(dns_, host.c_str(), nullptr, &hints, &on_result, this);
  // An answer given at once has already ended this object.
  if (answered) return true;
  answered_ = nullptr;
  request_ = request;
  return true;
}

void dns_parser_impl::cancel() {
  manager_ = nullptr;
  if (request_ != nullptr) {
    evdns_getaddrinfo_request* request = request_;
    request_ = nullptr;
    evdns_getaddrinfo_cancel(request);  // libevent reports it later
  }
}

void dns_parser_impl::on_result(int result, addrinfo* list, void* arg) {
  auto* self = static_cast<dns_parser_impl*>(arg);
  self->request_ = nullptr;
  if (self->answered_ != nullptr) {
    *self->answered_ = true;
    self->answered_ = nullptr;
  }
  dns_parser_manager* manager = self->manager_;
  self->manager_ = nullptr;
  if (manager != nullptr && result != EVUTIL_EAI_CANCEL) manager->on_parse(self->owner_, result, list);
  if (list != nullptr) evutil_freeaddrinfo(list);
  self->release_later();
}

// The resolver is freed outside its own callback, in the next pass of the loop.
void dns_parser_impl::release_later() {
  if (base_ == nullptr || event_base_once(base_, -1, EV_TIMEOUT, &on_release, this, nullptr) != 0) delete this;
}

void dns_parser_impl::on_release(int, short, void* arg) { delete static_cast<dns_parser_impl*>(arg); }

dns_parser_impl* create_dns_parser(dns_parser_manager* manager, void* owner) {
  return new dns_parser_impl(manager, owner);
}

}  // namespace libevent

dns_parser_manager::~dns_parser_manager() {
  std::unordered_map<void*, parser_item> pending;
  pending.swap(parsers_);
  // libevent reports a cancelled request in a later pass of the loop, and
  // the query ends then: a request cannot be freed before that report.
  for (auto& entry : pending) entry.second.parser->cancel();
}

bool dns_parser_manager::create_parser(void* owner, callback_t&& callback, io_engine_base* engine,
                                       const std::string& host, const std::vector<std::string>* servers, int family,
                                       int socktype, int protocol, int flags) {
  if (creator_ == nullptr) return false;
  if (parsers_.count(owner) != 0) return false;  // the earlier query goes on
  libevent::dns_parser_impl* parser = creator_(this, owner);
  if (parser == nullptr) return false;
  parsers_.emplace(owner, parser_item{parser, std::move(callback)});
  if (!parser->query(engine, host, servers, family, socktype, protocol, flags)) {
    parsers_.erase(owner);
    delete parser;  // it never reached libevent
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
