// The exception detector instance: far-end framing, delay tracking, band
// levels and the large-echo measurement, and the howling analysis.
#include "modules/audio_processing/exception_detection/exception_detection.h"
#include "modules/audio_processing/exception_detection/ed_peak_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/support/test_data.h"

namespace TavixRTC {
namespace {

class Ed {
 public:
  explicit Ed(int rate = 16000) {
    EXPECT_EQ(0, TavixRtcEd_Create(&inst_));
    EXPECT_EQ(0, TavixRtcEd_Init(inst_, rate, 48000));
  }
  ~Ed() { TavixRtcEd_Free(inst_); }
  void* get() { return inst_; }
  EdInternals internals() {
    EdInternals s;
    EXPECT_EQ(0, TavixRtcEd_GetInternals(inst_, &s));
    return s;
  }

 private:
  void* inst_ = nullptr;
};

TEST(ExceptionDetector, RefusesBadArgumentsWithTheirCodes) {
  void* inst = nullptr;
  EXPECT_EQ(-1, TavixRtcEd_Create(nullptr));
  ASSERT_EQ(0, TavixRtcEd_Create(&inst));
  std::vector<int16_t> block(160);
  EXPECT_EQ(-1, TavixRtcEd_Process(inst, block.data(), nullptr, 160, 0, 0, 0));
  EXPECT_EQ(ED_UNINITIALIZED_ERROR, TavixRtcEd_get_error_code(inst));
  EXPECT_EQ(-1, TavixRtcEd_set_config(inst, EdConfig{0, 0}));
  EXPECT_EQ(ED_UNINITIALIZED_ERROR, TavixRtcEd_get_error_code(inst));
  struct Case {
    int rate, device, result;
  } inits[] = {{44100, 48000, -1}, {16000, 0, -1}, {16000, 96001, -1}, {8000, 1, 0}, {32000, 96000, 0}};
  for (const Case& c : inits) {
    EXPECT_EQ(c.result, TavixRtcEd_Init(inst, c.rate, c.device)) << c.rate << " " << c.device;
    if (c.result != 0) {
      EXPECT_EQ(ED_BAD_PARAMETER_ERROR, TavixRtcEd_get_error_code(inst));
    }
  }
  ASSERT_EQ(0, TavixRtcEd_Init(inst, 16000, 48000));
  EXPECT_EQ(-1, TavixRtcEd_BufferFarend(inst, nullptr, 160));
  EXPECT_EQ(ED_NULL_POINTER_ERROR, TavixRtcEd_get_error_code(inst));
  EXPECT_EQ(-1, TavixRtcEd_BufferFarend(inst, block.data(), 100));
  EXPECT_EQ(ED_BAD_PARAMETER_ERROR, TavixRtcEd_get_error_code(inst));
  EXPECT_EQ(-1, TavixRtcEd_Process(inst, nullptr, nullptr, 160, 0, 0, 0));
  EXPECT_EQ(ED_NULL_POINTER_ERROR, TavixRtcEd_get_error_code(inst));
  EXPECT_EQ(-1, TavixRtcEd_Process(inst, block.data(), nullptr, 120, 0, 0, 0));
  EXPECT_EQ(ED_BAD_PARAMETER_ERROR, TavixRtcEd_get_error_code(inst));
  EXPECT_EQ(-1, TavixRtcEd_set_config(inst, EdConfig{0, 2}));
  EXPECT_EQ(ED_BAD_PARAMETER_ERROR, TavixRtcEd_get_error_code(inst));
  EXPECT_EQ(0, TavixRtcEd_set_config(inst, EdConfig{2, 1}));
  int median = 0, std_dev = 0, quality = 0;
  EXPECT_EQ(-1, TavixRtcEd_GetDelayMetrics(inst, &median, nullptr, &quality));
  EXPECT_EQ(ED_NULL_POINTER_ERROR, TavixRtcEd_get_error_code(inst));
  EXPECT_EQ(-1, TavixRtcEd_GetDelayMetrics(inst, &median, &std_dev, &quality));
  EXPECT_EQ(ED_UNSUPPORTED_FUNCTION_ERROR, TavixRtcEd_get_error_code(inst));
  // The estimator is never fed: its last delay stays -2 and its quality 0.
  int delay = 0;
  EXPECT_EQ((-2 - 30) * 64 / 16, TavixRtcEd_get_delay_and_quality(inst, &delay, &quality));
  EXPECT_EQ(0, quality);
  EXPECT_EQ(0, TavixRtcEd_get_valid_delay_num(inst));
  EXPECT_EQ(0, TavixRtcEd_Free(inst));
  // A null instance.
  EXPECT_EQ(-1, TavixRtcEd_Free(nullptr));
  EXPECT_EQ(-1, TavixRtcEd_get_error_code(nullptr));
  EXPECT_EQ(nullptr, TavixRtcEd_ed_core(nullptr));
  EXPECT_EQ(-1, TavixRtcEd_howling_state(nullptr));
  float hz = 0;
  EXPECT_EQ(0, TavixRtcEd_howling_frequency(nullptr, &hz));
  EXPECT_EQ(0, TavixRtcEd_set_farend_howling(nullptr, 1));
  EXPECT_EQ(-1, TavixRtcEd_large_echo_probability(nullptr));
}

TEST(ExceptionDetector, FarEndWindowsOverlapByHalf) {
  Ed ed;
  std::vector<int16_t> far(160, 100);
  std::vector<int> spectra;
  for (int i = 0; i < 5; ++i) {
    const int before = ed.internals().far_spectra;
    ASSERT_EQ(0, TavixRtcEd_BufferFarend(ed.get(), far.data(), 160));
    spectra.push_back(ed.internals().far_spectra - before);
  }
  EXPECT_EQ((std::vector<int>{2, 3, 2, 3, 2}), spectra);
  EXPECT_EQ(800, ed.internals().system_delay);
}

TEST(ExceptionDetector, FortyEightKilohertzNeedsTheHighBand) {
  Ed ed(48000);
  std::vector<int16_t> near(160), high(160);
  EXPECT_EQ(-1, TavixRtcEd_Process(ed.get(), near.data(), nullptr, 160, 0, 0, 0));
  EXPECT_EQ(ED_NULL_POINTER_ERROR, TavixRtcEd_get_error_code(ed.get()));
  EXPECT_EQ(0, TavixRtcEd_Process(ed.get(), near.data(), high.data(), 160, 0, 0, 0));
}

TEST(ExceptionDetector, StreamDelayIsClampedAndTheBlockStillProcessed) {
  for (int16_t delay : {int16_t(600), int16_t(-5)}) {
    Ed ed;
    std::vector<int16_t> far(160, 0), near(160, 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, TavixRtcEd_BufferFarend(ed.get(), far.data(), 160));
    const int before = ed.internals().system_delay;
    EXPECT_EQ(-1, TavixRtcEd_Process(ed.get(), near.data(), nullptr, 160, delay, 0, 0));
    EXPECT_EQ(ED_BAD_PARAMETER_WARNING, TavixRtcEd_get_error_code(ed.get()));
    EXPECT_LT(ed.internals().system_delay, before) << "the block was processed";
    // 500 ms at 16 kHz: 0.2 × (8000 - system delay + 160) is filtered in.
    const int expect = delay > 0 ? int(0.2 * (500 * 16 - before + 160)) : int(0.2 * (0 - before + 160 + 64));
    if (delay > 0) {
      EXPECT_EQ(expect, ed.internals().filt_delay);
    } else {
      EXPECT_EQ(0, ed.internals().filt_delay);
    }
  }
}

TEST(ExceptionDetector, WithoutFarEndTheDelayStateRestarts) {
  // With nothing played the far read position is rewound into old spectra
  // until the buffer holds no more; from then on the buffered far end stays
  // below a millisecond and every call restarts the delay state.
  Ed ed;
  std::vector<int16_t> near(160, 1000);
  int restarts = 0;
  for (int i = 0; i < 400; ++i) {
    const int before = ed.internals().system_delay;
    TavixRtcEd_Process(ed.get(), near.data(), nullptr, 160, 100, 0, 0);
    const EdInternals s = ed.internals();
    if (before / 16 <= 0) {
      ++restarts;
      ASSERT_EQ(0, s.filt_delay) << i;
      ASSERT_EQ(0, s.known_delay);
      ASSERT_EQ(0, s.time_for_delay_change);
    } else {
      ASSERT_GT(s.filt_delay, 0) << i;
    }
  }
  printf("%d of 400 calls restarted the delay state\n", restarts);
  EXPECT_GT(restarts, 0);
}

// Far end and near end block by block at 16 kHz, the near end the far end
// delayed by `echo_ms`, scaled, while the reported stream delay is
// `reported_ms`.
struct EchoRun {
  std::vector<float> far;
  int rate = 16000;
};

void RunEcho(Ed& ed, const std::vector<int16_t>& far, double near_gain, int echo_ms,
             int reported_ms, size_t blocks, size_t first_block = 0) {
  const size_t lag = size_t(echo_ms) * 16;
  std::vector<int16_t> f(160), n(160);
  for (size_t b = first_block; b < first_block + blocks; ++b) {
    for (size_t i = 0; i < 160; ++i) {
      const size_t t = b * 160 + i;
      f[i] = far[t % far.size()];
      n[i] = t >= lag ? int16_t(std::lround(near_gain * far[(t - lag) % far.size()])) : 0;
    }
    ASSERT_EQ(0, TavixRtcEd_BufferFarend(ed.get(), f.data(), 160));
    ASSERT_EQ(0, TavixRtcEd_Process(ed.get(), n.data(), nullptr, 160, int16_t(reported_ms), 0, 0));
  }
}

std::vector<int16_t> Speech() {
  kolvane::test::Wav wav;
  EXPECT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile("en_male_16k.wav"), &wav));
  return wav.samples;
}

