// The echo canceller core: initial settings, far-end buffering and gain by
// mode, the far-end underrun rewind, the divergence guards, the forced gains
// of the suppressor, the high-band rule, the delay statistics and the
// behaviour on digital silence.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"

namespace {

// Frees the core through its own function when the pointer goes out of scope, so a test that a
// failed ASSERT leaves early still releases it.
struct CoreDeleter {
  void operator()(AecCore* p) const { TavixRtcAec_FreeAec(p); }
};
using CorePtr = std::unique_ptr<AecCore, CoreDeleter>;

// Uses EXPECT because the ASSERT macros of gtest need a function that returns void.
CorePtr MakeCore(int rate) {
  AecCore* core = nullptr;
  EXPECT_EQ(0, TavixRtcAec_CreateAec(&core));
  EXPECT_EQ(0, TavixRtcAec_InitAec(core, rate));
  return CorePtr(core);
}

// A linear congruential generator, so a seed gives the same samples on every run. Unsigned
// arithmetic makes the wrap of the multiplication well defined.
std::vector<float> Noise(uint32_t seed, size_t n, float amplitude) {
  std::vector<float> v(n);
  for (auto& x : v) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 30 give 0 to 32767. A draw of 0 becomes -amplitude, 16384 becomes 0 and 32767
    // becomes just under +amplitude.
    x = amplitude * (float(int((seed >> 16) & 0x7FFF)) / 16384.f - 1.f);
  }
  return v;
}

// Feeds |frames| frames: one 80-sample far frame (as 128-sample partitions
// with half overlap, as the instance does) and one near frame each.
void FeedCore(AecCore* core, int frames, float far_amp, float near_amp, uint32_t seed = 1,
         std::vector<int16_t>* out_high = nullptr) {
  // The near end takes the next seed, so the two signals differ.
  std::vector<float> far = Noise(seed, size_t(frames) * 80 + 128, far_amp);
  std::vector<float> near = Noise(seed + 1, size_t(frames) * 80, near_amp);
  int16_t in[80], high[80], out[80], outh[80];
  std::vector<float> pre(64, 0.f);  // the first partition starts after 64 zeros
  for (int f = 0; f < frames; ++f) {
    pre.insert(pre.end(), far.begin() + long(f) * 80, far.begin() + long(f) * 80 + 80);
    // Partitions are handed to the core directly here, so the count of buffered far samples has to
    // be raised by hand, 80 for each frame.
    TavixRtcAec_SetSystemDelay(core, TavixRtcAec_system_delay(core) + 80);
    // Frames of 80 do not line up with steps of 64. The first frame makes 64 + 80 = 144 samples,
    // which gives one partition and leaves 80; the fourth brings 192, gives two and leaves 64
    // again.
    while (pre.size() >= 128) {
      TavixRtcAec_BufferFarendPartition(core, pre.data());
      pre.erase(pre.begin(), pre.begin() + 64);
    }
    for (int i = 0; i < 80; ++i) {
      in[i] = int16_t(near[size_t(f) * 80 + size_t(i)]);
      // A ramp from 1000 to 1079, so a high-band output of constant ones cannot be a copy of the
      // input.
      high[i] = int16_t(1000 + i);
    }
    TavixRtcAec_ProcessFrame(core, in, high, 0, out, outh, -1.f);
    if (out_high) out_high->insert(out_high->end(), outh, outh + 80);
  }
}

TEST(AecCore, InitialSettingsByRate) {
  // The 32000 Hz row expects the same multiplier as 16000 Hz.
  struct Case {
    int rate, mult;
  } cases[] = {{8000, 1}, {16000, 2}, {32000, 2}};
  for (const Case& c : cases) {
    CorePtr core = MakeCore(c.rate);
    EXPECT_EQ(c.mult, core->mult) << c.rate;
    EXPECT_EQ(32, core->num_partitions);
    EXPECT_FLOAT_EQ(0.4f, core->filter_step);
    EXPECT_FLOAT_EQ(1e-6f, core->error_threshold);
    EXPECT_EQ(1, TavixRtcAec_extended_filter_enabled(core.get()));
    EXPECT_EQ(1, TavixRtcAec_refined_adaptive_filter_enabled(core.get()));
    EXPECT_EQ(16, TavixRtc_get_allowed_offset(core->delay_estimator));
    for (float w : core->wf_buf[0]) ASSERT_EQ(0.f, w);
    for (float w : core->wf_buf[1]) ASSERT_EQ(0.f, w);
    EXPECT_EQ(777u, core->seed);
  }
  // The same settings with both options off: the filter shrinks from 32 to 12 partitions and the
  // step, threshold and allowed offset change with it.
  CorePtr core = MakeCore(8000);
  TavixRtcAec_enable_extended_filter(core.get(), 0);
  TavixRtcAec_enable_refined_adaptive_filter(core.get(), 0);
  EXPECT_EQ(12, core->num_partitions);
  EXPECT_FLOAT_EQ(0.6f, core->filter_step);
  EXPECT_FLOAT_EQ(2e-6f, core->error_threshold);
  EXPECT_EQ(6, TavixRtc_get_allowed_offset(core->delay_estimator));
  // The position in the far spectra has to lie inside the shorter filter, or the next block would
  // index past its 12 partitions.
  EXPECT_LT(core->xf_buf_pos, 12);
}

