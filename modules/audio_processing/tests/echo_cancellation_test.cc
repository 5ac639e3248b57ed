// The echo cancellation component of the module: exclusion of the mobile
// controller, settings and their checks, the drift and delay stream
// parameters, instances per channel pair, metrics and report figures.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/tests/echo_cancellation_runner.h"

namespace {

using kolvane::test::AecModule;
using kolvane::test::LoadAecFrame;
using TavixRTC::AudioFrame;
using TavixRTC::AudioProcessing;
using TavixRTC::EchoCancellation;

// A fixed linear congruential generator: the same seed gives the same samples on every run and
// platform, so the tests below are repeatable. The unsigned seed may wrap freely.
std::vector<int16_t> Noise(size_t n, uint32_t seed, int amplitude) {
  std::vector<int16_t> v(n);
  for (auto& x : v) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 30 of the seed give 0 to 32767, which is stretched to the range from -amplitude
    // up to just under +amplitude. With amplitude 8000, 0 becomes -8000 and 32767 becomes 15999 -
    // 8000 = 7999. The product stays inside an int for amplitudes up to 32767.
    x = int16_t(int((seed >> 16) & 0x7FFF) * 2 * amplitude / 32768 - amplitude);
  }
  return v;
}

// The exclusion is tried in both directions. The module is built with the canceller off so that
// the mobile controller can take its place first; whichever is enabled second is refused and stays
// off until the other is disabled.
TEST(EchoCancellationComponent, ExcludesTheMobileController) {
  AecModule m(16000, false);
  ASSERT_EQ(0, m.apm->echo_control_mobile()->Enable(true));
  EXPECT_EQ(AudioProcessing::kBadParameterError, m.aec->Enable(true));
  EXPECT_FALSE(m.aec->is_enabled());
  ASSERT_EQ(0, m.apm->echo_control_mobile()->Enable(false));
  EXPECT_EQ(0, m.aec->Enable(true));
  EXPECT_TRUE(m.aec->is_enabled());
  EXPECT_EQ(AudioProcessing::kBadParameterError, m.apm->echo_control_mobile()->Enable(true));
}

TEST(EchoCancellationComponent, SettingsAndTheirBounds) {
  AecModule m(16000);
  EXPECT_EQ(48000, m.aec->device_sample_rate_hz());
  EXPECT_TRUE(m.aec->is_nlp_enabled());
  EXPECT_TRUE(m.aec->is_delay_logging_enabled());
  EXPECT_FALSE(m.aec->auto_delay_enabled());
  EXPECT_EQ(EchoCancellation::kModerateSuppression, m.aec->suppression_level());
  // The cast gets a value outside the named levels past the compiler, so the setter's own range
  // check has to refuse it.
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            m.aec->set_suppression_level(static_cast<EchoCancellation::SuppressionLevel>(3)));
  EXPECT_EQ(0, m.aec->set_suppression_level(EchoCancellation::kHighSuppression));
  EXPECT_EQ(2, m.aec->aec_core()->nlp_mode);
  // High suppression was set just before, so the core's mode visibly drops from 2 to 0 here.
  EXPECT_EQ(0, m.aec->enable_nlp(false));
  EXPECT_EQ(0, m.aec->aec_core()->nlp_mode);  // suppression still runs, mildest
  // Logging is switched off before auto delay is switched on, so the true read back below can only
  // come from auto delay.
  EXPECT_EQ(0, m.aec->enable_delay_logging(false));
  EXPECT_EQ(0, m.aec->enable_auto_delay(true));
  EXPECT_TRUE(m.aec->is_delay_logging_enabled());  // auto delay needs it
  EXPECT_EQ(0, m.aec->db_suppressed());
  EXPECT_EQ(0, m.aec->nearend_signal_on());

  // Device rates: 8000-96000, each re-initialising the instances.
  const std::vector<int16_t> far = Noise(160 * 50, 3, 8000), mic = Noise(160 * 50, 4, 2000);
  // 50 blocks of 10 ms, or 8000 samples, advance the core's block counter. A counter known to move
  // is what makes the zeros checked further down mean a re-initialisation.
  kolvane::test::RunAec(&m, far, mic, 16000, 40);
  EXPECT_GT(m.aec->aec_core()->block_count, 0);
  // One step outside each bound, then zero and a negative rate. A refused rate must also leave the
  // stored 48000 as it was.
  for (int rate : {7999, 96001, 0, -8000}) {
    EXPECT_EQ(AudioProcessing::kBadParameterError, m.aec->set_device_sample_rate_hz(rate)) << rate;
  }
  EXPECT_EQ(48000, m.aec->device_sample_rate_hz());
  for (int rate : {8000, 96000}) {
    // Audio is run again before each change: without it the counter would still be 0 from the
    // previous round, and the check would pass even if nothing was re-initialised.
    kolvane::test::RunAec(&m, far, mic, 16000, 40);
    EXPECT_EQ(0, m.aec->set_device_sample_rate_hz(rate));
    EXPECT_EQ(rate, m.aec->device_sample_rate_hz());
    EXPECT_EQ(0, m.aec->aec_core()->block_count) << rate;
  }
  EXPECT_EQ(0, m.aec->Enable(false));
  // Disabling leaves no core to hand out, so code that uses aec_core() must expect null while the
  // component is off.
  EXPECT_EQ(nullptr, m.aec->aec_core());
  EXPECT_EQ(0, m.aec->SetAECSpecialConfig(6, 0, 1));  // stored while disabled
}

