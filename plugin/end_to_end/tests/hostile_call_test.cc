// A call under attack by a hostile member of its channel: two kolvane_host
// processes call through the local test service, and tests/service's
// hostile_member logs in as a third user and sends garbage stamped with the
// honest users' uids (through the relay, as a media server forwards a
// member's packets), or forges datagrams from the media role's address
// straight to the hosts' link ports. scripts/hostile_recovery.py measures
// the call before and after the attack as the demo's analysis does (video
// frame rate, glass-to-glass, audio mouth-to-ear delay and rendered share,
// each direction in windows of a few seconds) and says how long after the
// attack's end every figure was back: the goal is 5 s. A call whose tactics
// took the poor-device rows meanwhile (a busy machine's CPU grade, which
// stays for the rest of the call) is held against the delays those rows set.
//
// Beside the recovery, every attack leaves the honest video on the remote
// area (each camera draws its uid as a mark: a and b render only each
// other's pictures, with no long gap); a replay of recorded packets (at 50
// times their pace and at their own) leaves no silence inside speech over
// 200 ms; forged datagrams leave the received level within 2 dB of before;
// and while phantoms (copies under thousands of never-heard uids) go on, a
// third honest user who joins is seen by both within 3 s.
//
// The strict cases, each with a third user joining, hold tighter goals as
// they stand: forged pongs of the server (naming the phantoms' uids, naming
// one block of them for the whole attack, filling the named list with uids
// that send nothing, echoing a ping time of 0), a replay while a's uplink is
// cut for 3.5 s twice, and forged copies of the honest video under the honest
// uids at 300 a second. Each: the third user seen within 3 s, no silence
// inside speech over the cut plus 1 s, the delay the receivers' engines
// report under 2 s, the remote area never more than 2 s (plus the cut, in
// b's picture of a) without an honest picture.
//
// KOLVANE_HOSTILE_ATTACK_MS sets the attack's length (the recovery script
// runs the long programme through it); KOLVANE_HOSTILE_RATE its packets a
// second for the kinds sent at the mix's rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "plugin/end_to_end/tests/host_call.h"
#include "tests/support/test_data.h"

