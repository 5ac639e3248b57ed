// The simulated room itself: the echo path, the levels the tests rely on and
// the measures, checked against direct computation.
#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/tests/echo_room.h"

namespace {

using kolvane::test::Convolve;
using kolvane::test::EchoRoom;
using kolvane::test::MakeEchoRoom;
using kolvane::test::RoomSpec;

TEST(EchoRoom, FastConvolutionMatchesDirectSum) {
  std::vector<int16_t> x(5000);
  uint32_t s = 3;
  for (auto& v : x) v = int16_t((s = s * 1103515245u + 12345u) >> 16);
  const std::vector<double> h = kolvane::test::RoomImpulseResponse(16000, 100, 5);
  const std::vector<double> y = Convolve(x, h);
  for (size_t n : {0ul, 1ul, 777ul, 1599ul, 1600ul, 4999ul}) {
    double direct = 0;
    for (size_t k = 0; k < h.size() && k <= n; ++k) direct += h[k] * x[n - k];
    EXPECT_NEAR(direct, y[n], 1e-6 * 32768) << n;
  }
}

TEST(EchoRoom, LevelsAndDelays) {
  for (int rate : {16000, 48000}) {
    RoomSpec spec;
    spec.rate = rate;
    spec.seconds = 6;
    spec.bulk_delay_ms = 250;
    spec.t60_ms = 300;
    const EchoRoom room = MakeEchoRoom(spec);
    std::vector<double> far(room.far.begin(), room.far.end());
    const double erl = 10 * std::log10(kolvane::test::Power(far) / kolvane::test::Power(room.echo));
    EXPECT_NEAR(10.0, erl, 0.01) << rate;
    const double noise_dbfs =
        10 * std::log10(kolvane::test::Power(room.noise) / (32768.0 * 32768.0));
    EXPECT_NEAR(-65.0, noise_dbfs, 0.01);
    // Nothing of the echo arrives before the bulk delay.
    const size_t bulk = size_t(rate) / 4;
    EXPECT_LT(kolvane::test::Power(room.echo, 0, bulk), 1e-12);  // FFT rounding only
    EXPECT_GE(room.peak[0], int(bulk));
    EXPECT_LT(room.peak[0], int(bulk) + rate * 3 / 10);
    EXPECT_EQ(0.0, kolvane::test::Power(room.near));
  }
}

TEST(EchoRoom, MeasuresOnKnownSignals) {
  RoomSpec spec;
  spec.seconds = 4;
  spec.near_from_s = 1;
  const EchoRoom room = MakeEchoRoom(spec);
  // Output = mic with the echo scaled by 0.01: ERLE is then 40 dB wherever
  // the echo dominates, less where near talk and noise count on both sides.
  std::vector<double> out(room.mic.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = room.echo[i] * 0.01;
  EXPECT_NEAR(40.0, kolvane::test::ErleDb(room, room.echo, out, 0, out.size()), 1e-6);
  // The clean near end delayed by 37 samples: found lag 37, no distortion.
  std::vector<double> late(room.near.size(), 0.0);
  for (size_t i = 37; i < late.size(); ++i) late[i] = room.near[i - 37];
  const kolvane::test::NearQuality q = kolvane::test::MeasureNear(room, late, 16000, 64000);
  EXPECT_EQ(37, q.lag);
  EXPECT_GT(q.frames, 100);
  EXPECT_NEAR(0.0, q.lsd_db, 1e-9);
  EXPECT_NEAR(35.0, q.seg_snr_db, 1e-9);
  // Halving the near end moves every bin by 6 dB.
  for (double& v : late) v *= 0.5;
  EXPECT_NEAR(6.02, kolvane::test::MeasureNear(room, late, 16000, 64000).lsd_db, 0.3);
}

}  // namespace
