// The echo canceller instance: interface rules, far-end partitioning, the
// reported-delay clamp, skew estimation, the automatic delay correction's
// rules and the cancellation achieved in the simulated room.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec/aec_resampler.h"
#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aec/echo_cancellation_internal.h"
#include "modules/audio_processing/tests/echo_room.h"

namespace {

using kolvane::test::EchoRoom;
using kolvane::test::MakeEchoRoom;
using kolvane::test::RoomSpec;

// The interface hands out an untyped pointer, so the deleter passes it back to the matching free
// function.
struct AecDeleter {
  void operator()(void* p) const { TavixRtcAec_Free(p); }
};
using AecPtr = std::unique_ptr<void, AecDeleter>;

AecPtr MakeAec(int rate, int device_rate = 48000) {
  void* p = nullptr;
  EXPECT_EQ(0, TavixRtcAec_Create(&p));
  EXPECT_EQ(0, TavixRtcAec_Init(p, rate, device_rate));
  return AecPtr(p);
}

// Opens the handle as the internal struct, so that tests can read and set fields that the
// interface does not offer.
Aec* Inst(const AecPtr& p) { return static_cast<Aec*>(p.get()); }

// Runs the room through one instance at 8 or 16 kHz (the low band only);
// returns the output.
std::vector<int16_t> RunRoom(void* aec, const EchoRoom& room, int reported_delay_ms,
                             float voice_probability = -1) {
  // Samples in 10 ms: 80 at 8000 Hz and 160 at 16000 Hz.
  const int n = room.spec.rate / 100;
  std::vector<int16_t> out(room.mic.size());
  // Runs whole frames only. A shorter rest at the end is not processed and stays zero in the
  // output.
  for (size_t at = 0; at + size_t(n) <= room.mic.size(); at += size_t(n)) {
    // The far frame goes in before the near frame of the same time, so the canceller holds the
    // reference when it meets the echo.
    EXPECT_EQ(0, TavixRtcAec_BufferFarend(aec, &room.far[at], int16_t(n)));
    EXPECT_EQ(0, TavixRtcAec_Process(aec, &room.mic[at], nullptr, &out[at], nullptr, int16_t(n),
                                     int16_t(reported_delay_ms), 0, voice_probability));
  }
  return out;
}

TEST(AecInstance, InitRates) {
  void* p = nullptr;
  ASSERT_EQ(0, TavixRtcAec_Create(&p));
  // Takes ownership before the first Init, so the instance is freed whichever check fails.
  AecPtr aec(p);
  // Init returns the error code itself, while the other calls here return -1 and leave the code to
  // be fetched.
  EXPECT_EQ(AEC_BAD_PARAMETER_ERROR, TavixRtcAec_Init(p, 44100, 48000));
  EXPECT_EQ(AEC_BAD_PARAMETER_ERROR, TavixRtcAec_get_error_code(p));
  EXPECT_EQ(AEC_BAD_PARAMETER_ERROR, TavixRtcAec_Init(p, 16000, 0));
  EXPECT_EQ(AEC_BAD_PARAMETER_ERROR, TavixRtcAec_Init(p, 16000, 96001));
  int16_t block[160] = {0};
  // A refused Init leaves the instance uninitialised, so even a valid block is turned away.
  EXPECT_EQ(-1, TavixRtcAec_BufferFarend(p, block, 160));
  EXPECT_EQ(AEC_UNINITIALIZED_ERROR, TavixRtcAec_get_error_code(p));
  // 48000 Hz is run as 32000 Hz, with bands at 16000 Hz. 96000 is the highest device rate
  // accepted, one below the value refused above.
  ASSERT_EQ(0, TavixRtcAec_Init(p, 48000, 96000));
  EXPECT_EQ(32000, Inst(aec)->sample_rate);
  EXPECT_EQ(16000, Inst(aec)->split_rate);
  EXPECT_EQ(2, Inst(aec)->rate_factor);
  EXPECT_EQ(32000, Inst(aec)->core->sample_rate);
  EXPECT_EQ(-1, TavixRtcAec_Init(nullptr, 16000, 48000));
  EXPECT_EQ(-1, TavixRtcAec_Create(nullptr));
}

TEST(AecInstance, ArgumentChecks) {
  AecPtr aec = MakeAec(32000);
  int16_t block[160] = {0}, out[160];
  EXPECT_EQ(-1, TavixRtcAec_BufferFarend(aec.get(), nullptr, 160));
  EXPECT_EQ(AEC_NULL_POINTER_ERROR, TavixRtcAec_get_error_code(aec.get()));
  // The pointer is valid here, so the error can only come from the length of 120.
  EXPECT_EQ(-1, TavixRtcAec_BufferFarend(aec.get(), block, 120));
  EXPECT_EQ(AEC_BAD_PARAMETER_ERROR, TavixRtcAec_get_error_code(aec.get()));
  // 32 kHz needs the high band.
  EXPECT_EQ(-1, TavixRtcAec_Process(aec.get(), block, nullptr, out, out, 160, 50, 0, -1));
  EXPECT_EQ(AEC_NULL_POINTER_ERROR, TavixRtcAec_get_error_code(aec.get()));
  EXPECT_EQ(-1, TavixRtcAec_Process(aec.get(), block, block, out, out, 100, 50, 0, -1));
  EXPECT_EQ(AEC_BAD_PARAMETER_ERROR, TavixRtcAec_get_error_code(aec.get()));
  int status = 0;
  EXPECT_EQ(-1, TavixRtcAec_get_echo_status(aec.get(), nullptr));
  EXPECT_EQ(AEC_NULL_POINTER_ERROR, TavixRtcAec_get_error_code(aec.get()));
  // Before a block has been processed the query succeeds and reads 0.
  EXPECT_EQ(0, TavixRtcAec_get_near_signal_status(aec.get(), &status));
  EXPECT_EQ(0, status);
  int median, std_ms;
  EXPECT_EQ(-1, TavixRtcAec_GetDelayMetrics(aec.get(), &median, &std_ms, nullptr));
  EXPECT_EQ(AEC_NULL_POINTER_ERROR, TavixRtcAec_get_error_code(aec.get()));
  // Without a handle there is no place to store an error, so each of these calls has a fixed
  // answer of its own.
  EXPECT_EQ(0, TavixRtcAec_get_report_delay(nullptr));
  EXPECT_EQ(nullptr, TavixRtcAec_aec_core(nullptr));
  EXPECT_EQ(-1, TavixRtcAec_get_error_code(nullptr));
}

TEST(AecInstance, RefusedConfigurationChangesNothing) {
  AecPtr aec = MakeAec(16000);
  AecConfig good{};
  good.nlpEnabled = 1;
  good.nlpMode = 2;
  good.metricsMode = 1;
  good.delay_logging = 1;
  ASSERT_EQ(0, TavixRtcAec_set_config(aec.get(), good));
  EXPECT_EQ(2, Inst(aec)->core->nlp_mode);
  // One field is out of range in each row. The skew mode of 1 in four of them is valid, as is the
  // automatic mode set below, so a call that stored fields while still checking others would show
  // up in the zeros expected afterwards.
  struct Case {
    int16_t skew, nlp_mode, metrics;
    int32_t logging;
  } bad[] = {{1, 3, 0, 0}, {2, 0, 0, 0}, {1, 0, 2, 0}, {1, 0, 0, 2}, {1, -1, 0, 0}};
  for (const Case& c : bad) {
    AecConfig config{};
    config.nlpEnabled = 1;
    config.skewMode = c.skew;
    config.nlpMode = c.nlp_mode;
    config.metricsMode = c.metrics;
    config.delay_logging = c.logging;
    config.autoDelayMode = 1;
    EXPECT_EQ(-1, TavixRtcAec_set_config(aec.get(), config));
    EXPECT_EQ(AEC_BAD_PARAMETER_ERROR, TavixRtcAec_get_error_code(aec.get()));
    EXPECT_EQ(0, Inst(aec)->skew_mode);
    EXPECT_EQ(0, Inst(aec)->auto_mode);
    // Mode 2 comes from the accepted configuration, so this shows that a refusal does not fall
    // back to defaults either.
    EXPECT_EQ(2, Inst(aec)->core->nlp_mode);
  }
  good.nlpEnabled = 0;  // suppression still runs, at mode 0
  ASSERT_EQ(0, TavixRtcAec_set_config(aec.get(), good));
  EXPECT_EQ(0, Inst(aec)->core->nlp_mode);
}

TEST(AecInstance, FarEndPartitionsOverlapByHalf) {
  AecPtr aec = MakeAec(16000);
  int16_t block[160];
  for (int i = 0; i < 160; ++i) block[i] = int16_t(i * 7);
  RingBuffer* spectra = Inst(aec)->core->far_buf;
  // 64 zeros + 160 samples: two 128-sample windows, 96 left.
  ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), block, 160));
  EXPECT_EQ(2u, TavixRtc_available_read(spectra));
  EXPECT_EQ(96u, TavixRtc_available_read(Inst(aec)->far_pre_buf));
  // The 96 samples left and 160 new ones make 256, enough for three more windows at steps of 64,
  // with 64 left.
  ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), block, 160));
  EXPECT_EQ(5u, TavixRtc_available_read(spectra));
  EXPECT_EQ(64u, TavixRtc_available_read(Inst(aec)->far_pre_buf));
  // The delay counts the samples handed in, two blocks of 160, without the 64 zeros at the start.
  EXPECT_EQ(320, TavixRtcAec_system_delay(Inst(aec)->core));
  // 100 blocks in all are 16000 samples, and 16000 / 64 = 250 spectra.
  for (int i = 0; i < 98; ++i) ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), block, 160));
  EXPECT_EQ(250u, TavixRtc_available_read(spectra));  // one per 64 samples, capped
  // The first window holds 64 zeros, then the block: its spectrum at bin 0
  // is the sum of the first 64 samples.
  float first[2][PART_LEN1];
  // A new instance is needed, as the first spectrum of the other one is no longer the only one to
  // read.
  AecPtr fresh = MakeAec(16000);
  ASSERT_EQ(0, TavixRtcAec_BufferFarend(fresh.get(), block, 160));
  TavixRtc_ReadBuffer(Inst(fresh)->core->far_buf, nullptr, first, 1);
  float sum = 0;
  // The samples are 7 * i, so the sum is 7 * 2016 = 14112. Matching it exactly also shows that
  // this spectrum is taken without a window.
  for (int i = 0; i < 64; ++i) sum += block[i];
  EXPECT_FLOAT_EQ(sum, first[0][0]);
}