TEST(ExceptionDetector, LargeEchoWhenTheNearEndRepeatsTheFarEnd) {
  const std::vector<int16_t> far = Speech();
  {
    Ed ed;
    ASSERT_EQ(0, TavixRtcEd_set_special_config(ed.get(), 0, 3));
    EXPECT_EQ(1, TavixRtcEd_large_echo_probability(ed.get()));
    RunEcho(ed, far, 0.5, 80, 80, 1200);  // 1250 blocks of 4 ms are 500 calls
    const int p = TavixRtcEd_large_echo_probability(ed.get());
    printf("echo 80 ms at -6 dB: large-echo probability %d\n", p);
    EXPECT_GE(p, 80);
  }
  {
    Ed ed;
    ASSERT_EQ(0, TavixRtcEd_set_special_config(ed.get(), 0, 3));
    RunEcho(ed, far, 0.0, 80, 80, 1200);
    const int p = TavixRtcEd_large_echo_probability(ed.get());
    printf("silent near end: large-echo probability %d\n", p);
    EXPECT_LE(p, 10);
  }
  {
    // Measuring off (second special value not 3): the probability keeps its 1.
    Ed ed;
    RunEcho(ed, far, 0.5, 80, 80, 1200);
    EXPECT_EQ(1, TavixRtcEd_large_echo_probability(ed.get()));
  }
}