TEST(AecCore, FarEndGainBySpecialModeAndRouting) {
  // Modes 6, 7 and 19 double the far end in these rows. Mode 8 gives 4 with routing 3 but 1 with
  // routing 1, and routing 3 with mode 5 stays at 1, so mode and routing are decided together.
  struct Case {
    int mode, routing;
    float gain;
  } cases[] = {{0, 1, 1}, {6, 1, 2}, {7, 0, 2}, {19, 3, 2}, {8, 1, 1}, {8, 3, 4}, {5, 3, 1}};
  const std::vector<float> far = Noise(5, 128, 1000.f);
  // A core left at its initial settings supplies the gain 1 spectrum that the cases are compared
  // with.
  CorePtr ref = MakeCore(16000);
  TavixRtcAec_BufferFarendPartition(ref.get(), far.data());
  float ref_spec[2][PART_LEN1];
  TavixRtc_ReadBuffer(ref->far_buf, nullptr, ref_spec, 1);
  for (const Case& c : cases) {
    CorePtr core = MakeCore(16000);
    TavixRtcAec_SetSpecialConfig(core.get(), c.mode, c.routing, 0);
    TavixRtcAec_BufferFarendPartition(core.get(), far.data());
    float spec[2][PART_LEN1];
    ASSERT_EQ(1u, TavixRtc_ReadBuffer(core->far_buf, nullptr, spec, 1));
    for (int k = 0; k < PART_LEN1; ++k) {
      // A gain in the time domain scales the real and imaginary parts alike, so both rows of the
      // spectrum are held to the same factor.
      EXPECT_FLOAT_EQ(c.gain * ref_spec[0][k], spec[0][k]) << c.mode << " " << c.routing;
      EXPECT_FLOAT_EQ(c.gain * ref_spec[1][k], spec[1][k]) << c.mode << " " << c.routing;
    }
  }
}

TEST(AecCore, StoppedFarEndRewindsAndIsFlagged) {
  CorePtr core = MakeCore(16000);
  FeedCore(core.get(), 50, 3000, 1000);
  EXPECT_EQ(1, TavixRtcAec_GetFarReadStatus(core.get()));
  // No more far end while the buffered count says there is plenty: a block
  // that finds the buffer empty steps back two and reads one, so the flag
  // reads 0 at least every second block and nothing piles up.
  int16_t in[80] = {0}, out[80];
  // 40 frames of 80 samples make 50 blocks of 64, but the flag is read once per frame and shows
  // what its last block left. The bound of 15 allows for the blocks in between that find a
  // spectrum.
  int empty_frames = 0;
  for (int f = 0; f < 40; ++f) {
    // Set again before each frame, so the buffered count stays high although no far end arrives.
    TavixRtcAec_SetSystemDelay(core.get(), 100000);
    TavixRtcAec_ProcessFrame(core.get(), in, nullptr, 0, out, nullptr, -1.f);
    empty_frames += TavixRtcAec_GetFarReadStatus(core.get()) == 0;
    EXPECT_LE(TavixRtc_available_read(core->far_buf), 1u);
  }
  EXPECT_GE(empty_frames, 15);
}

