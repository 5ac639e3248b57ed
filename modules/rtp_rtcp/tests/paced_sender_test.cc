// The pacer on the fake tick clock: budgets, priorities, padding and the
// callbacks it makes from Process.
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/paced_sender.h"
#include "system_wrappers/interface/tick_time.h"

namespace TavixRTC {
namespace {

using paced_sender::IntervalBudget;

TEST(IntervalBudgetTest, GrowthAndDebt) {
  IntervalBudget budget(3000);  // 2000 kbps x 1.5
  budget.IncreaseBudget(5);
  EXPECT_EQ(1875, budget.bytes_remaining());
  budget.IncreaseBudget(10);  // not negative: set, not added
  EXPECT_EQ(3750, budget.bytes_remaining());
  budget.UseBudget(5000);
  EXPECT_EQ(-1250, budget.bytes_remaining());
  budget.IncreaseBudget(10);  // a debt is paid back
  EXPECT_EQ(2500, budget.bytes_remaining());

  IntervalBudget small(1000);
  small.UseBudget(10000);
  EXPECT_EQ(-10000, small.bytes_remaining());
  IntervalBudget capped(1000);
  capped.UseBudget(20000);
  EXPECT_EQ(-12500, capped.bytes_remaining());  // at most 100 ms of debt
}

class PacedSenderTest : public ::testing::Test, public PacedSender::Callback {
 protected:
  PacedSenderTest() {
    TickTime::UseFakeClock(123456);
    pacer_.reset(new PacedSender(this, 2000, 1.5f));
  }
  ~PacedSenderTest() override {
    pacer_.reset();
    TickTime::UseRealClock();
  }
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) override {
    sent_.push_back(sequence_number);
    EXPECT_EQ(0x1234u, ssrc);
    last_capture_ = capture_time_ms;
    return accept_;
  }
  int TimeToSendPadding(int bytes) override {
    padding_.push_back(bytes);
    return bytes;
  }
  void Queue(PacedSender::Priority priority, uint16_t seq, int bytes = 1000,
             int64_t capture = 100) {
    EXPECT_FALSE(pacer_->SendPacket(priority, 0x1234, seq, capture, bytes));
  }
  std::unique_ptr<PacedSender> pacer_;
  std::vector<uint16_t> sent_;
  std::vector<int> padding_;
  int64_t last_capture_ = 0;
  bool accept_ = true;
};

TEST_F(PacedSenderTest, DisabledSendsAtOnceAndQueuesNothing) {
  EXPECT_FALSE(pacer_->Enabled());
  EXPECT_TRUE(pacer_->SendPacket(PacedSender::kNormalPriority, 0x1234, 1, 100, 1000));
  TickTime::AdvanceFakeClock(10);
  pacer_->SetStatus(true);
  pacer_->Process();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(0, pacer_->QueueInMs());
}

TEST_F(PacedSenderTest, BudgetOfTheInterval) {
  pacer_->SetStatus(true);
  for (uint16_t seq = 0; seq < 40; ++seq) Queue(PacedSender::kNormalPriority, seq);
  // Right after construction: 1875 bytes, two packets of 1000 (the second
  // runs into debt).
  pacer_->Process();
  EXPECT_EQ(2u, sent_.size());
  // 100 ms of silence grows the budget for 30 ms only: -125 + 11250.
  TickTime::AdvanceFakeClock(100);
  sent_.clear();
  pacer_->Process();
  EXPECT_EQ(12u, sent_.size());
  EXPECT_EQ(2, sent_.front());
  EXPECT_EQ(100, last_capture_);
}

TEST_F(PacedSenderTest, OrderByPriorityAndDuplicates) {
  pacer_->SetStatus(true);
  Queue(PacedSender::kLowPriority, 30, 100);
  Queue(PacedSender::kNormalPriority, 20, 100);
  Queue(PacedSender::kNormalPriority, 20, 100);  // already queued: not again
  Queue(PacedSender::kHighPriority, 10, 100);
  pacer_->Process();
  EXPECT_EQ((std::vector<uint16_t>{10, 20, 30}), sent_);
}

TEST_F(PacedSenderTest, UnknownPriorityGoesAtOnce) {
  pacer_->SetStatus(true);
  EXPECT_TRUE(pacer_->SendPacket(static_cast<PacedSender::Priority>(1), 0x1234, 5, 100, 10));
  EXPECT_TRUE(pacer_->SendPacket(static_cast<PacedSender::Priority>(7), 0x1234, 6, 100, 10));
  EXPECT_EQ(0, pacer_->QueueInMs());
  pacer_->Process();
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PacedSenderTest, SpentBudgetLetsHighPriorityThroughAfter31Ms) {
  pacer_->SetStatus(true);
  pacer_->UpdateBitrate(0, 0, 0);  // no refill: the budget stays spent
  Queue(PacedSender::kNormalPriority, 1, 5000);
  pacer_->Process();  // 1875 bytes: sends it, leaves a debt
  ASSERT_EQ(1u, sent_.size());
  Queue(PacedSender::kLowPriority, 2, 100);
  Queue(PacedSender::kHighPriority, 3, 100);
  TickTime::AdvanceFakeClock(30);
  pacer_->Process();
  EXPECT_EQ(1u, sent_.size());
  TickTime::AdvanceFakeClock(1);
  pacer_->Process();
  ASSERT_EQ(2u, sent_.size());
  EXPECT_EQ(3, sent_[1]);
  TickTime::AdvanceFakeClock(100);
  pacer_->Process();
  EXPECT_EQ(2u, sent_.size());  // low priority waits for budget
  EXPECT_EQ(pacer_->QueueInMs(), TickTime::MillisecondTimestamp() - 100);
}

TEST_F(PacedSenderTest, RefusedPacketStaysFirst) {
  pacer_->SetStatus(true);
  Queue(PacedSender::kNormalPriority, 1, 10);
  Queue(PacedSender::kNormalPriority, 2, 10);
  accept_ = false;
  pacer_->Process();
  EXPECT_EQ((std::vector<uint16_t>{1}), sent_);
  accept_ = true;
  TickTime::AdvanceFakeClock(5);
  pacer_->Process();
  EXPECT_EQ((std::vector<uint16_t>{1, 1, 2}), sent_);
}

TEST_F(PacedSenderTest, PaddingWhenQueuesAreEmpty) {
  pacer_->SetStatus(true);
  pacer_->UpdateBitrate(2000, 100, 200);
  TickTime::AdvanceFakeClock(10);
  pacer_->Process();
  // 100 kbps x 10 ms / 8 = 125, 200 kbps gives 250: the smaller one.
  EXPECT_EQ((std::vector<int>{125}), padding_);
  // A packet still waiting: no padding.
  Queue(PacedSender::kNormalPriority, 1, 10);
  accept_ = false;
  TickTime::AdvanceFakeClock(10);
  pacer_->Process();
  EXPECT_EQ(1u, padding_.size());
  // Sent: the queues are empty again and padding follows in the same round.
  accept_ = true;
  TickTime::AdvanceFakeClock(10);
  pacer_->Process();
  EXPECT_EQ((std::vector<int>{125, 125}), padding_);
}

TEST_F(PacedSenderTest, PauseAndProcessTiming) {
  EXPECT_EQ(5, pacer_->TimeUntilNextProcess());
  TickTime::AdvanceFakeClock(3);
  EXPECT_EQ(2, pacer_->TimeUntilNextProcess());
  TickTime::AdvanceFakeClock(2);
  EXPECT_EQ(0, pacer_->TimeUntilNextProcess());
  pacer_->SetStatus(true);
  pacer_->Pause();
  Queue(PacedSender::kHighPriority, 9, 10, -1);  // no capture time: now
  EXPECT_EQ(0, pacer_->QueueInMs());
  pacer_->Process();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(5, pacer_->TimeUntilNextProcess());
  pacer_->Resume();
  TickTime::AdvanceFakeClock(7);
  EXPECT_EQ(7, pacer_->QueueInMs());
  pacer_->Process();
  EXPECT_EQ((std::vector<uint16_t>{9}), sent_);
}

}  // namespace
}  // namespace TavixRTC
