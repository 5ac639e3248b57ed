// RTP timestamps onto the sender's NTP clock: the frequency, wraps and the
// refusals of reordered or degenerate pairs.
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/rtp_to_ntp.h"

namespace TavixRTC {
namespace {

using namespace synchronization;

// An NTP pair for |ms| after the NTP epoch.
RtcpMeasurement At(int64_t ms, uint32_t rtp) {
  // Splits the time into whole seconds and a fraction in units of 1/2^32 s: 1500 ms gives 1 and
  // 500 * 2^32 / 1000 = 2147483648. The remainder is at most 999, so the fraction stays below
  // 2^32.
  const uint32_t secs = static_cast<uint32_t>(ms / 1000);
  const uint32_t frac = static_cast<uint32_t>(((ms % 1000) * 4294967296.0) / 1000.0);
  return RtcpMeasurement(secs, frac, rtp);
}

TEST(RtpToNtpTest, MapsAndRefuses) {
  // In the first case 90000 ticks in 1000 ms make 90 per ms, and 135000 lies 45000 ticks, or 500
  // ms, after the older pair. In the second the older timestamp is 4294960000, and adding 90000
  // passes 2^32 and gives 82704.
  struct Case {
    const char* name;
    RtcpMeasurement newer, older;
    int64_t rtp;
    bool ok;
    int64_t ms;
  } cases[] = {
      {"90 kHz", At(2000, 180000), At(1000, 90000), 135000, true, 1500},
      {"newer pair across a wrap", At(2000, 82704), At(1000, 0xFFFFFFFFu - 7295), 82704 - 45000,
       true, 1500},
      {"equal NTP times", At(1000, 180000), At(1000, 90000), 135000, false, 0},
      {"equal RTP timestamps (no frequency)", At(2000, 90000), At(1000, 90000), 90000, false, 0},
      {"reordered across a wrap", At(2000, 180000), At(1000, 90000),
       int64_t{90000} + 0x80000001LL, false, 0},
      {"before the NTP epoch: negative", At(2000, 270000), At(1000, 180000), int64_t{0}, false, 0},
      {"exactly the epoch", At(2000, 180000), At(1000, 90000), int64_t{0}, true, 0},
  };
  for (const auto& c : cases) {
    RtcpList list{c.newer, c.older};
    // No accepted case expects -7, so a call that succeeds without writing its result fails the
    // check.
    int64_t ms = -7;
    EXPECT_EQ(c.ok, RtpToNtpMs(c.rtp, list, &ms)) << c.name;
    if (c.ok) {
      EXPECT_EQ(c.ms, ms) << c.name;
    }
  }
  double khz = 0;
  ASSERT_TRUE(CalculateFrequency(2000, 82704, 1000, 0xFFFFFFFFu - 7295, &khz));
  EXPECT_DOUBLE_EQ(90.0, khz);
  // The newer timestamp comes first: 5 after 0xFFFFFFF0 is a wrap forwards, the swapped pair is a
  // step back across it.
  EXPECT_EQ(1, CheckForWrapArounds(5, 0xFFFFFFF0u));
  EXPECT_EQ(-1, CheckForWrapArounds(0xFFFFFFF0u, 5));
  EXPECT_EQ(0, CheckForWrapArounds(100, 50));
  int64_t out = 0;
  ASSERT_TRUE(CompensateForWrapAround(5, 0xFFFFFFF0u, &out));
  EXPECT_EQ((int64_t{1} << 32) + 5, out);
  EXPECT_EQ(1u, RtcpList{RtcpMeasurement()}.size());
  EXPECT_FALSE(RtpToNtpMs(1, RtcpList{RtcpMeasurement()}, &out)) << "two pairs needed";
}

}  // namespace
}  // namespace TavixRTC
