// The loudness histogram, the loudness measure and the gain manager over a
// recording gain control and volume.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "modules/audio_processing/agc/agc.h"
#include "modules/audio_processing/agc/agc_manager_direct.h"
#include "modules/audio_processing/agc/gain_map.h"
#include "modules/audio_processing/agc/histogram.h"
#include "modules/audio_processing/gain_control_for_experimental_agc.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace TavixRTC {
namespace {

TEST(AgcHistogram, BinCentresAndIndexes) {
  EXPECT_NEAR(0.0759621091765857, Histogram::BinCenter(0), 1e-12);
  EXPECT_NEAR(35664.7189489147, Histogram::BinCenter(76), 1e-7);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN, negative values and zero all fall into bin 0, and values beyond the last centre stay in
  // bin 76, so no input can index outside the histogram.
  const struct {
    double rms;
    int bin;
  } cases[] = {{nan, 0},   {-5.0, 0},   {0.0, 0},  {0.07, 0},  {1e9, 76},
               {35664.72, 76}, {1.0, 15}, {100.0, 42}, {1000.0, 55}};
  for (const auto& c : cases) EXPECT_EQ(c.bin, Histogram::GetBinIndex(c.rms)) << c.rms;
  // Each centre falls in its own bin, and the midpoints split neighbours.
  for (int k = 0; k < Histogram::kHistSize; ++k) {
    EXPECT_EQ(k, Histogram::GetBinIndex(Histogram::BinCenter(k)));
    if (k + 1 < Histogram::kHistSize) {
      const double mid = (Histogram::BinCenter(k) + Histogram::BinCenter(k + 1)) / 2;
      // The probes sit a relative 1e-9 to either side of the midpoint, so rounding in computing
      // the midpoint itself cannot decide the bin.
      EXPECT_EQ(k, Histogram::GetBinIndex(mid * (1 - 1e-9)));
      EXPECT_EQ(k + 1, Histogram::GetBinIndex(mid * (1 + 1e-9)));
    }
  }
  // A negative window is refused with a null pointer.
  EXPECT_EQ(nullptr, Histogram::Create(-1));
}

TEST(AgcHistogram, ShortBurstIsATransient) {
  std::unique_ptr<Histogram> h(Histogram::Create(100));
  for (int i = 0; i < 5; ++i) h->Update(1000.0, 0.9);
  // A probability is held in 1024ths, rounded down: 0.9 becomes 921. Five updates sum to 4605, and
  // the shift by 10 gives 4.
  EXPECT_EQ(5 * 921 >> 10, h->AudioContent());
  // The low probability ends the active run, and only then is its length judged: five frames are
  // too few, so their content is taken out again.
  h->Update(1000.0, 0.15);
  EXPECT_EQ(0, h->AudioContent());
  // With nothing left in the histogram, the level reported is the centre of the first bin.
  EXPECT_EQ(Histogram::BinCenter(0), h->CurrentRms());
  // Nine active frames are speech and stay.
  for (int i = 0; i < 9; ++i) h->Update(1000.0, 0.9);
  h->Update(1000.0, 0.15);
  // 9 * 921 is 8289, which shifts down to 8.
  EXPECT_EQ(9 * 921 >> 10, h->AudioContent());
  // The level comes back as the centre of the bin that holds 1000, not as 1000 itself.
  EXPECT_NEAR(Histogram::BinCenter(Histogram::GetBinIndex(1000.0)), h->CurrentRms(), 1e-9);
}

TEST(AgcHistogram, TransientAcrossTheRingStartAndShortWindows) {
  std::unique_ptr<Histogram> h(Histogram::Create(100));
  for (int i = 0; i < 98; ++i) h->Update(10.0, 0.0);
  for (int i = 0; i < 5; ++i) h->Update(10.0, 1.0);  // entries 98, 99, 0, 1, 2
  EXPECT_EQ(5, h->AudioContent());
  // Removing the run has to step back over the start of the ring, from entry 2 down to entry 98.
  h->Update(10.0, 0.0);
  EXPECT_EQ(0, h->AudioContent());

  // A window shorter than the run: only the entries still held come out.
  std::unique_ptr<Histogram> s(Histogram::Create(3));
  for (int i = 0; i < 6; ++i) s->Update(10.0, 1.0);
  EXPECT_EQ(3, s->AudioContent());
  // Six active frames were seen but only three are still held. Taking out six would subtract
  // content that had already left the window.
  s->Update(10.0, 0.0);
  EXPECT_EQ(0, s->AudioContent());
  // Enough updates to go round the ring of three several times. Entries cleared as a transient
  // must not be subtracted a second time when they are overwritten.
  for (int i = 0; i < 10; ++i) s->Update(10.0, 0.0);
  EXPECT_EQ(0, s->AudioContent());

  // Probabilities outside [0, 1] and NaN count as their nearest end.
  std::unique_ptr<Histogram> p(Histogram::Create());
  p->Update(10.0, 2.0);
  p->Update(10.0, -1.0);
  p->Update(10.0, std::numeric_limits<double>::quiet_NaN());
  // Only the first update counts, as 1; the other two count as 0 but still add to the number of
  // updates. This histogram has no window, and the single active frame stays although inactive
  // ones follow it, unlike in the windowed cases above.
  EXPECT_EQ(1, p->AudioContent());
  EXPECT_EQ(3, p->num_updates());
  p->Reset();
  EXPECT_EQ(0, p->AudioContent());
  EXPECT_EQ(0, p->num_updates());
}

TEST(AgcLoudness, ConversionsAndTarget) {
  // 72 is -18 + 90: the level is measured from 90 dB below full scale and then scaled from
  // decibels to loudness.
  EXPECT_NEAR(72 * 5.8195460575138 / 8.6858896380803, Dbfs2Loudness(-18), 1e-12);
  EXPECT_NEAR(20.0, Loudness2Db(Db2Loudness(20.0)), 1e-12);
  // Zero has no logarithm, so it gets a fixed value.
  EXPECT_EQ(-15.0, Linear2Loudness(0.0));
  EXPECT_NEAR(std::log(100.0) * 5.8195460575138, Linear2Loudness(100.0), 1e-12);
  Agc agc;
  EXPECT_EQ(-18, agc.target_level_dbfs());
  // 0 and -100 are refused, while -99 is still accepted.
  EXPECT_EQ(-1, agc.set_target_level_dbfs(0));
  EXPECT_EQ(-1, agc.set_target_level_dbfs(-100));
  EXPECT_EQ(0, agc.set_target_level_dbfs(-99));
  EXPECT_EQ(-99, agc.target_level_dbfs());
  int e = 0;
  // False for a null pointer, and on the next line also for a valid one, since no audio has been
  // processed yet.
  EXPECT_FALSE(agc.GetRmsErrorDb(nullptr));
  EXPECT_FALSE(agc.GetRmsErrorDb(&e));
  const std::vector<int16_t> block = {32767, -32768, 0, 5, -32768, 1, 2, 3, 4, 5};
  // Three of the ten samples sit at 32767 or -32768, hence 0.3. An empty block gives 0 instead of
  // dividing by its length.
  EXPECT_FLOAT_EQ(0.3f, agc.AnalyzePreproc(block.data(), block.size()));
  EXPECT_EQ(0.f, agc.AnalyzePreproc(block.data(), 0));
}

TEST(AgcLoudness, SteadyToneGivesItsLevelError) {
  // A modulated tone about 10 dB below the -18 dBFS target.
  Agc agc;
  std::vector<int16_t> x(160);
  // About 1845 at the peak. The slow 3 Hz factor moves between 0.2 and 1.0, so the samples stay
  // far from the 16-bit limits.
  const double amp = 32768 * std::pow(10.0, -28 / 20.0) * std::sqrt(2.0);
  int error = 0;
  bool reported = false;
  for (int b = 0; b < 600 && !reported; ++b) {
    // The phase is computed from b * 160 + i, so the tone continues across block borders without a
    // jump.
    for (int i = 0; i < 160; ++i)
      x[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * 200 * (b * 160 + i) / 16000.0) *
                                  (0.6 + 0.4 * std::sin(2 * M_PI * 3 * (b * 160 + i) / 16000.0)));
    ASSERT_EQ(0, agc.Process(x.data(), x.size(), 16000));
    reported = agc.GetRmsErrorDb(&error);
  }
  ASSERT_TRUE(reported);
  // About 10 dB (the rms of the modulated tone lies near -29 dBFS).
  EXPECT_GE(error, 7);
  EXPECT_LE(error, 14);
  // 100 samples are not the 160 that make up 10 ms at 16000 Hz, so the block is refused.
  EXPECT_EQ(-1, agc.Process(x.data(), 100, 16000));
}

