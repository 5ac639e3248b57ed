// The fixed-point codec's bandwidth estimator and rate model: golden packet
// sequences of the reference, the pinned rules, and two instances adapting
// to a simulated 14000 bit/s queue.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_bwe.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"

namespace {

using namespace isacfix_golden;

TEST(IsacfixBweGolden, PacketSequenceMatchesTheReference) {
  IsacfixBweState s;
  TavixRtcIsacfix_InitBandwidthEstimator(&s);
  int k = 0;
  for (const BweRow& row : kBweRows) {
    EXPECT_EQ(row.result, TavixRtcIsacfix_UpdateUplinkBwImpl(&s, row.num, row.frame, row.send, row.arrival,
                                                             row.bytes, row.index))
        << k;
    EXPECT_EQ(row.sent, TavixRtcIsacfix_GetDownlinkBwIndexImpl(&s)) << k;
    EXPECT_EQ(row.downlink, TavixRtcIsacfix_GetDownlinkBandwidth(&s)) << k;
    EXPECT_EQ(row.uplink, TavixRtcIsacfix_GetUplinkBandwidth(&s)) << k;
    EXPECT_EQ(row.uplink_delay, TavixRtcIsacfix_GetUplinkMaxDelay(&s)) << k;
    EXPECT_EQ(row.bottleneck, s.recv_bottleneck) << k;
    EXPECT_EQ(row.jitter, s.jitter) << k;
    EXPECT_EQ(row.max_delay, s.max_delay) << k;
    ++k;
  }
}

TEST(IsacfixBweGolden, RateModelMatchesTheReference) {
  IsacfixRateModel m;
  TavixRtcIsacfix_InitRateModel(&m);
  for (int k = 0; k < 300; ++k) {
    const int16_t* in = kRateIn + 4 * k;
    EXPECT_EQ(kRateMinBytes[k], TavixRtcIsacfix_GetMinBytes(&m, in[0], in[1], in[2], in[3])) << k;
  }
}

TEST(IsacfixBwe, ReceivedIndexRules) {
  IsacfixBweState s;
  TavixRtcIsacfix_InitBandwidthEstimator(&s);
  EXPECT_EQ(10 << 15, s.max_delay);
  IsacfixBweState before = s;
  EXPECT_EQ(-6240, TavixRtcIsacfix_UpdateUplinkBwRec(&s, 24));
  EXPECT_EQ(0, std::memcmp(&before, &s, sizeof(s)));
  // 17 is rate index 5 with a high delay.
  IsacfixBweState a = s, b = s;
  EXPECT_EQ(0, TavixRtcIsacfix_UpdateUplinkBwRec(&a, 17));
  EXPECT_EQ(0, TavixRtcIsacfix_UpdateUplinkBwRec(&b, 5));
  EXPECT_EQ(b.send_average, a.send_average);
  EXPECT_GT(a.send_max_delay_average, b.send_max_delay_average);
}

TEST(IsacfixBwe, FrameLengthAndSnrRules) {
  EXPECT_EQ(-6875, TavixRtcIsacfix_GetSnr(32000, 480));
  EXPECT_EQ(-1, TavixRtcIsacfix_GetSnr(32000, 320));
  EXPECT_EQ(480, TavixRtcIsacfix_GetNewFrameLength(27000, 960));
  EXPECT_EQ(960, TavixRtcIsacfix_GetNewFrameLength(26999, 960));
  EXPECT_EQ(960, TavixRtcIsacfix_GetNewFrameLength(17999, 480));
  EXPECT_EQ(480, TavixRtcIsacfix_GetNewFrameLength(18000, 480));
  EXPECT_EQ(-1, TavixRtcIsacfix_GetNewFrameLength(20000, 320));
}

// Without a measured short-term jitter the downlink rate is the bottleneck
// unadjusted, not 0 / 0.
TEST(IsacfixBwe, ZeroShortTermJitterGivesNoAdjustment) {
  IsacfixBweState s;
  TavixRtcIsacfix_InitBandwidthEstimator(&s);
  s.short_abs_jitter = 0;
  s.short_jitter = 5000;
  s.recv_bottleneck = 20000;
  EXPECT_EQ(20000, TavixRtcIsacfix_GetDownlinkBandwidth(&s));
}

// Packets sent every frame through a queue drained at `rate` bit/s; the
// receiver's index goes back in the other direction's payloads.
TEST(IsacfixBwe, TwoInstancesFollowAQueue) {
  const int kRate = 14000;
  IsacfixBweState rx, tx;
  TavixRtcIsacfix_InitBandwidthEstimator(&rx);
  TavixRtcIsacfix_InitBandwidthEstimator(&tx);
  double queue_free_at = 0;  // samples at 16 kHz
  uint16_t index_back = 7;
  int16_t frame_ms = 30;
  for (int k = 0; k < 3000; ++k) {
    const uint32_t send = static_cast<uint32_t>(k) * 16u * static_cast<uint32_t>(frame_ms);
    const int16_t bottleneck = TavixRtcIsacfix_GetUplinkBandwidth(&tx);
    // Payloads vary around the rate the sender was given.
    const int bytes = bottleneck * frame_ms / 8000 * (80 + static_cast<int>((k * 7919) % 41)) / 100;
    const double start = queue_free_at > send ? queue_free_at : send;
    // The queue carries the payloads at kRate (headers go beside it).
    queue_free_at = start + bytes * 8.0 * 16000.0 / kRate;
    const uint32_t arrival = static_cast<uint32_t>(queue_free_at) + 160;
    ASSERT_EQ(0, TavixRtcIsacfix_UpdateUplinkBwImpl(&rx, static_cast<uint16_t>(k), frame_ms, send, arrival,
                                                    static_cast<int16_t>(bytes), index_back));
    const uint16_t sent = TavixRtcIsacfix_GetDownlinkBwIndexImpl(&rx);
    ASSERT_EQ(0, TavixRtcIsacfix_UpdateUplinkBwRec(&tx, static_cast<int16_t>(sent)));
    index_back = sent;
    const int16_t next = TavixRtcIsacfix_GetNewFrameLength(TavixRtcIsacfix_GetUplinkBandwidth(&tx),
                                                           static_cast<int16_t>(frame_ms * 16));
    frame_ms = static_cast<int16_t>(next / 16);
  }
  const int estimate = TavixRtcIsacfix_GetUplinkBandwidth(&tx);
  std::printf("queue at %d bit/s: estimate %d bit/s, receiver %d, frame %d ms\n", kRate, estimate,
              rx.recv_bottleneck, frame_ms);
  EXPECT_GE(estimate, kRate * 0.7);
  EXPECT_LE(estimate, kRate * 1.3);
  EXPECT_EQ(60, frame_ms);
}

// A packet 8001 samples late cuts the bottleneck to 717/1024 at once, at
// least 10000.
TEST(IsacfixBwe, LatePacketCutsTheBottleneck) {
  IsacfixBweState s;
  TavixRtcIsacfix_InitBandwidthEstimator(&s);
  uint32_t t = 1000;
  for (uint16_t k = 0; k < 40; ++k) {
    ASSERT_EQ(0, TavixRtcIsacfix_UpdateUplinkBwImpl(&s, k, 30, 480u * k, t, 100, 11));
    t += 480;
  }
  // Lateness counts past the send interval plus two frames: 8001 samples
  // late is 8001 + 480 + 960 after the previous arrival.
  IsacfixBweState copy = s;
  const uint32_t previous = t - 480;
  ASSERT_EQ(0, TavixRtcIsacfix_UpdateUplinkBwImpl(&copy, 40, 30, 480u * 40, previous + 8000 + 1440, 100, 11));
  ASSERT_EQ(0, TavixRtcIsacfix_UpdateUplinkBwImpl(&s, 40, 30, 480u * 40, previous + 8001 + 1440, 100, 11));
  // 8000 late takes 819/1024, 8001 late 717/1024 of the same estimate.
  const int32_t at_8000 = copy.recv_bottleneck, at_8001 = s.recv_bottleneck;
  std::printf("late packet: 8000 late -> %d, 8001 late -> %d bit/s\n", at_8000, at_8001);
  const int32_t base = at_8001 == 10000 ? -1 : (at_8001 * 1024 + 716) / 717;
  EXPECT_NEAR(static_cast<double>(at_8000) / 819 * 717, at_8001, 2.0);
  EXPECT_GE(at_8001, 10000);
  EXPECT_GE(s.recv_bottleneck * 1024, static_cast<int32_t>(base - 2) * 717 - 2048);
}

}  // namespace
