// The jitter buffer through its interface: insertion rules, the output block,
// settings and queries, on real decoders and a simulated clock.
#include "modules/audio_coding/netjitter/netjitter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/decoder_database.h"
#include "modules/audio_coding/netjitter/netjitter_impl.h"
#include "modules/audio_coding/netjitter/tests/netjitter_test_util.h"
#include "modules/audio_coding/netjitter/timestamp_scaler.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "speech_codecs/opus/opus_interface.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace {

// The fixture builds a jitter buffer on a simulated clock and registers four payload types; tests
// then push RTP packets in, pull 10 ms blocks out with Play and compare return codes, statistics
// and internal state read through the accessors ending in _for_test. Two Play calls use up one 20
// ms frame, so a loop of one insert and two plays is a stream that arrives just in time. Decoders
// written here replace the real ones where a test needs odd output sizes. Time stands still unless
// a test advances the clock itself.
constexpr uint8_t kL16 = 96;
constexpr uint8_t kCng = 98;
constexpr uint8_t kG722 = 9;
constexpr uint8_t kAvt = 106;
constexpr int kRate = 16000;
constexpr int kFrame = 320;   // 20 ms at 16 kHz
constexpr int kBlock = 160;   // 10 ms

// Big-endian L16 of a 500 Hz tone, |samples| long starting at |offset|.
std::vector<uint8_t> L16Payload(int samples, uint32_t offset) {
  std::vector<uint8_t> p(static_cast<size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    // The phase follows the timestamp, so frames whose timestamps lie 320 apart join without a
    // step in the tone; 500 Hz at 16 kHz repeats every 32 samples.
    const int16_t v = static_cast<int16_t>(
        8000 * std::sin(2 * 3.14159265 * 500 * (offset + static_cast<uint32_t>(i)) / kRate));
    // The shift is done on the unsigned value, so a negative sample gives its plain two's
    // complement bytes: -8000 is 0xE0C0 and goes out as E0, C0.
    p[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    p[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  return p;
}

// Packets share one SSRC unless a test names another, which matters because a changed SSRC makes
// the buffer flush.
TavixRtcRTPHeader Header(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc = 0x1234) {
  return test::RtpHeader(pt, seq, ts, ssrc);
}

// Google Test builds a new fixture for each test, so no buffer state passes from one test to the
// next; within a test, Make starts over.
class NetJitterTest : public ::testing::Test {
 protected:
  // The setup sits in Make because the ASSERT macros return from the enclosing function, which a
  // constructor does not allow.
  NetJitterTest() : clock_(1000000) { Make(kRate); }
  // Replaces the buffer under test and loses all it held, registrations beyond these four
  // included. Tests call it again to change the rate, to get a fresh state or to bring a media
  // context into force.
  void Make(int rate) {
    NetJitter::Config config;
    config.sample_rate_hz = rate;
    config.clock = &clock_;
    // Null unless a test filled media_context_ before calling Make.
    config.media_context = media_context_.get();
    // Create returns the interface; the cast to the implementation is what gives the tests the
    // accessors ending in _for_test.
    nj_.reset(static_cast<NetJitterImpl*>(NetJitter::Create(config)));
    ASSERT_TRUE(nj_);
    ASSERT_EQ(0, nj_->RegisterPayloadType(kDecoderPCM16Bwb, kL16));
    ASSERT_EQ(0, nj_->RegisterPayloadType(kDecoderCNGwb, kCng));
    ASSERT_EQ(0, nj_->RegisterPayloadType(kDecoderG722, kG722));
    ASSERT_EQ(0, nj_->RegisterPayloadType(kDecoderAVT, kAvt));
  }
  // Builds one 20 ms tone frame whose content depends on the timestamp alone, and passes that
  // timestamp as the last argument as well. The result is InsertPacket's own: 0 for accepted, 1
  // for accepted but late, -1 for refused.
  int InsertL16(uint16_t seq, uint32_t ts, uint32_t ssrc = 0x1234, uint8_t pt = kL16) {
    const std::vector<uint8_t> p = L16Payload(kFrame, ts);
    return nj_->InsertPacket(Header(pt, seq, ts, ssrc), p.data(), static_cast<int>(p.size()), ts);
  }
  // Pulls one block into out_, overwriting the one before, and returns GetAudio's code unchecked
  // so that tests can expect a failure. Either pointer may be null when the caller does not need
  // the value.
  int Play(NetJitterOutputType* type = nullptr, int* samples = nullptr) {
    int spc = 0, channels = 0;
    NetJitterOutputType t = kOutputNormal;
    const int r = nj_->GetAudio(out_.size(), out_.data(), &spc, &channels, &t);
    if (type) *type = t;
    if (samples) *samples = spc;
    return r;
  }
  // Counts the main packet buffer. Low-bit-rate frames and DTMF events are held elsewhere and do
  // not show up here.
  int NumPackets() {
    int n = 0, max = 0;
    nj_->PacketBufferStatistics(&n, &max);
    return n;
  }
  NetJitterNetworkStatistics Stats() {
    NetJitterNetworkStatistics s;
    EXPECT_EQ(0, nj_->NetworkStatistics(&s));
    return s;
  }

  // The clock and the two context members come before nj_ because members are destroyed in reverse
  // order: the buffer goes first, while what its configuration points to still exists.
  SimulatedClock clock_;
  std::unique_ptr<tavix::media::MediaEngineParameterCollection> parameters_;
  std::unique_ptr<tavix::media::MediaEngineContext> media_context_;
  std::unique_ptr<NetJitterImpl> nj_;
  std::vector<int16_t> out_ = std::vector<int16_t>(5760 * 2, 0x7777);
};

// 44100 is not a rate the buffer runs at, so it falls back to 8000 Hz and a 10 ms block has 80
// samples.
TEST_F(NetJitterTest, UnsupportedRateRunsAtEightKilohertz) {
  Make(44100);
  EXPECT_EQ(8000, nj_->fs_hz_for_test());
  int samples = 0;
  EXPECT_EQ(0, Play(nullptr, &samples));
  EXPECT_EQ(80, samples);
}

TEST_F(NetJitterTest, EmptyBufferPlaysConcealment) {
  NetJitterOutputType type = kOutputNormal;
  int samples = 0;
  ASSERT_EQ(0, Play(&type, &samples));
  EXPECT_EQ(kBlock, samples);
  EXPECT_TRUE(type == kOutputPLC || type == kOutputPLCtoCNG) << type;
  uint32_t ts = 0;
  EXPECT_FALSE(nj_->GetPlayoutTimestamp(&ts));
  uint32_t hi = 0, lo = 0;
  EXPECT_EQ(-1, nj_->GetMaxMinSeqNumber(&hi, &lo));
  // Both variables started at 0, so the all-ones values show that the call writes its outputs even
  // when it returns -1.
  EXPECT_EQ(0xFFFFFFFFu, hi);
  EXPECT_EQ(0xFFFFFFFFu, lo);
}

// The dropped copy returns 0 just like an accepted frame, so the packet count and the
// accepted_frames figure are what tell the two apart.
TEST_F(NetJitterTest, DuplicateFrameDroppedAndCounted) {
  EXPECT_EQ(0, InsertL16(1, 1000));
  EXPECT_EQ(0, InsertL16(1, 1000));
  EXPECT_EQ(1, NumPackets());
  EXPECT_EQ(1, Stats().accepted_frames);
}

// Timestamps 512 frames apart share one slot of the duplicate table: 1000 / 320 is frame 3, and
// 512 frames later is frame 515. The later frame takes the slot over, so the earlier timestamp is
// no longer remembered.
TEST_F(NetJitterTest, SharedDuplicateSlotIsOverwritten) {
  EXPECT_EQ(0, InsertL16(1, 1000));
  EXPECT_EQ(0, InsertL16(2, 1000 + 512 * kFrame));
  EXPECT_EQ(2, NumPackets());
  EXPECT_EQ(0, InsertL16(3, 1000));  // the slot now holds the second: accepted
  EXPECT_EQ(3, Stats().accepted_frames);
}

// Same sequence number and timestamp, other SSRC: both frames are accepted, yet one packet remains
// because the change of stream flushed the first.
TEST_F(NetJitterTest, NewStreamIsNotADuplicateOfTheOld) {
  EXPECT_EQ(0, InsertL16(1, 1000, 0x1111));
  EXPECT_EQ(0, InsertL16(1, 1000, 0x2222));
  EXPECT_EQ(1, NumPackets());
  EXPECT_EQ(2, Stats().accepted_frames);
}

TEST_F(NetJitterTest, EmptyPayloads) {
  ASSERT_EQ(0, InsertL16(1, 1000));
  // Payload type 120 with nothing: an empty comfort-noise packet at 16 kHz.
  const uint8_t byte = 0x55;
  // Type 120 is not registered here. With a length of 0 the packet is still taken and stored under
  // the wideband noise type 98, as its header shows below.
  EXPECT_EQ(0, nj_->InsertPacket(Header(120, 2, 1000 + kFrame), &byte, 0, 0));
  EXPECT_EQ(2, NumPackets());
  const RTPHeader* last = nj_->packet_buffer_for_test().LastRtpHeader();
  ASSERT_TRUE(last);
  EXPECT_EQ(kCng, last->payloadType);
}

// Three refusals with their error codes: a negative length, one byte above the maximum, and a null
// pointer with a length of 4. None of them may leave a packet behind.
TEST_F(NetJitterTest, LengthOutsideLimitsRefused) {
  const uint8_t byte = 0;
  EXPECT_EQ(-1, nj_->InsertPacket(Header(kL16, 1, 0), &byte, -1, 0));
  EXPECT_EQ(NetJitter::kOtherError, nj_->LastError());
  std::vector<uint8_t> big(AudioDecoder::kMaxPayloadBytes + 1, 0);
  EXPECT_EQ(-1, nj_->InsertPacket(Header(kL16, 1, 0), big.data(), static_cast<int>(big.size()), 0));
  EXPECT_EQ(NetJitter::kOtherError, nj_->LastError());
  EXPECT_EQ(-1, nj_->InsertPacket(Header(kL16, 1, 0), nullptr, 4, 0));
  EXPECT_EQ(NetJitter::kInvalidPointer, nj_->LastError());
  EXPECT_EQ(0, NumPackets());
}

TEST_F(NetJitterTest, UnknownPayloadType) {
  const std::vector<uint8_t> p = L16Payload(kFrame, 0);
  EXPECT_EQ(-1, nj_->InsertPacket(Header(77, 1, 0), p.data(), static_cast<int>(p.size()), 0));
  EXPECT_EQ(NetJitter::kUnknownRtpPayloadType, nj_->LastError());
}

TEST_F(NetJitterTest, LowBitRateFrames) {
  // The top bit of the payload type marks a low-bit-rate frame. It is stripped before storing, so
  // the header kept below reads 84.
  const uint8_t lbr = 0x80 | 84;
  const uint8_t payload[4] = {1, 2, 3, 4};
  // Before the first normal packet such a frame is accepted with 0 but not kept; the same kind of
  // frame is stored once a normal packet has come.
  EXPECT_EQ(0, nj_->InsertPacket(Header(lbr, 1, 1000), payload, 4, 0));
  EXPECT_EQ(0u, nj_->lbr_stream_for_test().NumPackets());
  ASSERT_EQ(0, InsertL16(2, 2000));
  EXPECT_EQ(0, nj_->InsertPacket(Header(lbr, 3, 2000 + kFrame), payload, 4, 0));
  ASSERT_EQ(1u, nj_->lbr_stream_for_test().NumPackets());
  EXPECT_EQ(84, nj_->lbr_stream_for_test().NextRtpHeader()->payloadType);
  EXPECT_EQ(1, NumPackets());
}

// Frame 2 arrives as a low-bit-rate copy, once with the normal frame missing and once with it
// present. Both runs must decode exactly three frames: the copy fills the gap in the first and is
// thrown away in the second.
TEST_F(NetJitterTest, LowBitRateCopyFillsAGapOnlyWhenMissing) {
  for (bool normal_present : {false, true}) {
    Make(kRate);
    ASSERT_EQ(0, InsertL16(1, 0));
    if (normal_present) {
      ASSERT_EQ(0, InsertL16(2, kFrame));
    }
    const std::vector<uint8_t> p = L16Payload(kFrame, kFrame);
    ASSERT_EQ(0, nj_->InsertPacket(Header(0x80 | kL16, 2, kFrame), p.data(),
                                   static_cast<int>(p.size()), 0));
    ASSERT_EQ(0, InsertL16(3, 2 * kFrame));
    // Three frames are six blocks; two more carry the playout past the copy's timestamp, so the
    // side stream must be empty by then.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(0, Play());
    EXPECT_EQ(0u, nj_->lbr_stream_for_test().NumPackets()) << normal_present;
    EXPECT_EQ(3, Stats().decoded_frames) << normal_present;
  }
}

// A sync packet needs a stream to belong to: it is refused as the first packet, with a
// comfort-noise payload type, and under an SSRC other than the current one. The accepted one
// counts as a packet in the buffer.
TEST_F(NetJitterTest, SyncPacketFirstIsRefused) {
  EXPECT_EQ(-1, nj_->InsertSyncPacket(Header(kL16, 1, 0), 0));
  EXPECT_EQ(NetJitter::kSyncPacketNotAccepted, nj_->LastError());
  ASSERT_EQ(0, InsertL16(1, 0));
  EXPECT_EQ(0, nj_->InsertSyncPacket(Header(kL16, 2, kFrame), 0));
  EXPECT_EQ(-1, nj_->InsertSyncPacket(Header(kCng, 3, 2 * kFrame), 0));
  EXPECT_EQ(-1, nj_->InsertSyncPacket(Header(kL16, 3, 2 * kFrame, 0x999), 0));
  EXPECT_EQ(2, NumPackets());
}

TEST_F(NetJitterTest, NewSsrcFlushesBuffers) {
  ASSERT_EQ(0, InsertL16(1, 0));
  ASSERT_EQ(0, InsertL16(2, kFrame));
  const uint8_t lbr_payload[2] = {1, 2};
  ASSERT_EQ(0, nj_->InsertPacket(Header(0x80 | kL16, 3, 2 * kFrame), lbr_payload, 2, 0));
  // A telephone event payload: event 5, volume 10 with the end bit clear, and a duration of 0 *
  // 256 + 160 = 160.
  const uint8_t dtmf[4] = {5, 10, 0, 160};
  ASSERT_EQ(0, nj_->InsertPacket(Header(kAvt, 3, 2 * kFrame), dtmf, 4, 0));
  EXPECT_EQ(1u, nj_->dtmf_buffer_for_test().Length());
  EXPECT_EQ(1u, nj_->lbr_stream_for_test().NumPackets());
  // The new SSRC has to clear three stores at once, the packet buffer, the DTMF buffer and the
  // low-bit-rate stream, before its own first packet is stored.
  ASSERT_EQ(0, InsertL16(1, 50000, 0x5678));
  EXPECT_EQ(1, NumPackets());
  EXPECT_EQ(0u, nj_->dtmf_buffer_for_test().Length());
  EXPECT_EQ(0u, nj_->lbr_stream_for_test().NumPackets());
}

TEST_F(NetJitterTest, DelayLimits) {
  EXPECT_FALSE(nj_->SetMinimumDelay(10000));
  EXPECT_EQ(0, nj_->delay_manager_for_test().GetMinimumDelay());
  EXPECT_FALSE(nj_->SetMinimumDelay(-1));
  // 9999 reaches the delay manager, which refuses it above its 6000 ms maximum.
  EXPECT_FALSE(nj_->SetMinimumDelay(9999));
  // Zero lifts the maximum, so the 9999 refused just before is now accepted; 10000 stays out of
  // range for both setters.
  EXPECT_TRUE(nj_->SetMaximumDelay(0));
  EXPECT_TRUE(nj_->SetMinimumDelay(9999));
  EXPECT_EQ(9999, nj_->delay_manager_for_test().GetMinimumDelay());
  EXPECT_FALSE(nj_->SetMaximumDelay(10000));
  EXPECT_EQ(NetJitter::kNotImplemented, nj_->SetTargetDelay());
  EXPECT_EQ(NetJitter::kNotImplemented, nj_->TargetDelay());
  EXPECT_EQ(NetJitter::kNotImplemented, nj_->CurrentDelay());
  EXPECT_EQ(NetJitter::kNotImplemented, nj_->SetTargetNumberOfChannels());
  EXPECT_EQ(NetJitter::kNotImplemented, nj_->SetTargetSampleRate());
}

TEST_F(NetJitterTest, PackSizeSetsMultiFrameMinimumAndDtx) {
  ASSERT_TRUE(nj_->SetOriginalPackSize(960, 3, 0));
  EXPECT_FALSE(nj_->SetOriginalPackSize(0, 3, 0));
  // Every frame in this test carries sequence number 7 while its timestamp moves on, so the frames
  // are a run of one sequence number and not duplicates.
  ASSERT_EQ(0, InsertL16(7, 0));
  // The pack of 960 samples is 60 ms at 16 kHz, the same as three frames of 20 ms.
  EXPECT_EQ(60, nj_->delay_manager_for_test().multi_frame_minimum_delay_ms());
  EXPECT_EQ(kDtxOff, nj_->dtx_mode_for_test());
  ASSERT_EQ(0, InsertL16(7, kFrame));
  ASSERT_EQ(0, InsertL16(7, 2 * kFrame));
  EXPECT_EQ(kDtxOff, nj_->dtx_mode_for_test());
  ASSERT_EQ(0, InsertL16(7, 3 * kFrame));  // the run reaches 3
  EXPECT_EQ(kDtxOn, nj_->dtx_mode_for_test());
  EXPECT_EQ(DecisionLogic::kDtxRulesOn, nj_->decision_logic_for_test().dtx_rules());
}

TEST_F(NetJitterTest, SameSequenceRunAcrossTheWrap) {
  ASSERT_TRUE(nj_->SetOriginalPackSize(960, 3, 0));
  ASSERT_EQ(0, InsertL16(65534, 0));
  // The first packet numbered 0 ends the run of 65534 and counts as no repeat; the next three
  // bring the run to 1, 2 and 3.
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(0, InsertL16(0, static_cast<uint32_t>(i) * kFrame));
  EXPECT_EQ(3, nj_->same_sequence_run_for_test());
  EXPECT_EQ(kDtxOn, nj_->dtx_mode_for_test());
}

TEST_F(NetJitterTest, G722FramesHaveTheirOwnIndex) {
  // 20 ms of G.722 at 16 kHz is 160 timestamps on the wire.
  std::vector<uint8_t> payload(160, 0x33);
  for (uint16_t i = 0; i < 5; ++i) {
    ASSERT_EQ(0, nj_->InsertPacket(Header(kG722, i, 1000u + 160u * i), payload.data(),
                                   static_cast<int>(payload.size()), 0));
  }
  RtcpStatistics rtcp;
  nj_->GetRtcpStatisticsNoReset(&rtcp);
  // The highest number is counted in frames taken from the timestamp, not from the RTP header:
  // 1000 / 160 = 6 for the first packet, 10 for the fifth, while the header numbers end at 4.
  EXPECT_EQ(1000u / 160u + 4u, rtcp.extended_max_sequence_number);
  EXPECT_EQ(0u, rtcp.cumulative_lost);
}

TEST_F(NetJitterTest, MaxDelayInJitterScalesTheDifference) {
  std::vector<uint8_t> payload(160, 0x33);
  for (uint16_t i = 0; i < 6; ++i) {
    ASSERT_EQ(0, nj_->InsertPacket(Header(kG722, i, 10000u + 160u * i), payload.data(),
                                   static_cast<int>(payload.size()), 0));
  }
  uint32_t delay = 1;
  EXPECT_EQ(0, nj_->GetMaxDelayInJitter(&delay));
  EXPECT_EQ(5u * 160u, delay);  // wire units, not a mapped timestamp
}

// A pause the sender leaves out behind one comfort-noise packet: the packet
// after it lies the pause's length ahead of what was played last, but the
// audio waits only from when the noise reaches it. The figure must stay what
// the talk before had (it reported the second of silence as waiting).
TEST_F(NetJitterTest, MaxDelayInJitterLeavesOutTheSilenceComfortNoiseStandsFor) {
  // Makes the talk wait long enough that there is a steady figure to compare the pause with; the
  // check on steady below makes sure it took effect.
  ASSERT_TRUE(nj_->SetMinimumDelay(100));
  // A comfort-noise payload: the first byte is the noise level, the eight after it describe the
  // spectrum.
  const uint8_t sid[9] = {40, 10, 20, 30, 40, 50, 60, 70, 80};
  uint16_t seq = 0;
  uint32_t ts = 0;
  std::vector<int> talk, pause_and_after;
  std::vector<Modes> modes;
  for (int ms = 0; ms < 5000; ms += 10) {
    if (ms % 20 == 0) {
      // Talk for 2 s, a pause of 0.6 s announced by one comfort-noise
      // packet, then talk again; each packet arrives as it is complete.
      if (ms < 2000 || ms >= 2600) {
        const std::vector<uint8_t> p = L16Payload(kFrame, ts);
        ASSERT_EQ(0, nj_->InsertPacket(Header(kL16, seq++, ts), p.data(), static_cast<int>(p.size()), ts));
      } else if (ms == 2000) {
        ASSERT_EQ(0, nj_->InsertPacket(Header(kCng, seq++, ts), sid, sizeof(sid), ts));
      }
      // The timestamp runs on through the pause while the sequence number does not. The first talk
      // packet after it is therefore next in number but 30 * 320 = 9600 samples ahead of the noise
      // packet.
      ts += kFrame;
    }
    ASSERT_EQ(0, Play());
    modes.push_back(nj_->last_mode_for_test());
    uint32_t delay = 0;
    ASSERT_EQ(0, nj_->GetMaxDelayInJitter(&delay));
    // The figure comes in samples, so it is divided by 16 to give milliseconds. The first second
    // is left out because the buffer is still filling up.
    if (ms >= 1000 && ms < 2000) talk.push_back(static_cast<int>(delay) / (kRate / 1000));
    if (ms >= 2000) pause_and_after.push_back(static_cast<int>(delay) / (kRate / 1000));
    clock_.AdvanceTimeMilliseconds(10);
  }
  // Without this the bound below could hold merely because the pause was never played as comfort
  // noise.
  ASSERT_NE(std::find(modes.begin(), modes.end(), kModeRfc3389Cng), modes.end()) << "no comfort noise played";
  const int steady = *std::max_element(talk.begin(), talk.end());
  ASSERT_GE(steady, 60) << "the talk waited for nothing: the minimum delay was not in force";
  const int worst = *std::max_element(pause_and_after.begin(), pause_and_after.end());
  // With a steady wait of 100 ms the limit is 140 ms, far under the 600 ms that counting the pause
  // would add.
  EXPECT_LE(worst, steady * 1.2 + 20) << "the talk before the pause waited at most " << steady << " ms";
  // The talk after the pause is reported again.
  EXPECT_GT(pause_and_after.back(), 0);
}

TEST(TimestampScalerTest, G722DoublesAndMapsBack) {
  DecoderDatabase db(nullptr);
  ASSERT_EQ(0, db.RegisterPayload(kG722, kDecoderG722));
  ASSERT_EQ(0, db.RegisterPayload(kL16, kDecoderPCM16Bwb));
  TimestampScaler scaler(db);
  // The first G.722 timestamp becomes the reference and maps to itself. The next lies 160 on the
  // wire after it, so it becomes 1000 + 2 * 160 = 1320, and the way back halves that distance
  // again.
  EXPECT_EQ(1000u, scaler.ToInternal(1000, kG722));
  EXPECT_EQ(1320u, scaler.ToInternal(1160, kG722));
  EXPECT_EQ(1160u, scaler.ToExternal(1320));
  // 64 bits, modulo 2^32: a jump past 2^31 / 2 wrapped in 32-bit arithmetic.
  EXPECT_EQ(1320u + 0xA0000000u, scaler.ToInternal(1160u + 0x50000000u, kG722));
  // Other kinds pass through without touching the references.
  EXPECT_EQ(5u, scaler.ToInternal(5, kL16));
  EXPECT_EQ(77u, scaler.ToInternal(77, 55));  // unknown type
  // Reset drops the reference, so a timestamp passes through ToExternal unchanged until a new one
  // is set.
  scaler.Reset();
  EXPECT_EQ(42u, scaler.ToExternal(42));
}

TEST_F(NetJitterTest, MaximumBelowOneBlockWritesWhatFits) {
  ASSERT_EQ(0, InsertL16(1, 0));
  // The buffer is larger than the maximum passed in and filled with a pattern, so a write past
  // sample 100 would show.
  std::vector<int16_t> out(200, 0x7777);
  int spc = 0, channels = 0;
  EXPECT_EQ(-1, nj_->GetAudio(100, out.data(), &spc, &channels, nullptr));
  EXPECT_EQ(100, spc);
  EXPECT_EQ(1, channels);
  EXPECT_EQ(NetJitter::kSampleUnderrun, nj_->LastError());
  EXPECT_EQ(0x7777, out[100]);  // nothing past the maximum
}

TEST_F(NetJitterTest, PlaysAStreamAcrossTheTimestampWrap) {
  // The eleventh frame starts at 0xFFFFFFFF and the twelfth at 319, so the wrap falls between
  // them. The last one starts at 9279, which is why the playout timestamp is expected below 30 *
  // 320 = 9600.
  const uint32_t start = 0xFFFFFFFFu - 10 * kFrame;
  int normal = 0, other = 0;
  uint16_t seq = 100;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(0, InsertL16(seq++, start + static_cast<uint32_t>(i) * kFrame));
    for (int b = 0; b < 2; ++b) {
      NetJitterOutputType type;
      ASSERT_EQ(0, Play(&type));
      // The first three frames are left out as start-up; the other 37 give 74 blocks, and each
      // must be normal speech.
      if (i > 2) (type == kOutputNormal ? normal : other)++;
    }
  }
  EXPECT_EQ(0, other);
  EXPECT_GT(normal, 60);
  uint32_t playout = 0;
  ASSERT_TRUE(nj_->GetPlayoutTimestamp(&playout));
  EXPECT_LT(playout, 30u * kFrame);  // wrapped past 0
}

TEST_F(NetJitterTest, SteadyStreamPlaysNormallyWithStatistics) {
  uint16_t seq = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, InsertL16(seq++, static_cast<uint32_t>(i) * kFrame));
    ASSERT_EQ(0, Play());
    ASSERT_EQ(0, Play());
  }
  const NetJitterNetworkStatistics s = Stats();
  EXPECT_EQ(0, s.packet_loss_rate);
  EXPECT_EQ(100, s.accepted_frames);
  // Leaves room for two frames that may still wait in the buffer when the loop ends.
  EXPECT_GE(s.decoded_frames, 98);
  EXPECT_EQ(100, s.in_time_percentage);
  std::vector<int> waits;
  nj_->WaitingTimes(&waits);
  EXPECT_GE(waits.size(), 98u);
  int seqno = 0;
  uint32_t ts = 0;
  EXPECT_EQ(0, nj_->DecodedRtpInfo(&seqno, &ts));
  // Frame i carries sequence number i and timestamp i * 320, so the pair reported for the last
  // decoded frame must agree whichever frame it was.
  EXPECT_EQ(static_cast<int>(ts / kFrame), seqno);
  int n = 0, max = 0, frame = 0, op = -5;
  EXPECT_EQ(0, nj_->GetNetJitterSimpleStatus(&n, &max, &frame, &op));
  EXPECT_EQ(300, max);
  EXPECT_EQ(kFrame, frame);
}