// Stands in for the real gain control: it stores what the manager sets so that tests can read it
// back. Only set_mode() can be made to fail, through fail_, and it stores the mode even then.
class RecordingGainControl : public GainControl {
 public:
  int Enable(bool) override { return 0; }
  bool is_enabled() const override { return true; }
  int set_stream_analog_level(int) override { return 0; }
  int stream_analog_level() override { return 0; }
  int set_mode(AgcModes m) override {
    mode_ = m;
    return fail_ ? -1 : 0;
  }
  AgcModes mode() const override { return mode_; }
  int set_target_level_dbfs(int l) override {
    target_ = l;
    return 0;
  }
  int target_level_dbfs() const override { return target_; }
  int set_compression_gain_db(int g) override {
    // Keeps every gain in order, so a test can tell one call from several and not just see the
    // last value.
    gains_.push_back(g);
    return 0;
  }
  int compression_gain_db() const override { return gains_.empty() ? 0 : gains_.back(); }
  int enable_limiter(bool e) override {
    limiter_ = e;
    return 0;
  }
  bool is_limiter_enabled() const override { return limiter_; }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return 0; }
  int analog_level_maximum() const override { return 255; }
  bool stream_is_saturated() const override { return false; }

  bool fail_ = false;
  AgcModes mode_ = kAdaptiveAnalog;
  int target_ = 0;
  bool limiter_ = false;
  std::vector<int> gains_;
};

