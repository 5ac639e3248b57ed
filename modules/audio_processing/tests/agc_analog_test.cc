// The AGC instance: initialisation and settings, the microphone analysis, the
// virtual microphone and the level adaptation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "modules/audio_processing/agc/analog_agc.h"
#include "modules/audio_processing/agc/gain_control.h"

namespace {

// Drives the gain control's C interface on real instances and checks both what the calls return
// and the fields of the state behind the handle. Some tests preset those fields to reach a state
// that would otherwise take seconds of audio. Samples pass through AddMic, or VirtualMic in mode
// 2, before Process sees them, and the level that comes out of one block is fed into the next in
// mode 1. Tests run Init before any other call that is expected to succeed.
class Instance {
 public:
  // Only creates the state. Tests call Init themselves, because ConfigErrors needs an instance
  // that has not had it yet.
  Instance() { EXPECT_EQ(0, TavixRtcAgc_Create(&h_)); }
  ~Instance() { TavixRtcAgc_Free(h_); }
  void* h() const { return h_; }
  // The handle points at the state record itself, so writes made through this pointer are seen by
  // the next call on h().
  Agc_t* s() const { return static_cast<Agc_t*>(h_); }

 private:
  // Owned by this object, so helpers such as Block take an Instance by reference.
  void* h_ = nullptr;
};

TEST(AgcInstance, InitDerivesLevelsAndLimits) {
  Instance a;
  ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 1, 16000));
  // 318 is the range maximum of 255 plus a quarter of the range, 255 / 4 = 63 in integers. The
  // level may therefore run above the analog maximum, and AddMic makes up that part digitally.
  EXPECT_EQ(318, a.s()->maxLevel);
  EXPECT_EQ(12, a.s()->minOutput);
  EXPECT_EQ(255, a.s()->micVol);
  EXPECT_EQ(kAgcInitCheck, a.s()->initFlag);
  const int32_t limits[7] = {a.s()->analogTargetLevel,  a.s()->startUpperLimit,
                             a.s()->startLowerLimit,    a.s()->upperPrimaryLimit,
                             a.s()->lowerPrimaryLimit,  a.s()->upperSecondaryLimit,
                             a.s()->lowerSecondaryLimit};
  // Levels in dB below full scale, in the order of the limits above: the target, then pairs that
  // lie 1, 2 and 5 dB to either side of it.
  const int dB[7] = {20, 19, 21, 18, 22, 15, 25};
  for (int i = 0; i < 7; ++i) {
    const double amp = 32767.0 * std::pow(10.0, -dB[i] / 20.0);
    // The mean square is rounded before the factor of 10 is applied, so the order matters. At 20
    // dB the amplitude is 3276.7, its square times 16 / 128 rounds to 1342095, and the limit is
    // 13420950.
    EXPECT_EQ(10 * static_cast<int32_t>(std::lround(amp * amp * 16 / 128)), limits[i]) << dB[i];
  }
  EXPECT_EQ(13420950, limits[0]);
  EXPECT_EQ(4244080, limits[6]);
  // The long-term level starts on the target, so a fresh instance is neither too loud nor too
  // quiet.
  EXPECT_EQ(a.s()->analogTargetLevel, a.s()->Rxx160_LPw32);
  TavixRtcAgc_config_t c;
  ASSERT_EQ(0, TavixRtcAgc_get_config(a.h(), &c));
  EXPECT_EQ(3, c.targetLevelDbfs);
  EXPECT_EQ(9, c.compressionGaindB);
  EXPECT_EQ(1, c.limiterEnable);

  Instance d;
  // Mode 2 ignores the range passed in: 50 to 100 becomes 0 to 255, and the level starts at 127,
  // the unity point of the virtual microphone.
  ASSERT_EQ(0, TavixRtcAgc_Init(d.h(), 50, 100, 2, 16000));
  EXPECT_EQ(0, d.s()->minLevel);
  EXPECT_EQ(255, d.s()->maxAnalog);
  EXPECT_EQ(127, d.s()->micVol);
}

