// Concealment quality and seam continuity on real speech: the stages against
// zero-fill and against libopus hiding the same losses in its own stream.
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
    if (lost <= 2) EXPECT_LE(s.expand, 0.6 * s.zero) << "loss " << 20 * lost << " ms";
  }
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
    ASSERT_EQ(driver.seams().size(), bursts.size());
    double worst = 0;
    for (const PlayoutDriver::MergeSeam& seam : driver.seams()) {
      const size_t from = seam.output_position > 5 * ms ? seam.output_position - 5 * ms : 0;
      const int seam_step = MaxStep(out, from, seam.output_position + seam.length + 5 * ms);
      // The seam joins a concealment made from the 20 ms before the gap to the
      // audio after it: the original's steps on both sides are the reference,
      // 20 ms around the middle of the cross-fade and the 20 ms the concealment repeats.
      const size_t middle = seam.original_position + seam.length / 2;
      const int original_step =
          std::max(MaxStep(x, middle - 10 * ms, middle + 10 * ms),
                   MaxStep(x, seam.concealed_from - 20 * ms, seam.concealed_from));
      EXPECT_LE(seam_step, 1.5 * original_step)
          << "loss " << 20 * lost << " ms, seam at " << seam.output_position << ": step "
          << seam_step << ", original " << original_step;
      worst = std::max(worst, double(seam_step) / std::max(original_step, 1));
    }
    std::printf("fs %d loss %3d ms: %zu merges, largest seam step %.2f x the original's\n", fs,
                20 * lost, driver.seams().size(), worst);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ConcealmentTest, ::testing::Values(16000, 48000));

}  // namespace
}  // namespace test
}  // namespace TavixRTC
