// Key-click suppression: the detector's tree and moments, the key-press state,
// and what the suppressor does to clicks laid over real speech.
#include "modules/audio_processing/transient/transient_suppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/transient/daubechies_8_wavelet_coeffs.h"
#include "modules/audio_processing/transient/moving_moments.h"
#include "modules/audio_processing/transient/transient_detector.h"
#include "modules/audio_processing/transient/wpd_tree.h"

namespace TavixRTC {
namespace {

// Drives the suppressor through its two entry points, then its building blocks on their own. Float
// chunks of 10 ms go straight into Suppress() with a key-press flag, while ProcessStream() takes
// an AudioBuffer and works out the press from voice probability, echo control and far end.
// Initialize() comes first and fixes the rates and channel count that later calls must match.
// State carries over from chunk to chunk, so the order of calls within a test matters.
TEST(TransientSuppressor, InitializeRefusesOtherRatesAndNoChannels) {
  struct Case {
    int rate, detection_rate, channels, result;
    // Each accepted delay is a power of two less the 10 ms chunk: 256 - 160 = 96 at 16 kHz, 1024 -
    // 480 = 544 at 48 kHz. The zeros of refused rows are not compared.
    size_t delay;
  } cases[] = {{44100, 16000, 1, -1, 0}, {16000, 22050, 1, -1, 0}, {8000, 16000, 0, -1, 0},
               {8000, 16000, 1, 0, 48},  {16000, 16000, 1, 0, 96}, {32000, 16000, 2, 0, 192},
               {48000, 8000, 1, 0, 544}};
  for (const Case& c : cases) {
    TransientSuppressor ts(nullptr);
    EXPECT_EQ(c.result, ts.Initialize(c.rate, c.detection_rate, c.channels)) << c.rate;
    if (c.result == 0) {
      EXPECT_EQ(c.delay, ts.buffer_delay()) << c.rate;
    }
  }
}

TEST(TransientSuppressor, SuppressRefusesWhatDoesNotMatchItsSetup) {
  TransientSuppressor ts(nullptr);
  // Room for 320 samples, so the calls below that claim a longer chunk or a second channel still
  // have real memory behind them.
  std::vector<float> data(320), detection(160);
  EXPECT_EQ(-1, ts.Suppress(data.data(), 160, 1, detection.data(), 160, nullptr, 0, 1.0f, false))
      << "not initialised";
  ASSERT_EQ(0, ts.Initialize(16000, 16000, 1));
  EXPECT_EQ(-1, ts.Suppress(nullptr, 160, 1, detection.data(), 160, nullptr, 0, 1.0f, false));
  EXPECT_EQ(-1, ts.Suppress(data.data(), 320, 1, detection.data(), 160, nullptr, 0, 1.0f, false));
  EXPECT_EQ(-1, ts.Suppress(data.data(), 160, 2, detection.data(), 160, nullptr, 0, 1.0f, false));
  EXPECT_EQ(-1, ts.Suppress(data.data(), 160, 1, detection.data(), 80, nullptr, 0, 1.0f, false));
  EXPECT_EQ(-1, ts.Suppress(data.data(), 160, 1, detection.data(), 160, nullptr, 0, 1.5f, false));
  // NaN needs its own case: it compares false with both ends of the range, so a plain "below 0 or
  // above 1" test would let it through.
  EXPECT_EQ(-1, ts.Suppress(data.data(), 160, 1, detection.data(), 160, nullptr, 0, NAN, false));
  // Each refusal since Initialize() changes one argument of this call, so its success pins every
  // refusal on that argument.
  EXPECT_EQ(0, ts.Suppress(data.data(), 160, 1, detection.data(), 160, nullptr, 0, 1.0f, false));
}

TEST(TransientSuppressor, KeyPressesSwitchDetectionAndSuppression) {
  TransientSuppressor ts(nullptr);
  ASSERT_EQ(0, ts.Initialize(16000, 16000, 1));
  std::vector<float> data(160, 0.01f);
  auto chunk = [&](bool press) {
    // An ASSERT in a lambda leaves only the lambda, so the test goes on after a failure here.
    ASSERT_EQ(0, ts.Suppress(data.data(), 160, 1, nullptr, 160, nullptr, 0, 0.5f, press));
  };
  // One press: detection for its chunk and the three after it, no suppression.
  chunk(true);
  EXPECT_TRUE(ts.detection_enabled());
  EXPECT_FALSE(ts.suppression_enabled());
  EXPECT_EQ(99, ts.keypress_counter());
  for (int i = 0; i < 3; ++i) {
    chunk(false);
    EXPECT_TRUE(ts.detection_enabled()) << i;
  }
  // The fourth chunk without a press ends detection and clears the counter, so the next press
  // starts from nothing.
  chunk(false);
  EXPECT_FALSE(ts.detection_enabled());
  EXPECT_EQ(0, ts.keypress_counter());
  // A second press within those chunks turns suppression on.
  chunk(true);
  chunk(false);
  chunk(true);
  EXPECT_TRUE(ts.suppression_enabled());
  // Zero here does not mean the presses ran out: the counter starts over when suppression turns
  // on, and detection is still running.
  EXPECT_EQ(0, ts.keypress_counter());
  // The wait counts from the last press, so suppression covers that chunk and three more before
  // both states end together.
  for (int i = 0; i < 3; ++i) chunk(false);
  EXPECT_TRUE(ts.suppression_enabled());
  chunk(false);
  EXPECT_FALSE(ts.suppression_enabled());
  EXPECT_FALSE(ts.detection_enabled());
  EXPECT_EQ(0, ts.keypress_counter());
}

TEST(TransientSuppressor, WithoutKeyPressesTheOutputIsTheInputDelayed) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    TransientSuppressor ts(nullptr);
    ASSERT_EQ(0, ts.Initialize(rate, 16000, 2));
    const size_t n = rate / 100;
    std::mt19937 rng(rate);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> in, out;
    std::vector<float> detection(160);
    for (int b = 0; b < 20; ++b) {
      std::vector<float> data(2 * n);
      for (float& v : data) v = u(rng);
      // The channels lie one after the other, so the first n samples are channel 0, the only one
      // compared. They are copied before the call because Suppress() works in place.
      in.insert(in.end(), data.begin(), data.begin() + n);
      ASSERT_EQ(0, ts.Suppress(data.data(), n, 2, detection.data(), 160, nullptr, 0, 1.0f, false));
      out.insert(out.end(), data.begin(), data.begin() + n);
    }
    const size_t delay = ts.buffer_delay();
    // At 48 kHz the delay of 544 is longer than a chunk of 480, so the whole first chunk and 64
    // samples of the second are silent.
    for (size_t i = 0; i < delay; ++i) ASSERT_EQ(0.0f, out[i]);
    for (size_t i = delay; i < out.size(); ++i) ASSERT_EQ(in[i - delay], out[i]) << rate << " " << i;
  }
}

class ProcessStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apm_.reset(AudioProcessing::Create(nullptr, 0));
    apm_->set_magicId_routing(0, kSpeakerphone);
  }
  // Outlives the suppressor built on it, which is a local of each test body.
  std::unique_ptr<AudioProcessing> apm_;
};

TEST_F(ProcessStreamTest, FullVoiceProbabilityNeverPressesAKey) {
  TransientSuppressor ts(apm_.get());
  ASSERT_EQ(0, ts.Initialize(16000, 16000, 1));
  ts.set_enabled(true);
  AudioBuffer buffer(1, 160);
  AudioFrame frame;
  frame.num_channels_ = 1;
  frame.length_per_channel_ = 160;
  frame.frame_energy_ = 1;
  std::vector<int16_t> in, out;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> u(-32768, 32767);
  for (int b = 0; b < 10; ++b) {
    for (int i = 0; i < 160; ++i) in.push_back(frame.samples_[i] = int16_t(u(rng)));
    ASSERT_TRUE(buffer.DeinterleaveFrom(&frame));
    // Echo control and far end are both on, so the voice probability alone holds the press back.
    EXPECT_EQ(0, ts.ProcessStream(&buffer, 1.0f, true, /*has_farend=*/true));
    EXPECT_FALSE(ts.detection_enabled());
    out.insert(out.end(), buffer.data(0), buffer.data(0) + 160);
  }
  // The float round trip is exact for every 16-bit value.
  for (size_t i = 96; i < out.size(); ++i) ASSERT_EQ(in[i - 96], out[i]) << i;
}

