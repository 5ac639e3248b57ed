#include "modules/rtp_rtcp/source/bc/bc_manager.h"

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/fec/fec_encoder.h"
#include "modules/rtp_rtcp/tests/fec_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using test::FrameSink;
using test::MakeFrame;
using test::RecordingSender;

class TestEnvironment : public BcEngineEnvironment {
 public:
  int EngineMode() const override { return mode; }
  bool DovnMode() const override { return dovn; }
  int LocalNetworkType() const override { return local_network; }
  int RemoteNetworkType() const override { return remote_network; }
  bool OwnVideoMode() const override { return own_mode; }
  int mode = 0;
  bool dovn = false;
  int local_network = 0;
  int remote_network = 0;
  bool own_mode = true;
};

std::vector<uint8_t> Message(uint8_t kind, const std::vector<uint8_t>& payload) {
  BackChannelMessage m;
  m.kind = kind;
  m.payload = payload;
  std::vector<uint8_t> out;
  BcMessageToBuffer(m, &out);
  return out;
}

std::vector<uint8_t> NetStats(uint16_t bandwidth, double loss, int32_t drift = 0) {
  std::vector<uint8_t> p(18, 0);
  PutBe16(&p[0], bandwidth);
  p[2] = kPacketLossRate;
  PutBe16(&p[3], static_cast<uint32_t>(loss * 32768));
  p[5] = kPacketLossBurst;
  p[9] = kBandwidthIndicate;
  PutBe32(&p[10], EncodeBcSigned(0));
  PutBe32(&p[14], EncodeBcSigned(drift));
  return Message(kBcNetworkStatistics | kBcNetworkStatisticsFlag, p);
}

std::vector<uint8_t> Report(uint32_t start, const std::vector<uint8_t>& flags) {
  return Message(kBcPictureReport,
                 BuildPictureReport(start, flags, static_cast<int>(flags.size())));
}

class BcManagerTest : public testing::Test {
 protected:
  BcManagerTest() : clock_(1000000000) {
    config_.Set<BcEnvironmentOption>(new BcEnvironmentOption{&env_});
    manager_.reset(new BcManager(&config_, 1, &clock_));
    manager_->SetSender(&sender_);
  }

  bool Deliver(unsigned uid, const std::vector<uint8_t>& message) {
    return manager_->OnIncomingMessage(uid, message.data(), static_cast<int>(message.size()));
  }

  // One encoder turn; returns the parameters handed to the encoder.
  BcManager::EncodeParameters Turn(VideoFrameType requested = kDeltaFrame) {
    manager_->Process(requested);
    BcManager::EncodeParameters p;
    manager_->GetEncoderParameters(0, p);
    return p;
  }

  void Encoded(uint32_t frame, int type, int connected) {
    BcManager::EncodeResult r;
    r.frame_index = frame;
    r.frame_type = type;
    r.connected = connected;
    manager_->OnEncoderStatus(0, r);
  }

  SimulatedClock clock_;
  TestEnvironment env_;
  Config config_;
  RecordingSender sender_;
  std::unique_ptr<BcManager> manager_;
};

TEST_F(BcManagerTest, MessageBytes) {
  manager_->SendBcIntraMessage(9);
  ASSERT_EQ(sender_.messages().size(), 1u);
  EXPECT_EQ(sender_.messages()[0], std::vector<uint8_t>({0xAA, 0xAA, 0x03, 0x00, 0x00}));

  // Network statistics as a decoder writes them.
  sender_.Clear();
  FecDecoder decoder(9, false, &clock_, false);
  decoder.SetBcManager(manager_.get());
  decoder.send_network_statistics(0x1234, 0.5, 16, 2, 3, 10, -5);
  const std::vector<uint8_t> stats = {0xAA, 0xAA, 0x84, 0x12, 0x00, 0x12, 0x34, 0x0B,
                                      0x40, 0x00, 0x0D, 0x10, 0x02, 0x03, 0x0E, 0x80,
                                      0x00, 0x00, 0x0A, 0x7F, 0xFF, 0xFF, 0xFB};
  ASSERT_EQ(sender_.messages().size(), 1u);
  EXPECT_EQ(sender_.messages()[0], stats);

  // Picture report: 10 frames from 0x01020304, then history bits.
  std::vector<uint8_t> flags = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1, /* history */ 1, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(Message(kBcPictureReport, BuildPictureReport(0x01020304, flags, 10)),
            std::vector<uint8_t>(
                {0xAA, 0xAA, 0x08, 0x08, 0x00, 0x0A, 0x01, 0x02, 0x03, 0x04, 0xB0, 0xE0, 0x80}));

  // The plain serialisation takes any kind and magic back, with a
  // little-endian payload length; only the length is checked.
  const std::vector<uint8_t> other = {0x12, 0x34, 0x05, 0x02, 0x00, 0x7E, 0x7F, 0x99};
  BackChannelMessage parsed;
  ASSERT_EQ(BufferToBcMessage(other.data(), other.size(), &parsed), 0);
  EXPECT_EQ(parsed.magic, 0x1234);
  EXPECT_EQ(parsed.kind, 5);
  EXPECT_EQ(parsed.payload, std::vector<uint8_t>({0x7E, 0x7F}));
  std::vector<uint8_t> again;
  parsed.magic = kBcMagic;
  BcMessageToBuffer(parsed, &again);
  EXPECT_EQ(again, std::vector<uint8_t>({0xAA, 0xAA, 0x05, 0x02, 0x00, 0x7E, 0x7F}));
  EXPECT_EQ(GetBcMessage(again.data(), again.size(), &parsed), -1);  // kind 5
  EXPECT_EQ(BufferToBcMessage(other.data(), 4, &parsed), -1);
  EXPECT_EQ(BufferToBcMessage(other.data(), 6, &parsed), -1);  // two payload bytes declared
}

