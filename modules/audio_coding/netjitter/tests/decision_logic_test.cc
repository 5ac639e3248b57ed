// Decisions of the normal and fax rules on real buffers, with the delay
// target and the filtered level held where each case needs them.
#include "modules/audio_coding/netjitter/decision_logic.h"

#include <memory>

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/buffer_level_filter.h"
#include "modules/audio_coding/netjitter/decoder_database.h"
#include "modules/audio_coding/netjitter/delay_manager.h"
#include "modules/audio_coding/netjitter/netjitter_context.h"
#include "modules/audio_coding/netjitter/packet_buffer.h"

namespace TavixRTC {
namespace {

// Asks DecisionLogic for one operation at a time and compares its choice. The fixture joins a real
// packet buffer, decoder database and sync buffer to two subclasses that pin the delay target and
// the filtered level, so a decision rests on numbers the test wrote. Decide() passes in the next
// packet's header, or null, and the mode played before. The logic keeps its hold-off, expand
// count, noise count and comfort-noise state between calls, so their order matters, and Make()
// starts afresh. The tests at the end use the real BufferLevelFilter.
constexpr int kRate = 16000;
constexpr int kOutput = 160;  // 10 ms
constexpr int kFrame = 320;   // 20 ms
constexpr uint8_t kSpeechPt = 96;
constexpr uint8_t kCngPt = 98;
constexpr uint32_t kEnd = 48000;

class HeldDelayManager : public DelayManager {
 public:
  explicit HeldDelayManager(DelayPeakDetector* d) : DelayManager(300, d) {}
  int TargetLevel() const override { return target_q8; }
  void BufferLimits(int* lower, int* higher) const override {
    *lower = target_q8;
    *higher = target_q8 + 256;  // 20 ms packets
  }
  int target_q8 = 256;
};

class HeldLevel : public BufferLevelFilter {
 public:
  // A decision also updates the filter; with an empty body the level stays where the test put it.
  void Update(int, int, int) override {}
  int filtered_current_level() const override { return level_q8; }
  int level_q8 = 0;
};

class DecisionLogicTest : public ::testing::Test {
 protected:
  DecisionLogicTest()
      : db_(nullptr), buffer_(300), dm_(&detector_), context_(kRate, &db_, 2, nullptr) {
    EXPECT_EQ(0, db_.RegisterPayload(kSpeechPt, kDecoderPCM16Bwb));
    EXPECT_EQ(0, db_.RegisterPayload(kCngPt, kDecoderCNGwb));
    context_.sync_buffer()->set_end_timestamp(kEnd);
    Make(kPlayoutOn);
  }
  // Successive logics share the database, delay manager and level, while their own counters and
  // comfort-noise state start over. This is a void method because ASSERT_TRUE returns from the
  // function it stands in and cannot be used in a constructor.
  void Make(NetJitterPlayoutMode mode) {
    logic_.reset(DecisionLogic::Create(kRate, kOutput, mode, &db_, buffer_, &dm_, &level_));
    ASSERT_TRUE(logic_);
    logic_->set_packet_length_samples(kFrame);
  }
  Operations Decide(const RTPHeader* header, Modes prev, bool play_dtmf = false) {
    bool reset = false;
    return logic_->GetDecision(*context_.sync_buffer(), *context_.expand(), kFrame, header, prev,
                               play_dtmf, &reset);
  }
  // A negative offset works through unsigned wrap-around: -20 ms is -320 samples, which gives
  // 48000 - 320 = 47680.
  RTPHeader Header(int ms_ahead, uint8_t pt = kSpeechPt) {
    RTPHeader h;
    h.payloadType = pt;
    h.timestamp = kEnd + static_cast<uint32_t>(ms_ahead * (kRate / 1000));
    return h;
  }