TEST(AecInstance, ReportedDelayIsClampedAndTheBlockStillProcessed) {
  // A delay is held between 0 and 500 ms, and the buffered value is 10 ms above it: 600 becomes
  // 510 and -5 becomes 10. Only the clamped rows return -1, while 500 and 0 are still in range.
  struct Case {
    int delay;
    int skew_mode;
    int result;
    int buffered_ms;
  } cases[] = {{600, 0, -1, 510}, {-5, 0, -1, 10}, {500, 0, 0, 510}, {0, 0, 0, 10},
               {600, 1, -1, 510}, {-1, 1, -1, 10}};
  for (const Case& c : cases) {
    AecPtr aec = MakeAec(16000);
    AecConfig config{};
    config.nlpEnabled = 1;
    config.nlpMode = 1;
    config.skewMode = int16_t(c.skew_mode);
    ASSERT_EQ(0, TavixRtcAec_set_config(aec.get(), config));
    int16_t in[160], out[160];
    for (int i = 0; i < 160; ++i) in[i] = int16_t(1000 * ((i % 16) - 8));
    // Past the skew start-up, so that the skew step runs too.
    for (int f = 0; f < 30; ++f) {
      // Cleared before each call, so the energy summed at the end comes from the last block and
      // not from an earlier one.
      std::memset(out, 0, sizeof(out));
      ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), in, 160));
      const int r = TavixRtcAec_Process(aec.get(), in, nullptr, out, nullptr, 160,
                                        int16_t(c.delay), 0, -1);
      EXPECT_EQ(c.result, r) << c.delay << " frame " << f;
    }
    if (c.result) {
      // The code is a warning: unlike the errors of the other tests, it comes with a processed
      // block.
      EXPECT_EQ(AEC_BAD_PARAMETER_WARNING, TavixRtcAec_get_error_code(aec.get()));
    }
    EXPECT_EQ(c.buffered_ms, Inst(aec)->ms_in_snd_card_buf);
    int energy = 0;
    for (int16_t v : out) energy += std::abs(v);
    // A call that returned early would have left the zeros written before it.
    EXPECT_GT(energy, 0) << c.delay;
  }
}

