// Edge values of the stages: the limits and factors that decide what a stage
// does, probed on both sides, and comfort noise blended over a long overlap.
#include <cstdlib>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/background_noise.h"
#include "modules/audio_coding/netjitter/dtmf_buffer.h"
#include "modules/audio_coding/netjitter/local_cng.h"
#include "modules/audio_coding/netjitter/merge.h"
#include "modules/audio_coding/netjitter/netjitter_context.h"
#include "modules/audio_coding/netjitter/post_decode_vad.h"
#include "modules/audio_coding/netjitter/sync_buffer.h"
#include "modules/audio_coding/netjitter/time_stretch.h"

namespace TavixRTC {
namespace test {
namespace {

const int kRates[] = {8000, 16000, 32000, 48000};

// Uniform noise in [-amplitude, amplitude] from a fixed seed (the same on every library).
std::vector<int16_t> Noise(size_t n, int amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> v(n);
  for (int16_t& x : v)
    x = static_cast<int16_t>(static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude);
  return v;
}

// ---- Local comfort noise over an overlap longer than its windows ---------------

// Pre-emptive expand hands the local comfort noise an overlap of up to 20 x fs_mult
// samples, four times the windows' length. Past the muting window the history must
// stay faded out: the blend is never louder than the history and ends at the noise.
TEST(LocalCngEdgeTest, OverlapLongerThanTheWindowsNeverExceedsTheHistory) {
  for (int fs : kRates) {
    const int fs_mult = fs / 8000;
    const size_t window = static_cast<size_t>(5 * fs_mult);
    for (size_t overlap : {window, window + 1, static_cast<size_t>(20 * fs_mult)}) {
      for (int16_t level : {int16_t(32767), int16_t(-32768), int16_t(30000), int16_t(-12000)}) {
        LocalCng cng;
        ASSERT_EQ(0, cng.Init());
        // One second of quiet noise, judged silence, so the noise is ready (none at 48 kHz).
        cng.SetSilenceMode(2);
        const std::vector<int16_t> quiet = Noise(static_cast<size_t>(fs), 300, 7);
        const size_t block = static_cast<size_t>(fs / 100);
        for (size_t p = 0; p + block <= quiet.size(); p += block)
          ASSERT_EQ(0, cng.Update(&quiet[p], block, fs));

        SyncBuffer sync(1, static_cast<size_t>(fs / 10));
        AudioVector& history = sync[0];
        for (size_t i = 0; i < history.Size(); ++i) history[i] = level;
        AudioMultiVector out(1);
        ASSERT_EQ(0, cng.GenerateCN(block, overlap, &out, &sync));
        EXPECT_EQ(block, out.Size());

        int noise_peak = 0;
        for (size_t i = 0; i < out.Size(); ++i)
          noise_peak = std::max(noise_peak, std::abs(static_cast<int>(out[0][i])));
        ASSERT_LT(noise_peak, 4000) << fs;
        const size_t start = history.Size() - overlap;
        for (size_t i = 0; i < overlap; ++i) {
          const int x = history[start + i];
          EXPECT_LE(std::abs(x), std::abs(static_cast<int>(level)))
              << fs << " Hz, overlap " << overlap << ", level " << level << ", sample " << i;
          if (i >= window) {
            EXPECT_LE(std::abs(x), 4000)
                << fs << " Hz, overlap " << overlap << ", level " << level << ", sample " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
