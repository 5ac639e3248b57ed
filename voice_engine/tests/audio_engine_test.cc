/*
 * Exercises the engine through its public views, with fake devices in place of hardware. The first
 * tests follow reference counts, instance ids and destruction order, using the device's own count
 * and the captured trace lines as evidence. The later ones use a fixture that supplies the engine,
 * its base view and the device, and check the version text, observer registration and the
 * behaviour of an engine without services. Tests that look at the last error set it to 0 first
 * where an older code could mislead them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/trace_lines.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/include/che_audio_processing.h"
#include "voice_engine/include/che_codec.h"
#include "voice_engine/include/che_hardware.h"
#include "voice_engine/include/che_network.h"
#include "voice_engine/include/che_video_sync.h"
#include "voice_engine/include/che_volume_control.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

using kolvane::test::FakeAudioDevice;

// Takes all seven views of one engine, each holding one reference. Nothing is released on
// destruction, so a test has to call ReleaseAll() itself, and only once.
struct Views {
  explicit Views(AudioEngine* e)
      : base(ChEBase::GetInterface(e)),
        codec(ChECodec::GetInterface(e)),
        apm(ChEAudioProcessing::GetInterface(e)),
        volume(ChEVolumeControl::GetInterface(e)),
        hardware(ChEHardware::GetInterface(e)),
        network(ChENetwork::GetInterface(e)),
        sync(ChEVideoSync::GetInterface(e)) {}
  // The counts each Release returned, in the order the views were given back.
  std::vector<int> ReleaseAll() {
    // The elements of a braced list are evaluated from left to right, so the returned counts
    // follow this order.
    return {base->Release(),     codec->Release(),   apm->Release(), volume->Release(),
            hardware->Release(), network->Release(), sync->Release()};
  }
  ChEBase* base;
  ChECodec* codec;
  ChEAudioProcessing* apm;
  ChEVolumeControl* volume;
  ChEHardware* hardware;
  ChENetwork* network;
  ChEVideoSync* sync;
};

TEST(AudioEngineTest, NullEngineGivesNoViews) {
  EXPECT_EQ(nullptr, ChEBase::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChECodec::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChEAudioProcessing::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChEVolumeControl::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChEHardware::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChENetwork::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChEVideoSync::GetInterface(nullptr));
  // Delete() takes the pointer by reference in order to clear it, so a named variable is needed
  // even for null.
  AudioEngine* none = nullptr;
  EXPECT_FALSE(AudioEngine::Delete(none));
}

TEST(AudioEngineTest, ViewsCountReferencesAndDeleteGivesBackTheLast) {
  test::TraceLines traces;
  FakeAudioDevice device;
  Config config;
  AudioEngineImpl* impl = GetAudioEngine(&config, false, &device);
  EXPECT_EQ(1, impl->ref_count());
  EXPECT_EQ(1, device.ref_count());  // the engine holds the device
  Views views(impl);
  // One reference from creation plus seven from the views. Giving the views back counts down from
  // 7 to 1, and the remaining one belongs to Delete().
  EXPECT_EQ(8, impl->ref_count());
  // Every view is the one engine seen through another face.
  EXPECT_EQ(static_cast<ChEBase*>(impl), views.base);
  EXPECT_EQ(static_cast<ChEVideoSync*>(impl), views.sync);
  EXPECT_EQ(std::vector<int>({7, 6, 5, 4, 3, 2, 1}), views.ReleaseAll());
  AudioEngine* engine = impl;
  EXPECT_TRUE(AudioEngine::Delete(engine));
  EXPECT_EQ(nullptr, engine);
  EXPECT_EQ(0, device.ref_count());  // destroyed: its device reference given back
  EXPECT_TRUE(traces.Saw("AudioEngineImpl self deleting"));
  EXPECT_FALSE(traces.Saw("did not release the very last reference"));
}

// Six threads take and return seven views 2000 times each, 84000 pairs in all. The reference from
// creation keeps the count above zero throughout, so a final count of 1 shows that no increment or
// decrement was lost.
TEST(AudioEngineTest, ViewsComeAndGoOnManyThreads) {
  FakeAudioDevice device;
  Config config;
  AudioEngineImpl* impl = GetAudioEngine(&config, false, &device);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([impl] {
      for (int i = 0; i < 2000; ++i) {
        Views views(impl);
        views.ReleaseAll();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, impl->ref_count());
  AudioEngine* engine = impl;
  EXPECT_TRUE(AudioEngine::Delete(engine));
  EXPECT_EQ(0, device.ref_count());
}

TEST(AudioEngineTest, DeleteWithAViewHeldLeavesTheEngineToThatView) {
  test::TraceLines traces;
  FakeAudioDevice device;
  Config config;
  AudioEngine* engine = GetAudioEngine(&config, false, &device);
  ChEBase* base = ChEBase::GetInterface(engine);
  // Delete() succeeds and clears the pointer although a view is still held; it gives up only its
  // own reference.
  EXPECT_TRUE(AudioEngine::Delete(engine));
  EXPECT_EQ(nullptr, engine);
  EXPECT_TRUE(traces.Saw("AudioEngine::Delete did not release the very last reference.  1 references remain."));
  // Still alive and usable through the view.
  char version[256];
  EXPECT_EQ(0, base->GetVersion(version));
  EXPECT_EQ(1, device.ref_count());
  // This is the last reference, so the release destroys the engine and the device count falls to
  // 0.
  EXPECT_EQ(0, base->Release());
  EXPECT_EQ(0, device.ref_count());
}

TEST(AudioEngineTest, OwnedConfigurationCarriesTheContext) {
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  // The device layer is read from the context: the dummy layer needs no
  // hardware.
  parameters.SetValue("che.audio.windows.audio.platform", static_cast<int>(AudioDeviceModule::kDummyAudio));
  // The layer has to be in the parameters by now, because the device is made while the engine is
  // being constructed.
  AudioEngine* engine = AudioEngine::Create(&context);
  AudioEngineImpl* impl = static_cast<AudioEngineImpl*>(engine);
  ASSERT_NE(nullptr, impl->config());
  EXPECT_EQ(&context, impl->config()->Context());
  EXPECT_EQ(AudioDeviceModule::kDummyAudio, impl->audio_device_layer());
  EXPECT_NE(nullptr, impl->audio_device());
  EXPECT_TRUE(AudioEngine::Delete(engine));
}

// Instance ids count every engine the process made, from 1, and are never
// reused.
void MakeThreeEnginesAndExit() {
  FakeAudioDevice a, b;
  Config config;
  AudioEngineImpl* first = GetAudioEngine(&config, false, &a);
  AudioEngineImpl* second = GetAudioEngine(&config, false, &b);
  // The ids are compared while both engines live, and the third engine is made only after both are
  // gone, which is what would expose a reused id.
  const bool ids = first->instance_id() == 1 && second->instance_id() == 2;
  first->Release();
  second->Release();
  AudioEngineImpl* third = GetAudioEngine(&config, false, &a);
  const bool not_reused = third->instance_id() == 3;
  third->Release();
  // The result travels as the exit status, the only thing the parent test checks.
  std::exit(ids && not_reused ? 0 : 1);
}

// Run in a fresh process, so that no earlier engine of this binary has
// taken id 1.
TEST(AudioEngineDeathTest, TwoEnginesOfAProcessGetIdsOneAndTwo) {
  // The threadsafe style runs the test binary again for the child instead of continuing in a
  // forked copy, so the instance counter starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MakeThreeEnginesAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(AudioEngineTest, EnginesGetConsecutiveIds) {
  FakeAudioDevice a, b;
  Config config;
  AudioEngineImpl* first = GetAudioEngine(&config, false, &a);
  AudioEngineImpl* second = GetAudioEngine(&config, false, &b);
  // Only the difference is checked, since earlier tests in this process may have taken ids
  // already.
  EXPECT_EQ(first->instance_id() + 1, second->instance_id());
  // The instance id forms the upper half of the trace id, so different engines cannot share one
  // here.
  EXPECT_NE(first->trace_id(), second->trace_id());
  first->Release();
  second->Release();
}

// A device that hands the engine one more block and an event while it stops,
// as a device thread finishing its last period does.
class LateCallingDevice : public FakeAudioDevice {
 public:
  int32_t StopPlayout() override {
    // Only a stop during playback delivers the late calls; a repeated stop adds no second block or
    // event.
    if (Playing()) {
      Trace::Add(kTraceStateInfo, kTraceVoice, -1, "device: last playout block");
      RenderTick(true);
      if (event_observer() != nullptr) event_observer()->OnWarningIsReported(AudioDeviceObserver::kPlayoutWarning);
    }
    // The base class stops last, so the device still counts as playing while it delivers the late
    // block and event.
    return FakeAudioDevice::StopPlayout();
  }
};

// Playout is left running on purpose, so destruction itself must stop the device. The late block
// and event then arrive in the middle of the teardown, and the order of the trace lines shows
// whether the views were still there.
TEST(AudioEngineTest, DestructionStopsTheDeviceBeforeAnyViewGoes) {
  test::TraceLines traces;
  LateCallingDevice device;
  test::ReportLog log;
  Config config;
  AudioEngine* engine = GetAudioEngine(&config, false, &device);
  ChEBase* base = ChEBase::GetInterface(engine);
  ASSERT_EQ(0, base->RegisterAudioEngineObserver(log));
  ASSERT_EQ(0, base->Init());
  ASSERT_EQ(0, base->StartPlayout());
  // Given back first so that Delete() drops the last reference and really destroys the engine.
  base->Release();
  ASSERT_TRUE(AudioEngine::Delete(engine));
  const int last_block = traces.IndexOf("device: last playout block");
  // A missing line gives a negative index, which would satisfy the order check below without
  // proving anything.
  ASSERT_GE(last_block, 0);
  for (const char* view_gone : {"ChEVideoSyncImpl::~ChEVideoSyncImpl() - dtor", "~ChEHardwareImpl() - dtor",
                                "~ChECodecImpl() - dtor", "~ChEBaseImpl() - dtor"}) {
    const int gone = traces.IndexOf(view_gone);
    ASSERT_GE(gone, 0) << view_gone;
    EXPECT_LT(last_block, gone) << view_gone;
  }
  // Exactly one report: the late warning still reached the observer, and nothing else did.
  EXPECT_EQ(std::vector<test::ReportLog::Report>({{"event", 1014, 0}}), log.reports);
  EXPECT_EQ(0, device.ref_count());
}

using AudioEngineBaseTest = test::EngineFixture<>;

TEST_F(AudioEngineBaseTest, VersionFitsTheCallersBufferAndNullIsRefused) {
  char version[256];
  // Fills the buffer with a marker so that any write past the text can be seen.
  std::memset(version, 0x7f, sizeof(version));
  ASSERT_EQ(0, base_->GetVersion(version));
  const std::string text =
      "AudioEngine 4.1.0\nBuild: svn:1.0 Jun 26 2017 17:24:49 r\nExternal recording and playout build\n";
  EXPECT_EQ(text, std::string(version));
  // Starts one past the terminator. The bytes from there on must still hold the marker, which
  // shows that the call does not pad the rest of the buffer.
  for (size_t i = text.size() + 1; i < sizeof(version); ++i) ASSERT_EQ(0x7f, version[i]) << i;
  EXPECT_EQ(-1, base_->GetVersion(nullptr));
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
}

// Does nothing when called; the test only needs two distinct objects to register.
class NoVoice : public ChEFarendVadCallback {
 public:
  void OnFarendVadChanged(int) override {}
};

TEST_F(AudioEngineBaseTest, FarEndVadObserverRegistersOnce) {
  NoVoice first, second;
  EXPECT_EQ(nullptr, engine_->vad_observer());
  EXPECT_EQ(0, engine_->RegisterVadObserver(first));
  // A second observer is refused and the first stays in place; it is not replaced.
  EXPECT_EQ(-1, engine_->RegisterVadObserver(second));
  EXPECT_EQ(VE_CALLBACK_STATE, LastError());
  EXPECT_EQ(&first, engine_->vad_observer());
  EXPECT_EQ(0, engine_->DeRegisterVadObserver());
  EXPECT_EQ(nullptr, engine_->vad_observer());
  engine_->SetLastError(0);
  // Removing an observer when none is registered returns 0 but still records VE_CALLBACK_STATE.
  // The code is cleared beforehand because the refused registration left the same one.
  EXPECT_EQ(0, engine_->DeRegisterVadObserver());
  EXPECT_EQ(VE_CALLBACK_STATE, LastError());
}

class AudioEngineWithoutServicesTest : public test::EngineFixture<> {
 protected:
  AudioEngineWithoutServicesTest() : EngineFixture(false) {}
};

TEST_F(AudioEngineWithoutServicesTest, SlotsOfAbsentServicesAreNotSupported) {
  ASSERT_EQ(0, Init());
  // Each slot is paired with its name, so one loop can check them all and a failure says which one
  // it was.
  const std::vector<std::pair<const char*, std::function<int()>>> slots = {
      {"InitHWTest", [&] { return base_->InitHWTest(true); }},
      {"StartRenderFarendAudioFile", [&] { return base_->StartRenderFarendAudioFile("x.wav", 1, true, false); }},
      {"PlayEffect", [&] { return base_->PlayEffect(1, "x.wav", false, 1, 0, 100); }},
      {"StartCallRecording", [&] { return base_->StartCallRecording("x.wav"); }},
      {"SetVolumeReportEnable", [&] { return base_->SetVolumeReportEnable(250, 3); }},
      {"SetNetJitterMinimumPlayoutDelay", [&] { return base_->SetNetJitterMinimumPlayoutDelay(7, 40); }},
      {"EnableBinauralMixing", [&] { return base_->EnableBinauralMixing(true); }},
      {"StopCallRecording", [&] { return base_->StopCallRecording(); }},
      {"SetCaptureRawDataFormat", [&] { return base_->SetCaptureRawDataFormat(16000, 1, 0); }},
  };
  for (const auto& slot : slots) {
    // Without this reset, the code left by the previous slot would satisfy the check even if this
    // one recorded nothing.
    engine_->SetLastError(0);
    EXPECT_EQ(-1, slot.second()) << slot.first;
    EXPECT_EQ(VE_FUNC_NOT_SUPPORTED, LastError()) << slot.first;
  }
  // Without a test engine the test operations have nothing to drive.
  EXPECT_EQ(-1, base_->StartTestPlayout(nullptr, 48000));
  EXPECT_EQ(-1, base_->StartRecordIntro("x", 16000, 1000));
  // Without a file reader the file is not open.
  EXPECT_EQ(1, base_->StartFileAsInput("x.wav"));
  // Without a mixer the device still gets its blocks: silence.
  ASSERT_EQ(0, base_->StartPlayout());
  ASSERT_EQ(0, device_.RenderTick());
  const std::vector<int16_t> out = device_.SpeakerOutput();
  // The size is asserted first because std::all_of is true for an empty range, so a block that
  // never arrived would pass as silence.
  ASSERT_EQ(160u, out.size());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
}

}  // namespace
}  // namespace TavixRTC
