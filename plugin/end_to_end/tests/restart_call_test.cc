// A user who comes back: a and b call through the local test service, then
// a's host ends (killed as a crash leaves it, with no quit sent, or leaving
// cleanly) and a new host with the same uid joins a while later. b must hear
// and see the new one as soon as it would a user joining afresh: the first
// join of a, into the call b already holds, is measured in the same call.
//
// The times count from each host's join request (the "join" event, before
// its plug-in instance exists): to the first 100 ms of b's speaker above
// kHeardDb once what b held of the old stream has played (the most network
// and jitter-buffer delay b's engine reported before the stop, and
// kResidueMs for the last packet and the concealment's fade: the old stream's
// words are not the new one's), and to b's first picture marked with a's
// uid. The same file plays at both of a's microphones from its start, so its
// first words come equally late after each join.
//
// The goals: heard no later than the fresh join plus 500 ms, seen within the
// fresh join's picture time plus 500 ms. What the test holds is looser
// (kHeldMarginMs), as a busy machine needs: beside stress-ng --cpu 8 the
// user back 200 ms after its crash was heard 457 ms after its fresh join's
// figure, at the goal's edge (-80 to +210 ms on an idle machine; the other
// rows at or under the fresh join's). A new timeline that b's jitter buffer
// dropped as late until it caught up with the old one cost 2.8-3.1 s more.
// Each row prints its figures beside the goals, and b's view of the user
// (its joins and leaves).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/end_to_end/tests/call_audio.h"
#include "plugin/end_to_end/tests/host_call.h"
#include "tests/support/test_data.h"