TEST_F(BcManagerTest, MalformedMessagesAreRefusedWithoutTrace) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"shorter than the header", {0xAA, 0xAA, 0x03, 0x00}},
      {"wrong magic", {0xAA, 0xAB, 0x03, 0x00, 0x00}},
      {"unknown kind 5", {0xAA, 0xAA, 0x05, 0x00, 0x00}},
      {"length beyond the bytes", {0xAA, 0xAA, 0x03, 0x02, 0x00, 0x01}},
      {"statistics of 17 bytes", Message(kBcNetworkStatistics, std::vector<uint8_t>(17, 0))},
      {"report without its start", Message(kBcPictureReport, {1, 0, 0})},
      {"report shorter than its bits", Message(kBcPictureReport, {20, 0, 0, 0, 1, 0xFF})},
  };
  unsigned uid = 100;
  for (const Case& c : cases) {
    EXPECT_FALSE(manager_->OnIncomingMessage(uid, c.bytes.data(), static_cast<int>(c.bytes.size())))
        << c.name;
    EXPECT_FALSE(manager_->HasUser(uid)) << c.name;
    ++uid;
  }
  EXPECT_FALSE(manager_->OnIncomingMessage(uid, nullptr, 5));
  // Kind byte 132 is network statistics.
  EXPECT_TRUE(Deliver(uid, NetStats(100, 0)));
  EXPECT_TRUE(manager_->IsUserActive(uid));
}

class CountingHandler : public DecoderStatusCallback {
 public:
  void OnDecodingResult(bool key_frame, int error) override {
    ++calls;
    last_key = key_frame;
    last_error = error;
  }
  int calls = 0;
  bool last_key = false;
  int last_error = 0;
};

TEST_F(BcManagerTest, UserRecordsAndRouting) {
  CountingHandler handler;
  manager_->SetDecoderStatusHandler(5, &handler);
  EXPECT_TRUE(manager_->HasUser(5));
  EXPECT_FALSE(manager_->IsUserActive(5));
  EXPECT_EQ(manager_->GetLastMessageTime(5), -1);
  manager_->OnDecodingResult(5, true, -1);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_TRUE(handler.last_key);
  EXPECT_EQ(handler.last_error, -1);

  ASSERT_TRUE(Deliver(5, Message(kBcIntraRequest, {})));
  EXPECT_TRUE(manager_->IsUserActive(5));
  EXPECT_EQ(manager_->GetLastMessageTime(5), clock_.TimeInMilliseconds());

  // Key-frame requests go only to a user whose high stream we receive.
  manager_->SetCurrRecvStreamType(5, 1);
  manager_->SendBcIntraMessage(5);
  EXPECT_TRUE(sender_.messages().empty());
  manager_->SetCurrRecvStreamType(5, 0);
  manager_->SendBcIntraMessage(5);
  EXPECT_EQ(sender_.messages().size(), 1u);

  manager_->RemoveUser(5);
  EXPECT_FALSE(manager_->HasUser(5));
  manager_->OnDecodingResult(5, false, 0);
  EXPECT_EQ(handler.calls, 1);

  // Without a sender messages are dropped.
  manager_->SetSender(nullptr);
  EXPECT_EQ(manager_->SendBcIntraMessage(6), 0);
  EXPECT_EQ(sender_.messages().size(), 1u);
}

TEST_F(BcManagerTest, FecLevelFromSmoothedLoss) {
  struct Case {
    double raw_loss;  // a first report gives the smoothed loss 3/8 of it
    bool dovn;
    int level;
  } cases[] = {
      {0.8 / 3, false, 3},  // smoothed 0.10, target 180 kbps: 135 kbps sent
      {0.8 / 3, true, 0},   // target 72 kbps: 54,000 bps is below 65,000
      {0.0, false, 0},     {0.5, false, 2}, {1.0, false, 1},
  };
  for (const Case& c : cases) {
    env_.dovn = c.dovn;
    manager_->RemoveUser(3);
    manager_->Reset();
    ASSERT_EQ(manager_->SetEncoderParameters(0, 320, 240, 30), 0);
    ASSERT_TRUE(Deliver(3, NetStats(0, c.raw_loss)));
    manager_->Process(kDeltaFrame);
    EXPECT_EQ(manager_->GetFecRatioLevel(), c.level) << c.raw_loss << " dovn " << c.dovn;
  }
}

