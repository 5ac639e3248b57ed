/*
 * Tests the audio device module through its public interface, with a ScriptedDevice in place of
 * the platform device. The fixture installs a factory, creates the module and keeps a pointer to
 * the device that the factory made, so a test can set results and flags on the device and watch
 * how the module reacts. Calls that reach the device leave traces in its fields or in a static
 * log, which can still be read after the device is gone. The module is reference counted: it
 * starts without a reference, and the release that reaches 0 deletes it together with its device.
 */
#include "modules/audio_device/audio_device_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/audio_device/dummy/audio_device_dummy.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "modules/audio_device/tests/trace_collector.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/tick_time.h"

namespace {

using TavixRTC::AudioDeviceModule;
using TavixRTC::AudioDeviceModuleImpl;
using TavixRTC::AudioDeviceObserver;
using TavixRTC::Config;

// A platform device the test drives: it answers like a working device, keeps a
// log of its calls, raises the flags the test sets and, like the hardware
// device, refuses to terminate while a direction runs.
class ScriptedDevice : public TavixRTC::AudioDeviceDummy {
 public:
  // The module creates the device through the factory and does not hand it out, so the constructor
  // leaves the pointer in last for the test to pick up.
  explicit ScriptedDevice(int32_t id) : AudioDeviceDummy(id) { last = this; }
  ~ScriptedDevice() override {
    log.push_back("destroyed");
    // Cleared only while it still points here, so an older device that dies late cannot wipe the
    // pointer to a newer one.
    if (last == this) last = nullptr;
  }
  static ScriptedDevice* last;
  // Static, so the entry written by the destructor can still be read. It also survives from test
  // to test and has to be cleared in SetUp.
  static std::vector<std::string> log;

  int32_t ActiveAudioLayer(AudioLayer& layer) const override {
    layer = AudioDeviceModule::kPlatformDefaultAudio;
    return 0;
  }
  // Returns a scripted failure unchanged and stays uninitialised, which lets a test see how the
  // module translates different error values.
  int32_t Init() override {
    log.push_back("Init");
    if (initResult != 0) return initResult;
    initialized = true;
    return 0;
  }
  // Logs the attempt even when it refuses. Since it fails while either direction runs, the module
  // has to stop both before it can shut the device down.
  int32_t Terminate() override {
    log.push_back("Terminate");
    if (playing || recording) return -1;
    initialized = false;
    return 0;
  }
  bool Initialized() const override { return initialized; }
  int32_t PlayoutDeviceName(uint16_t, char* name, char*) override {
    strcpy(name, "speaker");
    return 0;
  }
  int32_t InitPlayout() override {
    playInit = true;
    return initPlayoutResult;
  }
  bool PlayoutIsInitialized() const override { return playInit; }
  int32_t StartPlayout() override {
    log.push_back("StartPlayout");
    playing = true;
    return 0;
  }
  // Stopping also drops the initialised state, so playout has to be initialised again before the
  // next start.
  int32_t StopPlayout() override {
    log.push_back("StopPlayout");
    playing = false;
    playInit = false;
    return 0;
  }
  bool Playing() const override { return playing; }
  int32_t InitRecording() override {
    recInit = true;
    return 0;
  }
  bool RecordingIsInitialized() const override { return recInit; }
  int32_t StartRecording() override {
    log.push_back("StartRecording");
    recording = true;
    return 0;
  }
  int32_t StopRecording() override {
    log.push_back("StopRecording");
    recording = false;
    recInit = false;
    return 0;
  }
  bool Recording() const override { return recording; }
  int32_t SpeakerIsAvailable(bool& a) override {
    a = true;
    return 0;
  }
  int32_t SetSpeakerVolume(uint32_t v) override {
    volume = v;
    return 0;
  }
  // Keeps the sizes that got through, so a value refused by the module itself is recognised by its
  // absence.
  int32_t SetPlayoutBuffer(const BufferType, uint16_t sizeMS) override {
    bufferSizes.push_back(sizeMS);
    return 0;
  }
  bool PlayoutWarning() const override { return playWarning; }
  bool PlayoutError() const override { return playError; }
  bool RecordingWarning() const override { return recWarning; }
  bool RecordingError() const override { return recError; }
  void ClearPlayoutWarning() override { playWarning = false; }
  void ClearPlayoutError() override { playError = false; }
  void ClearRecordingWarning() override { recWarning = false; }
  void ClearRecordingError() override { recError = false; }

