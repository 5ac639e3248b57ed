#include "modules/rtp_rtcp/source/fec/fec_decoder.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/tests/fec_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using test::EncodedFrame;
using test::FrameSink;
using test::MakeFrame;
using test::RecordingSender;
using test::SameFrame;

constexpr unsigned kUid = 7;

// A decoder without its thread, driven by hand on a simulated clock.
class FecDecoderTest : public testing::Test {
 protected:
  explicit FecDecoderTest(bool buffering = false)
      : clock_(1000000000), manager_(nullptr, 1, &clock_) {
    manager_.SetSender(&sender_);
    decoder_.reset(new FecDecoder(kUid, buffering, &clock_, false));
    decoder_->SetBcManager(&manager_);
    decoder_->RegisterDecodeCallBack(&sink_);
  }

  // Feeds the frame's packets in |order| (all, in index order, when empty),
  // leaving out |lost|. Returns kFrameReady when some packet completed a ready
  // frame, else the result of the last Decode.
  int Feed(const EncodedFrame& f, const std::set<int>& lost = {}, std::vector<int> order = {},
           bool key = false) {
    if (order.empty())
      for (size_t i = 0; i < f.packets.size(); ++i) order.push_back(static_cast<int>(i));
    int result = 0;
    bool ready = false;
    for (int i : order) {
      if (lost.count(i)) continue;
      result = decoder_->Decode(f.packets[i].data(), static_cast<int>(f.packets[i].size()), key);
      ready = ready || result == FecDecoder::kFrameReady;
    }
    return ready ? FecDecoder::kFrameReady : result;
  }

  size_t Pump(int turns = 1) {
    for (int i = 0; i < turns; ++i) decoder_->ProcessDecode();
    return sink_.frames().size();
  }

  SimulatedClock clock_;
  RecordingSender sender_;
  BcManager manager_;
  FrameSink sink_;
  std::unique_ptr<FecDecoder> decoder_;
};

TEST_F(FecDecoderTest, RebuildsFramesWithinTheirParity) {
  struct Case {
    const char* name;
    uint32_t len;
    int level;
    std::set<int> lost;
    std::vector<int> order;
  } cases[] = {
      {"all data, no parity", 5000, 0, {}, {}},
      {"m losses, data and parity", 13000, 3, {0, 5, 11, 13}, {}},
      {"parity first, then all data", 4000, 3, {}, {3, 0, 1, 2}},
      {"one loss at level 9", 8000, 9, {2}, {}},
      {"all data lost, parity left", 1000, 1, {0}, {}},
  };
  uint32_t frame = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodedFrame f = MakeFrame(frame, c.len, c.level, frame * 300, 90000 + frame * 3000);
    ASSERT_LE(c.lost.size(), static_cast<size_t>(f.m));
    EXPECT_EQ(Feed(f, c.lost, c.order), FecDecoder::kFrameReady);
    ASSERT_EQ(Pump(), frame + 1);
    const FrameSink::Received got = sink_.frames().back();
    EXPECT_TRUE(SameFrame(got.data, f.payload));
    EXPECT_EQ(got.uid, kUid);
    EXPECT_TRUE(got.header.header.markerBit);
    EXPECT_EQ(got.header.header.payloadType, kVp8PayloadType);
    EXPECT_EQ(got.header.header.timestamp, 90000 + frame * 3000);
    EXPECT_EQ(got.header.video.codec, kRtpVideoVp8);
    EXPECT_TRUE(got.header.video.isFirstPacket);
    EXPECT_FALSE(got.low_stream);
    ++frame;
  }
}

TEST_F(FecDecoderTest, OutOfOrderFramesWaitThenSkip) {
  Feed(MakeFrame(0, 3000, 3, 0, 90000));
  ASSERT_EQ(Pump(), 1u);
  // Frame 1 never completes: one packet more lost than its parity covers.
  EncodedFrame f1 = MakeFrame(1, 3000, 3, 100, 93000);
  std::set<int> too_many;
  for (int i = 0; i <= f1.m; ++i) too_many.insert(i);
  Feed(f1, too_many);
  EncodedFrame f2 = MakeFrame(2, 3000, 3, 200, 96000);
  EXPECT_EQ(Feed(f2), FecDecoder::kStoredOrDropped);
  clock_.AdvanceTimeMilliseconds(29);
  EXPECT_EQ(Pump(), 1u);
  clock_.AdvanceTimeMilliseconds(2);
  ASSERT_EQ(Pump(), 2u);
  EXPECT_TRUE(SameFrame(sink_.frames()[1].data, f2.payload));
  // A further gap right after is skipped at once: the wait still runs.
  EncodedFrame f4 = MakeFrame(4, 3000, 3, 400, 102000);
  EXPECT_EQ(Feed(f4), FecDecoder::kFrameReady);
  ASSERT_EQ(Pump(), 3u);
  EXPECT_TRUE(SameFrame(sink_.frames()[2].data, f4.payload));
  // Late packets of a frame already passed are dropped.
  EXPECT_EQ(Feed(MakeFrame(3, 3000, 3, 300, 99000)), FecDecoder::kStoredOrDropped);
  EXPECT_EQ(Pump(), 3u);
}