TEST(AgcInstance, RefusedInitLeavesTheInstanceAsItWas) {
  Instance a;
  ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 1, 16000));
  // Init would set 255 here, so a refused call that had already begun to reset the state would
  // show up in the byte comparison.
  a.s()->micVol = 77;
  std::vector<unsigned char> before(sizeof(Agc_t));
  std::memcpy(before.data(), a.h(), sizeof(Agc_t));
  // An empty range, a reversed one, a maximum that is too large, modes on both sides of 0 to 3,
  // and a negative minimum.
  struct {
    int32_t min, max;
    int16_t mode;
  } bad[] = {{10, 10, 1}, {20, 10, 1}, {0, 1 << 26, 1}, {0, 255, 4}, {0, 255, -1}, {-5, 255, 1}};
  for (const auto& b : bad) {
    EXPECT_EQ(-1, TavixRtcAgc_Init(a.h(), b.min, b.max, b.mode, 16000));
    EXPECT_EQ(0, std::memcmp(before.data(), a.h(), sizeof(Agc_t))) << b.min << " " << b.max;
  }
  EXPECT_EQ(-1, TavixRtcAgc_Init(nullptr, 0, 255, 1, 16000));
  EXPECT_EQ(-1, TavixRtcAgc_Create(nullptr));
}

TEST(AgcInstance, ConfigErrors) {
  Instance a;
  TavixRtcAgc_config_t c = {3, 9, 1};
  EXPECT_EQ(-1, TavixRtcAgc_set_config(a.h(), c));
  EXPECT_EQ(AGC_UNINITIALIZED_ERROR, a.s()->lastError);
  EXPECT_EQ(-1, TavixRtcAgc_get_config(a.h(), &c));
  EXPECT_EQ(AGC_UNINITIALIZED_ERROR, a.s()->lastError);
  ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 1, 16000));
  EXPECT_EQ(-1, TavixRtcAgc_get_config(a.h(), nullptr));
  EXPECT_EQ(AGC_NULL_POINTER_ERROR, a.s()->lastError);

  // 32 is one past the highest target accepted. The refusal is not atomic: gain and limiter have
  // changed by the time the target fails, while the target keeps its old 3.
  c = {32, 20, 0};
  EXPECT_EQ(-1, TavixRtcAgc_set_config(a.h(), c));
  EXPECT_EQ(AGC_BAD_PARAMETER_ERROR, a.s()->lastError);
  EXPECT_EQ(20, a.s()->compressionGaindB);  // stored before the target was checked
  EXPECT_EQ(0, a.s()->limiterEnable);
  EXPECT_EQ(3, a.s()->targetLevelDbfs);
  // Cleared so that the next check cannot pass on the error left by the previous call.
  a.s()->lastError = 0;
  c = {3, 9, 2};
  EXPECT_EQ(-1, TavixRtcAgc_set_config(a.h(), c));
  EXPECT_EQ(AGC_BAD_PARAMETER_ERROR, a.s()->lastError);
  c = {3, 200, 1};  // past the gain table's generator
  EXPECT_EQ(-1, TavixRtcAgc_set_config(a.h(), c));

  Instance f;  // fixed digital mode compresses by gain + target
  ASSERT_EQ(0, TavixRtcAgc_Init(f.h(), 0, 255, 3, 16000));
  c = {6, 12, 1};
  ASSERT_EQ(0, TavixRtcAgc_set_config(f.h(), c));
  EXPECT_EQ(18, f.s()->compressionGaindB);
  EXPECT_EQ(18, f.s()->analogTarget);
  TavixRtcAgc_config_t got;
  // The caller gets back the gain it set, 12, and not the sum of 12 + 6 = 18 held in the state.
  ASSERT_EQ(0, TavixRtcAgc_get_config(f.h(), &got));
  EXPECT_EQ(12, got.compressionGaindB);
}