TEST_F(NetJitterTest, LossIsConcealedAndCounted) {
  uint16_t seq = 0;
  for (int i = 0; i < 100; ++i) {
    if (i % 10 != 5) {
      ASSERT_EQ(0, InsertL16(seq, static_cast<uint32_t>(i) * kFrame));
    }
    // The number moves on for the frame left out as well, so the receiver sees a gap. One frame in
    // ten is lost, which leaves the 90 accepted ones.
    ++seq;
    ASSERT_EQ(0, Play());
    ASSERT_EQ(0, Play());
  }
  const NetJitterNetworkStatistics s = Stats();
  EXPECT_GT(s.packet_loss_rate, 0);
  EXPECT_GT(s.concealed_frames, 0);
  EXPECT_EQ(90, s.accepted_frames);
}

// Opus frames sent with RED, each packet carrying the frame before it as its
// redundant block. One frame, a 2 kHz tone among 440 Hz ones, is lost; the next
// packet brings its copy. That copy is the frame's own packet and must play as
// it was sent: decoded as in-band FEC it failed (no FEC in it) and the frame was
// concealed from the 440 Hz before it. With FEC on, the whole copy plays rather
// than the coarser in-band FEC of the next packet.
TEST_F(NetJitterTest, RedundantOpusBlockOfALostFramePlaysThatFrame) {
  constexpr uint8_t kOpus = 120, kRed = 127;
  constexpr int kLost = 30, kFrames = 60;
  // Power at 2 kHz (Goertzel) of the loudest 20 ms window, in dB.
  auto tone_at_2k = [](const std::vector<int16_t>& x) {
    const double c = 2 * std::cos(2 * M_PI * 2000 / kRate);
    double best = 0;
    // The window moves in steps of 40 samples, or 2.5 ms, so one of them nearly covers the tone
    // wherever the playout has put it.
    for (size_t at = 0; at + kFrame <= x.size(); at += kBlock / 4) {
      double s1 = 0, s2 = 0;
      for (size_t i = at; i < at + kFrame; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      best = std::max(best, s1 * s1 + s2 * s2 - c * s1 * s2);
    }
    return 10 * std::log10(best + 1);
  };
  for (const bool fec : {false, true}) {
    double reference = 0;
    std::vector<int16_t> reference_played;
    // The run without loss comes first because its tone level and its samples are the reference
    // for the run with the loss.
    for (const bool lose : {false, true}) {
      Make(kRate);
      ASSERT_EQ(0, nj_->RegisterPayloadType(kDecoderOpus, kOpus));
      ASSERT_EQ(0, nj_->RegisterPayloadType(kDecoderRED, kRed));
      OpusEncInst* enc = nullptr;
      ASSERT_EQ(0, TavixRtcOpus_EncoderCreate(&enc, kRate, 1, 0));
      TavixRtcOpus_SetBitRate(enc, 32000);
      if (fec) {
        TavixRtcOpus_EnableFec(enc);
        // Opus adds in-band FEC data when it is told to expect loss, so enabling FEC alone would
        // not be enough.
        TavixRtcOpus_SetPacketLossRate(enc, 20);
      }
      std::vector<std::vector<uint8_t>> frames;
      for (int f = 0; f < kFrames; ++f) {
        std::vector<int16_t> pcm(kFrame);
        const double hz = f == kLost ? 2000 : 440;
        for (int i = 0; i < kFrame; ++i)
          pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * (f * kFrame + i) / kRate));
        uint8_t bytes[1000];
        const int len = TavixRtcOpus_Encode(enc, pcm.data(), kFrame, sizeof(bytes), bytes);
        ASSERT_GT(len, 0);
        frames.emplace_back(bytes, bytes + len);
      }
      TavixRtcOpus_EncoderFree(enc);
      std::vector<int16_t> played;
      for (int f = 0; f < kFrames; ++f) {
        // The lost packet is not inserted, but the loop still plays its two blocks, so both runs
        // pull the same number of them.
        if (!(lose && f == kLost)) {
          std::vector<uint8_t> red;
          if (f > 0) {
            const size_t n = frames[f - 1].size();
            // The redundant block header: the follow bit with the type, 14 bits of timestamp
            // offset and 10 bits of length. The offset of 320 splits into 320 >> 6 = 5 and 320 &
            // 0x3F = 0, so the third byte holds just the top length bits.
            red = {uint8_t(0x80 | kOpus), uint8_t(kFrame >> 6), uint8_t(((kFrame & 0x3F) << 2) | (n >> 8)),
                   uint8_t(n & 0xFF)};
          }
          // The primary block's header is one byte without the follow bit. All headers come before
          // the data, and the redundant data comes before the primary data, or the receiver would
          // cut the blocks in the wrong places.
          red.push_back(kOpus);
          if (f > 0) red.insert(red.end(), frames[f - 1].begin(), frames[f - 1].end());
          red.insert(red.end(), frames[f].begin(), frames[f].end());
          const uint32_t ts = static_cast<uint32_t>(f) * kFrame;
          ASSERT_EQ(0, nj_->InsertPacket(Header(kRed, static_cast<uint16_t>(f), ts), red.data(),
                                         static_cast<int>(red.size()), ts));
        }
        // Three frames wait before playout starts, as a jitter buffer holds them.
        if (f < 3) continue;
        for (int b = 0; b < 2; ++b) {
          int samples = 0;
          EXPECT_EQ(0, Play(nullptr, &samples)) << "fec " << fec << " lost " << lose << " frame " << f;
          played.insert(played.end(), out_.begin(), out_.begin() + samples);
        }
      }
      // The lost frame's copy brings its 2 kHz as loud as the frame itself played.
      const double db = tone_at_2k(played);
      if (!lose) {
        reference = db;
        reference_played = played;
        continue;
      }
      double err = 0, sig = 0;
      // The samples are compared one by one, so the two runs must have played equally many.
      ASSERT_EQ(reference_played.size(), played.size());
      for (size_t i = 0; i < played.size(); ++i) {
        err += std::pow(played[i] - reference_played[i], 2);
        sig += std::pow(reference_played[i], 2);
      }
      const double snr = 10 * std::log10(sig / (err + 1));
      std::printf("FEC %s: the lost frame's 2 kHz at %.1f dB against %.1f dB without the loss, "
                  "SNR against the run without it %.1f dB\n",
                  fec ? "on" : "off", db, reference, snr);
      EXPECT_GT(db, reference - 6) << "FEC " << fec;
      // The whole copy plays, not the coarser in-band FEC of the packet after it.
      EXPECT_GT(snr, 30) << "FEC " << fec;
    }
  }
}