TEST_F(BcManagerTest, MostDemandingReceiverSetsTheLevel) {
  struct Case {
    double loss_a, loss_b;
    int level;
  } cases[] = {{0.5, 0.8 / 3, 2}, {0.0, 0.8 / 3, 3}};
  for (const Case& c : cases) {
    manager_->RemoveUser(1);
    manager_->RemoveUser(2);
    manager_->Reset();
    manager_->SetEncoderParameters(0, 320, 240, 30);
    ASSERT_TRUE(Deliver(1, NetStats(0, c.loss_a)));
    ASSERT_TRUE(Deliver(2, NetStats(0, c.loss_b)));
    manager_->Process(kDeltaFrame);
    EXPECT_EQ(manager_->GetFecRatioLevel(), c.level);
  }
}

TEST_F(BcManagerTest, EstimateLimitedByResolutionClass) {
  struct Case {
    int width, height;
    uint32_t max_bitrate;
    uint32_t estimate;
  } cases[] = {
      {640, 360, 0, 666},  // 600 / 0.9
      {640, 360, 1000, 1111},
      {1280, 720, 0, 1111},  // 1,000 / 0.9
      {160, 120, 0, 444},    // 400 / 0.9
      {70000, 70000, 0, 1111},  // a pixel count beyond 32 bits is still the largest class
  };
  for (const Case& c : cases) {
    manager_->RemoveUser(4);
    manager_->Reset();
    manager_->SetMaxBitrate(c.max_bitrate);
    manager_->SetEncoderParameters(0, c.width, c.height, 30);
    ASSERT_TRUE(Deliver(4, NetStats(0, 0)));
    manager_->Process(kDeltaFrame);
    EXPECT_EQ(manager_->GetEstMaxVideoBandwidth(), 200u);  // first estimate: 300 - 100
    // The receiver indicates 2,000 kbps: the estimate follows, up to the cap.
    ASSERT_TRUE(Deliver(4, NetStats(2000, 0)));
    manager_->Process(kDeltaFrame);
    EXPECT_EQ(manager_->GetEstMaxVideoBandwidth(), c.estimate) << c.width << "x" << c.height;
  }
}

