// The intelligibility enhancer: its filter banks and queue, the compression
// ratio it derives from speech and noise power, the unused gain solution
// against numpy, and a speech intelligibility index of played speech in room
// noise with and without it.
#include "modules/audio_processing/intelligibility/intelligibility_enhancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modules/audio_processing/ns/ns_windows.h"
#include "modules/audio_processing/tests/intelligibility_golden.h"
#include "modules/audio_processing/tests/test_module.h"
#include "common_audio/audio_frame/audio_frame.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "tests/support/trace_lines.h"

namespace TavixRTC {
namespace {

// With the scale of 1 used throughout, the samples keep their 16-bit range as floats, which is the
// range `Play` clamps to later. An unreadable file is recorded as a test failure without stopping
// the caller.
std::vector<float> Load(const char* name, float scale) {
  kolvane::test::Wav wav;
  EXPECT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile(name), &wav)) << name;
  std::vector<float> x(wav.samples.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = wav.samples[i] * scale;
  return x;
}

double Rms(const std::vector<float>& x) {
  // Squares of 16-bit values over many seconds outgrow a float's precision, hence the sum in
  // double. `x` must not be empty, or the division gives NaN.
  double e = 0;
  for (float v : x) e += double(v) * v;
  return std::sqrt(e / x.size());
}

TEST(IntelligibilityEnhancer, BankOfSixtyFourFiltersThatSumToOne) {
  EXPECT_EQ(64U, IntelligibilityEnhancer::GetBankSize(16000, 2));
  // 129 is the bin count of a real 256-point transform, 256 / 2 + 1, and is the length that noise
  // estimates must have too.
  IntelligibilityEnhancer ie(16000, 1, 129);
  EXPECT_EQ(64U, ie.bank_size());
  for (const auto* bank : {&ie.render_filter_bank(), &ie.capture_filter_bank()}) {
    ASSERT_EQ(64U, bank->size());
    // The sum runs over the filters at one fixed bin. With weights that add up to one, a gain
    // common to all 64 bands reaches each bin unchanged, with no ripple where filters overlap.
    for (size_t j = 0; j < 129; ++j) {
      float sum = 0;
      for (const auto& filter : *bank) sum += filter[j];
      EXPECT_NEAR(1.0f, sum, 1e-5) << j;
    }
  }
  // Centres rise to the Nyquist frequency.
  const std::vector<float>& centres = ie.center_freqs();
  for (size_t i = 1; i < centres.size(); ++i) EXPECT_GT(centres[i], centres[i - 1]);
  // The last centre sits at half the 16 kHz sample rate.
  EXPECT_FLOAT_EQ(8000.0f, centres.back());
}

TEST(IntelligibilityEnhancer, QueueKeepsFiveEstimatesOfTheRightLengthWhileEnabled) {
  IntelligibilityEnhancer ie(16000, 1, 129);
  ie.SetCaptureNoiseEstimate(std::vector<float>(129, 1.0f));
  EXPECT_EQ(0U, ie.queued_noise_estimates()) << "disabled: not queued";
  ie.set_enabled(true);
  for (int i = 0; i < 6; ++i) ie.SetCaptureNoiseEstimate(std::vector<float>(129, float(i)));
  EXPECT_EQ(5U, ie.queued_noise_estimates()) << "the sixth is dropped";
  std::vector<float> chunk(160, 0.0f);
  float* channels[] = {chunk.data()};
  // A single render chunk empties the whole queue, not just one entry, so a capture side that runs
  // ahead by a few estimates is caught up at once.
  ie.ProcessRenderAudio(channels, 16000, 1);
  EXPECT_EQ(0U, ie.queued_noise_estimates());
  // The queue is empty at this point, so a count of 0 afterwards can only mean that the 65-bin
  // estimate was turned away.
  ie.SetCaptureNoiseEstimate(std::vector<float>(65, 1.0f));
  EXPECT_EQ(0U, ie.queued_noise_estimates()) << "another length is refused";
}

TEST(IntelligibilityEnhancer, DisabledOrOtherRateChangesNothing) {
  IntelligibilityEnhancer ie(16000, 1, 129);
  const std::vector<float> speech = Load("en_male_16k.wav", 1.0f);
  std::vector<float> chunk(320);
  // Both passes use the mismatched rate: the first is stopped by the switch, the second by the
  // rate check alone.
  for (bool enabled : {false, true}) {
    ie.set_enabled(enabled);
    for (size_t at = 0; at + 320 <= 100 * 320; at += 320) {
      std::copy(speech.begin() + at, speech.begin() + at + 320, chunk.begin());
      float* channels[] = {chunk.data()};
      // A 32 kHz chunk to a 16 kHz enhancer is skipped.
      ie.ProcessRenderAudio(channels, 32000, 1);
      // The comparison is exact because a skipped chunk must not even pass through the transform,
      // which would leave rounding errors.
      for (size_t i = 0; i < 320; ++i) ASSERT_EQ(speech[at + i], chunk[i]);
    }
    // 1 and 128 are the values a new enhancer reports. Since no chunk was processed, neither may
    // have moved.
    EXPECT_EQ(1.0f, ie.compression_ratio());
    EXPECT_EQ(128.0f, ie.snr());
  }
}

TEST(IntelligibilityEnhancer, MismatchesAreTracedOncePerChange) {
  TavixRTC::test::TraceLines traces;
  IntelligibilityEnhancer ie(16000, 1, 129);
  ie.set_enabled(true);
  // 480 samples hold 10 ms at 48 kHz, the longest chunk passed in this test.
  std::vector<float> a(480), b(480);
  float* two[] = {a.data(), b.data()};
  for (int i = 0; i < 50; ++i) ie.ProcessRenderAudio(two, 32000, 1);
  EXPECT_EQ(1, traces.Count("sample_rate_hz_(16000) != sample_rate_hz(32000)", kTraceError));
  // The rate now matches, so the channel count is the only mismatch left, and it is also traced
  // once in 50 calls.
  for (int i = 0; i < 50; ++i) ie.ProcessRenderAudio(two, 16000, 2);
  EXPECT_EQ(1, traces.Count("num_render_channels_(1) != num_channels(2)", kTraceError));
  ie.ProcessRenderAudio(two, 16000, 1);
  ie.ProcessRenderAudio(two, 48000, 1);
  ie.ProcessRenderAudio(two, 32000, 1);
  // The 50 equal calls at the start gave one trace. The last call gives the second, because the
  // rate has since been 16000 and 48000 and so counts as a new change.
  EXPECT_EQ(2, traces.Count("sample_rate_hz(32000)"));
  EXPECT_EQ(1, traces.Count("sample_rate_hz(48000)"));
}

// Plays `seconds` of speech through the enhancer while the capture side
// reports `noise` as the suppressor would: the magnitude spectrum of its last
// 256 samples in the suppressor's window.
struct Played {
  // The 16-bit output after optional compression, stored as float so that it can be compared with
  // the input or written to a file.
  std::vector<float> out;
  // Both are read once after the last chunk, so they describe the end of the run and not an
  // average.
  float ratio = 0, snr = 0;
};

Played Play(const std::vector<float>& speech, const std::vector<float>* noise, double seconds,
            bool enhance) {
  IntelligibilityEnhancer ie(16000, 1, 129);
  ie.set_enabled(true);
  Played p;
  // Dividing and multiplying by 160 drops an incomplete last chunk; 8 seconds are 128000 samples
  // or 800 chunks, fewer if the speech is shorter.
  const size_t total = std::min(speech.size(), size_t(seconds * 16000)) / 160 * 160;
  std::vector<float> chunk(160);
  std::vector<int16_t> pcm(160);
  std::vector<float> spectrum_in(256);
  for (size_t at = 0; at < total; at += 160) {
    // `at` is unsigned and 256 is subtracted from it below, so estimates start only when a full
    // window lies behind it: at 320, the third chunk.
    if (noise && at >= 256) {
      // |rfft| by a plain DFT: 129 bins of 256 windowed samples.
      std::vector<float> estimate(129);
      for (size_t i = 0; i < 256; ++i)
        spectrum_in[i] = (*noise)[(at - 256 + i) % noise->size()] * kBlocks160w256[i];
      // This sum costs 129 x 256 steps per chunk, slow but independent of any FFT code and its
      // scaling.
      for (size_t k = 0; k < 129; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < 256; ++i) {
          re += spectrum_in[i] * std::cos(2 * M_PI * k * i / 256);
          im -= spectrum_in[i] * std::sin(2 * M_PI * k * i / 256);
        }
        estimate[k] = float(std::hypot(re, im));
      }
      // The estimate goes in before the render call that empties the queue, so the queue never
      // fills up and no estimate is dropped.
      ie.SetCaptureNoiseEstimate(estimate);
    }
    std::copy(speech.begin() + at, speech.begin() + at + 160, chunk.begin());
    float* channels[] = {chunk.data()};
    ie.ProcessRenderAudio(channels, 16000, 1);
    // The clamp has to come before the conversion, since a float beyond the 16-bit range would
    // otherwise wrap to the opposite sign.
    for (size_t i = 0; i < 160; ++i) pcm[i] = int16_t(std::lround(std::max(-32768.0f, std::min(32767.0f, chunk[i]))));
    // Compression is a separate step on the 16-bit samples. Without it the enhancer still tracks
    // speech and noise, so a plain run differs from an enhanced one only in its output.
    if (enhance) ie.CompressRenderAudio(pcm.data(), 160, 1);
    for (size_t i = 0; i < 160; ++i) p.out.push_back(pcm[i]);
  }
  p.ratio = ie.compression_ratio();
  p.snr = ie.snr();
  return p;
}

