#include "sdk/commons/io_engine_libevent.h"

#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <event2/util.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "sdk/commons/log.h"
#include "sdk/commons/packer.h"
#include "sdk/commons/packet.h"

namespace tavix {
namespace commons {
namespace libevent {

ip::sockaddr_t wildcard_address(int family, unsigned short port) {
  ip::sockaddr_t address;
  address.sa.sa_family = static_cast<sa_family_t>(family);
  if (family == AF_INET) {
    address.sin4.sin_port = htons(port);
  } else if (family == AF_INET6) {
    address.sin6.sin6_port = htons(port);
  }
  return address;
}

// ---- event_timer ----------------------------------------------------------

event_timer::event_timer(event_base* base, std::function<void(timer_base*)>&& fn, bool repeat)
    : fn_(std::move(fn)) {
  event_ = event_new(base, -1, repeat ? EV_PERSIST : 0, &event_timer::on_fire, this);
}

event_timer::~event_timer() {
  if (destroyed_ != nullptr) *destroyed_ = true;
  if (event_ != nullptr) event_free(event_);
}

void event_timer::schedule(unsigned long long ms) {
  if (event_ == nullptr) return;
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  event_add(event_, &tv);
}

void event_timer::cancel() {
  if (event_ != nullptr) event_del(event_);
}

void event_timer::on_fire(int, short, void* arg) {
  auto* self = static_cast<event_timer*>(arg);
  // Owners free one-shot time-outs inside their own callback: run a moved-out
  // callback and give it back only when the timer still exists.
  destruction_watch watch(self->destroyed_);
  std::function<void(timer_base*)> fn = std::move(self->fn_);
  fn(self);
  if (watch.destroyed()) return;
  if (!self->fn_) self->fn_ = std::move(fn);
}

// ---- event_udp ------------------------------------------------------------

event_udp::event_udp(std::function<void(int)>&& readable, event_base* base, int family,
                     std::string& ip, unsigned short& port, size_t tries)
    : readable_(std::move(readable)) {
  if (base == nullptr) return;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    int err = socket_error();
    log(LOG_FILTER_ERROR, "create socket failed, err=%d '%s'", err, socket_error_to_string(err).c_str());
    return;
  }
  evutil_make_socket_nonblocking(fd);
  if (tries == 0) {
    ::close(fd);
    return;
  }

  bool bound = false;
  for (size_t left = tries; left > 0; --left) {
    // The named address when it is of the socket's family, else every one.
    ip::sockaddr_t local = ip.empty() ? wildcard_address(family, port) : ip::to_address(ip, port);
    if (local.family() != family) local = wildcard_address(family, port);
    if (::bind(fd, local.addr(), local.length()) == 0) {
      bound = true;
      break;
    }
    int err = socket_error();
    log(LOG_FILTER_WARN, "try %u to bind on port %u failed, err=%d '%s'", static_cast<unsigned>(left),
        static_cast<unsigned>(port), err, socket_error_to_string(err).c_str());
    ++port;
  }
  if (!bound) {
    ::close(fd);
    return;
  }

  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    ip::sockaddr_t bound_address(reinterpret_cast<sockaddr*>(&storage), length);
    ip = ip::address_to_ip(bound_address);
    port = bound_address.host_port();
  }

  event_ = event_new(base, fd, EV_READ | EV_PERSIST, &event_udp::on_event, this);
  if (event_ == nullptr) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  event_add(event_, nullptr);
}

event_udp::~event_udp() {
  if (event_ != nullptr) event_free(event_);
  if (fd_ >= 0) ::close(fd_);
}

void event_udp::on_event(int fd, short events, void* arg) {
  auto* self = static_cast<event_udp*>(arg);
  if (events & EV_READ) {
    self->readable_(fd);
  } else {
    log(LOG_FILTER_WARN, "event_udp_callback, unexpected event %x", static_cast<unsigned>(events));
  }
}

// ---- bufferevent trampolines ------------------------------------------------

namespace {

constexpr short kClosingEvents = BEV_EVENT_EOF | BEV_EVENT_ERROR;

void on_connect_event(bufferevent* bev, short events, void* arg) {
  static_cast<connect_listener*>(arg)->on_connect(bev, events);
  // The listener has forgotten a bufferevent that reported end or error.
  if (events & kClosingEvents) bufferevent_free(bev);
}

void on_tcp_read(bufferevent* bev, void* arg) { static_cast<tcp_listener*>(arg)->on_read(bev); }

void on_tcp_write(bufferevent* bev, void* arg) { static_cast<tcp_listener*>(arg)->on_write(bev); }

void on_tcp_event(bufferevent* bev, short events, void* arg) {
  static_cast<tcp_listener*>(arg)->on_event(bev, events);
  if (events & kClosingEvents) bufferevent_free(bev);
}

void on_tcp_accept(evconnlistener* listener, evutil_socket_t fd, sockaddr* address, int length,
                   void* arg) {
  static_cast<bind_listener*>(arg)->on_accept(listener, fd, address, length);
}

void use_pthreads_once() {
  static std::once_flag once;
  std::call_once(once, [] { evthread_use_pthreads(); });
}

}  // namespace

// ---- event_engine -----------------------------------------------------------

event_engine::event_engine(bool thread_safe)
    : bufferevent_options_(BEV_OPT_CLOSE_ON_FREE | (thread_safe ? BEV_OPT_THREADSAFE : 0)) {
  if (::signal(SIGHUP, SIG_IGN) == SIG_ERR) log(LOG_FILTER_ERROR, "ignore SIGHUP failed.");
  // A peer that resets its connection must never end the host process: a
  // write to such a socket then fails with EPIPE instead of raising SIGPIPE.
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) log(LOG_FILTER_ERROR, "ignore SIGPIPE failed.");
  use_pthreads_once();
  base_ = event_base_new();
  if (base_ == nullptr) {
    int err = socket_error();
    log(LOG_FILTER_FATAL, "cannot initialize network engine, err=%d '%s'", err,
        socket_error_to_string(err).c_str());
  }
}

