/*
 * Drives a simulated time source through advance(), which moves the clock and runs whatever falls
 * due, so exact firing times can be expected without waiting. Callbacks record their order and
 * time for comparison. Whoever holds a timer's pointer owns it, and a callback may re-arm, delete
 * or create timers while advance() is still running.
 */
#include "sdk/commons/sim_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace commons {
namespace {

TEST(SimTimer, InstalledSourceDrivesBothClocksAndRealClockReturns) {
  uint64_t real_before = steady_now_ms();
  {
    sim_timer_source sim(5000, 1700000000000ULL);
    // Declared after sim, so it is undone first and the free clock functions do not outlast the
    // source they read.
    scoped_clock_source use(sim);
    EXPECT_EQ(steady_now_ms(), 5000u);
    EXPECT_EQ(system_now_ms(), 1700000000000ULL);
    sim.advance(1234);
    EXPECT_EQ(steady_now_ms(), 6234u);
    EXPECT_EQ(system_now_ms(), 1700000001234ULL);
  }
  EXPECT_GE(steady_now_ms(), real_before);
}

TEST(SimTimer, TimersFireInDueOrderSeeingTheirOwnTime) {
  sim_timer_source sim(0);
  std::vector<std::string> fired;
  auto a = sim.repeating([&] { fired.push_back("a@" + std::to_string(sim.steady_ms())); }, 300);
  auto b = sim.repeating([&] { fired.push_back("b@" + std::to_string(sim.steady_ms())); }, 200);
  sim.advance(600);
  // At 600 both are due: b was re-armed at 400, a at 300, so a comes first.
  EXPECT_EQ(fired, (std::vector<std::string>{"b@200", "a@300", "b@400", "a@600", "b@600"}));
  EXPECT_EQ(sim.steady_ms(), 600u);
}

TEST(SimTimer, OneShotWaitsForScheduleAndCanBeRescheduledInsideItsCallback) {
  sim_timer_source sim(0);
  int count = 0;
  std::unique_ptr<timer_base> t(sim.create_timer(
      [&](timer_base* self) {
        if (++count < 3) self->schedule(100);
      },
      100, false));
  sim.advance(1000);
  EXPECT_EQ(count, 0);
  // The clock already stands at 1000, so the timer fires at 1050, 1150 and 1250; the third call
  // leaves it unarmed.
  t->schedule(50);
  sim.advance(1000);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(sim.armed_count(), 0u);
}

TEST(SimTimer, TimerDestroyedInsideItsOwnCallbackStops) {
  sim_timer_source sim(0);
  int count = 0;
  timer_base* raw = nullptr;
  // Held by a raw pointer because the callback does the deleting; a smart pointer would free the
  // timer twice.
  raw = sim.create_timer(
      [&](timer_base* self) {
        ++count;
        EXPECT_EQ(self, raw);
        delete self;
      },
      100, true);
  sim.advance(1000);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(sim.armed_count(), 0u);
}

TEST(SimTimer, CallbackMayDestroyAnotherDueTimerAndCreateNewOnes) {
  sim_timer_source sim(0);
  std::vector<int> fired;
  std::unique_ptr<timer_base> second;
  std::unique_ptr<timer_base> third;
  auto first = sim.repeating(
      [&] {
        fired.push_back(1);
        second.reset();
        if (!third) third = sim.repeating([&] { fired.push_back(3); }, 10);
      },
      100);
  second = sim.repeating([&] { fired.push_back(2); }, 100);
  // At 100 the first timer destroys the second, due at the same moment, and creates the third,
  // which fires at 110 and 120. Its next turn, 130, lies past 125.
  sim.advance(125);
  EXPECT_EQ(fired, (std::vector<int>{1, 3, 3}));
}

TEST(SimTimer, CancelledTimerStaysSilentAndNextDueReportsTheNearest) {
  sim_timer_source sim(0);
  int count = 0;
  auto t = sim.repeating([&] { ++count; }, 100);
  auto u = sim.repeating([] {}, 70);
  EXPECT_EQ(sim.next_due_in(), 70);
  u->cancel();
  EXPECT_EQ(sim.next_due_in(), 100);
  t->cancel();
  // With no timer armed the answer is -1, since 0 could mean due now.
  EXPECT_EQ(sim.next_due_in(), -1);
  sim.advance(500);
  EXPECT_EQ(count, 0);
}

TEST(SimTimer, PostedTasksRunBeforeTimersAndMayComeFromOtherThreads) {
  sim_timer_source sim(0);
  std::vector<int> order;
  auto t = sim.repeating([&] { order.push_back(2); }, 10);
  std::thread poster([&] { sim.post([&] { order.push_back(1); }); });
  // Joining first makes sure the task is posted before advance() starts.
  poster.join();
  sim.advance(10);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SimTimer, TimerOutlivingTheSourceIsHarmless) {
  std::unique_ptr<timer_base> t;
  {
    sim_timer_source sim(0);
    t = sim.repeating([] {}, 10);
  }
  // The source is gone here, so these calls and the destructor must work without it.
  t->schedule(5);
  t->cancel();
  t.reset();
}

}  // namespace
}  // namespace commons
}  // namespace tavix
