/*
 * Pushes microphone blocks from a fake device through a complete test engine and checks what comes
 * out: packets at a recording transport, warnings at an observer, speaker reports, recorded files
 * and the device's own volume. A block enters through the device's CaptureTick or straight through
 * RecordedDataIsAvailable, and the frame made from it is then read from record_frame(). The
 * fixture's clock is simulated, so checks that fall due after seconds are reached by counting 10
 * ms blocks. The mixing services must be registered before an engine is built if it is to read
 * files. Tests that need media engine parameters build their own engine around their own Config.
 */
#include "voice_engine/capture_path.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "tests/support/fake_audio_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"
#include "voice_engine/include/audio_frame_observer.h"
#include "voice_engine/include/engine_event_data.h"
#include "voice_engine/mixing/services_registrar.h"
#include "voice_engine/tests/path_engine.h"
#include "voice_engine/tests/recording_transport.h"
#include "voice_engine/tests/test_mixer.h"

namespace TavixRTC {
namespace {

// Keeps warnings in order of arrival with repeats, so a test can tell a warning given once from
// one given at each block.
class WarningLog : public AudioEngineObserver {
 public:
  void OnEvent(int event, int value) override { events.push_back({event, value}); }
  void OnError(int) override {}
  void OnWarning(int warning) override { warnings.push_back(warning); }
  void OnDeviceStateChange(const char*, int, int) override {}
  void OnCallInterrupted(bool) override {}
  void OnSourceChange(RoutingMode) override {}
  int count(int warning) const {
    int n = 0;
    for (int w : warnings) n += w == warning ? 1 : 0;
    return n;
  }
  std::vector<int> warnings;
  std::vector<std::pair<int, int>> events;
};

// The statistics calls answer 0 and leave their output arguments unwritten; just the speaker
// reports are kept.
class SpeakerReports : public ChENetJitter {
 public:
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 0; }
  int GetRecapStatistics(uint8_t*, int) override { return 0; }
  int GetSpeakersReport(int* speakers, int count, int level) override {
    // Reads the first entry without looking at count, so a report has to carry at least one
    // speaker. The rest of a longer list would show in count alone.
    reports.push_back({speakers[0], count, level});
    return 0;
  }
  struct Report {
    int uid, count, level;
  };
  std::vector<Report> reports;
};

// Interleaved sine with the same value in each channel of a frame. The rate is divided by 1000
// first, so it should be a multiple of 1000: 48000 Hz, 2 channels and 100 ms give 48 * 100 * 2 =
// 9600 values. The amplitude must stay within 16 bits, as the cast does not clamp.
std::vector<int16_t> Tone(int rate, int channels, int ms, double hz, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(rate / 1000 * ms * channels));
  for (size_t i = 0; i < out.size(); ++i) {
    // Frame index, not sample index: stereo values 6 and 7 both belong to frame 3.
    const size_t t = i / static_cast<size_t>(channels);
    out[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(t) / rate));
  }
  return out;
}

class CapturePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the engine is built; the empty-table test below shows an engine built without
    // the services failing to open a file.
    RegisterVoiceMixingServices();
    engine_.reset(new test::PathEngine(&config_, &device_, &clock_));
    ASSERT_EQ(0, engine_->lifecycle().Init());
    engine_->lifecycle().RegisterChETransport(transport_);
    engine_->lifecycle().RegisterAudioEngineObserver(observer_);
  }
  void TearDown() override {
    // The engine goes first, while the device, clock, transport and observer it was given still
    // exist and before the services are uninstalled.
    engine_.reset();
    test::TestMixer::Uninstall();
  }
  // One capture block forced through (the device need not record), the
  // simulated clock moving with it.
  void Capture(int blocks = 1) {
    for (int i = 0; i < blocks; ++i) {
      // Time moves before the block, so the block is handled at its new time; n blocks are 10 * n
      // ms on the clock.
      clock_.AdvanceTimeMilliseconds(10);
      device_.CaptureTick(true);
    }
  }

  Config config_;
  kolvane::test::FakeAudioDevice device_;
  SimulatedClock clock_{1000000};
  test::RecordingTransport transport_;
  WarningLog observer_;
  std::unique_ptr<test::PathEngine> engine_;
};

