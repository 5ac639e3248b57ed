/*
 * Checks the engine's life cycle on the hand-stepped device: initialising, starting and stopping
 * playout and sending, terminating, and registering observers and transports. The fixture wires an
 * EngineLifecycle by hand from shared data, a lock, a send path and silent callbacks, so a test
 * sees just the calls that reach the device and the errors that reach the observer. Script sets a
 * device call's result, Calls counts calls by name and Record gives their order. The last tests
 * cover the shared data's instance numbers and references, and real coded frames travelling
 * through the send path to a transport.
 */
#include "voice_engine/engine_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_audio_device.h"
#include "common_audio/audio_frame/audio_frame.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/engine_send_callback.h"
#include "voice_engine/mixing/services_registrar.h"
#include "voice_engine/tests/quiet_device_events.h"
#include "voice_engine/tests/recording_transport.h"

namespace TavixRTC {
namespace {

// Stands in where a callback must exist but its work does not matter. Tests compare its address
// with the callback the device holds.
class QuietAudio : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t, const uint32_t,
                                  const uint32_t, const int32_t, const uint32_t, const bool, uint32_t&) override {
    return 0;
  }
  int32_t NeedMorePlayData(const uint32_t, const uint8_t, const uint8_t, const uint32_t, void*,
                           uint32_t& out) override {
    // Says that no samples were supplied; the buffer is left as it is.
    out = 0;
    return 0;
  }
  int32_t LoopbackDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t) override {
    return 0;
  }
};

using QuietEvents = test::QuietDeviceEvents;

// One object fills both the packet and the voice activity slot of EngineCallbacks.
class QuietPackets : public AudioPacketizationCallback, public ACMVADCallback {
 public:
  int32_t SendData(FrameType, uint8_t, uint32_t, const uint8_t*, uint16_t, const RTPFragmentationHeader*) override {
    return 0;
  }
  int32_t InFrameType(int16_t) override { return 0; }
};

// Keeps only error codes, in order of arrival, so a test can match them with the failure it
// scripted.
class ErrorLog : public AudioEngineObserver {
 public:
  void OnEvent(int, int) override {}
  void OnError(int error) override { errors.push_back(error); }
  void OnWarning(int) override {}
  void OnDeviceStateChange(const char*, int, int) override {}
  void OnCallInterrupted(bool) override {}
  void OnSourceChange(RoutingMode) override {}
  std::vector<int> errors;
};

class EngineLifecycleTest : public ::testing::Test {
 protected:
  // The lock, shared data and send path are initialised in the order they are declared below. The
  // lifecycle comes last, in the body, because it takes pointers to all three and a filled
  // callback table.
  EngineLifecycleTest()
      : callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
        shared_(std::make_unique<SharedData>(&config_, &device_)),
        send_path_(callback_lock_.get()) {
    EngineCallbacks callbacks;
    callbacks.audio = &audio_;
    callbacks.device_events = &events_;
    callbacks.packets = &packets_;
    callbacks.vad = &packets_;
    lifecycle_ = std::make_unique<EngineLifecycle>(shared_.get(), callback_lock_.get(), &send_path_, callbacks);
  }
  // The lifecycle goes first, since it holds a raw pointer to the shared data. The lock and the
  // send path go later, with the remaining members.
  ~EngineLifecycleTest() override {
    lifecycle_.reset();
    shared_.reset();
  }

  // Gives the position of the first match at or after from, or the record's size if there is none.
  // The starting position must not lie beyond the end of the record.
  size_t IndexIn(const std::vector<std::string>& record, const std::string& entry, size_t from = 0) {
    auto it = std::find(record.begin() + static_cast<long>(from), record.end(), entry);
    return static_cast<size_t>(it - record.begin());
  }

  Config config_;
  kolvane::test::FakeAudioDevice device_;
  QuietAudio audio_;
  QuietEvents events_;
  QuietPackets packets_;
  ErrorLog observer_;
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;
  std::unique_ptr<SharedData> shared_;
  AudioSendPath send_path_;
  std::unique_ptr<EngineLifecycle> lifecycle_;
};