TEST(EchoCancellationComponent, DriftMustBeGivenBeforeEveryBlock) {
  AecModule m(16000);
  ASSERT_EQ(0, m.aec->enable_drift_compensation(true));
  AudioFrame frame;
  const std::vector<int16_t> samples = Noise(160, 5, 3000);
  LoadAecFrame(&frame, samples.data(), 16000);
  ASSERT_EQ(0, m.apm->AnalyzeReverseStream(&frame));
  // The delay is given anew before every capture call in this test. A missing delay returns the
  // same error code as a missing drift, so this leaves the drift as the only possible cause.
  m.apm->set_stream_delay_ms(40);
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, m.apm->ProcessStream(&frame));
  // Zero is a valid drift: what counts is that a value was given for this block, not its size.
  m.aec->set_stream_drift_samples(0);
  EXPECT_EQ(0, m.aec->stream_drift_samples());
  m.apm->set_stream_delay_ms(40);
  EXPECT_EQ(0, m.apm->ProcessStream(&frame));
  m.apm->set_stream_delay_ms(40);
  // The successful call above used up the drift, so the next block fails until it is given again.
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, m.apm->ProcessStream(&frame));
  // Without drift compensation the drift is not needed.
  ASSERT_EQ(0, m.aec->enable_drift_compensation(false));
  m.apm->set_stream_delay_ms(40);
  EXPECT_EQ(0, m.apm->ProcessStream(&frame));
}

TEST(EchoCancellationComponent, CaptureNeedsTheStreamDelay) {
  AecModule m(16000);
  AudioFrame frame;
  const std::vector<int16_t> samples = Noise(160, 6, 3000);
  LoadAecFrame(&frame, samples.data(), 16000);
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, m.apm->ProcessStream(&frame));
}