// Checks the scaling between a device's own volume range and 0..255, rounded to the nearest step,
// in both directions.
TEST(CaptureLevelMappingTest, DeviceLevelsMapToTheAgcRangeAndBack) {
  struct Case {
    uint32_t mic, max, agc, max_used;
  };
  const Case cases[] = {
      {40, 100, 102, 100},            // (50 + 10200) / 100
      {0, 100, 0, 100},        {100, 100, 255, 100},   {1, 1, 255, 1},     {0, 1, 0, 1},
      {128, 255, 128, 255},    {255, 255, 255, 255},   {32768, 65535, 128, 65535},
      {65535, 65535, 255, 65535},
      {300, 100, 255, 300},    // beyond the device's range: 255, and back by the level itself
      {0xFFFFFFFFu, 0xFFFFFFFFu, 255, 0xFFFFFFFFu},  // products kept in 64 bits
  };
  for (const Case& c : cases) {
    // Starts at 0, which no case expects back, so a call that leaves it unwritten fails.
    uint32_t max_used = 0;
    EXPECT_EQ(c.agc, MicLevelToAgcLevel(c.mic, c.max, &max_used)) << c.mic << "/" << c.max;
    EXPECT_EQ(c.max_used, max_used) << c.mic << "/" << c.max;
  }
  // Every AGC level goes to the device and comes back as itself, for
  // device ranges of 1, 100, 255 and 65535 (a device with fewer steps than
  // 255 keeps only what its steps can tell apart).
  for (uint32_t max : {1u, 100u, 255u, 65535u}) {
    for (uint32_t level = 0; level <= 255; ++level) {
      const uint32_t mic = AgcLevelToMicLevel(level, max);
      ASSERT_LE(mic, max);
      // The third argument may be null when the caller has no use for the range.
      const uint32_t back = MicLevelToAgcLevel(mic, max, nullptr);
      if (max >= 255) {
        ASSERT_EQ(level, back) << max;
      } else {
        // A coarse device can be off by half of one of its steps. With max 1 a step is 255 levels
        // and 128 / 1 + 1 allows 129; with max 100 a step is 2.55 levels and 128 / 100 + 1 allows
        // 2.
        ASSERT_LE(std::abs(static_cast<int>(back) - static_cast<int>(level)), static_cast<int>(128 / max + 1))
            << level << " " << max;
      }
    }
  }
  // The first table case backwards: 102 * 100 / 255 is exactly 40.
  EXPECT_EQ(40u, AgcLevelToMicLevel(102, 100));
}

TEST_F(CapturePathTest, AStereo48kBlockBecomesOneMono16kFrameForAMonoCodec) {
  ASSERT_EQ(0, engine_->SetSendCodec("L16", 16000));
  device_.SetMicrophoneSignal(Tone(48000, 2, 100, 440, 8000), 48000, 2);
  Capture(3);
  // A reference to the path's own frame, so it shows the last of the three blocks.
  const AudioFrame& frame = engine_->capture().record_frame();
  EXPECT_EQ(160, frame.length_per_channel_);
  EXPECT_EQ(1, frame.num_channels_);
  EXPECT_EQ(16000, frame.sample_rate_hz_);
  // 160 samples a block: the send timestamp counts them.
  EXPECT_EQ(480u, engine_->capture().send_timestamp());
  // L16 sends every 10 ms frame as it comes: 320 bytes behind the header.
  ASSERT_EQ(3u, transport_.packets.size());
  // 3 header bytes and 160 samples of 2 bytes.
  EXPECT_EQ(323u, transport_.packets[0].bytes.size());
}

