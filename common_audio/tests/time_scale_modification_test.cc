/*
 * Checks a time stretcher that changes the length of 16-bit audio while keeping its pitch.
 * TSM_ParasCalculation must succeed first, since it turns a size and a ratio into the hops;
 * without it TSM_Process yields nothing. TSM_Process then buffers input, emits one hop when enough
 * has arrived and reports whether another is ready, so Stretch feeds blocks and drains in between.
 * Results are compared with exact hop sizes, plain integer sums, tones and, when available,
 * recorded speech and the sox tool.
 */
#include "common_audio/effects/time_scale_modification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common_audio/tests/effects_signal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace {

using kolvane::effects_test::MedianF0;
using kolvane::effects_test::Tone;

// Feeds |in| in blocks and drains the modifier after each.
std::vector<int16_t> Stretch(TimeScaleModification& tsm, std::vector<int16_t> in, int block) {
  std::vector<int16_t> out;
  // Receives one hop at a time, so its size bounds the hops that the callers of this helper may
  // configure.
  std::vector<int16_t> hop(8000);
  // Whole blocks only: a tail shorter than block is dropped, which the length tolerances of the
  // callers absorb.
  for (size_t i = 0; i + static_cast<size_t>(block) <= in.size(); i += static_cast<size_t>(block)) {
    int n = 0;
    bool more = tsm.TSM_Process(in.data() + i, block, hop.data(), n);
    out.insert(out.end(), hop.begin(), hop.begin() + n);
    while (more) {
      // A null pointer with zero samples adds no input and just fetches the next hop. Without this
      // loop, input would pile up whenever one block completes several hops.
      more = tsm.TSM_Process(nullptr, 0, hop.data(), n);
      out.insert(out.end(), hop.begin(), hop.begin() + n);
    }
  }
  return out;
}

TEST(TimeScaleTest, ParametersAndRefusals) {
  TimeScaleModification tsm;
  EXPECT_EQ(tsm.sample_rate(), 16000);
  // The hops keep the ratio and differ by half the first argument: 240 / 300 = 0.8 and 300 - 240 =
  // 60. The same holds for 60 and 1.5 below, with 90 / 60 and 90 - 60 = 30.
  EXPECT_EQ(tsm.TSM_ParasCalculation(120, 0.8f, false), 0);
  EXPECT_EQ(tsm.window_length(), 180);
  EXPECT_EQ(tsm.input_hop(), 300);
  EXPECT_EQ(tsm.output_hop(), 240);
  EXPECT_EQ(tsm.required_input(), 420);
  EXPECT_EQ(tsm.TSM_ParasCalculation(60, 1.5f, false), 0);
  EXPECT_EQ(tsm.input_hop(), 60);
  EXPECT_EQ(tsm.output_hop(), 90);
  EXPECT_EQ(tsm.required_input(), 180);
  // Ratio 1 has no hop; 1.001 would hop 60 s; neither changes the parameters.
  struct {
    int N;
    float ratio;
  } refused[] = {{120, 1.0f}, {120, 1.001f}, {1, 0.5f}, {120, 0.0f}, {120, NAN}, {120, INFINITY}};
  for (const auto& r : refused) {
    EXPECT_EQ(tsm.TSM_ParasCalculation(r.N, r.ratio, false), -1) << r.N << " " << r.ratio;
    // 180 is left from the last accepted call, so a refusal must not touch the stored parameters.
    EXPECT_EQ(tsm.required_input(), 180);
  }
  // One second at the stored rate is the longest hop.
  tsm.set_sample_rate(48000);
  // Half of 360 is 180, and 180 / 0.01 is an input hop of 18000, hence 18180 out. That is below
  // the 48000 samples of one second.
  EXPECT_EQ(tsm.TSM_ParasCalculation(360, 1.01f, false), 0);
  EXPECT_EQ(tsm.output_hop(), 18180);
}