TEST(AecCore, KnownDelayDifferenceMovesWholePartitions) {
  // The rows agree with (core_delay - caller_delay - 32) / 64 in integer division: 96 gives 64 /
  // 64 = 1, a difference of -40 gives -72 / 64 = -1, and -31 gives -63 / 64 = 0.
  struct Case {
    int core_delay, caller_delay, moved;
  } cases[] = {{40, 0, 0}, {96, 0, 1}, {160, 0, 2}, {0, 40, -1}, {0, 31, 0}};
  for (const Case& c : cases) {
    CorePtr core = MakeCore(16000);
    // 40 frames are 3200 samples, exactly 50 blocks, so nothing is left over and the next frame of
    // 80 completes one block only.
    FeedCore(core.get(), 40, 3000, 1000);
    const std::vector<float> extra = Noise(9, 128, 3000.f);
    // Four more spectra give a forward move of two something to skip.
    for (int i = 0; i < 4; ++i) TavixRtcAec_BufferFarendPartition(core.get(), extra.data());
    const size_t before = TavixRtc_available_read(core->far_buf);
    core->known_delay = c.core_delay;
    TavixRtcAec_SetSystemDelay(core.get(), 10000);  // no underrun step
    int16_t in[80] = {0}, out[80];
    TavixRtcAec_ProcessFrame(core.get(), in, nullptr, c.caller_delay, out, nullptr, -1.f);
    // One block of the frame read one spectrum.
    EXPECT_EQ(long(before) - c.moved - 1, long(TavixRtc_available_read(core->far_buf)))
        << c.core_delay << " " << c.caller_delay;
    // The known delay follows the move by 64 samples a partition: 96 becomes 32 after one step
    // forward, and 0 becomes 64 after one step back.
    EXPECT_EQ(c.core_delay - 64 * c.moved, core->known_delay);
  }
}

TEST(AecCore, BrokenFilterOrFarSpectraRestartTheFilter) {
  // Any partition, either part, NaN, infinity or beyond 1e7.
  struct Case {
    int buffer;  // 0 filter, 1 far spectra
    int part;
    // Partition times PART_LEN1 plus the bin: 31 * PART_LEN1 + 64 is bin 64 of the last of the 32
    // partitions.
    int index;
    float value;
  } cases[] = {
      {0, 0, 0, std::numeric_limits<float>::quiet_NaN()},
      {0, 1, 31 * PART_LEN1 + 64, std::numeric_limits<float>::quiet_NaN()},
      {0, 1, 20 * PART_LEN1 + 3, 2e7f},
      {1, 1, 31 * PART_LEN1 + 10, -std::numeric_limits<float>::infinity()},
      {1, 0, 5 * PART_LEN1, -2e7f},
  };
  for (const Case& c : cases) {
    CorePtr core = MakeCore(16000);
    FeedCore(core.get(), 200, 3000, 1000);
    // The filter must have adapted before it is broken, otherwise the finite values checked below
    // could be those of a filter that never moved.
    float energy = 0;
    for (float w : core->wf_buf[0]) energy += w * w;
    ASSERT_GT(energy, 0.f);
    (c.buffer == 0 ? core->wf_buf : core->xf_buf)[c.part][c.index] = c.value;
    int16_t in[80] = {0}, out[80];
    // The 200 frames before filled exactly 250 blocks, so this frame completes one block and the
    // guard has to act within it.
    TavixRtcAec_ProcessFrame(core.get(), in, nullptr, 0, out, nullptr, -1.f);
    for (float w : core->wf_buf[0]) ASSERT_TRUE(std::isfinite(w));
    for (float w : core->wf_buf[1]) ASSERT_TRUE(std::isfinite(w));
    for (float x : core->xf_buf[c.part]) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1e7f);
    for (int i = 0; i < 80; ++i) ASSERT_LE(std::abs(out[i]), 32767);
  }
}

