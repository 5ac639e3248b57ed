// The dual audio link between two engine processes through the test
// service, whose media role also serves a second media server's port: loss
// on the uplink of A's only link opens a second link, audio goes over both,
// and once the second link is clean the first is shut down while the audio
// goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
};

// What a user printed of another's numbered audio, each time it printed:
// distinct numbers, numbers heard again and the highest, with when the
// line came. A thread reads the user's lines so that the figures of a
// given moment are at hand, not lines queued in its pipe since.
class AudioFigures {
 public:
  struct Figures {
    long count = 0, again = 0, highest = 0;
    std::chrono::steady_clock::time_point at;
  };
  AudioFigures(ServiceProcess& user, uint32_t other)
      : from_("audio from " + std::to_string(other) + " "), again_("audio again " + std::to_string(other) + " ") {
    reader_ = std::thread([this, &user] {
      Figures f;
      while (!stop_.load()) {
        std::string l = user.line(200);
        if (l.compare(0, from_.size(), from_) == 0) f.count = std::strtol(l.c_str() + from_.size(), nullptr, 10);
        if (l.compare(0, again_.size(), again_) != 0) continue;
        char* end = nullptr;
        f.again = std::strtol(l.c_str() + again_.size(), &end, 10);
        if (std::strncmp(end, " highest ", 9) == 0) f.highest = std::strtol(end + 9, nullptr, 10);
        f.at = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(lock_);
        seen_.push_back(f);
        came_.notify_all();
      }
    });
  }
  ~AudioFigures() {
    stop_.store(true);
    reader_.join();
  }
  // The first figures printed at or after |at| that satisfy |done|, within
  // |timeoutMs|; nullopt at the deadline.
  std::optional<Figures> first(std::chrono::steady_clock::time_point at, const std::function<bool(const Figures&)>& done,
                               int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(lock_);
    size_t next = 0;
    for (;;) {
      for (; next < seen_.size(); ++next) {
        if (seen_[next].at >= at && done(seen_[next])) return seen_[next];
      }
      if (!came_.wait_until(lock, deadline, [&] { return seen_.size() != next; })) return std::nullopt;
    }
  }

 private:
  const std::string from_, again_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable came_;
  std::vector<Figures> seen_;
  std::thread reader_;
};

TEST_F(TwoUsersDualLink, UplinkLossOpensASecondLinkAndTheFirstClosesWhenItIsClean) {
  drainService();
  auto a = user(11, 120, {"--audio-packets", "100000"});
  auto b = user(22, 120, {"--audio-packets", "100000"});
  AudioFigures atB(*b, 11);
  ASSERT_TRUE(waitForServiceLines([&] { return logins().size() >= 2; }));
  std::vector<std::string> first = logins();
  service->send("lose 11 1 up 45 down 0");
  ASSERT_TRUE(waitForServiceLines([&] { return logins().size() >= 3; }, 60000)) << "no second link";
  const auto opened = std::chrono::steady_clock::now();
  const std::string second = logins()[2];
  // Which of the first two addresses is A's first link is not known here;
  // the one that quits is, and it must not be the new link.
  ASSERT_TRUE(waitForServiceLines([&] { return quitFrom(first[0]) || quitFrom(first[1]); }, 60000))
      << "the first link stayed";
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_FALSE(quitFrom(second));
  auto any = [](const AudioFigures::Figures&) { return true; };
  // From the second link's opening, through the time both carried A's audio
  // (the service relaying each packet twice), past the first's shutdown:
  // B's media engine hears every number once and at least 99 % of them.
  std::optional<AudioFigures::Figures> start = atB.first(opened, any, 5000);
  ASSERT_TRUE(start.has_value()) << "B printed nothing after the second link opened";
  std::optional<AudioFigures::Figures> atClose = atB.first(closed, any, 5000);
  ASSERT_TRUE(atClose.has_value());
  // Audio goes on over the second link.
  std::optional<AudioFigures::Figures> end =
      atB.first(closed, [&](const AudioFigures::Figures& f) { return f.count >= atClose->count + 100; }, 20000);
  ASSERT_TRUE(end.has_value()) << "audio stopped after the first link closed";
  EXPECT_EQ(end->again, 0) << "a number reached B's media engine twice";
  const long sent = end->highest - start->highest;
  ASSERT_GT(sent, 100);
  EXPECT_GE(end->count - start->count, sent * 99 / 100)
      << "heard " << (end->count - start->count) << " of " << sent << "; while both: "
      << (atClose->count - start->count) << " of " << (atClose->highest - start->highest) << "; after: "
      << (end->count - atClose->count) << " of " << (end->highest - atClose->highest);
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