TEST(AecInstance, SkewOutsideFourPercentFailsOnceThenReportsZero) {
  void* r = nullptr;
  ASSERT_EQ(0, TavixRtcAec_CreateResampler(&r));
  ASSERT_EQ(0, TavixRtcAec_InitResampler(r, 48000));
  float skew = 7;
  // During the first 400 calls the estimator only collects: it returns 0 and leaves the caller's
  // value at 7.
  for (int i = 0; i < 400; ++i) {
    EXPECT_EQ(0, TavixRtcAec_GetSkew(r, (i % 2 ? 1 : -1) * 1921, &skew));  // 4 % is 1920
    EXPECT_EQ(7, skew);
  }
  // The estimate is due now, but each reading was 1921, beyond the limit, so there is nothing to
  // fit. This one call fails and sets the skew to 0.
  EXPECT_EQ(-1, TavixRtcAec_GetSkew(r, 0, &skew));
  EXPECT_EQ(0, skew);
  // After the failure, readings within the limit do not revive the estimate. The skew is set to 3
  // before each call to show that 0 is written every time.
  for (int i = 0; i < 10; ++i) {
    skew = 3;
    EXPECT_EQ(0, TavixRtcAec_GetSkew(r, 5, &skew));
    EXPECT_EQ(0, skew);
  }
  // A steady drift of 2 per block gives a slope of 2 over the cumulative sum.
  ASSERT_EQ(0, TavixRtcAec_InitResampler(r, 48000));
  for (int i = 0; i < 400; ++i) TavixRtcAec_GetSkew(r, 2, &skew);
  // The cumulative sum runs 2, 4, 6 and so on, a straight line that the fit has to follow.
  EXPECT_EQ(0, TavixRtcAec_GetSkew(r, 2, &skew));
  EXPECT_NEAR(2.f, skew, 1e-3f);
  TavixRtcAec_FreeResampler(r);
}

