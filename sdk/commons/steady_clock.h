// The engine core's clocks in milliseconds: the steady clock for time-outs and
// intervals, the system clock for time stamps that leave the process. Both are
// real unless a test installs a source of its own (a simulated clock), so that
// time rules can be tested without waiting.
#pragma once

#include <cstdint>

namespace tavix {
namespace commons {

class clock_source {
 public:
  virtual ~clock_source() = default;
  // Milliseconds of a clock that never goes back.
  virtual uint64_t steady_ms() const = 0;
  // Milliseconds since 1970.
  virtual uint64_t system_ms() const = 0;
};

// The real clocks.
clock_source& real_clock();

// The installed source's readings; any thread may call them.
uint64_t steady_now_ms();
uint64_t system_now_ms();

// Installs |source| (null: the real clocks) and returns the one it replaces.
// The source must outlive its installation.
clock_source* set_clock_source(clock_source* source);

// Installs a source for the life of the guard and then restores the previous.
class scoped_clock_source {
 public:
  explicit scoped_clock_source(clock_source& source) : previous_(set_clock_source(&source)) {}
  ~scoped_clock_source() { set_clock_source(previous_); }
  scoped_clock_source(const scoped_clock_source&) = delete;
  scoped_clock_source& operator=(const scoped_clock_source&) = delete;

 private:
  clock_source* previous_;
};

}  // namespace commons
}  // namespace tavix