TEST(AgcVirtualMic, EveryLevelUsesItsTableEntry) {
  Instance a;
  ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 2, 16000));
  for (int level = 0; level <= 255; ++level) {
    a.s()->micVol = level;
    a.s()->micRef = 40;  // the level handed in below: no reset to unity
    // 300 is small enough not to clip at the largest gain: level 255 gives 32382 in Q10, and 300 *
    // 32382 >> 10 is 9486. A clipped sample would step the level down and break the check on
    // out_level.
    std::vector<int16_t> x(160, 300);
    int32_t out_level = -1;
    ASSERT_EQ(0, TavixRtcAgc_VirtualMic(a.h(), x.data(), nullptr, 160, 40, &out_level, 0));
    // Q10 gain with unity, 1024, at level 127. Above it the curve rises 30 dB over 128 steps;
    // below it falls 20 dB over 127 steps, so level 0 gives 102 and turns 300 into 29.
    const double gain = level > 127 ? std::round(1024 * std::pow(10.0, 1.5 * (level - 127) / 128))
                                    : std::round(1024 * std::pow(10.0, -(127 - level) / 127.0));
    EXPECT_EQ(static_cast<int>(300 * gain) >> 10, x[0]) << "level " << level;
    EXPECT_EQ(level, out_level);
  }
}

TEST(AgcVirtualMic, ClippingStepsTheLevelDownThroughTheSameRule) {
  Instance a;
  ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 2, 32000));
  a.s()->micVol = 130;
  a.s()->micRef = 130;
  std::vector<int16_t> low(160, 32000), high(160, 1000);
  int32_t out_level = -1;
  ASSERT_EQ(0, TavixRtcAgc_VirtualMic(a.h(), low.data(), high.data(), 160, 130, &out_level, 0));
  // 130 -> x1.084 clips, 129 -> x1.056 clips, 128 -> x1.027 clips, 127 -> unity.
  EXPECT_EQ(32767, low[0]);
  // The level drops by one per clipped sample, not per block, so three samples are held at 32767
  // before the fourth passes at unity.
  EXPECT_EQ(32767, low[1]);
  EXPECT_EQ(32767, low[2]);
  EXPECT_EQ(32000, low[3]);
  EXPECT_EQ(127, out_level);
  // 1081 is the gain of level 129, not of 130 where the sample started.
  EXPECT_EQ((1000 * 1081) >> 10, high[0]);  // the high band takes the gain after the step
  EXPECT_EQ(1000, high[3]);

  // A level changed from outside restarts at unity.
  std::vector<int16_t> x(160, 500);
  ASSERT_EQ(0, TavixRtcAgc_VirtualMic(a.h(), x.data(), high.data(), 160, 90, &out_level, 0));
  EXPECT_EQ(127, out_level);
  EXPECT_EQ(500, x[0]);
}

TEST(AgcAddMic, DigitalSupplementAboveTheAnalogRange) {
  Instance a;
  ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 1, 16000));
  for (int k = 1; k < 32; ++k) {
    a.s()->micVol = a.s()->maxLevel;  // target entry 31
    // The index moves one entry per call toward its target, so it is preset one below k. The gain
    // is taken after the move, from entry k.
    a.s()->gainTableIdx = static_cast<uint16_t>(k - 1);
    std::vector<int16_t> x(160, 1000);
    ASSERT_EQ(0, TavixRtcAgc_AddMic(a.h(), x.data(), nullptr, 160));
    EXPECT_EQ(k, a.s()->gainTableIdx);
    // Q12 gain spread over 31 entries up to 10 dB: entry 31 is 12953, which turns 1000 into 3162.
    const int gain = static_cast<int>(std::lround(4096 * std::pow(10.0, k / 62.0)));
    EXPECT_EQ((1000 * gain) >> 12, x[0]) << k;
  }
  // A range with no room above it (maximum level equal to the maximum
  // analog) has no supplement to divide into.
  Instance b;
  // A quarter of a range of 3 is 0 in integers, so the two maxima coincide. Level 4 then lies
  // above both and would ask for a supplement.
  ASSERT_EQ(0, TavixRtcAgc_Init(b.h(), 0, 3, 1, 16000));
  ASSERT_EQ(b.s()->maxAnalog, b.s()->maxLevel);
  b.s()->micVol = 4;
  std::vector<int16_t> x(160, 1000);
  EXPECT_EQ(0, TavixRtcAgc_AddMic(b.h(), x.data(), nullptr, 160));
  EXPECT_EQ(1000, x[0]);
}