TEST(AecInstance, LinearResamplerStretchesByTheSkew) {
  void* r = nullptr;
  ASSERT_EQ(0, TavixRtcAec_CreateResampler(&r));
  ASSERT_EQ(0, TavixRtcAec_InitResampler(r, 48000));
  int16_t in[160], out[kResamplerMaxOutput];
  long total = 0;
  for (int f = 0; f < 100; ++f) {
    // The ramp continues from block to block and ends at 15999, so a sample lost or repeated at a
    // block boundary would show as a wrong step.
    for (int i = 0; i < 160; ++i) in[i] = int16_t(f * 160 + i);  // a ramp
    int n = 0;
    // A skew of -0.01 advances 0.99 input samples per output sample, so 160 samples become about
    // 161.6 and a block may return more than it was given.
    TavixRtcAec_ResampleLinear(r, in, 160, -0.01f, out, &n);
    total += n;
    ASSERT_LE(n, kResamplerMaxOutput);
    // The first three blocks are left out as start-up. The tolerance of 1 lets integer steps of 0
    // and 1 pass, while a step of 2 is 1.01 away and fails.
    if (f > 2) {
      // A ramp stays a ramp with steps of 1 + skew.
      for (int i = 1; i < n; ++i) ASSERT_NEAR(0.99, out[i] - out[i - 1], 1.0) << f;
    }
  }
  // The total catches a drift that single blocks hide: 16000 / 0.99 is about 16161.6, and only 2
  // samples of error are allowed over 100 blocks.
  EXPECT_NEAR(16000 / 0.99, double(total), 2.0);
  TavixRtcAec_FreeResampler(r);
}

// Readings for one delay check, with the state the check sees.
struct CheckCase {
  const char* what;
  // The readings of the check before, which the rules compare with the new ones.
  int prev_delay, prev_std, prev_quality;
  float prev_fraction;
  int routing, prev_routing;
  // Checks left in which a past routing change still counts.
  int countdown;
  int erl_average;
  int delay, quality, std_ms;
  float fraction;
  // Whether the readings should count towards a correction.
  bool candidate;
};

