// G.722.1C quality on real speech beside libopus at the same bit rates: the
// log-spectral distance over 0-14 kHz and the segmental SNR of each coder's
// round trip against the 32 kHz input, and the concealment of lost frames.
// libopus runs at 48 kHz (VOIP, CBR, 20 ms, complexity 10), reached through
// the project's own resampler, whose round trip alone is printed too.
#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "speech_codecs/g7221c/g7221c_interface.h"
#include "speech_codecs/tests/speech_signal.h"
#include "tests/support/test_data.h"

namespace {

constexpr int kFrame = 640;      // 20 ms at 32 kHz
constexpr int kLsdBins = 280;    // 0-14 kHz of a 640-point spectrum
constexpr int kSeconds = 10;     // of each recording
constexpr int kMaxLag = 1500;    // samples searched for each coder's delay

std::vector<int16_t> Resample(const std::vector<int16_t>& in, int from, int to) {
  TavixRTC::PushResampler resampler;
  EXPECT_EQ(resampler.InitializeIfNeeded(from, to, 1), 0);
  const int in_block = from / 100, out_block = to / 100;
  std::vector<int16_t> out;
  std::vector<int16_t> block(static_cast<size_t>(out_block));
  for (size_t at = 0; at + in_block <= in.size(); at += in_block) {
    const int n = resampler.Resample(&in[at], in_block, block.data(), out_block);
    EXPECT_EQ(n, out_block);
    out.insert(out.end(), block.begin(), block.begin() + std::max(n, 0));
  }
  return out;
}

// The first kSeconds of a 48 kHz recording, at 32 kHz.
std::vector<int16_t> Speech32k(const char* name) {
  kolvane::test::Wav wav;
  EXPECT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile(name), &wav)) << name;
  EXPECT_EQ(wav.sample_rate, 48000) << name;
  wav.samples.resize(std::min(wav.samples.size(), size_t{48000} * kSeconds));
  return Resample(wav.samples, 48000, 32000);
}

// Our coder's round trip; every `lose_every`-th frame (when > 0) reaches the
// decoder as lost, and `lost` gets the input frame index of each one.
std::vector<int16_t> G7221CRoundTrip(const std::vector<int16_t>& pcm, int rate, int lose_every,
                                     std::vector<size_t>* lost) {
  void* enc = nullptr;
  void* dec = nullptr;
  EXPECT_EQ(g7221c_create_encoder(&enc), 0);
  EXPECT_EQ(g7221c_create_decoder(&dec), 0);
  EXPECT_EQ(g7221c_encoder_init(enc, rate), 0);
  EXPECT_EQ(g7221c_decoder_init(dec, rate), rate / 800);
  std::vector<int16_t> out;
  std::vector<uint8_t> frame(static_cast<size_t>(rate / 400));
  std::vector<int16_t> block(kFrame);
  for (size_t f = 0; (f + 1) * kFrame <= pcm.size(); ++f) {
    const int bytes = g7221c_encode(enc, &pcm[f * kFrame], kFrame, frame.data());
    EXPECT_EQ(bytes, rate / 400);
    const bool drop = lose_every > 0 && f % lose_every == static_cast<size_t>(lose_every / 2);
    if (drop && lost) lost->push_back(f);
    // A frame shorter than its words is decoded as erased.
    EXPECT_EQ(g7221c_decode(dec, frame.data(), drop ? 0 : bytes, block.data()), kFrame);
    out.insert(out.end(), block.begin(), block.end());
  }
  g7221c_free_encoder(enc);
  g7221c_free_decoder(dec);
  return out;
}

// libopus at 48 kHz on the same 32 kHz input, back at 32 kHz; lost frames are
// concealed by the decoder (a null packet).
std::vector<int16_t> OpusRoundTrip(const std::vector<int16_t>& pcm32, int rate, int lose_every,
                                   std::vector<size_t>* lost) {
  const std::vector<int16_t> pcm = Resample(pcm32, 32000, 48000);
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  EXPECT_EQ(error, OPUS_OK);
  OpusDecoder* dec = opus_decoder_create(48000, 1, &error);
  EXPECT_EQ(error, OPUS_OK);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(rate));
  opus_encoder_ctl(enc, OPUS_SET_VBR(0));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  std::vector<int16_t> out;
  std::vector<unsigned char> packet(1500);
  std::vector<int16_t> block(960);
  for (size_t f = 0; (f + 1) * 960 <= pcm.size(); ++f) {
    const int bytes = opus_encode(enc, &pcm[f * 960], 960, packet.data(), 1500);
    EXPECT_GT(bytes, 0);
    const bool drop = lose_every > 0 && f % lose_every == static_cast<size_t>(lose_every / 2);
    if (drop && lost) lost->push_back(f);
    const int n = drop ? opus_decode(dec, nullptr, 0, block.data(), 960, 0)
                       : opus_decode(dec, packet.data(), bytes, block.data(), 960, 0);
    EXPECT_EQ(n, 960);
    out.insert(out.end(), block.begin(), block.end());
  }
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  return Resample(out, 48000, 32000);
}

struct Quality {
  double lsd = 0, snr = 0;
  int delay = 0;
};

const speech_test::BandLsd& Lsd() {
  static const speech_test::BandLsd lsd(kFrame, kLsdBins, 60);
  return lsd;
}

// Distance and segmental SNR over the active frames, the output aligned by
// cross-correlation.
// The delay is searched on the first 3 s, which hold speech in every file.
int Delay(const std::vector<int16_t>& ref, const std::vector<int16_t>& out) {
  const size_t span = std::min<size_t>(32000 * 3, ref.size());
  return speech_test::BestDelay(std::vector<int16_t>(ref.begin(), ref.begin() + span),
                                std::vector<int16_t>(out.begin(), out.begin() + std::min(out.size(), span + kMaxLag)),
                                kMaxLag);
}