TEST(TimeScaleTest, FirstBlockAndShortInput) {
  TimeScaleModification tsm;
  ASSERT_EQ(tsm.TSM_ParasCalculation(60, 1.5f, false), 0);
  std::vector<int16_t> in(400);
  // The subtraction is unsigned and wraps for small values, but the cast to 16 bits brings back
  // the intended number: i = 0 gives -1000.
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int16_t>(i * 37 % 2000 - 1000);
  std::vector<int16_t> out(400, 7);
  int n = -1;
  // One sample short of the required 180. The preset n = -1 and the sevens in out show that n is
  // set to 0 and the buffer is left alone.
  EXPECT_FALSE(tsm.TSM_Process(in.data(), 179, out.data(), n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out[0], 7);
  // The 180th sample completes L: the first hop is the input itself.
  EXPECT_FALSE(tsm.TSM_Process(in.data() + 179, 1, out.data(), n));
  // The return value says whether a further hop is ready, not whether this call produced one: it
  // is false here although 90 samples came out.
  EXPECT_EQ(n, 90);
  for (int i = 0; i < 90; i++) ASSERT_EQ(out[i], in[i]) << i;
  // Of the 180 buffered samples, the input hop of 60 is consumed and 120 stay for the next splice.
  EXPECT_EQ(tsm.input_fill(), 120);
  EXPECT_EQ(tsm.TSM_ResetState(), 0);
  EXPECT_EQ(tsm.input_fill(), 0);
  // Unconfigured, nothing is produced however much arrives.
  TimeScaleModification bare;
  EXPECT_FALSE(bare.TSM_Process(in.data(), 400, out.data(), n));
  EXPECT_EQ(n, 0);
}

TEST(TimeScaleTest, CrossFadeOfAlignedToneIsSeamless) {
  // A tone whose period divides the splice: every hop after the first lines
  // up, so the stretched tone stays a clean tone of the same frequency.
  TimeScaleModification tsm;
  ASSERT_EQ(tsm.TSM_ParasCalculation(120, 1.5f, false), 0);
  const std::vector<int16_t> in = Tone(250, 16000, 16000 * 4, 8000);
  const std::vector<int16_t> out = Stretch(tsm, in, 160);
  EXPECT_NEAR(static_cast<double>(out.size()) / in.size(), 1.5, 0.02);
  // Simply replaying the samples 1.5 times slower would move the peak to about 167 Hz, so this
  // also tells stretching from resampling.
  const double f = kolvane::effects_test::PeakFrequency(out, 4000, 16384, 16000, 150, 350);
  EXPECT_NEAR(f, 250, 2.5);
}

TEST(TimeScaleTest, DotProductIsExact) {
  std::vector<int16_t> a(1000), b(1000);
  uint32_t seed = 3;
  for (size_t i = 0; i < a.size(); i++) {
    // Unsigned arithmetic wraps by definition, which keeps the sequence repeatable. The two halves
    // of the state give signed values for a and b.
    seed = seed * 1664525u + 1013904223u;
    a[i] = static_cast<int16_t>(seed >> 16);
    b[i] = static_cast<int16_t>(seed);
  }
  for (int n : {0, 1, 7, 8, 9, 537, 1000}) {
    int64_t expect = 0;
    for (int i = 0; i < n; i++) expect += static_cast<int64_t>(a[static_cast<size_t>(i)]) * b[static_cast<size_t>(i)];
    EXPECT_EQ(TimeScaleDotProduct(a.data(), b.data(), n), expect) << n;
    EXPECT_EQ(TimeScaleDotProductPortable(a.data(), b.data(), n), expect) << n;
  }
  // Every length and offset around the vector widths, against the plain sum.
  for (int off = 0; off < 3; off++) {
    // Shifting a but not b gives the two inputs different alignments, and the lengths up to 70
    // leave varied remainders after the vector steps.
    for (int n = 0; n <= 70; n++) {
      int64_t expect = 0;
      for (int i = 0; i < n; i++) expect += static_cast<int64_t>(a[static_cast<size_t>(off + i)]) * b[static_cast<size_t>(i)];
      ASSERT_EQ(TimeScaleDotProduct(a.data() + off, b.data(), n), expect) << off << " " << n;
    }
  }
  // Full-scale negatives: every pair of products is 2^31.
  std::vector<int16_t> low(64, -32768);
  // A pair of products, 2^30 + 2^30, no longer fits in a signed 32-bit lane, so the sum must be
  // widened correctly. The length 61 adds a leftover tail.
  EXPECT_EQ(TimeScaleDotProduct(low.data(), low.data(), 64), 64ll << 30);
  EXPECT_EQ(TimeScaleDotProductPortable(low.data(), low.data(), 64), 64ll << 30);
  EXPECT_EQ(TimeScaleDotProduct(low.data(), low.data(), 61), 61ll << 30);
  std::vector<int16_t> high(64, 32767);
  EXPECT_EQ(TimeScaleDotProduct(low.data(), high.data(), 64), -64ll * 32768 * 32767);
}

TEST(TimeScaleTest, JudgeVoiceAndPushMemory) {
  TimeScaleModification tsm;
  std::vector<int16_t> quiet(100, 200), loud(100, 201), buffer(300, 0);
  // A constant level of 200 is still a pause and 201 is voice; -200 counts as a pause too.
  EXPECT_FALSE(tsm.TSM_JudgeVoice(quiet.data(), 100));
  EXPECT_TRUE(tsm.TSM_JudgeVoice(loud.data(), 100));
  for (auto& v : quiet) v = -200;
  EXPECT_FALSE(tsm.TSM_JudgeVoice(quiet.data(), 100));
  int fill = 10;
  // The samples are appended at index fill, and fill is advanced through the reference from 10 to
  // 110. The entries on both sides must stay 0.
  EXPECT_EQ(tsm.TSM_PushMemory(buffer.data(), loud.data(), fill, 100), 0);
  EXPECT_EQ(fill, 110);
  EXPECT_EQ(buffer[9], 0);
  EXPECT_EQ(buffer[10], 201);
  EXPECT_EQ(buffer[109], 201);
  EXPECT_EQ(buffer[110], 0);
}

// The parameter is the ratio of output length to input length.
class TimeScaleSpeechTest : public ::testing::TestWithParam<float> {};

TEST_P(TimeScaleSpeechTest, LengthAndPitchLikeSoxTempo) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_female_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) GTEST_SKIP() << "no speech";
  const float ratio = GetParam();
  TimeScaleModification tsm;
  ASSERT_EQ(tsm.TSM_ParasCalculation(120, ratio, false), 0);
  const std::vector<int16_t> out = Stretch(tsm, wav.samples, 160);
  const double length = static_cast<double>(out.size()) / wav.samples.size();
  EXPECT_NEAR(length, ratio, ratio * 0.01);
  const double in_f0 = MedianF0(wav.samples, 16000), ours = MedianF0(out, 16000);
  EXPECT_NEAR(ours, in_f0, in_f0 * 0.02);
  // The checks against the input have already run here, so a missing sox drops just the comparison
  // with it.
  if (!kolvane::effects_test::HaveSox()) GTEST_SKIP() << "sox missing";
  const std::string dir = kolvane::test::MakeTempDir("time_scale");
  std::vector<int16_t> sox;
  // The tempo effect takes a speed, the reciprocal of the length ratio: 1.5 becomes about 0.667.
  ASSERT_TRUE(kolvane::effects_test::SoxEffect(dir, wav.samples, 16000,
                                               "tempo -s " + std::to_string(1.0 / ratio), &sox));
  kolvane::test::RemoveTree(dir);
  const double sox_length = static_cast<double>(sox.size()) / wav.samples.size();
  const double theirs = MedianF0(sox, 16000);
  std::printf("ratio %.2f: length ours %.4f sox %.4f; F0 input %.1f ours %.1f sox %.1f\n", ratio,
              length, sox_length, in_f0, ours, theirs);
  EXPECT_NEAR(sox_length, ratio, ratio * 0.01);
  // sox's own splices move its median up to 4 % at 1.5 (ours stays within
  // 2 % of the input, checked above).
  EXPECT_NEAR(ours, theirs, theirs * 0.05);
}

