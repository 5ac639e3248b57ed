// Floating-point noise suppressor: settings, the zero-input path, the upper
// band, and its suppression beside the fixed-point suppressor on the same
// input.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/ns/noise_suppression.h"
#include "modules/audio_processing/ns/noise_suppression_x.h"
#include "modules/audio_processing/ns/ns_core.h"
#include "modules/audio_processing/ns/ns_windows.h"

namespace {

// Drives the floating-point noise suppressor through its C interface in 10 ms blocks and checks
// both the samples it returns and the fields of its instance. The wrapper takes a handle through
// create, init and policy in that order and frees it at the end of its scope; the settings test
// uses a bare handle because it needs the state before init. Overlap, gains and noise estimate
// carry over between blocks, so a signal must go through one handle in order. Random input comes
// from fixed seeds, so runs repeat with a given standard library.
class Ns {
 public:
  // The EXPECT forms are needed here: the ASSERT ones return from the function, which a
  // constructor does not allow.
  Ns(int rate, int policy) {
    EXPECT_EQ(0, TavixRtcNs_Create(&h_));
    EXPECT_EQ(0, TavixRtcNs_Init(h_, rate));
    EXPECT_EQ(0, TavixRtcNs_set_policy(h_, policy));
  }
  ~Ns() { TavixRtcNs_Free(h_); }
  void* h() { return h_; }
  NsInst_t* inst() { return static_cast<NsInst_t*>(h_); }