// Counts only the manager's own writes. Tests assign volume directly to act as a user moving the
// slider, which leaves sets unchanged.
class Volume : public VolumeCallbacks {
 public:
  void SetMicVolume(int v) override {
    volume = v;
    ++sets;
  }
  int GetMicVolume() override { return volume; }
  int volume = 0;
  int sets = 0;
};

// A loudness measure that reports a given error once per call and counts resets.
class ScriptedAgc : public Agc {
 public:
  bool GetRmsErrorDb(int* error) override {
    if (!has_error) return false;
    *error = next_error;
    has_error = false;
    return true;
  }
  int Process(const int16_t*, size_t, int) override { return 0; }
  // Leaves has_error alone, so an error armed by a test is still reported if the manager resets
  // the measure first.
  void Reset() override { ++resets; }
  bool has_error = false;
  int next_error = 0;
  int resets = 0;
};

// The members above manager must stay there: they are initialised in order of declaration,
// manager's initialiser uses them, and they are destroyed after it. The 240 is the level to which
// start-up raises a lower volume.
struct Manager {
  RecordingGainControl gc;
  Volume volume;
  ScriptedAgc* agc = new ScriptedAgc();
  AgcManagerDirect manager{agc, &gc, &volume, 240};
  std::vector<int16_t> block = std::vector<int16_t>(160, 100);
  void Process() { manager.Process(block.data(), block.size(), 16000, kSpeakerphone); }
};

TEST(AgcManager, InitializeSetsTheGainControlOnce) {
  Manager m;
  ASSERT_EQ(0, m.manager.Initialize());
  EXPECT_EQ(GainControl::kFixedDigital, m.gc.mode_);
  EXPECT_EQ(3, m.gc.target_);
  // A single entry shows that the gain was set exactly once.
  EXPECT_EQ(std::vector<int>{7}, m.gc.gains_);
  EXPECT_TRUE(m.gc.limiter_);
  // Changed behind the manager's back: a second Initialize() that configured the gain control
  // again would overwrite this mode.
  m.gc.mode_ = GainControl::kAdaptiveAnalog;
  ASSERT_EQ(0, m.manager.Initialize());
  EXPECT_EQ(GainControl::kAdaptiveAnalog, m.gc.mode_);

  Manager f;
  f.gc.fail_ = true;
  EXPECT_EQ(-1, f.manager.Initialize());
}

TEST(AgcManager, StartUpRaisesALowVolume) {
  Manager m;
  ASSERT_EQ(0, m.manager.Initialize());
  m.Process();
  EXPECT_EQ(240, m.volume.volume);
  EXPECT_EQ(240, m.manager.level());
  // After start-up a volume of 0 is left alone.
  m.manager.SetCaptureMuted(true);
  m.manager.SetCaptureMuted(false);
  m.volume.volume = 0;
  m.Process();
  EXPECT_EQ(0, m.volume.volume);
}

