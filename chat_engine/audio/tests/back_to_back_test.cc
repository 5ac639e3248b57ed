// Two wrappers over real voice engines on hand-stepped devices, each one's
// transport feeding the other's receiveNetPacket through a seeded link:
// A speaks en_male_16k, B en_female_16k. The send codec is the policy's for
// the wrapper's parameters; the packets decode with the bare codec library
// outside our stack, and what B plays is held against A's processed capture.
#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "chat_engine/audio/audio_engine_wrapper.h"
#include "chat_engine/parameters/parameter_collection.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "sdk/rtc/engine/rtc_parameters.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "tests/support/fake_audio_device.h"
#include "tests/support/test_data.h"
#include "voice_engine/audio_engine_impl.h"
#include "voice_engine/mixing/services_registrar.h"
#include "voice_engine/tests/speech_metrics.h"
#include "voice_engine/tests/test_mixer.h"

namespace tavix {
namespace media {
namespace {

constexpr int kRate = 16000;

// The real engine, on a given device.
class DeviceEngineFactory : public VoiceEngineFactory {
 public:
  explicit DeviceEngineFactory(TavixRTC::AudioDeviceModule* device) : device_(device) {}
  TavixRTC::AudioEngine* Create(MediaEngineContext& context) override {
    config_.SetContext(&context);
    impl = TavixRTC::GetAudioEngine(&config_, false, device_);
    return impl;
  }
  void Delete(TavixRTC::AudioEngine*& e) override {
    TavixRTC::AudioEngine::Delete(e);
    impl = nullptr;
  }
  TavixRTC::ChEBase* Base(TavixRTC::AudioEngine* e) override { return TavixRTC::ChEBase::GetInterface(e); }
  TavixRTC::ChECodec* Codec(TavixRTC::AudioEngine* e) override { return TavixRTC::ChECodec::GetInterface(e); }
  TavixRTC::ChEAudioProcessing* Processing(TavixRTC::AudioEngine* e) override {
    return TavixRTC::ChEAudioProcessing::GetInterface(e);
  }
  TavixRTC::ChEVolumeControl* Volume(TavixRTC::AudioEngine* e) override {
    return TavixRTC::ChEVolumeControl::GetInterface(e);
  }
  TavixRTC::ChEHardware* Hardware(TavixRTC::AudioEngine* e) override {
    return TavixRTC::ChEHardware::GetInterface(e);
  }
  TavixRTC::ChENetwork* Network(TavixRTC::AudioEngine* e) override {
    return TavixRTC::ChENetwork::GetInterface(e);
  }
  TavixRTC::ChEVideoSync* VideoSync(TavixRTC::AudioEngine* e) override {
    return TavixRTC::ChEVideoSync::GetInterface(e);
  }
  TavixRTC::AudioEngineImpl* impl = nullptr;

 private:
  TavixRTC::AudioDeviceModule* device_;
  TavixRTC::Config config_;
};

// A's packets to B's receiveNetPacket after 40 ms +- 10 ms, some lost.
class Link : public IAudioTransport {
 public:
  struct Sent {
    std::vector<uint8_t> bytes;
    int payloadType;
    unsigned timestamp;
    unsigned short sequence;
    bool lost;
  };
  Link(uint32_t seed, double loss, TavixRTC::Clock* clock) : random_(seed), loss_(loss), clock_(clock) {}
  void Connect(IAudioEngine* to, unsigned uid) {
    to_ = to;
    uid_ = uid;
  }
  int sendAudioPacket(const unsigned char* data, unsigned short length, int payloadType, int, unsigned timestamp,
                      unsigned short sequence) override {
    std::uniform_real_distribution<double> unit(0, 1);
    const bool lost = unit(random_) < loss_;
    Sent s{data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>(), payloadType, timestamp,
           sequence, lost};
    sent.push_back(s);
    if (!lost) {
      const int64_t due = clock_->TimeInMilliseconds() + 30 + static_cast<int64_t>(unit(random_) * 20);
      queue_.emplace(std::make_pair(due, order_++), s);
    }
    return 0;
  }
  void Deliver() {
    const int64_t now = clock_->TimeInMilliseconds();
    while (!queue_.empty() && queue_.begin()->first.first <= now) {
      const Sent& s = queue_.begin()->second;
      to_->receiveNetPacket(uid_, s.bytes.data(), static_cast<unsigned short>(s.bytes.size()), s.payloadType,
                            s.timestamp, s.sequence);
      queue_.erase(queue_.begin());
    }
  }
  std::vector<Sent> sent;