// No frame ready for more than 5 s: the decoder starts over, and the frame
// that was waiting for a gap is given up with the rest.
TEST_F(FecDecoderTest, StaleStatusResetsTheDecoder) {
  Feed(MakeFrame(0, 1000, 0, 0, 90000));
  ASSERT_EQ(Pump(), 1u);
  clock_.AdvanceTimeMilliseconds(5001);
  EXPECT_EQ(Feed(MakeFrame(2, 1000, 0, 2, 96000)), FecDecoder::kStoredOrDropped);
  Feed(MakeFrame(3, 1000, 0, 3, 99000));
  clock_.AdvanceTimeMilliseconds(31);
  ASSERT_EQ(Pump(), 2u);
  EXPECT_EQ(sink_.frames()[1].header.header.timestamp, 99000u);
  EXPECT_EQ(Pump(3), 2u);
}

TEST_F(FecDecoderTest, SenderRestartResetsOnlyForSmallFrameNumbers) {
  struct Case {
    uint32_t last_output;
    uint32_t late;
    int expected;
  } cases[] = {{80, 5, FecDecoder::kSenderRestarted}, {220, 150, FecDecoder::kStoredOrDropped}};
  for (const Case& c : cases) {
    decoder_->FEC_ResetStatus();
    Feed(MakeFrame(c.last_output, 2000, 0, 0, 90000));
    clock_.AdvanceTimeMilliseconds(31);
    const size_t before = sink_.frames().size();
    ASSERT_EQ(Pump(), before + 1);
    EncodedFrame late = MakeFrame(c.late, 2000, 0, 500, 91000);
    EXPECT_EQ(decoder_->Decode(late.packets[0].data(), late.packets[0].size(), false), c.expected)
        << c.last_output;
  }
}

// A sender whose encoder was made again (a new picture size) numbers its
// frames from 0 once more, however few it had sent: its frames carry newer
// timestamps than the last one out, which a late packet of a frame already
// passed never does. The decoder starts over on the first such packet and
// takes the new run, the packet that started the reset with it (the new
// run's first frame has no parity here: without that packet it were lost);
// a late packet of an old frame is still dropped, as is one numbered above
// 99.
TEST_F(FecDecoderTest, RestartedSenderIsTakenAfterAShortRun) {
  struct Case {
    const char* name;
    uint32_t sent;        // frames 0 .. sent-1 went out before
    uint32_t next;        // frame number of the packet that follows
    bool newer;           // its timestamp is past the last frame out
    int expected;
  } cases[] = {
      {"restart after 48 frames", 48, 0, true, FecDecoder::kSenderRestarted},
      {"restart after 2 frames", 2, 0, true, FecDecoder::kSenderRestarted},
      {"restart onto the same number", 1, 0, true, FecDecoder::kSenderRestarted},
      {"late packet of a frame passed", 48, 40, false, FecDecoder::kStoredOrDropped},
      {"newer timestamp above frame 99", 140, 120, true, FecDecoder::kStoredOrDropped},
  };
  uint32_t seq = 0, ts = 90000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    decoder_->FEC_ResetStatus();
    const size_t before = sink_.frames().size();
    const uint32_t run_start = ts;
    for (uint32_t n = 0; n < c.sent; ++n) {
      EncodedFrame f = MakeFrame(n, 1200, 1, seq, ts);
      seq += static_cast<uint32_t>(f.packets.size());
      ts += 3000;
      Feed(f, {}, {}, n == 0);
      Pump();
    }
    ASSERT_EQ(sink_.frames().size(), before + c.sent);
    const uint32_t next_ts = c.newer ? ts : run_start + c.next * 3000;
    EncodedFrame next = MakeFrame(c.next, 3000, 0, seq, next_ts, 5);
    ASSERT_EQ(next.m, 0);
    ASSERT_EQ(next.k, 3);
    seq += static_cast<uint32_t>(next.packets.size());
    EXPECT_EQ(decoder_->Decode(next.packets[0].data(), static_cast<int>(next.packets[0].size()),
                               c.next == 0),
              c.expected);
    if (c.expected != FecDecoder::kSenderRestarted) {
      Feed(next, {0});
      EXPECT_EQ(Pump(3), before + c.sent);
      continue;
    }
    // The rest of the restarted frame, then two more in order.
    EXPECT_EQ(Feed(next, {0}), FecDecoder::kFrameReady);
    ASSERT_EQ(Pump(), before + c.sent + 1);
    EXPECT_TRUE(SameFrame(sink_.frames().back().data, next.payload));
    for (uint32_t n = c.next + 1; n < c.next + 3; ++n) {
      ts += 3000;
      EncodedFrame f = MakeFrame(n, 1200, 1, seq, ts, 5);
      seq += static_cast<uint32_t>(f.packets.size());
      EXPECT_EQ(Feed(f), FecDecoder::kFrameReady);
      ASSERT_EQ(Pump(), before + c.sent + 1 + (n - c.next));
      EXPECT_TRUE(SameFrame(sink_.frames().back().data, f.payload));
    }
    ts += 3000;
  }
}