TEST(AgcAddMic, BlockSizesAndBands) {
  struct Case {
    uint32_t fs;
    int16_t samples;
    bool high;
    int result;
  } cases[] = {{8000, 80, false, 0},    {8000, 160, false, 0},  {8000, 120, false, -1},
               {16000, 160, false, 0},  {16000, 320, false, 0}, {16000, 80, false, -1},
               {32000, 160, true, 0},   {32000, 160, false, -1}, {32000, 320, true, -1},
               {48000, 160, true, 0},   {48000, 160, false, 0}};
  // At 32000 the upper band is required and a band holds 160 samples; at 48000 the upper band may
  // be left out.
  for (const Case& c : cases) {
    Instance a;
    ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 1, c.fs));
    std::vector<int16_t> low(320, 100), high(320, 100);
    EXPECT_EQ(c.result, TavixRtcAgc_AddMic(a.h(), low.data(), c.high ? high.data() : nullptr,
                                           c.samples))
        << c.fs << " " << c.samples;
    EXPECT_EQ(-1, TavixRtcAgc_AddMic(a.h(), nullptr, high.data(), 160));
  }
}

TEST(AgcProcess, BlockSizesAndBands) {
  struct Case {
    uint32_t fs;
    int16_t samples;
    bool high;
    int result;
  } cases[] = {{8000, 80, false, 0},   {8000, 160, false, 0}, {16000, 320, false, 0},
               {16000, 240, false, -1}, {32000, 320, true, 0}, {32000, 160, false, -1},
               {48000, 160, false, 0}, {44100, 441, false, -1}};
  for (const Case& c : cases) {
    Instance a;
    // Init accepts 44100 as well; that rate is refused only later, by Process and AddFarend.
    ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 1, c.fs));
    // The upper input and output start with different values, so a 7 in out_high shows that
    // Process wrote the band.
    std::vector<int16_t> low(480, 100), high(480, 7), out(480), out_high(480, 3);
    int32_t level = 0;
    // Preset to a nonzero value so that the 0 checked below must have been written by Process.
    uint8_t warning = 9;
    EXPECT_EQ(c.result, TavixRtcAgc_Process(a.h(), low.data(), c.high ? high.data() : nullptr,
                                            c.samples, out.data(),
                                            c.high ? out_high.data() : nullptr, 128, &level, 0,
                                            0, 0, &warning, 0))
        << c.fs << " " << c.samples;
    if (c.result == 0) {
      EXPECT_EQ(0, warning);
      if (c.high) {
        EXPECT_EQ(7, out_high[0]);
      }
    }
    std::vector<int16_t> far(320, 50);
    EXPECT_EQ(c.fs == 44100 ? -1 : 0, TavixRtcAgc_AddFarend(a.h(), far.data(), 160));
    EXPECT_EQ(-1, TavixRtcAgc_AddFarend(a.h(), far.data(), 100));
  }
}

// Runs one 10 ms block through AddMic and Process in mode 1; returns the
// proposed level.
int32_t Block(Instance& a, std::vector<int16_t>& x, int32_t level, uint8_t* warning = nullptr) {
  uint8_t w = 0;
  int32_t out_level = -1;
  // AddMic must come first, as it may scale the samples that Process then reads. Both work in
  // place, so callers build a fresh block for each call.
  EXPECT_EQ(0, TavixRtcAgc_AddMic(a.h(), x.data(), nullptr, static_cast<int16_t>(x.size())));
  EXPECT_EQ(0, TavixRtcAgc_Process(a.h(), x.data(), nullptr, static_cast<int16_t>(x.size()),
                                   x.data(), nullptr, level, &out_level, 0, 0, 0, &w, 0));
  if (warning) *warning = w;
  return out_level;
}

TEST(AgcAnalog, SaturatedBlocksLowerTheLevel) {
  Instance a;
  ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 1, 16000));
  int32_t level = 200;
  for (int b = 0; b < 20; ++b) {
    std::vector<int16_t> x(160);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 8) % 2 ? 32767 : -32767;
    const int32_t next = Block(a, x, level);
    // The first change decides the test. The drop must be at least 2, after which the too-high
    // time restarts at -100 and the upper limit returns to its start value.
    if (next != level) {
      EXPECT_LE(next, level - 2);
      EXPECT_EQ(-100, a.s()->msTooHigh);
      EXPECT_EQ(a.s()->startUpperLimit, a.s()->upperLimit);
      return;
    }
  }
  FAIL() << "full-scale blocks never lowered the level";
}