TEST_F(EngineLifecycleTest, StartAndStopBeforeInitAreRefused) {
  using Op = int (EngineLifecycle::*)();
  const Op ops[] = {&EngineLifecycle::StartReceive, &EngineLifecycle::StopReceive, &EngineLifecycle::StartPlayout,
                    &EngineLifecycle::StopPlayout,  &EngineLifecycle::StartSend,   &EngineLifecycle::StopSend};
  for (Op op : ops) {
    // Cleared each time, so the error seen afterwards comes from this operation and not from the
    // previous one.
    shared_->SetLastError(0);
    EXPECT_EQ(-1, (lifecycle_.get()->*op)());
    EXPECT_EQ(VE_NOT_INITED, lifecycle_->LastError());
  }
  // Unlike the six operations above, terminating before Init succeeds, and it leaves the device
  // alone.
  EXPECT_EQ(0, lifecycle_->Terminate());
  EXPECT_EQ(0, device_.Calls("StartPlayout") + device_.Calls("StartRecording") + device_.Calls("Init"));
}

TEST_F(EngineLifecycleTest, InitRegistersOnceAndTwiceIsNothingNew) {
  ASSERT_EQ(0, lifecycle_->Init());
  EXPECT_TRUE(lifecycle_->Initialized());
  // The second call succeeds without repeating any stage: the counts below stay at 1.
  EXPECT_EQ(0, lifecycle_->Init());
  EXPECT_EQ(1, device_.Calls("Init"));
  EXPECT_EQ(1, device_.Calls("RegisterAudioCallback"));
  EXPECT_EQ(&audio_, device_.audio_callback());
  EXPECT_EQ(&events_, device_.event_observer());
  EXPECT_TRUE(device_.AGC());  // the adaptive analog mode drives the device level
  EXPECT_EQ(2, device_.ref_count() + 1);  // the engine holds one reference
}

TEST_F(EngineLifecycleTest, FailedDeviceInitReachesTheObserverAndTheNextInitRegistersOnce) {
  ASSERT_EQ(0, lifecycle_->RegisterAudioEngineObserver(observer_));
  // The failure is seen in two places: the observer gets the device's own code, 1005, while
  // LastError gives the engine's VE_ADM_INIT_FAILED.
  device_.Script("Init", 1005);
  EXPECT_EQ(-1, lifecycle_->Init());
  EXPECT_FALSE(lifecycle_->Initialized());
  EXPECT_EQ(VE_ADM_INIT_FAILED, lifecycle_->LastError());
  EXPECT_EQ(std::vector<int>({1005}), observer_.errors);
  // Nothing of the failed attempt stays registered with the device.
  EXPECT_EQ(nullptr, device_.audio_callback());
  EXPECT_EQ(nullptr, device_.event_observer());
  device_.Script("Init", 0);
  ASSERT_EQ(0, lifecycle_->Init());
  EXPECT_EQ(&audio_, device_.audio_callback());
  EXPECT_EQ(&events_, device_.event_observer());
  // Each attempt registers once, which makes two, and the failed one is undone once with null. The
  // record counts null registrations under their own name.
  EXPECT_EQ(2, device_.Calls("RegisterAudioCallback"));
  EXPECT_EQ(1, device_.Calls("RegisterAudioCallback(null)"));
}

TEST_F(EngineLifecycleTest, PlayoutStartsTheDeviceOnceAndFailuresLeaveTheFlagClear) {
  ASSERT_EQ(0, lifecycle_->RegisterAudioEngineObserver(observer_));
  ASSERT_EQ(0, lifecycle_->Init());
  EXPECT_EQ(0, lifecycle_->StopPlayout());
  // Stopping what is not playing succeeds without a device call.
  EXPECT_EQ(0, device_.Calls("StopPlayout"));

  device_.Script("StartPlayout", 1009);
  EXPECT_EQ(-1, lifecycle_->StartPlayout());
  EXPECT_FALSE(lifecycle_->playing());
  EXPECT_EQ(std::vector<int>({1009}), observer_.errors);
  device_.Script("StartPlayout", 0);

  EXPECT_EQ(0, lifecycle_->StartPlayout());
  EXPECT_EQ(0, lifecycle_->StartPlayout());
  EXPECT_TRUE(lifecycle_->playing());
  EXPECT_EQ(2, device_.Calls("StartPlayout"));  // the refused one and one start
  EXPECT_TRUE(device_.Playing());

  // A failed stop still clears the playing flag; the failure shows in the return value and at the
  // observer.
  device_.Script("StopPlayout", 1010);
  EXPECT_EQ(-1, lifecycle_->StopPlayout());
  EXPECT_FALSE(lifecycle_->playing());
  EXPECT_EQ(1010, observer_.errors.back());
}