TEST_F(BcManagerTest, KeyFrameIntervalWithoutConnection) {
  struct Case {
    int width, height;
    bool dovn;
    int network;
    int interval;
  } cases[] = {{640, 360, false, 0, 320},
               {1280, 720, false, 0, 500},
               {640, 360, true, 0, 500},
               {640, 360, true, 3, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    env_.dovn = c.dovn;
    env_.remote_network = c.network;
    manager_->Reset();
    manager_->SetEncoderParameters(0, c.width, c.height, 30);
    EXPECT_EQ(manager_->SelectEncodeKeyInterval(c.width, c.height, 0, c.network), c.interval);
    EXPECT_EQ(Turn().frame_type, kKeyFrame);  // no key frame made yet
    Encoded(0, kKeyFrame, 0);
    clock_.AdvanceTimeMilliseconds(c.interval - 1);
    EXPECT_EQ(Turn().frame_type, kIntervalFrame);
    clock_.AdvanceTimeMilliseconds(1);
    EXPECT_EQ(Turn().frame_type, kKeyFrame);
  }
  EXPECT_EQ(manager_->SetEncoderParameters(0, 640, 360, 0), -1);
  EXPECT_EQ(manager_->SetEncoderParameters(0, 0, 360, 30), -1);
}

TEST_F(BcManagerTest, UnconfirmedFramesEndTheConnectionWithAKeyFrame) {
  manager_->SetEncoderParameters(0, 320, 240, 30);
  ASSERT_TRUE(Deliver(8, NetStats(0, 0)));
  EXPECT_EQ(Turn().frame_type, kKeyFrame);
  Encoded(0, kKeyFrame, 0);
  clock_.AdvanceTimeMilliseconds(30);
  ASSERT_TRUE(Deliver(8, Report(0, {1})));
  BcManager::EncodeParameters p = Turn();
  EXPECT_TRUE(manager_->connected());
  EXPECT_EQ(p.frame_type, kDeltaFrame);
  ASSERT_EQ(p.good_picture_count, 1);
  EXPECT_EQ(p.good_pictures[0], 0);

  // Each further frame is reported lost. The threshold is 8.0, and a key frame
  // is asked for once more than twice that many frames went unconfirmed.
  for (uint32_t frame = 1; frame <= 17; ++frame) {
    Encoded(frame, kDeltaFrame, 1);
    clock_.AdvanceTimeMilliseconds(30);
    ASSERT_TRUE(Deliver(8, Report(frame, {0})));
    p = Turn();
    if (frame < 17) {
      EXPECT_EQ(p.frame_type, kDeltaFrame) << frame;
      EXPECT_TRUE(manager_->connected()) << frame;
    }
  }
  EXPECT_EQ(p.frame_type, kKeyFrame);
  EXPECT_FALSE(manager_->connected());
}

// A hostile member of the channel sends picture reports stamped with a
// receiver's uid. One numbered ahead of every frame encoded here moved the
// receiver's window past the true reports, which then all read as reports of
// frames already consumed: no picture was confirmed again, the connection
// never came back and the main stream sent key frames only (a call at 3 of 15
// frames a second after a flood, for good). Such a report is refused and
// counted; the true reports after it confirm the frames.
TEST_F(BcManagerTest, ReportsOfFramesNotYetEncodedAreRefused) {
  manager_->SetEncoderParameters(0, 320, 240, 30);
  ASSERT_TRUE(Deliver(8, NetStats(0, 0)));
  EXPECT_EQ(Turn().frame_type, kKeyFrame);
  Encoded(0, kKeyFrame, 0);
  struct Forged {
    uint32_t start;
    std::vector<uint8_t> flags;
  };
  const Forged forged[] = {{5000000, {1}}, {1, {1}}, {0, {1, 1}}, {0xFFFFFFF0u, {1, 0, 1}}};
  for (const Forged& f : forged) ASSERT_TRUE(Deliver(8, Report(f.start, f.flags)));
  EXPECT_EQ(manager_->refused_reports(), 4u);
  clock_.AdvanceTimeMilliseconds(30);
  ASSERT_TRUE(Deliver(8, Report(0, {1})));
  BcManager::EncodeParameters p = Turn();
  EXPECT_TRUE(manager_->connected());
  ASSERT_EQ(p.good_picture_count, 1);
  EXPECT_EQ(p.good_pictures[0], 0);
  for (uint32_t frame = 1; frame <= 5; ++frame) {
    Encoded(frame, kDeltaFrame, 1);
    ASSERT_TRUE(Deliver(8, Report(frame + 1000, {1})));
    clock_.AdvanceTimeMilliseconds(30);
    ASSERT_TRUE(Deliver(8, Report(frame, {1})));
    p = Turn();
    EXPECT_TRUE(manager_->connected()) << frame;
    ASSERT_EQ(p.good_picture_count, 1) << frame;
    EXPECT_EQ(p.good_pictures[0], static_cast<int>(frame));
  }
  EXPECT_EQ(manager_->refused_reports(), 9u);
}

// Before the encoder's first frame, and after each reset (the engine starts,
// capture starts or stops), nothing has been encoded, so no report can be
// true. One forged report taken then, numbered at the end of the 32-bit
// frame numbers, moved the receiver's window there; its end wrapped round
// to the start, no frame was ever confirmed and the encoder sent key and
// interval frames at the 128 kbps floor for the rest of the call. Each such
// report is refused, and the true reports that follow confirm the frames:
// every frame after the first confirmed one is a connected delta frame.
TEST_F(BcManagerTest, ReportsBeforeTheFirstFrameAreRefused) {
  struct Case {
    const char* name;
    bool after_reset;
    uint32_t start;
    int flags;
  } cases[] = {
      {"first frame, last number", false, 0xFFFFFFFFu, 1},
      {"first frame, window across the end", false, 0xFFFFFF80u, 255},
      {"first frame, ahead", false, 40, 3},
      {"first frame, at the first number", false, 0, 1},
      {"after a reset, last number", true, 0xFFFFFFFFu, 1},
      {"after a reset, window across the end", true, 0xFFFFFFC0u, 200},
      {"after a reset, next frame", true, 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.reset(new BcManager(&config_, 1, &clock_));
    manager_->SetSender(&sender_);
    uint32_t frame = 0;
    // One encoder turn with true reports: the receiver reports each frame
    // decoded as it arrives. Returns the frame type handed to the encoder.
    auto encode_and_report = [&]() {
      const BcManager::EncodeParameters p = Turn();
      Encoded(frame, p.frame_type, p.frame_type == kKeyFrame ? 0 : p.connected);
      clock_.AdvanceTimeMilliseconds(33);
      EXPECT_TRUE(Deliver(8, Report(frame, {1})));
      ++frame;
      return p;
    };
    ASSERT_EQ(0, manager_->SetEncoderParameters(0, 640, 360, 30));
    ASSERT_TRUE(Deliver(8, NetStats(0, 0)));
    if (c.after_reset) {
      for (int i = 0; i < 30; ++i) encode_and_report();
      ASSERT_TRUE(manager_->connected());
      manager_->Reset();
      ASSERT_EQ(0, manager_->SetEncoderParameters(0, 640, 360, 30));
    }
    ASSERT_TRUE(Deliver(8, Report(c.start, std::vector<uint8_t>(c.flags, 1))));
    EXPECT_EQ(manager_->refused_reports(), 1u);
    int delta = 0;
    for (int i = 0; i < 60; ++i) {
      const BcManager::EncodeParameters p = encode_and_report();
      if (i >= 2) {
        EXPECT_EQ(p.frame_type, kDeltaFrame) << "frame " << frame - 1;
        EXPECT_EQ(p.connected, 1) << "frame " << frame - 1;
      }
      delta += p.frame_type == kDeltaFrame;
    }
    EXPECT_GE(delta, 58);
    EXPECT_TRUE(manager_->connected());
  }
}

// The encoder's target and the protection follow the estimate only once the
// encoder reports what it made. Until then every frame is asked as a key
// frame at the 128 kbps floor with one parity packet per data packet, while
// the estimate itself (what the engine reads as its send target) moves on.
// With reports, a clean link sends without parity at the estimate, and loss
// moves the level and takes the parity out of the same budget.
TEST_F(BcManagerTest, TargetAndProtectionFollowTheEstimateOnceTheEncoderReports) {
  manager_->SetMaxBitrate(500);
  ASSERT_EQ(manager_->SetEncoderParameters(0, 640, 360, 15), 0);
  for (int turn = 0; turn < 10; ++turn) {
    ASSERT_TRUE(Deliver(5, NetStats(2000, 0)));
    clock_.AdvanceTimeMilliseconds(200);
    const BcManager::EncodeParameters p = Turn();
    EXPECT_EQ(p.frame_type, kKeyFrame) << turn;
    EXPECT_EQ(p.target_bitrate, 128) << turn;
    EXPECT_EQ(manager_->GetFecRatioLevel(), 1) << turn;
  }
  // 500 / 0.9 kbps of estimate, 0.9 of it for the encoder.
  EXPECT_EQ(manager_->GetTargetSendRate(), 499u);

  Encoded(0, kKeyFrame, 0);
  ASSERT_TRUE(Deliver(5, Report(0, {1})));
  struct Step {
    double raw_loss;
    int level;
    int target;
  } steps[] = {
      {0.0, 0, 499},
      {0.25, 3, 374},  // smoothed 3/8 x 0.25 = 0.094: 499 x 3 / 4
      {0.25, 2, 332},  // smoothed 0.152: 499 x 2 / 3
      {0.25, 2, 332},  // 0.189, still within 0.25
  };
  uint32_t frame = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.raw_loss);
    ASSERT_TRUE(Deliver(5, NetStats(2000, step.raw_loss)));
    clock_.AdvanceTimeMilliseconds(200);
    const BcManager::EncodeParameters p = Turn(kDeltaFrame);
    EXPECT_TRUE(manager_->connected());
    EXPECT_EQ(p.frame_type, kDeltaFrame);
    EXPECT_EQ(p.target_bitrate, step.target);
    EXPECT_EQ(manager_->GetFecRatioLevel(), step.level);
    EXPECT_EQ(manager_->GetTargetSendRate(), 499u);  // the estimate is not lowered by loss
    Encoded(frame, kDeltaFrame, 1);
    ASSERT_TRUE(Deliver(5, Report(frame, {1})));
    ++frame;
  }
}