// A reset (a change of the received stream, or the status time-out) right
// after a frame went out must not bring that frame back: at level 1 the
// parity packets still on their way rebuild it on their own. A restarted
// sender's frame of the same number but another timestamp is taken.
TEST_F(FecDecoderTest, FrameOutBeforeAResetIsNotRebuiltFromItsLatePackets) {
  struct Case {
    const char* name;
    bool stream_change;   // ResetBwEst as the unpacker calls it, else the plain reset
    uint32_t next_ts;     // a frame 0 of this timestamp follows the late parity; 0: frame 1
  } cases[] = {
      {"stream change, then the next frame", true, 0},
      {"status reset, then the next frame", false, 0},
      {"stream change, then a restarted sender", true, 120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    decoder_->FEC_ResetStatus();
    const size_t before = sink_.frames().size();
    const EncodedFrame first = MakeFrame(0, 1000, 1, 0, 90000);
    ASSERT_EQ(first.k, 1);
    ASSERT_EQ(first.m, 1);
    EXPECT_EQ(Feed(first, {}, {0}), FecDecoder::kFrameReady);
    ASSERT_EQ(Pump(), before + 1);
    if (c.stream_change)
      decoder_->ResetBwEst(1);
    else
      decoder_->FEC_ResetStatus();
    EXPECT_EQ(Feed(first, {}, {1}), FecDecoder::kStoredOrDropped);
    EXPECT_EQ(Pump(3), before + 1);
    const EncodedFrame next = c.next_ts ? MakeFrame(0, 900, 1, 700, c.next_ts, 9)
                                        : MakeFrame(1, 900, 1, 2, 93000);
    // Frame 1 is not the one after "none": it goes out once the wait is over.
    Feed(next);
    clock_.AdvanceTimeMilliseconds(31);
    ASSERT_EQ(Pump(), before + 2);
    EXPECT_TRUE(SameFrame(sink_.frames().back().data, next.payload));
  }
}

TEST_F(FecDecoderTest, KeyFrameReportSentThreeTimesThenDecodeReports) {
  Feed(MakeFrame(0, 1000, 0, 0, 90000), {}, {}, true);
  const uint8_t key_report[] = {0xAA, 0xAA, 0x08, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80};
  auto reports = sender_.OfKind(kBcPictureReport);
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports)
    EXPECT_EQ(r, std::vector<uint8_t>(key_report, key_report + sizeof(key_report)));
  ASSERT_EQ(Pump(), 1u);
  sender_.Clear();

  // A delta frame is reported once, after the video decoder's result, with the
  // key frame's flag as history.
  Feed(MakeFrame(1, 1000, 0, 1, 93000));
  ASSERT_EQ(Pump(), 2u);
  EXPECT_TRUE(sender_.OfKind(kBcPictureReport).empty());
  decoder_->OnDecodingResult(false, 0);
  reports = sender_.OfKind(kBcPictureReport);
  ASSERT_EQ(reports.size(), 1u);
  const uint8_t delta_report[] = {0xAA, 0xAA, 0x08, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xC0};
  EXPECT_EQ(reports[0], std::vector<uint8_t>(delta_report, delta_report + sizeof(delta_report)));

  // A failed decode reports the frame as bad.
  Feed(MakeFrame(2, 1000, 0, 2, 96000));
  ASSERT_EQ(Pump(), 3u);
  decoder_->OnDecodingResult(false, -1);
  reports = sender_.OfKind(kBcPictureReport);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1][10], 0x60);  // frame 2 bad, then history 1 (frame 1), 1 (frame 0)

  // The key-frame request is a bare kind-3 message.
  decoder_->send_intra_request();
  auto intra = sender_.OfKind(kBcIntraRequest);
  ASSERT_EQ(intra.size(), 1u);
  EXPECT_EQ(intra[0], std::vector<uint8_t>({0xAA, 0xAA, 0x03, 0x00, 0x00}));
}

