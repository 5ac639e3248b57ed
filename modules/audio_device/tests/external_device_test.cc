#include "modules/audio_device/dummy/audio_device_external.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>
#include <memory>
#include <string>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "modules/audio_device/tests/trace_collector.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace {

using TavixRTC::AudioDeviceBuffer;
using TavixRTC::AudioDeviceExternal;
using TavixRTC::Config;
using kolvane::test::RecordingTransport;
using tavix::media::MediaEngineContext;
using tavix::media::MediaEngineParameterCollection;

// A configuration whose engine parameters the test sets.
struct EngineConfig {
  MediaEngineParameterCollection parameters;
  MediaEngineContext context{&parameters};
  Config config;
  EngineConfig() { config.SetContext(&context); }
  void SetRate(int rate) {
    ASSERT_TRUE(parameters.SetValue("che.audio.audioSampleRate", rate));
  }
};

TEST(ExternalAudioDevice, SampleRateComesFromTheEngineWhenItIsWholeBlocks) {
  EXPECT_EQ(AudioDeviceExternal::ChooseSampleRate(nullptr), 48000u);
  Config bare;
  EXPECT_EQ(AudioDeviceExternal::ChooseSampleRate(&bare), 48000u);
  struct Case {
    int rate;
    uint32_t chosen;
  } cases[] = {{32000, 32000}, {16000, 16000}, {8000, 8000}, {44100, 44100}, {192000, 192000},
               // 22050 Hz is 220.5 frames per block: truncated, the clock drifted 0.2 %.
               {22050, 48000}, {192100, 48000}, {0, 48000}, {-32000, 48000}, {1000000, 48000}};
  for (const Case& c : cases) {
    EngineConfig engine;
    engine.SetRate(c.rate);
    EXPECT_EQ(AudioDeviceExternal::ChooseSampleRate(&engine.config), c.chosen) << c.rate;
  }
}

TEST(ExternalAudioDevice, DeviceListIsTheStoredIndexAndNamesArePadded) {
  AudioDeviceExternal device(nullptr, 1);
  EXPECT_EQ(device.PlayoutDevices(), 0);
  EXPECT_EQ(device.SetPlayoutDevice(uint16_t{3}), 0);
  EXPECT_EQ(device.PlayoutDevices(), 3);
  EXPECT_EQ(device.SetRecordingDevice(uint16_t{2}), 0);
  EXPECT_EQ(device.RecordingDevices(), 2);
  EXPECT_EQ(device.SetRecordingDevice("anything"), 0);
  EXPECT_EQ(device.RecordingDevices(), 0);
  char name[128], guid[128];
  memset(name, 'x', sizeof(name));
  memset(guid, 'x', sizeof(guid));
  EXPECT_EQ(device.PlayoutDeviceName(0, name, guid), 0);
  EXPECT_STREQ(name, "External Audio Output Device");
  bool padded = true;
  for (size_t i = strlen(name); i < sizeof(name); i++) padded = padded && name[i] == 0;
  for (char g : guid) padded = padded && g == 0;
  EXPECT_TRUE(padded);
  EXPECT_EQ(device.RecordingDeviceName(0, name, nullptr), 0);
  EXPECT_STREQ(name, "External Audio Input Device");
  // Selection is refused while that direction is initialized.
  ASSERT_EQ(device.InitPlayout(), 0);
  EXPECT_EQ(device.SetPlayoutDevice(uint16_t{1}), -1);
  uint32_t volume = 0;
  EXPECT_EQ(device.MaxSpeakerVolume(volume), 0);
  EXPECT_EQ(volume, 255u);
  TavixRTC::AudioDeviceModule::AudioLayer layer;
  EXPECT_EQ(device.ActiveAudioLayer(layer), 0);
  EXPECT_EQ(layer, TavixRTC::AudioDeviceModule::kDummyAudio);
}

struct Running {
  EngineConfig engine;
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  std::unique_ptr<AudioDeviceExternal> device;
  explicit Running(int rate) {
    if (rate > 0) engine.SetRate(rate);
    buffer.RegisterAudioCallback(&transport);
    device.reset(new AudioDeviceExternal(&engine.config, 7));
    device->AttachAudioBuffer(&buffer);
  }
};

TEST(ExternalAudioDevice, StartedDeviceClocksSilentMonoBlocksAtTheEngineRate) {
  struct Case {
    int rate;  // 0: parameter unset
    uint32_t frames;
  } cases[] = {{32000, 320}, {0, 480}};
  for (const Case& c : cases) {
    Running r(c.rate);
    ASSERT_EQ(r.device->Init(), 0);
    ASSERT_EQ(r.device->InitRecording(), 0);
    ASSERT_EQ(r.device->InitPlayout(), 0);
    ASSERT_EQ(r.device->StartRecording(), 0);
    ASSERT_EQ(r.device->StartPlayout(), 0);
    EXPECT_TRUE(r.device->Recording());
    EXPECT_TRUE(r.device->Playing());
    ASSERT_TRUE(r.transport.WaitFor(
        [](RecordingTransport& t) { return t.RecordedCountLocked() >= 10 && t.RequestsLocked() >= 10; }));
    auto blocks = r.transport.Recorded();
    bool silent = true, shape = true;
    for (const auto& b : blocks) {
      shape = shape && b.frames == c.frames && b.channels == 1 && b.bytesPerFrame == 2 &&
              b.rate == c.frames * 100;
      for (int16_t s : b.samples) silent = silent && s == 0;
    }
    EXPECT_TRUE(shape) << c.rate;
    EXPECT_TRUE(silent) << c.rate;
    EXPECT_EQ(r.transport.lastRequestFrames, c.frames);
    EXPECT_EQ(r.device->Terminate(), 0);
    EXPECT_FALSE(r.device->Initialized());
  }
}

