// A simulated clock with timers, for tests of time rules. Time stands still
// until advance() moves it; timers due on the way fire in the order of their
// due time (equal times: in the order they were armed), each seeing the clock
// at its own due time. The timers follow the io engine's timer contract: a
// callback may cancel, reschedule or destroy its own timer, and create others.
//
// Installed as the clock source (scoped_clock_source), it also drives
// steady_now_ms() and system_now_ms(). Timers and posted tasks run on the
// thread that calls advance(); clock readings may be taken on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/commons/io_engine.h"
#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace commons {

class sim_timer_source final : public clock_source {
 public:
  // Steady time starts at |start_ms|; system time at |system_start_ms| and
  // moves with it.
  explicit sim_timer_source(uint64_t start_ms = 1000000, uint64_t system_start_ms = 1700000000000ULL);
  ~sim_timer_source() override;
  sim_timer_source(const sim_timer_source&) = delete;
  sim_timer_source& operator=(const sim_timer_source&) = delete;

  uint64_t steady_ms() const override;
  uint64_t system_ms() const override;

  // As io_engine_base::create_timer: a repeating timer is armed at once with
  // |ms| as its period; a one-shot timer waits for schedule(). The caller owns
  // it; a timer may outlive the source (it then never fires).
  timer_base* create_timer(std::function<void(timer_base*)>&& fn, unsigned long long ms, bool repeat);
  // A repeating timer that calls |fn| every |ms| until it is destroyed.
  std::unique_ptr<timer_base> repeating(std::function<void()> fn, unsigned long long ms);

  // A task that runs at the current time, before any timer, at the next
  // advance() or run_pending(). May be called from any thread.
  void post(std::function<void()> task);
  // Runs posted tasks (also those they post) without moving the clock.
  void run_pending();

  // Moves the clock |ms| forward, firing what falls due on the way.
  void advance(uint64_t ms);
  // Moves the clock to |when| (never backwards).
  void advance_to(uint64_t when);
  // Armed timers.
  size_t armed_count() const;
  // Milliseconds until the next armed timer; -1 when none.
  int64_t next_due_in() const;

  struct core;

 private:
  std::shared_ptr<core> core_;
};

}  // namespace commons
}  // namespace tavix
