#include "sdk/commons/ping_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/task_queue.h"
#include "sdk/commons/tests/log_capture.h"
#include "sdk/commons/tests/loop_test_util.h"

namespace tavix {
namespace commons {
namespace {

struct Outcome {
  std::string host;
  int status;
  int ms;
};

// Two processes of one program lay out their heaps alike: a client at the
// same address in another process must still use another identifier, or
// each would take the other's replies on a raw socket.
TEST(PingIdentifier, DiffersBetweenProcessesForTheSameAddress) {
  alignas(ping_client_libevent) static unsigned char storage[sizeof(ping_client_libevent)];
  auto* here = new (storage) ping_client_libevent(nullptr, nullptr, 1000);
  const uint16_t ours = here->identifier();
  here->~ping_client_libevent();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* there = new (storage) ping_client_libevent(nullptr, nullptr, 1000);
    const uint16_t theirs = there->identifier();
    there->~ping_client_libevent();
    _exit(write(pipe_fds[1], &theirs, sizeof(theirs)) == sizeof(theirs) ? 0 : 1);
  }
  close(pipe_fds[1]);
  uint16_t theirs = ours;
  EXPECT_EQ(read(pipe_fds[0], &theirs, sizeof(theirs)), static_cast<ssize_t>(sizeof(theirs)));
  close(pipe_fds[0]);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_NE(theirs, ours);
}

bool write_setting(const char* path, const char* value) {
  int fd = open(path, O_WRONLY);
  bool ok = fd >= 0 && write(fd, value, std::strlen(value)) == static_cast<ssize_t>(std::strlen(value));
  if (fd >= 0) close(fd);
  return ok;
}

// Brings loopback up in a network namespace of the calling thread, with the
// given settings of that namespace.
bool enter_namespace(bool ignore_echo, bool allow_ping_sockets) {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  if (ignore_echo) up = up && write_setting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
  if (allow_ping_sockets) up = up && write_setting("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
  return up;
}

// Runs |make| on a thread of its own in a private network namespace; false,
// and |make| not run, when the system gives none. Sockets stay in the
// namespace they were made in, whichever thread uses them.
bool in_namespace(bool ignore_echo, bool allow_ping_sockets, const std::function<void()>& make) {
  bool made = false;
  std::thread([&] {
    if (!enter_namespace(ignore_echo, allow_ping_sockets)) return;
    make();
    made = true;
  }).join();
  return made;
}

std::unique_ptr<ping_client> make_in_namespace(bool ignore_echo, bool allow_ping_sockets,
                                               const std::function<std::unique_ptr<ping_client>()>& make) {
  std::unique_ptr<ping_client> client;
  in_namespace(ignore_echo, allow_ping_sockets, [&] { client = make(); });
  return client;
}

class PingClient : public ::testing::Test {
 protected:
  std::unique_ptr<ping_client> make_here(int interval_ms) {
    return std::make_unique<ping_client>(nullptr, &engine, [this](const std::string& h, int s, int ms) {
      outcomes.push_back({h, s, ms});
    }, interval_ms);
  }
  // Runs |make| where the clients' sockets see no other program's pings: in
  // a private network namespace when the system gives one (other test
  // processes ping 127.0.0.1 at the same time), else on the shared loopback.
  void isolated(const std::function<void()>& make) {
    if (!in_namespace(false, false, make)) make();
  }
  std::unique_ptr<ping_client> make(int interval_ms) {
    std::unique_ptr<ping_client> client;
    isolated([&] { client = make_here(interval_ms); });
    return client;
  }
  libevent::event_engine engine{false};
  std::vector<Outcome> outcomes;
};

TEST_F(PingClient, LoopbackAnswersEveryInterval) {
  testing::LogCapture logs;
  auto client = make(30);
  ASSERT_TRUE(client->impl().has_socket());
  ASSERT_EQ(client->add_address("127.0.0.1", 0, nullptr), 0);
  EXPECT_TRUE(logs.contains("add ping address 127.0.0.1"));
  EXPECT_TRUE(logs.contains("PING 127.0.0.1:0 16(44) bytes of data"));
  ASSERT_TRUE(testing::run_until(engine, [&] { return outcomes.size() >= 3; }));
  for (const auto& o : outcomes) {
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.status, 0);
    EXPECT_GE(o.ms, 0);
    EXPECT_LT(o.ms, 1000);
  }
  const auto& host = client->impl().hosts().front();
  EXPECT_EQ(host.replies, outcomes.size());
  EXPECT_EQ(host.sequence, 1 + outcomes.size());
  EXPECT_EQ(host.noreplies, 0u);
  // (A raw socket also sees other programs' pings: those are counted apart.)
  EXPECT_EQ(client->impl().get_counters().send_failures, 0u);

  testing::LogCapture stats;
  client->remove_all_addresses();
  client->add_address("127.0.0.1", 0, nullptr);
  // Under load more than one reply may arrive before the loop looks again.
  ASSERT_TRUE(testing::run_until(engine, [&] { return client->impl().hosts().front().replies >= 1; }));
  const bool one_reply = client->impl().hosts().front().replies == 1;
  client->impl().stats();
  bool found = false;
  for (const auto& line : stats.taken()) {
    int low = -1, mean = -2, high = -3, deviation = -4;
    if (std::sscanf(line.second.c_str(), "rtt min/avg/max/sdev = %d/%d/%d/%d ms", &low, &mean, &high, &deviation) == 4) {
      found = true;
      EXPECT_LE(low, mean);
      EXPECT_LE(mean, high);
      EXPECT_GE(deviation, 0);
      if (one_reply) {  // every figure is that reply's
        EXPECT_EQ(low, high);
        EXPECT_EQ(deviation, 0);
      }
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(stats.contains("--- 127.0.0.1 ping statistics ---"));
}

TEST_F(PingClient, SequenceWrapsInItsLowByte) {
  auto client = make(0);
  ASSERT_EQ(client->add_address("127.0.0.1", 0, nullptr), 0);
  ASSERT_TRUE(testing::run_until(engine, [&] { return outcomes.size() >= 300; }, 20000));
  const auto& host = client->impl().hosts().front();
  // From 1, the 255th outcome brings it to 0; the high byte never changes.
  EXPECT_EQ(host.sequence, (1 + host.replies) & 0xFF);
  for (const auto& o : outcomes) ASSERT_EQ(o.status, 0);
}

TEST_F(PingClient, AddressChecksAndTexts) {
  auto client = make(2000);
  EXPECT_EQ(client->add_address("0.0.0.0", 0, nullptr), -22);
  EXPECT_EQ(client->add_address("server.example", 0, nullptr), -22);
  EXPECT_EQ(client->add_address("1.2.3", 0, nullptr), -22);
  EXPECT_EQ(client->remove_address("127.0.0.9"), -1);
  EXPECT_EQ(client->remove_address("nothing"), -1);
  // An IPv6 host is taken but cannot be sent to: one failed send, no timer.
  EXPECT_EQ(client->add_address("::1", 0, nullptr), 0);
  EXPECT_EQ(client->impl().get_counters().send_failures, 1u);
  EXPECT_EQ(client->remove_address("::1"), 0);
  EXPECT_EQ(client->remove_all_addresses(), 0);

  const std::pair<int, const char*> statuses[] = {{0, "ok"}, {1, "host unreachable"}, {2, "net unreachable"},
                                                  {3, "timed out"}, {4, "unknown error"}};
  for (const auto& s : statuses) EXPECT_STREQ(ping_client::status_to_string(s.first), s.second);
  const std::pair<int, const char*> errors[] = {{0, "no error"}, {1, "request timed out"},
                                                {10, "ping subsystem shut down"}, {12, "ping request canceled"},
                                                {16, "unknown"}, {2, "[Unknown error code]"}};
  for (const auto& e : errors) EXPECT_STREQ(ping_client_libevent::error_to_string(e.first), e.second);
}

TEST_F(PingClient, OwnerMayRemoveTheHostOrTheClientInsideItsCallback) {
  std::unique_ptr<ping_client> client;
  int calls = 0;
  client = std::make_unique<ping_client>(nullptr, &engine, [&](const std::string& h, int, int) {
    ++calls;
    client->remove_address(h);
  }, 10);
  ASSERT_EQ(client->add_address("127.0.0.1", 0, nullptr), 0);
  ASSERT_TRUE(testing::run_until(engine, [&] { return calls > 0; }));
  testing::run_for(engine, 50);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(client->impl().hosts().empty());

  client = std::make_unique<ping_client>(nullptr, &engine, [&](const std::string&, int, int) {
    ++calls;
    client.reset();
  }, 10);
  ASSERT_EQ(client->add_address("127.0.0.1", 0, nullptr), 0);
  ASSERT_TRUE(testing::run_until(engine, [&] { return calls > 1; }));
  testing::run_for(engine, 50);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(client, nullptr);
}

TEST_F(PingClient, RepliesForAnotherClientAreCountedAndIgnored) {
  std::unique_ptr<ping_client> first, second;
  isolated([&] {
    first = make_here(20);
    second = make_here(20);
  });
  if (first->impl().datagram_socket()) GTEST_SKIP() << "datagram ping sockets only see their own replies";
  ASSERT_NE(first->impl().identifier(), second->impl().identifier());
  first->add_address("127.0.0.1", 0, nullptr);
  ASSERT_TRUE(testing::run_until(engine, [&] { return second->impl().get_counters().wrong_datagrams > 0; }));
  EXPECT_EQ(second->impl().get_counters().unknown_hosts, 0u);
  for (const auto& o : outcomes) EXPECT_EQ(o.status, 0);  // the first client's replies only
}

// ICMP messages that a raw socket on the same machine may read: each is
// sized, matched and counted before any of its bytes is trusted.
TEST_F(PingClient, ForeignAndMalformedMessagesAreCountedAndDropped) {
  int forger = -1;
  auto client = make_in_namespace(true, false, [&] {
    forger = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    return make_here(1000);
  });
  if (!client || forger < 0) GTEST_SKIP() << "no private network namespace or raw socket here";
  if (client->impl().datagram_socket()) GTEST_SKIP() << "datagram ping sockets only see their own replies";
  ASSERT_EQ(client->add_address("127.0.0.1", 0, nullptr), 0);  // not answered: echo is ignored here
  // The raw socket reads its own request first.
  ASSERT_TRUE(testing::run_until(engine, [&] { return client->impl().get_counters().datagrams_read >= 1; }));
  const uint16_t ours = client->impl().identifier();

  const auto forge = [&](uint8_t type, uint16_t identifier, size_t size, const char* destination) {
    std::vector<uint8_t> m(size, 0);
    m[0] = type;
    if (size >= 6) m[4] = static_cast<uint8_t>(identifier), m[5] = static_cast<uint8_t>(identifier >> 8);
    if (size >= 16) {
      const uint64_t now = steady_ms();
      for (int i = 0; i < 8; ++i) m[8 + i] = static_cast<uint8_t>(now >> (8 * i));
    }
    if (size >= 20) inet_pton(AF_INET, destination, m.data() + 16);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(forger, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(m.size()));
  };
  const struct {
    uint8_t type;
    bool foreign;
    size_t size;
    const char* destination;
    uint64_t wrong, unknown;
    int status;  // of the outcome it makes; -1 for none
  } cases[] = {
      {0, true, 24, "127.0.0.1", 1, 0, -1},   // another client's reply
      {0, false, 16, "", 1, 0, -1},           // too short to be ours
      {0, false, 1400, "127.0.0.1", 1, 0, -1},  // too long
      {0, false, 24, "127.0.0.9", 0, 1, -1},  // for a host not in the list
      {3, false, 24, "127.0.0.1", 0, 0, 1},   // a refusal counts as no reply
      {0, false, 24, "127.0.0.1", 0, 0, 0},   // our reply
  };
  for (const auto& c : cases) {
    const auto before = client->impl().get_counters();
    const size_t outcomes_before = outcomes.size();
    forge(c.type, c.foreign ? static_cast<uint16_t>(ours + 1) : ours, c.size, c.destination);
    ASSERT_TRUE(testing::run_until(engine, [&] {
      return client->impl().get_counters().datagrams_read > before.datagrams_read;
    })) << c.size << " " << c.destination;
    const auto& after = client->impl().get_counters();
    EXPECT_EQ(after.wrong_datagrams - before.wrong_datagrams, c.wrong) << c.size << " " << c.destination;
    EXPECT_EQ(after.unknown_hosts - before.unknown_hosts, c.unknown) << c.size << " " << c.destination;
    EXPECT_EQ(after.bad_headers, 0u);
    if (c.status < 0) {
      EXPECT_EQ(outcomes.size(), outcomes_before) << c.size << " " << c.destination;
    } else {
      ASSERT_EQ(outcomes.size(), outcomes_before + 1);
      EXPECT_EQ(outcomes.back().status, c.status);
    }
  }
  close(forger);
}

TEST_F(PingClient, DatagramSocketRepliesReadLikeRawOnes) {
  auto client = make_in_namespace(false, true, [this] { return make_here(20); });
  if (!client) GTEST_SKIP() << "no private network namespace here";
  ASSERT_TRUE(client->impl().datagram_socket());
  ASSERT_EQ(client->add_address("127.0.0.1", 0, nullptr), 0);
  ASSERT_TRUE(testing::run_until(engine, [&] { return outcomes.size() >= 2; }));
  for (const auto& o : outcomes) EXPECT_EQ(o.status, 0);
  EXPECT_EQ(client->impl().get_counters().wrong_datagrams, 0u);
  EXPECT_EQ(client->impl().get_counters().bad_headers, 0u);
}

TEST_F(PingClient, SilentHostTimesOutAndIsPingedAgain) {
  auto client = make_in_namespace(true, false, [this] { return make_here(20); });
  if (!client) GTEST_SKIP() << "no private network namespace here";
  client->impl().set_reply_timeout_for_testing(40);
  ASSERT_EQ(client->add_address("127.0.0.1", 0, nullptr), 0);
  ASSERT_TRUE(testing::run_until(engine, [&] { return outcomes.size() >= 2; }));
  for (const auto& o : outcomes) {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.ms, 40);
  }
  const auto& host = client->impl().hosts().front();
  EXPECT_EQ(host.noreplies, outcomes.size());
  EXPECT_GE(host.sent, outcomes.size());
  EXPECT_EQ(host.replies, 0u);

  // The time-out's own timer goes with the host its callback removes.
  client.reset();
  std::unique_ptr<ping_client> removing = make_in_namespace(true, false, [&] {
    return std::make_unique<ping_client>(nullptr, &engine, [&](const std::string& h, int s, int ms) {
      outcomes.push_back({h, s, ms});
      removing->remove_address(h);
    }, 20);
  });
  ASSERT_TRUE(removing);
  removing->impl().set_reply_timeout_for_testing(20);
  outcomes.clear();
  ASSERT_EQ(removing->add_address("127.0.0.1", 0, nullptr), 0);
  ASSERT_TRUE(testing::run_until(engine, [&] { return !outcomes.empty(); }));
  testing::run_for(engine, 60);
  EXPECT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(removing->impl().hosts().empty());
}

}  // namespace
}  // namespace commons
}  // namespace tavix