TEST_F(BcManagerTest, FramesCountAsGoodOnlyWhenEveryReceiverDecodedThem) {
  manager_->SetEncoderParameters(0, 320, 240, 30);
  Turn();
  Encoded(0, kKeyFrame, 0);
  Encoded(1, kDeltaFrame, 0);
  ASSERT_TRUE(Deliver(1, Report(0, {1, 1})));
  ASSERT_TRUE(Deliver(2, Report(0, {1})));
  // User 2 has not reported frame 1 yet: only frame 0 is common.
  BcManager::EncodeParameters p = Turn();
  ASSERT_EQ(p.good_picture_count, 1);
  EXPECT_EQ(p.good_pictures[0], 0);
  // User 2 has not reported since: nothing is consumed.
  Encoded(2, kDeltaFrame, 0);
  ASSERT_TRUE(Deliver(1, Report(2, {1})));
  EXPECT_EQ(Turn().good_picture_count, 0);
  ASSERT_TRUE(Deliver(2, Report(1, {0, 1})));
  p = Turn();
  ASSERT_EQ(p.good_picture_count, 1);
  EXPECT_EQ(p.good_pictures[0], 2);  // frame 1 was lost at user 2
}

// The round-trip time needs 16 confirmed frames; the statistics report it.
TEST_F(BcManagerTest, RoundTripTimeFromSixteenConfirmedFrames) {
  manager_->SetEncoderParameters(0, 320, 240, 30);
  int loss = -1, rtt = -1;
  for (uint32_t frame = 0; frame < 16; ++frame) {
    Turn();
    Encoded(frame, frame == 0 ? kKeyFrame : kDeltaFrame, frame == 0 ? 0 : 1);
    clock_.AdvanceTimeMilliseconds(30);
    ASSERT_TRUE(Deliver(3, Report(frame, {1})));
    Turn();
    manager_->GetCurrentLossRtt(loss, rtt);
    EXPECT_EQ(rtt, frame < 15 ? 0 : 30) << frame;
  }
  EXPECT_EQ(loss, 0);
  BcManager::VNMStats stats;
  manager_->GetVNMStatistics(stats);
  EXPECT_EQ(stats.max_min_avg_rtt, 30);
  manager_->GetVNMStatistics(stats);
  EXPECT_EQ(stats.max_min_avg_rtt, 0);  // cleared by the read
}

// --- The estimation rules, each pinned on both sides of its boundary ---

// A raw loss of |q| / 32768 in a first report gives the smoothed loss 3q / (8 x 32768).
std::vector<uint8_t> LossStats(uint16_t q, uint16_t bandwidth = 0, int32_t drift = 0) {
  return NetStats(bandwidth, q / 32768.0, drift);
}

class BcEstimationTest : public BcManagerTest {
 protected:
  static constexpr unsigned kUser = 3;

  void SetUp() override { ASSERT_EQ(manager_->SetEncoderParameters(0, 320, 240, 30), 0); }

  // One estimation cycle on the arrival of network statistics.
  uint32_t Cycle(const std::vector<uint8_t>& stats) {
    EXPECT_TRUE(Deliver(kUser, stats));
    manager_->Process(kDeltaFrame);
    return manager_->GetEstMaxVideoBandwidth();
  }