TEST(IntelligibilityEnhancer, QuietRoomKeepsTheRatioAtOne) {
  const std::vector<float> speech = Load("en_male_16k.wav", 1.0f);
  const Played p = Play(speech, nullptr, 8.0, true);
  EXPECT_EQ(1.0f, p.ratio);
  // With no noise estimate the ratio of speech to noise reads 1000. Put into the target formula of
  // the next test, this gives 16 / 31.6 - 0.4 = 0.11, which the lower limit lifts to 1.
  EXPECT_EQ(1000.0f, p.snr);
}

TEST(IntelligibilityEnhancer, RatioFollowsTheSpeechToNoiseRatio) {
  // Speech at -26 dBFS; the noise scaled for a band power ratio near 1, and
  // near 16 (6 dB quieter twice over).
  std::vector<float> speech = Load("en_male_16k.wav", 1.0f);
  // -26 dB is a factor of about 0.05, so the speech is brought to an RMS near 1642.
  const double speech_gain = 32768 * std::pow(10.0, -26 / 20.0) / Rms(speech);
  for (float& v : speech) v *= float(speech_gain);
  std::vector<float> noise = Load("pink_noise_16k.wav", 1.0f);
  const double noise_rms = Rms(noise);
  // 12.04 dB is a factor of 4 in amplitude and 16 in power, and `snr` is a power ratio.
  for (double snr_db : {0.0, 12.04}) {
    std::vector<float> scaled = noise;
    const double g = Rms(speech) / noise_rms * std::pow(10.0, -snr_db / 20);
    for (float& v : scaled) v *= float(g);
    const Played p = Play(speech, &scaled, 10.0, true);
    // A power ratio of 1 gives 15.6, capped at 8; a ratio of 16 gives 16 / 4 - 0.4 = 3.6. More
    // noise thus means stronger compression, always within 1 to 8.
    const float target = std::max(1.0f, std::min(8.0f, 16.0f / std::sqrt(p.snr) - 0.4f));
    printf("noise %.1f dB under the speech: snr %.2f, ratio %.2f, target from snr %.2f\n", snr_db,
           p.snr, p.ratio, target);
    EXPECT_NEAR(target, p.ratio, 0.25f * target);
    // The tolerance above scales with the target, so this separate bound makes sure that the ratio
    // has clearly left its starting value of 1.
    EXPECT_GT(p.ratio, 1.5f);
  }
}

