#include <gtest/gtest.h>

#include "modules/video_coding/fec_rate_table.h"
#include "modules/video_coding/media_opt_util.h"
#include "modules/video_coding/protection_bitrate_calculator.h"

namespace TavixRTC {
namespace {

using namespace media_optimization;

constexpr int64_t kStartUs = 1000000000;

class FixedPacketizer : public VCMProtectionCallback {
 public:
  FixedPacketizer(uint32_t video, uint32_t nack, uint32_t fec) : video_(video), nack_(nack), fec_(fec) {}
  int ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key,
                        uint32_t* video, uint32_t* nack, uint32_t* fec) override {
    ++calls;
    last_delta = *delta;
    last_key = *key;
    *video = video_;
    *nack = nack_;
    *fec = fec_;
    return 0;
  }
  int calls = 0;
  FecProtectionParams last_delta, last_key;

 private:
  uint32_t video_, nack_, fec_;
};

TEST(ProtectionBitrateCalculatorTest, NoMethodReturnsTheInput) {
  SimulatedClock clock(kStartUs);
  ProtectionBitrateCalculator calc(&clock);
  FixedPacketizer packetizer(700000, 100000, 200000);
  calc.RegisterProtectionCallback(&packetizer);
  EXPECT_EQ(3, calc.CurrentProMethod());
  EXPECT_EQ(1000000u, calc.SetTargetRates(1000000, 30, 50, 100));
  calc.SetProtectionMethod(false, false);
  EXPECT_EQ(1000000u, calc.SetTargetRates(1000000, 30, 50, 100));
  EXPECT_EQ(0, packetizer.calls);
}

TEST(ProtectionBitrateCalculatorTest, OverheadComesOffTheTarget) {
  SimulatedClock clock(kStartUs);
  ProtectionBitrateCalculator calc(&clock);
  calc.SetEncodingData(640, 360, 1, 1200);
  calc.SetProtectionMethod(true, false);
  EXPECT_EQ(1, calc.CurrentProMethod());
  FixedPacketizer packetizer(700000, 100000, 200000);
  calc.RegisterProtectionCallback(&packetizer);
  EXPECT_EQ(700000u, calc.SetTargetRates(1000000, 30, 50, 100));
  EXPECT_EQ(1, packetizer.calls);
  EXPECT_GT(packetizer.last_delta.fec_rate, 0);
  EXPECT_EQ(kFecMaskRandom, packetizer.last_key.fec_mask_type);
  FixedPacketizer heavy(100000, 400000, 500000);
  calc.RegisterProtectionCallback(&heavy);
  EXPECT_EQ(500000u, calc.SetTargetRates(1000000, 30, 50, 100));
  calc.SetProtectionMethod(true, true);
  EXPECT_EQ(2, calc.CurrentProMethod());
}

TEST(LossProtectionLogicTest, MaximumFilterForgetsAfterTenSeconds) {
  SimulatedClock clock(kStartUs);
  VCMLossProtectionLogic logic(clock.TimeInMilliseconds());
  EXPECT_EQ(100, logic.FilteredLoss(clock.TimeInMilliseconds(), 2, 100));
  clock.AdvanceTimeMilliseconds(500);
  // Within the second only the one-second maximum moves; it counts.
  EXPECT_EQ(100, logic.FilteredLoss(clock.TimeInMilliseconds(), 2, 20));
  clock.AdvanceTimeMilliseconds(700);
  EXPECT_EQ(100, logic.FilteredLoss(clock.TimeInMilliseconds(), 2, 30));
  clock.AdvanceTimeMilliseconds(12000);
  EXPECT_EQ(10, logic.FilteredLoss(clock.TimeInMilliseconds(), 2, 10));
  EXPECT_EQ(7, logic.FilteredLoss(clock.TimeInMilliseconds(), 0, 7));
}

VCMProtectionParameters Parameters(float loss, float kbps, uint16_t w, uint16_t h, int layers,
                                   int64_t rtt) {
  VCMProtectionParameters p;
  p.lossPr = loss;
  p.bitRate = kbps;
  p.frameRate = 30;
  p.codecWidth = w;
  p.codecHeight = h;
  p.numLayers = layers;
  p.rtt = rtt;
  p.packetsPerFrame = 2;
  p.packetsPerFrameKey = 8;
  return p;
}

TEST(FecMethodTest, NoLossOrNoPictureGivesNoProtection) {
  VCMFecMethod fec;
  VCMProtectionParameters p = Parameters(0.0f, 1000, 640, 360, 1, 100);
  fec.UpdateParameters(&p);
  EXPECT_EQ(0, fec.RequiredProtectionFactorD());
  EXPECT_EQ(0, fec.RequiredProtectionFactorK());
  p = Parameters(0.2f, 1000, 0, 360, 1, 100);
  fec.UpdateParameters(&p);
  EXPECT_EQ(0, fec.RequiredProtectionFactorD());
  EXPECT_EQ(0, fec.RequiredProtectionFactorK());
  // A huge rate saturates the effective rate instead of wrapping it.
  p = Parameters(0.2f, 1e9f, 16, 16, 1, 100);
  fec.UpdateParameters(&p);
  EXPECT_GT(fec.RequiredProtectionFactorD(), 0);
}

TEST(FecMethodTest, KeyFramesAreProtectedMoreThanDeltaFrames) {
  VCMFecMethod fec;
  VCMProtectionParameters p = Parameters(0.1f, 500, 640, 360, 1, 100);
  fec.UpdateParameters(&p);
  EXPECT_GT(fec.RequiredProtectionFactorD(), 0);
  EXPECT_GE(fec.RequiredProtectionFactorK(), fec.RequiredProtectionFactorD());
  EXPECT_EQ(1, fec.MaxFramesFec());
  EXPECT_EQ(0, fec.RequiredPacketLossER());
  // Share to FEC packets per source packet: 128 of 255 is about one per one.
  EXPECT_EQ(255, VCMFecMethod::ConvertFecRate(128));
  EXPECT_EQ(0, VCMFecMethod::ConvertFecRate(0));
  EXPECT_EQ(69, VCMFecMethod::ConvertFecRate(54));  // 54 * 255 / 201 + 0.5
}

// Golden values from tests/fec_factors_reference.py (the rules written out in
// Python over the same table): FEC packets per source packet, delta and key.
TEST(FecMethodTest, FactorsMatchTheReference) {
  const struct {
    float loss;
    float kbps;
    uint16_t w, h;
    int layers;
    float ppf, ppf_key;
    int delta, key;
  } cases[] = {
      {0.1f, 500, 640, 360, 1, 2, 8, 64, 170},    {0.05f, 300, 320, 240, 1, 1, 4, 64, 170},
      {0.3f, 1200, 1280, 720, 1, 3, 12, 91, 255}, {0.02f, 100, 176, 144, 1, 0, 0, 0, 5},
      {0.5f, 2000, 640, 480, 2, 2, 10, 249, 255}, {0.15f, 800, 640, 360, 3, 2, 6, 80, 234},
  };
  for (const auto& c : cases) {
    VCMFecMethod fec;
    VCMProtectionParameters p = Parameters(c.loss, c.kbps, c.w, c.h, c.layers, 100);
    p.packetsPerFrame = c.ppf;
    p.packetsPerFrameKey = c.ppf_key;
    fec.UpdateParameters(&p);
    EXPECT_EQ(c.delta, fec.RequiredProtectionFactorD()) << c.loss << " " << c.kbps;
    EXPECT_EQ(c.key, fec.RequiredProtectionFactorK()) << c.loss << " " << c.kbps;
  }
}

TEST(NackFecMethodTest, ThreeLayersUseOneFrameAndKeepFec) {
  VCMNackFecMethod method(20, -1);
  VCMProtectionParameters p = Parameters(0.1f, 50, 320, 240, 3, 100);
  method.UpdateParameters(&p);
  EXPECT_EQ(1, method.MaxFramesFec());
  EXPECT_GT(method.RequiredProtectionFactorK(), 0);
  // Two layers at a low rate and a short rtt: FEC off.
  p = Parameters(0.1f, 50, 320, 240, 2, 100);
  method.UpdateParameters(&p);
  EXPECT_EQ(0, method.RequiredProtectionFactorK());
  EXPECT_EQ(0, method.RequiredProtectionFactorD());
  // A long rtt spreads FEC over more frames (at most 6).
  p = Parameters(0.1f, 2000, 640, 360, 1, 300);
  method.UpdateParameters(&p);
  EXPECT_EQ(6, method.MaxFramesFec());
  EXPECT_GT(method.RequiredProtectionFactorD(), 0);
  // Below the low rtt threshold NACK alone serves delta frames.
  p = Parameters(0.1f, 2000, 640, 360, 1, 10);
  method.UpdateParameters(&p);
  EXPECT_EQ(0, method.RequiredProtectionFactorD());
  EXPECT_GT(method.RequiredProtectionFactorK(), 0);
}

// FEC is switched off below a bytes-per-frame floor that grows with the
// picture (400 up to 352x288, 700 up to 640x480, 1000 above) while the rtt is
// under 200 ms. Bytes per frame come in steps of 125 (whole kbit per frame):
// each floor is pinned by the steps on both sides of it, and by the pixel
// counts on both sides of each size bound.
TEST(NackFecMethodTest, LowRateSwitchesFecOff) {
  const struct {
    uint16_t w, h;
    int bytes_per_frame;
    int64_t rtt;
    bool fec_on;
  } cases[] = {
      {320, 240, 375, 100, false},  {320, 240, 500, 100, true},
      {352, 288, 375, 100, false},  {352, 288, 500, 100, true},  // 101376 pixels: floor 400
      {353, 288, 500, 100, false},  {353, 288, 625, 100, false},  // 101664: floor 700
      {353, 288, 750, 100, true},   {640, 360, 625, 100, false},
      {640, 360, 750, 100, true},   {640, 480, 625, 100, false},
      {640, 480, 750, 100, true},   {640, 480, 875, 100, true},  // 307200 pixels: floor 700
      {641, 480, 875, 100, false},  {641, 480, 1000, 100, true},  // 307680: floor 1000
      {1280, 720, 875, 100, false}, {1280, 720, 1000, 100, true},
      // From 200 ms of rtt on, FEC stays on however low the rate.
      {640, 360, 125, 199, false},  {640, 360, 125, 200, true},
      {1280, 720, 875, 199, false}, {1280, 720, 875, 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.bytes_per_frame
                                      << " bytes per frame, rtt " << c.rtt);
    VCMNackFecMethod method(20, -1);
    // 30 frames/s: kbit/s = 30 x 8 x bytes per frame / 1000.
    VCMProtectionParameters p =
        Parameters(0.1f, 30.0f * 8.0f * c.bytes_per_frame / 1000.0f, c.w, c.h, 1, c.rtt);
    method.UpdateParameters(&p);
    EXPECT_EQ(c.fec_on, method.RequiredProtectionFactorK() > 0);
    if (!c.fec_on) {
      EXPECT_EQ(0, method.RequiredProtectionFactorD());
    }
  }
}

// FEC spreads over round(2 x base-layer frame rate x rtt / 1 s) frames, at
// least 1 and at most 6: values just under and at each half round apart.
TEST(NackFecMethodTest, FecFramesAreTheRoundedRttInFrames) {
  const struct {
    int layers;
    int64_t rtt;
    int frames;
  } cases[] = {
      {1, 0, 1},   {1, 8, 1},   {1, 24, 1},  {1, 25, 2},  {1, 41, 2},  {1, 42, 3},
      {1, 58, 3},  {1, 59, 4},  {1, 91, 5},  {1, 92, 6},  {1, 300, 6},
      // Two layers: the base layer runs at half the rate.
      {2, 49, 1},  {2, 50, 2},  {2, 83, 2},  {2, 84, 3},  {2, 183, 5},  {2, 184, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.layers << " layers, rtt " << c.rtt);
    VCMNackFecMethod method(20, -1);
    VCMProtectionParameters p = Parameters(0.1f, 2000, 640, 360, c.layers, c.rtt);
    method.UpdateParameters(&p);
    EXPECT_EQ(c.frames, method.MaxFramesFec());
  }
}

TEST(FecRateTableTest, NamedValuesAndMonotone) {
  auto at = [](int row, int col) { return kFecRateTable[row * kFecRateTableColumns + col]; };
  for (int c = 0; c <= 19; ++c) EXPECT_EQ(0, at(0, c));
  EXPECT_EQ(51, at(0, 128));
  EXPECT_EQ(0, at(1, 17));
  EXPECT_EQ(8, at(1, 18));
  EXPECT_EQ(78, at(1, 128));
  const int row10[] = {0, 0, 0, 18, 43, 43, 43, 53};
  const int row49[] = {0, 13, 27, 40, 54, 54, 67, 76};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(row10[c], at(10, c));
    EXPECT_EQ(row49[c], at(49, c));
  }
  EXPECT_EQ(127, at(10, 128));
  EXPECT_EQ(127, at(49, 128));
  for (int r = 0; r < kFecRateTableRows; ++r) {
    EXPECT_EQ(0, at(r, 0));
    for (int c = 0; c < kFecRateTableColumns; ++c) {
      EXPECT_LE(at(r, c), 127);
      if (c > 0) {
        EXPECT_GE(at(r, c), at(r, c - 1)) << r << "," << c;
      }
      if (r > 0) {
        EXPECT_GE(at(r, c), at(r - 1, c)) << r << "," << c;
      }
    }
  }
}

}  // namespace
}  // namespace TavixRTC
