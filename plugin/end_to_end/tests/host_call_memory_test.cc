// A host's memory while a hostile member sends garbage stamped with ids never
// heard in the channel. The media server names the channel's users, and an id
// it never named is no user: it gets no receive path, no audio channel and no
// peer slot, and what the host holds of its packets until a name comes (a
// small list, bounded per id and in all) is all the memory it can cost.
// Before, each id became a user with its receive path and audio channel until
// it went offline, and each host's memory rose by some 100 MB in 5 s.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugin/end_to_end/tests/host_call.h"
#include "tests/support/test_data.h"

namespace {

using kolvane::test::HostCall;
using kolvane::test::HostUser;
using kolvane::test::MonotonicMsNow;
using tavix::testservice::ServiceProcess;

// Resident memory of a process in MB; -1 when it cannot be read.
double ResidentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);) {
    if (l.compare(0, 6, "VmRSS:") == 0) return std::atof(l.c_str() + 6) / 1024.0;
  }
  return -1;
}

constexpr uint32_t kFirstBogus = 1000;
constexpr int kBogusIds = 200;
// Video garbage under the bogus ids: in 5 s at this rate each host's memory
// rose by some 100 MB when each id became a user (a receive path for each of
// up to 128 users).
constexpr int kAttackMs = 5000;
constexpr int kAttackRate = 2000;
// How long after the attack a late user_joined is still looked for.
constexpr int kAfterMs = 5000;
// Each host stays within this of its memory before the attack, at its peak
// and after: the call's own growth in its first minute (1-2 MB) and the held
// packets of ids not named (4096 at most) fit well within it; one receive
// path per bogus id would not.
constexpr double kHeldMb = 25;

struct Watch {
  std::set<uint32_t> joined, offline;
  double before = 0, peak = 0, now = 0;
};

// One output line of host |name|: its bogus users' comings and goings.
void Note(const std::string& name, const std::string& l, Watch& w) {
  const std::string joined = "call: " + name + ": user_joined ", offline = "call: " + name + ": user_offline ";
  std::set<uint32_t>* set = nullptr;
  size_t at = 0;
  if (l.compare(0, joined.size(), joined) == 0) {
    set = &w.joined;
    at = joined.size();
  } else if (l.compare(0, offline.size(), offline) == 0) {
    set = &w.offline;
    at = offline.size();
  } else {
    return;
  }
  const uint32_t uid = static_cast<uint32_t>(std::strtoul(l.c_str() + at, nullptr, 10));
  if (uid >= kFirstBogus && uid < kFirstBogus + kBogusIds) set->insert(uid);
}

TEST(HostCall, BogusIdsTakeNoUserAndNoMemory) {
#ifdef KOLVANE_SANITIZED
  // The hosts' heap is the sanitizer's there, and its quarantine keeps what
  // was freed: 57-72 MB over the level before, whatever the engine gives back.
  GTEST_SKIP() << "the sanitizer's allocator serves the hosts' heap and keeps what is freed in its quarantine";
#endif
  if (kolvane::test::SpeechFile("en_male_16k.wav").empty()) GTEST_SKIP() << "no test speech (./run setup makes it)";
  HostCall call;
  ASSERT_TRUE(call.startService());
  // Long enough for the attack, the watch after it and a loaded machine's
  // delays; the test ends the hosts once it has its answer.
  const int runMs = 60000;
  call.start(HostUser::Make("a", 11, "en_male_16k.wav", runMs));
  call.start(HostUser::Make("b", 22, "en_female_16k.wav", runMs));
  ASSERT_TRUE(call.waitFor("a", "first_video_decoded"));
  ASSERT_TRUE(call.waitFor("b", "first_video_decoded"));
  std::map<std::string, Watch> hosts{{"a", {}}, {"b", {}}};
  // Reads what each host wrote for |ms| and samples their memory (printed
  // once a second: the curve of a failed run says where it went).
  const long long start = MonotonicMsNow();
  long long nextPrint = start;
  const auto watch = [&](int ms) {
    const long long until = MonotonicMsNow() + ms;
    do {
      for (auto& [name, w] : hosts) {
        for (std::string l = call.line(name, 50); !l.empty(); l = call.line(name, 0)) Note(name, l, w);
        w.now = ResidentMb(call.pid(name));
        w.peak = std::max(w.peak, w.now);
      }
      if (MonotonicMsNow() >= nextPrint) {
        std::printf("memory at %.0f s: a %.1f MB (%zu bogus users joined), b %.1f MB (%zu)\n",
                    (MonotonicMsNow() - start) / 1000.0, hosts["a"].now, hosts["a"].joined.size(), hosts["b"].now,
                    hosts["b"].joined.size());
        nextPrint += 1000;
      }
    } while (MonotonicMsNow() < until);
  };
  watch(3000);
  for (auto& [name, w] : hosts) {
    w.before = w.now;
    ASSERT_GT(w.before, 0) << name;
  }
  std::string ids;
  for (int i = 0; i < kBogusIds; ++i) ids += (i ? "," : "") + std::to_string(kFirstBogus + i);
  ServiceProcess hostile({"--media-port", std::to_string(call.port("media")), "--as", ids, "--kind", "video",
                          "--rate", std::to_string(kAttackRate), "--ms", std::to_string(kAttackMs), "--learn-ms",
                          "1000", "--seed", "1"},
                         std::string(KOLVANE_BINARY_DIR) + "/tests/service/hostile_member", 1);
  ASSERT_TRUE(hostile.waitFor("hostile: logged in", 10000));
  watch(kAttackMs);
  int status = 0;
  bool ended = false;
  for (const long long until = MonotonicMsNow() + 15000; !(ended = hostile.ended(0, &status)) && MonotonicMsNow() < until;)
    watch(200);
  ASSERT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the hostile member failed";
  // A user_joined of a bogus id that came late would still show here.
  watch(kAfterMs);
  for (auto& [name, w] : hosts) {
    std::printf("host %s: %zu bogus users joined; resident %.1f MB before the attack, %.1f MB at its peak, "
                "%.1f MB %.1f s after it (held within %.0f MB of before)\n",
                name.c_str(), w.joined.size(), w.before, w.peak, w.now, kAfterMs / 1000.0, kHeldMb);
    EXPECT_TRUE(w.joined.empty()) << name << " took " << w.joined.size() << " ids the server never named for users";
    EXPECT_LE(w.peak - w.before, kHeldMb) << name << "'s memory rose with the bogus ids";
    EXPECT_LE(w.now - w.before, kHeldMb) << name << " kept memory of the bogus ids";
  }
}

}  // namespace