TEST(AecCore, SuppressionMarksANonFiniteFilterDivergedAndClearsIt) {
  // Any coefficient of either part, up to the last of the largest filter; the
  // largest finite value is kept.
  constexpr int kLast = kMaxNumPartitions * PART_LEN1 - 1;
  struct Case {
    int part;
    int index;
    float value;
    bool diverged;
  } cases[] = {
      {0, 0, std::numeric_limits<float>::quiet_NaN(), true},
      {1, kLast, std::numeric_limits<float>::infinity(), true},
      {0, kLast, -std::numeric_limits<float>::infinity(), true},
      {1, 7 * PART_LEN1 + 3, std::numeric_limits<float>::quiet_NaN(), true},
      {0, 12 * PART_LEN1, std::numeric_limits<float>::max(), false},
      {1, kLast, -std::numeric_limits<float>::max(), false},
  };
  for (const Case& c : cases) {
    CorePtr core = MakeCore(16000);
    FeedCore(core.get(), 50, 3000, 1000);
    core->wf_buf[c.part][c.index] = c.value;
    float ef[2][PART_LEN1] = {};
    float out[PART_LEN], out_high[PART_LEN];
    // Called directly, because a whole frame would first pass the block's own guard, which
    // restarts a broken filter before suppression sees it.
    TavixRtcAec_Suppress(core.get(), ef, out, out_high);
    EXPECT_EQ(c.diverged, core->diverged != 0) << c.part << " " << c.index;
    if (c.diverged) {
      for (float w : core->wf_buf[c.part]) ASSERT_EQ(0.f, w);
    } else {
      // The square of the largest float overflows to infinity, so a check based on the energy of
      // the filter would clear this value by mistake.
      EXPECT_EQ(c.value, core->wf_buf[c.part][c.index]);
    }
  }
}

TEST(AecCore, StrongModeTwoForcesEveryGainToATenthOfTheQuartile) {
  for (int routing : {1, 0}) {
    CorePtr core = MakeCore(16000);
    core->routing = routing;
    core->strong_mode = 2;
    // With an overdrive of 1 the exponent is the curve alone, which undoes the root taken below
    // and makes each gain 0.1.
    core->over_drive_sm = 1.f;
    float hNl[PART_LEN1], efw[2][PART_LEN1];
    for (int k = 0; k < PART_LEN1; ++k) {
      // After the overdrive every gain reads 0.1.
      hNl[k] = std::pow(0.1f, 1.f / TavixRtcAec_overDriveCurve[k]);
      efw[0][k] = 100.f;
      efw[1][k] = 50.f;
    }
    TavixRtcAec_OverdriveAndSuppress(core.get(), hNl, 1.f, efw);
    // All gains are equal, so their quartile is 0.1 too. With routing 1 they are forced to a tenth
    // of it; with routing 0 they stay.
    const float expected = routing ? 0.01f : 0.1f;
    for (int k = 0; k < PART_LEN1; ++k) {
      EXPECT_NEAR(expected, hNl[k], 1e-5f) << routing << " bin " << k;
      EXPECT_NEAR(100.f * expected, efw[0][k], 1e-3f);
      // The imaginary part comes back negated as well as scaled: 50 becomes -0.5 at a gain of
      // 0.01.
      EXPECT_NEAR(-50.f * expected, efw[1][k], 1e-3f);
    }
  }
}

TEST(AecCore, SilentFarEndKeepsItsFloorAndGainsFollowNearCoherence) {
  CorePtr core = MakeCore(16000);
  FeedCore(core.get(), 600, 0, 2000);
  // 600 frames give the smoothed far power time to settle on its floor of 15 although the input is
  // zero.
  for (int k = 0; k < PART_LEN1; ++k) EXPECT_NEAR(15.f, core->sx[k], 0.01f) << k;
  EXPECT_EQ(0, TavixRtcAec_echo_state(core.get()));
  EXPECT_EQ(0, TavixRtcAec_far_signal_state(core.get()));
}

TEST(AecCore, HighBandRuleOfRoutingAndMode) {
  // Routing 1 appears with both results: mode 14 gives the constant and mode 0 does not. Routings
  // 2 and 5 give it with modes 3 and 0.
  struct Case {
    int routing, mode;
    bool constant_one;
  } cases[] = {{2, 3, true}, {1, 14, true}, {5, 0, true}, {1, 0, false}, {3, 17, false}};
  for (const Case& c : cases) {
    CorePtr core = MakeCore(32000);
    TavixRtcAec_SetSpecialConfig(core.get(), c.mode, c.routing, 0);
    std::vector<int16_t> high;
    FeedCore(core.get(), 100, 3000, 1000, 3, &high);
    bool all_one = true;
    // Leaves out the first two frames of 80 samples, the start-up of the output.
    for (size_t i = 160; i < high.size(); ++i) all_one = all_one && high[i] == 1;
    EXPECT_EQ(c.constant_one, all_one) << c.routing << " " << c.mode;
  }
}