TEST_F(EngineLifecycleTest, SendFollowsTheDeviceRecording) {
  ASSERT_EQ(0, lifecycle_->RegisterAudioEngineObserver(observer_));
  ASSERT_EQ(0, lifecycle_->Init());
  device_.Script("StartRecording", 1012);
  EXPECT_EQ(-1, lifecycle_->StartSend());
  EXPECT_FALSE(lifecycle_->sending());
  EXPECT_EQ(1012, observer_.errors.back());
  device_.Script("StartRecording", 0);
  EXPECT_EQ(0, lifecycle_->StartSend());
  EXPECT_TRUE(lifecycle_->sending());
  EXPECT_EQ(0, lifecycle_->StopSend());
  EXPECT_FALSE(lifecycle_->sending());
  EXPECT_FALSE(device_.Recording());
  EXPECT_EQ(0, lifecycle_->StopSend());  // nothing more reaches the device
  EXPECT_EQ(1, device_.Calls("StopRecording"));

  // Already recording (someone else started it): nothing changes.
  ASSERT_EQ(0, device_.StartRecording());
  // Success here means only that the device is recording. The sending flag stays false because
  // this call did not start it.
  EXPECT_EQ(0, lifecycle_->StartSend());
  EXPECT_FALSE(lifecycle_->sending());
  EXPECT_EQ(0, device_.Calls("StartLoopbackRecording"));
}

TEST_F(EngineLifecycleTest, TerminateStopsTheDeviceBeforeRemovingItsCallbacks) {
  ASSERT_EQ(0, lifecycle_->Init());
  ASSERT_EQ(0, lifecycle_->StartPlayout());
  ASSERT_EQ(0, lifecycle_->StartSend());
  ASSERT_EQ(0, lifecycle_->Terminate());
  EXPECT_FALSE(lifecycle_->Initialized());
  EXPECT_FALSE(lifecycle_->playing());
  EXPECT_FALSE(lifecycle_->sending());
  const auto record = device_.Record();
  // Searches begin at this entry, so anything recorded while Init ran cannot be mistaken for a
  // step of Terminate.
  const size_t started = IndexIn(record, "StartRecording");
  const size_t stop_playout = IndexIn(record, "StopPlayout", started);
  const size_t stop_recording = IndexIn(record, "StopRecording", started);
  const size_t removed = IndexIn(record, "RegisterAudioCallback(null)", started);
  const size_t terminated = IndexIn(record, "Terminate", started);
  // A missing entry has the record's size as its index, so this proves that "Terminate" was found.
  // The comparisons below then fail if one of the earlier steps is missing.
  ASSERT_LT(terminated, record.size());
  EXPECT_LT(stop_playout, removed);
  EXPECT_LT(stop_recording, removed);
  // The full order is stop both directions, remove the callback, terminate. Removing it earlier
  // would take the callback away from a device that is still running.
  EXPECT_LT(removed, terminated);
  EXPECT_EQ(nullptr, device_.audio_callback());
  // A later Init runs every stage again.
  ASSERT_EQ(0, lifecycle_->Init());
  EXPECT_EQ(2, device_.Calls("Init"));
}

TEST_F(EngineLifecycleTest, VersionText) {
  EXPECT_EQ(-1, lifecycle_->GetVersion(nullptr));
  EXPECT_EQ(VE_INVALID_ARGUMENT, lifecycle_->LastError());
  // Filled with x, so the terminator that the comparison relies on must have been written by
  // GetVersion. The buffer has just the smallest size callers may pass.
  std::vector<char> buffer(EngineLifecycle::kMinVersionBuffer, 'x');
  ASSERT_EQ(0, lifecycle_->GetVersion(buffer.data()));
  EXPECT_STREQ(
      "AudioEngine 4.1.0\nBuild: svn:1.0 Jun 26 2017 17:24:49 r\nExternal recording and playout build\n",
      buffer.data());
}

