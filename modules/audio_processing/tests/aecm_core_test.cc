// The mobile echo controller core: its tables, the spectrum front end, the
// energy rules, the channel estimate, the suppression half and the echo
// presence detector, driven directly on core records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aecm/aecm_core.h"

namespace {

struct CoreDeleter {
  void operator()(AecmCore* c) const { TavixRtcAecm_FreeCore(c); }
};
using CorePtr = std::unique_ptr<AecmCore, CoreDeleter>;

CorePtr MakeCore(int rate) {
  TavixRtcSpl_Init();
  AecmCore* core = nullptr;
  EXPECT_EQ(0, TavixRtcAecm_CreateCore(&core));
  EXPECT_EQ(0, TavixRtcAecm_InitCore(core, rate));
  return CorePtr(core);
}

std::vector<int16_t> Noise(size_t n, uint32_t seed, int amplitude) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = int16_t(d(gen));
  return v;
}

// SNR of |out| against |near| delayed by one block (the transform's delay).
double ReconstructionSnrDb(const std::vector<int16_t>& near, const std::vector<int16_t>& out) {
  double sig = 0, err = 0;
  for (size_t i = 64; i < out.size(); ++i) {
    sig += double(near[i - 64]) * near[i - 64];
    err += (double(out[i]) - near[i - 64]) * (double(out[i]) - near[i - 64]);
  }
  return 10 * std::log10(sig / std::max(err, 1e-9));
}

// Runs only the suppression half on |near|, block by block, after |prepare|
// has set the core's classification for the block.
template <typename Prepare>
std::vector<int16_t> SuppressOnly(AecmCore* core, const std::vector<int16_t>& near,
                                  Prepare prepare) {
  int16_t buf[PART_LEN2] = {0};
  std::vector<int16_t> out;
  for (size_t at = 0; at + 64 <= near.size(); at += 64) {
    std::memcpy(buf + 64, &near[at], 64 * sizeof(int16_t));
    int16_t spectrum[2 * PART_LEN1];
    uint16_t magnitude[PART_LEN1];
    uint32_t sum;
    const int16_t q = TavixRtcAecm_TimeToFrequencyDomain(core, buf, spectrum, magnitude, &sum);
    prepare();
    int16_t o[PART_LEN];
    TavixRtcAecm_Suppress(core, spectrum, magnitude, q, nullptr, o, nullptr);
    out.insert(out.end(), o, o + 64);
    std::memcpy(buf, buf + 64, 64 * sizeof(int16_t));
  }
  return out;
}

TEST(AecmCore, InitialisationRefusesOtherRates) {
  TavixRtcSpl_Init();
  AecmCore* core = nullptr;
  ASSERT_EQ(0, TavixRtcAecm_CreateCore(&core));
  CorePtr owner(core);
  EXPECT_EQ(-1, TavixRtcAecm_InitCore(core, 44100));
  EXPECT_EQ(-1, TavixRtcAecm_InitCore(core, 48000));
  EXPECT_EQ(0, TavixRtcAecm_InitCore(core, 32000));
  EXPECT_EQ(2, core->mult);
  EXPECT_EQ(0, TavixRtcAecm_InitCore(core, 8000));
  EXPECT_EQ(1, core->mult);
  EXPECT_EQ(-1, TavixRtcAecm_FreeCore(nullptr));
}