TEST(AecInstance, DelayCheckRulesAtTheirBounds) {
  // The rows named after a value sit on or next to the bound of one condition and keep the rest of
  // the rule satisfied, so a false result points at that condition.
  const CheckCase cases[] = {
      // (a): steady delay of at least 80 ms, routing 1, rising quality.
      {"a", 80, 0, 100, 0, 1, 1, 0, 14, 80, 101, 4, 0, true},
      {"a fraction 1", 120, 0, 100, 1, 1, 1, 0, 14, 120, 101, 4, 1, true},
      {"a delay 79", 79, 0, 100, 0, 1, 1, 0, 14, 79, 101, 4, 0, false},
      {"a std 5", 80, 0, 100, 0, 1, 1, 0, 14, 80, 101, 5, 0, false},
      {"a quality equal", 80, 0, 100, 0, 1, 1, 0, 14, 80, 100, 4, 0, false},
      {"a erl 15", 80, 0, 100, 0, 1, 1, 0, 15, 80, 101, 4, 0, false},
      {"a fraction 0.5", 80, 0, 100, 0.5f, 1, 1, 0, 14, 80, 101, 4, 0.5f, false},
      {"a routing 2", 80, 0, 100, 0, 2, 2, 0, 14, 80, 101, 4, 0, false},
      // (b): after a routing change, 24 ms and both qualities from 9001.
      {"b", 20, 0, 9001, 0, 2, 1, 0, 40, 24, 9001, 4, 0, true},
      {"b step 4", 28, 0, 9001, 0, 2, 2, 3, 40, 24, 9001, 4, 0, true},
      {"b step 5", 29, 0, 9001, 0, 2, 2, 3, 40, 24, 9001, 4, 0, false},
      {"b delay 23", 23, 0, 9001, 0, 2, 1, 0, 40, 23, 9001, 4, 0, false},
      {"b quality 9000", 24, 0, 9000, 0, 2, 1, 0, 40, 24, 9001, 4, 0, false},
      {"b no countdown", 24, 0, 9001, 0, 2, 2, 0, 40, 24, 9001, 4, 0, false},
      // (c): 50 ms, quality from 11001, all delays poor, no spread.
      {"c", 54, 0, 0, 1, 2, 2, 0, 40, 50, 11001, 0, 1, true},
      {"c quality 11000", 50, 0, 0, 1, 2, 2, 0, 40, 50, 11000, 0, 1, false},
      {"c delay 49", 49, 0, 0, 1, 2, 2, 0, 40, 49, 11001, 0, 1, false},
      {"c prev std 1", 50, 1, 0, 1, 2, 2, 0, 40, 50, 11001, 0, 1, false},
      {"c fraction 0", 50, 0, 0, 0, 2, 2, 0, 40, 50, 11001, 0, 0, false},
      // No estimate: (-2 - 15) x 4 = -68 ms is never a delay to apply.
      {"no estimate", -68, 0, 0, 1, 1, 1, 0, 14, -68, 16384, 0, 1, false},
      {"no estimate b", -68, 0, 9001, 0, 2, 1, 0, 14, -68, 9001, 0, 0, false},
  };
  for (const CheckCase& c : cases) {
    AecPtr aec = MakeAec(16000);
    Aec* inst = Inst(aec);
    inst->auto_mode = 1;
    inst->ms_in_snd_card_buf = 10;
    // One qualifying check is not enough, so each row runs twice. The earlier readings are written
    // again in both rounds, to give the second check the same comparison as the first.
    for (int round = 0; round < 2; ++round) {
      inst->prev_delay = c.prev_delay;
      inst->prev_std = c.prev_std;
      inst->prev_quality = c.prev_quality;
      inst->prev_fraction = c.prev_fraction;
      inst->routing = c.routing;
      // The routing change is visible in the first round only. Row b must then qualify in the
      // second round through the countdown that the first one started.
      inst->prev_routing = round == 0 ? c.prev_routing : c.routing;
      // Not set again in the second round, because that round depends on what the first one left.
      if (round == 0) inst->routing_countdown = c.countdown;
      inst->erl_average = c.erl_average;
      // Cleared each time, so the verdict read after the loop is that of the second check.
      inst->auto_verdict = 0;
      TavixRtcAec_CheckDelay(inst, c.delay, c.quality, c.std_ms, c.fraction);
      if (round == 0) {
        EXPECT_EQ(c.candidate ? 1 : 0, inst->candidate_count) << c.what;
      }
    }
    // Two qualifying checks in a row give the verdict to apply.
    EXPECT_EQ(c.candidate ? 1 : 0, inst->auto_verdict) << c.what;
  }
}