  DecoderDatabase db_;
  PacketBuffer buffer_;
  DelayPeakDetector detector_;
  HeldDelayManager dm_;
  HeldLevel level_;
  NetJitterContext context_;
  // Declared last, so it is destroyed first, while the objects it points to still exist.
  std::unique_ptr<DecisionLogic> logic_;
};

TEST_F(DecisionLogicTest, CreateByPlayoutMode) {
  // The caller owns what Create() returns. Creating a logic also sets the streaming flag of the
  // shared delay manager: on for kPlayoutStreaming, off again for kPlayoutOff.
  DecisionLogic* normal = DecisionLogic::Create(kRate, kOutput, kPlayoutStreaming, &db_, buffer_,
                                                &dm_, &level_);
  ASSERT_TRUE(normal);
  EXPECT_TRUE(dynamic_cast<DecisionLogicNormal*>(normal));
  EXPECT_TRUE(dm_.streaming_mode());
  delete normal;
  DecisionLogic* fax =
      DecisionLogic::Create(kRate, kOutput, kPlayoutOff, &db_, buffer_, &dm_, &level_);
  ASSERT_TRUE(fax);
  EXPECT_TRUE(dynamic_cast<DecisionLogicFax*>(fax));
  EXPECT_FALSE(dm_.streaming_mode());
  delete fax;
  EXPECT_EQ(nullptr, DecisionLogic::Create(kRate, kOutput, static_cast<NetJitterPlayoutMode>(4),
                                           &db_, buffer_, &dm_, &level_));
}

TEST_F(DecisionLogicTest, AccelerateOnceHoldOffRunsOut) {
  dm_.target_q8 = 512;     // limits 512 and 768
  level_.level_q8 = 1280;  // 5 packets, below 4 x 768
  const RTPHeader h = Header(0);
  // The level is over the upper limit of 768 from the start, yet the hold-off keeps the first five
  // decisions at normal play.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(kNormal, Decide(&h, kModeNormal)) << i;
  }
  EXPECT_EQ(1, logic_->timescale_hold_off());  // the sixth decision brings it to 0
  EXPECT_EQ(kAccelerate, Decide(&h, kModeNormal));
  // Far above the window the hold-off does not matter.
  logic_->SoftReset();
  // 3072, or 12 packets. Reaching the bound is enough, so the comparison includes equality.
  level_.level_q8 = 4 * 768;
  EXPECT_EQ(kAccelerate, Decide(&h, kModeNormal));
  // After concealment the packet is just played.
  EXPECT_EQ(kNormal, Decide(&h, kModeExpand));
}

TEST_F(DecisionLogicTest, PreemptiveExpandBelowTarget) {
  dm_.target_q8 = 256;
  level_.level_q8 = 128;
  const RTPHeader h = Header(0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kNormal, Decide(&h, kModeNormal));
  EXPECT_EQ(kPreemptiveExpand, Decide(&h, kModeNormal));
  EXPECT_EQ(kNormal, Decide(&h, kModeNormal, /*play_dtmf=*/true));
}

TEST_F(DecisionLogicTest, ExpandUntilPacketDueOrWaitedTooLong) {
  dm_.target_q8 = 256;
  level_.level_q8 = 0;
  const RTPHeader h = Header(60);
  logic_->ExpandDecision(kExpand);
  logic_->ExpandDecision(kExpand);
  EXPECT_EQ(kExpand, Decide(&h, kModeExpand));
  EXPECT_EQ(kDtmf, Decide(&h, kModeExpand, true));
  for (int i = 0; i < 8; ++i) logic_->ExpandDecision(kExpand);
  // Ten expands make 1600 samples, past the 960 by which the packet was ahead, so the wait ends in
  // a merge.
  EXPECT_EQ(10, logic_->num_consecutive_expands());
  EXPECT_EQ(kMerge, Decide(&h, kModeExpand));
  // A full buffer stops waiting too.
  logic_->ExpandDecision(kNormal);
  // The normal decision ended the run of expands. One expand covers 160 of 960 samples, so it is
  // the level, one step over the target of 256, that ends the wait.
  logic_->ExpandDecision(kExpand);
  level_.level_q8 = 257;
  EXPECT_EQ(kMerge, Decide(&h, kModeExpand));
}

TEST_F(DecisionLogicTest, FuturePacketAfterNormalPlayExpands) {
  const RTPHeader h = Header(20);
  EXPECT_EQ(kExpand, Decide(&h, kModeNormal));
  EXPECT_EQ(kDtmf, Decide(&h, kModeNormal, true));
}

TEST_F(DecisionLogicTest, ComfortNoisePacketInTheFuture) {
  const RTPHeader h = Header(30, kCngPt);
  EXPECT_EQ(kRfc3389CngNoPacket, Decide(&h, kModeRfc3389Cng));
  // A fresh logic keeps the comfort-noise state of the decision above from carrying over. After
  // normal play the same early packet gives an expand instead of noise.
  Make(kPlayoutOn);
  EXPECT_EQ(kExpand, Decide(&h, kModeNormal));
  const RTPHeader now = Header(0, kCngPt);
  EXPECT_EQ(kRfc3389Cng, Decide(&now, kModeNormal));
}

TEST_F(DecisionLogicTest, NoPacketFollowsComfortNoiseState) {
  EXPECT_EQ(kExpand, Decide(nullptr, kModeNormal));
  EXPECT_EQ(kDtmf, Decide(nullptr, kModeNormal, true));
  EXPECT_EQ(kRfc3389CngNoPacket, Decide(nullptr, kModeRfc3389Cng));
  // The expand and DTMF decisions added nothing; the one after comfort noise counted one block of
  // 160 samples.
  EXPECT_EQ(kOutput, logic_->generated_noise_samples());
  Make(kPlayoutOn);
  EXPECT_EQ(kCodecInternalCng, Decide(nullptr, kModeCodecInternalCng));
}

TEST_F(DecisionLogicTest, ErrorModeAndOldPacket) {
  const RTPHeader h = Header(20);
  EXPECT_EQ(kUndefined, Decide(&h, kModeError));
  EXPECT_EQ(kExpand, Decide(nullptr, kModeError));
  const RTPHeader old = Header(-20);
  EXPECT_EQ(kUndefined, Decide(&old, kModeNormal));
}

TEST_F(DecisionLogicTest, ManyExpandsAskForDecoderReset) {
  // 101 blocks of 10 ms are just over a second of concealment. The packet is then played although
  // it is 20 ms ahead, and the caller is told to reset the decoder.
  for (int i = 0; i < 101; ++i) logic_->ExpandDecision(kExpand);
  const RTPHeader h = Header(20);
  bool reset = false;
  EXPECT_EQ(kNormal, logic_->GetDecision(*context_.sync_buffer(), *context_.expand(), kFrame,
                                         &h, kModeExpand, false, &reset));
  EXPECT_TRUE(reset);
}

TEST_F(DecisionLogicTest, AfterComfortNoiseSpeechWaitsUntilDue) {
  dm_.target_q8 = 256;  // optimum 320 samples
  // 640 samples ahead. Each call counts its own block before comparing, so 160, 320 and 480 fall
  // short and the fourth call reaches 640.
  const RTPHeader h = Header(40);
  EXPECT_EQ(kRfc3389CngNoPacket, Decide(&h, kModeRfc3389Cng));
  // Each comfort-noise block moves the timeline 10 ms; at 40 ms it plays.
  EXPECT_EQ(kRfc3389CngNoPacket, Decide(&h, kModeRfc3389Cng));
  EXPECT_EQ(kRfc3389CngNoPacket, Decide(&h, kModeRfc3389Cng));
  EXPECT_EQ(kNormal, Decide(&h, kModeRfc3389Cng));
  Make(kPlayoutOn);
  EXPECT_EQ(kCodecInternalCng, Decide(&h, kModeCodecInternalCng));
}

TEST_F(DecisionLogicTest, DtxRulesJumpTheComfortNoiseTimeline) {
  dm_.target_q8 = 256;  // optimum 320 samples
  logic_->set_dtx_rules(DecisionLogic::kDtxRulesOn);
  const RTPHeader h = Header(100);  // 1600 samples ahead
  EXPECT_EQ(kRfc3389CngNoPacket, Decide(&h, kModeRfc3389Cng));
  // diff = -1600 + 160; -(diff + 320) = 1120 > 80: the timeline jumps 1120.
  EXPECT_EQ(160 + 1120, logic_->generated_noise_samples());
}

TEST_F(DecisionLogicTest, FaxRules) {
  Make(kPlayoutFax);
  EXPECT_EQ(kAudioRepetition, Decide(nullptr, kModeNormal));
  const RTPHeader ahead = Header(40);
  EXPECT_EQ(kAudioRepetitionIncreaseTimestamp, Decide(&ahead, kModeNormal));
  const RTPHeader due = Header(0);
  EXPECT_EQ(kNormal, Decide(&due, kModeNormal));
  // Unlike the normal rules, which expand here, the fax rules go to noise without a packet even
  // after normal play.
  const RTPHeader cng_ahead = Header(40, kCngPt);
  EXPECT_EQ(kRfc3389CngNoPacket, Decide(&cng_ahead, kModeNormal));
  const RTPHeader cng_due = Header(0, kCngPt);
  EXPECT_EQ(kRfc3389Cng, Decide(&cng_due, kModeNormal));
  Make(kPlayoutOff);
  EXPECT_EQ(kAlternativePlc, Decide(nullptr, kModeNormal));
  EXPECT_EQ(kAlternativePlcIncreaseTimestamp, Decide(&ahead, kModeNormal));
  logic_->set_cng_state(DecisionLogic::kCngInternalOn);
  EXPECT_EQ(kCodecInternalCng, Decide(&ahead, kModeNormal));
}

TEST(BufferLevelFilterTest, FactorsAndSmoothing) {
  BufferLevelFilter f;
  EXPECT_EQ(253, f.level_factor());
  const int cases[][2] = {{0, 251}, {1, 251}, {2, 252}, {3, 252}, {4, 253}, {7, 253}, {8, 254}};
  for (const auto& c : cases) {
    f.SetTargetBufferLevel(c[0]);
    EXPECT_EQ(c[1], f.level_factor()) << c[0];
  }
  f.SetTargetBufferLevel(3);
  f.Update(4, 0, 320);
  // The new level is old x factor / 256 + packets x (256 - factor). With factor 252 the first
  // update gives 0 + 4 x 4 = 16, the second 15 + 16 = 31.
  EXPECT_EQ(4 * 4, f.filtered_current_level());
  f.Update(4, 0, 320);
  EXPECT_EQ(((252 * 16) >> 8) + 16, f.filtered_current_level());
  // Stretched samples come off the level, not below 0.
  f.Update(0, 3200, 320);
  // 3200 samples are 10 packets, or 2560 in level units, far more than the 31 reached before.
  EXPECT_EQ(0, f.filtered_current_level());
  f.inc_filtered_current_level(300);
  EXPECT_EQ(300, f.filtered_current_level());
  f.Reset();
  EXPECT_EQ(0, f.filtered_current_level());
  EXPECT_EQ(253, f.level_factor());
}

TEST(BufferLevelFilterTest, LevelSaturates) {
  BufferLevelFilter f;
  f.SetTargetBufferLevel(0);
  // At factor 251 the new value weighs 5, and 5 x (2^31 - 1) does not fit an int.
  for (int i = 0; i < 3; ++i) f.Update(0x7FFFFFFF, 0, 0);
  EXPECT_EQ(0x7FFFFFFF, f.filtered_current_level());
  f.inc_filtered_current_level(0x7FFFFFFF);
  EXPECT_EQ(0x7FFFFFFF, f.filtered_current_level());
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST(DecisionLogicDtxTest, StalePositionCannotInflateTheLevel) {
  DecoderDatabase db(nullptr);
  ASSERT_EQ(0, db.RegisterPayload(kSpeechPt, kDecoderPCM16Bwb));
  PacketBuffer buffer(10);
  DelayPeakDetector detector;
  DelayManager dm(10, &detector);
  BufferLevelFilter level;
  NetJitterContext context(kRate, &db, 2, nullptr);
  std::unique_ptr<DecisionLogic> logic(
      DecisionLogic::Create(kRate, kOutput, kPlayoutOn, &db, buffer, &dm, &level));
  logic->set_packet_length_samples(kFrame);
  logic->set_dtx_rules(DecisionLogic::kDtxRulesOn);
  Packet* packet = new Packet;
  packet->header.payloadType = kSpeechPt;
  // The offset is below 2^31, so the packet counts as ahead of position 1000. Taken as buffered
  // audio, the gap would be about 6.7 million packets of 320 samples.
  packet->header.timestamp = 1000u + 0x7FFF0000u;  // just ahead, modulo 2^32
  packet->payload = new uint8_t[640]();
  packet->payload_length = 640;
  ASSERT_EQ(PacketBuffer::kOK, buffer.InsertPacket(packet));
  logic->set_prev_output_position(1000);
  context.sync_buffer()->set_end_timestamp(1000);
  bool reset = false;
  logic->GetDecision(*context.sync_buffer(), *context.expand(), kFrame,
                     buffer.NextRtpHeader(), kModeNormal, false, &reset);
  // At most the buffer's capacity of packets, not 2^31 samples' worth.
  EXPECT_LE(level.filtered_current_level(), 10 * 256);
  // One packet is buffered, so the bound must not be met by a level of zero.
  EXPECT_GT(level.filtered_current_level(), 0);
}

}  // namespace
}  // namespace TavixRTC