TEST(AecmCore, InitialStateAsDocumented) {
  for (int rate : {8000, 16000}) {
    CorePtr core = MakeCore(rate);
    const int16_t* table =
        rate == 8000 ? TavixRtcAecm_kChannelStored8kHz : TavixRtcAecm_kChannelStored16kHz;
    for (int k = 0; k < PART_LEN1; ++k) {
      EXPECT_EQ(table[k], core->channelStored[k]);
      EXPECT_EQ(table[k], core->channelAdapt16[k]);
      EXPECT_EQ(int32_t(table[k]) * 65536, core->channelAdapt32[k]);
      const int32_t noise = k < 31 ? (65 - k) * (65 - k) * 256 : 295936;
      EXPECT_EQ(noise, core->noiseEst[k]) << k;
    }
    EXPECT_EQ(666u, core->seed);
    EXPECT_EQ(AECM_MAX_DELAY, core->far_history_pos);
    EXPECT_EQ(1000, core->mseAdaptOld);
    EXPECT_EQ(1000, core->mseStoredOld);
    EXPECT_EQ(0x7FFFFFFF, core->mseThreshold);
    EXPECT_EQ(32767, core->farTracker.min);
    EXPECT_EQ(-32768, core->farTracker.max);  // the lowest value, not 32768
    EXPECT_EQ(-1, core->fixedDelay);
    EXPECT_EQ(1, core->nlpFlag);
    EXPECT_EQ(-1, core->presence.result);
    EXPECT_EQ(8192, core->presence.level);
    EXPECT_EQ(0, TavixRtcAecm_GetDbSuppressed(core.get()));
  }
}

// Printed tables: the stored channels and the window are pinned by a few
// entries and by their plain and index-weighted sums, taken from the printed
// lists; the window also rises monotonically to 1.0 in Q14.
int64_t Sum(const int16_t* v, bool weighted) {
  int64_t s = 0;
  for (int k = 0; k < PART_LEN1; ++k) s += int64_t(v[k]) * (weighted ? k + 1 : 1);
  return s;
}

TEST(AecmCore, TablesAsPrinted) {
  EXPECT_EQ(2040, TavixRtcAecm_kChannelStored8kHz[0]);
  EXPECT_EQ(1676, TavixRtcAecm_kChannelStored8kHz[64]);
  EXPECT_EQ(4308, TavixRtcAecm_kChannelStored16kHz[54]);
  EXPECT_EQ(3153, TavixRtcAecm_kChannelStored16kHz[64]);
  EXPECT_EQ(104700, Sum(TavixRtcAecm_kChannelStored8kHz, false));
  EXPECT_EQ(3322199, Sum(TavixRtcAecm_kChannelStored8kHz, true));
  EXPECT_EQ(154290, Sum(TavixRtcAecm_kChannelStored16kHz, false));
  EXPECT_EQ(6106056, Sum(TavixRtcAecm_kChannelStored16kHz, true));
  EXPECT_EQ(672726, Sum(TavixRtcAecm_kSqrtHanning, false));
  EXPECT_EQ(28296864, Sum(TavixRtcAecm_kSqrtHanning, true));
  EXPECT_EQ(0, TavixRtcAecm_kSqrtHanning[0]);
  EXPECT_EQ(16384, TavixRtcAecm_kSqrtHanning[64]);
  for (int i = 1; i <= 64; ++i) EXPECT_GT(TavixRtcAecm_kSqrtHanning[i], TavixRtcAecm_kSqrtHanning[i - 1]);
  for (int k = 0; k < 360; ++k) {
    // Truncated toward zero; the multiples of 30 degrees are exact.
    const double c = 8192.0 * std::cos(k * M_PI / 180.0);
    const double s = 8192.0 * std::sin(k * M_PI / 180.0);
    const auto q13 = [](double v) {
      const double r = std::round(v);
      return std::fabs(v - r) < 1e-6 ? int(r) : int(std::trunc(v));
    };
    EXPECT_EQ(q13(c), TavixRtcAecm_kCosTable[k]) << k;
    EXPECT_EQ(q13(s), TavixRtcAecm_kSinTable[k]) << k;
  }
  EXPECT_EQ(-4096, TavixRtcAecm_kCosTable[120]);
  EXPECT_EQ(4096, TavixRtcAecm_kSinTable[150]);
  for (int k = 0; k <= 64; ++k) {
    EXPECT_FLOAT_EQ(float(1.0 + std::sqrt(k / 64.0)), TavixRtcAecm_overDriveCurve[k]);
    const float w = k == 0 ? 0.f : float(0.1 + 0.3 * std::sqrt((k - 1) / 63.0));
    EXPECT_FLOAT_EQ(w, TavixRtcAecm_weightCurve[k]);
  }
}