TEST(AgcManager, ClippingLowersMaximumAndLevel) {
  Manager m;
  ASSERT_EQ(0, m.manager.Initialize());
  m.Process();
  ASSERT_EQ(240, m.manager.level());
  std::vector<int16_t> clipped(160, 1000);
  // 18 of 160 samples, every eighth one from 0 to 136, are at full scale: 11.25 percent.
  for (int i = 0; i < 18; ++i) clipped[static_cast<size_t>(i * 8)] = 32767;  // 11 %
  m.manager.AnalyzePreProcess(clipped.data(), 1, 160);
  // Clipping takes 15 off both values: the maximum goes from 255 to 240 and the level from 240 to
  // 225.
  EXPECT_EQ(240, m.manager.max_level());
  EXPECT_EQ(13, m.manager.max_compression_gain());
  EXPECT_EQ(225, m.manager.level());
  EXPECT_EQ(225, m.volume.volume);
  EXPECT_EQ(1, m.agc->resets - 1);  // one more than the start-up reset
  // The next 300 blocks are not examined.
  for (int b = 0; b < 300; ++b) m.manager.AnalyzePreProcess(clipped.data(), 1, 160);
  EXPECT_EQ(225, m.manager.level());
  m.manager.AnalyzePreProcess(clipped.data(), 1, 160);
  EXPECT_EQ(210, m.manager.level());
}

TEST(AgcManager, RmsErrorSplitsIntoCompressionAndVolume) {
  Manager m;
  ASSERT_EQ(0, m.manager.Initialize());
  m.volume.volume = 100;
  m.Process();
  ASSERT_EQ(240, m.manager.level());  // start-up minimum
  m.volume.volume = 120;  // 120 steps away from 240: a manual change
  m.agc->has_error = true;
  m.agc->next_error = 20;
  const int resets = m.agc->resets;
  m.Process();
  // The error of 20 becomes 22 and is capped at 12 for compression, so the target moves half way
  // from 7: 7 + 5 / 2 = 9. This part applies even though the volume change is treated as manual.
  EXPECT_EQ(9, m.manager.target_compression());
  EXPECT_EQ(120, m.manager.level());  // taken as a manual change
  EXPECT_EQ(resets + 1, m.agc->resets);

  Manager n;
  ASSERT_EQ(0, n.manager.Initialize());
  n.volume.volume = 100;
  n.Process();
  // Equal to the stored level, so this time no manual change is detected and the residual may move
  // the volume.
  n.volume.volume = 240;
  n.agc->has_error = true;
  n.agc->next_error = -20;  // e -18: compression 2, residual -15 (clamped)
  n.Process();
  EXPECT_EQ(5, n.manager.target_compression());  // 7 + (2 - 7) / 2, toward zero
  // Works out the expected volume from the map: walk down from 240 until the gain is at least 15
  // dB lower, but not below 12.
  int expect = 240;
  while (kGainMap[expect] - kGainMap[240] > -15 && expect > 12) --expect;
  EXPECT_EQ(expect, n.volume.volume);
}

TEST(AgcManager, ResidualGainStepsTheVolumeAlongTheGainMap) {
  Manager m;
  ASSERT_EQ(0, m.manager.Initialize());
  m.volume.volume = 100;
  m.Process();
  m.volume.volume = 240;
  m.Process();  // 240: the stored level already
  m.agc->has_error = true;
  m.agc->next_error = 20;  // e 22, raw 12, residual +10
  m.Process();
  EXPECT_EQ(9, m.manager.target_compression());
  // From 240 (60 dB) up 10 dB: the map ends at 255 (64 dB).
  EXPECT_EQ(255, m.volume.volume);
  EXPECT_EQ(255, m.manager.level());

  // From 100 (23 dB) up 10 dB: the first step at 33 dB or more.
  Manager k;
  ASSERT_EQ(0, k.manager.Initialize());
  // The volume starts at 0 here, so start-up raises it to 240; setting 100 afterwards differs from
  // the stored level.
  k.Process();
  k.volume.volume = 100;
  k.agc->has_error = true;
  k.agc->next_error = -20;  // a residual: the volume 100 is then taken as a manual change
  k.Process();
  ASSERT_EQ(100, k.manager.level());
  k.agc->has_error = true;
  k.agc->next_error = 20;
  k.Process();
  EXPECT_EQ(23, kGainMap[100]);
  // 23 + 10 = 33 dB, and 134 is the first step that reaches it. The map entries checked around
  // this line show whether a failure comes from the map or from the search.
  EXPECT_EQ(134, k.volume.volume);
  EXPECT_EQ(33, kGainMap[134]);
  EXPECT_EQ(32, kGainMap[133]);
}