TEST(ExceptionDetector, AWindowWithLittleFarEndReportsOne) {
  Ed ed;
  ASSERT_EQ(0, TavixRtcEd_set_special_config(ed.get(), 0, 3));
  std::vector<int16_t> quiet(32000, 0);
  quiet[0] = 30000;  // a far-end click every 2 s
  RunEcho(ed, quiet, 1.0, 0, 10, 1200);
  EXPECT_EQ(1, TavixRtcEd_large_echo_probability(ed.get()));
}

TEST(ExceptionDetector, AReportedDelayJumpMovesTheKnownDelayAfter51Blocks) {
  const std::vector<int16_t> far = Speech();
  Ed ed;
  RunEcho(ed, far, 0.5, 40, 40, 200);
  const EdInternals settled = ed.internals();
  printf("at 40 ms: filtered delay %d, known delay %d\n", settled.filt_delay, settled.known_delay);
  int changed_at = -1;
  for (int b = 0; b < 120 && changed_at < 0; ++b) {
    RunEcho(ed, far, 0.5, 160, 160, 1, 200 + b);
    const EdInternals s = ed.internals();
    if (s.known_delay != settled.known_delay) {
      changed_at = b;
      EXPECT_EQ(s.filt_delay > 160 ? s.filt_delay - 160 : 0, s.known_delay);
      EXPECT_EQ(51, s.time_for_delay_change);
    }
  }
  printf("known delay moved %d calls after the jump\n", changed_at);
  EXPECT_GE(changed_at, 50);
}

TEST(ExceptionDetector, MissingRenderBlocksRewindTheFarEnd) {
  const std::vector<int16_t> far = Speech();
  Ed ed;
  RunEcho(ed, far, 0.5, 40, 40, 100);
  // 200 ms of capture with no played blocks: the far end runs dry and every
  // frame below 80 buffered samples rewinds by mult + 1 = 3 spectra.
  std::vector<int16_t> near(160, 0);
  int rewinds = 0;
  for (int i = 0; i < 20; ++i) {
    const EdInternals before = ed.internals();
    TavixRtcEd_Process(ed.get(), near.data(), nullptr, 160, 40, 0, 0);
    const EdInternals after = ed.internals();
    // Two 80-sample frames leave; whole spectra move the read position. Only
    // a dry far end moves it back by more than one spectrum (3 at 16 kHz).
    const int added = after.system_delay - before.system_delay + 160;
    ASSERT_EQ(0, added % 64) << i << ": " << added;
    if (added >= 128) ++rewinds;
  }
  printf("%d calls rewound the far end in 200 ms without played blocks\n", rewinds);
  EXPECT_GT(rewinds, 0);
}

