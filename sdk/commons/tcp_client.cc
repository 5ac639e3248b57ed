/*
 * Keeps one TCP connection on the libevent loop and cuts its byte stream into packets for a
 * listener. connect() asks the engine for a bufferevent; the outcome returns through on_connect(),
 * which on success registers this object for reads and events. A repeating timer runs check(),
 * which drives the ping cycle, the silence time-out and the retries. These paths share bev_ and
 * status_, updated before a loss is reported so that the listener may reconnect or close from
 * inside its callback. stopped_ tells a deliberate close from a loss that check() may repair.
 */
#include "sdk/commons/tcp_client.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include <cstdint>

#include "sdk/commons/log.h"
#include "sdk/commons/packer.h"
#include "sdk/commons/packet.h"
#include "sdk/commons/task_queue.h"

namespace tavix {
namespace commons {
namespace libevent {

namespace {

uint32_t now_seconds() { return static_cast<uint32_t>(steady_ms() / 1000); }

// For log lines: the cast keeps the low 32 bits where pointers are wider.
unsigned handle_of(const bufferevent* bev) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(bev));
}

}  // namespace

tcp_client::tcp_client(event_engine& engine, const ip::sockaddr_t& remote, tcp_client_listener* listener,
                       bool keep_alive)
    : engine_(engine), remote_(remote), listener_(listener), keep_alive_(keep_alive) {
  // The timer runs before any connect(). Since stopped_ starts out true, a first tick without a
  // connect() puts it to sleep.
  timer_ = engine_.create_timer([this](timer_base*) { check(); }, kCheckPeriodMs, true);
  checking_ = timer_ != nullptr;
}

tcp_client::~tcp_client() {
  // Set when a listener callback deletes the client: on_read() and check() then return without
  // touching another member.
  if (destroyed_ != nullptr) *destroyed_ = true;
  stopped_ = true;
  engine_.close(bev_);
  bev_ = nullptr;
  status_ = IDLE;
  delete timer_;
}

bool tcp_client::connect() {
  if (status_ != IDLE) {
    log(LOG_FILTER_INFO, "ignore tcp_client connect @ status %u", status_);
    return true;
  }
  status_ = CONNECTING;
  // Restarts the silence count. With the old stamp, a reconnect after a time-out would itself be
  // timed out at the next tick.
  last_activity_ = now_seconds();
  stopped_ = false;
  if (!checking_ && timer_ != nullptr) {
    timer_->schedule(kCheckPeriodMs);
    checking_ = true;
  }
  bev_ = engine_.tcp_connect(remote_, this);
  if (bev_ != nullptr) {
    log(LOG_FILTER_INFO, "connecting to %s handle %x, %u", remote_addr().c_str(), handle_of(bev_),
        static_cast<unsigned>(bufferevent_getfd(bev_)));
    return true;
  }
  // Not under way: the client is idle again, and a later connect() may retry.
  status_ = IDLE;
  log(LOG_FILTER_ERROR, "Failed to connect %s", remote_addr().c_str());
  return false;
}

// Leaves the timer running; the next check() sees stopped_ and cancels it.
void tcp_client::close() {
  stopped_ = true;
  engine_.close(bev_);
  bev_ = nullptr;
  status_ = IDLE;
}

// Failure stamps last_activity_ too, so a keep-alive client waits out the time-out before check()
// retries. The listener call comes last in both branches, and no member is touched after it.
void tcp_client::on_connect(bufferevent* bev, short events) {
  last_activity_ = now_seconds();
  if (events & BEV_EVENT_CONNECTED) {
    engine_.set_tcp_listener(bev, this);
    status_ = CONNECTED;
    listener_->on_connect(this, true);
  } else if (events & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) {
    log(LOG_FILTER_ERROR, "connection error %x on socket %u @ %p @ %s", static_cast<unsigned>(events),
        static_cast<unsigned>(bufferevent_getfd(bev)), static_cast<void*>(bev), remote_addr().c_str());
    // The engine frees the bufferevent once this call returns.
    bev_ = nullptr;
    status_ = IDLE;
    listener_->on_connect(this, false);
  }
}

void tcp_client::on_read(bufferevent* bev) {
  evbuffer* input = bufferevent_get_input(bev);
  size_t buffered = evbuffer_get_length(input);
  while (buffered >= 3) {
    char header[2];
    evbuffer_copyout(input, header, sizeof(header));
    // The length counts its own two bytes. With 20 bytes buffered and a length of 12, one packet
    // leaves 8; if the next length is 10, those 8 stay in the evbuffer until more arrive.
    unsigned int length = wire_u16(header);
    if (length < kHeaderSize) {
      // No packet is shorter than its header: the stream cannot be framed any
      // further, and waiting would never end.
      drop_unframeable(bev, length);
      return;
    }
    if (buffered < length) return;
    evbuffer_remove(input, read_buffer_, length);
    last_activity_ = now_seconds();
    engine_.inc_rx_bytes(length + kHeaderOverhead);

    unpacker up(read_buffer_, length);
    up.set_position(2);
    destruction_watch watch(destroyed_);
    listener_->on_packet(this, up, wire_u16(read_buffer_ + 2), wire_u16(read_buffer_ + 4));
    // The listener may have closed, reconnected or freed the client.
    if (watch.destroyed() || bev_ != bev) return;
    buffered = evbuffer_get_length(input);
  }
}

void tcp_client::drop_unframeable(bufferevent* bev, unsigned int length) {
  log(LOG_FILTER_ERROR, "socket %u %s sent a packet length %u below the %u-byte header, connection closed",
      static_cast<unsigned>(bufferevent_getfd(bev)), remote_addr().c_str(), length,
      static_cast<unsigned>(kHeaderSize));
  // Cleared before the close and the callback, so a connect() made by the listener finds the
  // client idle.
  bev_ = nullptr;
  status_ = IDLE;
  engine_.close(bev);
  listener_->on_socket_error(this);
}

void tcp_client::on_write(bufferevent*) {}

void tcp_client::on_event(bufferevent* bev, short events) {
  if (events & BEV_EVENT_CONNECTED) {
    log(LOG_FILTER_INFO, "socket %u %s connected", static_cast<unsigned>(bufferevent_getfd(bev)),
        remote_addr().c_str());
  } else if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
    log(LOG_FILTER_INFO, "socket %u %s error %x", static_cast<unsigned>(bufferevent_getfd(bev)),
        remote_addr().c_str(), static_cast<unsigned>(events));
    // The engine frees the bufferevent once this call returns.
    bev_ = nullptr;
    // stopped_ stays false, so a keep-alive client reconnects from check() once the silence since
    // the last whole packet exceeds the time-out.
    status_ = IDLE;
    listener_->on_socket_error(this);
  }
}