// Blocks move under the device lock: once StopRecording has returned, no
// recorded block follows, while playout (the clock of this check) goes on.
TEST(ExternalAudioDevice, NothingIsDeliveredAfterAStopReturns) {
  Running r(16000);
  ASSERT_EQ(r.device->Init(), 0);
  ASSERT_EQ(r.device->InitRecording(), 0);
  ASSERT_EQ(r.device->InitPlayout(), 0);
  ASSERT_EQ(r.device->StartRecording(), 0);
  ASSERT_EQ(r.device->StartPlayout(), 0);
  for (int round = 0; round < 20; round++) {
    ASSERT_TRUE(r.transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 1; }));
    ASSERT_EQ(r.device->StopRecording(), 0);
    const size_t after = r.transport.RecordedCount();
    const int requests = r.transport.Requests();
    ASSERT_TRUE(r.transport.WaitFor(
        [requests](RecordingTransport& t) { return t.RequestsLocked() >= requests + 3; }));
    EXPECT_EQ(r.transport.RecordedCount(), after) << "round " << round;
    ASSERT_EQ(r.device->InitRecording(), 0);
    ASSERT_EQ(r.device->StartRecording(), 0);
  }
  EXPECT_EQ(r.device->Terminate(), 0);
}

TEST(ExternalAudioDevice, InitAfterTerminateRunsAgain) {
  Running r(8000);
  for (int i = 0; i < 5; i++) {
    ASSERT_EQ(r.device->Init(), 0);
    ASSERT_EQ(r.device->Init(), 0);
    ASSERT_EQ(r.device->InitRecording(), 0);
    ASSERT_EQ(r.device->StartRecording(), 0);
    const size_t before = r.transport.RecordedCount();
    ASSERT_TRUE(r.transport.WaitFor(
        [before](RecordingTransport& t) { return t.RecordedCountLocked() >= before + 2; }));
    ASSERT_EQ(r.device->StopRecording(), 0);
    ASSERT_EQ(r.device->Terminate(), 0);
    ASSERT_EQ(r.device->Terminate(), 0);
  }
}

// Real-clock pacing of the worker: the figures are printed; only loose sanity
// bounds are asserted, as the machine may be loaded (the strict goals are the
// benchmark's and the device's own).
TEST(ExternalAudioDevice, BlocksArePacedAtTenMillisecondsOnTheRealClock) {
  class Stamping : public RecordingTransport {
   public:
    int32_t RecordedDataIsAvailable(const void* s, const uint32_t n, const uint8_t b,
                                    const uint8_t c, const uint32_t r, const uint32_t d,
                                    const int32_t drift, const uint32_t m, const bool k,
                                    uint32_t& level) override {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stamps.push_back(std::chrono::steady_clock::now());
      }
      return RecordingTransport::RecordedDataIsAvailable(s, n, b, c, r, d, drift, m, k, level);
    }
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> stamps;
  };
  EngineConfig engine;
  engine.SetRate(32000);
  AudioDeviceBuffer buffer;
  Stamping transport;
  buffer.RegisterAudioCallback(&transport);
  AudioDeviceExternal device(&engine.config, 9);
  device.AttachAudioBuffer(&buffer);
  ASSERT_EQ(device.Init(), 0);
  ASSERT_EQ(device.InitRecording(), 0);
  ASSERT_EQ(device.StartRecording(), 0);
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 301; }));
  ASSERT_EQ(device.StopRecording(), 0);
  ASSERT_EQ(device.Terminate(), 0);
  std::vector<double> intervals;
  {
    std::lock_guard<std::mutex> lock(transport.mutex);
    for (size_t i = 1; i < 301; i++) {
      intervals.push_back(
          std::chrono::duration<double, std::milli>(transport.stamps[i] - transport.stamps[i - 1]).count());
    }
  }
  double sum = 0, largest = 0;
  std::vector<double> deviation;
  for (double v : intervals) {
    sum += v;
    largest = std::max(largest, v);
    deviation.push_back(std::fabs(v - 10.0));
  }
  std::sort(deviation.begin(), deviation.end());
  const double mean = sum / intervals.size();
  const double p99 = deviation[deviation.size() * 99 / 100];
  std::printf("external device, 300 intervals: mean %.3f ms, 99th percentile |interval - 10| %.3f ms, "
              "largest %.3f ms\n", mean, p99, largest);
  EXPECT_GT(mean, 5.0);
  EXPECT_LT(mean, 20.0);
}

TEST(ExternalAudioDevice, StartWithoutAWorkerFailsAfterTenSeconds) {
  kolvane::test::TraceCollector trace;
  AudioDeviceExternal device(nullptr, 2);
  ASSERT_EQ(device.InitPlayout(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.StartPlayout(), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(9900));
  EXPECT_FALSE(device.Playing());
  EXPECT_FALSE(device.PlayoutIsInitialized());
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceError, "failed to activate playout"));
  EXPECT_EQ(device.StartPlayout(), -1);  // no longer initialized: refused at once
}

}  // namespace
