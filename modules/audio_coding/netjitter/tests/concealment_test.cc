// Concealment quality and seam continuity on real speech: the stages against
// zero-fill and against libopus hiding the same losses in its own stream.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "modules/audio_coding/netjitter/tests/netjitter_test_util.h"
#include "speech_codecs/opus/opus_interface.h"

namespace TavixRTC {
namespace test {
namespace {

struct Scores {
  double expand = 0, zero = 0, opus = 0;
  int frames = 0;
};

// One burst per second, at the first packet whose surroundings are active speech.
std::vector<size_t> PickBursts(const std::vector<int16_t>& x, int fs, int packets_lost) {
  const size_t packet = static_cast<size_t>(fs / 50);
  std::vector<size_t> bursts;
  for (size_t second = 1;; ++second) {
    const size_t first = second * 50;
    bool found = false;
    for (size_t p = first; p < first + 50 - packets_lost - 2; ++p) {
      if ((p + packets_lost + 2) * packet > x.size()) return bursts;
      double energy = 0;
      const size_t from = (p - 2) * packet, to = (p + packets_lost) * packet;
      for (size_t i = from; i < to; ++i) energy += double(x[i]) * x[i];
      if (std::sqrt(energy / (to - from)) > 1000) {
        bursts.push_back(p);
        found = true;
        break;
      }
    }
    if (!found && (second + 1) * 50 * packet > x.size()) return bursts;
  }
}

std::vector<int16_t> OpusRoundTrip(const std::vector<int16_t>& x, int fs, int bitrate,
                                   const std::vector<bool>& lost) {
  const int packet = fs / 50;
  OpusEncInst* enc = nullptr;
  OpusDecInst* dec = nullptr;
  EXPECT_EQ(0, TavixRtcOpus_EncoderCreate(&enc, fs, 1, 0));
  EXPECT_EQ(0, TavixRtcOpus_SetBitRate(enc, bitrate));
  EXPECT_EQ(0, TavixRtcOpus_DecoderCreate(&dec, fs, 1));
  std::vector<int16_t> out(x.size(), 0);
  std::vector<int16_t> frame(kTavixRtcOpusMaxFrameSamples);
  uint8_t bytes[1500];
  const size_t packets = x.size() / packet;
  for (size_t p = 0; p < packets; ++p) {
    const int len = TavixRtcOpus_Encode(enc, &x[p * packet], static_cast<int16_t>(packet),
                                        sizeof(bytes), bytes);
    int16_t type;
    int n;
    if (lost[p] || len <= 0)
      n = TavixRtcOpus_Decode(dec, bytes, 0, frame.data(), &type);
    else
      n = TavixRtcOpus_Decode(dec, bytes, static_cast<int16_t>(len), frame.data(), &type);
    if (n == packet) std::copy(frame.begin(), frame.begin() + packet, out.begin() + p * packet);
  }
  TavixRtcOpus_EncoderFree(enc);
  TavixRtcOpus_DecoderFree(dec);
  return out;
}

Scores Measure(const std::vector<int16_t>& x, int fs, int packets_lost, int opus_bitrate) {
  const size_t packet = static_cast<size_t>(fs / 50);
  const size_t packets = x.size() / packet;
  const std::vector<size_t> bursts = PickBursts(x, fs, packets_lost);
  EXPECT_GE(bursts.size(), 10u);
  std::vector<bool> lost(packets, false);
  for (size_t p : bursts)
    for (int k = 0; k < packets_lost; ++k) lost[p + k] = true;

  PlayoutDriver driver(fs);
  const std::vector<int16_t> out = driver.Run(x, lost);
  const std::vector<int16_t> opus_clean = OpusRoundTrip(x, fs, opus_bitrate,
                                                        std::vector<bool>(packets, false));
  const std::vector<int16_t> opus_lossy = OpusRoundTrip(x, fs, opus_bitrate, lost);

  SpectralDistance lsd(static_cast<size_t>(fs / 100));
  const std::vector<int16_t> zeros(lsd.frame(), 0);
  Scores s;
  for (size_t p : bursts) {
    const long delay = driver.delay()[p];
    for (size_t f = 0; f < static_cast<size_t>(2 * packets_lost); ++f) {
      const size_t pos = p * packet + f * lsd.frame();
      const long out_pos = static_cast<long>(pos) + delay;
      if (out_pos < 0 || out_pos + lsd.frame() > out.size()) continue;
      s.expand += lsd.Distance(&out[out_pos], &x[pos]);
      s.zero += lsd.Distance(zeros.data(), &x[pos]);
      s.opus += lsd.Distance(&opus_lossy[pos], &opus_clean[pos]);
      ++s.frames;
    }
  }
  s.expand /= s.frames;
  s.zero /= s.frames;
  s.opus /= s.frames;
  return s;
}

class ConcealmentTest : public ::testing::TestWithParam<int> {};

TEST_P(ConcealmentTest, ExpandHidesLossesAboutAsWellAsTheCodecsOwnConcealment) {
  const int fs = GetParam();
  const std::vector<int16_t> x =
      LoadSpeech(fs == 16000 ? "en_female_16k.wav" : "en_female_48k.wav", fs);
  ASSERT_FALSE(x.empty()) << "speech file missing";
  const int bitrate = fs == 16000 ? 16000 : 64000;
  for (int lost : {1, 2, 3, 6}) {
    const Scores s = Measure(x, fs, lost, bitrate);
    std::printf("fs %d loss %3d ms: expand %.2f dB, libopus %.2f dB, zero-fill %.2f dB (%d frames)\n",
                fs, 20 * lost, s.expand, s.opus, s.zero, s.frames);
    const double codec_factor = lost == 6 ? 1.4 : 1.3;
    EXPECT_LE(s.expand, codec_factor * s.opus) << "loss " << 20 * lost << " ms";
    if (lost <= 2) {
      EXPECT_LE(s.expand, 0.6 * s.zero) << "loss " << 20 * lost << " ms";
    }
  }
}

// The output's largest step within 5 ms of a merge's cross-fade.
int SeamStep(const std::vector<int16_t>& out, const PlayoutDriver::MergeSeam& seam, size_t ms) {
  const size_t from = seam.output_position > 5 * ms ? seam.output_position - 5 * ms : 0;
  return MaxStep(out, from, seam.output_position + seam.length + 5 * ms);
}

// The original's step in the 20 ms centred on the cross-fade: the returning
// packet starts at the cross-fade's first sample.
int StepAroundSeam(const std::vector<int16_t>& x, const PlayoutDriver::MergeSeam& seam,
                   size_t ms) {
  const size_t middle = seam.original_position + seam.length / 2;
  return MaxStep(x, middle - 10 * ms, middle + 10 * ms);
}

TEST_P(ConcealmentTest, MergeSeamsStayAsSmoothAsTheSpeechAroundThem) {
  const int fs = GetParam();
  const std::vector<int16_t> x =
      LoadSpeech(fs == 16000 ? "en_female_16k.wav" : "en_female_48k.wav", fs);
  ASSERT_FALSE(x.empty()) << "speech file missing";
  const size_t packet = static_cast<size_t>(fs / 50);
  const size_t ms = static_cast<size_t>(fs / 1000);
  for (int lost : {1, 2, 3, 6}) {
    const std::vector<size_t> bursts = PickBursts(x, fs, lost);
    std::vector<bool> losses(x.size() / packet, false);
    for (size_t p : bursts)
      for (int k = 0; k < lost; ++k) losses[p + k] = true;
    PlayoutDriver driver(fs);
    const std::vector<int16_t> out = driver.Run(x, losses);
    // Every burst ends in a merge into the packet after it. More merges than bursts
    // are honest too: when the concealment has run the playout ahead of the
    // packets' arrival, the next packets come late and each one is merged after a
    // short expand (on some makings of the speech six after one 120 ms loss). Every
    // merge is measured below.
    for (size_t p : bursts) {
      const size_t returning = (p + static_cast<size_t>(lost)) * packet;
      EXPECT_TRUE(std::any_of(driver.seams().begin(), driver.seams().end(),
                              [&](const PlayoutDriver::MergeSeam& seam) {
                                return seam.original_position == returning &&
                                       seam.concealed_from <= p * packet;
                              }))
          << "loss " << 20 * lost << " ms: no merge after the burst at packet " << p;
    }
    ASSERT_GE(driver.seams().size(), bursts.size());
    double worst_both = 0, worst_around = 0;
    for (const PlayoutDriver::MergeSeam& seam : driver.seams()) {
      const int seam_step = SeamStep(out, seam, ms);
      // Up to the cross-fade the output is still the concealment: pitch periods
      // of the 20 ms before the gap, faded slowly while voicing is strong. When
      // the talker fades or changes sound during the gap, those periods are far
      // sharper than the speech that returns (steps of 1200 against 170 at 48 kHz,
      // 3200 against 470 at 16 kHz), so the original's 20 ms around the seam
      // alone cannot be the reference: it would call the concealed vowel itself
      // a click. The seam must add nothing to what sounds on either side of it:
      // the reference is the larger of the original around the seam and the
      // original the concealment repeats. A step the cross-fade or the lag made
      // shows above both; on steady voicing, where the two agree, the next test
      // holds the seam to the speech around it alone.
      const int around = StepAroundSeam(x, seam, ms);
      const int repeated = MaxStep(x, seam.concealed_from - 20 * ms, seam.concealed_from);
      const int original_step = std::max(around, repeated);
      EXPECT_LE(seam_step, 1.5 * original_step)
          << "loss " << 20 * lost << " ms, seam at " << seam.output_position << ": step "
          << seam_step << ", original " << around << " around the seam, " << repeated
          << " before the gap";
      worst_both = std::max(worst_both, double(seam_step) / std::max(original_step, 1));
      worst_around = std::max(worst_around, double(seam_step) / std::max(around, 1));
    }
    std::printf("fs %d loss %3d ms: %zu merges, largest seam step %.2f x the original's on both "
                "sides (%.2f x the 20 ms around the seam alone)\n",
                fs, 20 * lost, driver.seams().size(), worst_both, worst_around);
  }
}

// Steady voicing, where the concealed periods and the returning voice are alike:
// here the seam is held to the original's steps in the 20 ms around it alone.
// The periods (e.g. 252.6 samples at 48 kHz) are not whole, so the lag search
// has to find the phase from the 4 kHz signals: the cross-fade then blends two
// waves in step, and its samples follow the voice they stand for (correlation
// 0.97 and more). A lag one 8 kHz sample off already drops it below 0.95 at the
// higher pitches, three samples off to 0.80, without a step the continuity
// figure would see.
TEST_P(ConcealmentTest, MergeSeamsOnSteadyVoicingJoinInPhaseAndStaySmooth) {
  const int fs = GetParam();
  const size_t packet = static_cast<size_t>(fs / 50);
  const size_t ms = static_cast<size_t>(fs / 1000);
  for (double f0 : {120.0, 190.0, 260.0}) {
    // Harmonics up to 3.5 kHz with spread phases, a pulse-like voiced wave.
    std::vector<int16_t> x(static_cast<size_t>(fs) * 5);
    for (size_t i = 0; i < x.size(); ++i) {
      const double phase = 2 * M_PI * f0 * static_cast<double>(i) / fs;
      double v = 0;
      for (int h = 1; h * f0 < 3500; ++h) v += std::sin(h * phase + 0.3 * h * h) / h;
      x[i] = static_cast<int16_t>(std::lround(4000 * v));
    }
    for (int lost : {1, 2, 3, 6}) {
      std::vector<bool> losses(x.size() / packet, false);
      size_t bursts = 0;
      for (size_t p = 40; p + lost + 40 < losses.size(); p += 50, ++bursts)
        for (int k = 0; k < lost; ++k) losses[p + static_cast<size_t>(k)] = true;
      PlayoutDriver driver(fs);
      const std::vector<int16_t> out = driver.Run(x, losses);
      ASSERT_EQ(bursts, driver.seams().size());
      double worst_step = 0, worst_correlation = 1;
      for (const PlayoutDriver::MergeSeam& seam : driver.seams()) {
        const int seam_step = SeamStep(out, seam, ms);
        const int around = StepAroundSeam(x, seam, ms);
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < seam.length; ++i) {
          const double a = out[seam.output_position + i], b = x[seam.original_position + i];
          xy += a * b, xx += a * a, yy += b * b;
        }
        const double correlation = xy / std::sqrt(xx * yy + 1);
        EXPECT_LE(seam_step, 1.5 * around)
            << "f0 " << f0 << " Hz, loss " << 20 * lost << " ms, seam at "
            << seam.output_position << ": step " << seam_step << ", original " << around;
        EXPECT_GE(correlation, 0.95) << "f0 " << f0 << " Hz, loss " << 20 * lost
                                     << " ms, seam at " << seam.output_position;
        worst_step = std::max(worst_step, double(seam_step) / std::max(around, 1));
        worst_correlation = std::min(worst_correlation, correlation);
      }
      std::printf("fs %d f0 %.0f Hz loss %3d ms: largest seam step %.2f x the original's, "
                  "cross-fade correlation >= %.3f\n",
                  fs, f0, 20 * lost, worst_step, worst_correlation);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ConcealmentTest, ::testing::Values(16000, 48000));

}  // namespace
}  // namespace test
}  // namespace TavixRTC
