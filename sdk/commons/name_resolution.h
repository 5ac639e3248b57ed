// Asynchronous name resolution on the loop's thread: each owner has at most
// one pending query, answered with the address texts of the host.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct evdns_base;
struct evdns_request;
struct addrinfo;
struct event;
struct event_base;

namespace tavix {
namespace commons {

class io_engine_base;
class dns_parser_manager;

namespace libevent {

// One query with a resolver of its own. It ends itself once it has delivered
// its answer; a cancelled query ends at once, and the manager ends those still
// alive when it is destroyed.
class dns_parser_impl {
 public:
  dns_parser_impl(dns_parser_manager* manager, void* owner);
  virtual ~dns_parser_impl();
  dns_parser_impl(const dns_parser_impl&) = delete;
  dns_parser_impl& operator=(const dns_parser_impl&) = delete;

  // Starts the lookup of |host| through |servers| ("ip" or "ip:port" texts):
  // IPv6 addresses for the family AF_INET6, IPv4 addresses otherwise (the hint
  // fields beyond the family do not change what a name server is asked). A
  // host that is already an address text is answered before this returns.
  // False when no resolver, no name server or no request could be set up.
  virtual bool query(io_engine_base* engine, const std::string& host, const std::vector<std::string>* servers,
                     int family, int socktype, int protocol, int flags);
  // Drops the pending request and ends the query; the manager hears nothing more.
  virtual void cancel();

 private:
  friend class tavix::commons::dns_parser_manager;

  static void on_resolved(int result, char type, int count, int ttl, void* addresses, void* arg);
  static void on_release(int, short, void* arg);
  // Hands the result to the manager, if it still waits for one.
  void deliver(int result, const addrinfo* list);
  void release_later();

  event_base* base_ = nullptr;
  evdns_base* dns_ = nullptr;
  evdns_request* request_ = nullptr;
  // Where the result goes; null once cancelled or delivered.
  dns_parser_manager* manager_;
  void* owner_;
  // The manager that keeps this object alive until it ends.
  dns_parser_manager* registry_ = nullptr;
  event* release_event_ = nullptr;
  // Set while the answer is being delivered: the object cannot end then.
  bool delivering_ = false;
  bool cancelled_ = false;
};

dns_parser_impl* create_dns_parser(dns_parser_manager* manager, void* owner);

}  // namespace libevent

class dns_parser_manager {
 public:
  using callback_t = std::function<void(int, const std::vector<std::string>&)>;
  using creator_t = libevent::dns_parser_impl* (*)(dns_parser_manager* manager, void* owner);

  struct parser_item {
    libevent::dns_parser_impl* parser;  // kept alive by the manager's list
    callback_t callback;
  };

  explicit dns_parser_manager(creator_t creator = nullptr) : creator_(creator) {}
  ~dns_parser_manager();
  dns_parser_manager(const dns_parser_manager&) = delete;
  dns_parser_manager& operator=(const dns_parser_manager&) = delete;

  void set_creator(creator_t creator) { creator_ = creator; }

  // True when the query is under way or already answered (the callback may
  // run before this returns). False without creator, with a query of the
  // same owner pending, or when the query cannot start.
  bool create_parser(void* owner, callback_t&& callback, io_engine_base* engine, const std::string& host,
                     const std::vector<std::string>* servers, int family, int socktype, int protocol, int flags);
  // Forgets the owner's pending query without calling back.
  void erase_handler(void* owner);
  // A result of a query: the owner's callback, then the entry goes.
  void on_parse(void* owner, int result, const addrinfo* list);

  bool pending(void* owner) const { return parsers_.count(owner) != 0; }
  // Query objects that have not ended yet, pending or not.
  size_t live_queries() const { return live_.size(); }

 private:
  friend class libevent::dns_parser_impl;

  creator_t creator_;
  std::unordered_map<void*, parser_item> parsers_;
  // Every query object made here that has not ended: the destructor ends them,
  // since at engine stop the loop that would end them runs no more.
  std::unordered_set<libevent::dns_parser_impl*> live_;
};

// The owner's handle of a pending query: dropping it cancels the query.
class dns_parser {
 public:
  dns_parser(dns_parser_manager* manager, void* owner) : manager_(manager), owner_(owner) {}
  ~dns_parser() {
    if (manager_ != nullptr) manager_->erase_handler(owner_);
  }
  dns_parser(const dns_parser&) = delete;
  dns_parser& operator=(const dns_parser&) = delete;

 private:
  dns_parser_manager* manager_;
  void* owner_;
};

}  // namespace commons
}  // namespace tavix