TEST_F(FecDecoderTest, PayloadKindAndRotationFromTheSecondByte) {
  struct Case {
    uint8_t kind;  // bits 6-0 of byte 1, rotation in bits 1-0
    uint8_t payload_type;
    RtpVideoCodecTypes codec;
    uint8_t rotation;
  } cases[] = {
      {36, 100, kRtpVideoVp8, 0},  {36 | 3, 100, kRtpVideoVp8, 3},  {100, 100, kRtpVideoVp8, 0},
      {40, 107, kRtpVideoH264, 0}, {40 | 1, 107, kRtpVideoH264, 1}, {107, 107, kRtpVideoH264, 3},
      {77, 77, kRtpVideoH264, 1},
  };
  uint32_t frame = 0;
  for (const Case& c : cases) {
    EncodedFrame f = MakeFrame(frame, 1000, 0, frame, 90000 + frame * 3000);
    for (auto& p : f.packets) p[1] = (p[1] & 0x80) | c.kind;
    Feed(f);
    ASSERT_EQ(Pump(), frame + 1);
    const FrameSink::Received got = sink_.frames().back();
    EXPECT_EQ(got.header.header.payloadType, c.payload_type) << int(c.kind);
    EXPECT_EQ(got.header.video.codec, c.codec) << int(c.kind);
    EXPECT_EQ(got.header.video.rotation, c.rotation) << int(c.kind);
    if (c.codec == kRtpVideoH264) {
      EXPECT_EQ(got.header.video.h264.frameNumber, frame);
    }
    ++frame;
  }
  // No picture reports about an H.264 low stream.
  decoder_->ResetBwEst(5);
  sender_.Clear();
  EncodedFrame key = MakeFrame(0, 1000, 0, 50, 200000);
  for (auto& p : key.packets) p[1] = (p[1] & 0x80) | 40;
  Feed(key, {}, {}, true);
  ASSERT_EQ(Pump(), frame + 1);
  EXPECT_TRUE(sink_.frames().back().low_stream);
  EXPECT_TRUE(sender_.OfKind(kBcPictureReport).empty());
}

TEST_F(FecDecoderTest, FrameFarAheadResetsPictureWindow) {
  Feed(MakeFrame(0, 1000, 0, 0, 90000), {}, {}, true);
  ASSERT_EQ(Pump(), 1u);
  sender_.Clear();
  EncodedFrame far = MakeFrame(5000, 1000, 0, 10, 93000);
  EXPECT_EQ(decoder_->Decode(far.packets[0].data(), far.packets[0].size(), false),
            FecDecoder::kPictureWindowReset);
  auto reports = sender_.OfKind(kBcPictureReport);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][5], 1);  // one frame
  EXPECT_EQ(GetBe32(&reports[0][6]), 5000u);
  EXPECT_EQ(reports[0][10] & 0x80, 0);  // not decoded
}

// A key frame that completed before a window reset moved the picture window
// past it restarts the window when it is handed over.
TEST_F(FecDecoderTest, KeyFrameOlderThanPictureWindowIsReported) {
  Feed(MakeFrame(0, 1000, 0, 0, 90000), {}, {}, true);
  ASSERT_EQ(Pump(), 1u);
  Feed(MakeFrame(2, 1000, 0, 2, 96000), {}, {}, true);  // frame 1 missing: it waits
  EncodedFrame far = MakeFrame(5000, 1000, 0, 10, 99000);
  ASSERT_EQ(decoder_->Decode(far.packets[0].data(), far.packets[0].size(), false),
            FecDecoder::kPictureWindowReset);
  sender_.Clear();
  clock_.AdvanceTimeMilliseconds(31);
  ASSERT_EQ(Pump(), 2u);
  auto reports = sender_.OfKind(kBcPictureReport);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0][5], 1);
  EXPECT_EQ(GetBe32(&reports[0][6]), 2u);
  EXPECT_EQ(reports[0][10] & 0x80, 0x80);
}

TEST_F(FecDecoderTest, VideoDelayHoldsCloseFramesUpTo151Ms) {
  EXPECT_EQ(decoder_->SetVideoDelay(-1), -1);
  ASSERT_EQ(decoder_->SetVideoDelay(100), 0);
  EXPECT_EQ(decoder_->GetVideoDelayInMs(), 100);
  Feed(MakeFrame(0, 1000, 0, 0, 90000));
  ASSERT_EQ(Pump(), 1u);
  // 3,000 ticks after the previous frame: less than the 9,000 of the delay.
  Feed(MakeFrame(1, 1000, 0, 1, 93000));
  EXPECT_EQ(Pump(), 1u);  // the wait starts
  clock_.AdvanceTimeMilliseconds(150);
  EXPECT_EQ(Pump(), 1u);
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(Pump(), 2u);
  // A frame far enough after goes at once.
  Feed(MakeFrame(2, 1000, 0, 2, 93000 + 9000));
  EXPECT_EQ(Pump(), 3u);
}

