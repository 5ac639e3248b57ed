// A short whole call for the sanitizer builds: two hosts hold 20 s of audio
// and video while a third user joins and, 5 s later, leaves (under the
// thread checker the first pictures take up to 10 s, so c comes late). Every host must
// end by itself with status 0: a sanitizer that reported anything (a race or
// lock-order cycle under the thread sanitizer, an error or a leak under the
// address sanitizer) makes its program's status non-zero. The call's own
// figures are held loosely: these builds run several times slower.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin/end_to_end/tests/host_call.h"
#include "tests/support/test_data.h"

namespace {

using kolvane::test::HostCall;
using kolvane::test::HostUser;

TEST(SanitizerCall, TwoHostsHoldAudioAndVideoWhileAThirdJoinsAndLeaves) {
  if (kolvane::test::SpeechFile("en_male_16k.wav").empty()) GTEST_SKIP() << "no test speech (./run setup makes it)";
  HostCall call;
  ASSERT_TRUE(call.startService());
  HostUser a = HostUser::Make("a", 11, "en_male_16k.wav", 20000);
  HostUser b = HostUser::Make("b", 22, "en_female_16k.wav", 20000);
  HostUser c = HostUser::Make("c", 33, "de_male_16k.wav", 5000);
  call.start(a);
  call.start(b);
  // c comes once the first two see each other, and goes well before them.
  ASSERT_TRUE(call.waitFor("a", "first_video_decoded", 60000));
  call.start(c);
  EXPECT_TRUE(call.finish(120000)) << "a host failed or a sanitizer reported (the test's output has it)";
  for (const char* u : {"a", "b"}) {
    EXPECT_GE(call.eventMs(u, "first_audio_decoded"), 0) << u;
    EXPECT_GE(call.eventMs(u, "first_video_decoded"), 0) << u;
    EXPECT_GE(call.eventMs(u, "user_joined", "33"), 0) << u << " never saw c join";
    EXPECT_GE(call.eventMs(u, "user_offline", "33"), 0) << u << " never saw c leave";
    const std::vector<HostCall::Row> rows = call.rendered(u);
    EXPECT_FALSE(rows.empty()) << u << " rendered nothing";
    if (!rows.empty()) {
      std::printf("user %s rendered %zu pictures over %.1f s\n", u, rows.size(),
                  (rows.back().ms - rows.front().ms) / 1000.0);
    }
  }
  EXPECT_GE(call.eventMs("c", "joined"), 0);
}

}  // namespace
