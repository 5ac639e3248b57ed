#include "voice_engine/playout_path.h"

#include <gtest/gtest.h>

#include <vector>

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "tests/support/fake_audio_device.h"
#include "voice_engine/include/engine_event_data.h"
#include "voice_engine/tests/path_engine.h"
#include "voice_engine/tests/test_mixer.h"

namespace TavixRTC {
namespace {

// A mixer that plays a constant and says once that a file finished.
class ConstantMixer : public PlayoutMixerFace {
 public:
  int PushPayload(uint32_t, const uint8_t*, uint16_t, int, uint32_t, uint16_t, uint8_t) override { return 0; }
  int PullMixedData(uint32_t n, uint8_t, uint8_t channels, uint32_t rate, void* samples, uint32_t& out) override {
    int16_t* s = static_cast<int16_t*>(samples);
    for (uint32_t i = 0; i < n * channels; ++i) s[i] = 1000;
    last_.assign(rate / 100, 1000);
    out = n;
    ++pulls;
    return 0;
  }
  MixedBlock LastMix() const override {
    MixedBlock b;
    b.samples = last_.data();
    b.samples_per_channel = static_cast<int>(last_.size());
    b.channels = 1;
    b.sample_rate = static_cast<int>(last_.size()) * 100;
    return b;
  }
  bool AudioFileMixingFinished() override {
    ++asked;
    const bool was = finished;
    finished = false;
    return was;
  }
  static std::unique_ptr<PlayoutMixerFace> Make(const VoiceServiceContext&) {
    return std::unique_ptr<PlayoutMixerFace>(new ConstantMixer());
  }
  bool finished = false;
  int asked = 0;
  int pulls = 0;
  std::vector<int16_t> last_;
};

class EventLog : public AudioEngineObserver {
 public:
  void OnEvent(int event, int value) override { events.push_back({event, value}); }
  void OnError(int) override {}
  void OnWarning(int) override {}
  void OnDeviceStateChange(const char*, int, int) override {}
  void OnCallInterrupted(bool) override {}
  void OnSourceChange(RoutingMode) override {}
  std::vector<std::pair<int, int>> events;
};

// Records the far end the playout path pushes.
class FarEndRecording : public RecordingsFace {
 public:
  int StartCallRecording(const char*) override { return 0; }
  int StopCallRecording() override { return 0; }
  int StartNearEndRecording(const char*) override { return 0; }
  int StopNearEndRecording() override { return 0; }
  int StartFarEndRecording(const char*) override { return 0; }
  int StopFarEndRecording() override { return 0; }
  bool call_recording() const override { return false; }
  bool near_end_recording() const override { return false; }
  bool far_end_recording() const override { return true; }
  void InstallDummyCallWriter() override {}
  int PushToNearendBuffer(int16_t*, int) override { return 0; }
  int PushToFarendBuffer(int16_t* samples, int n, int channels) override {
    far.insert(far.end(), samples, samples + n * channels);
    return 0;
  }
  void ProcessBidirectionalRecording() override { ++processed; }
  std::vector<int16_t> far;
  int processed = 0;
};

VoiceEngineServices ConstantServices() {
  VoiceEngineServices s;
  s.make_mixer = &ConstantMixer::Make;
  s.make_recordings = [](const VoiceServiceContext&) {
    return std::unique_ptr<RecordingsFace>(new FarEndRecording());
  };
  return s;
}

TEST(PlayoutPathTest, WithoutAMixerTheDeviceGetsSilence) {
  VoiceEngineServiceTable::Set(VoiceEngineServices());
  Config config;
  kolvane::test::FakeAudioDevice device;
  test::PathEngine engine(&config, &device);
  // A stereo 48 kHz buffer that held something, and a guard behind it.
  std::vector<int16_t> buffer(960 + 16, 777);
  uint32_t out = 0;
  EXPECT_EQ(0, engine.NeedMorePlayData(480, 4, 2, 48000, buffer.data(), out));
  EXPECT_EQ(480u, out);
  for (int i = 0; i < 960; ++i) ASSERT_EQ(0, buffer[i]) << i;
  for (int i = 960; i < 976; ++i) ASSERT_EQ(777, buffer[i]);
  EXPECT_EQ(1u, engine.counters().playout_calls.load());
}

TEST(PlayoutPathTest, MutedOutputIsSilentWhileTheRecordingKeepsTheMix) {
  VoiceEngineServiceTable::Set(ConstantServices());
  Config config;
  kolvane::test::FakeAudioDevice device;
  test::PathEngine engine(&config, &device);
  VoiceEngineServiceTable::Set(VoiceEngineServices());
  auto* far = dynamic_cast<FarEndRecording*>(engine.recordings());
  ASSERT_NE(nullptr, far);
  engine.playout().SetMuteOutput(true);
  // Stereo: every sample of the block is zeroed and not one beyond it.
  std::vector<int16_t> buffer(960 + 16, 777);
  uint32_t out = 0;
  EXPECT_EQ(0, engine.NeedMorePlayData(480, 4, 2, 48000, buffer.data(), out));
  for (int i = 0; i < 960; ++i) ASSERT_EQ(0, buffer[i]) << i;
  for (int i = 960; i < 976; ++i) ASSERT_EQ(777, buffer[i]);
  ASSERT_EQ(480u, far->far.size());
  for (int16_t v : far->far) ASSERT_EQ(1000, v);
  EXPECT_EQ(1, far->processed);
  engine.playout().SetMuteOutput(false);
  EXPECT_EQ(0, engine.NeedMorePlayData(480, 4, 2, 48000, buffer.data(), out));
  EXPECT_EQ(1000, buffer[959]);
}

TEST(PlayoutPathTest, TheEndOfAFileIsToldOnceAndTheFlagClearsWithoutAnObserver) {
  VoiceEngineServiceTable::Set(ConstantServices());
  Config config;
  kolvane::test::FakeAudioDevice device;
  test::PathEngine engine(&config, &device);
  VoiceEngineServiceTable::Set(VoiceEngineServices());
  auto* mixer = dynamic_cast<ConstantMixer*>(engine.shared().output_mixer());
  ASSERT_NE(nullptr, mixer);
  std::vector<int16_t> buffer(160);
  uint32_t out = 0;
  mixer->finished = true;
  engine.NeedMorePlayData(160, 2, 1, 16000, buffer.data(), out);
  EXPECT_FALSE(mixer->finished);
  EventLog log;
  engine.lifecycle().RegisterAudioEngineObserver(log);
  engine.NeedMorePlayData(160, 2, 1, 16000, buffer.data(), out);
  EXPECT_TRUE(log.events.empty());
  mixer->finished = true;
  engine.NeedMorePlayData(160, 2, 1, 16000, buffer.data(), out);
  engine.NeedMorePlayData(160, 2, 1, 16000, buffer.data(), out);
  ASSERT_EQ(1u, log.events.size());
  EXPECT_EQ(10, log.events[0].first);
  EXPECT_EQ(0, log.events[0].second);
  EXPECT_EQ(4, mixer->asked);
  engine.lifecycle().DeRegisterAudioEngineObserver();
}

TEST(PlayoutPathTest, LoopbackOverflowKeepsOnlyTheNewBlock) {
  VoiceEngineServiceTable::Set(VoiceEngineServices());
  Config config;
  kolvane::test::FakeAudioDevice device;
  test::PathEngine engine(&config, &device);
  std::vector<int16_t> first(24000, 5), second(20000, 9);
  engine.LoopbackDataIsAvailable(first.data(), 12000, 4, 2, 1200000);
  EXPECT_EQ(24000, engine.playout().loopback_length());
  EXPECT_TRUE(engine.playout().loopback_ready());
  engine.LoopbackDataIsAvailable(second.data(), 10000, 4, 2, 1000000);
  EXPECT_EQ(20000, engine.playout().loopback_length());
  EXPECT_TRUE(engine.playout().loopback_ready());

  // 48 kHz stereo blocks summed into a 16 kHz mono frame with saturation.
  std::vector<int16_t> block(960, 20000);
  Config config2;
  kolvane::test::FakeAudioDevice device2;
  test::PathEngine fresh(&config2, &device2);
  for (int i = 0; i < 21; ++i) fresh.LoopbackDataIsAvailable(block.data(), 480, 4, 2, 48000);
  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.num_channels_ = 1;
  frame.length_per_channel_ = 160;
  for (int i = 0; i < 160; ++i) frame.samples_[i] = 20000;
  EXPECT_EQ(0, fresh.playout().SumLoopbackSamples(frame));
  EXPECT_EQ(20 * 960, fresh.playout().loopback_length());
  // Past the resampler's start-up the sum saturates.
  EXPECT_EQ(32767, frame.samples_[159]);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST(PlayoutFrameTest, TheEnginesOwnPlayoutFrameTakesPanScalingAndHold) {
  VoiceEngineServiceTable::Set(VoiceEngineServices());
  Config config;
  kolvane::test::FakeAudioDevice device;
  test::PathEngine engine(&config, &device);
  ASSERT_EQ(0, engine.lifecycle().Init());
  AudioCodingModule* acm = engine.shared().coding_module();
  CodecInst l16{};
  ASSERT_EQ(0, AudioCodingModule::Codec("L16", &l16, 16000, 1, -1));
  ASSERT_EQ(0, acm->RegisterReceiveCodec(l16));
  // 10 ms frames of a constant 2000, big-endian as L16 carries them.
  std::vector<uint8_t> payload(320);
  for (size_t i = 0; i < payload.size(); i += 2) {
    payload[i] = 2000 >> 8;
    payload[i + 1] = 2000 & 0xFF;
  }
  uint32_t timestamp = 0;
  uint16_t sequence = 0;
  auto next = [&]() {
    acm->IncomingPayload(payload.data(), 320, 108, timestamp, sequence++);
    timestamp += 160;
    return engine.playout().GeneratePlayoutFrame();
  };
  const AudioFrame& frame = engine.playout().playout_frame();
  int blocks = 0;
  while (blocks < 100 && !(frame.length_per_channel_ == 160 && frame.samples_[80] == 2000)) {
    ASSERT_EQ(0, next());
    ++blocks;
  }
  ASSERT_EQ(2000, frame.samples_[80]) << "no steady frame after " << blocks << " blocks";
  EXPECT_EQ(1, frame.num_channels_);

  engine.playout().SetOutputVolumePan(0.5f, 1.0f);
  ASSERT_EQ(0, next());
  ASSERT_EQ(2, frame.num_channels_);
  EXPECT_EQ(1000, frame.samples_[160]);
  EXPECT_EQ(2000, frame.samples_[161]);
  engine.playout().SetOutputVolumePan(1.0f, 1.0f);

  engine.playout().SetOutputVolumeScaling(20.0f);
  ASSERT_EQ(0, next());
  EXPECT_EQ(32767, frame.samples_[80]);
  engine.playout().SetOutputVolumeScaling(1.0f);

  engine.playout().SetOutputOnHold(true);
  ASSERT_EQ(0, next());
  for (int i = 0; i < frame.SampleCount(); ++i) ASSERT_EQ(0, frame.samples_[i]);
  engine.playout().SetOutputOnHold(false);
  ASSERT_EQ(0, next());
  EXPECT_EQ(2000, frame.samples_[80]);
}

}  // namespace
}  // namespace TavixRTC