TEST_F(FecDecoderTest, MalformedPacketsAreDroppedAndCounted) {
  EncodedFrame f = MakeFrame(0, 3000, 3, 0, 90000);
  ASSERT_EQ(f.k, 3);
  ASSERT_EQ(f.m, 1);
  auto with = [&](int byte, uint8_t value) {
    std::vector<uint8_t> p = f.packets[1];
    p[byte] = value;
    return p;
  };
  std::vector<uint8_t> oversized = f.packets[1];
  oversized.resize(kFecHeaderLength + kFecWorkBufferSize + 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
  } cases[] = {
      {"shorter than the header",
       std::vector<uint8_t>(f.packets[1].begin(), f.packets[1].begin() + 19)},
      {"m above k", with(17, 5)},
      {"index beyond k + m", with(18, 4)},
      {"longer than the work buffers", oversized},
  };
  ASSERT_EQ(decoder_->Decode(f.packets[0].data(), f.packets[0].size(), false), 0);
  uint32_t dropped = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(decoder_->Decode(c.packet.data(), c.packet.size(), false), FecDecoder::kInvalidPacket)
        << c.name;
    EXPECT_EQ(decoder_->dropped_packets(), ++dropped) << c.name;
  }
  EXPECT_EQ(decoder_->Decode(nullptr, 100, false), FecDecoder::kInvalidPacket);
  ++dropped;
  // Packets of the frame's number in other layouts (k, m, codec, length)
  // collect apart, the frame's own among them: two besides the first packet's
  // layout, and a fourth layout is refused and counted.
  std::vector<uint8_t> shorter = f.packets[1];
  shorter.resize(shorter.size() - 10);
  std::vector<uint8_t> h264 = with(1, static_cast<uint8_t>((f.packets[1][1] & 0x80) | 40));
  const std::vector<uint8_t> others[] = {with(16, 4), with(17, 0), shorter, h264};
  for (size_t i = 0; i < 4; ++i) {
    const int expected = i < 2 ? FecDecoder::kStoredOrDropped : FecDecoder::kInvalidPacket;
    EXPECT_EQ(decoder_->Decode(others[i].data(), others[i].size(), false), expected) << i;
    if (i >= 2) ++dropped;
    EXPECT_EQ(decoder_->dropped_packets(), dropped) << i;
  }
  // The frame itself is still rebuilt from its good packets.
  EXPECT_EQ(Feed(f, {0}), FecDecoder::kFrameReady);
  ASSERT_EQ(Pump(), 1u);
  EXPECT_TRUE(SameFrame(sink_.frames()[0].data, f.payload));
}

// Anybody can stamp packets with the user's id: a broken copy that comes
// first for a frame (another layout, another codec) or names another codec
// between two frames leaves the frame as its own packets make it.
TEST_F(FecDecoderTest, ForgedPacketsLeaveTheFramesTheirOwn) {
  EncodedFrame a = MakeFrame(0, 3000, 3, 100, 90000);
  EncodedFrame b = MakeFrame(1, 3000, 3, 104, 93000);
  for (EncodedFrame* f : {&a, &b})
    for (auto& p : f->packets) p[1] = static_cast<uint8_t>((p[1] & 0x80) | 40);
  std::vector<uint8_t> first = b.packets[0];
  first[16] = 9;  // k
  first[1] = 77;  // a codec nobody sends
  std::vector<uint8_t> cut = b.packets[1];
  cut.resize(cut.size() - 100);
  Feed(a);
  ASSERT_EQ(decoder_->Decode(first.data(), static_cast<int>(first.size()), false), 0);
  ASSERT_EQ(decoder_->Decode(cut.data(), static_cast<int>(cut.size()), false), 0);
  Feed(b);
  // A copy naming VP8 after both frames were complete.
  std::vector<uint8_t> vp8 = b.packets[2];
  vp8[1] = 100;
  decoder_->Decode(vp8.data(), static_cast<int>(vp8.size()), false);
  ASSERT_EQ(Pump(3), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const FrameSink::Received got = sink_.frames()[i];
    EXPECT_TRUE(SameFrame(got.data, i == 0 ? a.payload : b.payload)) << i;
    EXPECT_EQ(got.header.header.payloadType, 107) << i;
    EXPECT_EQ(got.header.video.codec, kRtpVideoH264) << i;
  }
}

