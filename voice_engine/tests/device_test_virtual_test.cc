// The device test engine as the device module's audio callback on the
// platform's virtual devices, their own threads moving the blocks on a
// stepped device clock: levels by interval, the speaker file in a loop, a
// recorded introduction cut to its first 10 s, and its decoding ending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "voice_engine/mixing/files/device_test_engine.h"
#include "voice_engine/mixing/tests/stand_in_g7221c.h"

namespace TavixRTC {
namespace {

using namespace platform::coreaudio;

// Counts the device's calls and hands them to the test engine.
class Counting : public AudioTransport {
 public:
  // Keeps a plain pointer, so the test engine has to outlive this object.
  explicit Counting(ChEBaseTestImpl* engine) : engine_(engine) {}
  int32_t RecordedDataIsAvailable(const void* samples, const uint32_t n, const uint8_t bytes,
                                  const uint8_t channels, const uint32_t rate, const uint32_t delay,
                                  const int32_t drift, const uint32_t level, const bool key,
                                  uint32_t& new_level) override {
    const int32_t r = engine_->RecordedDataIsAvailable(samples, n, bytes, channels, rate, delay, drift,
                                                       level, key, new_level);
    // Counted only after the engine has returned. A waiting test that sees n blocks therefore
    // knows that n were fully handled, and code running inside the call still sees the number of
    // earlier blocks.
    captured.fetch_add(1);
    return r;
  }
  int32_t NeedMorePlayData(const uint32_t n, const uint8_t bytes, const uint8_t channels,
                           const uint32_t rate, void* samples, uint32_t& n_out) override {
    const int32_t r = engine_->NeedMorePlayData(n, bytes, channels, rate, samples, n_out);
    played.fetch_add(1);
    return r;
  }
  int32_t LoopbackDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t) override {
    return 0;
  }
  // Raised on the device's threads and read by the test thread, hence atomic.
  std::atomic<int> captured{0}, played{0};

 private:
  ChEBaseTestImpl* engine_;
};

// Level reports with the capture block they came in.
class LevelSink : public ChENetJitter {
 public:
  explicit LevelSink(const Counting* counting) : counting_(counting) {}
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 0; }
  int GetRecapStatistics(uint8_t*, int) override { return 0; }
  // Notes the capture count beside the level, so blocks[i] and levels[i] describe the same report.
  // The lock guards against a test reading while a device thread appends.
  int GetSpeakersReport(int*, int, int level) override {
    std::lock_guard<std::mutex> hold(lock);
    blocks.push_back(counting_->captured.load());
    levels.push_back(level);
    return 0;
  }
  std::mutex lock;
  std::vector<int> blocks, levels;

 private:
  const Counting* counting_;
};