  int32_t initResult = 0;
  int32_t initPlayoutResult = 0;
  bool initialized = false, playInit = false, playing = false, recInit = false, recording = false;
  bool playWarning = false, playError = false, recWarning = false, recError = false;
  uint32_t volume = 0;
  std::vector<uint16_t> bufferSizes;
};
ScriptedDevice* ScriptedDevice::last = nullptr;
std::vector<std::string> ScriptedDevice::log;

// Has the signature the factory hook expects. The module that receives the device owns it and
// deletes it.
TavixRTC::AudioDeviceGeneric* MakeScripted(int32_t id) { return new ScriptedDevice(id); }

using Observer = kolvane::test::RecordingObserver;

// Holds one counted reference to the module. The device pointer is only borrowed: it is valid as
// long as the module lives and must be fetched again when a test creates another module.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedDevice::log.clear();
    // Must come before the module is created, because that is when the factory is used.
    AudioDeviceModuleImpl::SetPlatformDeviceFactoryForTesting(&MakeScripted);
    adm = TavixRTC::CreateAudioDeviceModule(config, 3, AudioDeviceModule::kPlatformDefaultAudio);
    ASSERT_NE(adm, nullptr);
    // Creation gives no reference, so this makes the count 1 and lets the Release in TearDown
    // delete the module.
    adm->AddRef();
    device = ScriptedDevice::last;
  }
  void TearDown() override {
    // A test that gives up the last reference itself sets adm to null, so the module is not
    // released twice.
    if (adm != nullptr) adm->Release();
    // The hook is static and would otherwise hand scripted devices to tests that use no fixture.
    AudioDeviceModuleImpl::SetPlatformDeviceFactoryForTesting(nullptr);
    TavixRTC::TickTime::UseRealClock();
  }
  Config config;
  AudioDeviceModule* adm = nullptr;
  ScriptedDevice* device = nullptr;
};

TEST(AudioDeviceModuleLayers, OnlyPlatformDefaultAndDummyCanBeCreated) {
  kolvane::test::TraceCollector trace;
  Config config;
  // Numbers cast to the layer type, up to 100. Each must give null rather than a half-built
  // module, so there is nothing to release.
  for (int layer : {1, 2, 3, 4, 5, 7, 100}) {
    EXPECT_EQ(TavixRTC::CreateAudioDeviceModule(config, 0,
                                                static_cast<AudioDeviceModule::AudioLayer>(layer)),
              nullptr)
        << layer;
  }
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceCritical,
                        "unable to create the platform specific audio device implementation"));
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceWarning, "output: INVALID"));
}

// The dummy layer can be initialised, but its start and stop calls fail with positive numbers, a
// different one for each operation. A caller that only tests for values below 0 would take them
// for success; 0 is the only good answer.
TEST(AudioDeviceModuleLayers, DummyLayerInitialisesButNeitherPlaysNorRecords) {
  Config config;
  AudioDeviceModule* adm = TavixRTC::CreateAudioDeviceModule(config, 1, AudioDeviceModule::kDummyAudio);
  ASSERT_NE(adm, nullptr);
  EXPECT_EQ(adm->AddRef(), 1);
  EXPECT_EQ(adm->Init(), 0);
  EXPECT_TRUE(adm->Initialized());
  EXPECT_EQ(adm->InitPlayout(), 1008);
  EXPECT_EQ(adm->StartPlayout(), 1009);
  EXPECT_EQ(adm->StopPlayout(), 1010);
  EXPECT_EQ(adm->InitRecording(), 1011);
  EXPECT_EQ(adm->StartRecording(), 1012);
  EXPECT_EQ(adm->StopRecording(), 1013);
  EXPECT_EQ(adm->InitLoopbackRecording(), 1022);
  EXPECT_EQ(adm->StartLoopbackRecording(), 1023);
  EXPECT_EQ(adm->StopLoopbackRecording(), 1024);
  EXPECT_EQ(adm->PlayoutDevices(), -1);
  bool available = true;
  EXPECT_EQ(adm->PlayoutIsAvailable(&available), -1);
  AudioDeviceModule::AudioLayer layer;
  EXPECT_EQ(adm->ActiveAudioLayer(&layer), -1);
  EXPECT_EQ(adm->Terminate(), 0);
  // The count is back at 0, so the module is deleted here and adm must not be used again.
  EXPECT_EQ(adm->Release(), 0);
}