 private:
  void* h_ = nullptr;
};

std::vector<int16_t> Gaussian(std::mt19937* rng, size_t n, double rms) {
  std::normal_distribution<double> dist(0, rms);
  std::vector<int16_t> v(n);
  // The clamp comes before the cast because converting a double outside the int16_t range is
  // undefined.
  for (auto& s : v) s = int16_t(std::max(-32768.0, std::min(32767.0, dist(*rng))));
  return v;
}

TEST(NsFloat, SettingsAndQueriesBeforeInit) {
  void* h = nullptr;
  ASSERT_EQ(0, TavixRtcNs_Create(&h));
  EXPECT_FLOAT_EQ(-1.f, TavixRtcNs_prior_speech_probability(h));
  EXPECT_FLOAT_EQ(-1.f, TavixRtcNs_prior_speech_probability(nullptr));
  EXPECT_EQ(nullptr, TavixRtcNs_noise_estimate(h));
  int16_t block[160] = {1};
  EXPECT_EQ(-1, TavixRtcNs_Process(h, block, nullptr, block, nullptr, 1, 0, 1));
  EXPECT_EQ(-1, TavixRtcNs_Init(h, 44100));
  EXPECT_EQ(-1, TavixRtcNs_Init(nullptr, 16000));
  ASSERT_EQ(0, TavixRtcNs_Init(h, 32000));
  // Init has succeeded by now, so this refusal is due to the missing upper band, which 32 kHz
  // requires.
  EXPECT_EQ(-1, TavixRtcNs_Process(h, block, nullptr, block, nullptr, 1, 0, 1));
  EXPECT_FLOAT_EQ(0.5f, TavixRtcNs_prior_speech_probability(h));
  // A 256-point transform has 256 / 2 + 1 = 129 distinct bins.
  EXPECT_EQ(129, TavixRtcNs_num_freq());
  EXPECT_EQ(-1, TavixRtcNs_set_policy(h, 4));
  ASSERT_EQ(0, TavixRtcNs_set_policy(h, 3));
  NsInst_t* inst = static_cast<NsInst_t*>(h);
  EXPECT_FLOAT_EQ(1.25f, inst->overdrive);
  EXPECT_FLOAT_EQ(0.09f, inst->denoiseBound);
  // Level flag 0 moves to the level-1 row until the policy is set again.
  int16_t upper[160] = {};
  ASSERT_EQ(0, TavixRtcNs_Process(h, block, upper, block, upper, 1, 0, 0));
  EXPECT_EQ(1, inst->aggrMode);
  EXPECT_FLOAT_EQ(1.f, inst->overdrive);
  EXPECT_FLOAT_EQ(0.25f, inst->denoiseBound);
  // A second Init on the same handle changes the rate: 8 kHz has 80-sample blocks and a 128-point
  // transform, hence 65 bins.
  ASSERT_EQ(0, TavixRtcNs_Init(h, 8000));
  EXPECT_EQ(80, inst->blockLen);
  EXPECT_EQ(65, inst->magnLen);
  EXPECT_EQ(0, TavixRtcNs_Free(h));
}

TEST(NsFloat, WindowsOverlapToOne) {
  // A 256-sample window advancing by 160 overlaps the next one by 96 samples. The squares must sum
  // to one there, as overlap-add needs when the window is applied both before and after the
  // transform. At 8 kHz the overlap is 128 - 80 = 48.
  for (int i = 0; i < 96; ++i) {
    const float a = kBlocks160w256[i], b = kBlocks160w256[160 + i];
    EXPECT_NEAR(1.0, a * a + b * b, 1e-6) << i;
  }
  for (int i = 0; i < 48; ++i) {
    const float a = kBlocks80w128[i], b = kBlocks80w128[80 + i];
    EXPECT_NEAR(1.0, a * a + b * b, 1e-6) << i;
  }
}

TEST(NsFloat, SilenceAfterSoundReturnsTheTailThenZeros) {
  Ns ns(16000, 1);
  std::mt19937 rng(3);
  std::vector<int16_t> out(160);
  for (int b = 0; b < 20; ++b) {
    std::vector<int16_t> in = Gaussian(&rng, 160, 2000);
    ASSERT_EQ(0, TavixRtcNs_Process(ns.h(), in.data(), nullptr, out.data(), nullptr, 1, 0, 1));
  }
  const std::vector<int16_t> zero(160, 0);
  // Two zero blocks clear the history: the first is still analysed together with the last 96
  // samples of sound, and the second lets out what remains of the overlap. Their output is not
  // checked.
  for (int b = 0; b < 2; ++b)
    ASSERT_EQ(0, TavixRtcNs_Process(ns.h(), zero.data(), nullptr, out.data(), nullptr, 1, 0, 1));
  // The index is read just before the third zero block, which must leave it unchanged: a fully
  // silent block does not count as a processed one.
  const int block_index = ns.inst()->blockInd;
  ASSERT_EQ(0, TavixRtcNs_Process(ns.h(), zero.data(), nullptr, out.data(), nullptr, 1, 0, 1));
  EXPECT_EQ(block_index, ns.inst()->blockInd);
  for (int16_t v : out) EXPECT_EQ(0, v);
}

TEST(NsFloat, UpperBandDelayedByTheOverlapAt32kAndOptionalAt48k) {
  Ns ns(32000, 2);
  std::mt19937 rng(4);
  std::vector<int16_t> out(160), up_out(160);
  for (int b = 0; b < 30; ++b) {
    std::vector<int16_t> in = Gaussian(&rng, 160, 2000), up(160);
    // A ramp makes each sample reveal its own position, so a wrong delay shows as a wrong value.
    // The highest is 29 * 160 + 159 = 4799, well inside int16_t.
    for (int i = 0; i < 160; ++i) up[i] = int16_t(b * 160 + i);
    ASSERT_EQ(0, TavixRtcNs_Process(ns.h(), in.data(), up.data(), out.data(), up_out.data(), 1, 0, 1));
    // The upper band gets one gain for the whole block: the mean of the 129 lower-band gains just
    // computed, but not below 0.125, the level 2 floor. It has to be read after Process, which
    // updates gainPrev.
    float mean = 0;
    for (int k = 0; k < 129; ++k) mean += ns.inst()->gainPrev[k];
    mean = std::max(mean / 129.f, 0.125f);
    for (int i = 0; i < 160; ++i) {
      // The output lags by the 96-sample overlap: block 1, sample 0 carries ramp position 160 - 96
      // = 64, and the first 96 samples of block 0 are zero. The tolerance of 1.01 leaves room for
      // conversion to whole samples.
      const int pos = b * 160 + i - 96;
      ASSERT_NEAR(pos < 0 ? 0 : pos * mean, up_out[i], 1.01) << b << " " << i;
    }
  }
  // Unlike at 32 kHz, a null upper input is accepted at 48 kHz, and the upper output buffer is
  // then left untouched.
  Ns wide(48000, 1);
  std::vector<int16_t> sentinel(160, 77);
  std::vector<int16_t> in = Gaussian(&rng, 160, 2000);
  ASSERT_EQ(0, TavixRtcNs_Process(wide.h(), in.data(), nullptr, out.data(), sentinel.data(), 1, 0, 1));
  for (int16_t v : sentinel) EXPECT_EQ(77, v);
}

// White noise with a tone burst every other half second: the noise between
// bursts is attenuated like the fixed-point suppressor's (within 1 dB at
// level 1, where the floors agree), the bursts kept.
TEST(NsFloat, SuppressesLikeTheFixedPointSuppressor) {
  for (int level = 1; level <= 3; ++level) {
    Ns ns(16000, level);
    void* nsx = nullptr;
    ASSERT_EQ(0, TavixRtcNsx_Create(&nsx));
    ASSERT_EQ(0, TavixRtcNsx_Init(nsx, 16000));
    ASSERT_EQ(0, TavixRtcNsx_set_policy(nsx, level));
    std::mt19937 rng(5);
    double in_pause = 0, float_pause = 0, fixed_pause = 0, float_burst = 0, fixed_burst = 0,
           in_burst = 0;
    for (int b = 0; b < 800; ++b) {
      std::vector<int16_t> in = Gaussian(&rng, 160, 300);
      // Fifty 10 ms blocks make half a second, so blocks 0-49 are noise only, 50-99 carry the
      // tone, and so on.
      const bool burst = (b / 50) % 2 == 1;
      for (int i = 0; i < 160 && burst; ++i)
        in[i] = int16_t(in[i] + 6000 * std::sin(2 * M_PI * 440 * (b * 160 + i) / 16000.0));
      std::vector<int16_t> a(160), x(160);
      ASSERT_EQ(0, TavixRtcNs_Process(ns.h(), in.data(), nullptr, a.data(), nullptr, 1, 0, 1));
      ASSERT_EQ(0, TavixRtcNsx_Process(nsx, in.data(), nullptr, x.data(), nullptr, 1, 0, 1));
      // The first 3 s let both noise estimates settle, and the first 100 ms of each half second
      // hides the transition. That also covers the 96-sample output delay, so energies can be
      // summed without aligning input and output. What remains is 200 blocks of pause and 200 of
      // burst.
      if (b < 300 || b % 50 < 10) continue;
      for (int i = 0; i < 160; ++i) {
        (burst ? in_burst : in_pause) += double(in[i]) * in[i];
        (burst ? float_burst : float_pause) += double(a[i]) * a[i];
        (burst ? fixed_burst : fixed_pause) += double(x[i]) * x[i];
      }
    }
    TavixRtcNsx_Free(nsx);
    const double float_db = 10 * std::log10(in_pause / std::max(float_pause, 1.0));
    const double fixed_db = 10 * std::log10(in_pause / std::max(fixed_pause, 1.0));
    const double float_keep = 10 * std::log10(float_burst / in_burst);
    const double fixed_keep = 10 * std::log10(fixed_burst / in_burst);
    std::printf("level %d: pause attenuation float %.1f dB, fixed %.1f dB; bursts %.1f / %.1f dB\n",
                level, float_db, fixed_db, float_keep, fixed_keep);
    // The two policy tables differ in their gain floors above level 1 (float
    // 0.125 and 0.09 against Q14 1024 and 800): the float one may attenuate
    // less by that difference, never more.
    const double float_floor[] = {0, 0.25, 0.125, 0.09};
    const double fixed_floor[] = {0, 4096 / 16384.0, 1024 / 16384.0, 800 / 16384.0};
    // The gap is 0 dB at level 1, 20 * log10(0.125 / 0.0625) = 6.0 dB at level 2 and about 5.3 dB
    // at level 3.
    const double floor_gap = 20 * std::log10(float_floor[level] / fixed_floor[level]);
    EXPECT_GT(float_db, 6.0);
    EXPECT_LE(float_db, fixed_db + 1.0);
    EXPECT_GE(float_db, fixed_db - floor_gap - 1.0);
    // The tone's power, 6000 * 6000 / 2 = 18,000,000, dwarfs the noise's 90,000, so this figure
    // measures the tone alone.
    EXPECT_GT(float_keep, -1.5);
  }
}

TEST(NsFloat, SeededBlocksAtEveryRateAndLevel) {
  const int rates[] = {8000, 16000, 32000, 48000};
  std::mt19937 rng(6);
  for (int rate : rates) {
    for (int level = 0; level < 4; ++level) {
      Ns ns(rate, level);
      const size_t n = rate == 8000 ? 80 : 160;
      for (int b = 0; b < 300; ++b) {
        std::vector<int16_t> in(n), up(160), out(n), up_out(160);
        // A quarter of the blocks are silent, a quarter sit at full positive scale and the rest
        // are random. The shift of 16 to 30, drawn per sample, gives values from the whole int16_t
        // range down to -2..1.
        const int kind = int(rng() % 4);
        for (size_t i = 0; i < n; ++i)
          in[i] = kind == 0 ? 0 : kind == 1 ? 32767 : int16_t(int32_t(rng()) >> (16 + rng() % 15));
        for (auto& s : up) s = int16_t(rng());
        // At 48 kHz the upper band comes and goes on alternate blocks of the same handle.
        const bool with_upper = rate == 32000 || (rate == 48000 && b % 2);
        ASSERT_EQ(0, TavixRtcNs_Process(ns.h(), in.data(), with_upper ? up.data() : nullptr,
                                        out.data(), with_upper ? up_out.data() : nullptr, 1, 0,
                                        int(rng() % 2)));
      }
      // All 129 entries must be finite, even at 8 kHz where 65 bins are in use.
      for (int k = 0; k < 129; ++k) ASSERT_TRUE(std::isfinite(TavixRtcNs_noise_estimate(ns.h())[k]));
    }
  }
}

}  // namespace