// Decodes every frame to nothing.
class SilentDecoder : public AudioDecoder {
 public:
  SilentDecoder() : AudioDecoder(kDecoderPCM16Bwb) { sample_rate_hz_ = 16000; }
  int Decode(const uint8_t*, size_t, int16_t*, SpeechType* type) override {
    *type = kSpeech;
    return 0;
  }
  int Init() override { return 0; }
  // Claims 320 samples although Decode delivers none; the test below expects the buffer to go by
  // this length.
  int PacketDuration(const uint8_t*, size_t) override { return kFrame; }
};

TEST_F(NetJitterTest, FrameDecodedToNothingKeepsFrameLength) {
  SilentDecoder decoder;
  ASSERT_EQ(0, nj_->RegisterExternalDecoder(&decoder, kDecoderPCM16Bwb, 100));
  EXPECT_EQ(-1, nj_->RegisterExternalDecoder(nullptr, kDecoderPCM16Bwb, 101));
  const uint8_t payload[10] = {};
  for (uint16_t i = 0; i < 10; ++i) {
    ASSERT_EQ(0, nj_->InsertPacket(Header(100, i, static_cast<uint32_t>(i) * kFrame), payload, 10, 0));
    // Nothing decoded: the block comes out short (or concealed), never a crash.
    for (int b = 0; b < 2; ++b) {
      // A block may come out whole or short; when it is short the error has to be an underrun and
      // nothing else.
      if (Play() != 0) {
        EXPECT_EQ(NetJitter::kSampleUnderrun, nj_->LastError());
      }
    }
  }
  int n = 0, max = 0, frame = 0, op = 0;
  nj_->GetNetJitterSimpleStatus(&n, &max, &frame, &op);
  EXPECT_EQ(kFrame, frame);
  // Removing the type works once; the second call finds no decoder and says so.
  EXPECT_EQ(0, nj_->RemovePayloadType(100));
  EXPECT_EQ(-1, nj_->RemovePayloadType(100));
  EXPECT_EQ(NetJitter::kDecoderNotFound, nj_->LastError());
}