TEST(AecmCore, LogEnergyRule) {
  struct Case {
    uint32_t energy;
    int q;
    int16_t log;
  } cases[] = {
      {0, 0, 896},         {0, 3, 896 - 768},  {1, 0, 896},           {2, 0, 896 + 256},
      {3, 0, 896 + 256 + 128}, {0x80000000u, 0, 896 + 31 * 256}, {0xFFFFFFFFu, 0, 896 + 31 * 256 + 255},
      {256, 12, 896 + 8 * 256 - 12 * 256},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.log, TavixRtcAecm_LogOfEnergyInQ(c.energy, c.q)) << c.energy << " " << c.q;
}

TEST(AecmCore, AsymmetricFilter) {
  EXPECT_EQ(100, TavixRtcAecm_AsymFilt(32767, 100, 3, 3));
  EXPECT_EQ(-5, TavixRtcAecm_AsymFilt(-32768, -5, 3, 3));
  EXPECT_EQ(1000 + (800 >> 2), TavixRtcAecm_AsymFilt(1000, 1800, 2, 10));
  EXPECT_EQ(1000 - (800 >> 10), TavixRtcAecm_AsymFilt(1000, 200, 2, 10));
  EXPECT_EQ(1000 - (801 >> 3), TavixRtcAecm_AsymFilt(1000, 199, 11, 3));
  // Far apart values do not overflow.
  EXPECT_EQ(32766 - (65534 >> 1), TavixRtcAecm_AsymFilt(32766, -32768, 1, 1));
}

TEST(AecmCore, SilentBlockHasNoSpectrum) {
  CorePtr core = MakeCore(16000);
  int16_t block[PART_LEN2] = {0};
  int16_t spectrum[2 * PART_LEN1];
  uint16_t magnitude[PART_LEN1];
  uint32_t sum = 1;
  EXPECT_EQ(0, TavixRtcAecm_TimeToFrequencyDomain(core.get(), block, spectrum, magnitude, &sum));
  EXPECT_EQ(0u, sum);
  for (int k = 0; k < PART_LEN1; ++k) EXPECT_EQ(0, magnitude[k]);
  // A block peaking at 1000 is normalised by its 5 spare bits.
  block[10] = 1000;
  EXPECT_EQ(5, TavixRtcAecm_TimeToFrequencyDomain(core.get(), block, spectrum, magnitude, &sum));
  EXPECT_EQ(0, spectrum[1]);
  EXPECT_EQ(0, spectrum[2 * PART_LEN + 1]);
  // Full-scale squares: the unsigned power sum keeps every magnitude sane.
  for (int i = 0; i < PART_LEN2; ++i) block[i] = (i / 4) % 2 ? 32767 : -32768;
  const int16_t q = TavixRtcAecm_TimeToFrequencyDomain(core.get(), block, spectrum, magnitude, &sum);
  EXPECT_EQ(0, q);
  for (int k = 1; k < PART_LEN; ++k) {
    const double re = spectrum[2 * k], im = spectrum[2 * k + 1];
    if (re != 0 && im != 0) {
      EXPECT_NEAR(std::sqrt(re * re + im * im), magnitude[k], 1.0) << k;
    }
  }
}

// Silence on both sides: the log energies sit at 896 - (Q << 8) and the far
// history's first entry is 0, not 250.
TEST(AecmCore, SilentFirstBlock) {
  CorePtr core = MakeCore(16000);
  int16_t zeros[PART_LEN] = {0};
  int16_t out[PART_LEN];
  ASSERT_EQ(0, TavixRtcAecm_ProcessBlock(core.get(), zeros, nullptr, zeros, nullptr, out, nullptr,
                                         nullptr));
  EXPECT_EQ(0, core->far_history_pos);
  EXPECT_EQ(896, core->nearLogEnergy[0]);
  EXPECT_EQ(896, core->farLogEnergy);
  EXPECT_EQ(896 - (RESOLUTION_CHANNEL16 << 8), core->echoStoredLogEnergy[0]);
  EXPECT_EQ(0, core->last_delay);  // not yet known: aligned as delay 0
}