TEST(AecInstance, DelayVerdictOverrides) {
  // The reading is 80 ms in each row. With 720 ms buffered the sum is 800 and the verdict stands;
  // with 721 it is 801 and becomes -2. For -3 the spread must be above 8 and the fraction above
  // 0.5, with an echo return loss such as -50 or 35, whereas 34 is not enough.
  struct Case {
    const char* what;
    int hold, auto_mode, buffered_ms, std_ms;
    float fraction;
    int erl;
    int verdict;
  } cases[] = {
      // Readings of rule (c), the second qualifying check in a row.
      {"apply", 0, 1, 10, 0, 1, 40, 1},
      {"held", 1, 1, 10, 0, 1, 40, 0},
      {"mode off", 0, 0, 10, 0, 1, 40, -1},
      {"too large", 0, 1, 721, 0, 1, 40, -2},
      {"just fits", 0, 1, 720, 0, 1, 40, 1},
      // A wide spread qualifies for nothing; the override marks it.
      {"unreliable", 0, 1, 10, 9, 0.6f, -50, -3},
      {"unreliable erl", 0, 1, 10, 9, 0.6f, 35, -3},
      {"erl 34", 0, 1, 10, 9, 0.6f, 34, 0},
      {"std 8", 0, 1, 10, 8, 0.6f, -50, 0},
      {"fraction half", 0, 1, 10, 9, 0.5f, -50, 0},
  };
  for (const Case& c : cases) {
    AecPtr aec = MakeAec(16000);
    Aec* inst = Inst(aec);
    inst->auto_mode = c.auto_mode;
    inst->hold_checks = c.hold;
    inst->ms_in_snd_card_buf = int16_t(c.buffered_ms);
    inst->erl_average = c.erl;
    // Stands for a first qualifying check, so the single call below is the second in a row.
    inst->candidate_count = 1;
    inst->prev_delay = 80;
    inst->prev_fraction = c.fraction;
    inst->prev_std = 0;
    inst->prev_quality = 11001;
    // Equal routings keep the rule for a routing change out of play.
    inst->routing = inst->prev_routing = 2;
    TavixRtcAec_CheckDelay(inst, 80, 11001, c.std_ms, c.fraction);
    EXPECT_EQ(c.verdict, inst->auto_verdict) << c.what;
    if (c.hold) {
      // A held check still counts, so the hold runs out by itself.
      EXPECT_EQ(c.hold - 1, inst->hold_checks);
    }
  }
}

TEST(AecInstance, AppliedCorrectionMovesTheDelaysAndHoldsTwoChecks) {
  AecPtr aec = MakeAec(16000);
  Aec* inst = Inst(aec);
  // Set once for all three calls: a dropped reading has to leave the verdict in place, or the
  // third call would do nothing.
  inst->auto_verdict = 1;
  TavixRtcAec_ApplyDelayVerdict(inst, 19);  // too small: dropped
  EXPECT_EQ(0, inst->auto_offset_ms);
  TavixRtcAec_ApplyDelayVerdict(inst, -68);
  EXPECT_EQ(0, inst->auto_offset_ms);
  TavixRtcAec_ApplyDelayVerdict(inst, 108);
  // The reading of 108 ms is applied as 100. At 16 samples per millisecond that makes the 1600
  // samples expected in both delay fields.
  EXPECT_EQ(100, inst->auto_offset_ms);
  EXPECT_EQ(1600, inst->filt_delay);
  EXPECT_EQ(1600, inst->known_delay);
  // The next two checks are held, as their readings may still describe the time before the
  // correction.
  EXPECT_EQ(2, inst->hold_checks);
}

TEST(AecInstance, ChecksEvery501CallsAndOffsetOutOfRangeRestarts) {
  AecPtr aec = MakeAec(16000);
  Aec* inst = Inst(aec);
  int16_t in[160] = {0}, out[160];
  for (int call = 1; call <= 1002; ++call) {
    ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), in, 160));
    ASSERT_EQ(0, TavixRtcAec_Process(aec.get(), in, nullptr, out, nullptr, 160, 40, 0, -1));
    // The counter returns to 0 on calls 501 and 1002, so the loop covers two full rounds.
    ASSERT_EQ(call % 501, inst->check_counter) << call;
  }
  // An offset beyond 599 ms restarts every delay field.
  inst->auto_offset_ms = 600;
  // Arbitrary values other than zero, which show that the restart clears these fields and not just
  // the offset.
  inst->known_delay = 1234;
  inst->prev_delay = 77;
  ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), in, 160));
  ASSERT_EQ(0, TavixRtcAec_Process(aec.get(), in, nullptr, out, nullptr, 160, 40, 0, -1));
  EXPECT_EQ(0, inst->auto_offset_ms);
  EXPECT_EQ(0, inst->known_delay);
  EXPECT_EQ(0, inst->prev_delay);
  // Offsets below the range restart the same way as those above it.
  inst->auto_offset_ms = -100;
  ASSERT_EQ(0, TavixRtcAec_Process(aec.get(), in, nullptr, out, nullptr, 160, 40, 0, -1));
  EXPECT_EQ(0, inst->auto_offset_ms);
}