void tcp_client::check() {
  destruction_watch watch(destroyed_);
  uint32_t now = now_seconds();
  // Runs ahead of the stopped_ test, so a close() made in the ping callback is handled in this
  // same tick.
  if (status_ >= CONNECTED && now - last_ping_cycle_ >= kPingCycle) {
    last_ping_cycle_ = now;
    listener_->on_ping_cycle(this);
    if (watch.destroyed()) return;
  }
  if (stopped_) {
    // Said once; the checks sleep until the next connect().
    log(LOG_FILTER_INFO, "TCP connection to %s stopped", remote_addr().c_str());
    timer_->cancel();
    checking_ = false;
    return;
  }
  // With a time-out of 10, a difference of 10 still passes and 11 reconnects. Sending does not
  // refresh last_activity_, and neither does a partly received packet.
  if (!keep_alive_ || now - last_activity_ <= timeout_) return;

  log(LOG_FILTER_WARN, "TCP connection to %s timeout since %u now %u", remote_addr().c_str(), last_activity_, now);
  if (bev_ != nullptr) {
    log(LOG_FILTER_INFO, "close timeout connection %x %s", handle_of(bev_), remote_addr().c_str());
    engine_.close(bev_);
    bev_ = nullptr;
    status_ = IDLE;
    listener_->on_connect(this, false);
    if (watch.destroyed()) return;
  }
  // The listener may have called close(), which must not be undone here. If it called connect()
  // itself, this call finds the status no longer IDLE and changes nothing.
  if (!stopped_) connect();
}

int tcp_client::send_message(const packet& message) {
  if (status_ != CONNECTED || bev_ == nullptr) {
    log(LOG_FILTER_ERROR, "cannot send message %u %u to %s, not connected", message.server_type, message.uri,
        remote_addr().c_str());
    return -14;
  }
  int n = engine_.send_message(bev_, message);
  if (n <= 0) return -14;
  // Counted only after the engine accepted the message: a result of 100 adds 140.
  engine_.inc_tx_bytes(static_cast<size_t>(n) + kHeaderOverhead);
  return 0;
}

int tcp_client::send_buffer(const char* data, unsigned int n) {
  if (status_ != CONNECTED || bev_ == nullptr) {
    log(LOG_FILTER_ERROR, "cannot send buffer %u to %s, not connected", n, remote_addr().c_str());
    return -14;
  }
  int sent = engine_.send_buffer(bev_, data, n);
  if (sent <= 0) return -14;
  engine_.inc_tx_bytes(static_cast<size_t>(sent) + kHeaderOverhead);
  return 0;
}

std::string tcp_client::remote_addr() const { return ip::to_string(remote_); }

std::string tcp_client::remote_ip() const { return ip::address_to_ip(remote_); }

unsigned short tcp_client::remote_port() const { return remote_.host_port(); }

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