TEST_F(NetJitterTest, RegistrationErrors) {
  // Type 96 is already taken by Make, and 200 does not fit the seven bits of an RTP payload type,
  // so the two failures have different error codes.
  EXPECT_EQ(-1, nj_->RegisterPayloadType(kDecoderPCM16Bwb, kL16));
  EXPECT_EQ(NetJitter::kDecoderExists, nj_->LastError());
  EXPECT_EQ(-1, nj_->RegisterPayloadType(kDecoderPCM16Bwb, 200));
  EXPECT_EQ(NetJitter::kInvalidRtpPayloadType, nj_->LastError());
}

TEST_F(NetJitterTest, ExternalJitterReports) {
  EXPECT_FALSE(nj_->SetExternalJitterInfo(-1, true));
  // A fresh buffer for each report, so the derived minimum reflects that report alone: 50 gives
  // 100, and 1000 gives 500.
  Make(kRate);
  EXPECT_TRUE(nj_->SetExternalJitterInfo(50, false));
  EXPECT_EQ(100, nj_->delay_manager_for_test().GetDerivedMinimumDelay());
  Make(kRate);
  EXPECT_TRUE(nj_->SetExternalJitterInfo(1000, true));
  EXPECT_EQ(500, nj_->delay_manager_for_test().GetDerivedMinimumDelay());
}

