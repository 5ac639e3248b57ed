// The local test service's channel-lookup role: answers channel-creation
// requests (UDP uri 36 and 40, answered with 37 and 41) and find requests (28
// and 38, answered with 29 and 39) on a UDP port, and the same over a TCP
// companion on the same port number. Its options set what the answers carry
// and how the role misbehaves (silence, delay, dropped requests); every
// request that arrives is written as one log line.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/udp_server.h"

namespace tavix {
namespace testservice {

struct MediaServer {
  std::string ip;  // dotted IPv4 or IPv6 text
  uint16_t port = 0;
  std::string ticket;
};

struct LookupOptions {
  uint32_t code = 0;  // the answer's code; 0 is success
  uint32_t cid = 1;
  uint32_t uid = 0;   // 0: the request's user id, or 1000 when that is 0 too
  uint64_t serverTs = 0;
  std::vector<MediaServer> servers;
  // "uip", "isp", "country", "app" of the creation answer.
  std::map<std::string, std::string> detail;
  bool silent = false;      // read requests, answer none
  uint32_t delayMs = 0;     // answer this much later
  uint32_t dropFirst = 0;   // leave the first requests unanswered
  bool tcp = true;          // offer the TCP companion
  int family = AF_INET;     // AF_INET6: listen on the IPv6 loopback instead
  // When set, the bytes to answer a request with (uri, whole request packet);
  // an empty result answers nothing. Lets tests send what no server would.
  std::function<std::string(uint16_t uri, const std::string& request)> craft;
};

class LookupRole;

using LogSink = std::function<void(const std::string& line)>;

// Writes the line to standard error.
void log_to_stderr(const std::string& line);

class LookupRole {
 public:
  // |port| 0 lets the system choose; port() tells which.
  LookupRole(commons::libevent::event_engine& engine, LookupOptions options, uint16_t port = 0,
             LogSink log = log_to_stderr);
  ~LookupRole();
  LookupRole(const LookupRole&) = delete;
  LookupRole& operator=(const LookupRole&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  LookupOptions& options() { return options_; }

  // What arrived so far.
  uint32_t udpRequests() const { return udpRequests_; }
  uint32_t tcpConnections() const { return tcpConnections_; }
  uint32_t tcpRequests() const { return tcpRequests_; }
  uint32_t answers() const { return answers_; }
  // The uris of the requests in order of arrival.
  const std::vector<uint16_t>& requestUris() const { return requestUris_; }

  class Session;

 private:
  friend class Session;
  bool listen(uint16_t port);
  void onRequest(const std::string& packet, const std::string& from, std::function<void(const std::string&)> reply,
                 bool udp);
  std::string answerFor(uint16_t uri, const std::string& packet);
  void later(uint32_t ms, std::function<void()> fn);

  commons::libevent::event_engine& engine_;
  LookupOptions options_;
  LogSink log_;
  std::unique_ptr<commons::libevent::udp_server> udp_;
  struct Acceptor;
  std::unique_ptr<Acceptor> acceptor_;
  std::list<std::unique_ptr<Session>> sessions_;
  std::list<std::unique_ptr<commons::timer_base>> timers_;
  uint16_t port_ = 0;
  bool ok_ = false;
  uint32_t udpRequests_ = 0;
  uint32_t tcpConnections_ = 0;
  uint32_t tcpRequests_ = 0;
  uint32_t answers_ = 0;
  uint32_t seen_ = 0;
  std::vector<uint16_t> requestUris_;
};

}  // namespace testservice
}  // namespace tavix