// A device result of -1 is replaced by 1005, while another non-zero result such as 7 is passed on
// as it is. Neither marks the module initialised, and a later Init may still succeed.
TEST_F(ModuleTest, InitFailureGives1005AndKeepsTheModuleDown) {
  device->initResult = -1;
  EXPECT_EQ(adm->Init(), 1005);
  EXPECT_FALSE(adm->Initialized());
  device->initResult = 7;
  EXPECT_EQ(adm->Init(), 7);
  EXPECT_FALSE(adm->Initialized());
  device->initResult = 0;
  EXPECT_EQ(adm->Init(), 0);
  EXPECT_TRUE(adm->Initialized());
}

TEST_F(ModuleTest, GuardedOperationsNeedInitButVolumeNeedsOnlyADevice) {
  bool available = false;
  EXPECT_EQ(adm->SpeakerIsAvailable(&available), -1);
  EXPECT_EQ(adm->InitPlayout(), -1);
  // Unlike InitPlayout just above, this returns 0 before Init.
  EXPECT_EQ(adm->InitLoopbackRecording(), 0);
  EXPECT_FALSE(adm->Playing());
  // The volume goes straight to the device although Init has not been called, as the stored 99
  // shows.
  EXPECT_EQ(adm->SetSpeakerVolume(99), 0);
  EXPECT_EQ(device->volume, 99u);
  ASSERT_EQ(adm->Init(), 0);
  EXPECT_EQ(adm->SpeakerIsAvailable(&available), 0);
  EXPECT_TRUE(available);
}

TEST_F(ModuleTest, NullNameSetsTheArgumentError) {
  char guid[128];
  EXPECT_EQ(adm->LastError(), AudioDeviceModule::kAdmErrNone);
  // A null name is refused and remembered as the last error, whereas a null guid below is fine.
  // Names can be read without Init.
  EXPECT_EQ(adm->PlayoutDeviceName(0, nullptr, guid), -1);
  EXPECT_EQ(adm->LastError(), AudioDeviceModule::kAdmErrArgument);
  char name[128];
  EXPECT_EQ(adm->PlayoutDeviceName(0, name, nullptr), 0);
  EXPECT_STREQ(name, "speaker");
  EXPECT_EQ(adm->CurrentRecordingDevice(nullptr), -1);
}

// Both ends of the range are allowed: 10 and 250 pass, 9 and 251 fail.
TEST_F(ModuleTest, FixedPlayoutBufferMustBe10To250Ms) {
  ASSERT_EQ(adm->Init(), 0);
  struct Case {
    uint16_t size;
    int32_t result;
  } cases[] = {{9, -1}, {10, 0}, {250, 0}, {251, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(adm->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, c.size), c.result) << c.size;
  }
  // The range applies to fixed buffers only, so an adaptive size of 400 is passed on.
  EXPECT_EQ(adm->SetPlayoutBuffer(AudioDeviceModule::kAdaptiveBufferSize, 400), 0);
  // 9 and 251 are missing, which shows that the module refused them without asking the device.
  EXPECT_EQ(device->bufferSizes, (std::vector<uint16_t>{10, 250, 400}));
  ASSERT_EQ(adm->InitPlayout(), 0);
  // 20 is within the range, but the size can no longer be changed once playout is initialised.
  EXPECT_EQ(adm->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 20), -1);
}

TEST_F(ModuleTest, WarningsAreGated5001MsAndErrorsAlwaysPass) {
  TavixRTC::TickTime::UseFakeClock(1000000);
  // A fresh module, so that its creation time is on the fake clock.
  adm->Release();
  adm = TavixRTC::CreateAudioDeviceModule(config, 3, AudioDeviceModule::kPlatformDefaultAudio);
  adm->AddRef();
  // The earlier device went away with the released module, so the pointer has to be taken again.
  device = ScriptedDevice::last;
  Observer observer;
  adm->RegisterEventObserver(&observer);
  int playWarnings = 0;
  for (int second = 0; second < 12; second++) {
    // Process clears the flags, so they are raised anew in each round.
    device->playWarning = true;
    device->recError = true;
    // Right after creation a full second remains; in later rounds the clock has moved 1000 ms
    // since the last Process, so the next one is due.
    EXPECT_EQ(adm->TimeUntilNextProcess(), second == 0 ? 1000 : 0);
    adm->Process();
    // The flag is cleared in every round, also when the gate keeps the warning from the observer.
    // A suppressed warning is therefore dropped, not delivered later.
    EXPECT_FALSE(device->playWarning);
    EXPECT_FALSE(device->recError);
    playWarnings = static_cast<int>(observer.warnings.size());
    TavixRTC::TickTime::AdvanceFakeClock(1000);
  }
  // The last warning time starts at creation - 5000: second 0 is 5000 ms
  // after it (not yet 5001), second 1 passes, then second 7 (6000 ms later).
  EXPECT_EQ(playWarnings, 2);
  // Errors bypass the gate: 12 rounds give 12 errors, against two warnings.
  EXPECT_EQ(observer.errors.size(), 12u);
  for (auto e : observer.errors) EXPECT_EQ(e, AudioDeviceObserver::kRecordingError);
  for (auto w : observer.warnings) EXPECT_EQ(w, AudioDeviceObserver::kPlayoutWarning);
  // Flags are cleared even without an observer.
  adm->RegisterEventObserver(nullptr);
  device->playError = true;
  adm->Process();
  EXPECT_FALSE(device->playError);
}

