// The pace of the platform device's 10 ms blocks, both directions at once on
// virtual devices and the stepped clock: over 3 s of device time every block
// each way comes, once, in order, and nothing is lost to an underrun or an
// overrun, with 20 ms hardware buffers (the ones the device asks for, two
// blocks a procedure call) and 10 ms ones (one block a call). The test moves
// the devices' time on only once the workers have caught up, so how busy the
// machine is does not enter. The same run's intervals on the real clock,
// which only an idle machine keeps within their goals, are figures of
// bench/audio_device (audio_device_realtime_bench).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/mac/audio_device_mac.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "modules/audio_device/tests/virtual_pair.h"
#include "platform/coreaudio/tests/sine_fit.h"
#include "platform/coreaudio/virtual_devices.h"

namespace {

using namespace platform::coreaudio;
using TavixRTC::AudioDeviceMac;
using kolvane::test::RecordingTransport;

// Polls a condition that no callback announces (the render ring's level).
template <typename Pred>
bool WaitUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class MacDevicePaceTest : public ::testing::TestWithParam<UInt32> {
 protected:
  void SetUp() override {
    ResetVirtualDevices();
    UseSteppedVirtualClock(true);
    const kolvane::test::VirtualPair pair = kolvane::test::AddDefaultVirtualPair(GetParam());
    ASSERT_NE(pair.mic, 0u);
    speakerId = pair.speaker;
    FlushNotificationsForTesting();
    buffer.RegisterAudioCallback(&transport);
    device->AttachAudioBuffer(&buffer);
    ASSERT_EQ(device->Init(), 0);
  }
  void TearDown() override {
    // The stops wait for the I/O procedures, which only the running clock calls.
    UseSteppedVirtualClock(false);
    device->StopPlayout();
    device->StopRecording();
    device->Terminate();
    device.reset();
    ResetVirtualDevices();
  }
  AudioDeviceID speakerId = 0;
  RecordingTransport transport;
  TavixRTC::AudioDeviceBuffer buffer;
  std::unique_ptr<AudioDeviceMac> device{new AudioDeviceMac(3)};
};

TEST_P(MacDevicePaceTest, EveryBlockEachWayOnceAndInOrder) {
  const int stepsPerCall = GetParam() == 480 ? 1 : 2;
  ASSERT_EQ(device->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(device->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(device->InitPlayout(), 0);
  ASSERT_EQ(device->InitRecording(), 0);
  ASSERT_EQ(device->StartRecording(), 0);
  ASSERT_EQ(device->StartPlayout(), 0);
  // More than two 10 ms blocks of 32 kHz stereo queued: the render worker
  // is ahead of the device.
  auto renderAhead = [this] { return device->RenderQueuedSamples() > 1280; };
  ASSERT_TRUE(WaitUntil(renderAhead));
  const int requestsAtStart = transport.Requests();
  constexpr int kSteps = 300;  // 3 s
  for (int step = 1; step <= kSteps; step++) {
    StepVirtualClock(10);
    // Each input call brings 480 frames of 48 kHz a step, one 32 kHz block;
    // the converter's filter holds back up to a block.
    const size_t blocksIn = static_cast<size_t>(step / stepsPerCall * stepsPerCall);
    ASSERT_TRUE(transport.WaitFor([&](RecordingTransport& t) { return t.RecordedCountLocked() + 1 >= blocksIn; }))
        << "step " << step;
    ASSERT_TRUE(WaitUntil(renderAhead)) << "step " << step;
  }
  const size_t captured = transport.RecordedCount();
  const int requested = transport.Requests() - requestsAtStart;
  const std::vector<float> played = TakeVirtualDeviceOutput(speakerId);
  std::printf("%u-frame buffers: %d steps of 10 ms; %zu blocks captured, %d requested after the start; "
              "%zu frames played; underrun %u, overrun %u samples\n",
              GetParam(), kSteps, captured, requested, played.size() / 2, device->UnderrunSamples(),
              device->OverrunSamples());
  EXPECT_EQ(device->UnderrunSamples(), 0u);
  EXPECT_EQ(device->OverrunSamples(), 0u);
  // One block each way for each 10 ms of device time: none lost (short of
  // the count) nor doubled (over it).
  EXPECT_GE(captured + 1, static_cast<size_t>(kSteps));
  EXPECT_LE(captured, static_cast<size_t>(kSteps));
  EXPECT_EQ(played.size(), static_cast<size_t>(kSteps) * 480 * 2);  // 48 kHz stereo
  EXPECT_GE(requested, kSteps - 1);
  EXPECT_LE(requested, kSteps + 1);
  // In order and once: the microphone's sine goes on unbroken across the
  // blocks; one lost, doubled or swapped would leave a step in its phase.
  std::vector<double> samples;
  const auto blocks = transport.Recorded();
  bool shape = true;
  for (size_t b = 0; b < blocks.size(); b++) {
    shape = shape && blocks[b].frames == 320 && blocks[b].channels == 1 && blocks[b].rate == 32000;
    if (b >= 10) {
      for (int16_t v : blocks[b].samples) samples.push_back(v / 32768.0);
    }
  }
  EXPECT_TRUE(shape);
  const kolvane::test::SineMeasure m = kolvane::test::MeasureSine(samples, 32000, 1000);
  std::printf("  capture: %.2f Hz, THD+N %.1f dB\n", m.frequency, m.thdnDb);
  EXPECT_NEAR(m.frequency, 1000.0, 1.0);
  EXPECT_LE(m.thdnDb, -60.0);
}

INSTANTIATE_TEST_SUITE_P(HardwareBuffers, MacDevicePaceTest, ::testing::Values(4096u, 480u),
                         [](const ::testing::TestParamInfo<UInt32>& info) {
                           return info.param == 480 ? std::string("Of10Ms") : std::string("Of20Ms");
                         });

}  // namespace
