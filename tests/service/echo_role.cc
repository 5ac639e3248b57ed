/*
 * Serves pings from a UDP socket on the caller's event engine. The constructor binds and routes
 * matching messages to onPing, which decodes, counts and answers at once or through a timer.
 * Options are read per ping, so changes made through options() affect the next one.
 */
#include "tests/service/echo_role.h"

#include <sstream>

#include "sdk/commons/packer.h"
#include "sdk/protocol/vos_messages.h"

namespace tavix {
namespace testservice {

EchoRole::EchoRole(commons::libevent::event_engine& engine, EchoOptions options, uint16_t port, LogSink log)
    : engine_(engine), options_(options), log_(std::move(log)) {
  udp_ = std::make_unique<commons::libevent::udp_server>(engine_, nullptr);
  ok_ = udp_->bind(
      [this](commons::udp_server_base*, const commons::ip::sockaddr_t& from, commons::unpacker& up, uint16_t,
             uint16_t uri) {
        if (uri == rtc::protocol::PPing2ET::URI) onPing(from, up);
      },
      AF_INET, std::string(), port, 1);
  // Port 0 lets the system choose, so the real number comes from the bound socket.
  if (ok_) port_ = udp_->local_address().host_port();
}

EchoRole::~EchoRole() {
  // Pending timer callbacks send through udp_, so they go first.
  timers_.clear();
  udp_.reset();
}

void EchoRole::onPing(const commons::ip::sockaddr_t& from, commons::unpacker& up) {
  rtc::protocol::PPing2ET ping;
  up.set_position(2);
  ping.unmarshall(up);
  if (up.failed()) return;
  ++pings_;
  lastPayload_ = ping.filler.size();
  // With dropIn 10 and dropOf 3, sequence 22 is dropped and 23 answered; dropIn 0 skips the
  // modulo.
  bool dropped = options_.dropIn != 0 && ping.seq % options_.dropIn < options_.dropOf;
  if (ping.seq % 50 == 0 || dropped || options_.silent) {
    std::ostringstream line;
    line << "[echo] ping " << ping.seq << " from " << commons::ip::to_string(from) << ", payload "
         << ping.filler.size() << (options_.silent ? ", silent" : dropped ? ", dropped" : "");
    log_(line.str());
  }
  if (options_.silent || dropped) return;
  rtc::protocol::PPongET pong;
  pong.seq = ping.seq;
  pong.ts = ping.ts;
  commons::packer p;
  if (!pong.pack(p)) return;
  std::string bytes(p.buffer(), p.length());
  commons::ip::sockaddr_t to = from;
  // A delayed pong counts when scheduled, before it is sent.
  ++pongs_;
  if (options_.delayMs == 0) {
    udp_->send_buffer(to, bytes.data(), bytes.size());
    return;
  }
  // The callback owns copies because from and p are gone when it fires.
  timers_.push_back(std::unique_ptr<commons::timer_base>(engine_.create_timer(
      [this, to, bytes](commons::timer_base* timer) {
        timer->cancel();
        udp_->send_buffer(to, bytes.data(), bytes.size());
      },
      options_.delayMs, false)));
  timers_.back()->schedule(options_.delayMs);
}

}  // namespace testservice
}  // namespace tavix