TEST_F(EngineLifecycleTest, RegistrationsRefuseASecondAndReportAMissingOne) {
  ErrorLog second;
  ASSERT_EQ(0, lifecycle_->RegisterAudioEngineObserver(observer_));
  shared_->SetLastError(0);
  EXPECT_EQ(-1, lifecycle_->RegisterAudioEngineObserver(second));
  EXPECT_EQ(VE_CALLBACK_STATE, lifecycle_->LastError());
  // The refused registration does not displace the first observer.
  EXPECT_EQ(&observer_, lifecycle_->observer());
  EXPECT_EQ(0, lifecycle_->DeRegisterAudioEngineObserver());
  shared_->SetLastError(0);
  // Removing an observer that is not there returns 0 yet sets the last error, so a caller has to
  // read LastError to notice it. The transport below follows the same rule.
  EXPECT_EQ(0, lifecycle_->DeRegisterAudioEngineObserver());
  EXPECT_EQ(VE_CALLBACK_STATE, lifecycle_->LastError());

  test::RecordingTransport a, b;
  EXPECT_EQ(0, lifecycle_->RegisterChETransport(a));
  EXPECT_EQ(-1, lifecycle_->RegisterChETransport(b));
  EXPECT_EQ(&a, send_path_.transport());
  EXPECT_EQ(0, lifecycle_->DeRegisterChETransport());
  shared_->SetLastError(0);
  EXPECT_EQ(0, lifecycle_->DeRegisterChETransport());
  EXPECT_EQ(VE_CALLBACK_STATE, lifecycle_->LastError());
  EXPECT_EQ(nullptr, send_path_.transport());
}

// Keeps the arguments of the last packet and returns a result the test can choose. Control packets
// return their length instead.
class CountingTransport : public Transport {
 public:
  int SendPacket(int channel, const void*, int length, int frame_type, uint32_t frame_number, int32_t a, int32_t b,
                 int32_t c) override {
    last = {channel, length, frame_type, static_cast<int>(frame_number), a, b, c};
    return result;
  }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
  std::vector<int> last;
  int result = 0;
};

TEST_F(EngineLifecycleTest, ExternalTransportPath) {
  const uint8_t data[4] = {1, 2, 3, 4};
  // With no transport registered, both kinds of packet fail with -1.
  EXPECT_EQ(-1, lifecycle_->SendPacket(0, data, 4));
  EXPECT_EQ(-1, lifecycle_->SendRTCPPacket(0, data, 4));
  CountingTransport t;
  ASSERT_EQ(0, lifecycle_->RegisterExternalTransport(t));
  EXPECT_EQ(0, lifecycle_->SendPacket(5, data, 4));
  // Channel 5 and length 4 are passed on. The engine adds frame type 3, the largest 32-bit frame
  // number, which reads as -1 after the cast to int, and three zeros.
  EXPECT_EQ(std::vector<int>({5, 4, 3, -1, 0, 0, 0}), t.last);
  t.result = -7;
  // The transport's -7 is turned into -1, so callers see one failure value whatever the transport
  // returns.
  EXPECT_EQ(-1, lifecycle_->SendPacket(5, data, 4));
  // Control packets give back the transport's result, here the length 4.
  EXPECT_EQ(4, lifecycle_->SendRTCPPacket(0, data, 4));
}

