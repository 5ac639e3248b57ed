#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/udp_server.h"
#include "sdk/commons/tests/log_capture.h"
#include "sdk/commons/tests/loop_test_util.h"

namespace tavix {
namespace commons {
namespace {

using libevent::event_engine;
using testing::run_for;
using testing::run_until;

TEST(EventTimer, OneShotWaitsForScheduleAndRepeatingRunsUntilCancel) {
  event_engine engine(false);
  ASSERT_TRUE(engine.is_valid());

  int one_shot = 0;
  int repeating = 0;
  std::unique_ptr<timer_base> once(engine.create_timer([&](timer_base*) { ++one_shot; }, 1, false));
  std::unique_ptr<timer_base> every(engine.create_timer(
      [&](timer_base* self) {
        if (++repeating == 3) self->cancel();
      },
      5, true));

  ASSERT_TRUE(run_until(engine, [&] { return repeating == 3; }));
  run_for(engine, 30);
  EXPECT_EQ(one_shot, 0) << "a one-shot timer is not armed at creation";
  EXPECT_EQ(repeating, 3) << "cancel stops a repeating timer";

  once->schedule(0);
  ASSERT_TRUE(run_until(engine, [&] { return one_shot == 1; }));
  run_for(engine, 30);
  EXPECT_EQ(one_shot, 1) << "a one-shot timer fires once per schedule";

  every->schedule(5);  // a cancelled timer can be scheduled again
  ASSERT_TRUE(run_until(engine, [&] { return repeating == 5; }));
}

TEST(EventTimer, DestroyedTimersNeverFireAndMayFreeThemselves) {
  event_engine engine(false);
  int pending_fired = 0;
  int self_freed = 0;
  timer_base* pending = engine.create_timer([&](timer_base*) { ++pending_fired; }, 5, true);
  delete pending;

  // The one-shot time-out of the engine's components: a repeating timer that
  // frees itself in its own callback.
  timer_base* timeout = nullptr;
  timeout = engine.create_timer(
      [&](timer_base* self) {
        EXPECT_EQ(self, timeout);
        ++self_freed;
        delete self;
      },
      5, true);

  ASSERT_TRUE(run_until(engine, [&] { return self_freed > 0; }));
  run_for(engine, 30);
  EXPECT_EQ(pending_fired, 0);
  EXPECT_EQ(self_freed, 1);
}

TEST(EventEngine, BreakLoopReturnsFromRunAndEmptyLoopReturnsAtOnce) {
  event_engine engine(false);
  engine.run();  // nothing to wait for

  int ticks = 0;
  std::unique_ptr<timer_base> timer(engine.create_timer(
      [&](timer_base*) {
        if (++ticks == 2) engine.break_loop();
      },
      1, true));
  engine.run();
  EXPECT_EQ(ticks, 2);
}

TEST(EventEngine, TrafficCounters) {
  event_engine engine(false);
  engine.inc_tx_bytes(100);
  engine.inc_tx_bytes(28);
  engine.inc_rx_bytes(70000);
  EXPECT_EQ(engine.tx_bytes(), 128u);
  EXPECT_EQ(engine.tx_packets(), 2u);
  EXPECT_EQ(engine.rx_bytes(), 70000u);
  EXPECT_EQ(engine.rx_packets(), 1u);
  EXPECT_EQ(engine.last_rx_bytes(), 4464u) << "the last size is kept cut to 16 bits";

  engine.reset_bytes();
  EXPECT_EQ(engine.tx_bytes() + engine.rx_bytes() + engine.tx_packets() + engine.rx_packets(), 0u);
  EXPECT_EQ(engine.last_rx_bytes(), 0u);
}

TEST(EventUdp, TriesConsecutivePortsAndLogsEachFailure) {
  event_engine engine(false);
  unsigned short first = testing::free_udp_ports(3);
  ASSERT_NE(first, 0);
  int taken0 = testing::take_port(first);
  int taken1 = testing::take_port(first + 1);
  ASSERT_GE(taken0, 0);
  ASSERT_GE(taken1, 0);

  {
    testing::LogCapture logs;
    std::string ip;
    unsigned short port = first;
    std::unique_ptr<libevent::event_udp> udp(engine.udp_bind([](int) {}, AF_INET, ip, port, 3));
    ASSERT_NE(udp->get_event(), nullptr);
    EXPECT_EQ(port, first + 2);
    EXPECT_EQ(ip, "") << "a wildcard binding has the empty address text";
    int warnings = 0;
    for (const auto& line : logs.taken()) {
      if (line.second.rfind("try ", 0) == 0) ++warnings;
    }
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(logs.taken().at(0).second.rfind("try 3 to bind on port " + std::to_string(first) + " failed", 0), 0u);
  }
  {
    int taken2 = testing::take_port(first + 2);
    ASSERT_GE(taken2, 0);
    testing::LogCapture logs;
    std::string ip;
    unsigned short port = first;
    std::unique_ptr<libevent::event_udp> udp(engine.udp_bind([](int) {}, AF_INET, ip, port, 3));
    EXPECT_EQ(udp->get_event(), nullptr);
    EXPECT_EQ(udp->fd(), -1);
    ASSERT_EQ(logs.taken().size(), 3u);
    EXPECT_EQ(logs.taken()[2].second.rfind("try 1 to bind on port " + std::to_string(first + 2), 0), 0u);
    close(taken2);
  }
  {
    // No tries: the socket is opened and closed again.
    std::string ip;
    unsigned short port = 0;
    std::unique_ptr<libevent::event_udp> udp(engine.udp_bind([](int) {}, AF_INET, ip, port, 0));
    EXPECT_EQ(udp->get_event(), nullptr);
  }
  close(taken0);
  close(taken1);
}

TEST(IoEngineFactory, OnlyTheEventEngineTypeMakesAnything) {
  io_engine_factory uv(io_engine_factory::ENGINE_UV);
  EXPECT_FALSE(uv.engine_creator);
  EXPECT_FALSE(uv.udp_creator);
  EXPECT_FALSE(uv.tcp_creator);
  EXPECT_FALSE(uv.http_creator);
  EXPECT_EQ(uv.dns_creator, nullptr);

  io_engine_factory factory(io_engine_factory::ENGINE_EVENT);
  ASSERT_TRUE(factory.engine_creator);
  EXPECT_NE(factory.dns_creator, nullptr);
  std::unique_ptr<io_engine_base> engine(factory.engine_creator());
  ASSERT_TRUE(engine->is_valid());

  using task_t = std::function<void()>;
  auto run = [](task_t& t) { t(); };
  EXPECT_EQ(uv.create_async_queue<task_t>(engine.get(), run), nullptr);
  EXPECT_EQ((uv.create_promise_async_queue<task_t, int>(engine.get(), run)), nullptr);

  std::unique_ptr<async_queue_base<task_t, int>> queue(factory.create_async_queue<task_t>(engine.get(), run));
  ASSERT_NE(queue, nullptr);
  bool ran = false;
  EXPECT_EQ(queue->async_call([&] { ran = true; }), 0);
  ASSERT_TRUE(run_until(*engine, [&] { return ran; }));

  std::unique_ptr<udp_server_base> udp(factory.udp_creator(engine.get(), nullptr));
  EXPECT_NE(udp, nullptr);
}

}  // namespace
}  // namespace commons
}  // namespace tavix