TEST_F(CapturePathTest, BlocksThatAreNotTenMillisecondsOf16BitSamplesAreRefused) {
  ASSERT_EQ(0, engine_->SetSendCodec("L16", 16000));
  // Sized for the largest case, 3840 stereo frames or 7680 values, so that even a block wrongly
  // accepted is read within the buffer.
  std::vector<int16_t> big(7680, 1000);
  uint32_t level = 7;
  struct Case {
    uint32_t samples;
    uint8_t bytes, channels;
    uint32_t rate;
  };
  const Case refused[] = {
      {160, 1, 1, 16000},   // 8-bit
      {160, 4, 1, 16000},   // bytes that do not match the channels
      {320, 2, 1, 16000},   // 20 ms
      {80, 2, 1, 16000},    // 5 ms
      {1920, 4, 2, 192000}, // 3840 samples is the most a frame holds: this is fine
      {3840, 4, 2, 384000}, // above 3840 samples
      {160, 6, 3, 16000},   // three channels
      {0, 2, 1, 0},
  };
  // The call returns 0 for refused and accepted blocks alike, so the capture counter is what tells
  // them apart. The 192 kHz case passes: 1920 frames are 10 ms, and 1920 * 2 channels just reach
  // the 3840 limit. The last case meets the 10 ms rule with 0 samples at rate 0 and must still be
  // refused.
  for (const Case& c : refused) {
    const uint32_t before = engine_->counters().capture_calls.load();
    EXPECT_EQ(0, engine_->RecordedDataIsAvailable(big.data(), c.samples, c.bytes, c.channels, c.rate, 0, 0, 0, false,
                                                  level));
    const bool fits = c.samples == 1920 && c.rate == 192000;
    EXPECT_EQ(fits ? before + 1 : before, engine_->counters().capture_calls.load()) << c.samples << " " << c.rate;
  }
  // A null block also gets the ordinary 0 back.
  EXPECT_EQ(0, engine_->RecordedDataIsAvailable(nullptr, 160, 2, 1, 16000, 0, 0, 0, false, level));
}

TEST_F(CapturePathTest, AudienceModeNeitherEncodesNorTouchesTheMicrophoneLevel) {
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  // Set before the engine is constructed. The fixture's engine was built in SetUp from a Config
  // without this context, so it cannot serve here.
  ASSERT_TRUE(parameters.SetValue("che.audienceMode", true));
  kolvane::test::FakeAudioDevice device;
  test::PathEngine engine(&config, &device);
  ASSERT_EQ(0, engine.lifecycle().Init());
  ASSERT_EQ(0, engine.SetSendCodec("L16", 16000));
  test::RecordingTransport transport;
  engine.lifecycle().RegisterChETransport(transport);
  std::vector<int16_t> block(160, 500);
  // An arbitrary value that differs from the level 40 passed in, so any write to the output
  // argument shows.
  uint32_t level = 77;
  engine.RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 40, false, level);
  EXPECT_EQ(77u, level);
  EXPECT_TRUE(transport.packets.empty());
  EXPECT_EQ(0u, engine.counters().capture_calls.load());
}

TEST_F(CapturePathTest, AnalogAgcLevelsReachTheDeviceInItsOwnRange) {
  ASSERT_EQ(0, engine_->SetSendCodec("L16", 16000));
  device_.max_microphone_volume = 100;
  device_.SetMicrophoneVolume(40);
  // Quiet speech-like tone: the AGC raises the level; the device only
  // ever gets levels within its 0..100.
  device_.SetMicrophoneSignal(Tone(16000, 1, 1000, 300, 300), 16000, 1);
  uint32_t highest = 0;
  // Without this check an AGC that never acted would pass, since a level left at 40 is also within
  // the range.
  bool moved = false;
  // 300 blocks are 3 s; the level is read back after each one, so a brief excursion above 100 is
  // caught too.
  for (int i = 0; i < 300; ++i) {
    Capture();
    uint32_t now = 0;
    device_.MicrophoneVolume(&now);
    highest = std::max(highest, now);
    moved = moved || now != 40;
  }
  EXPECT_TRUE(moved);
  EXPECT_LE(highest, 100u);
}

TEST_F(CapturePathTest, SilenceAndASmallSignalWarnAndAHowlWarnsOnceOnTheWayUp) {
  ASSERT_EQ(0, engine_->SetSendCodec("L16", 16000));
  int howling = 0;
  // Captures by reference, so assigning howling between blocks changes what the engine reads next.
  engine_->capture().SetHowlingStateSource([&howling]() { return howling; });
  // The event table is reached without going through this engine, so slot 20 is cleared first; the
  // 1025 found later then comes from this test.
  EngineEvents().Set(20, 0);
  // All zeros from the microphone.
  Capture(200);
  EXPECT_EQ(0, observer_.count(1019));
  // Brings the total to 601 calls: the check that looks at 600 counted calls runs during the next
  // one.
  Capture(401);
  // At 600 calls (6 s on the clock): silent and small.
  EXPECT_EQ(1, observer_.count(1019));
  EXPECT_GE(observer_.count(1031), 1);
  EXPECT_EQ(0, observer_.count(1021));
  EXPECT_EQ(0, observer_.count(1020));

  // The threshold itself does not warn; 1025 is the first value that does.
  howling = 1024;
  Capture();
  EXPECT_EQ(0, observer_.count(1051));
  howling = 1025;
  // Three blocks above the threshold give one warning, because the rise counts and not the state.
  Capture(3);
  EXPECT_EQ(1, observer_.count(1051));
  EXPECT_EQ(1025, EngineEvents().Get(20));
  howling = 0;
  // This block at 0 takes the state below the threshold again, so that 2000 counts as a second
  // rise.
  Capture();
  howling = 2000;
  Capture();
  EXPECT_EQ(2, observer_.count(1051));
}