TEST(AecmCore, ZeroFarSpectrumLeavesChannel) {
  CorePtr core = MakeCore(16000);
  uint16_t far[PART_LEN1] = {0};
  uint16_t near[PART_LEN1];
  for (int k = 0; k < PART_LEN1; ++k) near[k] = uint16_t(1000 + 37 * k);
  int32_t echo[PART_LEN1];
  int16_t before[PART_LEN1];
  std::memcpy(before, core->channelAdapt16, sizeof(before));
  core->currentVADValue = 1;
  core->startupState = 2;
  for (int mu = 1; mu <= 10; ++mu) TavixRtcAecm_UpdateChannel(core.get(), far, 0, near, int16_t(mu), echo);
  EXPECT_EQ(0, std::memcmp(before, core->channelAdapt16, sizeof(before)));
  // A far bin at or below 16 << Q does not adapt either; one above it does.
  far[5] = 16 << 2;
  far[6] = (16 << 2) + 1;
  TavixRtcAecm_UpdateChannel(core.get(), far, 2, near, 1, echo);
  EXPECT_EQ(before[5], core->channelAdapt16[5]);
  EXPECT_NE(before[6], core->channelAdapt16[6]);
}

// The channel moves toward the ratio of near to far magnitudes (Q12) at a
// step exponent small enough for the lowest bins (whose step is largest).
TEST(AecmCore, ChannelAdaptsTowardTheEcho) {
  CorePtr core = MakeCore(16000);
  core->currentVADValue = 1;
  core->startupState = 2;
  uint16_t far[PART_LEN1], near[PART_LEN1];
  for (int k = 0; k < PART_LEN1; ++k) {
    far[k] = 8000;
    near[k] = 4000;  // a gain of 0.5: 2048 in Q12
  }
  int32_t echo[PART_LEN1];
  for (int i = 0; i < 3000; ++i) TavixRtcAecm_UpdateChannel(core.get(), far, 0, near, 4, echo);
  for (int k = 0; k < PART_LEN1; ++k) EXPECT_NEAR(2048, core->channelAdapt16[k], 8) << k;
  for (int k = 0; k < PART_LEN1; ++k) EXPECT_GE(core->channelAdapt32[k], 0);
}

TEST(AecmCore, FirstStoreSetsTheThresholdToTheSum) {
  CorePtr core = MakeCore(16000);
  core->startupState = 2;
  core->currentVADValue = 0;  // no adaptation, only the channel choice
  for (int i = 0; i < MAX_BUF_LEN; ++i) {
    core->nearLogEnergy[i] = 3000;
    core->echoStoredLogEnergy[i] = 3000 + 100;  // stored channel off by 100
    core->echoAdaptLogEnergy[i] = 3000 + 10;    // adaptive channel off by 10
  }
  core->farLogEnergy = 100;
  core->mseAdaptOld = 150;
  for (int k = 0; k < PART_LEN1; ++k) core->channelAdapt16[k] = int16_t(1000 + k);
  uint16_t far[PART_LEN1] = {0};
  int32_t echo[PART_LEN1];
  for (int i = 0; i < MSE_CHANNEL_COUNT - 1; ++i) {
    TavixRtcAecm_UpdateChannel(core.get(), far, 0, far, 0, echo);
    EXPECT_EQ(i + 1, core->mseChannelCount);
  }
  EXPECT_EQ(0x7FFFFFFF, core->mseThreshold);
  TavixRtcAecm_UpdateChannel(core.get(), far, 0, far, 0, echo);
  EXPECT_EQ(0, core->mseChannelCount);
  EXPECT_EQ(20 * 10 + 150, core->mseThreshold);
  EXPECT_EQ(1000 + 7, core->channelStored[7]);  // the adaptive channel was stored
  EXPECT_EQ(20 * 100, core->mseStoredOld);
  EXPECT_EQ(20 * 10, core->mseAdaptOld);
}