  // Sixteen confirmed frames whose reports come |rtt| ms after they were sent:
  // the average round-trip time becomes |rtt|.
  void Frames(int rtt) {
    for (int i = 0; i < 16; ++i, ++frame_) {
      Turn();
      Encoded(frame_, frame_ == 0 ? kKeyFrame : kDeltaFrame, frame_ == 0 ? 0 : 1);
      clock_.AdvanceTimeMilliseconds(rtt);
      ASSERT_TRUE(Deliver(kUser, Report(frame_, {1})));
      Turn();
    }
  }

  // The first estimate (200), then |estimate| through the indicated bandwidth
  // (the estimate never stays below it); the delay growth reference is 0.
  void StartAt(uint32_t estimate) {
    ASSERT_EQ(Cycle(LossStats(0)), 200u);
    ASSERT_EQ(Cycle(LossStats(0, static_cast<uint16_t>(estimate))), estimate);
  }

  uint32_t frame_ = 0;
};

TEST_F(BcEstimationTest, FecLevelAndLossClassBoundaries) {
  struct Case {
    uint16_t q;  // smoothed loss 3q / 262144
    int level, loss_class;
  } cases[] = {
      {87, 0, 5},    {88, 0, 1},     // 0.000996 | 0.001007
      {2621, 0, 1},  {2622, 3, 0},   // 0.029995 | 0.030006
      {13107, 3, 0}, {13108, 2, 0},  // 0.149997 | 0.150009
      {21845, 2, 0}, {21846, 1, 0},  // 0.249996 | 0.250008
  };
  for (const Case& c : cases) {
    manager_->RemoveUser(kUser);
    Cycle(LossStats(c.q));
    EXPECT_EQ(manager_->GetFecRatioLevel(), c.level) << c.q;
    EXPECT_EQ(Turn().loss_class, c.loss_class) << c.q;
  }
}

TEST_F(BcEstimationTest, SmoothedLossWeights) {
  // Rising: 3/8 of the first report. Falling: 7/8 of the old value per report
  // of no loss, so 0.3 falls through 0.2625, 0.2297, ... 0.1539 to 0.1346:
  // level 1 for one more report, level 2 for four, then level 3.
  Cycle(LossStats(26215));  // 0.300007
  std::vector<int> levels = {manager_->GetFecRatioLevel()};
  for (int i = 0; i < 7; ++i) {
    Cycle(LossStats(0));
    levels.push_back(manager_->GetFecRatioLevel());
  }
  EXPECT_EQ(levels, std::vector<int>({1, 1, 2, 2, 2, 2, 3, 3}));
  // Rising again, from 0.1178 with a report of 0.22: 5/8 and 3/8 give 0.1561,
  // level 2 (3/4 and 1/4 would give 0.1434, level 3).
  Cycle(LossStats(7209));  // 0.220001
  EXPECT_EQ(manager_->GetFecRatioLevel(), 2);
}

TEST_F(BcEstimationTest, ProtectionNeedsSixtyFiveThousandBitsPerSecond) {
  // With level 3 three quarters of the target are sent: a target of 87 kbps
  // sends 65,250 bps and keeps the level, 86 kbps (64,500 bps) drops it.
  env_.dovn = true;  // a first estimate of 80
  struct Case {
    uint16_t indicated;
    uint32_t estimate;  // target 0.9 x estimate
    int level;
  } cases[] = {{0, 80 + 80 / 64 + 15, 0}, {97, 97, 3}};
  for (const Case& c : cases) {
    manager_->RemoveUser(kUser);
    ASSERT_EQ(Cycle(LossStats(5000)), 80u);  // smoothed loss 0.057
    EXPECT_EQ(Cycle(LossStats(5000, c.indicated)), c.estimate);
    EXPECT_EQ(manager_->GetFecRatioLevel(), c.level) << c.estimate;
  }
}

TEST_F(BcEstimationTest, GrowthStepsByDelayGrowth) {
  struct Case {
    int32_t g;         // delay growth over its minimum, ms
    uint32_t from, to;
  } cases[] = {
      {0, 504, 504 + 504 / 64 + 15},   // 526
      {19, 504, 526},
      {20, 508, 508 + 508 / 128 + 9},  // 520
      {29, 508, 520},
      {30, 508, 508 + 508 / 128 + 6},  // 517
      {49, 508, 517},
      {50, 508, 508},                  // strong congestion: no growth
  };
  for (const Case& c : cases) {
    manager_->RemoveUser(kUser);
    StartAt(c.from);
    EXPECT_EQ(Cycle(LossStats(0, 0, -c.g)), c.to) << "g " << c.g;
  }
}

TEST_F(BcEstimationTest, GrowthOnlyNearTheMinimumRoundTrip) {
  // The minimum round trip is 50 ms; a last round trip below 50 + 110 grows the
  // estimate, one of 160 ms (not yet congestion at an average of 160) keeps it.
  for (int rtt : {159, 160}) {
    manager_->RemoveUser(kUser);
    frame_ = 0;
    manager_->Reset();
    ASSERT_EQ(manager_->SetEncoderParameters(0, 320, 240, 30), 0);
    Frames(50);
    StartAt(504);
    Frames(rtt);
    EXPECT_EQ(Cycle(LossStats(0)), rtt == 159 ? 526u : 504u) << rtt;
  }
}

