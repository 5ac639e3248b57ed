// Recordings of a loopback call through the engine object: the engine's own
// packets come back to its receive path as a remote user's, the mixing
// library's output mixer plays them, and the base view records the near end,
// the far end and the call. Read back by libsndfile, the call file is the
// saturating sum of the other two, sample for sample.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "voice_engine/mixing/services_registrar.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

// Packets kept until the test hands them back: the capture thread's send
// path never calls into the receive path itself.
class LoopbackLink : public ChETransport {
 public:
  struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t payload_type;
    uint32_t timestamp;
  };
  int SendPacket(const uint8_t* packet, uint16_t length, uint32_t payload_type, int16_t,
                 uint32_t timestamp) override {
    queue.push_back({std::vector<uint8_t>(packet, packet + length), payload_type, timestamp});
    return 0;
  }
  void DeliverTo(ChENetwork* network, unsigned int uid) {
    while (!queue.empty()) {
      const Packet& p = queue.front();
      EXPECT_EQ(0, network->ReceivedRawPacket(uid, p.bytes.data(), static_cast<unsigned short>(p.bytes.size()),
                                              static_cast<int>(p.payload_type), p.timestamp, sequence++));
      queue.pop_front();
    }
  }
  std::deque<Packet> queue;
  unsigned short sequence = 0;
};

std::vector<int16_t> ReadMono(const std::string& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
  if (f == nullptr) return {};
  std::vector<int16_t> s(static_cast<size_t>(info->frames * info->channels));
  sf_read_short(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
  return s;
}

class CallRecordingTest : public test::EngineFixture<> {
 protected:
  // The hand-stepped device runs as fast as the test steps it, and the
  // players' door judges a stream by the time since its last packet: the
  // mixer, made with the engine, takes a clock that steps with the blocks.
  static void SetUpTestSuite() { SetVoiceMixingClock(&clock_); }
  static void TearDownTestSuite() { SetVoiceMixingClock(nullptr); }
  static SimulatedClock clock_;

  CallRecordingTest() : network_(ChENetwork::GetInterface(engine_)), codec_(ChECodec::GetInterface(engine_)) {}
  ~CallRecordingTest() override {
    network_->Release();
    codec_->Release();
  }
  ChENetwork* network_;
  ChECodec* codec_;
};

SimulatedClock CallRecordingTest::clock_(1000000);

TEST_F(CallRecordingTest, LoopbackCallRecordsTheSaturatingSumOfBothDirections) {
  kolvane::test::Wav speech;
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &speech)) GTEST_SKIP() << "no speech";
  // Loud enough that near + far saturates now and then.
  for (auto& v : speech.samples) v = static_cast<int16_t>(std::max(-32768, std::min(32767, v * 3)));
  device_.SetMicrophoneSignal(speech.samples, 16000, 1);
  device_.SetSpeakerFormat(48000, 2);
  ASSERT_EQ(0, Init());
  CodecInst l16{};
  ASSERT_EQ(0, AudioCodingModule::Codec("L16", &l16, 16000, 1, -1));
  ASSERT_EQ(0, codec_->SetSendCodec(l16));
  LoopbackLink link;
  ASSERT_EQ(0, network_->RegisterChETransport(link));
  ASSERT_EQ(0, base_->StartSend());
  ASSERT_EQ(0, base_->StartPlayout());
  ASSERT_EQ(0, base_->StartReceive());

  kolvane::test::TempDir dir;
  const std::string near = dir.file("near.wav"), far = dir.file("far.Wav"), call = dir.file("call.WAV");
  ASSERT_EQ(0, base_->StartNearEndRecording(near.c_str()));
  ASSERT_EQ(0, base_->StartFarEndRecording(far.c_str()));
  ASSERT_EQ(0, base_->StartCallRecording(call.c_str()));
  EXPECT_EQ(-1, base_->StartCallRecording(nullptr));
  const int blocks = 400;
  for (int b = 0; b < blocks; ++b) {
    clock_.AdvanceTimeMilliseconds(10);
    ASSERT_EQ(0, device_.CaptureTick());
    link.DeliverTo(network_, 5);
    ASSERT_EQ(0, device_.RenderTick());
  }
  EXPECT_EQ(0, base_->StopNearEndRecording());
  EXPECT_EQ(0, base_->StopFarEndRecording());
  EXPECT_EQ(0, base_->StopCallRecording());
  ASSERT_EQ(0, network_->DeRegisterChETransport());

  SF_INFO ni, fi, ci;
  // The extensions are written in lower case.
  const std::vector<int16_t> n = ReadMono(near, &ni);
  const std::vector<int16_t> f = ReadMono(dir.file("far.wav"), &fi);
  const std::vector<int16_t> c = ReadMono(dir.file("call.wav"), &ci);
  for (const SF_INFO* info : {&ni, &fi, &ci}) {
    EXPECT_EQ(32000, info->samplerate);
    EXPECT_EQ(1, info->channels);
  }
  ASSERT_EQ(static_cast<size_t>(blocks) * 320, n.size());
  ASSERT_EQ(n.size(), f.size());
  ASSERT_EQ(n.size(), c.size());
  int saturated = 0, far_peak = 0, near_peak = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const int sum = n[i] + f[i];
    const int expect = std::max(-32768, std::min(32767, sum));
    ASSERT_EQ(expect, c[i]) << "sample " << i;
    if (sum != expect) ++saturated;
    far_peak = std::max(far_peak, std::abs(static_cast<int>(f[i])));
    near_peak = std::max(near_peak, std::abs(static_cast<int>(n[i])));
  }
  std::printf("loopback call recording: %zu samples, near peak %d, far peak %d, %d sums saturated\n", c.size(),
              near_peak, far_peak, saturated);
  // The far end is the engine's own speech come back through the mixer.
  EXPECT_GT(near_peak, 10000);
  EXPECT_GT(far_peak, 10000);
  EXPECT_GT(saturated, 0);
}

}  // namespace
}  // namespace TavixRTC
