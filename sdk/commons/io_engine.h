// The io engine: the one event loop on which the engine core does all its
// network and timed work, and the small interfaces its io objects share.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct bufferevent;
struct evconnlistener;

namespace tavix {
namespace commons {

// Lets a routine that calls out of its object learn whether the call destroyed
// the object: owners may free a timer or a client from inside its callback.
// The object holds a |bool*| slot, null while no routine watches, and sets
// |*slot = true| in its destructor when the slot is not null.
class destruction_watch {
 public:
  explicit destruction_watch(bool*& slot) : slot_(slot), previous_(slot) { slot_ = &destroyed_; }
  ~destruction_watch() {
    if (!destroyed_) {
      slot_ = previous_;
    } else if (previous_ != nullptr) {
      *previous_ = true;  // an outer routine of the same object must stop too
    }
  }
  destruction_watch(const destruction_watch&) = delete;
  destruction_watch& operator=(const destruction_watch&) = delete;

  bool destroyed() const { return destroyed_; }

 private:
  bool*& slot_;
  bool* previous_;
  bool destroyed_ = false;
};

// A timer of the io engine. It calls back on the loop's thread with itself.
class timer_base {
 public:
  virtual ~timer_base() = default;
  // (Re)arms the timer: it fires after |ms| milliseconds, and every |ms|
  // milliseconds after that when it repeats.
  virtual void schedule(unsigned long long ms) = 0;
  // Disarms the timer; it can be scheduled again.
  virtual void cancel() = 0;
};

class io_engine_base {
 public:
  virtual ~io_engine_base() = default;

  // Runs the loop on the calling thread until break_loop() or until nothing is
  // left to wait for.
  virtual void run() = 0;
  virtual bool is_valid() const = 0;
  // Makes run() return after the callback that is running now.
  virtual void break_loop() = 0;
  // Gives the loop |n| priorities (0 runs first); below 2 nothing changes.
  virtual void set_priorities(int n) = 0;
  // A new timer owned by the caller. A repeating timer is armed at once with
  // |ms| as its period; a one-shot timer waits for an explicit schedule().
  virtual timer_base* create_timer(std::function<void(timer_base*)>&& fn, unsigned long long ms,
                                   bool repeat) = 0;

  // Traffic counters of every socket on this loop.
  virtual void reset_bytes() = 0;
  virtual void inc_tx_bytes(size_t n) = 0;
  virtual void inc_rx_bytes(size_t n) = 0;
  virtual uint64_t tx_bytes() const = 0;
  virtual uint64_t rx_bytes() const = 0;
  virtual uint16_t last_rx_bytes() const = 0;
  virtual uint64_t tx_packets() const = 0;
  virtual uint64_t rx_packets() const = 0;

  // The address every UDP socket of this loop binds to when its owner names
  // none (a host with several addresses, or tests that give each engine one
  // of the loopback addresses); empty: every address.
  virtual void set_local_address(const std::string& ip) { (void)ip; }
  virtual std::string local_address() const { return std::string(); }
};

// Hears the result of a connect started by the engine.
class connect_listener {
 public:
  virtual ~connect_listener() = default;
  virtual void on_connect(bufferevent* bev, short events) = 0;
};

// Hears the traffic of a connected bufferevent.
class tcp_listener {
 public:
  virtual ~tcp_listener() = default;
  virtual void on_read(bufferevent* bev) = 0;
  virtual void on_write(bufferevent* bev) = 0;
  virtual void on_event(bufferevent* bev, short events) = 0;
};

// Hears the sockets accepted on a listening socket.
class bind_listener {
 public:
  virtual ~bind_listener() = default;
  virtual void on_accept(evconnlistener* listener, int fd, sockaddr* address, int length) = 0;
};

}  // namespace commons
}  // namespace tavix