// Polls the condition, yielding in between, and gives up after 30 s with false instead of hanging.
// The limit uses real time, not the stepped device clock, which stands still during the wait.
template <typename Done>
bool Await(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Sets up one virtual microphone fed from a speech file and one virtual speaker, then opens both
// through a real device module whose callback is counting_. A test starts a direction, calls Run
// to move the clock, and stops the direction before it reads any results.
class DeviceTestOnVirtualDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetVirtualDevices();
    UseSteppedVirtualClock(true);
    VirtualDeviceDescription mic;
    mic.name = "Virtual microphone";
    mic.inputChannels = 1;
    mic.outputChannels = 0;
    mic.sampleRate = 48000;
    mic_ = AddVirtualDevice(mic);
    InputSource source;
    source.kind = InputSource::kWav;
    source.wavPath = kolvane::test::SpeechFile("en_male_48k.wav");
    SetVirtualDeviceInput(mic_, source);
    VirtualDeviceDescription speaker;
    speaker.name = "Virtual speaker";
    speaker.inputChannels = 0;
    speaker.outputChannels = 1;
    speaker.sampleRate = 48000;
    speaker_ = AddVirtualDevice(speaker);
    FlushNotificationsForTesting();
    adm_ = CreateAudioDeviceModule(config_, 1, AudioDeviceModule::kPlatformDefaultAudio);
    ASSERT_NE(nullptr, adm_);
    // This reference is given back by Release in TearDown.
    adm_->AddRef();
    ASSERT_EQ(0, adm_->Init());
    // As the engine's test set-up leaves it: the default devices chosen and
    // opened.
    ASSERT_EQ(0, adm_->SetPlayoutDevice(uint16_t{0}));
    ASSERT_EQ(0, adm_->InitSpeaker());
    ASSERT_EQ(0, adm_->SetRecordingDevice(uint16_t{0}));
    ASSERT_EQ(0, adm_->InitMicrophone());
    ASSERT_EQ(0, adm_->RegisterAudioCallback(&counting_));
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT ends SetUp early, so the module may be null. Both
    // directions stop before the callback is removed and the module is terminated, so that no
    // device thread is calling counting_ by then.
    if (adm_) {
      adm_->StopRecording();
      adm_->StopPlayout();
      adm_->RegisterAudioCallback(nullptr);
      adm_->Terminate();
      adm_->Release();
    }
    UseSteppedVirtualClock(false);
    ResetVirtualDevices();
  }
  // Steps the device clock by 10 ms `steps` times, each time waiting until
  // the device threads have moved the blocks due (a few buffers behind).
  void Run(int steps, bool capture, bool play) {
    // Counts are taken relative to the start, so Run can be called more than once in a test.
    const int capture_from = counting_.captured.load(), play_from = counting_.played.load();
    for (int s = 1; s <= steps; ++s) {
      StepVirtualClock(10);
      // The first 20 steps demand nothing. After that one block per step is expected with a slack
      // of 20: at step 25 at least 5 blocks must have come.
      const int behind = s > 20 ? s - 20 : 0;
      // Waiting here keeps the clock from running ahead of the device threads. A failed ASSERT
      // leaves Run only; the calling test goes on to its own checks.
      ASSERT_TRUE(Await([&] {
        return (!capture || counting_.captured.load() - capture_from >= behind) &&
               (!play || counting_.played.load() - play_from >= behind);
      })) << "stalled at step " << s;
    }
  }

  // engine_ is declared before counting_, which takes its address, and so is also destroyed after
  // it.
  Config config_;
  ChEBaseTestImpl engine_;
  Counting counting_{&engine_};
  AudioDeviceModule* adm_ = nullptr;
  AudioDeviceID mic_ = 0, speaker_ = 0;
};

TEST_F(DeviceTestOnVirtualDevices, MicrophoneLevelEveryInterval) {
  LevelSink sink(&counting_);
  engine_.SetLevelStatistics(&sink);
  engine_.SetReportInterval(100);
  ASSERT_EQ(0, adm_->InitRecording());
  ASSERT_EQ(0, adm_->StartRecording());
  // 3 s of clock. Run returns with at least 280 blocks captured, enough for some 28 reports, so
  // the minimum of 20 below leaves room.
  Run(300, true, false);
  // Stopped before the results are read and before the sink, a local of this test, goes away.
  ASSERT_EQ(0, adm_->StopRecording());
  std::lock_guard<std::mutex> hold(sink.lock);
  ASSERT_GE(sink.blocks.size(), 20u);
  // 100 ms: a report every 10 blocks.
  for (size_t i = 1; i < sink.blocks.size(); ++i) EXPECT_EQ(10, sink.blocks[i] - sink.blocks[i - 1]);
  int loud = 0;
  for (int level : sink.levels) loud += level > 0;
  // More than half must be above 0: with 28 reports, at least 15. Pauses in the speech may give
  // silent ones.
  EXPECT_GT(loud, int(sink.levels.size()) / 2) << "speech at the microphone shows";
}