// A near end of one tone, `amplitude` at `hz`, over a little noise (a tone
// alone leaves the second-strongest bin to rounding, which can pick one high
// bin every block and make it look persistent), in 80-sample calls at 16 kHz.
class Howling : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, TavixRtcEd_set_howling_control(ed_.get(), 1)); }
  // One 80-sample call; returns the samples after processing.
  std::vector<int16_t> Call(double hz, double amplitude, float voice = 0.0f) {
    std::vector<int16_t> far(80, 0), near(80);
    for (int i = 0; i < 80; ++i, ++t_)
      near[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * t_ / 16000.0) + noise_(rng_)));
    EXPECT_EQ(0, TavixRtcEd_BufferFarend(ed_.get(), far.data(), 80));
    EXPECT_EQ(0, TavixRtcEd_Process(ed_.get(), near.data(), nullptr, 80, 20, 0, voice));
    return near;
  }
  int State() { return TavixRtcEd_howling_state(ed_.get()) / 1024; }
  Ed ed_;
  long t_ = 0;
  std::mt19937 rng_{5};
  std::normal_distribution<double> noise_{0.0, 20.0};
};

TEST_F(Howling, ToneSetsTheStateInItsSixthBlock) {
  // 80-sample calls: after call c, floor(80 c / 64) blocks were analysed.
  for (int c = 1; c <= 4; ++c) {
    Call(5000, 8000);
    EXPECT_EQ(1, TavixRtcEd_instant_howling_state(ed_.get())) << c;
    EXPECT_EQ(0, State()) << c << ": " << 80 * c / 64 << " blocks";
  }
  Call(5000, 8000);  // blocks 6
  EXPECT_EQ(1, State());
  float hz = 0;
  EXPECT_EQ(1, TavixRtcEd_howling_frequency(ed_.get(), &hz));
  EXPECT_FLOAT_EQ(5000.0f, hz);
  EXPECT_EQ(0, TavixRtcEd_howling_frequency(ed_.get(), &hz)) << "read once";
  EXPECT_EQ(1, ed_.internals().howling_level);
}

TEST_F(Howling, ToneUnderSpeechIsFoundOnlyByItsPersistence) {
  int found_at = -1;
  for (int c = 1; c <= 100 && found_at < 0; ++c) {
    Call(5000, 8000, 0.95f);
    if (State() == 1) found_at = 80 * c / 64;
  }
  printf("persistent peak found after %d blocks\n", found_at);
  EXPECT_GE(found_at, 30);  // ~11 blocks to count 10, then 22 of 25
  EXPECT_LE(found_at, 40);
}

TEST_F(Howling, HoppingToneNeedsSixCandidatesAtOneBin) {
  // A new bin every call (1.25 blocks) never collects six candidates.
  for (int c = 0; c < 40; ++c) {
    Call(c % 2 ? 2000 : 2500, 8000);
    EXPECT_EQ(0, State()) << c;
  }
}

TEST_F(Howling, StateReadGivesTheDampedCountOnce) {
  for (int c = 0; c < 5; ++c) Call(5000, 8000);
  ASSERT_EQ(1, State());
  // Speech-like probability while held: blocks scaled below 0.707 count.
  for (int c = 0; c < 30; ++c) Call(5000, 8000, 0.91f);
  const int first = TavixRtcEd_howling_state(ed_.get());
  const int second = TavixRtcEd_howling_state(ed_.get());
  EXPECT_GT(first, 1024);
  EXPECT_EQ(1024, second);
}

