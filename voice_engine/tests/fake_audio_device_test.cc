#include "tests/support/fake_audio_device.h"

#include <gtest/gtest.h>

#include <vector>

namespace kolvane {
namespace test {
namespace {

// Keeps what the device captured and plays a ramp.
class Loop : public TavixRTC::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, const uint32_t frames, const uint8_t bytes_per_frame,
                                  const uint8_t channels, const uint32_t rate, const uint32_t, const int32_t,
                                  const uint32_t level, const bool, uint32_t& new_level) override {
    const int16_t* s = static_cast<const int16_t*>(samples);
    captured.insert(captured.end(), s, s + frames * channels);
    last_rate = rate;
    last_bytes = bytes_per_frame;
    last_level = level;
    new_level = 77;
    return 0;
  }
  int32_t NeedMorePlayData(const uint32_t frames, const uint8_t, const uint8_t channels, const uint32_t,
                           void* samples, uint32_t& out) override {
    int16_t* s = static_cast<int16_t*>(samples);
    for (uint32_t i = 0; i < frames * channels; ++i) s[i] = static_cast<int16_t>(next++);
    out = frames;
    return 0;
  }
  int32_t LoopbackDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t) override {
    return 0;
  }
  std::vector<int16_t> captured;
  uint32_t last_rate = 0, last_bytes = 0, last_level = 0;
  int next = 0;
};

TEST(FakeAudioDeviceTest, TicksMoveAudioOnlyWhileStarted) {
  FakeAudioDevice device;
  Loop loop;
  ASSERT_EQ(0, device.RegisterAudioCallback(&loop));
  std::vector<int16_t> mic(250);
  for (int i = 0; i < 250; ++i) mic[i] = static_cast<int16_t>(i);
  device.SetMicrophoneSignal(mic, 16000, 1);
  EXPECT_EQ(-2, device.CaptureTick());
  EXPECT_EQ(-2, device.RenderTick());
  ASSERT_EQ(0, device.StartRecording());
  ASSERT_EQ(0, device.StartPlayout());
  EXPECT_EQ(0, device.CaptureTick());
  EXPECT_EQ(0, device.CaptureTick());
  ASSERT_EQ(320u, loop.captured.size());
  EXPECT_EQ(16000u, loop.last_rate);
  EXPECT_EQ(2u, loop.last_bytes);
  EXPECT_EQ(77u, loop.last_level);  // the level asked for after the first block
  EXPECT_EQ(249, loop.captured[249]);
  EXPECT_EQ(0, loop.captured[250]);  // looped
  device.SetSpeakerFormat(48000, 2);
  EXPECT_EQ(0, device.RenderTick());
  const auto out = device.SpeakerOutput();
  ASSERT_EQ(960u, out.size());
  EXPECT_EQ(959, out.back());
}

TEST(FakeAudioDeviceTest, ScriptedFailuresLeaveTheStateAndAreRecorded) {
  FakeAudioDevice device;
  device.Script("StartPlayout", 1009);
  EXPECT_EQ(1009, device.StartPlayout());
  EXPECT_FALSE(device.Playing());
  device.Script("StartPlayout", 0);
  EXPECT_EQ(0, device.StartPlayout());
  EXPECT_TRUE(device.Playing());
  EXPECT_EQ(2, device.Calls("StartPlayout"));
  device.Script("StereoPlayoutIsAvailable", -1);
  bool available = true;
  EXPECT_EQ(-1, device.StereoPlayoutIsAvailable(&available));
  EXPECT_EQ(0, device.SetPlayoutDevice(static_cast<uint16_t>(0)));
  const auto record = device.Record();
  EXPECT_EQ("SetPlayoutDevice(0)", record.back());
  EXPECT_EQ(0, device.Terminate());
  EXPECT_FALSE(device.Playing());
}

}  // namespace
}  // namespace test
}  // namespace kolvane
