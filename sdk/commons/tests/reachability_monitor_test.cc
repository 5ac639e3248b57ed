#include "sdk/commons/reachability_monitor.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/systemconfiguration/network_environment.h"
#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/tests/loop_test_util.h"

namespace tavix {
namespace commons {
namespace network {
namespace {

using platform::SCNetworkReachabilityFlags;

TEST(Reachability, StatusFromFlags) {
  const struct {
    SCNetworkReachabilityFlags flags;
    int network;
    int local_wifi;
  } cases[] = {
      {0x0, 0, 0},      {0x2, 1, 0},      {0x2 | 0x4, 0, 0},         {0x2 | 0x4 | 0x8, 1, 0},
      {0x2 | 0x4 | 0x8 | 0x10, 0, 0},     {0x2 | 0x4 | 0x20, 1, 0},  {0x4 | 0x8, 0, 0},
      {0x20002, 1, 1},  {0x20000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TavixReachability::networkStatusForFlags(c.flags), c.network) << std::hex << c.flags;
    EXPECT_EQ(TavixReachability::localWiFiStatusForFlags(c.flags), c.local_wifi) << std::hex << c.flags;
  }
}

class ReachabilityHooks : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetReachabilityFlagsForTesting(std::nullopt);
    platform::SetReachabilityReadFailsForTesting(false);
    platform::SetReachabilityCreationFailsForTesting(false);
    platform::SetReachabilitySchedulingFailsForTesting(false);
    platform::SetNetworkEnvironmentForTesting(nullptr);
  }
};

TEST_F(ReachabilityHooks, CurrentStatusUsesTheTargetsTest) {
  auto internet = TavixReachability::reachabilityForInternetConnection();
  auto wifi = TavixReachability::reachabilityForLocalWiFi();
  ASSERT_TRUE(internet && wifi);
  platform::SetReachabilityFlagsForTesting(0x2);
  EXPECT_EQ(internet->currentReachabilityStatus(), TavixReachable);
  EXPECT_EQ(wifi->currentReachabilityStatus(), TavixNotReachable);  // not direct
  EXPECT_FALSE(internet->connectionRequired());
  platform::SetReachabilityFlagsForTesting(0x20006);
  EXPECT_EQ(wifi->currentReachabilityStatus(), TavixReachable);
  EXPECT_EQ(internet->currentReachabilityStatus(), TavixNotReachable);
  EXPECT_TRUE(internet->connectionRequired());
  platform::SetReachabilityReadFailsForTesting(true);
  EXPECT_EQ(internet->currentReachabilityStatus(), TavixNotReachable);
  EXPECT_FALSE(internet->connectionRequired());
}

TEST_F(ReachabilityHooks, FailedTargetOrSchedulingLeavesMonitorQuiet) {
  platform::SetReachabilityCreationFailsForTesting(true);
  EXPECT_EQ(TavixReachability::reachabilityWithHostName("example.org"), nullptr);
  {
    NetworkMonitorIos monitor;
    NetworkSubType subtype = 7;
    EXPECT_EQ(monitor.getNetworkType(subtype), NETWORK_UNKNOWN);
    EXPECT_EQ(subtype, 7);
    EXPECT_FALSE(monitor.startMonitor([](network_info_t&) {}));
    monitor.stopMonitor();  // harmless
  }
  platform::SetReachabilityCreationFailsForTesting(false);
  platform::SetReachabilitySchedulingFailsForTesting(true);
  NetworkMonitorIos monitor;
  EXPECT_FALSE(monitor.startMonitor([](network_info_t&) {}));
  monitor.stopMonitor();
  monitor.stopMonitor();
}

TEST_F(ReachabilityHooks, NotificationWithoutCallbackGathersNothing) {
  NetworkMonitorIosImpl impl;
  impl.onNetworkChangeNotification(TavixReachable);  // no callback: nothing to do
  NetworkMonitorIosImpl::networkChangeNotificationCB(TavixReachable, nullptr);
  int calls = 0;
  impl.callback = [&](network_info_t& info) {
    ++calls;
    EXPECT_NE(info.network_type, NETWORK_UNKNOWN);
  };
  NetworkMonitorIosImpl::networkChangeNotificationCB(TavixNotReachable, &impl);
  EXPECT_EQ(calls, 1);
}

// A network change on the notifier thread reaches the loop's thread through a
// task queue, as the engine hands it over.
TEST_F(ReachabilityHooks, ChangeReachesTheEngineThread) {
  io_engine_factory factory(io_engine_factory::ENGINE_EVENT);
  std::unique_ptr<io_engine_base> engine(factory.engine_creator());
  ASSERT_TRUE(engine->is_valid());
  using task_t = std::function<void()>;
  std::unique_ptr<async_queue_base<task_t, int>> queue(
      factory.create_async_queue<task_t>(engine.get(), [](task_t& t) { t(); }));
  ASSERT_TRUE(queue);

  const pid_t loop_thread = static_cast<pid_t>(syscall(SYS_gettid));
  std::atomic<pid_t> notifier_thread{0};
  std::vector<network_info_t> received;

  platform::NetworkEnvironment wired;
  wired.addresses = {{"en0", "192.168.7.2"}};
  wired.lan_interfaces = {"en0"};
  wired.primary_interface = "en0";
  wired.routes = {{"en0", "0.0.0.0", "192.168.7.1", true, false}};
  platform::SetNetworkEnvironmentForTesting(&wired);

  NetworkMonitorIos monitor;
  ASSERT_TRUE(monitor.startMonitor([&](network_info_t& info) {
    notifier_thread = static_cast<pid_t>(syscall(SYS_gettid));
    network_info_t copy = info;
    queue->async_call([&received, copy]() mutable { received.push_back(std::move(copy)); });
  }));

  platform::NetworkEnvironment gone;  // the port lost its address and route
  gone.addresses = {{"lo", "127.0.0.1"}};
  platform::SetNetworkEnvironmentForTesting(&gone);
  ASSERT_TRUE(testing::run_until(*engine, [&] {
    for (const auto& r : received) {
      if (r.network_type == NETWORK_DISCONNECTED) return true;
    }
    return false;
  }));
  monitor.stopMonitor();
  EXPECT_NE(notifier_thread.load(), 0);
  EXPECT_NE(notifier_thread.load(), loop_thread);
  const network_info_t& last = received.back();
  EXPECT_EQ(last.network_type, NETWORK_DISCONNECTED);
  EXPECT_EQ(last.local_ip4, "");

  // Stopped: further changes are not delivered.
  size_t before = received.size();
  platform::SetNetworkEnvironmentForTesting(&wired);
  testing::run_for(*engine, 150);
  EXPECT_EQ(received.size(), before);
}

// A real link change reaches the callback over rtnetlink. The notifier thread
// starts in the network namespace of the thread that schedules the first
// target, so a private namespace lets the test change its loopback freely.
TEST_F(ReachabilityHooks, LinkChangeArrivesOverRtnetlink) {
  std::atomic<int> calls{0};
  bool entered = false;
  std::unique_ptr<NetworkMonitorIos> monitor;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    entered = true;
    monitor.reset(new NetworkMonitorIos());
    ASSERT_TRUE(monitor->startMonitor([&](network_info_t&) { ++calls; }));
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    ASSERT_EQ(ioctl(fd, SIOCGIFFLAGS, &request), 0);
    // The notifier may still be opening its socket: repeat the change until
    // heard, each time after the burst it makes has settled.
    for (int i = 0; i < 20 && calls.load() == 0; ++i) {
      request.ifr_flags ^= IFF_UP;
      ioctl(fd, SIOCSIFFLAGS, &request);
      for (int wait = 0; wait < 20 && calls.load() == 0; ++wait) usleep(10000);
    }
    close(fd);
  }).join();
  if (!entered) GTEST_SKIP() << "no private network namespace here";
  EXPECT_GT(calls.load(), 0);
  monitor.reset();
}

// The owner may drop the monitor as soon as it has heard a change: the
// destructor waits for the callback still running on the notifier thread.
TEST_F(ReachabilityHooks, StopFromInsideTheCallbackAndRestart) {
  for (int round = 0; round < 2; ++round) {
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    {
      NetworkMonitorIos monitor;
      ASSERT_TRUE(monitor.startMonitor([&](network_info_t&) {
        ++calls;
        usleep(20000);  // the owner is deleting the monitor meanwhile
        monitor.stopMonitor();
        returned = true;
      }));
      platform::NotifyReachabilityTargets();
      for (int i = 0; i < 500 && calls.load() == 0; ++i) usleep(2000);
      EXPECT_EQ(calls.load(), 1);
    }
    EXPECT_TRUE(returned.load());
  }
}

}  // namespace
}  // namespace network
}  // namespace commons
}  // namespace tavix
