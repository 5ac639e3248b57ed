#include "sdk/commons/sim_timer.h"

#include <limits>
#include <utility>

namespace tavix {
namespace commons {

struct sim_timer_source::core {
  struct entry {
    bool armed = false;
    bool repeat = false;
    uint64_t due = 0;
    uint64_t period = 0;
    uint64_t order = 0;  // arming order, breaks ties between equal due times
    std::shared_ptr<std::function<void(timer_base*)>> fn;
    timer_base* timer = nullptr;
  };

  std::atomic<uint64_t> now{0};
  uint64_t system_offset = 0;
  uint64_t next_order = 0;
  uint64_t next_id = 0;
  bool alive = true;
  std::map<uint64_t, entry> timers;

  std::mutex tasks_lock;
  std::vector<std::function<void()>> tasks;

  void arm(uint64_t id, uint64_t ms) {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    it->second.armed = true;
    it->second.due = now.load() + ms;
    it->second.order = next_order++;
  }

  // The armed timer due first at or before |limit|; timers.end() when none.
  std::map<uint64_t, entry>::iterator next_due(uint64_t limit) {
    auto best = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      const entry& e = it->second;
      if (!e.armed || e.due > limit) continue;
      if (best == timers.end() || e.due < best->second.due ||
          (e.due == best->second.due && e.order < best->second.order)) {
        best = it;
      }
    }
    return best;
  }
};

namespace {

class sim_timer final : public timer_base {
 public:
  sim_timer(std::shared_ptr<sim_timer_source::core> core, uint64_t id) : core_(std::move(core)), id_(id) {}
  ~sim_timer() override { core_->timers.erase(id_); }
  void schedule(unsigned long long ms) override {
    auto it = core_->timers.find(id_);
    if (it == core_->timers.end()) return;
    it->second.period = ms;
    core_->arm(id_, ms);
  }
  void cancel() override {
    auto it = core_->timers.find(id_);
    if (it != core_->timers.end()) it->second.armed = false;
  }

 private:
  std::shared_ptr<sim_timer_source::core> core_;
  uint64_t id_;
};

}  // namespace

sim_timer_source::sim_timer_source(uint64_t start_ms, uint64_t system_start_ms) : core_(std::make_shared<core>()) {
  core_->now = start_ms;
  core_->system_offset = system_start_ms - start_ms;
}

sim_timer_source::~sim_timer_source() {
  // Timers that outlive the source stay valid objects but never fire.
  for (auto& item : core_->timers) item.second.armed = false;
  core_->alive = false;
}

uint64_t sim_timer_source::steady_ms() const { return core_->now.load(); }
uint64_t sim_timer_source::system_ms() const { return core_->now.load() + core_->system_offset; }

timer_base* sim_timer_source::create_timer(std::function<void(timer_base*)>&& fn, unsigned long long ms,
                                           bool repeat) {
  uint64_t id = core_->next_id++;
  auto* timer = new sim_timer(core_, id);
  core::entry& e = core_->timers[id];
  e.repeat = repeat;
  e.period = ms;
  e.fn = std::make_shared<std::function<void(timer_base*)>>(std::move(fn));
  e.timer = timer;
  if (repeat) core_->arm(id, ms);
  return timer;
}

std::unique_ptr<timer_base> sim_timer_source::repeating(std::function<void()> fn, unsigned long long ms) {
  return std::unique_ptr<timer_base>(create_timer([f = std::move(fn)](timer_base*) { f(); }, ms, true));
}

void sim_timer_source::post(std::function<void()> task) {
  std::lock_guard<std::mutex> guard(core_->tasks_lock);
  core_->tasks.push_back(std::move(task));
}

void sim_timer_source::run_pending() {
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> guard(core_->tasks_lock);
      batch.swap(core_->tasks);
    }
    if (batch.empty()) return;
    for (auto& task : batch) task();
  }
}

void sim_timer_source::advance(uint64_t ms) { advance_to(core_->now.load() + ms); }

void sim_timer_source::advance_to(uint64_t when) {
  // The core is held so that a callback that destroys the source cannot free
  // it under this loop.
  std::shared_ptr<core> c = core_;
  run_pending();
  for (;;) {
    if (!c->alive) return;
    auto it = c->next_due(when);
    if (it == c->timers.end()) break;
    core::entry& e = it->second;
    if (e.due > c->now.load()) c->now = e.due;
    if (e.repeat && e.period > 0) {
      e.due += e.period;
      e.order = c->next_order++;
    } else {
      e.armed = false;
    }
    // A copy of the callable survives the timer's destruction inside it.
    auto fn = e.fn;
    timer_base* timer = e.timer;
    (*fn)(timer);
    if (!c->alive) return;
    run_pending();
  }
  if (when > c->now.load()) c->now = when;
  run_pending();
}

size_t sim_timer_source::armed_count() const {
  size_t n = 0;
  for (const auto& item : core_->timers) n += item.second.armed;
  return n;
}

int64_t sim_timer_source::next_due_in() const {
  auto it = core_->next_due(std::numeric_limits<uint64_t>::max());
  if (it == core_->timers.end()) return -1;
  return static_cast<int64_t>(it->second.due - core_->now.load());
}

}  // namespace commons
}  // namespace tavix
