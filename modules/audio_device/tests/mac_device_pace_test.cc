// The pace of the platform device's 10 ms blocks on the real clock, both
// directions at once on virtual devices: blocks in 10 s, mean interval, 99th
// percentile of |interval - 10 ms| and the largest interval, printed beside
// their goals (1000 +-2, 10.00 +-0.05 ms, <= 3 ms, <= 25 ms).
//
// With the hardware buffers the device asks for (20 ms each way) every I/O
// procedure call carries two blocks, which the worker threads hand on one
// after the other: intervals alternate near 0 and 20 ms, so the jitter goal
// is one for devices whose buffer range stops at 10 ms, the second case.
// Intervals are a timing figure that a loaded machine moves; what fails here
// is what no load explains: blocks lost or doubled over the run (its rate
// off by more than 5 %) and, on 10 ms buffers, most intervals not within 1 ms
// of 10 ms.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/tests/loop_transport.h"
#include "modules/audio_device/tests/virtual_pair.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"

namespace {

using namespace platform::coreaudio;
using TavixRTC::AudioDeviceModule;
using kolvane::test::ChirpLoopTransport;
using kolvane::test::Pace;
using kolvane::test::PaceOf;
using kolvane::test::RecordingTransport;

constexpr size_t kWarmUp = 100;      // blocks left out while the paths settle
constexpr size_t kIntervals = 1000;  // 10 s

struct Window {
  Pace pace;
  size_t blocksIn10s;
  double withinOneMs;  // share of intervals within 1 ms of 10 ms
};

Window Measure(const std::vector<double>& all) {
  Window w{{0, 0, 0, 0}, 0, 0};
  if (all.size() < kWarmUp + kIntervals) return w;
  const std::vector<double> v(all.begin() + kWarmUp, all.begin() + kWarmUp + kIntervals);
  w.pace = PaceOf(v);
  // Blocks whose call falls in the 10 s from the window's first block.
  double at = 0;
  w.blocksIn10s = 1;
  for (size_t i = kWarmUp; i < all.size() && at + all[i] < 10000.0; i++) {
    at += all[i];
    w.blocksIn10s++;
  }
  size_t near = 0;
  for (double x : v) near += x > 9.0 && x < 11.0;
  w.withinOneMs = static_cast<double>(near) / v.size();
  return w;
}

void Print(const char* what, const char* direction, const Window& w) {
  std::printf("  %s, %s: %zu blocks in 10 s (goal 1000 +-2), interval mean %.3f ms (goal 10.00 +-0.05), "
              "99th percentile |interval - 10| %.2f ms (goal <= 3), largest %.1f ms (goal <= 25); "
              "%.1f %% within 1 ms of 10\n",
              what, direction, w.blocksIn10s, w.pace.meanMs, w.pace.p99JitterMs, w.pace.largestMs,
              100 * w.withinOneMs);
}

TEST(MacDevicePaceTest, BlocksEachWayOnTheRealClock) {
  struct Case {
    const char* what;
    UInt32 bufferFramesMax;
  } cases[] = {{"20 ms hardware buffers", 4096}, {"10 ms hardware buffers", 480}};
  for (const Case& c : cases) {
    ResetVirtualDevices();
    UseSteppedVirtualClock(false);
    ASSERT_NE(kolvane::test::AddDefaultVirtualPair(c.bufferFramesMax).mic, 0u);
    TavixRTC::Config config;
    AudioDeviceModule* adm = TavixRTC::CreateAudioDeviceModule(config, 3, AudioDeviceModule::kPlatformDefaultAudio);
    ASSERT_NE(adm, nullptr);
    adm->AddRef();
    ChirpLoopTransport transport(32000);
    adm->RegisterAudioCallback(&transport);
    ASSERT_EQ(adm->Init(), 0);
    ASSERT_TRUE(kolvane::test::StartBothDirections(adm));
    const size_t wanted = kWarmUp + kIntervals + 50;
    // Playout runs beside capture at the same pace; a playout window short
    // of blocks measures as none and fails below.
    EXPECT_TRUE(transport.WaitFor([wanted](RecordingTransport& t) { return t.RecordedCountLocked() >= wanted; }, 90));
    ASSERT_EQ(adm->StopRecording(), 0);
    ASSERT_EQ(adm->StopPlayout(), 0);
    adm->Release();
    ResetVirtualDevices();

    const Window capture = Measure(transport.CaptureIntervals());
    const Window playout = Measure(transport.PlayoutIntervals());
    std::printf("%s:\n", c.what);
    Print(c.what, "capture", capture);
    Print(c.what, "playout", playout);
    for (const Window* w : {&capture, &playout}) {
      EXPECT_NEAR(w->pace.perSecond, 100.0, 5.0) << c.what;
      EXPECT_NEAR(static_cast<double>(w->blocksIn10s), 1000.0, 50.0) << c.what;
      // On 10 ms buffers one block comes per procedure call.
      if (c.bufferFramesMax == 480) {
        EXPECT_GE(w->withinOneMs, 0.5) << c.what;
      }
    }
  }
}

}  // namespace