TEST_F(CapturePathTest, TooManyCallsAreMeasuredSinceThePreviousCheck) {
  ASSERT_EQ(0, engine_->SetSendCodec("L16", 16000));
  // A minute of normal capture: no warning.
  Capture(6000);
  EXPECT_EQ(0, observer_.count(1021));
  // Then six calls every 10 ms, where more than five is abnormal. Measured
  // since construction the minute before would hide them; measured since
  // the last check they show at the first check 4 s on.
  for (int i = 0; i < 3600; ++i) {
    // The clock moves once for six ticks, which is why Capture() is not used here. The 3600 calls
    // span 6 s, long enough to include a check. Averaged with the minute before, 9600 calls in 66
    // s would be about 1.5 per 10 ms and stay under the limit of five.
    if (i % 6 == 0) clock_.AdvanceTimeMilliseconds(10);
    device_.CaptureTick(true);
  }
  EXPECT_GE(observer_.count(1021), 1);
  EXPECT_EQ(0, observer_.count(1020));
}

TEST_F(CapturePathTest, TheSpeakerReportFollowsThePeriodAndTheMuteStatus) {
  ASSERT_EQ(0, engine_->SetSendCodec("L16", 16000));
  SpeakerReports reports;
  engine_->lifecycle().registerJitterStatisticsCallBack(reports);
  engine_->capture().SetVolumeReportInterval(250);
  device_.SetMicrophoneSignal(Tone(16000, 1, 1000, 300, 8000), 16000, 1);
  // 1 s at one report per 250 ms gives the four reports.
  Capture(100);
  ASSERT_EQ(4u, reports.reports.size());
  for (const auto& r : reports.reports) {
    EXPECT_EQ(0, r.uid);
    EXPECT_EQ(1, r.count);
  }
  EXPECT_GT(reports.reports.back().level, 0);
  engine_->capture().setMuteStatus(true);
  Capture(100);
  EXPECT_EQ(4u, reports.reports.size());
  engine_->capture().setMuteStatus(false);
  // An interval of 5 ms, shorter than a block, stops the reports: had 250 stayed in force, the
  // next second would have added more.
  engine_->capture().SetVolumeReportInterval(5);
  Capture(100);
  EXPECT_EQ(4u, reports.reports.size());
  // The callback object is local while the engine lives until TearDown, so it is taken out before
  // it goes.
  engine_->lifecycle().deRegisterJitterStatisticsCallBack();
}

TEST_F(CapturePathTest, AFileAsInputLoopsWithSilenceBehindItsEnd) {
  // Codec, file and device all use 32 kHz here, so samples can be compared exactly, with no
  // resampling in between.
  ASSERT_EQ(0, engine_->SetSendCodec("L16", 32000));
  kolvane::test::TempDir dir;
  const std::string path = dir.file("short.wav");
  // 25 ms at 32 kHz: 800 samples numbered 1..800.
  std::vector<int16_t> samples(800);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i + 1);
  {
    SF_INFO info{};
    info.samplerate = 32000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(nullptr, f);
    sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
  }
  // 1 means the file did not open. Null gives 0 while no file has been started.
  EXPECT_EQ(1, engine_->capture().StartFileAsInput("/nonexistent/file.wav"));
  EXPECT_EQ(0, engine_->capture().StartFileAsInput(nullptr));
  ASSERT_EQ(0, engine_->capture().StartFileAsInput(path.c_str()));
  device_.SetMicrophoneSignal(Tone(32000, 1, 100, 440, 9000), 32000, 1);
  std::vector<std::vector<int16_t>> blocks;
  for (int i = 0; i < 5; ++i) {
    Capture();
    const AudioFrame& f = engine_->capture().record_frame();
    ASSERT_EQ(320, f.length_per_channel_);
    // Copied out, because the next block reuses the frame.
    blocks.emplace_back(f.samples_, f.samples_ + 320);
  }
  // 800 samples fill two blocks of 320 and half of a third. The file starts over at the next block
  // boundary, so the 160 zeros recur in each round of three blocks.
  for (int i = 0; i < 320; ++i) {
    ASSERT_EQ(i + 1, blocks[0][i]);
    ASSERT_EQ(i + 321, blocks[1][i]);
    // The file's last 5 ms, then silence rather than the previous block.
    ASSERT_EQ(i < 160 ? i + 641 : 0, blocks[2][i]) << i;
    ASSERT_EQ(i + 1, blocks[3][i]);
    ASSERT_EQ(i + 321, blocks[4][i]);
  }
  // The packets carry the file, not the microphone.
  ASSERT_EQ(5u, transport_.packets.size());
  // The first sample is 1, big-endian behind the 3 header bytes: byte 3 is 0 and byte 4 is 1.
  EXPECT_EQ(0x01, transport_.packets[0].bytes[4]);
  EXPECT_EQ(0, engine_->capture().ReStartFileAsInput());
  Capture();
  // Five blocks in, the file would have gone on with sample 641; a 1 shows that it was rewound.
  EXPECT_EQ(1, engine_->capture().record_frame().samples_[0]);
  // With a file already started, null gives 1, unlike the same call before any file.
  EXPECT_EQ(1, engine_->capture().StartFileAsInput(nullptr));
  EXPECT_EQ(0, engine_->capture().ReStartFileAsInput());
}