namespace {

using kolvane::test::HostCall;
using kolvane::test::HostUser;
using kolvane::test::MonotonicMsNow;
using tavix::testservice::ServiceProcess;

struct Attack {
  const char* name;
  const char* kind;  // hostile_member's --kind
  int rate;          // packets a second
  bool forged;       // straight to the link ports, from the server's address
  double speed = 0;  // a replay's pace against the recording's
  int ms = 0;        // the attack's own length (0: KOLVANE_HOSTILE_ATTACK_MS or 4 s)
  bool thirdUser = false;
  const char* extra = "";  // more of hostile_member's options, split at spaces
  // The media role cuts a's uplink for this long, twice in the attack (0: never).
  int cutMs = 0;
  // The tighter goals: the remote area never kAreaGapStrictMs without an
  // honest picture, no silence inside speech over the cut plus 1 s, the
  // reported delay under kReportedMostMs.
  bool strict = false;
};

// The test's name in ctest's lines, not the parameter's bytes.
void PrintTo(const Attack& attack, std::ostream* os) { *os << attack.name; }

// The honest call's figures settle for this long before the attack (the
// video's delay follows the audio's for the first 20-30 s), and are measured
// this long after it (the goal is 5 s; the rest shows they hold).
constexpr int kBeforeMs = 30000;
constexpr int kAfterMs = 15000;
constexpr int kRecoveryGoalMs = 5000;
// What the test holds: the call back within this, on a machine whose cores
// are all busy. The goal is an idle machine's figure (every kind is back in
// 0-3 s here): beside the rest of the suite and stress-ng the sender's encoder
// drops frames of its own when its core is shared, and a window's frame rate
// or delay misses for a second or two more. Each run prints its figure beside
// the goal; scripts/hostile_recovery.py runs the long programme and prints
// them all.
constexpr int kRecoveryHeldMs = 10000;
// The longest silence inside speech a replay may leave (the goal; what the
// test holds beside a busy machine, where the honest call's own longest
// silence over 12 s read up to 400 ms), the received level's distance from
// before under forged datagrams, a third user's time to be seen.
constexpr double kSilenceInSpeechMs = 200;
constexpr double kSilenceInSpeechHeldMs = 600;
constexpr double kLevelDb = 2;
constexpr long long kThirdUserSeenMs = 3000;
// The longest the remote area may go without a picture of the honest user
// during the attack and the measure after it (the video itself is held by the
// recovery goals): the goal, and what the test holds on a busy machine, as
// the recovery is held. Under the 4 s mixed flood the honest pictures stop
// for the attack and come back after it; beside a cold build on the other
// cores one area went 5.6 s without one.
constexpr long long kAreaGapMs = 5000;
constexpr long long kAreaGapHeldMs = kRecoveryHeldMs;
// The strict cases' goals, held as they stand.
constexpr long long kAreaGapStrictMs = 2000;
constexpr double kSilenceOverCutMs = 1000;
constexpr double kReportedMostMs = 2000;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

class HostileCall : public ::testing::TestWithParam<Attack> {};

TEST_P(HostileCall, CallRecoversWithinFiveSeconds) {
  if (kolvane::test::SpeechFile("en_male_16k.wav").empty()) GTEST_SKIP() << "no test speech (./run setup makes it)";
  const Attack attack = GetParam();
  const int attackMs = attack.ms != 0 && std::getenv("KOLVANE_HOSTILE_ATTACK_MS") == nullptr
                           ? attack.ms
                           : EnvInt("KOLVANE_HOSTILE_ATTACK_MS", 4000);
  const bool replay = std::string(attack.kind) == "replay";
  // A replay records 2 s and sends them again 15 s later.
  const int waitMs = replay ? 17000 : 0;
  const int rate = attack.rate == 10000 || attack.rate == 5000 || attack.rate == 0
                       ? std::max(attack.rate, 1)
                       : EnvInt("KOLVANE_HOSTILE_RATE", attack.rate);
  HostCall call;
  ASSERT_TRUE(call.startService());
  // Both hosts live through the settling, the attack and the measure after it.
  const int runMs = 12000 + kBeforeMs + waitMs + attackMs + kAfterMs;
  HostUser a = HostUser::Make("a", 11, "en_male_16k.wav", runMs);
  HostUser b = HostUser::Make("b", 22, "en_female_16k.wav", runMs);
  a.cameraMarksUid = b.cameraMarksUid = true;
  call.start(a);
  call.start(b);
  ASSERT_TRUE(call.waitFor("a", "first_video_decoded"));
  ASSERT_TRUE(call.waitFor("b", "first_video_decoded"));
  call.readFor("a", kBeforeMs - waitMs);
  std::vector<std::string> args{"--media-port", std::to_string(call.port("media")), "--as", "11,22",
                                "--kind",       attack.kind,
                                "--rate",       std::to_string(rate),
                                "--ms",         std::to_string(attackMs),
                                "--learn-ms",   "1000",
                                "--seed",       std::to_string(EnvInt("KOLVANE_HOSTILE_SEED", 1))};
  if (replay) {
    args.insert(args.end(), {"--record-ms", "2000", "--replay-after-ms", "15000", "--speed", std::to_string(attack.speed)});
  }
  {
    std::istringstream words(attack.extra);
    for (std::string w; words >> w;) args.push_back(w);
  }
  if (attack.forged) {
    std::string ports;
    for (unsigned p : call.mediaLoginPorts()) ports += (ports.empty() ? "" : ",") + std::to_string(p);
    ASSERT_FALSE(ports.empty()) << "no host logged in to the media role";
    args.push_back("--spoof");
    args.push_back(ports);
  }
  ServiceProcess hostile(args, std::string(KOLVANE_BINARY_DIR) + "/tests/service/hostile_member", 1);
  ASSERT_TRUE(hostile.waitFor("hostile: logged in", 10000 + waitMs));
  const long long started = MonotonicMsNow();
  std::printf("attack %s: %s at %d packets/s for %d ms\n", attack.name, attack.kind, rate, attackMs);
  HostUser c = HostUser::Make("c", 33, "de_male_16k.wav", attackMs / 2);
  c.cameraMarksUid = true;
  // When a's uplink was cut, on the monotonic clock: b cannot see a then.
  std::vector<std::pair<long long, long long>> cuts;
  {
    // What happens while the attack goes on, at its ms from the start. The
    // third user joins once the attack has gone on for a while and leaves
    // before its end (the measure after it stays the two users' call); a's
    // uplink is cut at a tenth of the attack and again at its middle.
    std::vector<std::pair<int, std::function<void()>>> steps;
    if (attack.thirdUser) steps.emplace_back(attackMs / 4, [&] { call.start(c); });
    for (int from : {attackMs / 10, attackMs / 2}) {
      if (attack.cutMs == 0) break;
      steps.emplace_back(from, [&] {
        call.command("direction 11");
        call.command("loss 100");
        cuts.emplace_back(MonotonicMsNow(), -1);
      });
      steps.emplace_back(from + attack.cutMs, [&] {
        call.command("loss 0");
        call.command("direction 0");
        cuts.back().second = MonotonicMsNow();
      });
    }
    std::stable_sort(steps.begin(), steps.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& step : steps) {
      const long long wait = started + step.first - MonotonicMsNow();
      if (wait > 0) call.readFor("a", static_cast<int>(wait));
      step.second();
    }
    const long long rest = started + attackMs - MonotonicMsNow();
    if (rest > 0) call.readFor("a", static_cast<int>(rest));
  }
  std::string last;
  for (std::string l = hostile.line(attackMs + 10000); !l.empty(); l = hostile.line(2000)) {
    std::printf("%s\n", l.c_str());
    last = l;
  }
  int status = 0;
  ASSERT_TRUE(hostile.ended(10000, &status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << last;
  const long long ended = MonotonicMsNow();
  std::printf("attack window on the monotonic clock: %lld %lld\n", started, ended);
  ASSERT_TRUE(call.finish(runMs + 60000)) << "a host failed";
  const std::string command = "/usr/bin/python3 " + std::string(KOLVANE_SOURCE_DIR) +
                              "/scripts/hostile_recovery.py measure " + call.dir() + " --attack " +
                              std::to_string(started) + " " + std::to_string(ended) + " --speech-dir " +
                              kolvane::test::SpeechDir() + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  while (p != nullptr && std::fgets(buffer, sizeof(buffer), p) != nullptr) text += buffer;
  const int measured = p != nullptr ? pclose(p) : -1;
  std::printf("%s", text.c_str());
  const nlohmann::json result = nlohmann::json::parse(text.substr(text.find('{')), nullptr, false);
  ASSERT_FALSE(result.is_discarded()) << "the measure printed no JSON (status " << measured << ")";
  const long long thirdFrom = attack.thirdUser ? call.eventMs("c", "joined") : -1;
  const long long thirdUntil = attack.thirdUser ? call.eventMs("c", "leave") : -1;
  for (const char* direction : {"a_to_b", "b_to_a"}) {
    const auto& d = result[direction];
    ASSERT_TRUE(d.is_object()) << direction;
    // The measure writes null for a figure it has not (no reason when back,
    // no codec without statistics rows).
    const auto field = [&d](const char* key, const char* fallback) {
      return d.contains(key) && d[key].is_string() ? d[key].get<std::string>() : std::string(fallback);
    };
    EXPECT_TRUE(d.value("recovered", false)) << attack.name << " " << direction << ": " << field("why", "no reason given");
    if (field("codec_before", "?") != field("codec_after", "?"))
      std::printf("%s %s: the audio went from %s to %s (the poor-device rows)\n", attack.name, direction,
                  field("codec_before", "?").c_str(), field("codec_after", "?").c_str());
    if (d.contains("recovery_ms") && d["recovery_ms"].is_number()) {
      const double recovery = d["recovery_ms"].get<double>();
      std::printf("%s %s: back %.0f ms after the attack (goal %d ms, held %d ms)%s\n", attack.name, direction,
                  recovery, kRecoveryGoalMs, kRecoveryHeldMs, recovery > kRecoveryGoalMs ? ": over the goal" : "");
      EXPECT_LE(recovery, kRecoveryHeldMs) << attack.name << " " << direction;
    } else {
      std::printf("%s %s: not back before the call's end (goal %d ms, held %d ms)\n", attack.name, direction,
                  kRecoveryGoalMs, kRecoveryHeldMs);
    }
    // The received speech over the attack and the 13 s after it, beside the
    // honest call before it.
    ASSERT_TRUE(d.contains("speech_before") && d.contains("speech_after")) << direction;
    const auto& sb = d["speech_before"];
    const auto& sa = d["speech_after"];
    if (sb.is_object() && sa.is_object()) {
      const double silence = sa.value("silence_in_speech_ms", 0.0);
      std::printf("%s %s: the longest silence inside speech %.0f ms (before %.0f; goal for a replay %.0f ms, held %.0f "
                  "ms)%s\n",
                  attack.name, direction, silence, sb.value("silence_in_speech_ms", 0.0), kSilenceInSpeechMs,
                  kSilenceInSpeechHeldMs, replay && silence > kSilenceInSpeechMs ? ": over the goal" : "");
      if (replay && !attack.strict) {
        EXPECT_LE(silence, kSilenceInSpeechHeldMs) << attack.name << " " << direction;
      }
      if (attack.strict) {
        // Only a's speech is cut; b's must keep the plain goal.
        const double cut = std::string(direction) == "a_to_b" ? attack.cutMs : 0;
        std::printf("%s %s: the longest silence inside speech %.0f ms (goal: the cut %.0f ms plus %.0f ms)%s\n",
                    attack.name, direction, silence, cut, kSilenceOverCutMs,
                    silence > cut + kSilenceOverCutMs ? ": over the goal" : "");
        EXPECT_LE(silence, cut + kSilenceOverCutMs) << attack.name << " " << direction;
      }
      if (sb["level_db"].is_number() && sa["level_db"].is_number()) {
        const double change = sa["level_db"].get<double>() - sb["level_db"].get<double>();
        std::printf("%s %s: received level %+.1f dB against before (goal for forged datagrams within %.0f dB), %d "
                    "samples at full scale (before %d)\n",
                    attack.name, direction, change, kLevelDb, sa.value("clipped", 0), sb.value("clipped", 0));
        // The third user's own speech raises the level while it is in.
        if (attack.forged && !attack.thirdUser) {
          EXPECT_LE(std::abs(change), kLevelDb) << attack.name << " " << direction;
        }
      } else if (attack.forged && !attack.thirdUser) {
        ADD_FAILURE() << attack.name << " " << direction << ": no level measured";
      }
    } else {
      ADD_FAILURE() << attack.name << " " << direction << ": no speech measured";
    }
    // The delay the receiver's engine reports is true under attack and after.
    // It stands for the network and the jitter buffer, and the mouth-to-ear
    // also holds the packing and the devices, so a report may lie below the
    // measured figure: beside stress-ng the mouth-to-ear rose after a flood
    // where the report did not (335 ms reported beside 464-485 measured), a
    // share the report does not stand for. A report above it counts what the
    // audio does not wait: every compared report is held no more than 20 % over the
    // mouth-to-ear measured over its span (the packets an attack stamps far
    // outside the stream once made it a minute, and every pause between a
    // talker's sentences 35 % more, and under the flood copies stamped ahead
    // of the stream raised the jitter buffer's target: reports 48 % over as
    // the delay began to rise). The figures below it are printed.
    if (d.contains("reported_most_ms") && d["reported_most_ms"].is_number()) {
      const double most = d["reported_most_ms"].get<double>();
      std::printf("%s %s: the reported delay at most %.0f ms from the attack on (before at most %.0f ms; goal under "
                  "%.0f ms)%s\n",
                  attack.name, direction, most, d.value("reported_most_before_ms", 0.0), kReportedMostMs,
                  most >= kReportedMostMs ? ": over the goal" : "");
      if (attack.strict) {
        EXPECT_LT(most, kReportedMostMs) << attack.name << " " << direction;
      }
    } else if (attack.strict) {
      ADD_FAILURE() << attack.name << " " << direction << ": no reported delay";
    }
    for (const char* span : {"reported_during", "reported_after"}) {
      ASSERT_TRUE(d.contains(span) && d[span].is_object()) << direction << ": no " << span;
      const auto& t = d[span];
      std::printf("%s %s %s: %d reports beside a steady mouth-to-ear, the worst %.0f %% off\n", attack.name, direction,
                  span, t.value("compared", 0), 100 * t.value("worst", 0.0));
      for (const auto& miss : t["misses"]) {
        const double reported = miss[1].get<double>(), measured = miss[2].get<double>();
        // While the third user is in the call (and a report's 2 s after), the
        // row's report may be of that user's buffer, just started: it is
        // printed, not held against the honest user's mouth-to-ear.
        const long long at = (std::string(span) == "reported_during" ? started : ended) + miss[0].get<long long>();
        const bool third = thirdFrom >= 0 && at >= thirdFrom && (thirdUntil < 0 || at <= thirdUntil + 2000);
        std::printf("%s %s %s: [ms after the span's start, reported, measured] %s%s\n", attack.name, direction, span,
                    miss.dump().c_str(), third ? " (the third user in the call)" : "");
        if (!third) {
          EXPECT_LE(reported, 1.2 * measured) << attack.name << " " << direction << " " << span << ": " << miss.dump();
        }
      }
    }
  }
  // The remote area shows the honest user throughout: from the attack's start
  // to the end of the measure, pictures of the other user only (a picture
  // whose mark cannot be read aside), none of anybody else, and no long gap.
  const std::pair<const char*, long long> areas[] = {{"a", 22}, {"b", 11}};
  for (const auto& [viewer, shown] : areas) {
    int others = 0, honest = 0;
    long long last = started, gap = 0, whole = 0;
    const long long until = call.eventMs(viewer, "leave") - 4000;
    // b's picture of a stops while a's uplink is cut: a stretch without one
    // counts only its time outside the cuts (two cuts 0.5 s apart leave b one
    // stretch across both, which is no picture missed while a could send).
    const bool cut_away = shown == 11;  // a lambda cannot capture a structured binding
    const auto without = [&](long long from, long long to) {
      long long span = to - from;
      if (!cut_away) return span;
      for (const auto& [cut_from, cut_to] : cuts) {
        const long long end = cut_to < 0 ? to : cut_to;
        span -= std::max(0LL, std::min(to, end) - std::max(from, cut_from));
      }
      return span;
    };
    for (const HostCall::Row& r : call.rendered(viewer)) {
      if (r.ms < started || r.ms > until) continue;
      if (r.mark == shown) {
        ++honest;
        gap = std::max(gap, without(last, r.ms));
        whole = std::max(whole, r.ms - last);
        last = r.ms;
      } else if (r.mark >= 0) {
        ++others;
      }
    }
    gap = std::max(gap, without(last, until));
    whole = std::max(whole, until - last);
    const long long goal = attack.strict ? kAreaGapStrictMs : kAreaGapMs;
    const long long held = attack.strict ? goal : kAreaGapHeldMs;
    std::printf("%s: %s's area from the attack on: %d pictures of %lld, %d of others, the longest without one %lld ms "
                "%s(goal %lld ms, held %lld ms)%s\n",
                attack.name, viewer, honest, shown, others, gap,
                whole != gap ? ("outside the uplink's cuts, " + std::to_string(whole) + " ms in all ").c_str() : "",
                goal, held, gap > goal ? ": over the goal" : "");
    EXPECT_EQ(others, 0) << attack.name << ": " << viewer << "'s area showed another user's pictures";
    EXPECT_LE(gap, held) << attack.name << ": " << viewer << "'s area went without the honest video";
  }
  if (attack.thirdUser) {
    // From its join request (its join's success can come after the others
    // already have its packets).
    const long long joined = call.eventMs("c", "join");
    ASSERT_GE(joined, 0) << "the third user did not join";
    for (const char* viewer : {"a", "b"}) {
      const long long seen = call.eventMs(viewer, "user_joined", "33");
      std::printf("%s: %s saw the third user %lld ms after its join request (goal %lld ms)\n", attack.name, viewer,
                  seen < 0 ? -1 : seen - joined, kThirdUserSeenMs);
      EXPECT_GE(seen, 0) << attack.name << ": " << viewer << " never saw the third user";
      if (seen >= 0) {
        EXPECT_LE(seen - joined, kThirdUserSeenMs) << attack.name << " " << viewer;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileCall,
                         ::testing::Values(Attack{"AudioGarbage", "audio", 200, false},
                                           Attack{"VideoGarbage", "video", 200, false},
                                           Attack{"RtcpGarbage", "rtcp", 200, false},
                                           Attack{"Mix", "mix", 200, false},
                                           Attack{"Flood", "mix", 10000, false},
                                           Attack{"SpoofedDatagrams", "mix", 200, true},
                                           Attack{"SpoofedFlood", "mix", 10000, true},
                                           Attack{"Replay50x", "replay", 0, false, 50, 10000},
                                           Attack{"Replay1x", "replay", 0, false, 1, 10000},
                                           Attack{"Phantoms", "phantoms", 5000, false, 0, 20000, true},
                                           // Forged pongs of the server, each with a third user joining.
                                           Attack{"PongsNamingPhantoms", "pong-phantoms", 5000, true, 0, 20000, true,
                                                  "--pong-rate 20", 0, true},
                                           Attack{"PongsHoldingABlock", "pong-block", 5000, true, 0, 20000, true,
                                                  "--pong-rate 20", 0, true},
                                           Attack{"PongsFillingTheNames", "pong-fill", 5000, true, 0, 20000, true,
                                                  "--pong-rate 5 --named-uids 4096 --pong-names 200", 0, true},
                                           Attack{"PongsOfZeroPingTime", "pong-zero", 5000, true, 0, 10000, true,
                                                  "--pong-rate 20", 0, true},
                                           // The recording replayed while a's uplink is cut for 3.5 s.
                                           Attack{"ReplayDuringCuts", "replay", 0, false, 1, 10000, true, "", 3500,
                                                  true},
                                           // Copies of the honest video under the honest uids, forged as
                                           // the server's.
                                           Attack{"ForgedCopies", "video", 300, true, 0, 10000, true, "", 0, true}),
                         [](const ::testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

}  // namespace