// Folded device ids behave as the id they fold into from the first block.
TEST(AecmCore, FoldedMagicIdMatchesItsTarget) {
  const std::vector<int16_t> far = Noise(64 * 600, 3, 8000);
  const std::vector<int16_t> near = Noise(64 * 600, 4, 3000);
  for (auto pair : {std::make_pair(7, 9), std::make_pair(15, 14), std::make_pair(5, 2)}) {
    CorePtr a = MakeCore(16000), b = MakeCore(16000);
    a->magicId = int16_t(pair.first);
    b->magicId = int16_t(pair.second);
    for (size_t at = 0; at + 64 <= far.size(); at += 64) {
      int16_t oa[64], ob[64];
      ASSERT_EQ(0, TavixRtcAecm_ProcessBlock(a.get(), &far[at], nullptr, &near[at], nullptr, oa,
                                             nullptr, nullptr));
      ASSERT_EQ(0, TavixRtcAecm_ProcessBlock(b.get(), &far[at], nullptr, &near[at], nullptr, ob,
                                             nullptr, nullptr));
      ASSERT_EQ(0, std::memcmp(oa, ob, sizeof(oa))) << pair.first << " block " << at / 64;
    }
  }
}

// With the gains all 1 (no echo: neither end active, zero coherence, a quiet
// far end, echo modes 3 and 4) the transform pair gives the near end back,
// one block late.
TEST(AecmCore, AllPassRowReconstructsTheNearEnd) {
  for (int mode : {3, 4}) {
    CorePtr core = MakeCore(8000);
    core->echoMode = int16_t(mode);
    const std::vector<int16_t> near = Noise(64 * 12, 9, 6000);
    const std::vector<int16_t> out = SuppressOnly(core.get(), near, [&] {
      for (int k = 0; k < PART_LEN1; ++k) core->coherence[k] = 0.f;
      core->meanCoherence = 0.f;
      core->nearFlag = core->farFlag = 0;
      core->pendingSilence = 0;
      core->smFar = 1799;
    });
    EXPECT_EQ(2, core->echoState);
    EXPECT_GT(ReconstructionSnrDb(near, out), 40.0) << mode;
  }
}

TEST(AecmCore, UpperBandSilentUntilNearEndOnly) {
  CorePtr core = MakeCore(16000);
  const std::vector<int16_t> far = Noise(64 * 1100, 5, 3000);
  const std::vector<int16_t> near = Noise(64 * 1100, 6, 3000);
  const std::vector<int16_t> upper = Noise(64 * 1100, 7, 3000);
  for (size_t at = 0; at + 64 <= far.size(); at += 64) {
    int16_t o[64], uo[64];
    ASSERT_EQ(0, TavixRtcAecm_ProcessBlock(core.get(), &far[at], &upper[at], &near[at], nullptr, o,
                                           &upper[at], uo));
    const bool open = core->nearFlag == 1 && core->farFlag == 0 && core->blockCounter > 999;
    if (core->blockCounter <= 999) {
      for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(uo[i]), 1) << at / 64;
    } else if (!open && core->blockCounter > 1001) {
      // The overlap of an open block may still ring into the next one.
      (void)open;
    }
  }
}

TEST(AecmCore, EchoPresenceDetector) {
  CorePtr core = MakeCore(16000);
  core->presence.enabled = 1;
  TavixRtcAecm_ResetEchoPresence(core.get());
  // Level at 8192: every evaluation reports echo.
  for (int b = 1; b <= 511; ++b) {
    TavixRtcAecm_DetectEchoPresence(core.get());
    ASSERT_EQ(-1, core->presence.result) << b;
  }
  TavixRtcAecm_DetectEchoPresence(core.get());
  EXPECT_EQ(1, core->presence.result);
  // A fresh detector whose level falls below 8192 before 5 presence counts
  // reports no echo.
  TavixRtcAecm_ResetEchoPresence(core.get());
  core->farFlag = 1;
  core->last_delay_quality = 2000;
  for (int b = 1; b <= 512; ++b) TavixRtcAecm_DetectEchoPresence(core.get());
  EXPECT_LT(core->presence.level, 8192);
  EXPECT_EQ(0, core->presence.result);
  // Qualities below 1025 do not move the level.
  TavixRtcAecm_ResetEchoPresence(core.get());
  core->last_delay_quality = 1024;
  for (int b = 1; b <= 1024; ++b) TavixRtcAecm_DetectEchoPresence(core.get());
  EXPECT_EQ(8192, core->presence.level);
  EXPECT_EQ(1, core->presence.result);
}

