// The platform device when the engine side stalls, on virtual devices and the
// stepped clock: the test holds a worker thread inside its transport call
// while it moves the devices' time on, so the figures do not hang on how
// busy the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/mac/audio_device_mac.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "modules/audio_device/tests/trace_collector.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/tick_time.h"

namespace {

using namespace platform::coreaudio;
using TavixRTC::AudioDeviceMac;
using kolvane::test::RecordingTransport;

// Holds the calling worker in its first call of either kind from the n-th on
// until released. A worker still catching up counts its call before it looks
// at the gate, so the gate set meanwhile can name a number it has just
// passed: the next call is held then, never none.
class GatedTransport : public RecordingTransport {
 public:
  int32_t NeedMorePlayData(const uint32_t n, const uint8_t b, const uint8_t c, const uint32_t r, void* s,
                           uint32_t& out) override {
    Pass(++playCalls_, holdPlayAt_);
    return RecordingTransport::NeedMorePlayData(n, b, c, r, s, out);
  }
  int32_t RecordedDataIsAvailable(const void* s, const uint32_t n, const uint8_t b, const uint8_t c,
                                  const uint32_t r, const uint32_t t, const int32_t d, const uint32_t l,
                                  const bool k, uint32_t& nl) override {
    Pass(++recordCalls_, holdRecordAt_);
    return RecordingTransport::RecordedDataIsAvailable(s, n, b, c, r, t, d, l, k, nl);
  }
  void HoldNextPlayoutRequest() { holdPlayAt_ = playCalls_ + 1; }
  void HoldNextRecordedBlock() { holdRecordAt_ = recordCalls_ + 1; }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(gate_);
    return gateChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(gate_);
    holdPlayAt_ = holdRecordAt_ = kNever;
    released_ = true;
    gateChanged_.notify_all();
  }

 private:
  void Pass(int call, const std::atomic<int>& holdAt) {
    if (call < holdAt) return;
    std::unique_lock<std::mutex> lock(gate_);
    held_ = true;
    released_ = false;
    gateChanged_.notify_all();
    gateChanged_.wait(lock, [this] { return released_; });
    held_ = false;
  }
  std::atomic<int> playCalls_{0}, recordCalls_{0};
  static constexpr int kNever = std::numeric_limits<int>::max();
  std::atomic<int> holdPlayAt_{kNever}, holdRecordAt_{kNever};
  std::mutex gate_;
  std::condition_variable gateChanged_;
  bool held_ = false, released_ = false;
};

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