TEST(IntelligibilityEnhancer, GainsGivenLambdaAreTheQuadraticsRoots) {
  IntelligibilityEnhancer ie(16000, 1, 129);
  for (const auto& c : intelligibility_golden::kRootCases) {
    // Every band gets the same pair of powers, so one golden root is the expected gain in all the
    // solved bands.
    std::fill(ie.filtered_clear_pow().begin(), ie.filtered_clear_pow().end(), c.x);
    std::fill(ie.filtered_noise_pow().begin(), ie.filtered_noise_pow().end(), c.v);
    std::vector<float> sols(64);
    // The second argument is the first band to solve. The bands before it, here 0 to 11, must get
    // a gain of exactly 1.
    ie.SolveForGainsGivenLambda(c.lambda, 12, sols.data());
    for (size_t n = 0; n < 12; ++n) EXPECT_EQ(1.0f, sols[n]);
    for (size_t n = 12; n < 64; ++n) EXPECT_NEAR(c.root, sols[n], 1e-4f * std::max(1.0f, c.root)) << c.lambda;
  }
  // Below 1e-5 the gain stays 1.
  std::fill(ie.filtered_clear_pow().begin(), ie.filtered_clear_pow().end(), 1e-6f);
  std::vector<float> sols(64);
  // Starting at band 0 leaves no band at 1 merely because it was skipped, so all 64 ones come from
  // the low power.
  ie.SolveForGainsGivenLambda(-0.5f, 0, sols.data());
  for (float s : sols) EXPECT_EQ(1.0f, s);
}

