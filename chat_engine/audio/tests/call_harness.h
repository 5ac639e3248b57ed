// A call of two audio engine wrappers over real voice engines on stepped
// devices: each transport feeds the other's receiveNetPacket through a
// seeded link; the simulated clock drives the jitter buffers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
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
#include "voice_engine/tests/test_mixer.h"

namespace tavix {
namespace media {
namespace test {

inline constexpr int kRate = 16000;

// The real engine, on a given device.
class DeviceEngineFactory : public ProcessVoiceEngineFactory {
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
    int block;  // the 10 ms block it was sent in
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
           sequence, lost, block};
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
  int block = 0;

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
template <typename Device>
struct BasicSide {
  explicit BasicSide(const char* speech) : factory(&device) {
    EXPECT_TRUE(device.SetMicrophoneWav(kolvane::test::SpeechFile(speech)));
    device.SetSpeakerFormat(kRate, 1);
    wrapper = std::make_unique<AudioEngineWrapper>(context, nullptr, &factory);
  }
  rtc::RtcParameters store{nullptr};
  CheParameterCollection collection{&store};
  MediaEngineContext context{&collection};
  Device device;
  DeviceEngineFactory factory;
  std::unique_ptr<AudioEngineWrapper> wrapper;
};
using Side = BasicSide<kolvane::test::FakeAudioDevice>;

struct CallResult {
  std::vector<int16_t> sent;     // A's processed capture
  std::vector<int16_t> played;   // B's speaker
  std::vector<int16_t> playedA;  // A's speaker
  std::vector<Link::Sent> packets;
};

// Called before each 10 ms block with both sides.
using CallHook = std::function<void(int block, Side& a, Side& b)>;

// Who mixes the remote users: the voice engine's test mixer (the mixing
// library's other services absent), or the mixing library's own services,
// output mixer, raw audio and recordings, as the product has them.
enum class Mixing { kTestMixer, kLibrary };

inline CallResult RunCall(const char* parameters, double loss, int seconds, uint32_t seed, const CallHook& hook = nullptr,
                          Mixing mixing = Mixing::kTestMixer) {
  TavixRTC::SimulatedClock clock(int64_t(1) << 32);
  CallResult result;
  Side a("en_male_16k.wav"), b("en_female_16k.wav");
  if (mixing == Mixing::kLibrary) {
    TavixRTC::RegisterVoiceMixingServices();
    TavixRTC::SetVoiceMixingClock(&clock);
  } else {
    TavixRTC::test::TestMixer::Install(&clock);
  }
  for (Side* s : {&a, &b}) {
    s->store.setParameters(parameters);
    EXPECT_EQ(s->wrapper->init(), 0);
  }
  TavixRTC::test::TestMixer::Uninstall();
  TavixRTC::SetVoiceMixingClock(nullptr);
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
    if (hook) hook(block, a, b);
    aToB.block = bToA.block = block;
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
  result.playedA = a.device.SpeakerOutput();
  result.packets = aToB.sent;
  a.wrapper.reset();
  b.wrapper.reset();
  TavixRTC::RegisterVoiceMixingServices();
  return result;
}

// Levels in dB of 100 ms windows of |x| at |rate|, from sample |from| to |to|.
inline std::vector<double> EnvelopeDb(const std::vector<int16_t>& x, int rate, size_t from = 0,
                                      size_t to = SIZE_MAX) {
  std::vector<double> e;
  const size_t w = static_cast<size_t>(rate / 10);
  for (size_t i = from; i + w <= std::min(to, x.size()); i += w) {
    double sum = 0;
    for (size_t j = 0; j < w; ++j) sum += static_cast<double>(x[i + j]) * x[i + j];
    e.push_back(10 * std::log10(sum / w / (32768.0 * 32768.0) + 1e-12));
  }
  return e;
}

// The best correlation of two envelopes, |b| later by 0 to |maxLag| windows.
inline double EnvelopeCorrelation(const std::vector<double>& a, const std::vector<double>& b, int maxLag = 5) {
  double best = -1;
  for (int lag = 0; lag <= maxLag; ++lag) {
    const size_t n = std::min(a.size(), b.size() > static_cast<size_t>(lag) ? b.size() - lag : 0);
    if (n < 10) continue;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + lag];
    ma /= n, mb /= n;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      ab += (a[i] - ma) * (b[i + lag] - mb);
      aa += (a[i] - ma) * (a[i] - ma);
      bb += (b[i + lag] - mb) * (b[i + lag] - mb);
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

}  // namespace test
}  // namespace media
}  // namespace tavix
