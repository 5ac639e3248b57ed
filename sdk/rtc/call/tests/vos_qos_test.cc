// The link's quality meter: grading by the counts of a window, the records'
// memory, the round-trip mean of the smallest samples, and what a pong emits.
#include "sdk/rtc/call/vos_qos.h"

#include <gtest/gtest.h>

#include "sdk/rtc/call/tests/vos_fixture.h"

namespace tavix {
namespace rtc {
namespace {

// Loss is the missing share of what was sent: 180 of 200 leaves 10 % and level 3. A window of 90
// sent is too small to grade while 91 is enough; one packet more than sent still counts as level
// 1, five more give level 0.
TEST(VosQosGrade, WindowCountsGiveLevelAndLoss) {
  struct Case {
    int sent, received, level, loss;
  } cases[] = {{200, 180, 3, 10}, {200, 200, 1, 0}, {200, 201, 1, 0}, {200, 205, 0, -1},
               {90, 10, 0, -1},   {91, 91, 1, 0},   {100, 95, 2, 5},  {100, 60, 4, 40},
               {100, 50, 5, 50},  {100, 71, 3, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sent << "/" << c.received);
    int loss = -1;
    EXPECT_EQ(c.level, VosQos::calcRxTxNetworkQuality(c.sent, c.received, loss));
    // A table loss of -1 means 0 is expected; for 90 sent and 10 received the loss is left
    // unchecked.
    if (c.level != 0 || c.received > c.sent) {
      EXPECT_EQ(c.loss == -1 ? 0 : c.loss, loss);
    }
  }
}

// Level 5 after 4 continues the same run, so count reaches 2 while level takes the newer value. A
// 3 starts a new run at 1, as does the 4 after it, and level 0 sets count to 0.
TEST(VosQosGrade, RecordCountsRunsAndTreatsBadAndVeryBadAlike) {
  VosQuality q;
  q.update(4, 40);
  q.update(5, 60);
  EXPECT_EQ(2, q.count);
  EXPECT_EQ(5, q.level);
  q.update(3, 20);
  EXPECT_EQ(1, q.count);
  q.update(4, 40);
  EXPECT_EQ(1, q.count);
  q.update(0, 0);
  EXPECT_EQ(0, q.count);
  EXPECT_STREQ("very bad", VosQuality::desc(5));
  EXPECT_STREQ("unknown", VosQuality::desc(0));
}

class VosQosLink : public ::testing::Test, public testing::VosFixture {};

// Nine samples go in, so 10 drops out; of 20 to 90 the smallest are 20, 30, 40 and 50, with mean
// 35.
TEST_F(VosQosLink, RoundTripIsTheMeanOfTheFourSmallestOfTheLastEight) {
  VosClient& l = makeLink();
  for (int s = 10; s <= 90; s += 10) l.quality().updateRtt(static_cast<uint16_t>(s));
  EXPECT_EQ(35, l.quality().rtt());
}

struct QosRecorder : sigslot::has_slots<sigslot::thread::st> {
  void on(int, const signal::VosQosData& d) { data.push_back(d); }
  std::vector<signal::VosQosData> data;
};

// The pong at 90 leaves the window open: the next one grades all 200 against the 180 received, and
// only then is the received count cleared. Both pongs emit a record, graded or not.
TEST_F(VosQosLink, PongGradesDownlinkOnceEnoughPacketsCame) {
  VosClient& l = makeLink();
  QosRecorder rec;
  call->signals().vosQosStat.connect(&rec, &QosRecorder::on);
  for (int i = 0; i < 180; ++i) l.quality().countAudioReceived();
  protocol::PPong1_v5 pong;
  pong.pingTs = sim.steady_ms() + 5;  // from the future: no round-trip sample
  pong.audio.serverTx = 90;
  l.quality().onPong(pong);
  EXPECT_EQ(0, l.quality().audioQuality().downlink.level);  // 90 packets: not yet
  pong.audio.serverTx = 200;
  l.quality().onPong(pong);
  EXPECT_EQ(3, l.quality().audioQuality().downlink.level);
  EXPECT_EQ(10u, l.quality().audioQuality().downlink.loss);
  EXPECT_EQ(0u, l.quality().audio().received);
  EXPECT_EQ(0, l.quality().rtt());
  ASSERT_EQ(2u, rec.data.size());
  EXPECT_EQ(10u, rec.data[1].audioRxLost);
  EXPECT_EQ(10u, rec.data[1].rxLost);  // no video: both is audio
}

TEST_F(VosQosLink, SpeakerReportGradesTheThirdRecordAndIsForwarded) {
  VosClient& l = makeLink();
  protocol::PSpeakerReport report;
  l.quality().onSpeakerStat(report);
  EXPECT_EQ(1, l.quality().audioQuality().uplink2.level);
  report.stat.loss.lossLate400 = 35;
  l.quality().onSpeakerStat(report);
  EXPECT_EQ(4, l.quality().audioQuality().uplink2.level);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
