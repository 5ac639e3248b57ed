// Two engine users, each its own process on libKolvane.so, join channel
// "demo" through the test service program: each sees its own join and the
// other user; a leave reaches the service as two quits and the other user as
// an offline notice; five seconds of a silent media server interrupt both
// calls, which then rejoin.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/service_process.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

class TwoUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<ServiceProcess>(std::vector<std::string>{"--media-port", "0", "--lookup-port", "0"});
    ASSERT_NE(0, service->listeningPort("media"));
    lookupPort = service->listeningPort("lookup");
    ASSERT_NE(0, lookupPort);
  }
  std::unique_ptr<ServiceProcess> user(uint32_t uid, int seconds, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--vocs-port", std::to_string(lookupPort), "--uid", std::to_string(uid),
                                  "--seconds", std::to_string(seconds)};
    for (const auto& e : extra) args.push_back(e);
    return std::make_unique<ServiceProcess>(args, KOLVANE_ENGINE_USER, 1);
  }
  // The service's log lines of |uri| until |count| came.
  bool serviceSees(const std::string& uri, int count) {
    int seen = 0;
    while (seen < count) {
      std::string l = service->line(20000);
      if (l.empty()) return false;
      if (l.compare(0, 13 + uri.size(), "[media] uri " + uri + " ") == 0) ++seen;
    }
    return true;
  }

  std::unique_ptr<ServiceProcess> service;
  uint16_t lookupPort = 0;
};

TEST_F(TwoUsers, JoinSeeEachOtherAndLeave) {
  auto first = user(11, 60);
  auto second = user(22, 60);
  ASSERT_TRUE(first->waitFor("joined demo 11"));
  ASSERT_TRUE(second->waitFor("joined demo 22"));
  ASSERT_TRUE(first->waitFor("user joined 22"));
  ASSERT_TRUE(second->waitFor("user joined 11"));
  first->closeInput();  // the first user leaves
  ASSERT_TRUE(first->waitFor("leave 0"));
  ASSERT_TRUE(serviceSees("3", 2));
  ASSERT_TRUE(second->waitFor("user offline 11 0"));
}

TEST_F(TwoUsers, SilentServerInterruptsAndTheCallsRejoin) {
  auto first = user(11, 60);
  auto second = user(22, 60);
  ASSERT_TRUE(first->waitFor("joined demo 11"));
  ASSERT_TRUE(second->waitFor("joined demo 22"));
  service->send("silence 5000");
  ASSERT_TRUE(first->waitFor("connection interrupted"));
  ASSERT_TRUE(second->waitFor("connection interrupted"));
  ASSERT_TRUE(first->waitFor("rejoined 11"));
  ASSERT_TRUE(second->waitFor("rejoined 22"));
}

TEST_F(TwoUsers, LongSilenceLosesTheConnection) {
  auto first = user(11, 60, {"--param", "{\"rtc.connection_lost_period\":6000}"});
  ASSERT_TRUE(first->waitFor("joined demo 11"));
  service->send("silence 12000");
  ASSERT_TRUE(first->waitFor("connection interrupted"));
  ASSERT_TRUE(first->waitFor("connection lost"));
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