TEST_F(NetJitterTest, AudienceModeTargetFromAHugeReport) {
  parameters_.reset(new tavix::media::MediaEngineParameterCollection);
  parameters_->set_engine_mode(1);
  ASSERT_TRUE(parameters_->SetValue("che.audienceMode", true));
  media_context_.reset(new tavix::media::MediaEngineContext(parameters_.get()));
  // Has to come after the parameters and the context are in place, since Make hands the context
  // pointer to the new buffer's configuration.
  Make(kRate);
  // Clamped to 10 s before any sum: L = 1600, S = 800, target 600.
  EXPECT_TRUE(nj_->SetExternalJitterInfo(std::numeric_limits<int>::max(), true));
  EXPECT_EQ(800, nj_->delay_manager_for_test().GetDerivedMinimumDelay());
}

TEST_F(NetJitterTest, RoutingAndPlayoutMode) {
  EXPECT_TRUE(nj_->SetAudioRouting(3));
  EXPECT_TRUE(nj_->local_cng_for_test().fading());
  EXPECT_TRUE(nj_->SetAudioRouting(2));
  EXPECT_FALSE(nj_->local_cng_for_test().fading());
  nj_->SetPlayoutMode(kPlayoutFax);
  EXPECT_EQ(kPlayoutFax, nj_->PlayoutMode());
  // 7 is no playout mode; the call is ignored and fax mode stays in force.
  nj_->SetPlayoutMode(static_cast<NetJitterPlayoutMode>(7));
  EXPECT_EQ(kPlayoutFax, nj_->PlayoutMode());
  EXPECT_EQ(0, Play());
  nj_->SetPlayoutMode(kPlayoutStreaming);
  EXPECT_TRUE(nj_->delay_manager_for_test().streaming_mode());
}