TEST_F(ProcessStreamTest, LowVoiceProbabilityWithFarEndIsAKeyPress) {
  TransientSuppressor ts(apm_.get());
  ASSERT_EQ(0, ts.Initialize(16000, 16000, 1));
  ts.set_enabled(true);
  AudioBuffer buffer(1, 160);
  AudioFrame frame;
  frame.num_channels_ = 1;
  frame.length_per_channel_ = 160;
  ASSERT_TRUE(buffer.DeinterleaveFrom(&frame));
  // With the other conditions met, 0.6 gives no press and 0.5 does, so the limit lies between
  // them. The calls that must not press come first: a press keeps detection on for three more
  // chunks and would spoil their checks.
  ts.ProcessStream(&buffer, 0.6f, true, true);
  EXPECT_FALSE(ts.detection_enabled());
  ts.ProcessStream(&buffer, 0.5f, true, false);
  EXPECT_FALSE(ts.detection_enabled());
  ts.ProcessStream(&buffer, 0.5f, false, true);
  EXPECT_FALSE(ts.detection_enabled()) << "echo control off";
  ts.ProcessStream(&buffer, 0.5f, true, true);
  EXPECT_TRUE(ts.detection_enabled());
}

TEST(TransientDetector, FirstThreeResultsAreZeroThenAClickIsFound) {
  TransientDetector detector(16000);
  EXPECT_EQ(160U, detector.samples_per_chunk());
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0, 0.001f);
  std::vector<float> chunk(160);
  std::vector<float> results;
  for (int b = 0; b < 12; ++b) {
    for (float& v : chunk) v = noise(rng);
    // The click stands at 800 times the noise's standard deviation.
    if (b == 1 || b == 9) chunk[80] = 0.8f;  // a click
    results.push_back(detector.Detect(chunk.data(), 160, nullptr, 0));
  }
  EXPECT_EQ(0.0f, results[0]);
  EXPECT_EQ(0.0f, results[1]) << "the click in the start-up chunks is ignored";
  EXPECT_EQ(0.0f, results[2]);
  EXPECT_GT(results[9], 0.9f);
  // The maximum over three results holds it for two more chunks.
  EXPECT_EQ(results[9], results[10]);
  EXPECT_EQ(results[9], results[11]);
  // The chunk just before the click scores low, so the high result comes from the click and not
  // from the noise.
  EXPECT_LT(results[8], 0.5f);
  EXPECT_EQ(-1.0f, detector.Detect(chunk.data(), 100, nullptr, 0));
}

TEST(TransientDetector, RoundsTheChunkDownToWholeLeaves) {
  TransientDetector d22(22050);
  // 10 ms at 22050 Hz is 220 whole samples; eight leaves of 27 make 216. At 16 kHz, 160 divides
  // evenly and stays as it is.
  EXPECT_EQ(216U, d22.samples_per_chunk());
}