TEST(IntelligibilityEnhancer, LambdaMeetsAReachablePowerAndGainsReachTheBins) {
  IntelligibilityEnhancer ie(16000, 1, 129);
  // Clear power rises from 1.0 to 7.3 and noise power from 2.0 to 5.15, so the bands need
  // different gains and a solution that is right for just one of them would miss the total.
  for (size_t n = 0; n < 64; ++n) {
    ie.filtered_clear_pow()[n] = 1.0f + 0.1f * n;
    ie.filtered_noise_pow()[n] = 2.0f + 0.05f * n;
  }
  // The power the gains give at lambda -4e-5 is a target bisection can meet.
  std::vector<float> sols(64);
  ie.SolveForGainsGivenLambda(-4e-5f, 12, sols.data());
  float target = 0;
  for (size_t n = 0; n < 64; ++n) target += sols[n] * ie.filtered_clear_pow()[n];
  // Only the total power is handed over. The search has to find a lambda by itself and leave the
  // matching gains in `gains_eq()`.
  ie.SolveForLambda(target);
  float power = 0;
  for (size_t n = 0; n < 64; ++n) power += ie.gains_eq()[n] * ie.filtered_clear_pow()[n];
  EXPECT_NEAR(1.0f, power / target, 0.0011f);
  // This carries the 64 band gains over to the 129 bins, as the targets the applier then moves
  // towards.
  ie.UpdateErbGains();
  // With an input of 1 + 0i in each bin, the real part of the output is the factor that was
  // applied.
  std::vector<std::complex<float>> in(129, {1.0f, 0.0f}), out(129);
  // Each step moves a gain by at most 0.5 %.
  ie.gain_applier().Apply(in.data(), out.data());
  for (size_t i = 0; i < 129; ++i) {
    EXPECT_LE(ie.gain_applier().current()[i], 1.005f + 1e-6f);
    EXPECT_GE(ie.gain_applier().current()[i], 0.995f - 1e-6f);
    // The gains are power gains, so the spectrum is multiplied by their square root: a gain of
    // 1.005 scales a bin by about 1.0025.
    EXPECT_NEAR(std::sqrt(ie.gain_applier().current()[i]), out[i].real(), 1e-6f);
  }
}

// Played speech and room noise at the listener, the index computed by numpy.
TEST(IntelligibilityEnhancer, IndexRisesInNoise) {
  std::vector<float> speech = Load("en_male_16k.wav", 1.0f);
  const double speech_gain = 32768 * std::pow(10.0, -26 / 20.0) / Rms(speech);
  for (float& v : speech) v *= float(speech_gain);
  const std::vector<float> pink = Load("pink_noise_16k.wav", 1.0f);
  const std::string dir = kolvane::test::MakeTempDir("sii");
  // Writes raw floats from sample `from` onwards and returns the path for the command line. The
  // stream is a temporary that closes at the end of its statement, so the file is complete before
  // the script opens it.
  auto write = [&](const std::string& name, const std::vector<float>& x, size_t from) {
    std::vector<float> part(x.begin() + from, x.end());
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(part.data()), part.size() * sizeof(float));
    return dir + "/" + name;
  };
  const double snrs[] = {-5, 0, 5};
  std::string args;
  std::vector<float> ratios;
  for (double snr_db : snrs) {
    std::vector<float> noise = pink;
    // A negative ratio makes the noise louder than the speech: at -5 dB it is scaled to 1.78 times
    // the speech's RMS.
    const double g = Rms(speech) / Rms(pink) * std::pow(10.0, -snr_db / 20);
    for (float& v : noise) v *= float(g);
    const Played plain = Play(speech, &noise, 10.0, false);
    const Played enhanced = Play(speech, &noise, 10.0, true);
    ratios.push_back(enhanced.ratio);
    // The noise the listener hears beside the speech, from 2 s on (the ratio
    // has settled by then).
    std::vector<float> heard(plain.out.size());
    // The noise repeats from its start with the same wrap as in `Play`, so the listener hears the
    // very samples from which the estimates were made.
    for (size_t i = 0; i < heard.size(); ++i) heard[i] = noise[i % noise.size()];
    const std::string tag = std::to_string(int(snr_db));
    // The order of the arguments fixes the order of the results: for each noise level the plain
    // pair comes first, then the enhanced one. 32000 samples are the 2 s left out.
    args += " " + write("plain" + tag, plain.out, 32000) + " " + write("noise" + tag, heard, 32000);
    args += " " + write("enh" + tag, enhanced.out, 32000) + " " + write("noise" + tag, heard, 32000);
  }
  const std::string cmd = "/usr/bin/python3 " + std::string(KOLVANE_SOURCE_DIR) +
                          "/modules/audio_processing/intelligibility/tools/sii.py 16000" + args;
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::vector<double> index;
  double v;
  while (fscanf(pipe, "%lf", &v) == 1) index.push_back(v);
  // The output is read to its end before the pipe is closed, so the script isn't cut off while
  // writing and its exit status can be checked.
  EXPECT_EQ(0, pclose(pipe));
  kolvane::test::RemoveTree(dir);
  // Six numbers are needed for the indexing below: two each for -5, 0 and 5 dB. The temporary
  // files are already gone here, so a failure leaves none behind.
  ASSERT_EQ(6U, index.size());
  for (size_t i = 0; i < 3; ++i) {
    printf("SNR %+.0f dB: index %.3f plain, %.3f enhanced (ratio %.2f), rise %.3f (goal >= 0.05 "
           "at -5 and 0 dB)\n",
           snrs[i], index[2 * i], index[2 * i + 1], ratios[i], index[2 * i + 1] - index[2 * i]);
  }
  // Entries 0 and 1 are plain and enhanced at -5 dB, 2 and 3 the same at 0 dB. The result at +5 dB
  // is printed but has no required rise.
  EXPECT_GE(index[1] - index[0], 0.05);
  EXPECT_GE(index[3] - index[2], 0.05);
}

