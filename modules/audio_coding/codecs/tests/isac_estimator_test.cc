// Bandwidth estimator and rate model: packet sequences and rate-model runs
// pinned to the Python reference, the index and rate rules, refusals, and
// the estimate of a real bottleneck queue.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_estimator_golden.h"

namespace {

using namespace isac_estimator_golden;

// A payload start holding the frame length and the bandwidth index.
void Header(IsacBitstream* out, int16_t frame_samples, int16_t index) {
  // The fields are coded into a local stream and its bytes copied to out, so that out stands at
  // the start of a payload, ready to be read. A failed ASSERT leaves only this helper, not the
  // test that called it.
  IsacBitstream enc;
  TavixRtcIsac_ResetBitstream(&enc);
  ASSERT_EQ(0, TavixRtcIsac_EncodeFrameLen(frame_samples, &enc));
  ASSERT_EQ(0, TavixRtcIsac_EncodeReceiveBw(&index, &enc));
  const int n = TavixRtcIsac_EncTerminate(&enc);
  TavixRtcIsac_CopyPayload(out, enc.stream, n);
}

TEST(IsacEstimator, PacketSequencesMatchTheReference) {
  static const int kRates[3][2] = {{16, 16}, {32, 32}, {16, 32}};
  // A row holds the run number, frame length in samples, bandwidth index, packet bytes, sequence
  // number, send time and arrival time. The run number picks the encoder and decoder rates from
  // kRates.
  const int n = static_cast<int>(sizeof(kPackets) / sizeof(kPackets[0])) / 7;
  IsacBwEstimator bwe;
  int run = -1;
  for (int i = 0; i < n; ++i) {
    const uint32_t* p = kPackets + 7 * i;
    const int enc = kRates[p[0]][0], dec = kRates[p[0]][1];
    // The estimator is set up anew only when the run number changes. Within a run its state
    // carries over from packet to packet, so the rows must stay in order.
    if (static_cast<int>(p[0]) != run) {
      run = static_cast<int>(p[0]);
      ASSERT_EQ(0, TavixRtcIsac_InitBandwidthEstimator(&bwe, enc, dec));
    }
    IsacBitstream s;
    Header(&s, static_cast<int16_t>(p[1]), static_cast<int16_t>(p[2]));
    ASSERT_EQ(0, TavixRtcIsac_EstimateBandwidth(&bwe, &s, p[3], static_cast<uint16_t>(p[4]), p[5], p[6],
                                                enc, dec));
    int16_t index = -1, jitter = -1;
    ASSERT_EQ(0, TavixRtcIsac_GetDownlinkBwJitIndexImpl(&bwe, &index, &jitter, dec));
    int32_t uplink = 0;
    TavixRtcIsac_GetUplinkBandwidth(&bwe, &uplink);
    const int32_t* want = kResults + 7 * i;
    // ASSERT rather than EXPECT: each result depends on the state left by earlier packets, so the
    // rows after a first mismatch would tell nothing.
    ASSERT_EQ(index, want[0]) << "packet " << i;
    ASSERT_EQ(jitter, want[1]) << "packet " << i;
    ASSERT_EQ(bwe.rec_bw, want[2]) << "packet " << i;
    ASSERT_EQ(TavixRtcIsac_GetDownlinkBandwidth(&bwe), want[3]) << "packet " << i;
    ASSERT_EQ(TavixRtcIsac_GetDownlinkMaxDelay(&bwe), want[4]) << "packet " << i;
    ASSERT_EQ(uplink, want[5]) << "packet " << i;
    ASSERT_EQ(TavixRtcIsac_GetUplinkMaxDelay(&bwe), want[6]) << "packet " << i;
  }
}

TEST(IsacEstimator, RateModelMatchesTheReference) {
  IsacRateModel model;
  TavixRtcIsac_InitRateModel(&model);
  const int n = static_cast<int>(sizeof(kRateModelIn) / sizeof(kRateModelIn[0])) / 5;
  for (int i = 0; i < n; ++i) {
    const int32_t* in = kRateModelIn + 5 * i;
    const int32_t* want = kRateModelOut + 4 * i;
    int got = -1;
    // A wanted size of -1 marks a row that only updates the model with its first three inputs. got
    // then keeps its -1, and the state fields below are the real check.
    if (want[0] == -1) {
      TavixRtcIsac_UpdateRateModel(&model, in[0], in[1], in[2]);
    } else {
      got = TavixRtcIsac_GetMinBytes(&model, in[0], in[1], in[2], in[3], in[4]);
    }
    ASSERT_EQ(got, want[0]) << i;
    ASSERT_EQ(model.burst_counter, want[1]) << i;
    ASSERT_EQ(model.exceed_ago, want[2]) << i;
    ASSERT_EQ(model.prev_exceed, want[3]) << i;
  }
}

TEST(IsacEstimator, IndicesOutsideTheirRangeLeaveTheStateUntouched) {
  IsacBwEstimator bwe, before;
  ASSERT_EQ(0, TavixRtcIsac_InitBandwidthEstimator(&bwe, 16, 16));
  // memcpy takes the padding bytes along with the fields, so that memcmp over the whole struct can
  // compare equal.
  std::memcpy(&before, &bwe, sizeof(bwe));
  // Bandwidth indices run from 0 to 23, so -1 and 24 are the nearest values outside.
  for (int16_t index : {-1, 24, 100}) {
    EXPECT_EQ(-6240, TavixRtcIsac_UpdateUplinkBwImpl(&bwe, index, 16));
  }
  // The jitter flag is 0 or 1; 23 would pass as a bandwidth index but not here.
  for (int32_t flag : {-1, 2, 23}) {
    EXPECT_EQ(-6240, TavixRtcIsac_UpdateUplinkJitter(&bwe, flag));
  }
  EXPECT_EQ(0, std::memcmp(&before, &bwe, sizeof(bwe)));
  EXPECT_EQ(-1, TavixRtcIsac_InitBandwidthEstimator(&bwe, 8, 16));
  EXPECT_EQ(0, std::memcmp(&before, &bwe, sizeof(bwe)));
  // A packet no coder writes is refused before anything is read.
  IsacBitstream s;
  // The header itself is well formed, so the refusal comes from the size of 601 bytes passed
  // beside it.
  Header(&s, 480, 3);
  EXPECT_EQ(-6730, TavixRtcIsac_EstimateBandwidth(&bwe, &s, 601, 1, 480, 1000, 16, 16));
  EXPECT_EQ(0, std::memcmp(&before, &bwe, sizeof(bwe)));
}

// A high delay estimate adds 12 to the index the 16 kHz table gives.
TEST(IsacEstimator, HighDelayTurnsIndex5Into17) {
  IsacBwEstimator bwe;
  ASSERT_EQ(0, TavixRtcIsac_InitBandwidthEstimator(&bwe, 16, 16));
  bwe.rec_bw = 16967;
  bwe.rec_bw_avg_Q = 16967.3f;
  // Stays zero for the last check too, where the absolute jitter is cleared as well and the pair
  // would divide as 0/0.
  bwe.rec_jitter_short_term = 0.0f;
  bwe.rec_max_delay = 25.0f;
  bwe.rec_max_delay_avg_Q = 25.0f;
  int16_t index = -1, jitter = -1;
  ASSERT_EQ(0, TavixRtcIsac_GetDownlinkBwJitIndexImpl(&bwe, &index, &jitter, 16));
  EXPECT_EQ(jitter, 1);
  EXPECT_EQ(index, 17);
  // No short-term jitter at all: no skew, no 0/0.
  bwe.rec_jitter_short_term_abs = 0.0f;
  EXPECT_EQ(TavixRtcIsac_GetDownlinkBandwidth(&bwe), 16967);
}

TEST(IsacEstimator, RateAllocationAndFrameRules) {
  struct Case {
    int32_t total, lower, upper;
    int khz;
  } const kCases[] = {{38000, 29000, 25000, 12}, {50000, 31000, 28000, 16}, {20000, 20000, 0, 8},
                      {37999, 32000, 0, 8},      {49999, 32000, 32000, 12}, {56000, 32000, 31999, 16}};
  for (const Case& c : kCases) {
    int32_t lo = -1, up = -1;
    int khz = -1;
    ASSERT_EQ(0, TavixRtcIsac_RateAllocation(c.total, &lo, &up, &khz)) << c.total;
    EXPECT_EQ(lo, c.lower) << c.total;
    EXPECT_EQ(up, c.upper) << c.total;
    EXPECT_EQ(khz, c.khz) << c.total;
  }
  int32_t lo, up;
  int khz;
  EXPECT_EQ(-1, TavixRtcIsac_RateAllocation(56001, &lo, &up, &khz));
  // The switch has hysteresis: 30 ms frames go to 60 ms below 18000 bit/s, but 60 ms frames return
  // only at 27000. A length that is neither, such as 320, becomes 480.
  EXPECT_EQ(TavixRtcIsac_GetNewFrameLength(17999, 480), 960);
  EXPECT_EQ(TavixRtcIsac_GetNewFrameLength(18000, 480), 480);
  EXPECT_EQ(TavixRtcIsac_GetNewFrameLength(27000, 960), 480);
  EXPECT_EQ(TavixRtcIsac_GetNewFrameLength(26999, 960), 960);
  EXPECT_EQ(TavixRtcIsac_GetNewFrameLength(19999, 320), 480);
  // The SNR is linear in kbit/s, with a slope set by the frame length: 32000 bit/s gives -7.64 at
  // 480 samples and -6.04 at 960. Other lengths give 0.
  EXPECT_DOUBLE_EQ(TavixRtcIsac_GetSnr(32000, 480), -23.0 + 0.48 * 32.0);
  EXPECT_DOUBLE_EQ(TavixRtcIsac_GetSnr(32000, 960), -23.0 + 0.53 * 32.0);
  EXPECT_DOUBLE_EQ(TavixRtcIsac_GetSnr(32000, 333), 0.0);
}

// The minimum packet of the first packets, and a bottleneck outside the
// coder's range taken at its limit (no negative or unbounded size).
TEST(IsacEstimator, RateModelStartAndLimits) {
  IsacRateModel model;
  TavixRtcIsac_InitRateModel(&model);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(TavixRtcIsac_GetMinBytes(&model, 50, 480, 32000, 10, 16), 0);
  // 210 bytes in 30 ms are 56000 bit/s, well above the 50 bytes offered.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TavixRtcIsac_GetMinBytes(&model, 50, 480, 32000, 10, 16), 210);
  IsacRateModel a, b;
  TavixRtcIsac_InitRateModel(&a);
  TavixRtcIsac_InitRateModel(&b);
  // Both models take the same calls except for the bottleneck: a gets the value outside the range,
  // b the limit. Any difference in state would carry into later rounds.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(TavixRtcIsac_GetMinBytes(&a, 300, 480, 1e9, 25, 16),
              TavixRtcIsac_GetMinBytes(&b, 300, 480, 56000, 25, 16));
    EXPECT_EQ(TavixRtcIsac_GetMinBytes(&a, 300, 480, -5, 25, 16),
              TavixRtcIsac_GetMinBytes(&b, 300, 480, 10000, 25, 16));
  }
  EXPECT_EQ(a.still_buffered, b.still_buffered);
}