Quality Measure(const std::vector<int16_t>& ref, const std::vector<int16_t>& out) {
  Quality q;
  q.delay = Delay(ref, out);
  q.snr = speech_test::SegmentalSnr(ref, out, q.delay, kFrame);
  const speech_test::FramePowers p = speech_test::MeasureFrames(ref, out, q.delay, kFrame);
  q.lsd = speech_test::MeanOverActive(p, [&](size_t i) {
    return Lsd()(&ref[i * kFrame], &out[i * kFrame + q.delay]);
  });
  return q;
}

const char* const kFiles[] = {"en_female_48k.wav", "de_male_48k.wav"};
const int kRates[] = {24000, 32000, 48000};

TEST(G7221CQualityTest, BesideLibopusAtTheSameRates) {
  for (const char* file : kFiles) {
    const std::vector<int16_t> pcm = Speech32k(file);
    ASSERT_GE(pcm.size(), size_t{32000} * 5) << file;
    const Quality resampled = Measure(pcm, Resample(Resample(pcm, 32000, 48000), 48000, 32000));
    std::printf("%s: resampler round trip alone: LSD %.2f dB, segmental SNR %.1f dB\n", file,
                resampled.lsd, resampled.snr);
    Quality previous;
    for (int rate : kRates) {
      const std::vector<int16_t> ours_out = G7221CRoundTrip(pcm, rate, 0, nullptr);
      const Quality ours = Measure(pcm, ours_out);
      const Quality opus = Measure(pcm, OpusRoundTrip(pcm, rate, 0, nullptr));
      std::printf(
          "%s at %d bit/s: G.722.1C LSD %.2f dB, SNR %.1f dB (delay %d); libopus LSD %.2f dB, "
          "SNR %.1f dB (delay %d); LSD ratio %.2f (goal <= 1.3), SNR difference %+.1f dB "
          "(goal >= -3)\n",
          file, rate, ours.lsd, ours.snr, ours.delay, opus.lsd, opus.snr, opus.delay,
          ours.lsd / opus.lsd, ours.snr - opus.snr);
      // The coder is one frame late, exactly.
      EXPECT_EQ(ours.delay, kFrame) << file << " " << rate;
      EXPECT_LE(ours.lsd, 1.3 * opus.lsd) << file << " " << rate;
      EXPECT_GE(ours.snr, opus.snr - 3.0) << file << " " << rate;
      if (rate != kRates[0]) {
        EXPECT_LT(ours.lsd, previous.lsd) << file << " " << rate;
        EXPECT_GT(ours.snr, previous.snr) << file << " " << rate;
      }
      previous = ours;
    }
  }
}

// Every tenth frame lost. The distance is measured over the output frames a
// lost block reaches: the transform overlaps, so a lost input frame f touches
// output frames f and f + 1, which hold input frames f - 1 and f.
TEST(G7221CQualityTest, LostFramesBesideZeroFillAndLibopus) {
  for (const char* file : kFiles) {
    const std::vector<int16_t> pcm = Speech32k(file);
    ASSERT_GE(pcm.size(), size_t{32000} * 5) << file;
    const int rate = 32000;
    std::vector<size_t> lost;
    const std::vector<int16_t> concealed = G7221CRoundTrip(pcm, rate, 10, &lost);
    ASSERT_FALSE(lost.empty());
    // Zero-fill: the lost frames' output replaced by silence on a clean decode.
    std::vector<int16_t> zero_filled = G7221CRoundTrip(pcm, rate, 0, nullptr);
    for (size_t f : lost) {
      for (size_t g = f; g <= f + 1 && (g + 1) * kFrame <= zero_filled.size(); ++g) {
        std::fill(zero_filled.begin() + g * kFrame, zero_filled.begin() + (g + 1) * kFrame, 0);
      }
    }
    double ours = 0, zeros = 0;
    int n = 0;
    for (size_t f : lost) {
      for (size_t g = std::max<size_t>(f, 1); g <= f + 1 && (g + 1) * kFrame <= concealed.size();
           ++g) {
        if (speech_test::Rms(&pcm[(g - 1) * kFrame], kFrame) < 100) continue;
        ours += Lsd()(&pcm[(g - 1) * kFrame], &concealed[g * kFrame]);
        zeros += Lsd()(&pcm[(g - 1) * kFrame], &zero_filled[g * kFrame]);
        ++n;
      }
    }
    ASSERT_GT(n, 10) << file;
    // libopus's own concealment on every tenth 20 ms packet, for comparison.
    std::vector<size_t> opus_lost;
    const std::vector<int16_t> opus_out = OpusRoundTrip(pcm, rate, 10, &opus_lost);
    const int opus_delay = Delay(pcm, OpusRoundTrip(pcm, rate, 0, nullptr));
    double opus_sum = 0;
    int m = 0;
    for (size_t f : opus_lost) {
      const size_t at = f * kFrame;  // 960 samples at 48 kHz = one 640-sample frame
      if (at + kFrame > pcm.size() || at + opus_delay + kFrame > opus_out.size()) continue;
      if (speech_test::Rms(&pcm[at], kFrame) < 100) continue;
      opus_sum += Lsd()(&pcm[at], &opus_out[at + opus_delay]);
      ++m;
    }
    std::printf(
        "%s, every tenth frame lost: LSD over %d frames: concealed %.2f dB, zero-filled %.2f dB, "
        "ratio %.2f (goal <= 0.8); libopus concealment %.2f dB over %d frames\n",
        file, n, ours / n, zeros / n, ours / zeros, m ? opus_sum / m : 0.0, m);
    EXPECT_LE(ours, 0.8 * zeros) << file;
  }
}

}  // namespace