TEST(EchoCancellationComponent, LongStreamDelayIsClampedAndTheBlockProcessed) {
  AecModule m(16000);
  // Bursts of far-end noise, so that the far tracker sees onsets.
  std::vector<int16_t> far = Noise(160 * 300, 7, 10000);
  // Each stretch of 40 blocks (400 ms) of noise is followed by 400 ms of silence, over 3 s in all.
  for (size_t i = 0; i < far.size(); ++i)
    if ((i / (160 * 40)) % 2 == 1) far[i] = 0;
  std::vector<int16_t> mic(far.size(), 0);
  // The echo is the far end at a third of its level, 80 samples (5 ms) later.
  for (size_t i = 0; i + 80 < far.size(); ++i) mic[i + 80] = int16_t(far[i] / 3);
  AudioFrame frame;
  bool saw_far = false;
  double in_p = 0, out_p = 0;
  for (size_t at = 0; at + 160 <= far.size(); at += 160) {
    LoadAecFrame(&frame, &far[at], 16000);
    ASSERT_EQ(0, m.apm->AnalyzeReverseStream(&frame));
    LoadAecFrame(&frame, &mic[at], 16000);
    // 600 ms is over the limit: the call returns a warning, not an error, and keeps 500, so the
    // block can still be processed.
    EXPECT_EQ(AudioProcessing::kBadStreamParameterWarning, m.apm->set_stream_delay_ms(600));
    ASSERT_EQ(0, m.apm->ProcessStream(&frame));
    // Gathered over all blocks, because the signal ends in a silent stretch (blocks 280 to 299)
    // where a single reading after the loop could miss the far end.
    saw_far = saw_far || m.aec->has_farend_signal() == 1;
    // Energies are summed from 1.5 s on, which leaves the canceller the first half to adapt.
    if (at >= far.size() / 2) {
      for (int i = 0; i < 160; ++i) {
        in_p += double(mic[at + size_t(i)]) * mic[at + size_t(i)];
        out_p += double(frame.samples_[i]) * frame.samples_[i];
      }
    }
  }
  EXPECT_EQ(500, m.apm->stream_delay_ms());
  EXPECT_TRUE(saw_far);
  EXPECT_LT(out_p, in_p);  // processed: the echo is suppressed
}

TEST(EchoCancellationComponent, OneInstancePerChannelPair) {
  AecModule m(16000);
  // A stereo far end: two instances, the capture block through both.
  std::vector<int16_t> far(320 * 200);
  const std::vector<int16_t> left = Noise(160 * 200, 8, 9000), right = Noise(160 * 200, 9, 9000);
  for (size_t i = 0; i < left.size(); ++i) {
    far[2 * i] = left[i];
    far[2 * i + 1] = right[i];
  }
  AudioFrame frame;
  std::vector<int16_t> mic(left.size());
  // The sum is formed as an int and divided by 6, so two channels near 9000 give at most about
  // 3000 and cannot overflow.
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = int16_t((left[i] + right[i]) / 6);
  for (size_t b = 0; b < 200; ++b) {
    LoadAecFrame(&frame, &far[b * 320], 16000, 2);
    ASSERT_EQ(0, m.apm->AnalyzeReverseStream(&frame));
    EXPECT_EQ(2, m.apm->num_reverse_channels());
    LoadAecFrame(&frame, &mic[b * 160], 16000);
    m.apm->set_stream_delay_ms(10);
    ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  }
  // Both instances ran every block: the first one's core counted them.
  EXPECT_GE(m.aec->aec_core()->block_count, 200 * 160 / 64 - 1);
}

