// Seeded property calls of arbitrary objects, selectors, scopes, elements,
// sizes and null pointers into the virtual devices; the PulseAudio backend
// gets the same calls in modules/audio_device/tests/pulse_property_calls_test.cc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "platform/coreaudio/tests/property_call_drive.h"
#include "platform/coreaudio/virtual_devices.h"

namespace {

using namespace platform::coreaudio;

TEST(PropertyCalls, SeededCallsIntoTheVirtualDevicesKeepWithinTheirBuffers) {
  std::atomic<int> notified{0};
  const auto r = kolvane::property_drive::RunSeeds(200, [] {
    ResetVirtualDevices();
    kolvane::property_drive::AddVirtualDevicesOfEveryShape();
  }, &notified);
  FlushNotificationsForTesting();
  std::printf("%d property calls (%d reads and %d writes taken), %d notifications\n", r.total.calls,
              r.total.reads, r.total.writes, notified.load());
  EXPECT_EQ(r.total.overruns, 0);
  EXPECT_EQ(r.total.sizeLies, 0);
  EXPECT_EQ(r.total.listenerFailures, 0);
  EXPECT_TRUE(r.failedSeeds.empty()) << "first failing seed " << r.failedSeeds.front();
  ResetVirtualDevices();
}

}  // namespace