// In the module: switched on, the second noise suppressor's estimate of the
// room reaches the enhancer and the played speech's compression ratio rises.
TEST(IntelligibilityInTheModule, RoomNoiseRaisesTheIntensity) {
  test::TestModule m;
  EXPECT_EQ(0, m.apm->GetIntelligibilityIntensity()) << "no enhancer yet";
  EXPECT_FALSE(m.apm->GetIntelligibilityStatus());
  // The enhancer needs a noise estimate from the capture side, so this suppressor is switched on
  // along with it.
  ASSERT_EQ(0, m.apm->noise_suppression2()->Enable(true));
  ASSERT_EQ(0, m.apm->SetIntelligibilityStatus(true));
  EXPECT_TRUE(m.apm->GetIntelligibilityStatus());
  std::vector<float> speech = Load("en_male_16k.wav", 1.0f);
  const std::vector<float> pink = Load("pink_noise_16k.wav", 1.0f);
  // Scaling the noise to the RMS of the speech gives a ratio of 0 dB over the whole recording.
  const double g = Rms(speech) / Rms(pink);
  AudioFrame frame;
  std::vector<int16_t> played;
  for (size_t at = 0; at + 160 <= 8 * 16000; at += 160) {
    frame.sample_rate_hz_ = 16000;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = 160;
    frame.frame_energy_ = 1;
    for (int i = 0; i < 160; ++i) frame.samples_[i] = int16_t(speech[at + i]);
    ASSERT_EQ(0, m.apm->AnalyzeReverseStream(&frame));
    // The played samples are saved at once, because the call above changes the frame in place and
    // the same frame is filled with room noise next.
    played.insert(played.end(), frame.samples_, frame.samples_ + 160);
    for (int i = 0; i < 160; ++i)
      frame.samples_[i] = int16_t(std::max(-32768.0, std::min(32767.0, g * pink[(at + i) % pink.size()])));
    // The delay is given again before every capture frame, following the call order of a running
    // voice engine.
    m.apm->set_stream_delay_ms(20);
    ASSERT_EQ(0, m.apm->ProcessStream(&frame));
  }
  const int intensity = m.apm->GetIntelligibilityIntensity();
  printf("intensity after 8 s of speech in equally loud room noise: %d\n", intensity);
  EXPECT_GE(intensity, 4);
  // The played (mono) frame carries the compression.
  double in = 0, out = 0;
  // The first second is left out of both sums, as the ratio is still rising there. What remains
  // must carry more than 1.5 times the energy of the untouched speech, about 1.8 dB.
  for (size_t i = 16000; i < played.size(); ++i) {
    in += double(speech[i]) * speech[i];
    out += double(played[i]) * played[i];
  }
  EXPECT_GT(out, 1.5 * in);
  ASSERT_EQ(0, m.apm->SetIntelligibilityStatus(false));
  EXPECT_FALSE(m.apm->GetIntelligibilityStatus());
}

}  // namespace
}  // namespace TavixRTC