TEST(AgcManager, InvalidVolumesLeaveTheLevel) {
  for (int bad : {0, 256, -1}) {
    Manager m;
    ASSERT_EQ(0, m.manager.Initialize());
    m.Process();
    // Taken after start-up, so the write that raised the volume to 240 is not counted against the
    // invalid values.
    const int sets = m.volume.sets;
    m.volume.volume = bad;
    m.agc->has_error = true;
    m.agc->next_error = -10;
    m.Process();
    EXPECT_EQ(sets, m.volume.sets) << bad;
    EXPECT_EQ(240, m.manager.level()) << bad;
  }
}

TEST(AgcManager, CompressionMovesByTwentiethsOfADecibel) {
  Manager m;
  ASSERT_EQ(0, m.manager.Initialize());
  m.Process();
  m.agc->has_error = true;
  m.agc->next_error = 1;  // e 3: raw 3, target 7 + (3 - 7) / 2 = 5
  m.Process();
  ASSERT_EQ(5, m.manager.target_compression());
  // Starts at 1 because the block that delivered the error already moved the compression by one
  // step. 20 steps of 0.05 dB lead from 7 to 6.
  int blocks = 1;
  while (m.manager.compression() != 6 && blocks < 100) {
    m.Process();
    ++blocks;
  }
  EXPECT_EQ(20, blocks);
  EXPECT_EQ(6, m.gc.gains_.back());
}

TEST(AgcManager, MutedCaptureIsNotAnalysed) {
  Manager m;
  ASSERT_EQ(0, m.manager.Initialize());
  m.manager.SetCaptureMuted(true);
  m.Process();
  // Start-up is put off while muted, not skipped: the first block after unmuting still raises the
  // volume to 240.
  EXPECT_EQ(0, m.volume.sets);
  m.manager.SetCaptureMuted(false);
  m.Process();
  EXPECT_EQ(240, m.volume.volume);
}

TEST(AgcManager, WrapperForwardsAndKeepsTheVolume) {
  RecordingGainControl gc;
  GainControlForExperimentalAgc w(&gc);
  // The recording control itself starts in kAdaptiveAnalog, so the fixed mode seen here comes from
  // the wrapper.
  EXPECT_EQ(GainControl::kFixedDigital, w.mode());
  EXPECT_EQ(0, w.set_mode(GainControl::kAdaptiveDigital));
  EXPECT_EQ(GainControl::kAdaptiveDigital, gc.mode_);
  EXPECT_EQ(GainControl::kAdaptiveDigital, w.mode());
  EXPECT_EQ(0, w.stream_analog_level());
  EXPECT_EQ(0, w.set_stream_analog_level(77));
  // The wrapper has to hold the level itself, since the recording control drops the value and
  // always reports 0. The level set by one interface is read through the other, in both
  // directions.
  EXPECT_EQ(77, w.GetMicVolume());
  w.SetMicVolume(200);
  EXPECT_EQ(200, w.stream_analog_level());
  EXPECT_EQ(0, w.set_compression_gain_db(11));
  EXPECT_EQ(11, w.compression_gain_db());
}

// The engine's thread sets the mode when a call starts or the output route
// changes, while the capture thread reads the mode and level for each block:
// under the thread sanitizer a plain field here is a reported race.
TEST(AgcManager, TheModuleGainControlIsSetAndReadFromTwoThreads) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
  ASSERT_NE(nullptr, apm);
  GainControl* gc = apm->gain_control();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread capture([&] {
    while (!done.load()) {
      const GainControl::AgcModes mode = gc->mode();
      // The first read may come before the first set_mode() below, so the module's initial mode
      // must also be one of these two.
      EXPECT_TRUE(mode == GainControl::kAdaptiveDigital || mode == GainControl::kFixedDigital);
      EXPECT_GE(gc->stream_analog_level(), 0);
      reads.fetch_add(1);
    }
  });
  // Goes on past 2000 rounds until the reader has made 100 passes; otherwise the writes could be
  // over before the other thread had even started.
  for (int i = 0; i < 2000 || reads.load() < 100; ++i) {
    const GainControl::AgcModes mode =
        i % 2 ? GainControl::kAdaptiveDigital : GainControl::kFixedDigital;
    ASSERT_EQ(0, gc->set_mode(mode));
    // Only this thread writes the mode, so it must read back its own value at once.
    ASSERT_EQ(mode, gc->mode());
    ASSERT_EQ(0, gc->set_stream_analog_level(i % 256));
  }
  done = true;
  // The reader uses gc, which belongs to apm, so it must have finished before apm is destroyed at
  // the end of the test.
  capture.join();
}

}  // namespace
}  // namespace TavixRTC