TEST(AecInstance, PiledUpFarEndIsDroppedNotWrapped) {
  // The far end runs 40 blocks ahead of a reported delay of 0: the buffered
  // count exceeds the delay, the far read position moves on partition by
  // partition and the filtered delay never goes negative.
  AecPtr aec = MakeAec(16000);
  Aec* inst = Inst(aec);
  int16_t in[160] = {0}, out[160];
  for (int f = 0; f < 40; ++f) ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), in, 160));
  // Taken before one more far block goes in, so the drop checked below is at least 160 samples
  // larger than the difference shows.
  const int before = TavixRtcAec_system_delay(inst->core);
  ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), in, 160));
  ASSERT_EQ(0, TavixRtcAec_Process(aec.get(), in, nullptr, out, nullptr, 160, 0, 0, -1));
  EXPECT_GE(inst->filt_delay, 0);
  // All but a partition's worth of the surplus went in one call.
  EXPECT_LT(TavixRtcAec_system_delay(inst->core), before - 5000);
  // Two far blocks for each near block add a surplus of 160 samples per round, so the dropping has
  // to go on and must not push either delay below zero.
  for (int f = 0; f < 200; ++f) {
    ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), in, 160));
    ASSERT_EQ(0, TavixRtcAec_BufferFarend(aec.get(), in, 160));
    ASSERT_EQ(0, TavixRtcAec_Process(aec.get(), in, nullptr, out, nullptr, 160, 0, 0, -1));
    ASSERT_GE(inst->filt_delay, 0);
    ASSERT_GE(inst->known_delay, 0);
  }
}

TEST(AecInstance, CancelsTheRoomEcho) {
  RoomSpec spec;
  spec.rate = 16000;
  spec.t60_ms = 100;
  spec.bulk_delay_ms = 120;
  spec.seconds = 8;
  const EchoRoom room = MakeEchoRoom(spec);
  AecPtr aec = MakeAec(16000);
  // The reported delay equals the delay of the room, so the result does not depend on the
  // automatic correction.
  const std::vector<int16_t> out = RunRoom(aec.get(), room, 120);
  const std::vector<double> erle = kolvane::test::ErlePerSecond(room, out, 3);
  // The first three seconds are left for the filter to converge, hence the 3 added to the index to
  // name the second that failed.
  for (size_t s = 0; s < erle.size(); ++s) EXPECT_GE(erle[s], 25.0) << "second " << s + 3;
}

TEST(AecInstance, RoutingZeroNeverAttenuatesWholeBlocks) {
  RoomSpec spec;
  spec.rate = 16000;
  spec.t60_ms = 200;
  spec.bulk_delay_ms = 120;
  spec.seconds = 12;
  // The near end joins at half time, so the run contains both echo alone and echo with near-end
  // sound.
  spec.near_from_s = 6;
  const EchoRoom room = MakeEchoRoom(spec);
  float suppressed[2] = {0, 0};
  for (int routing : {0, 1}) {
    AecPtr aec = MakeAec(16000);
    // Set before the first block, so the whole run uses one routing.
    ASSERT_EQ(0, TavixRtcAec_set_special_config(aec.get(), 0, routing, 0, 0));
    RunRoom(aec.get(), room, 120);
    float first = -1;
    ASSERT_EQ(0, TavixRtcAec_get_db_suppressed(aec.get(), &first, &suppressed[routing]));
    EXPECT_EQ(0.f, first);
  }
  // Exactly zero, not merely small: with routing 0 no block may count as suppressed. The same room
  // with routing 1 has to give a positive value, which proves that the signal offers something to
  // suppress.
  EXPECT_EQ(0.f, suppressed[0]);
  EXPECT_GT(suppressed[1], 0.f);
}

}  // namespace