// Payloads through a 14000 bit/s queue (each waits for the one before it to
// leave; the nominal 35 header bytes do not pass the simulated queue): the
// estimate settles within 30 % of the queue's rate, at both frame lengths.
TEST(IsacEstimator, EstimateFollowsABottleneckQueue) {
  const double kLink = 14000.0;
  for (int frame_samples : {480, 960}) {
    IsacBwEstimator bwe;
    ASSERT_EQ(0, TavixRtcIsac_InitBandwidthEstimator(&bwe, 16, 16));
    // More than the link carries, so the queue never runs dry.
    const int bytes = frame_samples == 480 ? 80 : 150;
    double queue_free = 0.0;
    uint32_t send = 0;
    for (int n = 0; n < 600; ++n) {
      // Times count 16 kHz samples, so the send time advances by one frame length per packet.
      send += frame_samples;
      const double start = queue_free > send ? queue_free : send;
      // 80 bytes take 640 * 16000 / 14000, about 731 samples, to leave, while a new packet comes
      // every 480. The first is sent at 480 and leaves near 1211, where the second, sent at 960,
      // starts.
      queue_free = start + bytes * 8 * 16000.0 / kLink;
      IsacBitstream s;
      // Only the two header fields are really coded; the estimator is told the simulated size of
      // 80 or 150 bytes separately.
      Header(&s, static_cast<int16_t>(frame_samples), 11);
      ASSERT_EQ(0, TavixRtcIsac_EstimateBandwidth(&bwe, &s, bytes, static_cast<uint16_t>(n), send,
                                                  static_cast<uint32_t>(queue_free), 16, 16));
      int16_t index, jitter;
      TavixRtcIsac_GetDownlinkBwJitIndexImpl(&bwe, &index, &jitter, 16);
    }
    const int32_t estimate = TavixRtcIsac_GetDownlinkBandwidth(&bwe);
    std::printf("estimate of a 14000 bit/s queue, %d ms frames: %d bit/s\n", frame_samples / 16,
                static_cast<int>(estimate));
    // The bounds are 9800 and 18200 bit/s. The packets are offered at about 21333 or 20000 bit/s,
    // so an estimate that merely followed the sending rate would fail.
    EXPECT_GT(estimate, 0.7 * kLink) << frame_samples;
    EXPECT_LT(estimate, 1.3 * kLink) << frame_samples;
  }
}

}  // namespace
