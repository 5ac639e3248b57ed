// Seeded property calls (objects, selectors, scopes, elements, sizes, null
// pointers) into the PulseAudio backend on a private daemon: every call keeps
// within its buffer and the server's devices stay listed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "modules/audio_device/tests/pulse_fixture.h"
#include "platform/coreaudio/tests/property_call_drive.h"

namespace {

class PulsePropertyCallsTest : public kolvane::test::PulseBackendTest {};

TEST_F(PulsePropertyCallsTest, SeededCallsKeepWithinTheirBuffers) {
  std::atomic<int> notified{0};
  const auto r = kolvane::property_drive::RunSeeds(60, [] {}, &notified);
  EXPECT_EQ(r.total.overruns, 0);
  EXPECT_EQ(r.total.sizeLies, 0);
  EXPECT_EQ(r.total.listenerFailures, 0);
  EXPECT_TRUE(r.failedSeeds.empty()) << "first failing seed " << r.failedSeeds.front();
  // The server's four devices (two sinks, their monitors, kv_mic's monitor
  // among them) are still there.
  AudioObjectPropertyAddress a = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  UInt32 bytes = 0;
  ASSERT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &bytes), 0);
  std::printf("%d property calls (%d reads and %d writes taken), %d notifications, %u devices listed after\n", r.total.calls, r.total.reads, r.total.writes, notified.load(),
              static_cast<unsigned>(bytes / sizeof(AudioObjectID)));
  EXPECT_GE(bytes / sizeof(AudioObjectID), 4u);
}

}  // namespace