TEST_F(NetJitterTest, FlushReturnsToBeforeTheFirstPacket) {
  ASSERT_EQ(0, InsertL16(1, 1000));
  ASSERT_EQ(0, Play());
  uint32_t ts = 0;
  EXPECT_TRUE(nj_->GetPlayoutTimestamp(&ts));
  // Flushing takes back the playout timestamp, the packets and the memory of past timestamps.
  nj_->FlushBuffers();
  EXPECT_FALSE(nj_->GetPlayoutTimestamp(&ts));
  EXPECT_EQ(0, NumPackets());
  EXPECT_EQ(0, InsertL16(1, 1000));  // not a duplicate any more
  EXPECT_EQ(1, NumPackets());
}

TEST_F(NetJitterTest, RecapKeepsTheStreamAndReplays) {
  EXPECT_EQ(1, nj_->StartRecap());  // disabled
  EXPECT_EQ(1, nj_->StopRecap());
  uint8_t map[400] = {};
  EXPECT_EQ(-1, nj_->PullRecapArray(map));
  ASSERT_EQ(0, nj_->EnableRecap());
  // Enabling a second time also succeeds, so callers need not track the state.
  ASSERT_EQ(0, nj_->EnableRecap());
  uint16_t seq = 0;
  for (int i = 0; i < 150; ++i) {
    if (i != 100) {
      ASSERT_EQ(0, InsertL16(seq, static_cast<uint32_t>(i) * kFrame));
    }
    ++seq;
    ASSERT_EQ(0, Play());
    ASSERT_EQ(0, Play());
  }
  // 4 s of 20 ms slots; the lost frame's slot stays empty.
  const int slots = nj_->PullRecapArray(map);
  ASSERT_EQ(200, slots);
  int kept = 0;
  for (int i = 0; i < slots; ++i) kept += map[i];
  // 150 frames less the lost one. The map runs in playing order from the oldest slot, so frame 100
  // is entry 100, and the 50 slots not yet used count as 0.
  EXPECT_EQ(149, kept);
  EXPECT_EQ(0, map[100]);
  EXPECT_EQ(0, nj_->StartRecap());
  ASSERT_EQ(0, Play());
  EXPECT_EQ(0, nj_->StopRecap());
  EXPECT_EQ(0, nj_->DisableRecap());
  EXPECT_EQ(-1, nj_->PullRecapArray(map));
}

