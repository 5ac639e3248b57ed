// The music detector's own pieces: its FFT against numpy, its tables and
// approximations against their formulas, the instance's calls and edge cases,
// silence, switching between music and speech, and random input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "modules/audio_processing/music_detection/md_analysis.h"
#include "modules/audio_processing/music_detection/md_fft.h"
#include "modules/audio_processing/music_detection/md_mlp.h"
#include "modules/audio_processing/music_detection/md_state.h"
#include "modules/audio_processing/music_detection/md_tables.h"
#include "modules/audio_processing/music_detection/music_detection.h"
#include "modules/audio_processing/tests/md_fft_golden.h"
#include "modules/audio_processing/tests/music_drive.h"
#include "modules/audio_processing/tests/music_signals.h"

namespace TavixRTC {
namespace test {
namespace {

// The input is a closed formula, so the same n gives the same samples on each run. The stored
// golden values belong to exactly these samples: change a coefficient here and they no longer
// match.
std::vector<MdComplex> FftInput(int n) {
  std::vector<MdComplex> x(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    x[size_t(k)].r = float(std::cos(0.37 * k + 0.001 * k * k));
    x[size_t(k)].i = float(0.5 * std::sin(0.23 * k));
  }
  return x;
}

TEST(MusicDetectorFft, MatchesNumpyAndInvertsAtTheDetectorsSizes) {
  // Each golden array interleaves its values, real then imaginary, so bin k is read at 2k and 2k +
  // 1; bin 3 sits at indexes 6 and 7.
  const struct {
    int n;
    const float* golden;
  } cases[] = {{160, kFftGolden160}, {320, kFftGolden320}, {480, kFftGolden480}};
  for (const auto& c : cases) {
    MdFftState* st = md_fft_alloc(c.n, nullptr, nullptr);
    ASSERT_NE(nullptr, st) << c.n;
    const std::vector<MdComplex> x = FftInput(c.n);
    std::vector<MdComplex> y(size_t(c.n)), back(size_t(c.n));
    md_fft(st, x.data(), y.data());
    // One figure gathers the largest error over both parts of all bins, so a failure prints one
    // line per size, not one per bin.
    double worst = 0;
    for (int k = 0; k < c.n; ++k) {
      worst = std::max(worst, std::fabs(double(y[size_t(k)].r) - c.golden[2 * k]));
      worst = std::max(worst, std::fabs(double(y[size_t(k)].i) - c.golden[2 * k + 1]));
    }
    EXPECT_LT(worst, 1e-5) << c.n;
    // The unscaled inverse undoes the scaled forward transform.
    md_ifft(st, y.data(), back.data());
    for (int k = 0; k < c.n; ++k) {
      EXPECT_NEAR(x[size_t(k)].r, back[size_t(k)].r, 1e-5) << c.n << " " << k;
      EXPECT_NEAR(x[size_t(k)].i, back[size_t(k)].i, 1e-5) << c.n << " " << k;
    }
    md_fft_free(st);
  }
}

// The refused sizes either hold a prime factor above 5 (14 = 2 * 7, 176 = 16 * 11, 121 = 11 * 11)
// or are not positive. Size 1 has no factor at all and is still made.
TEST(MusicDetectorFft, OnlyProductsOfTwoThreeFourAndFiveAreMade) {
  const struct {
    int n;
    bool made;
  } cases[] = {{1, true},   {2, true},    {3, true},   {5, true},   {60, true},   {160, true}, {320, true},
               {480, true}, {7, false},   {14, false}, {176, false}, {0, false}, {-4, false}, {121, false}};
  for (const auto& c : cases) {
    MdFftState* st = md_fft_alloc(c.n, nullptr, nullptr);
    EXPECT_EQ(c.made, st != nullptr) << c.n;
    // The sizes up to 5 are short enough to compare with a direct double sum, which needs no
    // stored values.
    if (st != nullptr && c.n <= 5) {
      // A small size against the plain DFT.
      std::vector<MdComplex> x = FftInput(c.n), y(size_t(c.n));
      md_fft(st, x.data(), y.data());
      for (int k = 0; k < c.n; ++k) {
        double re = 0, im = 0;
        for (int t = 0; t < c.n; ++t) {
          // The minus sign in the phase makes this the forward transform; the two sums below are
          // the real and imaginary parts of x[t] * (cos ph + i sin ph).
          const double ph = -2 * M_PI * k * t / c.n;
          re += x[size_t(t)].r * std::cos(ph) - x[size_t(t)].i * std::sin(ph);
          im += x[size_t(t)].r * std::sin(ph) + x[size_t(t)].i * std::cos(ph);
        }
        // The sum is divided by n because md_fft scales its output by 1/n: for n = 2, bin 0 is (x0
        // + x1) / 2.
        EXPECT_NEAR(re / c.n, y[size_t(k)].r, 1e-6);
        EXPECT_NEAR(im / c.n, y[size_t(k)].i, 1e-6);
      }
    }
    // This is reached for the refused sizes as well, so md_fft_free has to accept a null state.
    md_fft_free(st);
  }
}

TEST(MusicDetectorTables, FollowTheirFormulas) {
  // The table has a step of 0.04 and 201 entries, so the last one, at index 200, is tanh(8).
  for (int i = 0; i <= 200; ++i) EXPECT_NEAR(std::tanh(0.04 * i), md_tansig_table[i], 6e-7) << i;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 16; ++j) {
      // Row 0 is the constant sqrt(1/16) = 0.25, while the other rows carry sqrt(2/16); with these
      // factors the rows of the cosine transform have unit length.
      const double want = i == 0 ? 0.25 : std::cos((j + 0.5) * i * M_PI / 16) * std::sqrt(2.0 / 16);
      EXPECT_NEAR(want, md_dct_table[i * 16 + j], 6e-7) << i << " " << j;
    }
  }
  // The table holds only the rising half of the window: the last index, 239, gives sin(pi / 2)
  // squared, which is 1.
  for (int i = 0; i < 240; ++i)
    EXPECT_NEAR(std::pow(std::sin(M_PI * (i + 1) / 480), 2), md_analysis_window48k[i], 6e-7) << i;
  // The lower rates' windows are samples of the 48 kHz one.
  for (int i = 0; i < 80; ++i) EXPECT_EQ(md_analysis_window48k[3 * i + 2], md_analysis_window16k[i]) << i;
  // Equal times must hold equal floats, hence the exact comparison. For i = 0, index 1 at 32 kHz
  // and index 2 at 48 kHz both end the first 1/16000 s; for i = 79 they are 159 and 239, the last
  // entries.
  for (int i = 0; i < 80; ++i) EXPECT_EQ(md_analysis_window32k[2 * i + 1], md_analysis_window16k[i]) << i;
}

TEST(MusicDetectorApproximations, TansigAndArctangentStayClose) {
  double worst = 0;
  // The sweep runs past the table's end at 8 on both sides, so the clamped range is measured along
  // with the interpolated one.
  for (double x = -10; x <= 10; x += 0.001) worst = std::max(worst, std::fabs(md_tansig_approx(float(x)) - std::tanh(x)));
  EXPECT_LT(worst, 1e-4);
  // At 8 the result must be exactly 1, although tanh(8) is about 0.9999998. The limits are
  // saturated values, not table entries.
  EXPECT_EQ(1.f, md_tansig_approx(8.f));
  EXPECT_EQ(-1.f, md_tansig_approx(-8.f));
  // A NaN must come out as a finite 1, so it cannot travel further through this function.
  EXPECT_EQ(1.f, md_tansig_approx(std::numeric_limits<float>::quiet_NaN()));
  worst = 0;
  // The angles start just inside -pi, because at the cut itself a rounding in y could turn -pi
  // into pi and show up as an error of 2 pi.
  for (double a = -M_PI + 1e-3; a < M_PI; a += 0.01) {
    for (double r : {1e-12, 1e-3, 1.0, 3e4}) {
      const float y = float(r * std::sin(a)), x = float(r * std::cos(a));
      // The reference takes the same rounded floats as the function under test, so the narrowing
      // of r * sin(a) and r * cos(a) is not counted as its error.
      worst = std::max(worst, std::fabs(md_fast_atan2f(y, x) - std::atan2(double(y), double(x))));
    }
  }
  EXPECT_LT(worst, 2e-4);
  EXPECT_EQ(0.f, md_fast_atan2f(0.f, 0.f));
}

TEST(MusicDetector, RefusesWhatItCannotTake) {
  EXPECT_EQ(-1, TavixRtcMd_Create(nullptr));
  EXPECT_EQ(-1, TavixRtcMd_Free(nullptr));
  EXPECT_EQ(-1, TavixRtcMd_Init(nullptr, 16000));
  // The start value 0.25 is a marker: the refused calls below must leave it as it is.
  float p = 0.25f;
  int16_t pcm[480] = {};
  EXPECT_EQ(-1, TavixRtcMd_Process(nullptr, pcm, 160, &p));
  void* md = nullptr;
  ASSERT_EQ(0, TavixRtcMd_Create(&md));
  EXPECT_EQ(-1, TavixRtcMd_Process(md, pcm, 160, &p));  // not initialised
  // A refused rate is tried before any accepted one, so the instance has no earlier setting to
  // fall back on.
  for (int rate : {8000, 0, -16000, 44100, 96000}) EXPECT_EQ(-1, TavixRtcMd_Init(md, rate)) << rate;
  ASSERT_EQ(0, TavixRtcMd_Init(md, 16000));
  EXPECT_EQ(0, TavixRtcMd_set_config(md, nullptr));
  EXPECT_EQ(0, TavixRtcMd_get_config(md, nullptr));
  // Each length fails to be a positive whole number of 160-sample frames; -160 divides evenly, so
  // it must be refused for its sign.
  for (int len : {170, 1, 159, 161, -160}) {
    EXPECT_EQ(-1, TavixRtcMd_Process(md, pcm, int16_t(len), &p)) << len;
    EXPECT_EQ(0.25f, p) << len;
  }
  EXPECT_EQ(-1, TavixRtcMd_Process(md, nullptr, 160, &p));
  EXPECT_EQ(-1, TavixRtcMd_Process(md, pcm, 160, nullptr));
  // Length 0 only writes the probability.
  EXPECT_EQ(0, TavixRtcMd_Process(md, pcm, 0, &p));
  EXPECT_EQ(0.f, p);
  // The zero count shows that the call of length 0 analysed no frame, so the 0 read above is the
  // value Init left.
  EXPECT_EQ(0, static_cast<MdState*>(md)->analysis->count);
  EXPECT_EQ(0, TavixRtcMd_Free(md));
}

TEST(MusicDetector, SeveralFramesInOneCallAreEachAnalysed) {
  const std::vector<int16_t> music = MusicSetB(16000, 3);
  void* one = nullptr;
  void* two = nullptr;
  ASSERT_EQ(0, TavixRtcMd_Create(&one));
  ASSERT_EQ(0, TavixRtcMd_Create(&two));
  ASSERT_EQ(0, TavixRtcMd_Init(one, 16000));
  ASSERT_EQ(0, TavixRtcMd_Init(two, 16000));
  // Both instances get the same samples, one as a 20 ms call and the other as two of 10 ms. A call
  // reports the probability after its last frame, so p1 is compared with p2 from the second short
  // call, and exactly.
  float p1 = 0, p2 = 0;
  for (size_t at = 0; at + 320 <= music.size(); at += 320) {
    ASSERT_EQ(0, TavixRtcMd_Process(one, &music[at], 320, &p1));
    ASSERT_EQ(0, TavixRtcMd_Process(two, &music[at], 160, &p2));
    ASSERT_EQ(0, TavixRtcMd_Process(two, &music[at + 160], 160, &p2));
    ASSERT_EQ(p2, p1) << at;
  }
  // The count goes up by one per 160 samples, not per call. The equality needs a signal that is a
  // multiple of 320 samples, since the loop drops any rest: 48000 samples make 300.
  EXPECT_EQ(int(music.size() / 160), static_cast<MdState*>(one)->analysis->count);
  TavixRtcMd_Free(one);
  TavixRtcMd_Free(two);
}

// Init at the rate already set keeps the history; another rate starts anew.
TEST(MusicDetector, ReinitialisationKeepsOrClearsTheHistory) {
  const std::vector<int16_t> music = MusicSetB(32000, 6);
  // The split must fall on a frame boundary, as the first loop has no other bound: six seconds at
  // 32 kHz are 192000 samples, and half of that is 300 frames of 320.
  const size_t half = music.size() / 2;
  void* kept = nullptr;
  void* twin = nullptr;
  ASSERT_EQ(0, TavixRtcMd_Create(&kept));
  ASSERT_EQ(0, TavixRtcMd_Create(&twin));
  ASSERT_EQ(0, TavixRtcMd_Init(kept, 32000));
  ASSERT_EQ(0, TavixRtcMd_Init(twin, 32000));
  float pk = 0, pt = 0;
  for (size_t at = 0; at < half; at += 320) {
    ASSERT_EQ(0, TavixRtcMd_Process(kept, &music[at], 320, &pk));
    ASSERT_EQ(0, TavixRtcMd_Process(twin, &music[at], 320, &pt));
  }
  // Only this instance is initialised again in mid-signal; the twin runs on undisturbed and shows
  // what an untouched history would give.
  ASSERT_EQ(0, TavixRtcMd_Init(kept, 32000));
  for (size_t at = half; at + 320 <= music.size(); at += 320) {
    ASSERT_EQ(0, TavixRtcMd_Process(kept, &music[at], 320, &pk));
    ASSERT_EQ(0, TavixRtcMd_Process(twin, &music[at], 320, &pt));
    ASSERT_EQ(pt, pk) << at;
  }
  // Away to 16 kHz and back: the same as a fresh instance.
  ASSERT_EQ(0, TavixRtcMd_Init(kept, 16000));
  // The detour through another rate is what clears the history, since a second Init at 32 kHz
  // alone would keep it.
  ASSERT_EQ(0, TavixRtcMd_Init(kept, 32000));
  const std::vector<float> fresh = DetectorTrace(32000, music);
  for (size_t f = 0; f < fresh.size(); ++f) {
    // The trace holds one value per 10 ms frame, so entry f belongs to the 320 samples from f *
    // 320.
    ASSERT_EQ(0, TavixRtcMd_Process(kept, &music[f * 320], 320, &pk));
    ASSERT_EQ(fresh[f], pk) << f;
  }
  TavixRtcMd_Free(kept);
  TavixRtcMd_Free(twin);
}

TEST(MusicDetector, SilenceHoldsTheDecisionAndIsEvenOddsFromFresh) {
  for (int rate : {16000, 48000}) {
    const std::vector<int16_t> silence(size_t(rate) * 5, 0);
    const std::vector<float> fresh = PerSecond(DetectorTrace(rate, silence));
    for (float p : fresh) EXPECT_NEAR(0.5f, p, 0.1f) << rate;
    for (bool music_first : {true, false}) {
      std::vector<int16_t> signal = music_first ? MusicSetB(rate, 10) : SpeechAt("en_female", rate);
      // Without the speech files only the speech half is left out; the music half still runs.
      if (signal.empty()) continue;
      // Cutting or zero-padding to exactly 10 s puts the start of the appended silence at second
      // 10.
      signal.resize(size_t(rate) * 10);
      // The reference is the mean of second 9, the last one with signal. The longer run below
      // starts from a new detector and passes through the same first ten seconds.
      const float before = PerSecond(DetectorTrace(rate, signal)).back();
      signal.insert(signal.end(), silence.begin(), silence.end());
      const std::vector<float> seconds = PerSecond(DetectorTrace(rate, signal));
      for (size_t s = 10; s < seconds.size(); ++s) {
        EXPECT_NEAR(before, seconds[s], 0.05f) << rate << " " << music_first << " " << s;
        EXPECT_TRUE(std::isfinite(seconds[s]));
      }
    }
  }
}

// From music to speech and back: the decision follows within a few seconds.
TEST(MusicDetector, FollowsASwitchBetweenMusicAndSpeech) {
  constexpr int kRate = 48000;
  std::vector<int16_t> speech = SpeechAt("en_female", kRate);
  if (speech.empty()) GTEST_SKIP() << "no speech files";
  // Both parts are 20 s long, so the switch comes at second 20 in either order.
  speech.resize(size_t(kRate) * 20);
  const std::vector<int16_t> music = MusicSetB(kRate, 20);
  for (bool music_first : {true, false}) {
    std::vector<int16_t> signal = music_first ? music : speech;
    const std::vector<int16_t>& second = music_first ? speech : music;
    signal.insert(signal.end(), second.begin(), second.end());
    const std::vector<float> seconds = PerSecond(DetectorTrace(kRate, signal));
    size_t settled = 0;
    for (size_t s = 20; s < seconds.size(); ++s) {
      const bool now_right = music_first ? seconds[s] <= 0.2f : seconds[s] >= 0.8f;
      // This keeps the last wrong second, not the first right one. If seconds 20, 21 and 23 are
      // wrong and 22 is right, settled ends at 4, so a relapse near the end fails the limit.
      if (!now_right) settled = s + 1 - 20;
    }
    std::printf("%s: settled %zu s after the switch\n", music_first ? "music to speech" : "speech to music", settled);
    EXPECT_LE(settled, 5u);
    // Second 18 lies before the switch and guards against a detector stuck on one answer: music
    // must already read 0.8 or more there, and speech must not.
    EXPECT_EQ(music_first, seconds[18] >= 0.8f);
  }
}

// Random samples, lengths and rates, and re-initialisations: only 0 or -1,
// the probability a number in [0, 1].
TEST(MusicDetector, SeededRandomInputStaysInBounds) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    void* md = nullptr;
    ASSERT_EQ(0, TavixRtcMd_Create(&md));
    const int rates[] = {8000, 16000, 32000, 44100, 48000};
    int rate = rates[rng() % 5];
    // At 8000 or 44100 Init refuses, and the instance stays unusable until a later Init succeeds.
    bool ready = TavixRtcMd_Init(md, rate) == 0;
    std::vector<int16_t> pcm(1440);
    for (int step = 0; step < 200; ++step) {
      if (rng() % 40 == 0) {
        const int next = rates[rng() % 5];
        const int32_t r = TavixRtcMd_Init(md, next);
        // A refused Init must leave a working instance at its former rate, so rate and ready
        // change only on success.
        if (r == 0) {
          rate = next;
          ready = true;
        }
        ASSERT_EQ(next == 8000 || next == 44100 ? -1 : 0, r);
      }
      // The kind is drawn once per step, so a whole buffer is full-range noise, jumps between the
      // extremes, silence, or faint noise from -32 to 31.
      const int kind = int(rng() % 4);
      for (int16_t& s : pcm) {
        switch (kind) {
          case 0:
            s = int16_t(rng());
            break;
          case 1:
            s = rng() % 2 ? 32767 : -32768;
            break;
          case 2:
            s = 0;
            break;
          default:
            s = int16_t(int(rng() % 64) - 32);
        }
      }
      const int frame = rate / 100;
      // A third of the draws take any length from 0 to 1440; the others take one to three whole
      // frames. The largest, 3 * 480 = 1440, just fills the buffer.
      const int len = rng() % 3 == 0 ? int(rng() % 1441) : frame * int(1 + rng() % 3);
      // The marker -7 lies outside [0, 1], so both a missing write on success and a stray one on
      // refusal are noticed.
      float p = -7.f;
      const int32_t r = TavixRtcMd_Process(md, pcm.data(), int16_t(len), &p);
      // Length 0 counts as whole and must succeed once a rate is set. At 32 kHz the frame is 320,
      // so 640 is taken and 480 is refused.
      const bool whole = ready && len % frame == 0;
      ASSERT_EQ(whole ? 0 : -1, r) << seed << " " << len << " " << rate;
      if (whole) {
        ASSERT_TRUE(std::isfinite(p)) << seed;
        ASSERT_GE(p, 0.f);
        ASSERT_LE(p, 1.f);
      } else {
        ASSERT_EQ(-7.f, p);
      }
    }
    TavixRtcMd_Free(md);
  }
}

// The fuzz target's drive over seeded random bytes, and over its own seed
// layout with a chord.
TEST(MusicDetector, FuzzDriveOnSeededBytes) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    // The size can be anything from 0 to 19999 bytes, so the drive must also cope with empty and
    // cut-off input.
    std::vector<uint8_t> bytes(rng() % 20000);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    std::string failure;
    ASSERT_TRUE(kolvane::test::MusicDrive(bytes.data(), bytes.size(), &failure)) << seed << ": " << failure;
  }
  std::vector<int16_t> chord(16000);
  for (size_t i = 0; i < chord.size(); ++i) chord[i] = int16_t(8000 * std::sin(0.1 * double(i)));
  // The seeds above reach a well-formed layout only by chance; here each of the five rate indexes
  // gets one, built around the same second-long sine.
  for (int rate_index = 0; rate_index < 5; ++rate_index) {
    const std::vector<uint8_t> input = kolvane::test::MusicDriveInput(rate_index, chord);
    std::string failure;
    EXPECT_TRUE(kolvane::test::MusicDrive(input.data(), input.size(), &failure)) << rate_index << ": " << failure;
  }
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
