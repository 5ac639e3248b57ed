// The bits of the chunk-wise voice analysis (its features every 30 ms and
// the voice probabilities at each rate), pinned by digests taken before its
// pitch and filter kernels were rewritten for speed. The gain manager runs
// this analysis on every capture block, so its cost is cut from time to time;
// a rewrite that moves one bit of a lag, a gain or a probability moves a
// digest.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/vad/vad_audio_proc.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace TavixRTC {
namespace {

// Ten seconds at |rate| of sawtooth bursts of changing pitch and level,
// 200 ms on and 100 ms off, over noise.
std::vector<int16_t> Voice(int rate) {
  std::mt19937 rng(11);
  std::vector<int16_t> x(size_t(rate) * 10);
  for (size_t i = 0; i < x.size(); ++i) {
    const int ms = int(i * 1000 / size_t(rate));
    const int period = rate / (90 + (ms / 40) % 170);
    const int level = 2000 + 6000 * ((ms / 300) % 4);
    const int burst =
        (ms % 300) < 200 ? int(i % size_t(period)) * 2 * level / period - level : 0;
    x[i] = int16_t(burst + int(rng() % 400) - 200);
  }
  return x;
}

void Mix(uint64_t* digest, const void* data, size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) *digest = (*digest ^ p[i]) * 1099511628211ull;
}

TEST(VadFeatureBits, FeaturesKeepTheirDigest) {
  const std::vector<int16_t> x = Voice(16000);
  VadAudioProc proc;
  AudioFeatures f;
  uint64_t digest = 1469598103934665603ull;
  int voiced = 0;
  for (size_t c = 0; c + 160 <= x.size(); c += 160) {
    ASSERT_EQ(0, proc.ExtractFeatures(&x[c], 160, &f));
    if (f.num_frames == 0) continue;
    if (!f.silence) ++voiced;
    Mix(&digest, &f.silence, sizeof(f.silence));
    Mix(&digest, f.rms, sizeof(double) * f.num_frames);
    if (f.silence) continue;
    Mix(&digest, f.log_pitch_gain, sizeof(double) * f.num_frames);
    Mix(&digest, f.pitch_lag_hz, sizeof(double) * f.num_frames);
    Mix(&digest, f.spectral_peak, sizeof(double) * f.num_frames);
  }
  EXPECT_GT(voiced, 200);  // the pitch analysis ran on most 30 ms frames
  EXPECT_EQ(0x432e544cdcb3f9dbull, digest);
}

TEST(VadFeatureBits, ProbabilitiesKeepTheirDigest) {
  const struct {
    int rate;
    uint64_t digest;
  } cases[] = {{16000, 0x987156fc6d75e7beull}, {32000, 0xdc2f7378f48dd782ull}, {48000, 0x4603c5a139b6cb4bull}};
  for (const auto& c : cases) {
    const std::vector<int16_t> x = Voice(c.rate);
    const size_t n = size_t(c.rate / 100);
    VoiceActivityDetector vad;
    uint64_t digest = 1469598103934665603ull;
    for (size_t i = 0; i + n <= x.size(); i += n) {
      ASSERT_EQ(0, vad.ProcessChunk(&x[i], n, c.rate));
      for (double p : vad.chunkwise_voice_probabilities()) Mix(&digest, &p, sizeof(p));
    }
    EXPECT_EQ(c.digest, digest) << c.rate;
  }
}

}  // namespace
}  // namespace TavixRTC