TEST_F(BcEstimationTest, DecreaseStepsUnderSevereAndModerateCongestion) {
  // From 508 kbps (where /16, /32, /64 and /128 each differ from their neighbours).
  struct Case {
    int base_rtt, rtt;  // the minimum, then the congested average round trip
    int32_t g;
    uint32_t to;
  } cases[] = {
      // Severe (average above 400 and 280 above the minimum).
      {50, 500, 201, 300},              // down to the indicated 300
      {50, 500, 200, 508 - 508 / 32},   // 493
      {50, 500, 151, 493},
      {50, 500, 150, 508 - 508 / 64},   // 501
      {50, 500, 101, 501},
      {50, 500, 100, 508},
      // Moderate (average above 200 and 180 above the minimum, above the
      // smoothed round trip), not severe.
      {50, 300, 251, 300},
      {50, 300, 250, 508 - 508 / 64},   // 501
      {50, 300, 201, 501},
      {50, 300, 200, 508 - 508 / 128},  // 505
      {50, 300, 101, 505},
      {50, 300, 100, 508},
      // Where each rule begins. Severe: above 400 over a minimum of 100 (401
      // severe, 400 moderate); above 150 + 280 (431 severe, 430 moderate);
      // above 3 x 50 + 240 over a minimum of 50 (391 severe, 390 moderate).
      // Moderate: above 100 + 180 (281 moderate, 280 neither).
      {100, 401, 160, 508 - 508 / 32},
      {100, 400, 160, 508 - 508 / 128},
      {150, 431, 160, 508 - 508 / 32},
      {150, 430, 160, 508 - 508 / 128},
      {50, 391, 160, 508 - 508 / 32},
      {50, 390, 160, 508 - 508 / 128},
      {100, 281, 160, 508 - 508 / 128},
      {100, 280, 160, 508},
  };
  for (const Case& c : cases) {
    manager_->RemoveUser(kUser);
    frame_ = 0;
    manager_->Reset();
    ASSERT_EQ(manager_->SetEncoderParameters(0, 320, 240, 30), 0);
    Frames(c.base_rtt);
    StartAt(508);
    Frames(c.rtt);
    EXPECT_EQ(Cycle(LossStats(0, 300, -c.g)), c.to)
        << "minimum " << c.base_rtt << ", average " << c.rtt << ", g " << c.g;
  }
}

// Pictures of fewer than 256 pixels still give a finite bad-picture threshold.
TEST_F(BcManagerTest, TinyPicturesKeepTheThresholdFinite) {
  manager_->SetEncoderParameters(0, 8, 8, 30);
  ASSERT_TRUE(Deliver(3, NetStats(0, 0)));
  Turn();
  for (uint32_t frame = 0; frame < 12; ++frame) {
    Encoded(frame, frame == 0 ? kKeyFrame : kDeltaFrame, frame == 0 ? 0 : 1);
    clock_.AdvanceTimeMilliseconds(100);
    ASSERT_TRUE(Deliver(3, Report(frame, {1})));
    Turn();
  }
  // 180 kbps over one 256-pixel unit is far above the frame rate, which caps it.
  EXPECT_DOUBLE_EQ(manager_->bad_picture_threshold(), 30.0);
}

TEST_F(BcManagerTest, ManagerSideReportWriter) {
  ASSERT_TRUE(Deliver(4, Message(kBcIntraRequest, {})));
  manager_->OnDecodingResult2(4, 10, false, 0);
  manager_->OnDecodingResult2(4, 11, false, -1);
  manager_->OnDecodingResult2(4, 13, true, 0);    // frame 12 never came
  manager_->OnDecodingResult2(4, 200, false, 0);  // a jump restarts the history
  auto reports = sender_.OfKind(kBcPictureReport);
  ASSERT_EQ(reports.size(), 5u);
  struct Expect {
    uint8_t count;
    uint32_t start;
    std::vector<uint8_t> bits;
  } expected[] = {
      {1, 10, {0x80}},        // 1, history 0000000
      {1, 11, {0x40}},        // 0, history 1000000
      {2, 12, {0x50, 0x00}},  // 0 1, history 0100000 (frame 11 bad, 10 good)
      {2, 12, {0x50, 0x00}},  // the key frame's second copy
      {1, 200, {0x80}},
  };
  for (size_t i = 0; i < reports.size(); ++i) {
    BackChannelMessage m;
    ASSERT_EQ(GetBcMessage(reports[i].data(), reports[i].size(), &m), 0);
    EXPECT_EQ(m.payload[0], expected[i].count) << i;
    EXPECT_EQ(GetBe32(&m.payload[1]), expected[i].start) << i;
    EXPECT_EQ(std::vector<uint8_t>(m.payload.begin() + 5, m.payload.end()), expected[i].bits) << i;
  }
  EXPECT_EQ(BcManager::maxSendBr2MaxBw(0, 450, 1, true, 0), 555u);
  EXPECT_EQ(BcManager::maxBw2MaxSendBr(1000, 1, true, 20), 830u);
  EXPECT_EQ(BcManager::maxBw2MaxSendBr(10, 1, true, 0), 0u);
}