 private:
  std::mt19937 random_;
  double loss_;
  TavixRTC::Clock* clock_;
  IAudioEngine* to_ = nullptr;
  unsigned uid_ = 0;
  uint64_t order_ = 0;
  std::map<std::pair<int64_t, uint64_t>, Sent> queue_;
};

class CaptureTap : public TavixRTC::ACMAudioFileCallback {
 public:
  void IncomingData(uint32_t, int, const int16_t* data, size_t bytes) override {
    samples.insert(samples.end(), data, data + bytes / 2);
  }
  std::vector<int16_t> samples;
};

// One side of the call: its store, collection, device and wrapper.
struct Side {
  explicit Side(const char* speech) : factory(&device) {
    EXPECT_TRUE(device.SetMicrophoneWav(kolvane::test::SpeechFile(speech)));
    device.SetSpeakerFormat(kRate, 1);
    wrapper = std::make_unique<AudioEngineWrapper>(context, nullptr, &factory);
  }
  rtc::RtcParameters store{nullptr};
  CheParameterCollection collection{&store};
  MediaEngineContext context{&collection};
  kolvane::test::FakeAudioDevice device;
  DeviceEngineFactory factory;
  std::unique_ptr<AudioEngineWrapper> wrapper;
};

struct CallResult {
  std::vector<int16_t> sent;    // A's processed capture
  std::vector<int16_t> played;  // B's speaker
  std::vector<Link::Sent> packets;
};

CallResult RunCall(const char* parameters, double loss, int seconds, uint32_t seed) {
  TavixRTC::SimulatedClock clock(int64_t(1) << 32);
  CallResult result;
  Side a("en_male_16k.wav"), b("en_female_16k.wav");
  TavixRTC::test::TestMixer::Install(&clock);
  for (Side* s : {&a, &b}) {
    s->store.setParameters(parameters);
    EXPECT_EQ(s->wrapper->init(), 0);
  }
  TavixRTC::test::TestMixer::Uninstall();
  Link aToB(seed, loss, &clock), bToA(seed + 1000, loss, &clock);
  aToB.Connect(b.wrapper.get(), 11);
  bToA.Connect(a.wrapper.get(), 22);
  a.wrapper->registerTransport(&aToB);
  b.wrapper->registerTransport(&bToA);
  for (Side* s : {&a, &b}) {
    EXPECT_EQ(s->wrapper->prepareCall(), 0);
    EXPECT_EQ(s->wrapper->startCall(), 0);
    EXPECT_TRUE(s->wrapper->isCalling());
  }
  CaptureTap tap;
  a.factory.impl->coding_module()->RegisterAudioFileCallback(&tap);
  for (int block = 0; block < seconds * 100; ++block) {
    clock.AdvanceTimeMilliseconds(10);
    a.device.CaptureTick();
    b.device.CaptureTick();
    aToB.Deliver();
    bToA.Deliver();
    a.device.RenderTick();
    b.device.RenderTick();
  }
  a.factory.impl->coding_module()->RegisterAudioFileCallback(nullptr);
  for (Side* s : {&a, &b}) EXPECT_EQ(s->wrapper->stopCall(), 0);
  result.sent = tap.samples;
  result.played = b.device.SpeakerOutput();
  result.packets = aToB.sent;
  a.wrapper.reset();
  b.wrapper.reset();
  TavixRTC::RegisterVoiceMixingServices();
  return result;
}

// The bare library decoding the packets, concealing the lost ones itself.
std::vector<int16_t> DecodeWithLibopus(const std::vector<Link::Sent>& packets) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
  std::vector<int16_t> out, pcm(5760);
  for (const Link::Sent& p : packets) {
    int n;
    if (p.lost || p.bytes.size() <= 3) {
      n = opus_decode(decoder, nullptr, 0, pcm.data(), 320, 0);
    } else {
      n = opus_decode(decoder, p.bytes.data() + 3, static_cast<opus_int32>(p.bytes.size() - 3), pcm.data(),
                      static_cast<int>(pcm.size()), 0);
    }
    if (n > 0) out.insert(out.end(), pcm.begin(), pcm.begin() + n);
  }
  opus_decoder_destroy(decoder);
  return out;
}

class PinnedOpusCall : public ::testing::TestWithParam<int> {};

TEST_P(PinnedOpusCall, DelayLevelAndDistanceAgainstTheBareLibrary) {
  const int lossPercent = GetParam();
  const CallResult r = RunCall(R"({"che.audio.specify.codec":"OPUS"})", lossPercent / 100.0, 12,
                               7 + static_cast<uint32_t>(lossPercent));
  ASSERT_GT(r.packets.size(), 400u);
  for (const Link::Sent& p : r.packets) ASSERT_EQ(p.payloadType, 120);
  ASSERT_GT(r.sent.size(), 10u * kRate);
  ASSERT_GT(r.played.size(), 10u * kRate);
  const size_t from = 2 * kRate, length = 8 * kRate;
  std::vector<int> delays;
  const TavixRTC::test::Comparison engine =
      TavixRTC::test::CompareAligned(r.sent, r.played, from, length, kRate / 5, 4000, &delays);
  ASSERT_FALSE(delays.empty());
  std::sort(delays.begin(), delays.end());
  const int median = delays[delays.size() / 2];
  const std::vector<int16_t> reference = DecodeWithLibopus(r.packets);
  const TavixRTC::test::Comparison bare = TavixRTC::test::CompareAligned(r.sent, reference, from, length, kRate / 5, 800);
  const double ratio = engine.distance_db / bare.distance_db;
  std::printf("pinned OPUS, %d%% loss: delay %.1f ms (goal <= 160), level %+.2f dB (goal +-1.5), distance %.2f dB vs "
              "bare libopus %.2f dB: ratio %.3f (goal <= 1.15)\n",
              lossPercent, median / 16.0, engine.level_db, engine.distance_db, bare.distance_db, ratio);
  EXPECT_GT(engine.speech_frames, 200);
  EXPECT_LE(median, 160 * 16);
  EXPECT_NEAR(0, engine.level_db, 1.5);
  // Without loss the engine plays what the bare library decodes; with loss
  // the jitter buffer's concealment stands in for the library's own (the
  // call is deterministic: seeded link, simulated clock, stepped devices).
  EXPECT_LE(ratio, 1.15);
}

INSTANTIATE_TEST_SUITE_P(Loss, PinnedOpusCall, ::testing::Values(0, 5, 10));

}  // namespace
}  // namespace media
}  // namespace tavix