namespace {

using kolvane::test::HostCall;
using kolvane::test::HostUser;
using kolvane::test::MonotonicMsNow;

struct Return {
  const char* name;
  bool crash;    // killed (else asked to leave, as closing its host does)
  int afterMs;   // the new host starts this long after the old one ended
};

void PrintTo(const Return& r, std::ostream* os) { *os << r.name; }

constexpr long long kGoalMarginMs = 500;
constexpr long long kHeldMarginMs = 1500;
// A 100 ms window of b's speaker above this is a's speech (the speech plays
// at -20 to -30 dBFS).
constexpr double kHeardDb = -45;
// What b plays of the old stream after its reported delay: the packet in
// flight (80 ms of frames) and the concealment's fade.
constexpr long long kResidueMs = 400;
// How long a speaks before it goes, and how long the new host runs.
constexpr int kSpeakMs = 3000;
constexpr int kBackRunMs = 7000;

// b's speaker as 100 ms levels, each with its time on the monotonic clock.
struct Levels {
  long long startMs = -1;
  std::vector<double> db;
  long long at(size_t i) const { return startMs + static_cast<long long>(i) * 100; }
  // The first window starting at or after |fromMs| that |pass| takes, its
  // time, or -1.
  template <typename Pass>
  long long first(long long fromMs, Pass pass) const {
    for (size_t i = 0; i < db.size(); ++i) {
      if (at(i) >= fromMs && pass(db[i])) return at(i);
    }
    return -1;
  }
  // The end of the last window before |untilMs| above kHeardDb, or -1.
  long long lastHeardBefore(long long untilMs) const {
    long long last = -1;
    for (size_t i = 0; i < db.size() && at(i) < untilMs; ++i) {
      if (db[i] > kHeardDb) last = at(i) + 100;
    }
    return last;
  }
};

Levels SpeakerLevels(const HostCall& call, const std::string& user) {
  Levels out;
  kolvane::test::Wav played;
  if (!kolvane::test::ReadWav(call.dir() + "/" + user + "_speaker.wav", &played) || played.channels < 1) return out;
  std::vector<int16_t> first;
  first.reserve(played.samples.size() / static_cast<size_t>(played.channels));
  for (size_t i = 0; i < played.samples.size(); i += static_cast<size_t>(played.channels)) {
    first.push_back(played.samples[i]);
  }
  out.startMs = call.eventMs(user, "speaker_start");
  out.db = kolvane::test::LevelEnvelope(first, played.sample_rate, 100);
  return out;
}

// The most network and jitter-buffer delay |user|'s engine reported in its
// statistics rows before |untilMs|; 0 without one.
long long ReportedDelayBefore(const HostCall& call, const std::string& user, long long untilMs) {
  const long long start = call.eventMs(user, "record_start");
  double most = 0;
  for (const auto& row : call.stats(user)) {
    const std::string& d = row.at("jb_delay_ms");
    if (d.empty() || start < 0 || start + std::atof(row.at("t_s").c_str()) * 1000 > untilMs) continue;
    most = std::max(most, std::atof(d.c_str()));
  }
  return static_cast<long long>(most);
}

// |viewer|'s first picture of |sender|'s camera (its mark, and a number that
// camera had shown by then: the area draws the old host's last picture again
// now and then, and each camera numbers its frames from its start) after
// |fromMs|, or -1.
long long FirstPicture(const HostCall& call, const std::string& viewer, const std::string& sender, long long uid,
                       long long fromMs) {
  const std::vector<HostCall::Row> sent = call.sent(sender);
  for (const HostCall::Row& r : call.rendered(viewer)) {
    if (r.ms <= fromMs || r.mark != uid) continue;
    for (const HostCall::Row& s : sent) {
      if (s.number == r.number && s.ms <= r.ms) return r.ms;
    }
  }
  return -1;
}

// Reads |user|'s lines until its events file holds every one of |events|.
bool WaitForEvents(HostCall& call, const std::string& user, const std::vector<std::string>& events, int timeoutMs) {
  const long long until = MonotonicMsNow() + timeoutMs;
  for (;;) {
    bool all = true;
    for (const std::string& e : events) all = all && call.eventMs(user, e) >= 0;
    if (all) return true;
    if (MonotonicMsNow() >= until) return false;
    call.line(user, 100);
  }
}

class RestartCall : public ::testing::TestWithParam<Return> {};

TEST_P(RestartCall, TheUserBackIsHeardAndSeenAsAFreshJoin) {
  if (kolvane::test::SpeechFile("en_male_16k.wav").empty()) GTEST_SKIP() << "no test speech (./run setup makes it)";
  const Return row = GetParam();
  HostCall call;
  ASSERT_TRUE(call.startService());
  // b holds the call until the test asks it to leave.
  HostUser b = HostUser::Make("b", 22, "en_female_16k.wav", 120000);
  HostUser a = HostUser::Make("a", 11, "en_male_16k.wav", 120000);
  HostUser back = HostUser::Make("back", 11, "en_male_16k.wav", kBackRunMs);
  a.cameraMarksUid = b.cameraMarksUid = back.cameraMarksUid = true;
  call.start(b);
  ASSERT_TRUE(call.waitFor("b", "joined"));
  call.start(a);
  ASSERT_TRUE(WaitForEvents(call, "b", {"first_audio_decoded", "first_video_decoded"}, 30000))
      << "b never decoded the first a";
  call.readFor("b", kSpeakMs);
  long long gone = -1;
  if (row.crash) {
    call.crash("a");
    gone = MonotonicMsNow();
  } else {
    ASSERT_TRUE(call.stop("a")) << "the first a did not leave cleanly";
    gone = call.eventMs("a", "leave");
  }
  const long long wait = gone + row.afterMs - MonotonicMsNow();
  if (wait > 0) call.readFor("b", static_cast<int>(wait));
  call.start(back);
  ASSERT_TRUE(call.ended("back", kBackRunMs + 60000)) << "the user back failed";
  ASSERT_TRUE(call.stop("b")) << "b failed";

  const long long aJoin = call.eventMs("a", "join"), backJoin = call.eventMs("back", "join");
  ASSERT_GE(aJoin, 0);
  ASSERT_GE(backJoin, 0);
  const Levels levels = SpeakerLevels(call, "b");
  ASSERT_GE(levels.startMs, 0) << "b's speaker never started";
  const auto heard = [](double db) { return db > kHeardDb; };
  // Fresh: b's speaker played nothing before a came.
  const long long freshHeard = levels.first(aJoin, heard);
  const long long freshSeen = FirstPicture(call, "b", "a", 11, aJoin);
  ASSERT_GE(freshHeard, 0) << "b never heard the first a";
  ASSERT_GE(freshSeen, 0) << "b never saw the first a";
  // Back: once b played what it held of the old stream.
  const long long delay = ReportedDelayBefore(call, "b", gone);
  const long long oldDone = gone + delay + kResidueMs;
  const long long backHeard = levels.first(std::max(backJoin, oldDone), heard);
  const long long backSeen = FirstPicture(call, "b", "back", 11, backJoin);
  const long long lastOld = levels.lastHeardBefore(oldDone);
  const long long freshHeardMs = freshHeard - aJoin, freshSeenMs = freshSeen - aJoin;
  const long long backHeardMs = backHeard < 0 ? -1 : backHeard - backJoin;
  const long long backSeenMs = backSeen < 0 ? -1 : backSeen - backJoin;
  std::printf("%s: the first a stopped at %lld, the new one asked to join %lld ms later (it logged in %lld ms after "
              "that); b reported %lld ms of delay before the stop, its old stream played by %lld ms after its join\n",
              row.name, gone, backJoin - gone,
              call.eventMs("back", "joined") < 0 ? -1 : call.eventMs("back", "joined") - backJoin, delay,
              oldDone - backJoin);
  std::printf("%s: b heard the fresh a %lld ms after its join, the one back %lld ms after its join (goal <= %lld, "
              "held <= %lld)%s; %lld ms of silence from the old stream's last sound\n",
              row.name, freshHeardMs, backHeardMs, freshHeardMs + kGoalMarginMs, freshHeardMs + kHeldMarginMs,
              backHeardMs > freshHeardMs + kGoalMarginMs ? ": over the goal" : "",
              backHeard < 0 || lastOld < 0 ? -1 : backHeard - lastOld);
  std::printf("%s: b saw the fresh a %lld ms after its join, the one back %lld ms after its join (goal <= %lld, held "
              "<= %lld)%s\n",
              row.name, freshSeenMs, backSeenMs, freshSeenMs + kGoalMarginMs, freshSeenMs + kHeldMarginMs,
              backSeenMs > freshSeenMs + kGoalMarginMs ? ": over the goal" : "");
  std::string seen;
  for (const HostCall::Event& e : call.events("b")) {
    if ((e.event == "user_joined" || e.event == "user_offline") && e.detail == "11") {
      seen += " " + e.event + " " + std::to_string(e.ms - backJoin);
    }
  }
  std::printf("%s: b's view of 11, ms after the new one's join:%s\n", row.name, seen.c_str());
  ASSERT_GE(backHeard, 0) << "b never heard the user back";
  ASSERT_GE(backSeen, 0) << "b never saw the user back";
  EXPECT_LE(backHeardMs, freshHeardMs + kHeldMarginMs);
  EXPECT_LE(backSeenMs, freshSeenMs + kHeldMarginMs);
}

INSTANTIATE_TEST_SUITE_P(Returns, RestartCall,
                         ::testing::Values(Return{"CrashedBackAfter1s", true, 1000},
                                           Return{"CrashedBackAfter200ms", true, 200},
                                           Return{"CrashedBackAfter5s", true, 5000},
                                           Return{"LeftBackAfter1s", false, 1000}),
                         [](const ::testing::TestParamInfo<Return>& info) { return std::string(info.param.name); });

}  // namespace
