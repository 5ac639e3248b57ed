#include "sdk/protocol/paced_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavix {
namespace pacing {
namespace {

uint32_t keyOf(uint16_t sequence, uint16_t stream = 0) {
  return (static_cast<uint32_t>(sequence) << 16) | stream;
}

// Records what the pacer asks of its owner, in order.
class Recorder : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(unsigned int, unsigned int key, long long) override {
    if (refuse) return false;
    events.push_back("send " + std::to_string(key >> 16));
    return true;
  }
  bool DropRexferPacket(unsigned int key) override {
    events.push_back("drop " + std::to_string(key >> 16));
    return !nothingToDrop;
  }
  bool refuse = false;
  bool nothingToDrop = false;
  std::vector<std::string> events;
};

class PacedSenderTest : public ::testing::Test {
 protected:
  std::unique_ptr<PacedSender> make(int rateKbps, float multiplier = 1.0f) {
    return std::make_unique<PacedSender>(&owner, rateKbps, multiplier, [this] { return now; });
  }
  int64_t now = 1000000;
  Recorder owner;
};

TEST_F(PacedSenderTest, BudgetStartsWithFiveMsAndRefillsPerPass) {
  auto pacer = make(1000);
  EXPECT_EQ(pacer->targetRateKbps(), 1000);
  EXPECT_EQ(pacer->bytesRemaining(), 625);
  now += 99;
  pacer->Process();
  EXPECT_EQ(pacer->bytesRemaining(), 625) << "less than 100 ms adds nothing";
  now += 1;
  pacer->Process();
  EXPECT_EQ(pacer->bytesRemaining(), 12500) << "a positive budget is replaced";

  // A debt is paid off by the refill, and a late pass counts at most 200 ms.
  pacer->UpdateMediaBytesSent(20000);
  EXPECT_EQ(pacer->bytesRemaining(), -7500);
  now += 500;
  pacer->Process();
  EXPECT_EQ(pacer->bytesRemaining(), -7500 + 25000);

  pacer->UpdateBitrate(400, 0, 0);
  EXPECT_EQ(pacer->targetRateKbps(), 400);
  EXPECT_EQ(pacer->bytesRemaining(), 17500) << "a new rate keeps the budget";
  pacer->UpdateBytesPerInterval(100);
  EXPECT_EQ(pacer->bytesRemaining(), 5000);
}

TEST_F(PacedSenderTest, TargetIsRateTimesMultiplierTruncated) {
  EXPECT_EQ(make(999, 0.5f)->targetRateKbps(), 499);
  EXPECT_EQ(make(999, 0.5f)->bytesRemaining(), 499 * 5 / 8);
}

TEST_F(PacedSenderTest, DebtNeverExceedsHundredMsOfTarget) {
  auto pacer = make(1000);
  pacer->UpdateMediaBytesSent(525);
  EXPECT_EQ(pacer->bytesRemaining(), 100);
  pacer->UpdateMediaBytesSent(3000);
  EXPECT_EQ(pacer->bytesRemaining(), -2900);
  pacer->UpdateMediaBytesSent(20000);
  EXPECT_EQ(pacer->bytesRemaining(), -12500);
}

TEST_F(PacedSenderTest, WithoutBudgetOnePacketPer201Ms) {
  auto pacer = make(0);
  for (uint16_t seq = 1; seq <= 3; ++seq) {
    EXPECT_FALSE(pacer->SendPacket(PacedSender::kNormalPriority, 0, keyOf(seq), -1, 100));
  }
  pacer->SendPacket(PacedSender::kLowPriority, 0, keyOf(9), -1, 100);
  pacer->Process();
  now += 200;
  pacer->Process();
  EXPECT_TRUE(owner.events.empty());
  now += 1;
  pacer->Process();
  pacer->Process();
  EXPECT_EQ(owner.events, std::vector<std::string>{"send 1"});
  now += 201;
  pacer->Process();
  now += 201;
  pacer->Process();
  now += 201;
  pacer->Process();
  EXPECT_EQ(owner.events, (std::vector<std::string>{"send 1", "send 2", "send 3"}))
      << "the low list waits for budget";
  EXPECT_EQ(pacer->queuedPackets(), 1u);
}

TEST_F(PacedSenderTest, SendsByPriorityThenArrivalAndKeepsARefusedHead) {
  auto pacer = make(1000);
  now += 100;  // budget 12500
  pacer->SendPacket(PacedSender::kLowPriority, 0, keyOf(30), -1, 100);
  pacer->SendPacket(PacedSender::kNormalPriority, 0, keyOf(20), -1, 100);
  pacer->SendPacket(PacedSender::kNormalPriority, 0, keyOf(21), -1, 100);
  pacer->SendPacket(PacedSender::kNormalPriority, 0, keyOf(20), -1, 100);  // queued already
  pacer->SendPacket(PacedSender::kHighPriority, 0, keyOf(10), -1, 100);
  // A priority without a list of its own is paced as normal.
  pacer->SendPacket(static_cast<PacedSender::Priority>(1), 0, keyOf(22), -1, 100);
  EXPECT_EQ(pacer->queuedPackets(), 5u);

  owner.refuse = true;
  pacer->Process();
  EXPECT_EQ(pacer->queuedPackets(), 5u);
  EXPECT_EQ(pacer->bytesRemaining(), 12400) << "the charge of a refused packet stands";

  owner.refuse = false;
  pacer->Process();
  EXPECT_EQ(owner.events,
            (std::vector<std::string>{"send 10", "send 20", "send 21", "send 22", "send 30"}));
  EXPECT_EQ(pacer->bytesRemaining(), 11900);
  EXPECT_EQ(pacer->queuedPackets(), 0u);
}

TEST_F(PacedSenderTest, StaleResendsAreDroppedUnlessAskedForOften) {
  struct Case {
    uint16_t sequence;
    int requests;
    const char* expected;
  };
  const Case cases[] = {
      {95, 2, "drop 95"},      // older than the oldest wanted
      {95, 5, "send 95"},      // asked for more than four times
      {95, 4, "drop 95"},      //
      {100, 0, "send 100"},    // the oldest wanted itself
      {65500, 0, "drop 65500"},  // far behind across the wrap
  };
  for (const Case& c : cases) {
    owner.events.clear();
    auto pacer = make(1000);
    pacer->updateOldestRexfer(100);
    for (int i = 0; i < c.requests; ++i) pacer->OnRecvRexferReq(c.sequence);
    pacer->SendPacket(PacedSender::kNormalPriority, 0, keyOf(c.sequence, 1), -1, 100);
    pacer->Process();
    EXPECT_EQ(owner.events, std::vector<std::string>{c.expected}) << c.sequence << " x" << c.requests;
    EXPECT_EQ(pacer->queuedPackets(), 0u);
    EXPECT_EQ(pacer->bytesRemaining(), c.expected[0] == 'd' ? 625 : 525)
        << "a dropped resend uses no budget";
  }
}

TEST_F(PacedSenderTest, AnOwnerWithoutACopyToDropDoesNotStopThePass) {
  auto pacer = make(1000);
  owner.nothingToDrop = true;
  pacer->updateOldestRexfer(100);
  for (uint16_t seq : {90, 91, 100}) {
    pacer->SendPacket(PacedSender::kNormalPriority, 0, keyOf(seq), -1, 100);
  }
  pacer->Process();
  EXPECT_EQ(owner.events, (std::vector<std::string>{"drop 90", "drop 91", "send 100"}));
  EXPECT_EQ(pacer->queuedPackets(), 0u);
}

TEST_F(PacedSenderTest, CompareSeqNumberAcrossWrap) {
  struct Case {
    uint16_t a, b;
    bool before;
  };
  const Case cases[] = {
      {65535, 3, true}, {3, 40000, false}, {40000, 3, true}, {0, 32768, false},
      {32768, 0, false}, {5, 5, false},    {1, 2, true},     {2, 1, false},
  };
  CompareSeqNumber before;
  for (const Case& c : cases) EXPECT_EQ(before(c.a, c.b), c.before) << c.a << " " << c.b;
}

TEST_F(PacedSenderTest, RequestCountsKeepTheNewest512) {
  for (uint16_t first : {uint16_t(0), uint16_t(65400)}) {
    auto pacer = make(1000);
    for (int i = 0; i < 513; ++i) pacer->OnRecvRexferReq(static_cast<uint16_t>(first + i));
    EXPECT_EQ(pacer->requestCountEntries(), PacedSender::kMaxRequestCounts);
    EXPECT_EQ(pacer->requestCount(first), 0) << "the first in sequence order is evicted";
    EXPECT_EQ(pacer->requestCount(static_cast<uint16_t>(first + 1)), 1);
    pacer->OnRecvRexferReq(static_cast<uint16_t>(first + 1));
    EXPECT_EQ(pacer->requestCount(static_cast<uint16_t>(first + 1)), 2);
    EXPECT_EQ(pacer->requestCountEntries(), PacedSender::kMaxRequestCounts);
  }
}

TEST_F(PacedSenderTest, DisabledOrPausedPacerHoldsNothingBack) {
  auto pacer = make(1000);
  pacer->SetStatus(false);
  EXPECT_FALSE(pacer->Enabled());
  EXPECT_TRUE(pacer->SendPacket(PacedSender::kNormalPriority, 0, keyOf(1), -1, 100));
  EXPECT_EQ(pacer->queuedPackets(), 0u);

  pacer->SetStatus(true);
  pacer->SendPacket(PacedSender::kNormalPriority, 0, keyOf(1), -1, 100);
  pacer->Pause();
  now += 300;
  pacer->Process();
  EXPECT_TRUE(owner.events.empty());
  EXPECT_EQ(pacer->bytesRemaining(), 625);
  pacer->Resume();
  pacer->Process();
  EXPECT_EQ(owner.events, std::vector<std::string>{"send 1"});
}

TEST_F(PacedSenderTest, QueueAgeIsThatOfTheOldestHead) {
  auto pacer = make(0);
  EXPECT_EQ(pacer->QueueInMs(), 0);
  pacer->SendPacket(PacedSender::kLowPriority, 0, keyOf(1), now - 40, 10);
  pacer->SendPacket(PacedSender::kNormalPriority, 0, keyOf(2), now - 70, 10);
  pacer->SendPacket(PacedSender::kHighPriority, 0, keyOf(3), -1, 10);
  now += 5;
  EXPECT_EQ(pacer->QueueInMs(), 75);
}

}  // namespace
}  // namespace pacing
}  // namespace tavix