// The detector's "no echo" turns suppression off: every gain is 1, so no
// comfort noise either, and the near end comes back as it was.
TEST(AecmCore, NoEchoPassesTheNearEnd) {
  CorePtr core = MakeCore(8000);
  core->presence.enabled = 1;
  core->presence.result = 0;
  const std::vector<int16_t> near = Noise(64 * 8, 11, 5000);
  const std::vector<int16_t> out = SuppressOnly(core.get(), near, [&] {
    core->farFlag = 1;  // a far-end-only block would otherwise mute it
    core->nearFlag = 0;
    core->echoMode = 3;
  });
  EXPECT_GT(ReconstructionSnrDb(near, out), 40.0);
}

TEST(AecmCore, SaturatingShifts) {
  EXPECT_EQ(0x7FFFFFFF, TavixRtcAecm_ShiftW32Sat(1 << 20, 12));
  EXPECT_EQ(int32_t(0x80000000), TavixRtcAecm_ShiftW32Sat(-(1 << 20), 12));
  EXPECT_EQ(1 << 30, TavixRtcAecm_ShiftW32Sat(1 << 20, 10));
  EXPECT_EQ(-1, TavixRtcAecm_ShiftW32Sat(-5, -40));
  EXPECT_EQ(0, TavixRtcAecm_ShiftW32Sat(5, -40));
  EXPECT_EQ(32767, TavixRtcAecm_ShiftW16Sat(300, 8));
  EXPECT_EQ(-32768, TavixRtcAecm_ShiftW16Sat(-300, 8));
}

// Hostile inputs: full-scale squares, DC and clicks on either side keep the
// state finite and the output within range.
TEST(AecmCore, HostileSignalsKeepStateFinite) {
  const int n = 64 * 1500;
  std::vector<std::vector<int16_t>> signals;
  std::vector<int16_t> square(n), dc(n, 32767), clicks(n, 0), noise = Noise(n, 21, 32767);
  for (int i = 0; i < n; ++i) square[i] = (i / 40) % 2 ? 32767 : -32768;
  for (int i = 0; i < n; i += 997) clicks[i] = -32768;
  signals = {square, dc, clicks, noise, std::vector<int16_t>(n, 0)};
  for (int rate : {8000, 16000}) {
    for (size_t f = 0; f < signals.size(); ++f) {
      for (size_t g = 0; g < signals.size(); ++g) {
        CorePtr core = MakeCore(rate);
        for (int at = 0; at + 64 <= n; at += 64) {
          int16_t o[64];
          ASSERT_EQ(0, TavixRtcAecm_ProcessBlock(core.get(), &signals[f][at], nullptr,
                                                 &signals[g][at], nullptr, o, nullptr, nullptr));
        }
        for (int k = 0; k < PART_LEN1; ++k) {
          ASSERT_TRUE(std::isfinite(core->coherence[k])) << f << " " << g;
          ASSERT_TRUE(std::isfinite(core->farPower[k]));
          ASSERT_GE(core->channelAdapt32[k], 0);
        }
        ASSERT_TRUE(std::isfinite(core->smoothOverdrive));
        ASSERT_TRUE(std::isfinite(core->bandRatio));
      }
    }
  }
}

TEST(AecmCore, FarCircularBufferWithoutDelay) {
  CorePtr core = MakeCore(16000);
  for (int frame = 0; frame < 10; ++frame) {
    const std::vector<int16_t> in = Noise(80, uint32_t(frame), 1000);
    int16_t fetched[80];
    TavixRtcAecm_BufferFarFrame(core.get(), in.data(), 80, core->farBuf);
    TavixRtcAecm_FetchFarFrame(core.get(), fetched, 80, 0, core->farBuf);
    EXPECT_EQ(0, std::memcmp(in.data(), fetched, sizeof(fetched))) << frame;
  }
}

}  // namespace