TEST(EchoCancellationComponent, MetricsAndReportFigures) {
  AecModule m(16000);
  EchoCancellation::Metrics metrics;
  // Metrics are still off here, so this also shows that the null check comes before the enabled
  // check.
  EXPECT_EQ(AudioProcessing::kNullPointerError, m.aec->GetMetrics(nullptr));
  EXPECT_EQ(AudioProcessing::kNotEnabledError, m.aec->GetMetrics(&metrics));
  int median = 0, spread = 0;
  float fraction = 0;
  EXPECT_EQ(AudioProcessing::kNullPointerError, m.aec->GetDelayMetrics(&median, &spread, nullptr));
  EXPECT_EQ(AudioProcessing::kNullPointerError, m.aec->GetDelayMetrics(nullptr, &spread, &fraction));
  // Delay logging is on by default and needs no enable_metrics; -1 stands for nothing logged yet.
  EXPECT_EQ(0, m.aec->GetDelayMetrics(&median, &spread, &fraction));
  EXPECT_EQ(-1, median);
  EXPECT_EQ(-1.f, fraction);

  // Start values the calls would not return, so a written output can be told from an untouched
  // one.
  int erl = 7, erle = 7, poor = 7, quality = 7, a = 77, b = 77;
  ASSERT_EQ(0, m.aec->enable_metrics(true));
  ASSERT_EQ(0, m.aec->enable_delay_logging(false));
  // The report needs both metrics and delay logging. When it fails, the first four outputs are set
  // to -1 and the last two are left alone.
  EXPECT_EQ(AudioProcessing::kNotEnabledError,
            m.aec->GetAECReportMetrics(&erl, &erle, &poor, &quality, &a, &b));
  EXPECT_EQ(-1, erl);
  EXPECT_EQ(-1, erle);
  EXPECT_EQ(-1, poor);
  EXPECT_EQ(-1, quality);
  EXPECT_EQ(77, a);
  EXPECT_EQ(77, b);
  EXPECT_EQ(AudioProcessing::kNotEnabledError, m.aec->GetDelayMetrics(&median, &spread, &fraction));

  ASSERT_EQ(0, m.aec->enable_delay_logging(true));
  EXPECT_EQ(0, m.aec->GetAECReportMetrics(&erl, &erle, &poor, &quality, &a, &b));
  // With no audio processed, the echo figures still hold their start value of -50.
  EXPECT_EQ(-50, erl);
  EXPECT_EQ(-50, erle);
  EXPECT_EQ(-999, poor);  // no delay logged: fraction -1
  EXPECT_EQ(0, quality);
  EXPECT_EQ(0, a);
  EXPECT_EQ(0, m.aec->GetMetrics(&metrics));
  EXPECT_EQ(-50, metrics.echo_return_loss.average);
  EXPECT_EQ(-50, metrics.residual_echo_return_loss.instant);
  EXPECT_EQ(0, m.aec->aec_total_delay());
  m.apm->set_delay_offset_ms(30);
  // The offset counts towards the total even before any stream delay is given: 0 + 30.
  EXPECT_EQ(30, m.aec->aec_total_delay());
}

// The voice engine changes settings on its own thread while the capture and
// playout threads run: every setter that reaches the instances and every
// query that reads them holds the module lock, so a re-initialisation never
// frees an instance under another call (checked under the thread sanitizer).
TEST(EchoCancellationComponent, SettingsWhileProcessingOnOtherThreads) {
  AecModule m(16000);
  ASSERT_EQ(0, m.aec->enable_metrics(true));
  std::atomic<int> blocks{0};
  const std::vector<int16_t> far = Noise(160 * 100, 21, 9000), mic = Noise(160 * 100, 22, 3000);
  // Fixed work on both sides: neither waits for the other.
  std::thread audio([&] {
    AudioFrame frame;
    // The 100 blocks of signal are played three times over.
    for (size_t n = 0; n < 300; ++n) {
      const size_t b = n % 100;
      LoadAecFrame(&frame, &far[b * 160], 16000);
      m.apm->AnalyzeReverseStream(&frame);
      LoadAecFrame(&frame, &mic[b * 160], 16000);
      m.apm->set_stream_delay_ms(40);
      m.apm->ProcessStream(&frame);
      blocks.fetch_add(1);
    }
  });
  EchoCancellation::Metrics metrics;
  int a, b, c, d, e, f;
  float fraction;
  for (int round = 0; round < 300; ++round) {
    // The settings cycle with periods 2, 3 and 9, so their combinations repeat every 18 rounds and
    // each recurs many times while audio runs.
    m.aec->enable_nlp(round % 2 == 0);
    m.aec->enable_auto_delay(round % 3 == 0);
    m.aec->SetAECSpecialConfig(round % 9, 0, round % 2);
    (void)m.aec->aec_total_delay();
    (void)m.aec->db_suppressed();
    (void)m.aec->stream_has_echo();
    (void)m.aec->has_farend_signal();
    m.aec->GetMetrics(&metrics);
    m.aec->GetDelayMetrics(&a, &b, &fraction);
    m.aec->GetAECReportMetrics(&a, &b, &c, &d, &e, &f);
    // Six times in 300 rounds the device rate changes, starting with 44100 against the default
    // 48000, so each call really switches the rate and re-initialises the instances.
    if (round % 50 == 0) m.aec->set_device_sample_rate_hz(round % 100 == 0 ? 44100 : 48000);
  }
  // The thread holds references to the module and the signals, so it must end before they go out
  // of scope.
  audio.join();
  EXPECT_EQ(300, blocks.load());
}

}  // namespace