// The longest run of silent frames in interleaved |samples|.
size_t LongestSilence(const std::vector<float>& samples, size_t channels) {
  size_t best = 0, run = 0;
  for (size_t f = 0; f + channels <= samples.size(); f += channels) {
    bool silent = true;
    for (size_t c = 0; c < channels; c++) silent = silent && samples[f + c] == 0.0f;
    run = silent ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

class MacDeviceStallTest : public ::testing::Test {
 protected:
  // 48 kHz stereo both ways: the device pulls or delivers 20 ms (960 frames)
  // per hardware buffer, one call every other 10 ms step.
  void SetUp() override {
    ResetVirtualDevices();
    UseSteppedVirtualClock(true);
    VirtualDeviceDescription mic;
    mic.name = "Line In";
    mic.inputChannels = 2;
    mic.outputChannels = 0;
    micId = AddVirtualDevice(mic);
    InputSource sine;
    sine.kind = InputSource::kSine;
    ASSERT_TRUE(SetVirtualDeviceInput(micId, sine));
    VirtualDeviceDescription speaker;
    speaker.name = "Line Out";
    speakerId = AddVirtualDevice(speaker);
    SetDefaultVirtualDevice(true, micId);
    SetDefaultVirtualDevice(false, speakerId);
    FlushNotificationsForTesting();
    buffer.RegisterAudioCallback(&transport);
    device->AttachAudioBuffer(&buffer);
    ASSERT_EQ(device->Init(), 0);
  }
  void TearDown() override {
    transport.Release();
    // The stops wait for the I/O procedures, which only the running clock calls.
    UseSteppedVirtualClock(false);
    device->StopPlayout();
    device->StopRecording();
    device->Terminate();
    device.reset();
    ResetVirtualDevices();
    TavixRTC::TickTime::UseRealClock();
  }
  // One 10 ms step, then until the render worker has topped the ring up
  // again (more than two stereo blocks), so no underrun comes of the test's
  // own pace.
  void StepPlayout() {
    StepVirtualClock(10);
    ASSERT_TRUE(WaitUntil([this] { return device->RenderQueuedSamples() > 1280; }));
  }

  AudioDeviceID micId = 0, speakerId = 0;
  GatedTransport transport;
  TavixRTC::AudioDeviceBuffer buffer;
  std::unique_ptr<AudioDeviceMac> device{new AudioDeviceMac(3)};
};

// A 100 ms stall of the playout request: the device plays what was queued
// (at most three blocks, 30 ms), then silence that is counted; once the
// engine answers again at most three blocks are queued, with nothing more lost.
TEST_F(MacDeviceStallTest, PlayoutStallOf100MsGivesCountedSilenceThenAtMost30MsQueued) {
  ASSERT_EQ(device->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(device->InitPlayout(), 0);
  ASSERT_EQ(device->StartPlayout(), 0);
  ASSERT_TRUE(WaitUntil([this] { return device->RenderQueuedSamples() > 1280; }));
  for (int i = 0; i < 20; i++) StepPlayout();
  EXPECT_EQ(device->UnderrunSamples(), 0u);

  transport.HoldNextPlayoutRequest();
  StepVirtualClock(20);  // one pull, which wakes the worker into the held request
  ASSERT_TRUE(transport.WaitHeld());
  const int32_t queued = device->RenderQueuedSamples();
  StepVirtualClock(100);
  const uint32_t underrun = device->UnderrunSamples();
  transport.Release();
  ASSERT_TRUE(WaitUntil([this] { return device->RenderQueuedSamples() > 1280; }));
  int32_t most = 0;
  for (int i = 0; i < 30; i++) {
    StepPlayout();
    most = std::max(most, device->RenderQueuedSamples());
  }
  uint16_t delay = 0;
  ASSERT_EQ(device->PlayoutDelay(delay), 0);
  const std::vector<float> played = TakeVirtualDeviceOutput(speakerId);
  const double silenceMs = LongestSilence(played, 2) / 48.0;
  // 100 ms of pulls are 6400 engine samples (32 kHz stereo); what was queued
  // when the worker stalled played, the rest was missing.
  std::printf("queued at the stall %.1f ms; counted silence %.1f ms (expected %.1f), longest silence played "
              "%.1f ms; afterwards at most %.1f ms queued (goal <= 30), playout delay %u ms\n",
              queued / 64.0, underrun / 64.0, (6400 - queued) / 64.0, silenceMs, most / 64.0, delay);
  EXPECT_NEAR(static_cast<double>(underrun), 6400.0 - queued, 64.0);
  EXPECT_NEAR(silenceMs, underrun / 64.0, 1.5);
  EXPECT_EQ(device->UnderrunSamples(), underrun);  // nothing lost once the engine answered
  EXPECT_LE(most, 1920);
  EXPECT_LE(delay, 20 + 30);  // the output buffer ahead and what the ring holds
}

// Capture stalls of the engine: 200 ms fit the capture ring (65536 floats,
// 680 ms of 48 kHz stereo) and nothing is lost; 2 s do not, and what is
// dropped is counted (and traced), the rest delivered.
TEST_F(MacDeviceStallTest, CaptureStallOf200MsLosesNothingAndOf2SDropsAndCounts) {
  kolvane::test::TraceCollector traces;
  // The engine's clock of a machine started a moment ago, set before the
  // workers run: the first overrun is traced all the same.
  TavixRTC::TickTime::UseFakeClock(0);
  ASSERT_EQ(device->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(device->InitRecording(), 0);
  ASSERT_EQ(device->StartRecording(), 0);
  int steps = 0;
  auto step = [&steps](int ms) {
    StepVirtualClock(ms);
    steps += ms / 10;
  };
  // Every input call (each second step) writes 960 stereo frames; each
  // delivered block of 320 frames at 32 kHz takes 480 of them.
  auto inputSamples = [&steps] { return static_cast<int64_t>(steps / 2) * 1920; };
  auto deliveredSamples = [this] { return static_cast<int64_t>(transport.RecordedCount()) * 960; };
  for (const int stallMs : {200, 2000}) {
    const uint32_t overrunBefore = device->OverrunSamples();
    for (int i = 0; i < 20; i++) step(10);
    // The worker caught up first, so the ring is all but empty when it stalls.
    ASSERT_TRUE(transport.WaitFor([&](RecordingTransport& t) {
      return static_cast<int64_t>(t.RecordedCountLocked()) * 960 >= inputSamples() - device->OverrunSamples() - 2 * 960;
    }));
    transport.HoldNextRecordedBlock();
    step(20);
    ASSERT_TRUE(transport.WaitHeld());
    step(stallMs);
    transport.Release();
    const int64_t dropped = device->OverrunSamples() - overrunBefore;
    // Everything not dropped comes out, but for the converter's filter delay
    // and a block's worth waiting in the ring.
    const int64_t expect = inputSamples() - device->OverrunSamples();
    ASSERT_TRUE(transport.WaitFor([&](RecordingTransport& t) {
      return static_cast<int64_t>(t.RecordedCountLocked()) * 960 >= expect - 2 * 960;
    }));
    std::printf("capture stall of %d ms: %.1f ms of input dropped and counted, %.1f ms delivered of %.1f ms\n",
                stallMs, dropped / 96.0, deliveredSamples() / 96.0, inputSamples() / 96.0);
    if (stallMs == 200) {
      EXPECT_EQ(dropped, 0);
    } else {
      // 2 s of input (192000 samples) into a ring that held at most 65536.
      EXPECT_GE(dropped, 192000 - 65536);
      EXPECT_LE(dropped, 192000 - 65536 + 1920 * 2);
    }
    EXPECT_LE(deliveredSamples(), inputSamples() - device->OverrunSamples());
  }
  EXPECT_TRUE(traces.Has(TavixRTC::kTraceWarning, "capture overrun"));
}

// The delays the device reports, in whole milliseconds from its microseconds:
// an I/O callback that ran late (the address sanitizer's host beside a hostile
// call) read its output time already past and made the render delay -152 ms,
// whose conversion to the unsigned report was undefined.
TEST(MacDeviceDelay, MicrosecondsBecomeTheReportedMillisecondsHeldToTheirRange) {
  const struct {
    int64_t microseconds;
    uint16_t milliseconds;
  } cases[] = {{-151898, 0}, {-1, 0},        {0, 0},          {499, 0},
               {500, 1},     {20000, 20},    {79600, 80},     {65535499, 65535},
               {65535500, 65535}, {int64_t{1} << 40, 65535}};
  for (const auto& c : cases) {
    EXPECT_EQ(AudioDeviceMac::DelayMsOf(c.microseconds), c.milliseconds) << c.microseconds;
  }
}

}  // namespace