event_engine::~event_engine() {
  if (base_ != nullptr) event_base_free(base_);
}

void event_engine::run() {
  if (base_ != nullptr) event_base_loop(base_, 0);
}

void event_engine::break_loop() {
  if (base_ != nullptr) event_base_loopbreak(base_);
}

void event_engine::stop(const timeval* after) {
  if (base_ != nullptr) event_base_loopexit(base_, after);
}

void event_engine::set_priorities(int n) {
  if (n < 2 || base_ == nullptr) return;
  event_base_priority_init(base_, n);
}

timer_base* event_engine::create_timer(std::function<void(timer_base*)>&& fn, unsigned long long ms,
                                       bool repeat) {
  if (base_ == nullptr) return nullptr;
  auto* timer = new event_timer(base_, std::move(fn), repeat);
  if (repeat) timer->schedule(ms);
  return timer;
}

void event_engine::reset_bytes() {
  tx_bytes_ = 0;
  rx_bytes_ = 0;
  tx_packets_ = 0;
  rx_packets_ = 0;
  last_rx_bytes_ = 0;
}

event_udp* event_engine::udp_bind(std::function<void(int)>&& readable, int family, std::string& ip,
                                  unsigned short& port, size_t tries) {
  if (ip.empty()) ip = local_address();
  return new event_udp(std::move(readable), base_, family, ip, port, tries);
}

bufferevent* event_engine::tcp_connect(const ip::sockaddr_t& address, connect_listener* listener) {
  if (base_ == nullptr) return nullptr;
  bufferevent* bev = bufferevent_socket_new(base_, -1, bufferevent_options_);
  if (bev == nullptr) return nullptr;
  // The result always comes from the loop, never from inside this call, so
  // the callback is installed once the connect has started.
  if (bufferevent_socket_connect(bev, const_cast<sockaddr*>(address.addr()),
                                 static_cast<int>(address.length())) != 0) {
    bufferevent_free(bev);
    return nullptr;
  }
  bufferevent_setcb(bev, nullptr, nullptr, &on_connect_event, listener);
  return bev;
}

bufferevent* event_engine::tcp_connect(const std::string& ip, unsigned short port,
                                       connect_listener* listener) {
  return tcp_connect(ip::to_address(ip, port), listener);
}

void event_engine::set_tcp_listener(bufferevent* bev, tcp_listener* listener) {
  bufferevent_setcb(bev, &on_tcp_read, &on_tcp_write, &on_tcp_event, listener);
  bufferevent_enable(bev, EV_READ | EV_WRITE);
}

bufferevent* event_engine::set_tcp_listener(int fd, tcp_listener* listener) {
  if (base_ == nullptr) return nullptr;
  bufferevent* bev = bufferevent_socket_new(base_, fd, bufferevent_options_);
  if (bev != nullptr) set_tcp_listener(bev, listener);
  return bev;
}

evconnlistener* event_engine::tcp_bind(unsigned short port, bind_listener* listener,
                                       const std::string& ip) {
  if (base_ == nullptr) return nullptr;
  ip::sockaddr_t address = ip::to_address(ip, port);
  return evconnlistener_new_bind(base_, &on_tcp_accept, listener,
                                 LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE, -1, address.addr(),
                                 static_cast<int>(address.length()));
}

int event_engine::send_buffer(bufferevent* bev, const char* data, size_t n) {
  if (bev == nullptr || bufferevent_write(bev, data, n) != 0) return -14;
  return static_cast<int>(n);
}

int event_engine::send_message(bufferevent* bev, const packet& message) {
  packer p;
  if (!message.pack(p)) return -14;
  return send_buffer(bev, p.buffer(), p.length());
}

int event_engine::send_message(bufferevent* bev, const unpacker& bytes) {
  return send_buffer(bev, bytes.data(), bytes.length());
}

int event_engine::sendto(int fd, const ip::sockaddr_t& to, const char* data, size_t n) {
  ssize_t sent = ::sendto(fd, data, n, MSG_NOSIGNAL, to.addr(), to.length());
  if (sent >= 0) return static_cast<int>(sent);
  int err = socket_error();
  if (log_config::enabled_filters.load(std::memory_order_relaxed) & LOG_FILTER_DEBUG) {
    log(LOG_FILTER_DEBUG, "send datagram failed %d on socket %u to %s", err, static_cast<unsigned>(fd),
        ip::to_string(to).c_str());
  }
  errno = err;
  return -14;
}

void event_engine::close(bufferevent* bev) {
  if (bev != nullptr) bufferevent_free(bev);
}

void event_engine::close(event* ev) {
  if (ev == nullptr) return;
  int fd = event_get_fd(ev);
  event_free(ev);
  if (fd >= 0) ::close(fd);
}

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
