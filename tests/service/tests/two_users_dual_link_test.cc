// The dual audio link between two engine processes through the test
// service, whose media role also serves a second media server's port: loss
// on the uplink of A's only link opens a second link, audio goes over both,
// and once the second link is clean the first is shut down while the audio
// goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/service/tests/two_users.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

class TwoUsersDualLink : public TwoUsers {
 protected:
  void SetUp() override { startService({"--media-second-link"}); }
  // The addresses that logged in, in order.
  std::vector<std::string> logins() {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& l : serviceLines()) {
      const std::string head = "[media] uri 68 from ";
      if (l.compare(0, head.size(), head) != 0) continue;
      std::string from = l.substr(head.size(), l.find(',') - head.size());
      if (seen.insert(from).second) out.push_back(from);
    }
    return out;
  }
  bool quitFrom(const std::string& address) {
    for (const std::string& l : serviceLines()) {
      if (l == "[media] uri 3 from " + address + ", 14 bytes" || l.rfind("[media] uri 3 from " + address + ",", 0) == 0)
        return true;
    }
    return false;
  }
  // The latest count of A's packets B printed.
  static long heardFrom(ServiceProcess& u, uint32_t other, int timeoutMs, long atLeast) {
    const std::string prefix = "audio from " + std::to_string(other) + " ";
    long heard = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (heard < atLeast && std::chrono::steady_clock::now() < deadline) {
      std::string l = u.line(1000);
      if (l.compare(0, prefix.size(), prefix) == 0) heard = std::strtol(l.c_str() + prefix.size(), nullptr, 10);
    }
    return heard;
  }
};

TEST_F(TwoUsersDualLink, UplinkLossOpensASecondLinkAndTheFirstClosesWhenItIsClean) {
  drainService();
  auto a = user(11, 120, {"--audio-packets", "100000"});
  auto b = user(22, 120, {"--audio-packets", "100000"});
  ASSERT_TRUE(waitForServiceLines([&] { return logins().size() >= 2; }));
  std::vector<std::string> first = logins();
  service->send("lose 11 1 up 45 down 0");
  ASSERT_TRUE(waitForServiceLines([&] { return logins().size() >= 3; }, 60000)) << "no second link";
  const std::string second = logins()[2];
  // Which of the first two addresses is A's first link is not known here;
  // the one that quits is, and it must not be the new link.
  ASSERT_TRUE(waitForServiceLines([&] { return quitFrom(first[0]) || quitFrom(first[1]); }, 60000))
      << "the first link stayed";
  EXPECT_FALSE(quitFrom(second));
  // Audio goes on over the second link.
  long before = heardFrom(*b, 11, 5000, 1);
  long after = heardFrom(*b, 11, 20000, before + 100);
  EXPECT_GE(after, before + 100);
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