// One thread reads the status without pause while this one inserts and plays. The packet count and
// the maximum must fit together at every read, however the calls interleave.
TEST_F(NetJitterTest, StatusCallsWhilePacketsArrive) {
  std::atomic<bool> done(false);
  std::thread reader([&] {
    while (!done.load()) {
      int n = 0, max = 0, frame = 0, op = 0;
      nj_->GetNetJitterSimpleStatus(&n, &max, &frame, &op);
      uint32_t hi = 0, lo = 0;
      nj_->MaxMinTSInNetJitter(&hi, &lo);
      EXPECT_LE(n, max);
    }
  });
  uint16_t seq = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(0, InsertL16(seq++, static_cast<uint32_t>(i) * kFrame));
    Play();
    Play();
  }
  // The reader loops until it sees this flag, so it must be set before the join.
  done = true;
  reader.join();
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST_F(NetJitterTest, EmptyAacFrameKeepsOneByte) {
  ASSERT_EQ(0, nj_->RegisterPayloadType(kDecoderAacLc, 75));
  const uint8_t byte = 0x55;
  // Under an AAC type a payload of length 0 is stored as a packet of that type, where type 120
  // with nothing became comfort noise.
  ASSERT_EQ(0, nj_->InsertPacket(Header(75, 1, 960), &byte, 0, 0));
  ASSERT_EQ(1, NumPackets());
  EXPECT_EQ(75, nj_->packet_buffer_for_test().LastRtpHeader()->payloadType);
  // The first frame comes from the primed FIFO, the next are underflows: all silence.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(0, Play());
  }
  // Playing the AAC packet moved the output from 16 kHz to the decoder's 48 kHz.
  EXPECT_EQ(48000, nj_->fs_hz_for_test());
}

TEST_F(NetJitterTest, ComfortNoiseLevelCorrectionOncePerPeriod) {
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (int i = 0; i < 50; ++i, ts += kFrame) {
    // The target is raised just before the last speech frame, so the buffer has no time to fill up
    // to it and comfort noise starts with a level that is too low.
    if (i == 49) {
      // A 60 ms target (3 packets), far above what the just-in-time stream holds.
      ASSERT_TRUE(nj_->SetMinimumDelay(60));
    }
    ASSERT_EQ(0, InsertL16(seq++, ts));
    ASSERT_EQ(0, Play());
    ASSERT_EQ(0, Play());
  }
  // Levels count 256 to a packet: 60 ms are three 20 ms packets, or 768. The next check makes sure
  // the level lies more than one packet below that.
  ASSERT_EQ(768, nj_->delay_manager_for_test().TargetLevel());
  ASSERT_LT(nj_->buffer_level_for_test(), 768 - 256);
  const uint8_t sid[9] = {40, 10, 20, 30, 40, 50, 60, 70, 80};
  ASSERT_EQ(0, nj_->InsertPacket(Header(kCng, seq++, ts), sid, sizeof(sid), 0));
  const int level_before = nj_->buffer_level_for_test();
  std::vector<int> generated;
  std::vector<Modes> modes;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(0, Play());
    generated.push_back(nj_->decision_logic_for_test().generated_noise_samples());
    modes.push_back(nj_->last_mode_for_test());
  }
  EXPECT_EQ(kModeRfc3389Cng, nj_->last_mode_for_test());
  // ... and the filtered level rose by that packet.
  EXPECT_NEAR(level_before + 256, nj_->buffer_level_for_test(), 16);
  // Comfort noise adds one block each time; the level below the target takes
  // one frame length off exactly once in the period.
  int drops = 0;
  for (size_t i = 1; i < generated.size(); ++i) {
    // A step counts once the block before it was comfort noise too; the change from speech into
    // noise does not follow the pattern.
    if (modes[i - 1] != kModeRfc3389Cng) continue;
    const int step = generated[i] - generated[i - 1];
    // The correction shows as 160 - 320 = -160: the block is added as usual and one frame length
    // comes off.
    if (step == kBlock - kFrame) {
      ++drops;
    } else {
      EXPECT_EQ(kBlock, step) << i;
    }
  }
  EXPECT_EQ(1, drops);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// 5 ms frames that record the room each decode was given.
class RoomDecoder : public AudioDecoder {
 public:
  RoomDecoder() : AudioDecoder(kDecoderPCM16Bwb) { sample_rate_hz_ = 16000; }
  int Decode(const uint8_t*, size_t, int16_t* out, SpeechType* type) override {
    // The capacity is read during the call, because it is the room left at this decode that the
    // test compares.
    rooms.push_back(decoded_capacity());
    *type = kSpeech;
    for (int i = 0; i < 80; ++i) out[i] = static_cast<int16_t>(1000 * (i % 2));
    return 80;
  }
  int Init() override { return 0; }
  int PacketDuration(const uint8_t*, size_t) override { return 80; }
  std::vector<size_t> rooms;
};

