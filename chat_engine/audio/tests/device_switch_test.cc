// Devices switched by identifier in the middle of a call: B's playout moves
// to its second speaker at 5 s, A's recording to its second microphone
// (playing de_male_16k) at 10 s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chat_engine/audio/tests/call_harness.h"
#include "voice_engine/tests/speech_metrics.h"

namespace tavix {
namespace media {
namespace {

using namespace tavix::media::test;

// Two speakers and two microphones on the stepped device: the blocks each
// speaker got (zeros while it was not chosen), and the second microphone
// playing its own speech.
class TwoDeviceFake : public kolvane::test::FakeAudioDevice {
 public:
  int16_t PlayoutDevices() override { return 2; }
  int16_t RecordingDevices() override { return 2; }
  int32_t PlayoutDeviceName(uint16_t index, char name[TavixRTC::kAdmMaxDeviceNameSize],
                            char guid[TavixRTC::kAdmMaxGuidSize]) override {
    return Name(index, "Speaker", "spk", name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char name[TavixRTC::kAdmMaxDeviceNameSize],
                              char guid[TavixRTC::kAdmMaxGuidSize]) override {
    return Name(index, "Mic", "mic", name, guid);
  }
  int32_t CurrentPlayoutDevice(char* buffer) override { return Copy(buffer, "spk-", output); }
  int32_t CurrentRecordingDevice(char* buffer) override { return Copy(buffer, "mic-", input); }
  int32_t SetPlayoutDevice(uint16_t index) override {
    if (index < 2) output = index;
    return FakeAudioDevice::SetPlayoutDevice(index);
  }
  int32_t SetPlayoutDevice(const char* id) override {
    const int i = Index(id, "spk-");
    if (i < 0) return -1;
    output = i;
    return 0;
  }
  int32_t SetRecordingDevice(uint16_t index) override {
    if (index < 2) SwitchInput(index);
    return FakeAudioDevice::SetRecordingDevice(index);
  }
  int32_t SetRecordingDevice(const char* id) override {
    const int i = Index(id, "mic-");
    if (i < 0) return -1;
    SwitchInput(i);
    return 0;
  }

  // One render tick, its block filed under the chosen speaker.
  void Render() {
    const size_t before = SpeakerOutput().size();
    RenderTick();
    const std::vector<int16_t> all = SpeakerOutput();
    const size_t n = all.size() - before;
    for (int d = 0; d < 2; ++d) {
      for (size_t i = 0; i < n; ++i) speakers[d].push_back(d == output ? all[before + i] : 0);
    }
  }

  std::vector<int16_t> speakers[2];
  int output = 0, input = 0;
  std::string secondSpeech;

 private:
  void SwitchInput(int i) {
    if (i == input) return;
    input = i;
    SetMicrophoneWav(kolvane::test::SpeechFile(i == 1 ? secondSpeech : "en_male_16k.wav"));
  }
  static int32_t Name(uint16_t index, const char* name, const char* id, char* outName, char* outGuid) {
    if (index > 1) return -1;
    snprintf(outName, TavixRTC::kAdmMaxDeviceNameSize, "%s %d", name, index + 1);
    if (outGuid) snprintf(outGuid, TavixRTC::kAdmMaxGuidSize, "%s-%d", id, index + 1);
    return 0;
  }
  static int32_t Copy(char* buffer, const char* prefix, int index) {
    snprintf(buffer, TavixRTC::kAdmMaxGuidSize, "%s%d", prefix, index + 1);
    return 0;
  }
  static int Index(const char* id, const char* prefix) {
    if (id == nullptr || strncmp(id, prefix, strlen(prefix)) != 0) return -1;
    const int i = atoi(id + strlen(prefix)) - 1;
    return i == 0 || i == 1 ? i : -1;
  }
};

using SwitchSide = BasicSide<TwoDeviceFake>;

TEST(DeviceSwitch, PlayoutAndRecordingMoveMidCall) {
  TavixRTC::SimulatedClock clock(int64_t(1) << 32);
  SwitchSide a("en_male_16k.wav"), b("en_female_16k.wav");
  a.device.secondSpeech = "de_male_16k.wav";
  TavixRTC::test::TestMixer::Install(&clock);
  for (SwitchSide* s : {&a, &b}) {
    s->store.setParameters(R"({"che.audio.specify.codec":"OPUS"})");
    ASSERT_EQ(s->wrapper->init(), 0);
  }
  TavixRTC::test::TestMixer::Uninstall();
  Link aToB(3, 0, &clock), bToA(4, 0, &clock);
  aToB.Connect(b.wrapper.get(), 11);
  bToA.Connect(a.wrapper.get(), 22);
  a.wrapper->registerTransport(&aToB);
  b.wrapper->registerTransport(&bToA);
  for (SwitchSide* s : {&a, &b}) {
    ASSERT_EQ(s->wrapper->prepareCall(), 0);
    ASSERT_EQ(s->wrapper->startCall(), 0);
  }
  int playoutResult = 1, recordingResult = 1;
  const int seconds = 15;
  for (int block = 0; block < seconds * 100; ++block) {
    if (block == 500) playoutResult = b.wrapper->setPlayoutDevice("spk-2", false);
    if (block == 1000) recordingResult = a.wrapper->setRecordingDevice("mic-2", false);
    clock.AdvanceTimeMilliseconds(10);
    a.device.CaptureTick();
    b.device.CaptureTick();
    aToB.Deliver();
    bToA.Deliver();
    a.device.Render();
    b.device.Render();
  }
  for (SwitchSide* s : {&a, &b}) s->wrapper->stopCall();
  EXPECT_EQ(playoutResult, 0);
  EXPECT_EQ(recordingResult, 0);
  char current[128] = {0};
  ASSERT_EQ(b.wrapper->getCurrentPlayoutDevice(current), 0);
  EXPECT_STREQ(current, "spk-2");
  std::string stored;
  ASSERT_TRUE(b.collection.GetString("che.audio.set_playback_device", &stored));
  EXPECT_EQ(stored, "spk-2");

  // The far speech leaves the first speaker and reaches the second within
  // 200 ms; no 100 ms window of the second is missing speech that the
  // first would have played.
  const std::vector<int16_t>& first = b.device.speakers[0];
  const std::vector<int16_t>& second = b.device.speakers[1];
  const size_t switchAt = 500 * 160;
  int movedMs = -1;
  for (size_t at = switchAt; at + 1600 <= second.size(); at += 160) {
    if (TavixRTC::test::EnergyDb(&second[at], 1600) > -50) {
      movedMs = static_cast<int>((at - switchAt) / 16);
      break;
    }
  }
  const double firstAfter = TavixRTC::test::EnergyDb(&first[switchAt + 3200], first.size() - switchAt - 3200);
  std::printf("playout switch: far speech on the new speaker %d ms after the switch (goal <= 200), old speaker "
              "%.1f dBFS after it\n",
              movedMs, firstAfter);
  EXPECT_GE(movedMs, 0);
  EXPECT_LE(movedMs, 200);
  EXPECT_LT(firstAfter, -90);
  // Gaps: 100 ms windows of both speakers together, silent where the far
  // side spoke (A's sent speech, shifted by the call's delay).
  int gaps = 0;
  for (size_t at = switchAt - 8000; at + 1600 <= switchAt + 8000; at += 1600) {
    const double both = std::max(TavixRTC::test::EnergyDb(&first[at], 1600), TavixRTC::test::EnergyDb(&second[at], 1600));
    gaps += both < -90;
  }
  EXPECT_EQ(gaps, 0) << "no silent 100 ms window around the switch";

  // After the recording switch B hears de_male, not en_male.
  kolvane::test::Wav de, en;
  ASSERT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile("de_male_16k.wav"), &de));
  ASSERT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile("en_male_16k.wav"), &en));
  const size_t recordAt = 1000 * 160;
  const std::vector<double> heard = EnvelopeDb(second, kRate, recordAt, second.size());
  const std::vector<double> deEnvelope = EnvelopeDb(de.samples, kRate, 0, second.size() - recordAt);
  // en_male from where it was when the microphone changed (it loops).
  std::vector<int16_t> enLater(en.samples.begin() + static_cast<long>(recordAt % en.samples.size()), en.samples.end());
  const std::vector<double> enEnvelope = EnvelopeDb(enLater, kRate, 0, second.size() - recordAt);
  const double withDe = EnvelopeCorrelation(deEnvelope, heard, 5);
  const double withEn = EnvelopeCorrelation(enEnvelope, heard, 5);
  std::printf("recording switch: far side correlates %.3f with de_male (goal >= 0.9), %.3f with en_male (goal <= 0.2)\n",
              withDe, withEn);
  EXPECT_GE(withDe, 0.9);
  EXPECT_LE(withEn, 0.2);
  a.wrapper.reset();
  b.wrapper.reset();
  TavixRTC::RegisterVoiceMixingServices();
}

}  // namespace
}  // namespace media
}  // namespace tavix