// Receiver and sender joined by the back channel: the receiver's picture
// report for frame 2 is lost and the next report's history repairs it.
TEST(BcLoopTest, LostReportRepairedByHistory) {
  SimulatedClock clock(1000000000);
  BcManager sender_side(nullptr, 1, &clock);
  RecordingSender channel(&sender_side);
  BcManager receiver_side(nullptr, 2, &clock);
  receiver_side.SetSender(&channel);
  FrameSink sink;
  FecDecoder decoder(1, false, &clock, false);
  decoder.SetBcManager(&receiver_side);
  decoder.RegisterDecodeCallBack(&sink);
  receiver_side.SetDecoderStatusHandler(1, &decoder);

  sender_side.SetEncoderParameters(0, 320, 240, 30);
  std::set<int> confirmed;
  for (uint32_t frame = 0; frame < 5; ++frame) {
    sender_side.Process(kDeltaFrame);
    BcManager::EncodeParameters p;
    sender_side.GetEncoderParameters(0, p);
    BcManager::EncodeResult r;
    r.frame_index = frame;
    r.frame_type = frame == 0 ? kKeyFrame : kDeltaFrame;
    r.connected = p.connected;  // the encoder references a confirmed picture once it may
    sender_side.OnEncoderStatus(0, r);
    test::EncodedFrame f = MakeFrame(frame, 2000, 3, frame * 10, 90000 + frame * 3000);
    for (auto& packet : f.packets) {
      decoder.Decode(packet.data(), static_cast<int>(packet.size()), frame == 0);
    }
    decoder.ProcessDecode();
    ASSERT_EQ(sink.frames().size(), frame + 1);
    if (frame == 2) channel.DropNext(1);
    if (frame != 0) receiver_side.OnDecodingResult(1, false, 0);  // the key frame reported itself
    sender_side.Process(kDeltaFrame);
    sender_side.GetEncoderParameters(0, p);
    for (int i = 0; i < p.good_picture_count; ++i) confirmed.insert(p.good_pictures[i]);
    if (frame == 2) {
      EXPECT_EQ(confirmed.count(2), 0u);
    }
    clock.AdvanceTimeMilliseconds(33);
  }
  EXPECT_EQ(confirmed, std::set<int>({0, 1, 2, 3, 4}));
  EXPECT_TRUE(sender_side.connected());
}

// A full loop on real threads: the encode thread drives the sender's manager
// and feeds the packets to the receiver's decoder, whose decode thread hands the
// frames over and sends the picture reports back into the sender's manager.
class ReportingSink : public FrameSink {
 public:
  explicit ReportingSink(BcManager* manager) : manager_(manager) {}
  int32_t OnReceivedPayloadData(uint32_t uid, const uint8_t* data, size_t size,
                                const TavixRtcRTPHeader* header, bool low_stream) override {
    manager_->OnDecodingResult(uid, false, 0);  // as the video decoder does
    return FrameSink::OnReceivedPayloadData(uid, data, size, header, low_stream);
  }

 private:
  BcManager* manager_;
};

TEST(BcLoopTest, EncodeAndDecodeThreadsShareTheManagers) {
  BcManager sender_side(nullptr, 1);
  RecordingSender channel(&sender_side);
  BcManager receiver_side(nullptr, 2);
  receiver_side.SetSender(&channel);
  ReportingSink sink(&receiver_side);
  FecDecoder decoder(1, false);
  decoder.SetBcManager(&receiver_side);
  decoder.RegisterDecodeCallBack(&sink);
  receiver_side.SetDecoderStatusHandler(1, &decoder);
  FecEncoder encoder(&sender_side);

  constexpr uint32_t kFrames = 120;
  std::vector<std::vector<uint8_t>> payloads;
  std::thread encode_thread([&] {
    std::mt19937 rng(3);
    sender_side.SetEncoderParameters(0, 320, 240, 30);
    uint8_t packet[kFecPacketBufferSize];
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
      sender_side.Process(kDeltaFrame);
      BcManager::EncodeParameters p;
      sender_side.GetEncoderParameters(0, p);
      std::vector<uint8_t> payload(500 + rng() % 8000);
      for (auto& v : payload) v = rng() & 0xFF;
      int k = 0;
      const int count = encoder.Encode(payload.data(), payload.size(), frame * 3000, &k, frame,
                                       sender_side.GetFecRatioLevel());
      payloads.push_back(payload);
      BcManager::EncodeResult r;
      r.frame_index = frame;
      r.frame_type = p.frame_type == kKeyFrame ? kKeyFrame : kDeltaFrame;
      r.connected = p.connected;
      sender_side.OnEncoderStatus(0, r);
      for (int i = 0; i < count; ++i) {
        if (i == k - 1 && count > k) continue;  // one data packet lost where parity covers it
        const int len = encoder.GetPacket(packet, i);
        decoder.Decode(packet, len, r.frame_type == kKeyFrame);
      }
    }
  });
  encode_thread.join();
  ASSERT_TRUE(sink.WaitFor(kFrames));
  auto got = sink.frames();
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  for (uint32_t i = 0; i < kFrames; ++i)
    EXPECT_TRUE(test::SameFrame(got[i].data, payloads[i])) << i;
  sender_side.Process(kDeltaFrame);
  EXPECT_TRUE(sender_side.connected());
  EXPECT_TRUE(decoder.StopDecodeThread());
}

}  // namespace
}  // namespace TavixRTC
