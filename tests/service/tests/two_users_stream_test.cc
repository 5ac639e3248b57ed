// Data-stream messages between two engine users through the test service
// program while it drops or delays stream packets: they arrive whole and in
// order, a message lost for good is given up with error 117 and the rest
// follow, a lost last message comes back through the sync, and the receiver's
// NAKs of one number keep three times the reported delay apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/service/tests/two_users.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

// What the receiving user printed of the sender's stream.
struct Received {
  std::vector<long> numbers;  // message numbers in delivery order
  // Each stream error (code, missed, cached) and how many messages came
  // before it.
  struct Error {
    int code, missed, cached;
    size_t after;
  };
  std::vector<Error> errors;
};

class TwoUsersStreams : public TwoUsers {
 protected:
  void command(const std::string& line, const std::string& answer) {
    service->send(line);
    ASSERT_TRUE(service->waitFor(answer)) << line;
  }
  // Starts the sender 11 with |count| messages and the receiver 22, and
  // reads the receiver until message |count| came (or nothing more comes).
  Received exchange(long count) {
    sender = user(11, 90, {"--stream-messages", std::to_string(count)});
    receiver = user(22, 90);
    drainService();
    Received got;
    const std::string prefix = "stream message 11 ";
    const std::string error = "stream error 11 ";
    for (;;) {
      std::string l = receiver->line(30000);
      if (l.empty()) break;
      if (l.compare(0, prefix.size(), prefix) == 0) {
        size_t m = l.find(" m", prefix.size());
        if (m == std::string::npos) continue;
        got.numbers.push_back(std::strtol(l.c_str() + m + 2, nullptr, 10));
        if (got.numbers.back() == count) break;
      } else if (l.compare(0, error.size(), error) == 0) {
        int id = 0;
        Received::Error e{};
        if (sscanf(l.c_str() + error.size(), "%d %d %d %d", &id, &e.code, &e.missed, &e.cached) == 4) {
          e.after = got.numbers.size();
          got.errors.push_back(e);
        }
      }
    }
    return got;
  }
  // The receiver's own send times of its NAKs that ask for |number|.
  std::vector<long> nakTimes(long number) {
    std::vector<long> times;
    const std::string wanted = " " + std::to_string(number) + " ";
    for (const auto& l : serviceLines()) {
      if (l.compare(0, 26, "[media] nak from 22 to 11 ") != 0) continue;
      size_t at = l.find(" at ");
      size_t colon = l.find(':', at);
      if (at == std::string::npos || colon == std::string::npos) continue;
      if ((l + " ").find(wanted, colon) == std::string::npos) continue;
      times.push_back(std::strtol(l.c_str() + at + 4, nullptr, 10));
    }
    return times;
  }
  static std::vector<long> range(long from, long to) {
    std::vector<long> out;
    for (long n = from; n <= to; ++n) out.push_back(n);
    return out;
  }

  std::unique_ptr<ServiceProcess> sender;
  std::unique_ptr<ServiceProcess> receiver;
};

TEST_F(TwoUsersStreams, MessagesUnderTwentyPerCentDropArriveCompleteAndInOrder) {
  command("uri 119 121 122", "[media] drop rules cover 3 uris");
  command("loss 20", "[media] dropping 20%");
  Received got = exchange(200);
  EXPECT_EQ(range(1, 200), got.numbers);
  EXPECT_TRUE(got.errors.empty());
  // The drops did happen: the receiver asked for what it missed.
  EXPECT_TRUE(waitForServiceLines([&] {
    for (const auto& l : serviceLines()) {
      if (l.compare(0, 17, "[media] nak from ") == 0) return true;
    }
    return false;
  }));
}

TEST_F(TwoUsersStreams, AMessageLostForGoodIsGivenUpAndTheRestFollow) {
  // Every copy of message 50 is lost; the service reports 60 ms delays.
  command("uri 119 121", "[media] drop rules cover 2 uris");
  command("drop numbers 50", "[media] dropping every copy of 1 numbers");
  command("delay 60", "[media] forwarding after 60 ms");
  Received got = exchange(150);
  std::vector<long> want = range(1, 49);
  for (long n : range(51, 150)) want.push_back(n);
  EXPECT_EQ(want, got.numbers);
  ASSERT_EQ(1u, got.errors.size());
  EXPECT_EQ(117, got.errors[0].code);
  EXPECT_EQ(1, got.errors[0].missed);
  // Messages after the gap waited in the cache and came after the error.
  EXPECT_GT(got.errors[0].cached, 0);
  EXPECT_EQ(49u, got.errors[0].after);

  // The NAKs of 50, by the receiver's own send times: at least three times
  // the 60 ms delay apart.
  ASSERT_TRUE(waitForServiceLines([&] { return nakTimes(50).size() >= 2; }));
  std::vector<long> times = nakTimes(50);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 180) << "NAK " << i;
}

TEST_F(TwoUsersStreams, ALostLastMessageComesBackThroughTheSync) {
  // Only the first sending of the last message is lost: nothing follows it,
  // so only the sender's sync tells the receiver it exists.
  command("uri 119", "[media] drop rules cover 1 uris");
  command("drop numbers 10", "[media] dropping every copy of 1 numbers");
  Received got = exchange(10);
  EXPECT_EQ(range(1, 10), got.numbers);
  EXPECT_TRUE(got.errors.empty());
  EXPECT_TRUE(waitForServiceLines([&] { return !nakTimes(10).empty(); }))
      << "message 10 came back without being asked for";
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