TEST(SharedDataTest, InstanceIdsCountUpAndTheCurrentLayerKeepsTheModule) {
  Config config;
  kolvane::test::FakeAudioDevice d1, d2;
  // Remembered rather than assumed to be a fixed number, because earlier tests in the same process
  // have already used up ids.
  uint32_t first;
  {
    SharedData a(&config, &d1);
    first = a.instance_id();
    EXPECT_EQ(1, d1.ref_count());
    // Asking for the layer already in use succeeds and keeps the same device object.
    EXPECT_EQ(0, a.set_audio_device_layer(static_cast<AudioDeviceModule::AudioLayer>(a.audio_device_layer())));
    EXPECT_EQ(&d1, a.audio_device());
  }
  // Leaving the scope destroys the shared data, which gives back its single reference.
  EXPECT_EQ(0, d1.ref_count());
  RegisterVoiceMixingServices();
  SharedData b(&config, &d2);
  // Holds only while no other SharedData is created between the two.
  EXPECT_EQ(first + 1, b.instance_id());
  EXPECT_NE(nullptr, b.audio_processing());
  EXPECT_NE(nullptr, b.farend_audio_processing());
  EXPECT_NE(nullptr, b.coding_module());
  EXPECT_NE(nullptr, b.output_mixer());
  // The table is shared by the whole process, so it is emptied again for the tests that follow.
  VoiceEngineServiceTable::Set(VoiceEngineServices());
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Init on the hand-stepped device with the engine's own send callbacks, then
// L16 16 kHz frames from the real coding module: each leaves as one packet of
// 3 + 320 bytes with its samples intact, big-endian as the codec sends them.
TEST(EngineSendPathTest, CodingModuleFramesLeaveThroughTheTransport) {
  // Everything the lifecycle points to is declared before it, so it is destroyed first at the end
  // of the test.
  Config config;
  kolvane::test::FakeAudioDevice device;
  std::unique_ptr<CriticalSectionWrapper> lock(CriticalSectionWrapper::CreateCriticalSection());
  SharedData shared(&config, &device);
  AudioSendPath path(lock.get());
  EngineSendCallback send(&path, shared.audio_processing());
  QuietAudio audio;
  QuietEvents events;
  EngineCallbacks callbacks;
  callbacks.audio = &audio;
  callbacks.device_events = &events;
  // The same object takes the coded packets and the voice activity notices and passes packets on
  // to path, where the transport is registered.
  callbacks.packets = &send;
  callbacks.vad = &send;
  EngineLifecycle lifecycle(&shared, lock.get(), &path, callbacks);
  ASSERT_EQ(0, lifecycle.Init());
  test::RecordingTransport transport;
  ASSERT_EQ(0, lifecycle.RegisterChETransport(transport));

  CodecInst l16{};
  // Fills in the payload type and packet size that the checks below rely on.
  ASSERT_EQ(0, AudioCodingModule::Codec("L16", &l16, 16000, 1, -1));
  ASSERT_EQ(0, shared.coding_module()->RegisterSendCodec(l16));
  AudioFrame frame;
  for (int block = 0; block < 4; ++block) {
    frame.sample_rate_hz_ = 16000;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = 160;
    // 160 samples are 10 ms at 16 kHz, so the timestamp divided by 160 gives the block number
    // again.
    frame.rtp_timestamp_ = static_cast<uint32_t>(160 * block);
    // The first sample names its block: block 3 runs from 3000 to 3159, which still fits 16 bits.
    for (int i = 0; i < 160; ++i) frame.samples_[i] = static_cast<int16_t>(block * 1000 + i);
    ASSERT_EQ(0, shared.coding_module()->Add10MsData(frame));
    ASSERT_GE(shared.coding_module()->Process(), 0);
  }
  // Without this the loop below could pass without checking a single packet.
  ASSERT_FALSE(transport.packets.empty());
  for (const auto& p : transport.packets) {
    EXPECT_EQ(static_cast<uint32_t>(l16.pltype), p.payload_type);
    EXPECT_EQ(0x10, p.bytes[2]);
    ASSERT_EQ(3u + 2 * static_cast<size_t>(l16.pacsize), p.bytes.size());
    // Joins the first two sample bytes after the 3 header bytes, high byte first. For block 3 the
    // timestamp is 480 and the bytes are 0x0B and 0xB8, which make 3000.
    const int first = static_cast<int16_t>((p.bytes[3] << 8) | p.bytes[4]);
    EXPECT_EQ(static_cast<int>(p.timestamp / 160) * 1000, first);
  }
  EXPECT_EQ(0, lifecycle.Terminate());
}

}  // namespace
}  // namespace TavixRTC
