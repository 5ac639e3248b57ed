// The HVXC encoder's frame driver: refused calls, every field in range and the state
// finite on hostile signals in every mode, encoders that share nothing across threads,
// and plausible parameters on speech-like input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_encoder.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_encoder_fuzz_driver.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden_speech.h"
#include "speech_codecs/tests/speech_signal.h"
#include "tests/support/test_data.h"

namespace {

// The order matches the arguments of HvxcEncoderInit. HvxcPackMode has no delay and takes variable
// first, so the two cannot be copied into each other.
struct Mode {
  int delay, variable, enhance;
};
// Every combination of the three flags, each once.
const Mode kModes[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {1, 1, 1}};

// The encoder is a plain struct on the heap, released by delete alone. A failed init is recorded
// by the EXPECT, but the object is still returned.
std::unique_ptr<HvxcEncoder> Make(const Mode& m) {
  std::unique_ptr<HvxcEncoder> e(new HvxcEncoder);
  EXPECT_EQ(HvxcEncoderInit(e.get(), m.delay, m.variable, m.enhance), 0);
  return e;
}

::testing::AssertionResult InRange(const HvxcFrameParams& p, const Mode& m) {
  // An empty string from the fuzz driver's checker means that the frame is in order, so the tests
  // here and the fuzz target apply the same field ranges.
  const std::string err = hvxc_fuzz::CheckFrame(p, m.enhance);
  if (!err.empty()) return ::testing::AssertionFailure() << err;
  // Unvoiced frames carry the fixed lag 148, which lies outside the voiced range.
  if (p.vuv == 0 && p.lag != 148.0f) return ::testing::AssertionFailure() << "unvoiced lag " << p.lag;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Finite(const HvxcEncoder& e) {
  // These arrays carry over from frame to frame. A NaN in a recursive filter's memory feeds back
  // into later values, so a look at the end of a run can still find trouble from earlier frames.
  for (float v : e.q_lsp) {
    if (!std::isfinite(v)) return ::testing::AssertionFailure() << "q_lsp";
  }
  for (float v : e.r0r) {
    if (!std::isfinite(v)) return ::testing::AssertionFailure() << "r0r";
  }
  for (float v : e.vxc.s1.sy) {
    if (!std::isfinite(v)) return ::testing::AssertionFailure() << "synthesis state";
  }
  for (float v : e.vxc.s2.sy) {
    if (!std::isfinite(v)) return ::testing::AssertionFailure() << "enhancement synthesis state";
  }
  for (float v : e.vxc.plain) {
    if (!std::isfinite(v)) return ::testing::AssertionFailure() << "plain synthesis state";
  }
  return ::testing::AssertionSuccess();
}

TEST(HvxcEncoderTest, RefusedCalls) {
  HvxcFrameParams p;
  std::vector<int16_t> x(160, 0);
  EXPECT_EQ(HvxcEncoderInit(nullptr, 0, 0, 0), -1);
  std::unique_ptr<HvxcEncoder> zero(new HvxcEncoder);
  // A zeroed struct stands for an encoder that skipped its init. Clearing it makes the test
  // repeatable, since new leaves the fields of a plain struct undefined.
  std::memset(zero.get(), 0, sizeof(HvxcEncoder));
  EXPECT_EQ(IPC_HVXCEncParFrm(zero.get(), x.data(), &p), -1);  // never initialised
  auto e = Make(kModes[0]);
  EXPECT_EQ(IPC_HVXCEncParFrm(nullptr, x.data(), &p), -1);
  EXPECT_EQ(IPC_HVXCEncParFrm(e.get(), nullptr, &p), -1);
  EXPECT_EQ(IPC_HVXCEncParFrm(e.get(), x.data(), nullptr), -1);
  // The same encoder still accepts a frame after the refusals above.
  EXPECT_EQ(IPC_HVXCEncParFrm(e.get(), x.data(), &p), 0);
}

std::vector<int16_t> Hostile(int kind, int n) {
  std::vector<int16_t> x(size_t(n), 0);
  std::mt19937 rng(9);
  for (int i = 0; i < n; ++i) {
    switch (kind) {
      case 0: x[i] = 0; break;                                    // silence
      case 1: x[i] = 32767; break;                                // full-scale DC
      // The sign changes on every sample, which at 8000 samples per second is the highest
      // frequency the signal can hold.
      case 2: x[i] = (i / 1) % 2 ? 32767 : -32768; break;          // 4 kHz square
      // A pulse every 97 samples is a lag within the voiced range, and since 160 is not a multiple
      // of 97 the pulses move through the frame.
      case 3: x[i] = i % 97 == 0 ? 32767 : 0; break;              // impulses
      case 4: x[i] = int16_t(int(rng() % 65536) - 32768); break;  // 0 dBFS noise
      // The two sines lie near the ends of the band, 20 Hz just above DC and 3900 Hz just below
      // the 4000 Hz limit.
      case 5: x[i] = int16_t(32000 * std::sin(2 * M_PI * 20.0 * i / 8000)); break;
      default: x[i] = int16_t(32000 * std::sin(2 * M_PI * 3900.0 * i / 8000)); break;
    }
  }
  return x;
}

TEST(HvxcEncoderTest, HostileSignalsKeepFieldsInRangeAndStateFinite) {
  // 8 modes, 7 signals and 60 frames make 3360 frames. Each run gets a new encoder, so a failure
  // depends only on the mode and signal it names.
  for (const Mode& m : kModes) {
    for (int kind = 0; kind < 7; ++kind) {
      auto e = Make(m);
      const std::vector<int16_t> x = Hostile(kind, 160 * 60);
      const HvxcPackMode pm = {m.variable, m.enhance, 0};
      for (int fr = 0; fr < 60; ++fr) {
        HvxcFrameParams p;
        ASSERT_EQ(IPC_HVXCEncParFrm(e.get(), x.data() + 160 * fr, &p), 0);
        ASSERT_TRUE(InRange(p, m)) << "mode " << m.delay << m.variable << m.enhance << " kind " << kind << " frame " << fr;
        uint8_t f[10] = {};
        const int bits = IPC_PackPrm2Bit(&pm, &p, f);
        // Enhancement fixes the size at 80 bits whatever the rate mode, and fixed rate without it
        // takes 40. Only the plain variable rate depends on the class: 2 bits for class 1, 28 for
        // class 0 and 40 for the others.
        const int want = m.enhance ? 80 : (!m.variable ? 40 : (p.vuv == 1 ? 2 : (p.vuv == 0 ? 28 : 40)));
        ASSERT_EQ(bits, want);
      }
      EXPECT_TRUE(Finite(*e)) << "mode " << m.delay << m.variable << m.enhance << " kind " << kind;
    }
  }
}

// Encodes a signal into one run of bytes and drops a last part shorter than 160 samples. A failed
// frame returns an empty vector, which the callers see as a mismatch or a wrong size.
std::vector<uint8_t> Stream(const Mode& m, const std::vector<int16_t>& x) {
  auto e = Make(m);
  const HvxcPackMode pm = {m.variable, m.enhance, 0};
  std::vector<uint8_t> out;
  for (size_t at = 0; at + 160 <= x.size(); at += 160) {
    HvxcFrameParams p;
    if (IPC_HVXCEncParFrm(e.get(), x.data() + at, &p) != 0) return {};
    uint8_t f[10] = {};
    const int bits = IPC_PackPrm2Bit(&pm, &p, f);
    // Rounds up to whole bytes: 2 bits take 1 byte, 28 take 4, 40 take 5 and 80 take 10.
    out.insert(out.end(), f, f + (bits + 7) / 8);
  }
  return out;
}

TEST(HvxcEncoderTest, TwoEncodersOnTwoThreadsGiveTheBytesOfEachAlone) {
  const std::vector<int16_t> a = speech_test::SpeechLike(8000, 3.0, 1);
  const std::vector<int16_t> b = speech_test::SpeechLike(8000, 3.0, 2);
  const Mode ma = {1, 0, 1}, mb = {0, 1, 0};
  // The reference streams are made one after the other before any thread starts. Signals and modes
  // differ, so shared state would change at least one stream.
  const std::vector<uint8_t> alone_a = Stream(ma, a), alone_b = Stream(mb, b);
  std::vector<uint8_t> ta, tb;
  std::thread t1([&] { ta = Stream(ma, a); });
  std::thread t2([&] { tb = Stream(mb, b); });
  // Both joins must come before ta and tb are read, because the threads write them.
  t1.join();
  t2.join();
  EXPECT_EQ(ta, alone_a);
  EXPECT_EQ(tb, alone_b);
  // 3 s at 8000 samples per second are 150 frames of 10 bytes. This also rules out a pass in which
  // both runs failed and returned nothing.
  EXPECT_EQ(alone_a.size(), size_t(150 * 10));
}

TEST(HvxcEncoderTest, SpeechLikeInputGivesVoicedFramesWithPlausibleLags) {
  const std::vector<int16_t> x = speech_test::SpeechLike(8000, 3.0, 1);
  for (const Mode& m : {Mode{0, 0, 0}, Mode{1, 0, 1}}) {
    auto e = Make(m);
    int voiced = 0, frames = 0;
    std::vector<float> lags;
    for (size_t at = 0; at + 160 <= x.size(); at += 160, ++frames) {
      HvxcFrameParams p;
      ASSERT_EQ(IPC_HVXCEncParFrm(e.get(), x.data() + at, &p), 0);
      if (p.vuv) {
        ++voiced;
        lags.push_back(p.lag);
      }
    }
    std::sort(lags.begin(), lags.end());
    // With no voiced frame the median is 0 and fails the lower limit below, without indexing an
    // empty vector.
    const float median = lags.empty() ? 0.0f : lags[lags.size() / 2];
    std::printf("delay %d, %d bit/s: %d of %d frames voiced, median lag %.1f, %u LSP repairs\n", m.delay,
                m.enhance ? 4000 : 2000, voiced, frames, median, e->lsp_repairs);
    // With 150 frames this asks for at least 31 voiced ones.
    EXPECT_GT(voiced, frames / 5);
    EXPECT_GT(median, 20.0f);
    EXPECT_LT(median, 147.0f);
  }
}

// The encoder's 27 fields per frame (LSP indices, class, lag, excitation, envelope)
// against our reference's, frame by frame.
void ExpectIndexSets(const std::vector<int16_t>& x, const Mode& m, const float* want, const char* what) {
  // One encoder runs through the whole signal, so a wrong index can alter the state behind later
  // frames. The ASSERT therefore stops at the first difference, the one worth looking into; it
  // leaves only this helper, and the caller goes on with its next configuration.
  auto e = Make(m);
  for (size_t fr = 0; fr < x.size() / 160; ++fr) {
    HvxcFrameParams p;
    ASSERT_EQ(IPC_HVXCEncParFrm(e.get(), x.data() + 160 * fr, &p), 0);
    // The order is fixed by the reference vectors: 0 to 5 LSP, 6 class, 7 lag, 8 to 19 excitation,
    // 20 to 26 envelope. A failure at field 9 thus means exc[1].
    float got[27];
    for (int i = 0; i < 6; ++i) got[i] = float(p.lsp[i]);
    got[6] = float(p.vuv);
    got[7] = p.lag;
    for (int i = 0; i < 12; ++i) got[8 + i] = float(p.exc[i]);
    for (int i = 0; i < 7; ++i) got[20 + i] = float(p.harm[i]);
    for (int i = 0; i < 27; ++i) {
      ASSERT_EQ(want[27 * fr + i], got[i]) << what << " delay " << m.delay << " variable " << m.variable
                                           << " enhance " << m.enhance << " frame " << fr << " field " << i;
    }
  }
}

TEST(HvxcEncoderTest, IndexSetsMatchReference) {
  // Per-frame index sets of the whole encoder against our reference, in both delay
  // modes, both rates and the variable-rate path, on pulses, pauses and noise.
  std::vector<int16_t> x(size_t(160) * kGoldEncFrames);
  for (size_t i = 0; i < x.size(); ++i) x[i] = int16_t(kGoldEncIn[i]);
  for (int c = 0; c < kGoldEncConfigs; ++c) {
    const Mode m = {kGoldEncConfig[3 * c], kGoldEncConfig[3 * c + 1], kGoldEncConfig[3 * c + 2]};
    // The reference holds one block per configuration, each with 27 values for every frame, so c
    // skips whole blocks.
    ExpectIndexSets(x, m, kGoldEncOut + 27 * c * kGoldEncFrames, "pulses");
  }
}

TEST(HvxcEncoderTest, SpeechIndexSetsMatchReference) {
  // 3 s of the speech-like signal and of en_male at both rates and delay modes. The
  // inputs travel with the vectors, so the comparison runs in every checkout; the
  // reference's copy of the signal generator and of the 2:1 decimation are checked
  // against the tests' own here.
  const size_t n = size_t(160) * kGoldSpeechFrames;
  EXPECT_EQ(speech_test::SpeechLike(8000, 3.0, 1), std::vector<int16_t>(kGoldSpeechLikeIn, kGoldSpeechLikeIn + n));
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  kolvane::test::Wav wav;
  // The generated copy is compared only if the file is present and its bytes are the pinned ones.
  // Otherwise this step is skipped and the index comparison below still runs on the stored input.
  if (!path.empty() && kolvane::test::HasPinnedBytes(path, kGoldSpeechEnMaleSha256) &&
      kolvane::test::ReadWav(path, &wav)) {
    std::vector<int16_t> male;
    for (size_t i = 0; i + 1 < wav.samples.size() && male.size() < n; i += 2) {
      // Averages each pair of samples to go from 16 kHz to 8 kHz. The sum is formed in int, since
      // two samples of 32767 give 65534, and the division rounds towards zero, so -3 / 2 gives -1.
      // The stored input needs the same rounding.
      male.push_back(int16_t((int(wav.samples[i]) + int(wav.samples[i + 1])) / 2));
    }
    EXPECT_EQ(male, std::vector<int16_t>(kGoldSpeechEnMaleIn, kGoldSpeechEnMaleIn + n));
  }
  const std::vector<int16_t> like(kGoldSpeechLikeIn, kGoldSpeechLikeIn + n);
  const std::vector<int16_t> male(kGoldSpeechEnMaleIn, kGoldSpeechEnMaleIn + n);
  for (int c = 0; c < kGoldSpeechConfigs; ++c) {
    // The table has two entries per configuration, delay and enhancement; variable rate stays off.
    const Mode m = {kGoldSpeechConfig[2 * c], 0, kGoldSpeechConfig[2 * c + 1]};
    ExpectIndexSets(like, m, kGoldSpeechLikeOut + 27 * c * kGoldSpeechFrames, "speech-like");
    ExpectIndexSets(male, m, kGoldSpeechEnMaleOut + 27 * c * kGoldSpeechFrames, "en_male");
  }
}

TEST(HvxcEncoderTest, SeededArbitraryPcm) {
  // The fuzz target's driver on seeded inputs: random bytes, loud and quiet noise,
  // and speech-like frames with bytes flipped, in every mode.
  std::mt19937 rng(21);
  const std::vector<int16_t> speech = speech_test::SpeechLike(8000, 1.0, 4);
  // 96 inputs are 6 kinds of signal with each of the 16 values of the leading byte.
  for (int n = 0; n < 96; ++n) {
    std::vector<uint8_t> in = {uint8_t(n % 16)};
    const int kind = n / 16;
    for (int i = 0; i < 160 * 8; ++i) {
      int16_t v;
      if (kind == 0) {
        v = int16_t(rng());
      } else if (kind == 1) {
        v = int16_t(int(rng() % 64) - 32);
      } else {
        v = speech[size_t(i) % speech.size()];
      }
      // The samples follow the leading byte with their low byte first, so a full input is 1 + 2 *
      // 1280 = 2561 bytes.
      in.push_back(uint8_t(v & 0xFF));
      in.push_back(uint8_t((v >> 8) & 0xFF));
    }
    if (kind >= 3) {
      // Flips 40 random bits but spares byte 0, so the leading value chosen for this input stays
      // as it is.
      for (int f = 0; f < 40; ++f) in[1 + rng() % (in.size() - 1)] ^= uint8_t(1u << (rng() % 8));
    }
    // Leaves between 1 byte and the full length. The leading byte always remains, and the cut may
    // fall inside a sample or a frame.
    if (kind == 5) in.resize(1 + rng() % in.size());  // cut anywhere
    const std::string err = hvxc_fuzz::RunEncoderBytes(in.data(), in.size());
    // The message is empty on success. EXPECT lets the remaining inputs run, and n identifies the
    // one that failed.
    EXPECT_EQ(err, "") << n;
  }
}

}  // namespace