TEST(WPDTree, NodesLeavesAndRefusals) {
  // Each level halves the length and doubles the nodes: level 3 has eight nodes, 0 to 7, of 160 /
  // 8 = 20 samples. Level 4 or index 8 is therefore out of range.
  WPDTree tree(160, kDaubechies8HighPassCoefficients, kDaubechies8LowPassCoefficients,
               kDaubechies8CoefficientsLength, 3);
  EXPECT_EQ(nullptr, tree.NodeAt(-1, 0));
  EXPECT_EQ(nullptr, tree.NodeAt(4, 0));
  EXPECT_EQ(nullptr, tree.NodeAt(3, 8));
  EXPECT_EQ(nullptr, tree.NodeAt(2, -1));
  ASSERT_NE(nullptr, tree.NodeAt(3, 7));
  EXPECT_EQ(20U, tree.NodeAt(3, 7)->length());
  EXPECT_EQ(160U, tree.NodeAt(0, 0)->length());
  std::vector<float> x(160);
  EXPECT_EQ(-1, tree.Update(nullptr, 160));
  EXPECT_EQ(-1, tree.Update(x.data(), 80));
  // A 200 Hz tone at 16 kHz lies in the lowest 1 kHz band: the first leaf.
  std::vector<double> energy(8, 0.0);
  for (int b = 0; b < 10; ++b) {
    // The tone's period is 80 samples and the phase runs on across chunks, so no jump at a chunk
    // edge spreads energy into other bands.
    for (int i = 0; i < 160; ++i) x[i] = std::sin(2 * M_PI * 200 * (b * 160 + i) / 16000.0);
    ASSERT_EQ(0, tree.Update(x.data(), 160));
    // Leaves out the tone's onset, which is not confined to one band.
    if (b < 2) continue;
    for (int l = 0; l < 8; ++l)
      for (int j = 0; j < 20; ++j) energy[l] += tree.NodeAt(3, l)->data()[j] * tree.NodeAt(3, l)->data()[j];
  }
  for (int l = 1; l < 8; ++l) EXPECT_GT(energy[0], 100 * energy[l]) << l;
  // Magnitudes only.
  for (int l = 0; l < 8; ++l)
    for (int j = 0; j < 20; ++j) EXPECT_GE(tree.NodeAt(3, l)->data()[j], 0.0f);
}

TEST(MovingMoments, MeanAndMeanSquareOfTheWindow) {
  MovingMoments m(4);
  const float in[] = {1, 2, 3, 4, 5, 6};
  float first[6], second[6];
  m.CalculateMoments(in, 6, first, second);
  // The window starts as four zeros, so the first mean is 1 / 4. The fifth drops the 1: (2 + 3 + 4
  // + 5) / 4 = 3.5, and for squares 54 / 4 = 13.5.
  const float expect_first[] = {0.25f, 0.75f, 1.5f, 2.5f, 3.5f, 4.5f};
  const float expect_second[] = {0.25f, 1.25f, 3.5f, 7.5f, 13.5f, 21.5f};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(expect_first[i], first[i]);
    EXPECT_FLOAT_EQ(expect_second[i], second[i]);
  }
}

TEST(MovingMoments, StaysNonNegativeAfterHoursOfLoudThenQuietInput) {
  // Three hours of leaf samples at the detector's rate, loud and uneven, then
  // silence: the window holds only zeros and its moments must say so.
  MovingMoments m(7);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<float> in(20), first(20), second(20);
  for (int block = 0; block < 3 * 3600 * 100; ++block) {
    // About one sample in a hundred is loud. Squares up to 9e8 beside squares under 1e-6 are more
    // than a float sum can hold exactly, so rounding errors get every chance to pile up.
    for (float& v : in) v = u(rng) < 0.01f ? 30000 * u(rng) : u(rng) * 0.001f;
    m.CalculateMoments(in.data(), 20, first.data(), second.data());
  }
  // Twenty zeros outlast the window of seven, so the last output covers zeros only.
  std::fill(in.begin(), in.end(), 0.0f);
  m.CalculateMoments(in.data(), 20, first.data(), second.data());
  EXPECT_GE(second.back(), 0.0f);
  EXPECT_NEAR(0.0f, first.back(), 1e-3);
  // Looser than the mean's tolerance because squares of loud samples are far larger and can leave
  // a larger rounding remainder.
  EXPECT_NEAR(0.0f, second.back(), 1.0f);
}

}  // namespace
}  // namespace TavixRTC