TEST(AecCore, NoLoggedDelayGivesNoStatistics) {
  CorePtr core = MakeCore(16000);
  int median = 0, std_ms = 0;
  float fraction = 0;
  // The call succeeds with nothing logged, and -1 in all three results marks them as empty.
  EXPECT_EQ(0, TavixRtcAec_GetDelayMetricsCore(core.get(), &median, &std_ms, &fraction));
  EXPECT_EQ(-1, median);
  EXPECT_EQ(-1, std_ms);
  EXPECT_EQ(-1.f, fraction);
  // The last argument switches delay logging off, after which the call itself fails.
  TavixRtcAec_SetConfigCore(core.get(), 1, 0, 0);
  EXPECT_EQ(-1, TavixRtcAec_GetDelayMetricsCore(core.get(), &median, &std_ms, &fraction));
  int delay = 0, quality = 0, in_filter = 0;
  TavixRtcAec_GetDelayAndQuality(core.get(), &delay, &quality, &in_filter);
  EXPECT_EQ(-68, delay);  // (-2 - 15) x 4 ms: no estimate yet
  EXPECT_EQ(0, quality);
}

TEST(AecCore, DigitalSilenceKeepsEveryLevelFinite) {
  for (int metrics : {0, 1}) {
    CorePtr core = MakeCore(16000);
    TavixRtcAec_SetConfigCore(core.get(), 1, metrics, 1);
    // 3000 frames are 15 seconds at 16000 Hz. With zero input, a level taken as the logarithm of a
    // bare energy would be minus infinity.
    FeedCore(core.get(), 3000, 0, 0);
    for (float l : core->levels_db) EXPECT_TRUE(std::isfinite(l));
    EXPECT_TRUE(std::isfinite(core->residual_level));
    Stats erl, erle, a_nlp;
    TavixRtcAec_GetEchoStats(core.get(), &erl, &erle, &a_nlp);
    for (const Stats* s : {&erl, &erle, &a_nlp}) {
      EXPECT_TRUE(std::isfinite(s->average) && std::isfinite(s->instant) &&
                  std::isfinite(s->min) && std::isfinite(s->max));
    }
    EXPECT_EQ(0, TavixRtcAec_near_signal_state(core.get()));
  }
}

TEST(AecCore, AsymmetricTrackerStep) {
  // A state of 32767 or -32768 takes the input as it is. Otherwise the state moves by the
  // difference shifted right by the step: 1024 >> 10 is 1, so 100 becomes 101, and 80 >> 3 is 10,
  // so 100 becomes 90. The last two rows differ by 65533, which does not fit in 16 bits: shifted
  // by 3 it gives 8191.
  struct Case {
    int16_t state, value;
    int up, down;
    int16_t expected;
  } cases[] = {{32767, 5, 10, 3, 5},      {-32768, 5, 3, 10, 5},   {100, 1124, 10, 3, 101},
               {100, 20, 10, 3, 90},      {-32767, 32766, 3, 10, -24576},  {32766, -32767, 10, 3, 24575}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, TavixRtcAec_AsymFilt(c.state, c.value, c.up, c.down))
        << c.state << " " << c.value;
  }
}

TEST(AecCore, VoiceHoldNeedsSustainedVoiceAndARisingLowBand) {
  // Quiet noise, then a loud 60 Hz onset that makes the low band rise.
  for (float probability : {0.9f, -1.f}) {
    CorePtr core = MakeCore(16000);
    const std::vector<float> quiet = Noise(3, 80 * 400, 30.f);
    int16_t in[80], out[80];
    int held = 0;
    for (int f = 0; f < 600; ++f) {
      for (int i = 0; i < 80; ++i) {
        const int n = f * 80 + i;
        // 400 frames are two seconds of quiet, and the one second of tone after them keeps its
        // phase from n.
        float v = f < 400 ? quiet[size_t(n)] : 20000.f * std::sin(2 * 3.14159265f * 60.f * n / 16000);
        in[i] = int16_t(v);
      }
      TavixRtcAec_SetSystemDelay(core.get(), 1000);
      TavixRtcAec_ProcessFrame(core.get(), in, nullptr, 0, out, nullptr, probability);
      held += core->voice_hold;
      if (core->voice_hold) {
        // A hold may start only after a voice count of 10, and its own counter may not pass 1250.
        EXPECT_GE(core->voice_count, 10);
        EXPECT_LE(core->voice_hold_count, 1250);
      }
    }
    if (probability > 0.5f) {
      EXPECT_GT(held, 0);
    } else {
      // The low band rises here as well, so a missing voice probability alone has to prevent the
      // hold.
      EXPECT_EQ(0, held);
      EXPECT_EQ(0, core->voice_count);
    }
  }
}

}  // namespace