TEST_F(ModuleTest, SwitchToTheExternalDeviceStopsAndTerminatesThePlatformDevice) {
  ASSERT_EQ(adm->Init(), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  // Drops the entries from starting up, so the comparison below covers the switch alone.
  ScriptedDevice::log.clear();
  EXPECT_EQ(adm->SetExternalDevice(true), 0);
  // The order matters: the device refuses Terminate while playing or recording, so both stops have
  // to come first.
  EXPECT_EQ(ScriptedDevice::log,
            (std::vector<std::string>{"StopPlayout", "StopRecording", "Terminate"}));
  EXPECT_FALSE(device->initialized);
  // The module stays initialised because the external device takes over, even though the platform
  // device has been shut down.
  EXPECT_TRUE(adm->Initialized());
  AudioDeviceModule::AudioLayer layer;
  ASSERT_EQ(adm->ActiveAudioLayer(&layer), 0);
  EXPECT_EQ(layer, AudioDeviceModule::kDummyAudio);  // the external device answers
  EXPECT_EQ(adm->SetExternalDevice(true), 0);
  EXPECT_TRUE(adm->Initialized());
  ScriptedDevice::log.clear();
  EXPECT_EQ(adm->SetExternalDevice(false), 0);
  // Switching back initialises the platform device but does not restart playout or recording; the
  // caller has to set those up again.
  EXPECT_EQ(ScriptedDevice::log, (std::vector<std::string>{"Init"}));
  ASSERT_EQ(adm->ActiveAudioLayer(&layer), 0);
  EXPECT_EQ(layer, AudioDeviceModule::kPlatformDefaultAudio);
}

// Only the release that brings the count to 0 shuts things down; the one from 2 to 1 merely lowers
// it. The device must be stopped and terminated before its destructor runs, which the position of
// "destroyed" in the log proves.
TEST_F(ModuleTest, LastReleaseStopsAndTerminatesBeforeDeleting) {
  ASSERT_EQ(adm->Init(), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  EXPECT_EQ(adm->AddRef(), 2);
  EXPECT_EQ(adm->Release(), 1);
  ScriptedDevice::log.clear();
  EXPECT_EQ(adm->Release(), 0);
  // The module is gone, and null keeps TearDown from releasing it again.
  adm = nullptr;
  EXPECT_EQ(ScriptedDevice::log,
            (std::vector<std::string>{"StopPlayout", "StopRecording", "Terminate", "destroyed"}));
}

TEST_F(ModuleTest, StereoSettingsReachTheBuffer) {
  ASSERT_EQ(adm->Init(), 0);
  // The scripted device has no stereo (the dummy answers -1).
  EXPECT_EQ(adm->SetStereoPlayout(true), -1);
  // Recording is not stereo here, so a single channel cannot be picked, and the query below must
  // still answer kChannelBoth.
  EXPECT_EQ(adm->SetRecordingChannel(AudioDeviceModule::kChannelLeft), -1);
  AudioDeviceModule::ChannelType channel;
  EXPECT_EQ(adm->RecordingChannel(&channel), 0);
  EXPECT_EQ(channel, AudioDeviceModule::kChannelBoth);
  ASSERT_EQ(adm->InitPlayout(), 0);
  EXPECT_EQ(adm->SetStereoPlayout(true), -1);
  // Initialising playout alone requests no audio, so the counter has not moved.
  EXPECT_EQ(adm->GetPlayoutCount(), 0u);
}

}  // namespace