TEST_F(FecDecoderTest, LossBeforeAndAfterRepair) {
  // Frame 0: k 3, m 1, sequence 0-3, index 1 lost and repaired; index 0 twice.
  EncodedFrame f0 = MakeFrame(0, 3000, 3, 0, 90000);
  ASSERT_EQ(f0.k + f0.m, 4);
  Feed(f0, {1}, {0, 0, 1, 2, 3});
  // Frame 1: four data packets, sequence 4-7, index 2 lost: never rebuilt.
  EncodedFrame f1 = MakeFrame(1, 4 * 1363, 0, 4, 93000);
  ASSERT_EQ(f1.k, 4);
  Feed(f1, {2});
  // Frame 2: sequence 8-11, complete, taken after the wait for frame 1.
  Feed(MakeFrame(2, 4 * 1363, 0, 8, 96000));
  clock_.AdvanceTimeMilliseconds(31);
  ASSERT_EQ(Pump(3), 2u);
  sender_.Clear();

  decoder_->ReportNetworkStatistics(500, 7, -3, 100);
  EXPECT_DOUBLE_EQ(decoder_->GetLossRateBeforeFec(), 2.0 / 12);
  EXPECT_DOUBLE_EQ(decoder_->GetLossRateAfterFec(), 3.0 / 8 / 12);  // smoothed from 0
  auto stats = sender_.OfKind(kBcNetworkStatistics);
  ASSERT_EQ(stats.size(), 1u);
  const std::vector<uint8_t>& s = stats[0];
  ASSERT_EQ(s.size(), 5u + 18);
  EXPECT_EQ(s[2], 0x84);
  EXPECT_EQ(GetBe16(&s[5]), 1500);  // 3 x 500 kbps
  EXPECT_EQ(GetBe16(&s[8]), static_cast<uint16_t>(2.0 / 12 * 32768));
  EXPECT_EQ(s[11], 1);  // longest burst
  EXPECT_EQ(s[12], 1);  // most common length
  EXPECT_EQ(s[13], 2);  // seen twice
  EXPECT_EQ(DecodeBcSigned(GetBe32(&s[15])), 7);
  EXPECT_EQ(DecodeBcSigned(GetBe32(&s[19])), -3);
}

TEST_F(FecDecoderTest, NetworkStatisticsGroups) {
  // 91 packets 10 ms apart, the media clock 10 % faster: the report comes with
  // the 91st sequence number.
  auto run_group = [&](uint16_t first_seq, uint32_t base) {
    for (int i = 0; i <= 90; ++i) {
      ASSERT_TRUE(sender_.OfKind(kBcNetworkStatistics).empty()) << i;
      decoder_->DoBandwidthEstimation(base + i * 900, base + i * 990, 0x55, first_seq + i, 1000);
    }
  };
  run_group(100, 90000);
  auto stats = sender_.OfKind(kBcNetworkStatistics);
  ASSERT_EQ(stats.size(), 1u);
  // 90 x 1000 bytes in 900 ms: 800 kbps, sent three times over.
  EXPECT_EQ(GetBe16(&stats[0][5]), 2400);
  EXPECT_EQ(DecodeBcSigned(GetBe32(&stats[0][15])), 9);   // (89100 - 81000) x 100 / 89100
  EXPECT_EQ(DecodeBcSigned(GetBe32(&stats[0][19])), 81);  // 81 x 90 ticks more media time
  sender_.Clear();

  // Once the low stream is received the indication is five times the rate.
  decoder_->ResetBwEst(5);
  run_group(200, 900000);
  stats = sender_.OfKind(kBcNetworkStatistics);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(GetBe16(&stats[0][5]), 4000);
  sender_.Clear();

  // All arrivals within one millisecond: the rate is still finite.
  for (int i = 0; i <= 90; ++i)
    decoder_->DoBandwidthEstimation(1800000 + (i == 90 ? 45 : 0), 1800000 + i * 990, 0x55, 1000 + i,
                                    1000);
  stats = sender_.OfKind(kBcNetworkStatistics);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(GetBe16(&stats[0][5]), static_cast<uint16_t>(5 * 90 * 1000 * 8));
}

TEST(FecDecoderThreadTest, DecodeThreadDeliversRepairedFramesInOrder) {
  SimulatedClock clock(1000000000);
  FrameSink sink;
  FecDecoder decoder(kUid, false, &clock, true);
  decoder.RegisterDecodeCallBack(&sink);
  std::mt19937 rng(5);
  std::vector<EncodedFrame> frames;
  uint32_t seq = 65000;
  for (uint32_t n = 0; n < 30; ++n) {
    frames.push_back(MakeFrame(n, 2000 + rng() % 20000, 1 + n % 9, seq, n * 3000));
    const EncodedFrame& f = frames.back();
    seq += f.packets.size();
    std::vector<int> order(f.packets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = f.m; i < order.size(); ++i)  // m packets lost
      decoder.Decode(f.packets[order[i]].data(), f.packets[order[i]].size(), false);
  }
  ASSERT_TRUE(sink.WaitFor(frames.size()));
  auto got = sink.frames();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(SameFrame(got[i].data, frames[i].payload)) << i;
    EXPECT_EQ(got[i].header.header.timestamp, i * 3000);
  }
  EXPECT_TRUE(decoder.StopDecodeThread());
}

