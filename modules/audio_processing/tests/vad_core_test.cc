// The voice activity detector: interface rules, hangover, bit-exact decisions
// against the integer model in reference/vad_reference.py, and detection on
// labelled speech with and without noise.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_audio/resampler/include/resampler.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/tavixrtc_vad.h"
#include "modules/audio_processing/tests/speech_mix.h"
#include "modules/audio_processing/tests/vad_golden_vectors.h"
#include "modules/audio_processing/vad_core.h"

namespace {

using kolvane::test::FrameLabel;

// unique_ptr skips its deleter when the pointer is null, so TavixRtcVad_Free is reached only with
// a real handle and its return code can be dropped here.
struct VadDeleter {
  void operator()(VadInst* v) const { TavixRtcVad_Free(v); }
};
using VadPtr = std::unique_ptr<VadInst, VadDeleter>;

// Create, Init and set_mode must run in this order, because set_mode returns -1 on an instance
// that has not been initialised. The checks are EXPECT and not ASSERT because the ASSERT macros
// return without a value, which a function returning VadPtr cannot do. The caller owns the result.
VadPtr MakeVad(int mode) {
  VadInst* v = nullptr;
  EXPECT_EQ(0, TavixRtcVad_Create(&v));
  EXPECT_EQ(0, TavixRtcVad_Init(v));
  EXPECT_EQ(0, TavixRtcVad_set_mode(v, mode));
  return VadPtr(v);
}

// The integer test signal of the reference model: seeded noise, sawtooth
// bursts of changing pitch and level, and stretches of digital silence.
std::vector<int16_t> TestSignal(int rate, int seconds) {
  const int total = rate * seconds;
  const int per_10ms = rate / 100;
  uint32_t seed = 12345;
  std::vector<int16_t> out(total);
  for (int n = 0; n < total; ++n) {
    // The unsigned product wraps modulo 2^32 by definition, and the mask then keeps 31 bits, so
    // the sequence is the same on every platform. A signed seed would overflow, which is
    // undefined.
    seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
    // The low bits of such a generator repeat quickly, so bits 16 to 30 are used. They give
    // 0..32767, shifted to -16384..16383.
    const int noise = int((seed >> 16) & 0x7FFF) - 16384;
    const int block = n / per_10ms;
    const int phase = block % 64;
    const int level = 3 + (block % 7) * 2;
    // The magnitude is divided and the sign put back, so both signs round toward zero. With level
    // 3, noise of -100 gives -(300 / 1024) = 0, where a floor division would give -1. At level 15
    // the noise stays within 240 of zero.
    int s = noise >= 0 ? noise * level / 1024 : -((-noise) * level / 1024);
    // The pattern repeats every 64 blocks, or 640 ms. Blocks 20 to 43 carry a 240 ms burst, and
    // every third cycle adds a short one of 30 ms in blocks 50 to 52, so long and short bursts
    // both occur.
    if ((20 <= phase && phase < 44) || ((block / 64) % 3 == 2 && 50 <= phase && phase < 53)) {
      const int period = rate / (110 + 10 * (block % 9));
      const int amp = 2000 + 500 * (block % 11);
      // The ramp rises from -amp to just below +amp once per period. Multiplying before dividing
      // keeps the steps fine; the largest product, at 48 kHz, is about 6 million and fits an int.
      s += (n % period) * 2 * amp / period - amp;
    }
    // This comes after the noise and the burst have been added, so the last six blocks of each
    // cycle are exact zeros.
    if (phase >= 58) s = 0;
    out[n] = int16_t(std::max(-32768, std::min(32767, s)));
  }
  return out;
}

TEST(VadCore, ValidRatesAndLengths) {
  // The field ok holds the expected return code, 0 for accepted and -1 for refused; it is not a
  // truth value.
  struct Case {
    int rate, length, ok;
  } cases[] = {
      {8000, 80, 0},    {8000, 160, 0},   {8000, 240, 0},   {8000, 120, -1},  {16000, 160, 0},
      {16000, 320, 0},  {16000, 480, 0},  {16000, 240, -1}, {32000, 320, 0},  {32000, 960, 0},
      {48000, 480, 0},  {48000, 1440, 0}, {48000, 960, 0},  {48000, 160, -1}, {44100, 441, -1},
      {44100, 882, -1}, {0, 0, -1},       {8000, 0, -1},    {-8000, -80, -1}, {24000, 240, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.ok, TavixRtcVad_ValidRateAndFrameLength(c.rate, c.length))
        << c.rate << " " << c.length;
}

TEST(VadCore, RefusalsLeaveTheStateAlone) {
  EXPECT_EQ(-1, TavixRtcVad_Create(nullptr));
  EXPECT_EQ(-1, TavixRtcVad_Free(nullptr));
  EXPECT_EQ(-1, TavixRtcVad_Init(nullptr));
  EXPECT_EQ(-1, TavixRtcVad_set_mode(nullptr, 0));
  // The buffer holds 1440 samples, as many as the longest valid frame (30 ms at 48 kHz), so each
  // refusal below comes from the other arguments and not from a short buffer.
  std::vector<int16_t> frame(1440, 1000);
  EXPECT_EQ(-1, TavixRtcVad_Process(nullptr, 8000, frame.data(), 80));

  VadInst* raw = nullptr;
  ASSERT_EQ(0, TavixRtcVad_Create(&raw));
  // Ownership is taken straight after Create, so a failing ASSERT further down still frees the
  // instance.
  VadPtr vad(raw);
  // Created but not initialised.
  EXPECT_EQ(-1, TavixRtcVad_set_mode(raw, 1));
  // Rate, length and data are all valid here, which leaves the missing Init as the only ground for
  // refusal.
  EXPECT_EQ(-1, TavixRtcVad_Process(raw, 8000, frame.data(), 80));
  ASSERT_EQ(0, TavixRtcVad_Init(raw));
  ASSERT_EQ(0, TavixRtcVad_set_mode(raw, 2));

  // Some history, so that a refused call would have something to disturb.
  const std::vector<int16_t> sig = TestSignal(16000, 1);
  for (int i = 0; i + 160 <= int(sig.size()); i += 160)
    ASSERT_GE(TavixRtcVad_Process(raw, 16000, &sig[i], 160), 0);

  // The handle is opaque, so the state is copied as the VadInstT behind it. The copy must be taken
  // after the last accepted call, since an accepted frame may change the state.
  VadInstT before;
  std::memcpy(&before, raw, sizeof before);
  EXPECT_EQ(-1, TavixRtcVad_set_mode(raw, 4));
  EXPECT_EQ(-1, TavixRtcVad_set_mode(raw, -1));
  EXPECT_EQ(-1, TavixRtcVad_Process(raw, 44100, frame.data(), 441));
  EXPECT_EQ(-1, TavixRtcVad_Process(raw, 16000, frame.data(), 240));
  EXPECT_EQ(-1, TavixRtcVad_Process(raw, 16000, nullptr, 160));
  EXPECT_EQ(0, std::memcmp(&before, raw, sizeof before));
  // Mode 2 is still in force.
  const VadInstT* self = reinterpret_cast<const VadInstT*>(raw);
  // The byte comparison shows only that nothing moved. These two values show that what was kept is
  // the setting made by set_mode(raw, 2).
  EXPECT_EQ(82, self->individual[0]);
  EXPECT_EQ(285, self->total[0]);
}

TEST(VadCore, SilenceOnAFreshInstanceIsNotSpeech) {
  const std::vector<int16_t> zeros(1440, 0);
  for (int rate : {8000, 16000, 32000, 48000}) {
    for (int ms : {10, 20, 30}) {
      // Each rate and length gets its own instance, so no answer depends on frames heard earlier.
      // The longest case, 48000 / 1000 * 30 = 1440, uses the whole zero buffer.
      VadPtr vad = MakeVad(0);
      EXPECT_EQ(0, TavixRtcVad_Process(vad.get(), rate, zeros.data(), rate / 1000 * ms))
          << rate << " " << ms;
    }
  }
}

// After a long burst the hangover is the mode's second count, after a burst
// of at most six frames its first; frames of zeros keep it running.
TEST(VadCore, HangoverPerModeAndFrameLength) {
  // Rows are modes, columns are frames of 10, 20 and 30 ms, and entries count frames. The time
  // stays nearly equal along a row: 8, 4 and 3 frames are 80, 80 and 90 ms.
  const int kMax1[4][3] = {{8, 4, 3}, {8, 4, 3}, {6, 3, 2}, {6, 3, 2}};
  const int kMax2[4][3] = {{14, 7, 5}, {14, 7, 5}, {9, 5, 3}, {9, 5, 3}};
  for (int mode = 0; mode < 4; ++mode) {
    for (int li = 0; li < 3; ++li) {
      const int n = 80 * (li + 1);
      std::vector<int16_t> burst(n), zeros(n, 0);
      // A sawtooth of 53 samples, about 151 Hz at 8 kHz, running from -15600 to 52 * 600 - 15600 =
      // 15600.
      for (int i = 0; i < n; ++i) burst[i] = int16_t((i % 53) * 600 - 15600);
      for (int long_burst = 0; long_burst < 2; ++long_burst) {
        VadPtr vad = MakeVad(mode);
        // Three frames stay within the six-frame limit of a short burst and twelve lie clearly
        // past it, so each table is tested away from the boundary.
        const int speech_frames = long_burst ? 12 : 3;
        for (int f = 0; f < speech_frames; ++f)
          ASSERT_EQ(1, TavixRtcVad_Process(vad.get(), 8000, burst.data(), n))
              << "mode " << mode << " frame " << f;
        // The first zero frames may still carry the band filters' ringing and
        // count as speech of their own; the hangover follows the last of them
        // and counts down 2 + n, ..., 3 in the raw decision.
        const int expected = long_burst ? kMax2[mode][li] : kMax1[mode][li];
        // Process returns only 0 or 1, so the hangover count has to be read from the state: 1 is
        // speech, values from 3 up are hangover, 0 is no speech. The pointer is valid as long as
        // vad lives.
        const VadInstT* self = reinterpret_cast<const VadInstT*>(vad.get());
        std::vector<int> raw;
        // The longest expected run is far below 60 frames. The bound ends the loop if the decision
        // never falls to 0, and the comparison below then fails.
        for (int f = 0; f < 60; ++f) {
          const int d = TavixRtcVad_Process(vad.get(), 8000, zeros.data(), n);
          EXPECT_EQ(self->vad > 0 ? 1 : 0, d);
          raw.push_back(self->vad);
          if (self->vad == 0) break;
        }
        size_t first = 0;
        while (first < raw.size() && raw[first] == 1) ++first;
        EXPECT_LE(first, 2u);
        std::vector<int> countdown(raw.begin() + first, raw.end());
        std::vector<int> want;
        // For mode 0, 10 ms frames and a long burst this gives 16, 15, ..., 3 and then 0; for mode
        // 2, 30 ms frames and a short burst it gives 4, 3, 0.
        for (int h = expected; h >= 1; --h) want.push_back(2 + h);
        want.push_back(0);
        EXPECT_EQ(want, countdown)
            << "mode " << mode << " ms " << 10 * (li + 1) << (long_burst ? " long" : " short");
        // One more frame of zeros shows that the detector stays at 0 once the countdown has ended.
        EXPECT_EQ(0, TavixRtcVad_Process(vad.get(), 8000, zeros.data(), n));
      }
    }
  }
}

TEST(VadCore, MatchesTheIntegerModelBitForBit) {
  for (const VadGolden& g : kVadGolden) {
    SCOPED_TRACE(testing::Message() << g.rate << " Hz " << g.frame_ms << " ms mode " << g.mode);
    const std::vector<int16_t> sig = TestSignal(g.rate, 6);
    VadPtr vad = MakeVad(g.mode);
    const int n = g.rate / 1000 * g.frame_ms;
    std::string decisions;
    for (int i = 0; i + n <= int(sig.size()); i += n) {
      const int result = TavixRtcVad_Process(vad.get(), g.rate, &sig[i], n);
      // The raw value must be read before the next Process call replaces it.
      const int raw = reinterpret_cast<const VadInstT*>(vad.get())->vad;
      ASSERT_EQ(raw > 0 ? 1 : 0, result);
      // One letter per frame: 0 is 'a', speech 1 is 'b', and a hangover of 3 is 'd'. Raw values
      // thus compare exactly, and the position of a differing letter is the frame number.
      decisions += char('a' + raw);
    }
    EXPECT_EQ(std::string(g.decisions), decisions);
    const VadInstT* self = reinterpret_cast<const VadInstT*>(vad.get());
    for (int i = 0; i < 12; ++i) {
      // The golden arrays hold the 12 noise entries first and the 12 speech entries after them.
      // Comparing the adapted model after the last frame also catches drift too small to have
      // flipped a decision.
      EXPECT_EQ(g.means[i], self->noise_means[i]) << i;
      EXPECT_EQ(g.means[12 + i], self->speech_means[i]) << i;
      EXPECT_EQ(g.stds[i], self->noise_stds[i]) << i;
      EXPECT_EQ(g.stds[12 + i], self->speech_stds[i]) << i;
    }
  }
}

// The minimum tracker keeps the 16 smallest values in order and forgets a
// value after 100 calls.
TEST(VadCore, MinimumTrackerOrdersAndForgets) {
  VadPtr vad = MakeVad(0);
  VadInstT* self = reinterpret_cast<VadInstT*>(vad.get());
  // The tracker is called directly here, with no Process call to advance the counter, so the test
  // sets it by hand.
  self->frame_counter = 5;
  const int16_t values[] = {500, 300, 300, 700, 100};
  for (int16_t v : values) TavixRtcVad_FindMinimum(self, v, 1);
  // Each band owns 16 consecutive slots in both vectors, so band 1 starts at index 16.
  const int16_t* low = &self->low_value_vector[16];
  const int16_t* age = &self->index_vector[16];
  EXPECT_EQ(100, low[0]);
  EXPECT_EQ(300, low[1]);
  EXPECT_EQ(300, low[2]);
  EXPECT_EQ(500, low[3]);
  EXPECT_EQ(700, low[4]);
  // Slots that have not received a value yet hold 10000, which sorts behind all the values used
  // here.
  EXPECT_EQ(10000, low[5]);
  // The later 300 sits after the earlier one: it is younger.
  EXPECT_EQ(1, age[0]);
  // A value has age 1 after the call that inserts it and gains 1 with each later call. The first
  // 300 was followed by three calls (300, 700, 100), so it is 4; the second was followed by two,
  // so it is 3.
  EXPECT_EQ(4, age[1]);
  EXPECT_EQ(3, age[2]);
  // Another band is untouched.
  EXPECT_EQ(10000, self->low_value_vector[0]);
  // 96 more calls with large values: the first 500 reaches age 100 and leaves.
  for (int i = 0; i < 96; ++i) TavixRtcVad_FindMinimum(self, 9000, 1);
  EXPECT_EQ(100, low[0]);
  EXPECT_EQ(300, low[1]);
  EXPECT_EQ(300, low[2]);
  EXPECT_EQ(700, low[3]);
}

// Both are fractions from 0 to 1: the share of speech frames, and of silence frames, that the
// detector calls speech.
struct Rates {
  double hit, false_alarm;
};

// A fresh detector hears the whole recording in 10 ms frames, one per label, so audio must hold at
// least labels.size() * rate / 100 samples. Frames with any other label are still processed, which
// keeps the detector's history unbroken, but count toward neither rate.
Rates Score(const std::vector<int16_t>& audio, int rate, const std::vector<FrameLabel>& labels,
            int mode) {
  VadPtr vad = MakeVad(mode);
  const int n = rate / 100;
  int speech = 0, hits = 0, silence = 0, alarms = 0;
  for (size_t f = 0; f < labels.size(); ++f) {
    const int d = TavixRtcVad_Process(vad.get(), rate, &audio[f * n], n);
    EXPECT_GE(d, 0);
    if (labels[f] == FrameLabel::kSpeech) {
      ++speech;
      // The decision itself is the increment, so a -1 would lower the count; the check above
      // reports that case.
      hits += d;
    } else if (labels[f] == FrameLabel::kSilence) {
      ++silence;
      alarms += d;
    }
  }
  // These floors keep the two divisions below meaningful, since a rate over a handful of frames
  // would say little.
  EXPECT_GT(speech, 100);
  EXPECT_GT(silence, 50);
  return {double(hits) / speech, double(alarms) / silence};
}

struct Condition {
  const char* noise;  // nullptr: clean
  double snr_db;
  const char* noise_sha256;
};
const char kPinkSha[] = "d63f23cf6407cd7368c2fca5b04d574436373d1cd39e29c3cd6f6e637c2dc058";
const char kWhiteSha[] = "5cfcdeeb443fabd5ef45945b653b4a9324bee25e5c5e795b90b1a5aee7f919c0";
// The order is the first index of Pinned::rates, so a condition added or moved here needs the same
// change in each table.
const Condition kConditions[] = {{nullptr, 0, nullptr},
                                 {"pink_noise_16k.wav", 20, kPinkSha},
                                 {"pink_noise_16k.wav", 5, kPinkSha},
                                 {"white_noise_16k.wav", 10, kWhiteSha}};

// Pinned on the shared files' exact bytes: hit and false-alarm rate per file,
// condition (clean, pink 20 dB, pink 5 dB, white 10 dB) and mode.
struct Pinned {
  const char* file;
  const char* sha256;
  Rates rates[4][4];
};
// The figures record behaviour and are not targets. For the female voice in pink noise at 5 dB,
// mode 0 has a false-alarm rate of 1.000: it calls every silence frame speech.
const Pinned kPinned[] = {
    {"en_female_16k.wav",
     "600d9f54325706836995a0c88dff9dece719074971557d62636a7b10fb7e617b",
     {{{1.000, 0.113}, {1.000, 0.113}, {1.000, 0.023}, {1.000, 0.012}},
      {{0.987, 0.121}, {0.980, 0.031}, {0.957, 0.023}, {0.944, 0.000}},
      {{1.000, 1.000}, {0.994, 0.868}, {0.962, 0.685}, {0.961, 0.685}},
      {{0.968, 0.066}, {0.963, 0.035}, {0.923, 0.027}, {0.910, 0.027}}}},
    {"de_male_16k.wav",
     "7cd727d156225ebc0f0fbea3105425e93715c03a650a7eaf7f443eb8bdbded6e",
     {{{1.000, 0.013}, {1.000, 0.013}, {1.000, 0.007}, {0.995, 0.007}},
      {{0.998, 0.072}, {0.995, 0.059}, {0.963, 0.046}, {0.948, 0.000}},
      {{0.975, 0.618}, {0.926, 0.414}, {0.852, 0.105}, {0.849, 0.105}},
      {{0.983, 0.053}, {0.981, 0.053}, {0.939, 0.046}, {0.929, 0.000}}}},
};

TEST(VadCore, DetectsLabelledSpeechInEveryMode) {
  for (const Pinned& p : kPinned) {
    int rate = 0;
    const std::vector<int16_t> clean = kolvane::test::LoadSpeech(p.file, &rate);
    ASSERT_EQ(16000, rate);
    // Labels come from the clean recording and serve the noisy mixes too, so added noise cannot
    // shift the reference.
    const std::vector<FrameLabel> labels = kolvane::test::LabelFrames(clean, rate);
    // The pinned rates hold only for these exact bytes. With other recordings the pins are
    // skipped, while the general bounds still apply.
    const bool speech_pinned =
        kolvane::test::HasPinnedBytes(kolvane::test::SpeechFile(p.file), p.sha256);
    for (int c = 0; c < 4; ++c) {
      std::vector<int16_t> audio = clean;
      bool pinned = speech_pinned;
      if (kConditions[c].noise) {
        pinned =
            pinned && kolvane::test::HasPinnedBytes(kolvane::test::SpeechFile(kConditions[c].noise),
                                                    kConditions[c].noise_sha256);
        int noise_rate = 0;
        const std::vector<int16_t> noise =
            kolvane::test::LoadSpeech(kConditions[c].noise, &noise_rate);
        audio = kolvane::test::MixHeldOutNoise(clean, rate, noise, kConditions[c].snr_db);
      }
      Rates r[4];
      for (int mode = 0; mode < 4; ++mode) {
        r[mode] = Score(audio, rate, labels, mode);
        SCOPED_TRACE(testing::Message() << p.file << " condition " << c << " mode " << mode);
        if (c == 0) {
          EXPECT_GE(r[mode].hit, 0.9);
          // The female voice fades out over about 120 ms, 40-55 dB down, after
          // most phrases: the two sensitive modes hear that as speech, and
          // their 140 ms hangover then runs into the pause.
          EXPECT_LE(r[mode].false_alarm, mode < 2 ? 0.12 : 0.05);
        }
        // A higher mode may not report more speech than the one below it, apart from 0.01 of
        // slack. This reads r[mode - 1], so modes must be scored in rising order.
        if (mode > 0) {
          EXPECT_LE(r[mode].hit, r[mode - 1].hit + 0.01);
          EXPECT_LE(r[mode].false_alarm, r[mode - 1].false_alarm + 0.01);
        }
        if (pinned) {
          EXPECT_NEAR(p.rates[c][mode].hit, r[mode].hit, 0.02);
          EXPECT_NEAR(p.rates[c][mode].false_alarm, r[mode].false_alarm, 0.02);
        }
      }
    }
  }
}

// One resampler takes the whole signal in 10 ms blocks, so its filter history carries over the
// block edges. Samples after the last full block are dropped, and only the count reported in
// produced is appended.
std::vector<int16_t> Convert(const std::vector<int16_t>& in, int from, int to) {
  TavixRTC::Resampler resampler(from, to, TavixRTC::kResamplerSynchronous);
  const int n_in = from / 100, n_out = to / 100;
  std::vector<int16_t> out;
  std::vector<int16_t> block(n_out);
  for (size_t i = 0; i + n_in <= in.size(); i += n_in) {
    int produced = 0;
    EXPECT_EQ(0, resampler.Push(&in[i], n_in, block.data(), n_out, produced));
    out.insert(out.end(), block.begin(), block.begin() + produced);
  }
  return out;
}

// Frames are 10 ms at every rate, so the same index means the same moment in each result and the
// lists can be compared entry by entry.
std::vector<int> Decisions(const std::vector<int16_t>& audio, int rate) {
  VadPtr vad = MakeVad(1);
  const int n = rate / 100;
  std::vector<int> d;
  for (size_t i = 0; i + n <= audio.size(); i += n)
    d.push_back(TavixRtcVad_Process(vad.get(), rate, &audio[i], n));
  return d;
}

TEST(VadCore, RatesAgreeOnTheSameSpeech) {
  int rate16 = 0, rate48 = 0;
  const std::vector<int16_t> s16 = kolvane::test::LoadSpeech("en_female_16k.wav", &rate16);
  const std::vector<int16_t> s48 = kolvane::test::LoadSpeech("en_female_48k.wav", &rate48);
  ASSERT_EQ(16000, rate16);
  ASSERT_EQ(48000, rate48);
  const std::vector<int> base = Decisions(s16, 16000);
  const std::vector<std::vector<int>> others = {Decisions(Convert(s16, 16000, 8000), 8000),
                                                Decisions(Convert(s16, 16000, 32000), 32000),
                                                Decisions(s48, 48000)};
  for (const std::vector<int>& other : others) {
    // Lengths can differ by a few frames, so only the common part counts. More than 2000 frames
    // means over 20 seconds of audio.
    const size_t frames = std::min(base.size(), other.size());
    ASSERT_GT(frames, 2000u);
    size_t agree = 0;
    for (size_t f = 0; f < frames; ++f) agree += base[f] == other[f];
    // Samples differ between rates, so identical decisions are not required: of 2001 frames, up to
    // 100 may disagree.
    EXPECT_GE(double(agree) / frames, 0.95);
  }
}

// Random rates and lengths over buffers of exactly that length: a clear
// answer for each, and no read past the frame.
TEST(VadCore, RandomFramesGetClearAnswers) {
  // The standard fixes the output of mt19937, and only plain remainders are taken from it, so a
  // failure repeats with the same frames.
  std::mt19937 rng(2112);
  const int kRates[] = {8000, 16000, 32000, 48000, 44100, 22050, 0, -16000, 96000};
  VadPtr vad = MakeVad(3);
  for (int iter = 0; iter < 3000; ++iter) {
    const int rate = kRates[rng() % 9];
    int length;
    if (rng() % 2) {
      // Half of the draws use 10, 20 or 30 ms, since a free length would seldom be valid.
      // Unsupported rates pass through here too: 44100 gives 44 * 10 = 440, and -16000 gives a
      // negative length.
      length = rate / 1000 * (10 * int(1 + rng() % 3));
    } else {
      length = int(rng() % 2000) - 100;
    }
    // The buffer is exactly as long as the frame, so a read past it leaves the allocation, where a
    // memory checker can report it. Zero and negative lengths still get one sample, which keeps
    // the pointer non-null.
    std::vector<int16_t> frame(std::max(length, 1));
    const int amp = 1 << (rng() % 16);
    // amp runs from 1 to 32768 in powers of two; the largest gives -32768..32767, which just fits
    // int16_t.
    for (int16_t& s : frame) s = int16_t(int(rng() % (2 * amp)) - amp);
    const int result = TavixRtcVad_Process(vad.get(), rate, frame.data(), length);
    const bool valid = TavixRtcVad_ValidRateAndFrameLength(rate, length) == 0;
    if (valid)
      EXPECT_TRUE(result == 0 || result == 1) << rate << " " << length;
    else
      EXPECT_EQ(-1, result) << rate << " " << length;
    // This draws modes -1 to 4, so refused values occur as well and the result is ignored. The
    // instance lives through all 3000 frames and meets changing rates and modes with its history
    // in place.
    if (iter % 500 == 0) TavixRtcVad_set_mode(vad.get(), int(rng() % 6) - 1);
  }
}

}  // namespace