TEST_F(NetJitterTest, EachDecodeGetsTheRoomLeft) {
  RoomDecoder decoder;
  ASSERT_EQ(0, nj_->RegisterExternalDecoder(&decoder, kDecoderPCM16Bwb, 100));
  const uint8_t payload[4] = {1, 2, 3, 4};
  uint16_t seq = 0;
  for (int i = 0; i < 40; ++i) {
    // Two 5 ms frames go in for each 10 ms block, so the buffer has to call the decoder twice to
    // fill one.
    ASSERT_EQ(0, nj_->InsertPacket(Header(100, seq, static_cast<uint32_t>(seq) * 80), payload, 4, 0));
    ++seq;
    ASSERT_EQ(0, nj_->InsertPacket(Header(100, seq, static_cast<uint32_t>(seq) * 80), payload, 4, 0));
    ++seq;
    ASSERT_EQ(0, Play());
  }
  // Two frames per block: the second decode has 80 samples less room.
  bool saw_second = false;
  for (size_t i = 1; i < decoder.rooms.size(); ++i) {
    if (decoder.rooms[i] + 80 == decoder.rooms[i - 1]) saw_second = true;
    // A decode either starts a block with the full 5760 or follows another in the same block with
    // 80 less, so 5680 comes after 5760.
    EXPECT_TRUE(decoder.rooms[i] == 5760 || decoder.rooms[i] + 80 == decoder.rooms[i - 1]) << i;
  }
  EXPECT_TRUE(saw_second);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST_F(NetJitterTest, LateFrameAcceptedButReportedLate) {
  ASSERT_EQ(0, InsertL16(10, 0));
  ASSERT_EQ(0, InsertL16(11, kFrame));
  // Four blocks play both frames to their end, so the frame inserted further down lies behind the
  // playout point.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Play());
  uint32_t hi = 0, lo = 0;
  ASSERT_EQ(0, nj_->GetMaxMinSeqNumber(&hi, &lo));
  EXPECT_EQ(11u, hi);  // the header numbers of what was extracted since the last call
  EXPECT_EQ(10u, lo);
  // Reading the range also clears it: with nothing extracted in between, the second call gives all
  // ones.
  ASSERT_EQ(0, nj_->GetMaxMinSeqNumber(&hi, &lo));
  EXPECT_EQ(0xFFFFFFFFu, hi);
  // Behind what already played: kept, but said to be late.
  EXPECT_EQ(1, InsertL16(9, 0u - kFrame));
  EXPECT_EQ(0, InsertL16(12, 2 * kFrame));
  EXPECT_EQ(1, Stats().late_frames);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST_F(NetJitterTest, G722StreamInTimeIsNotLate) {
  // 20 ms of G.722 is 160 wire timestamps and 320 samples: lateness compares
  // in the buffer's own clock.
  std::vector<uint8_t> payload(160, 0x33);
  int late = 0;
  for (uint16_t i = 0; i < 60; ++i) {
    const int ret = nj_->InsertPacket(Header(kG722, i, 5000u + 160u * i), payload.data(),
                                      static_cast<int>(payload.size()), 0);
    ASSERT_GE(ret, 0);
    // InsertPacket returns 1 for a late frame, so the sum counts them; the first packet is left
    // out.
    if (i > 0) late += ret;
    // Each packet plays 320 samples but moves 160 on the wire. Compared in wire units, the third
    // packet at 5320 would seem to lie behind a playout position near 5640.
    ASSERT_EQ(0, Play());
    ASSERT_EQ(0, Play());
  }
  EXPECT_EQ(0, late);
  const NetJitterNetworkStatistics s = Stats();
  EXPECT_EQ(0, s.late_frames);
  EXPECT_EQ(100, s.in_time_percentage);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// An AAC decoder that hands out far more than one frame per frame, with
// cached extra data each time: the FIFO between it and the output fills.
class FloodingAacDecoder : public AudioDecoder {
 public:
  static constexpr int kPerDecode = 4000;
  FloodingAacDecoder() : AudioDecoder(kDecoderAacLc) { sample_rate_hz_ = 48000; }
  int Decode(const uint8_t*, size_t, int16_t* out, SpeechType* type) override {
    *type = kSpeech;
    std::fill(out, out + kPerDecode, 100);
    return kPerDecode;
  }
  // Extra data is announced after every decode, which doubles what a frame pushes into the FIFO:
  // 4000 from Decode and 4000 from the cache.
  bool ExtraCacheDataAvailable() override { return true; }
  int GetExtraCacheDataPointer(int16_t* out) override {
    std::fill(out, out + kPerDecode, 200);
    return kPerDecode;
  }
  int Init() override { return 0; }
  int PacketDuration(const uint8_t*, size_t) override { return 960; }
};

TEST_F(NetJitterTest, AacFifoRefusesPushesPastItsCapacity) {
  FloodingAacDecoder decoder;
  ASSERT_EQ(0, nj_->RegisterExternalDecoder(&decoder, kDecoderAacLc, 75));
  const uint8_t payload[40] = {1, 2, 3};
  unsigned peak = 0;
  // Each frame adds 8000 and takes 960: unbounded, 40 frames would hold 280000.
  for (uint16_t i = 0; i < 40; ++i) {
    ASSERT_EQ(0, nj_->InsertPacket(Header(75, i, static_cast<uint32_t>(i) * 960), payload,
                                   sizeof(payload), 0));
    ASSERT_EQ(0, Play());
    ASSERT_EQ(0, Play());
    peak = std::max(peak, nj_->aac_fifo_samples_for_test());
  }
  // The lower bound proves that the FIFO really filled up to within one frame's 8000 samples of
  // its capacity; without it the upper bound could hold for a FIFO that was never full.
  EXPECT_GT(peak, NetJitterImpl::kAacFifoCapacity - 2u * FloodingAacDecoder::kPerDecode);
  EXPECT_LE(peak, NetJitterImpl::kAacFifoCapacity);
}

TEST_F(NetJitterTest, ComfortNoiseWithSeveralPacketsLeaksNone) {
  // The counter covers the whole process, so the test compares against its value at the start and
  // not against zero.
  const int before = Packet::live_count_for_test();
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (int i = 0; i < 20; ++i, ts += kFrame) {
    ASSERT_EQ(0, InsertL16(seq++, ts));
    ASSERT_EQ(0, Play());
    ASSERT_EQ(0, Play());
  }
  // SID frames arriving in a bunch, some sharing a timestamp, then speech again:
  // comfort noise can be handed more than one packet at a time.
  const uint8_t sid[9] = {40, 10, 20, 30, 40, 50, 60, 70, 80};
  for (int i = 0; i < 4; ++i) {
    // i / 2 gives 0, 0, 1, 1: the four packets form two pairs, each with one timestamp but
    // different sequence numbers.
    ASSERT_EQ(0, nj_->InsertPacket(Header(kCng, seq++, ts + static_cast<uint32_t>(i / 2) * kFrame),
                                   sid, sizeof(sid), 0));
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(0, Play());
  }
  // The speech resumes 0.8 s ahead in timestamps, so it does not follow directly on the noise.
  ts += 40 * kFrame;
  for (int i = 0; i < 10; ++i, ts += kFrame) {
    ASSERT_EQ(0, InsertL16(seq++, ts));
    ASSERT_EQ(0, Play());
    ASSERT_EQ(0, Play());
  }
  EXPECT_GE(Packet::live_count_for_test() - before, NumPackets());
  // Destroying the buffer must free its packets, wherever it held them; one that the noise path
  // had dropped without freeing would keep the count above its start.
  nj_.reset();
  EXPECT_EQ(before, Packet::live_count_for_test());
}

}  // namespace
}  // namespace TavixRTC