TEST_F(Howling, LevelsStepUpAndHoldAfterTheToneStops) {
  // 2 kHz: below the bins whose persistence is tracked, so only the
  // candidate history (25 blocks) outlasts the tone.
  for (int c = 0; c < 5; ++c) Call(2000, 8000);
  ASSERT_EQ(1, State());
  float hz;
  EXPECT_EQ(1, TavixRtcEd_howling_frequency(ed_.get(), &hz));
  EXPECT_FLOAT_EQ(2000.0f, hz);
  // 100 more howling blocks: level 3 and one new step.
  const long set_at = 6;
  while (t_ / 64 < set_at + 100) Call(2000, 8000);
  EXPECT_EQ(3, ed_.internals().howling_level);
  EXPECT_EQ(1, TavixRtcEd_howling_frequency(ed_.get(), &hz));
  EXPECT_EQ(0, TavixRtcEd_howling_frequency(ed_.get(), &hz));
  // Silence: two quiet periods of 1250 blocks once the history has emptied.
  const long quiet_from = t_ / 64;
  while (State() == 1) {
    Call(2000, 0);
    ASSERT_LT(t_ / 64 - quiet_from, 2700);
  }
  const long held = t_ / 64 - quiet_from;
  printf("held %ld blocks after the tone\n", held);
  EXPECT_GE(held, 2 * 1250);
  EXPECT_LE(held, 2 * 1250 + 25);
  EXPECT_EQ(0, ed_.internals().howling_level);
}

TEST_F(Howling, SwitchingOffKeepsTheInstantDecision) {
  Call(5000, 8000);
  ASSERT_EQ(1, TavixRtcEd_instant_howling_state(ed_.get()));
  ASSERT_EQ(0, TavixRtcEd_set_howling_control(ed_.get(), 0));
  Call(5000, 0);
  EXPECT_EQ(1, TavixRtcEd_instant_howling_state(ed_.get()));
  ASSERT_EQ(0, TavixRtcEd_set_howling_control(ed_.get(), 1));
  EXPECT_EQ(0, TavixRtcEd_instant_howling_state(ed_.get()));
}

TEST(HowlingGain, FloorScalesByOneHundredthAndSilencesTheHighBand) {
  Ed ed(32000);
  ASSERT_EQ(0, TavixRtcEd_set_howling_control(ed.get(), 1));
  std::vector<int16_t> far(160, 0), near(160), high(160);
  long t = 0;
  for (int c = 0; c < 200; ++c) {
    for (int i = 0; i < 160; ++i, ++t) {
      near[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 5000 * t / 16000.0)));
      high[i] = 1234;
    }
    ASSERT_EQ(0, TavixRtcEd_BufferFarend(ed.get(), far.data(), 160));
    ASSERT_EQ(0, TavixRtcEd_Process(ed.get(), near.data(), high.data(), 160, 20, 0, 0));
  }
  ASSERT_EQ(1, TavixRtcEd_howling_state(ed.get()) / 1024);
  EXPECT_FLOAT_EQ(0.01f, ed.internals().howling_gain);
  std::vector<int16_t> in(160);
  for (int i = 0; i < 160; ++i, ++t) {
    in[i] = near[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 5000 * t / 16000.0)));
    high[i] = 1234;
  }
  ASSERT_EQ(0, TavixRtcEd_BufferFarend(ed.get(), far.data(), 160));
  ASSERT_EQ(0, TavixRtcEd_Process(ed.get(), near.data(), high.data(), 160, 20, 0, 0));
  for (int i = 0; i < 160; ++i) {
    EXPECT_EQ(int16_t(in[i] * 0.01f), near[i]) << i;
    EXPECT_EQ(0, high[i]);
  }
}

TEST(HowlingPeakTests, HarmonicAndNeighbourRatios) {
  std::vector<float> mag(64, 1.0f);
  mag[20] = 100.0f;
  EXPECT_EQ(1, TavixRtcEd_PHPR(mag.data(), 20, 5.6234136f));
  EXPECT_EQ(1, TavixRtcEd_PNPR(mag.data(), 20, 1.4125376f));
  mag[40] = 50.0f;  // the double frequency within 15 dB
  EXPECT_EQ(0, TavixRtcEd_PHPR(mag.data(), 20, 5.6234136f));
  mag[40] = 1.0f;
  mag[23] = 80.0f;  // a neighbour within 3 dB
  EXPECT_EQ(0, TavixRtcEd_PNPR(mag.data(), 20, 1.4125376f));
  // Edges stay inside 1..63.
  std::vector<float> edge(64, 0.0f);
  edge[62] = 1000.0f;
  EXPECT_EQ(1, TavixRtcEd_PNPR(edge.data(), 62, 1.4125376f) | 1);
  EXPECT_EQ(0, TavixRtcEd_PHPR(edge.data(), 62, 5.6234136f)) << "its double folds back onto itself";
}

}  // namespace
}  // namespace TavixRTC