TEST_F(DeviceTestOnVirtualDevices, SpeakerFilePlaysInALoop) {
  const std::string file = kolvane::test::SpeechFile("en_female_16k.wav");
  kolvane::test::Wav wav;
  ASSERT_TRUE(kolvane::test::ReadWav(file, &wav));
  const double seconds = double(wav.samples.size()) / wav.sample_rate;
  ASSERT_EQ(0, engine_.OpenPlayoutFile(file.c_str()));
  ASSERT_EQ(0, adm_->InitPlayout());
  ASSERT_EQ(0, adm_->StartPlayout());
  // The file's length in 10 ms steps, rounded up, plus 3 s. A file of 2.5 s would give 250 + 300 =
  // 550 steps.
  const int steps = int(std::ceil(seconds * 100)) + 300;
  Run(steps, false, true);
  ASSERT_EQ(0, adm_->StopPlayout());
  const std::vector<float> out = TakeVirtualDeviceOutput(speaker_);
  // Sound in the last 2 s too: past the file's end it starts again.
  ASSERT_GT(out.size(), size_t((seconds + 1) * 48000));
  double late = 0;
  // Adds up squares from half a second past the file's end, so that buffering delay cannot let the
  // first pass count as the second. The size check above also guarantees that this range is not
  // empty.
  for (size_t i = size_t((seconds + 0.5) * 48000); i < out.size(); ++i) late += double(out[i]) * out[i];
  printf("speaker file of %.1f s: %zu samples played, rms after its end %.4f\n", seconds, out.size(),
         std::sqrt(late / double(out.size() - size_t((seconds + 0.5) * 48000))));
  EXPECT_GT(late, 0.0);
}

TEST_F(DeviceTestOnVirtualDevices, IntroKeepsTenSecondsAndItsDecodingEnds) {
  test::WithStandInCoder coder;
  const std::string dir = kolvane::test::MakeTempDir("intro_virtual");
  const std::string intro = dir + "/Intro.G7221c";
  ASSERT_EQ(0, engine_.StartRecordIntro(intro.c_str(), 32000, 12000));
  ASSERT_EQ(0, adm_->InitRecording());
  ASSERT_EQ(0, adm_->StartRecording());
  // Even with the 20 blocks of slack, 12.3 s have been captured, well past the 10 s that are kept.
  Run(1250, true, false);  // 12.5 s of microphone
  ASSERT_EQ(0, adm_->StopRecording());
  // Recording is ended on the engine before the file's size is taken.
  ASSERT_EQ(0, engine_.StopRecordIntro());
  FILE* f = std::fopen(intro.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  std::fseek(f, 0, SEEK_END);
  const long bytes = std::ftell(f);
  std::fclose(f);
  // 20 ms at 48000 bit/s are 960 bits, or 120 bytes, and 500 such frames are 10 s: 60000 bytes in
  // all.
  EXPECT_EQ(500 * 120, bytes) << "500 frames of 20 ms at 48 kbit/s";

  // Decoding plays its 10 s and then the speaker falls silent.
  ASSERT_EQ(0, engine_.StartMeetingDecode(intro.c_str(), 48000));  // the device's rate
  ASSERT_EQ(0, adm_->InitPlayout());
  ASSERT_EQ(0, adm_->StartPlayout());
  // 13 s of clock give at least 12.8 s of output, so the check for more than 12 s holds and the
  // late range has samples.
  Run(1300, false, true);
  ASSERT_EQ(0, adm_->StopPlayout());
  const std::vector<float> out = TakeVirtualDeviceOutput(speaker_);
  ASSERT_GT(out.size(), size_t(12 * 48000));
  double early = 0, late = 0;
  for (size_t i = 0; i < size_t(9 * 48000); ++i) early += std::fabs(out[i]);
  // Sound is looked for up to 9 s and silence from 11 s on. The second on either side of the 10 s
  // mark allows for buffering delay.
  for (size_t i = size_t(11 * 48000); i < out.size(); ++i) late += std::fabs(out[i]);
  size_t last = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] != 0.0f) last = i;
  printf("decoded intro: %zu samples, the last sound at %.3f s\n", out.size(), last / 48000.0);
  EXPECT_GT(early, 0.0);
  // A sum of absolute values is exactly 0 only if every sample is, so even faint noise would fail.
  EXPECT_EQ(0.0, late) << "silent once the frames run out";
  kolvane::test::RemoveTree(dir);
}

}  // namespace
}  // namespace TavixRTC