// The state of an instance that heard speech well below the target for the
// whole outer time: the next speech subframe raises the level.
void ArmRaise(Agc_t* s) {
  s->firstCall = 1;
  s->activeSpeech = 252;
  // Far below the lowest limit, 4244080 for a range of 0 to 255.
  s->Rxx160_LPw32 = 1000;
  s->Rxx160w32 = 1000;
  // The waiting time is set as already served, so a single call is enough.
  s->msTooLow = s->msecSpeechOuterChange;
  std::memset(s->env, 0, sizeof(s->env));
  std::memset(s->Rxx16w32_array, 0, sizeof(s->Rxx16w32_array));
  for (int32_t& e : s->Rxx16_vectorw32) e = 0;
}

TEST(AgcAnalog, LargeStepsUpAreFiveAtATime) {
  Instance a;
  ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 1, 16000));
  ArmRaise(a.s());
  a.s()->micVol = 190;
  int32_t out_level = -1;
  uint8_t warning = 0;
  ASSERT_EQ(0, TavixRtcAgc_ProcessAnalog(a.h(), 190, &out_level, 2048, 0, &warning));
  EXPECT_EQ(195, out_level);  // the curve proposes 201
  // Echo on: no rise at all.
  ArmRaise(a.s());
  // Armed again beforehand, so an unchanged level is due to the echo flag and not to spent
  // counters.
  ASSERT_EQ(0, TavixRtcAgc_ProcessAnalog(a.h(), 195, &out_level, 2048, 1, &warning));
  EXPECT_EQ(195, out_level);
  // Levels outside the analog range are refused.
  EXPECT_EQ(-1, TavixRtcAgc_ProcessAnalog(a.h(), 256, &out_level, 0, 0, &warning));
  EXPECT_EQ(-1, TavixRtcAgc_ProcessAnalog(a.h(), -1, &out_level, 0, 0, &warning));
}

TEST(AgcAnalog, HalfASecondOfZerosRaisesALowLevelAndHoldsIncreasesOff) {
  Instance a;
  ASSERT_EQ(0, TavixRtcAgc_Init(a.h(), 0, 255, 1, 16000));
  int32_t level = 100;
  int blocks = 0;
  while (level == 100 && blocks < 100) {
    std::vector<int16_t> x(160, 0);
    level = Block(a, x, level);
    ++blocks;
  }
  // Blocks last 10 ms: 50 of them make exactly 500 ms, which is not yet enough, and the 51st
  // passes it.
  EXPECT_EQ(51, blocks);  // more than 500 ms
  // A factor of about 1.1 in Q10: 112600 >> 10 is 109.
  EXPECT_EQ((100 * 1126) >> 10, level);
  EXPECT_EQ(kAgcMuteGuardMs, a.s()->muteGuardMs);
  // While the guard runs, a level the curve would raise stays.
  const int32_t held = level;
  for (int b = 0; b < 10; ++b) {
    std::vector<int16_t> x(160, 0);
    level = Block(a, x, level);
  }
  ArmRaise(a.s());
  int32_t out_level = -1;
  uint8_t warning = 0;
  ASSERT_EQ(0, TavixRtcAgc_ProcessAnalog(a.h(), level, &out_level, 2048, 0, &warning));
  EXPECT_EQ(held, out_level);
  // Once it has run out (8 s), the same state raises it.
  a.s()->muteGuardMs = 0;
  ArmRaise(a.s());
  ASSERT_EQ(0, TavixRtcAgc_ProcessAnalog(a.h(), held, &out_level, 2048, 0, &warning));
  EXPECT_GT(out_level, held);

  // Not above the zero-control maximum.
  Instance b;
  ASSERT_EQ(0, TavixRtcAgc_Init(b.h(), 0, 255, 1, 16000));
  // Below the 109 that the step would reach, so the cap decides the result.
  b.s()->zeroCtrlMax = 102;
  level = 100;
  for (int i = 0; i < 60; ++i) {
    std::vector<int16_t> x(160, 0);
    level = Block(b, x, level);
  }
  EXPECT_EQ(102, level);
}