TEST(CapturePathEmptyTableTest, WithoutAFileReaderNoFileOpens) {
  // Comes before the engine is built, so the engine finds no file reader. Opening then fails as
  // for a missing file, while null and a restart still answer 0.
  test::TestMixer::Uninstall();
  Config config;
  kolvane::test::FakeAudioDevice device;
  test::PathEngine engine(&config, &device);
  EXPECT_EQ(1, engine.capture().StartFileAsInput("any.wav"));
  EXPECT_EQ(0, engine.capture().StartFileAsInput(nullptr));
  EXPECT_EQ(0, engine.capture().ReStartFileAsInput());
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Writes a constant into every captured frame it is shown.
class ConstantWriter : public ::tavix::media::IAudioFrameObserver {
 public:
  using Frame = ::tavix::media::IAudioFrameObserver::AudioFrame;
  bool onRecordAudioFrame(Frame& frame) override {
    ++calls;
    // Overwrites the buffer in place, samples * channels values, so whatever the device captured
    // is gone from the frame.
    for (int i = 0; i < frame.samples * frame.channels; ++i) frame.buffer[i] = 1234;
    return true;
  }
  bool onPlaybackAudioFrame(Frame&) override { return true; }
  bool onMixedAudioFrame(Frame&) override { return true; }
  bool onPlaybackAudioFrameBeforeMixing(unsigned int, Frame&) override { return true; }
  int calls = 0;
};

TEST(CaptureExternalDeviceTest, TheApplicationsFrameIsSentInsteadOfTheDevicesSamples) {
  RegisterVoiceMixingServices();
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  // Must be in the context before the engine is constructed; the handler asserted below exists in
  // this mode.
  ASSERT_TRUE(parameters.SetValue("che.audio.external_device", true));
  kolvane::test::FakeAudioDevice device;
  device.SetMicrophoneSignal(Tone(16000, 1, 100, 440, 9000), 16000, 1);
  test::PathEngine engine(&config, &device);
  test::TestMixer::Uninstall();
  ASSERT_EQ(0, engine.lifecycle().Init());
  ASSERT_EQ(0, engine.SetSendCodec("L16", 16000));
  test::RecordingTransport transport;
  engine.lifecycle().RegisterChETransport(transport);
  ASSERT_NE(nullptr, engine.capture().capture_raw_handler());
  engine.capture().capture_raw_handler()->SetFormat(16000, 1, 1);
  ConstantWriter writer;
  // A global pointer, set just for the three ticks and cleared before the writer goes out of
  // scope, so no later test reaches it.
  ExternalAudioFrameObserver = &writer;
  for (int i = 0; i < 3; ++i) device.CaptureTick(true);
  ExternalAudioFrameObserver = nullptr;
  EXPECT_GE(writer.calls, 3);
  ASSERT_EQ(3u, transport.packets.size());
  for (const auto& p : transport.packets) {
    ASSERT_EQ(323u, p.bytes.size());
    // L16 carries its samples big-endian.
    for (size_t i = 3; i < p.bytes.size(); i += 2) {
      // 1234 is 0x04D2, so each pair of bytes is 0x04, 0xD2. The device's sine would give changing
      // values.
      ASSERT_EQ(1234, static_cast<int16_t>(p.bytes[i] << 8 | p.bytes[i + 1])) << i;
    }
  }
  // The transport was declared after the engine and is destroyed before it, so it is deregistered
  // while both exist.
  engine.lifecycle().DeRegisterChETransport();
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST(CaptureRecordingTest, TheNearEndRecordingGetsWhatIsSentAndThePlayoutPathWritesIt) {
  RegisterVoiceMixingServices();
  Config config;
  kolvane::test::FakeAudioDevice device;
  device.SetMicrophoneSignal(Tone(16000, 1, 100, 440, 9000), 16000, 1);
  device.SetSpeakerFormat(16000, 1);
  test::PathEngine engine(&config, &device);
  // Uninstalling now does not take away what the engine obtained while it was built: its
  // recordings are still used below.
  test::TestMixer::Uninstall();
  ASSERT_EQ(0, engine.lifecycle().Init());
  ASSERT_EQ(0, engine.SetSendCodec("L16", 16000));
  ASSERT_NE(nullptr, engine.recordings());
  kolvane::test::TempDir dir;
  const std::string path = dir.file("near.wav");
  ASSERT_EQ(0, engine.recordings()->StartNearEndRecording(path.c_str()));
  EXPECT_TRUE(engine.recordings()->near_end_recording());
  // One block each way per pass, 200 passes or 2 s.
  for (int i = 0; i < 200; ++i) {
    device.CaptureTick(true);
    device.RenderTick(true);
  }
  // Stopped before the file is opened for reading, so that its contents and length are final.
  ASSERT_EQ(0, engine.recordings()->StopNearEndRecording());
  EXPECT_FALSE(engine.recordings()->near_end_recording());
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(nullptr, f);
  std::vector<int16_t> recorded(static_cast<size_t>(info.frames));
  sf_readf_short(f, recorded.data(), info.frames);
  sf_close(f);
  // 2 s at the recordings' 32 kHz, give or take what was still buffered.
  EXPECT_EQ(32000, info.samplerate);
  // The full length is 200 blocks of 320 samples, or 64000. The lower limit allows 4000 samples,
  // 125 ms, to be missing.
  EXPECT_GT(info.frames, 60000);
  EXPECT_LE(info.frames, 64000);
  int16_t peak = 0;
  for (int16_t s : recorded) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
  // Far below the tone's 9000, so it only rules out a silent or nearly silent file.
  EXPECT_GT(peak, 1000);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST_F(CapturePathTest, StatisticsLinesComeEvery600CallsUpTo2400ThenEvery2400) {
  ASSERT_EQ(0, engine_->SetSendCodec("L16", 16000));
  test::TraceLines lines;
  const char kCapture[] = "Audio statistics - rec/play count";
  const char kPlayout[] = "Audio statistics - signal level";
  std::vector<int16_t> speaker(160);
  uint32_t out = 0;
  // One capture and one playout call per round keep both counters equal, so both lines are due in
  // the same round.
  auto run = [&](int calls) {
    for (int i = 0; i < calls; ++i) {
      Capture();
      engine_->NeedMorePlayData(160, 2, 1, 16000, speaker.data(), out);
    }
  };
  run(600);
  EXPECT_EQ(0, lines.Count(kCapture));
  EXPECT_EQ(0, lines.Count(kPlayout));
  // The line for 600 counted calls appears during call 601, and likewise for each later mark.
  run(1);
  EXPECT_EQ(1, lines.Count(kCapture));
  EXPECT_EQ(1, lines.Count(kPlayout));
  run(1800);  // 2401 calls: at 600, 1200, 1800 and 2400
  EXPECT_EQ(4, lines.Count(kCapture));
  EXPECT_EQ(4, lines.Count(kPlayout));
  run(2399);  // 4800 calls counted at the last one: none since 2400
  EXPECT_EQ(4, lines.Count(kCapture));
  // Call 4801 sees 4800 counted, 2400 after the last line. An interval still at 600 would have
  // added lines at 3000, 3600 and 4200.
  run(1);
  EXPECT_EQ(5, lines.Count(kCapture));
  EXPECT_EQ(5, lines.Count(kPlayout));
}

}  // namespace
}  // namespace TavixRTC
