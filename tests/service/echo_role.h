// The local test service's echo role: answers each last-mile ping (server type
// 1, uri 113) with its pong (uri 65) carrying the ping's sequence number and
// send time. It can drop a share of the pings, delay the pongs or go silent.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/udp_server.h"
#include "tests/service/lookup_role.h"

namespace tavix {
namespace testservice {

struct EchoOptions {
  bool silent = false;
  uint32_t delayMs = 0;
  // Pings whose sequence number modulo dropIn is below dropOf go unanswered.
  uint32_t dropOf = 0;
  uint32_t dropIn = 0;
};

class EchoRole {
 public:
  EchoRole(commons::libevent::event_engine& engine, EchoOptions options, uint16_t port = 0,
           LogSink log = log_to_stderr);
  ~EchoRole();
  EchoRole(const EchoRole&) = delete;
  EchoRole& operator=(const EchoRole&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  EchoOptions& options() { return options_; }
  uint32_t pings() const { return pings_; }
  uint32_t pongs() const { return pongs_; }
  // Payload size of the last ping.
  size_t lastPayload() const { return lastPayload_; }

 private:
  void onPing(const commons::ip::sockaddr_t& from, commons::unpacker& up);

  commons::libevent::event_engine& engine_;
  EchoOptions options_;
  LogSink log_;
  std::unique_ptr<commons::libevent::udp_server> udp_;
  std::list<std::unique_ptr<commons::timer_base>> timers_;
  uint16_t port_ = 0;
  bool ok_ = false;
  uint32_t pings_ = 0;
  uint32_t pongs_ = 0;
  size_t lastPayload_ = 0;
};

}  // namespace testservice
}  // namespace tavix