// The unpacker's calls from a second thread (resets, delay changes, report
// and key-frame requests, loss read-outs) while packets arrive and the decode
// thread hands frames over: every frame that comes out is whole, and the
// decoder still works once the storm is over.
TEST(FecDecoderThreadTest, CallersRaceTheDecodeThreadWithoutCorruptingFrames) {
  RecordingSender sender;
  BcManager manager(nullptr, 1);
  manager.SetSender(&sender);
  FrameSink sink;
  FecDecoder decoder(kUid, false);
  decoder.SetBcManager(&manager);
  decoder.RegisterDecodeCallBack(&sink);
  manager.SetDecoderStatusHandler(kUid, &decoder);

  constexpr uint32_t kFrames = 120;
  std::vector<EncodedFrame> frames;
  uint32_t seq = 100;
  std::mt19937 rng(8);
  for (uint32_t n = 0; n < kFrames; ++n) {
    frames.push_back(MakeFrame(n, 500 + rng() % 6000, n % 10, seq, n * 3000));
    seq += frames.back().packets.size();
  }
  auto feed = [&](const EncodedFrame& f) {
    for (size_t i = f.m; i < f.packets.size(); ++i)  // m packets lost
      decoder.Decode(f.packets[i].data(), static_cast<int>(f.packets[i].size()), false);
  };
  std::atomic<bool> done{false};
  std::thread caller([&] {
    for (int turn = 0; !done; ++turn) {
      switch (turn % 6) {
        case 0: decoder.SetVideoDelay(turn % 3); break;
        case 1: decoder.try_good_bad_picture(turn % 2 == 0); break;
        case 2: decoder.GetLossRateAfterFec(); break;
        case 3: decoder.send_intra_request(); break;
        case 4: manager.OnDecodingResult(kUid, false, 0); break;
        default:
          if (turn % 3000 == 5) decoder.FEC_ResetStatus();
          std::this_thread::yield();
      }
    }
  });
  for (const EncodedFrame& f : frames) feed(f);
  done = true;
  caller.join();

  // A fresh start after the last reset: frames 0-4 flow in order again (a
  // frame the decode thread took before the reset may still come out first).
  decoder.SetVideoDelay(0);
  decoder.FEC_ResetStatus();
  for (uint32_t n = 0; n < 5; ++n) {
    frames.push_back(MakeFrame(n, 3000, 3, seq, (kFrames + n) * 3000));
    seq += frames.back().packets.size();
    feed(frames.back());
  }
  ASSERT_TRUE(sink.WaitForTimestamp((kFrames + 4) * 3000));
  EXPECT_TRUE(decoder.StopDecodeThread());
  const auto got = sink.frames();
  ASSERT_GE(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    const uint32_t n = got[i].header.header.timestamp / 3000;
    ASSERT_LT(n, frames.size());
    EXPECT_TRUE(SameFrame(got[i].data, frames[n].payload)) << n;
    if (i + 5 >= got.size()) {
      EXPECT_EQ(n, kFrames + (i + 5 - got.size())) << i;
    }
  }
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

class BufferingFecDecoderTest : public FecDecoderTest {
 protected:
  BufferingFecDecoderTest() : FecDecoderTest(true) {}
};

// With buffering, a gap is waited for until the stream runs ten seconds ahead
// of it; then the missing frame is given up and the frames behind it flow.
TEST_F(BufferingFecDecoderTest, GapHeldUntilTenSecondsOfMediaPiledUp) {
  Feed(MakeFrame(0, 2000, 0, 0, 90000));
  ASSERT_EQ(Pump(), 1u);
  EncodedFrame f1 = MakeFrame(1, 2000, 0, 10, 93000);
  Feed(f1, {1});  // incomplete
  EncodedFrame f2 = MakeFrame(2, 2000, 0, 20, 96000);
  Feed(f2);
  clock_.AdvanceTimeMilliseconds(6000);  // past even the buffering wait: not a key frame
  EXPECT_EQ(Pump(), 1u);
  EncodedFrame f3 = MakeFrame(3, 2000, 0, 30, 90000 + 900090);
  EXPECT_EQ(decoder_->Decode(f3.packets[0].data(), f3.packets[0].size(), false),
            FecDecoder::kFrameReady);
  ASSERT_EQ(Pump(), 2u);
  EXPECT_TRUE(SameFrame(sink_.frames()[1].data, f2.payload));
}

// A sender whose timestamps stand still never reaches the ten seconds: the
// frames held for it stay bounded, the oldest going first.
TEST_F(BufferingFecDecoderTest, FramesHeldStayBoundedWhenTimestampsStandStill) {
  Feed(MakeFrame(0, 2000, 0, 0, 90000));
  ASSERT_EQ(Pump(), 1u);
  // Frames 1-1100 wait for their second packet, except the key frames 75 and
  // 76; 1025 is beyond the picture window and is not held. That is 1,099
  // frames, so the 75 oldest give way.
  std::vector<EncodedFrame> frames(1);
  for (uint32_t n = 1; n <= 1100; ++n) {
    frames.push_back(MakeFrame(n, 2000, 0, n * 2, 93000));
    const bool key = n == 75 || n == 76;
    Feed(frames.back(), key ? std::set<int>() : std::set<int>({1}), {}, key);
  }
  clock_.AdvanceTimeMilliseconds(5001);
  ASSERT_EQ(Pump(), 2u);
  EXPECT_TRUE(SameFrame(sink_.frames()[1].data, frames[76].payload));
}

// Frames as large as the transport carries, waiting for a frame that never
// comes, with timestamps that stand still: the bytes held stay bounded, the
// oldest frames giving way, and the frame after the gap still flows once it is
// given up.
TEST_F(BufferingFecDecoderTest, BytesHeldStayBoundedForFullFramesBehindAGap) {
  Feed(MakeFrame(0, 2000, 0, 0, 90000));
  ASSERT_EQ(Pump(), 1u);
  // One frame of 255 full packets, relabelled for each frame number.
  const uint32_t len = 255 * (kFecMaxPacketSize - kFecHeaderLength - 1);
  std::vector<uint8_t> payload(len);
  for (uint32_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> block(255 * kFecPacketBufferSize);
  uint8_t* packets[255];
  for (int i = 0; i < 255; ++i) packets[i] = &block[i * kFecPacketBufferSize];
  size_t peak = 0;
  uint32_t sequence = 10;
  for (uint32_t n = 2; n <= 2001; ++n) {
    int total = 0, length = 0, k = 0;
    ASSERT_EQ(0, FEC_RTP_encode_a_frame(payload.data(), len, n, kFecMaxPacketSize, 0, &total,
                                        packets, &length, 0x1234, 93000, sequence, &k));
    ASSERT_EQ(total, 255);
    ASSERT_GE(length, kFecMaxPacketSize - 1);
    sequence += 255;
    for (int i = 0; i < total; ++i) decoder_->Decode(packets[i], length, false);
    peak = std::max(peak, decoder_->buffered_bytes());
    ASSERT_LE(decoder_->buffered_bytes(), FecDecoder::kMaxBufferedBytes) << "frame " << n;
  }
  EXPECT_GT(peak, FecDecoder::kMaxBufferedBytes - 2 * 255 * kFecPacketBufferSize);
  EXPECT_GT(decoder_->dropped_frames(), 0u);
  EXPECT_EQ(Pump(), 1u) << "still waiting for frame 1";
  // A key frame behind the gap is given up for after the buffering wait.
  int total = 0, length = 0, k = 0;
  ASSERT_EQ(0, FEC_RTP_encode_a_frame(payload.data(), 3000, 2002, kFecMaxPacketSize, 0, &total,
                                      packets, &length, 0x1234, 93000, sequence, &k));
  for (int i = 0; i < total; ++i) decoder_->Decode(packets[i], length, true);
  clock_.AdvanceTimeMilliseconds(5001);
  decoder_->Decode(packets[0], length, true);
  EXPECT_GE(Pump(3), 2u);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// The receiver learns which frames come right after a lost one: the VP8
// decoder takes the picture such a frame predicts from as missing. A key
// frame needs none, and the first frame after a reset has nothing to follow.
TEST_F(FecDecoderTest, FramesAfterALostOneAreMarked) {
  std::vector<bool> expected;
  auto feed_and_pump = [&](uint32_t number, bool key, bool lost_before) {
    Feed(MakeFrame(number, 2000, 2, number * 10, 90000 + number * 6000), {}, {}, key);
    clock_.AdvanceTimeMilliseconds(31);  // past the wait for a gap
    Pump(2);
    expected.push_back(lost_before);
  };
  feed_and_pump(0, true, false);
  feed_and_pump(1, false, false);
  // Frame 2 is lost whole.
  feed_and_pump(3, false, true);
  feed_and_pump(4, false, false);
  // Frames 5 and 6 lost; a key frame follows.
  feed_and_pump(7, true, false);
  feed_and_pump(8, false, false);
  ASSERT_EQ(expected.size(), sink_.frames().size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i], sink_.frames()[i].header.video.predecessorLost) << i;
  }
  // After a reset nothing is known of the frame before.
  decoder_->FEC_ResetStatus();
  Feed(MakeFrame(20, 2000, 2, 200, 300000));
  clock_.AdvanceTimeMilliseconds(31);
  Pump(2);
  ASSERT_EQ(expected.size() + 1, sink_.frames().size());
  EXPECT_TRUE(sink_.frames().back().header.video.predecessorLost);
}

}  // namespace
}  // namespace TavixRTC
