// The live-broadcasting bitrate controller: clean reports raise the target in
// 10 % steps up to near the maximum, bad reports bring it down to about the
// server's rate and never raise it, middling reports leave it.
#include "sdk/rtc/call/presenter_bitrate_controller.h"

#include <gtest/gtest.h>

#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace {

protocol::PPresenterReport report(int level, int rate1, int rate2) {
  protocol::PPresenterReport r;
  r.stats.resize(2);  // only the last entry counts
  r.stats[0].loss = 30;
  r.stats[1].loss = static_cast<uint8_t>(level);
  r.stats[1].rateA = static_cast<uint16_t>(rate1);
  r.stats[1].rateB = static_cast<uint16_t>(rate2);
  return r;
}

class PresenterBitrate : public ::testing::Test, public testing::CallFixture {
 protected:
  void SetUp() override {
    make();
    ASSERT_EQ(0, join());
    controller = std::make_unique<pacing::BitrateController>(*call);
  }
  // Maximum 1000 and a target of trunc(rate2 * 1.05) through a bad report.
  void start(int rate2) {
    controller->setTargetBitrate(1000);
    controller->onVideoStat(0, report(20, 0, rate2));
  }
  std::unique_ptr<pacing::BitrateController> controller;
};

TEST_F(PresenterBitrate, ReportsMoveTheTarget) {
  struct Case {
    int startRate2;  // gives the starting target
    int start;
    int level, rate1, rate2;
    int expected;
  } cases[] = {
      {477, 500, 2, 800, 0, 550},    // clean: 10 % up from the smaller rate
      {915, 960, 4, 2000, 0, 960},   // at 95 % of the maximum: no raise
      {143, 150, 0, 400, 0, 150},    // 165 is not more than 170
      {239, 250, 0, 400, 0, 275},    // 275 is more than 270
      {572, 600, 20, 0, 300, 315},   // bad: 5 % over the server's rate
      {572, 600, 20, 0, 900, 600},   // a bad report never raises
      {572, 600, 10, 2000, 0, 600},  // middling: no change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " level " << c.level);
    start(c.startRate2);
    ASSERT_EQ(c.start, controller->targetBitrate());
    controller->onVideoStat(0, report(c.level, c.rate1, c.rate2));
    EXPECT_EQ(c.expected, controller->targetBitrate());
    EXPECT_EQ(1000, controller->maxBitrate());
  }
}

TEST_F(PresenterBitrate, EmptyReportChangesNothingAndTheSignalReachesIt) {
  start(572);
  controller->onVideoStat(0, protocol::PPresenterReport());
  EXPECT_EQ(600, controller->targetBitrate());
  call->signals().presenterStat.emit(0, report(20, 0, 300));
  EXPECT_EQ(315, controller->targetBitrate());
  if (factory.media != nullptr) {
    ASSERT_FALSE(factory.media->videoOptions.empty());
    const VideoNetOptions& o = factory.media->videoOptions.back();
    EXPECT_EQ(315, o.bitrate);
    EXPECT_EQ(-1, o.width);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