// Two ratios shorten and two lengthen. 1.0 is left out because TSM_ParasCalculation refuses it.
INSTANTIATE_TEST_SUITE_P(Ratios, TimeScaleSpeechTest, ::testing::Values(0.5f, 0.8f, 1.25f, 1.5f));

TEST(TimeScaleTest, AdaptiveModeCompressesPausesHarder) {
  // Silence: every hop after the first is a quiet one (ratio 0.4).
  {
    TimeScaleModification tsm;
    // With the last argument true, the hops follow the voice decision and not the given 0.5: 0.4
    // for pauses, 0.8 for voice.
    ASSERT_EQ(tsm.TSM_ParasCalculation(120, 0.5f, true), 0);
    const std::vector<int16_t> out = Stretch(tsm, std::vector<int16_t>(16000 * 10, 0), 160);
    EXPECT_NEAR(static_cast<double>(out.size()) / (16000 * 10), 0.4, 0.02);
    // The getters reflect the most recent decision: 40 / 100 is the pause ratio.
    EXPECT_EQ(tsm.input_hop(), 100);
    EXPECT_EQ(tsm.output_hop(), 40);
  }
  // A loud tone: voice hops (ratio 0.8).
  {
    TimeScaleModification tsm;
    ASSERT_EQ(tsm.TSM_ParasCalculation(120, 0.5f, true), 0);
    const std::vector<int16_t> out = Stretch(tsm, Tone(300, 16000, 16000 * 10, 8000), 160);
    EXPECT_NEAR(static_cast<double>(out.size()) / (16000 * 10), 0.8, 0.02);
    EXPECT_EQ(tsm.input_hop(), 300);
    EXPECT_EQ(tsm.output_hop(), 240);
  }
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_female_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) GTEST_SKIP() << "no speech";
  TimeScaleModification tsm;
  ASSERT_EQ(tsm.TSM_ParasCalculation(120, 0.5f, true), 0);
  const std::vector<int16_t> out = Stretch(tsm, wav.samples, 160);
  const double overall = static_cast<double>(out.size()) / wav.samples.size();
  std::printf("adaptive speech: %.3f of its length\n", overall);
  // Speech mixes the two kinds of hop, so its overall length has to lie between their ratios.
  EXPECT_GE(overall, 0.4);
  EXPECT_LE(overall, 0.8);
}

}  // namespace
}  // namespace TavixRTC