TEST(AgcAnalog, ExpCurveSegments) {
  const struct {
    int16_t v;
    int16_t index;
  } cases[] = {{0, 0},    {1311, 0}, {1312, 1}, {2621, 1}, {2622, 2}, {3933, 3}, {5243, 3},
               {5244, 4}, {6555, 5}, {7864, 5}, {7865, 6}, {12124, 6}, {12125, 7}, {16384, 7}};
  // Neighbouring inputs pin the segment edges: 1311 is still in segment 0 and 1312 is already in
  // 1.
  for (const auto& c : cases) EXPECT_EQ(c.index, TavixRtcAgc_ExpCurve(c.v)) << c.v;
}

TEST(AgcInstance, SeededCallsAtEveryRateModeAndRange) {
  // The fixed seed makes a failure repeatable. An added or removed draw changes the inputs of
  // whatever follows it.
  std::mt19937 rng(107);
  const uint32_t rates[4] = {8000, 16000, 32000, 48000};
  for (int trial = 0; trial < 60; ++trial) {
    Instance a;
    const uint32_t fs = rates[rng() % 4];
    const int16_t mode = static_cast<int16_t>(rng() % 4);
    int32_t min = static_cast<int32_t>(rng() % 100);
    int32_t max = min + 1 + static_cast<int32_t>(rng() % 65535);
    if (TavixRtcAgc_Init(a.h(), min, max, mode, fs) != 0) continue;
    // Mirrors what Init does in mode 2, so that the start level and the bounds below use the range
    // in force.
    if (mode == 2) {
      min = 0;
      max = 255;
    }
    // Targets 0 to 31 and gains 0 to 90, all of which set_config must accept.
    TavixRtcAgc_config_t c = {static_cast<int16_t>(rng() % 32), static_cast<int16_t>(rng() % 91),
                              static_cast<uint8_t>(rng() % 2)};
    ASSERT_EQ(0, TavixRtcAgc_set_config(a.h(), c));
    const int16_t n = fs == 8000 ? 80 : 160;
    int32_t level = min + static_cast<int32_t>(rng() % static_cast<uint32_t>(max - min + 1));
    for (int b = 0; b < 100; ++b) {
      std::vector<int16_t> low(n), high(n);
      const int kind = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) {
        switch (kind) {
          case 0: low[i] = 0; break;
          case 1: low[i] = 30000; break;
          case 2: low[i] = (i / 4) % 2 ? 32767 : -32768; break;
          case 3: low[i] = static_cast<int16_t>(i % 50 == 0 ? 32767 : 0); break;
          default: low[i] = static_cast<int16_t>(rng()); break;
        }
        high[i] = static_cast<int16_t>(rng());
      }
      // The upper band is mandatory at 32000 and optional at 48000, where a draw decides for each
      // block.
      int16_t* hp = (fs == 32000 || (fs == 48000 && rng() % 2)) ? high.data() : nullptr;
      ASSERT_EQ(0, TavixRtcAgc_AddFarend(a.h(), high.data(), n));
      int32_t vlevel = level;
      if (mode == 2) {
        ASSERT_EQ(0, TavixRtcAgc_VirtualMic(a.h(), low.data(), hp, n, level, &vlevel, 0));
      } else {
        ASSERT_EQ(0, TavixRtcAgc_AddMic(a.h(), low.data(), hp, n));
      }
      int32_t out_level = -1;
      uint8_t warning = 0;
      ASSERT_EQ(0, TavixRtcAgc_Process(a.h(), low.data(), hp, n, low.data(), hp, vlevel,
                                       &out_level, 0, 0, static_cast<int16_t>(rng() % 2),
                                       &warning, 0));
      // The state may hold a level above the analog maximum, but the one reported must stay in
      // range, since it is the next block's input.
      ASSERT_GE(out_level, min);
      ASSERT_LE(out_level, max);
      // In mode 2 the outside level stays fixed. Feeding the virtual level back would look like a
      // change from outside and reset VirtualMic to unity.
      if (mode != 2) level = out_level;
    }
  }
}

}  // namespace
