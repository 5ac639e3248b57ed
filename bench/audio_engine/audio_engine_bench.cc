// A to B per 20 ms through two audio engine wrappers over real voice engines
// (goal: at most 2.2 times bare libopus encoding and decoding the same 20 ms
// at 16 kHz), and the playout of 64 OPUS streams into one wrapper per 20 ms
// (goal: at most 1.6 times libopus decoding the 64 streams). Both are timed
// alternately with their reference in the same binary. Argument 0 mixes
// with the voice engine's test mixer, 1 with the mixing library's output
// mixer (its players and conference mixer), as the product does.
#include <opus.h>

#include <memory>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "chat_engine/audio/tests/call_harness.h"

namespace {

using namespace tavix::media;
using namespace tavix::media::test;

// The mixer of the engines made next, on |clock|.
void InstallMixing(benchmark::State& state, TavixRTC::Clock* clock) {
  if (state.range(0) == 1) {
    TavixRTC::RegisterVoiceMixingServices();
    TavixRTC::SetVoiceMixingClock(clock);
  } else {
    TavixRTC::test::TestMixer::Install(clock);
  }
}
void UninstallMixing() {
  TavixRTC::test::TestMixer::Uninstall();
  TavixRTC::SetVoiceMixingClock(nullptr);
}

// Bare libopus on the same speech: one 20 ms frame encoded and decoded.
struct BareOpus {
  BareOpus() {
    int error = 0;
    encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(16000));
    decoder = opus_decoder_create(kRate, 1, &error);
    kolvane::test::Wav wav;
    kolvane::test::ReadWav(kolvane::test::SpeechFile("en_male_16k.wav"), &wav);
    speech = wav.samples;
  }
  ~BareOpus() {
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
  }
  void Code(size_t frame) {
    const size_t at = (frame * 320) % (speech.size() - 320);
    const int n = opus_encode(encoder, &speech[at], 320, packet, sizeof packet);
    benchmark::DoNotOptimize(opus_decode(decoder, packet, n, pcm, 320, 0));
  }
  OpusEncoder* encoder;
  OpusDecoder* decoder;
  std::vector<int16_t> speech;
  unsigned char packet[1500];
  int16_t pcm[960];
};

void BM_AToBPer20Ms(benchmark::State& state) {
  TavixRTC::SimulatedClock clock(int64_t(1) << 32);
  Side a("en_male_16k.wav"), b("en_female_16k.wav");
  InstallMixing(state, &clock);
  for (Side* s : {&a, &b}) {
    s->store.setParameters(R"({"che.audio.specify.codec":"OPUS"})");
    s->wrapper->init();
  }
  UninstallMixing();
  Link aToB(1, 0, &clock);
  aToB.Connect(b.wrapper.get(), 11);
  a.wrapper->registerTransport(&aToB);
  for (Side* s : {&a, &b}) {
    s->wrapper->prepareCall();
    s->wrapper->startCall();
  }
  BareOpus bare;
  kolvane::bench::AlternatingRatio(
      state, 50,
      [&](size_t) {
        for (int i = 0; i < 2; ++i) {
          clock.AdvanceTimeMilliseconds(10);
          a.device.CaptureTick();
          aToB.Deliver();
          b.device.RenderTick();
        }
      },
      [&](size_t i) { bare.Code(i); }, 2.2);
  a.wrapper.reset();
  b.wrapper.reset();
  TavixRTC::RegisterVoiceMixingServices();
}
BENCHMARK(BM_AToBPer20Ms)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Playout64Streams(benchmark::State& state) {
  constexpr int kStreams = 64;
  const std::vector<Link::Sent> recorded = RunCall(R"({"che.audio.specify.codec":"OPUS"})", 0, 4, 9).packets;
  TavixRTC::SimulatedClock clock(int64_t(1) << 32);
  Side w("en_female_16k.wav");
  InstallMixing(state, &clock);
  w.wrapper->init();
  UninstallMixing();
  w.wrapper->prepareCall();
  w.wrapper->startCall();
  std::vector<OpusDecoder*> decoders;
  for (int u = 0; u < kStreams; ++u) {
    int error = 0;
    decoders.push_back(opus_decoder_create(kRate, 1, &error));
  }
  int16_t pcm[960];
  size_t frame = 0;
  kolvane::bench::AlternatingRatio(
      state, 50,
      [&](size_t) {
        for (int u = 0; u < kStreams; ++u) {
          const Link::Sent& p = recorded[(frame + u * 7) % (recorded.size() - 1)];
          w.wrapper->receiveNetPacket(1000 + u, p.bytes.data(), static_cast<unsigned short>(p.bytes.size()),
                                      p.payloadType, static_cast<unsigned>(frame) * 320u,
                                      static_cast<uint16_t>(frame));
        }
        for (int i = 0; i < 2; ++i) {
          clock.AdvanceTimeMilliseconds(10);
          w.device.RenderTick();
        }
        ++frame;
      },
      [&](size_t i) {
        for (int u = 0; u < kStreams; ++u) {
          const Link::Sent& p = recorded[(i + u * 7) % (recorded.size() - 1)];
          benchmark::DoNotOptimize(
              opus_decode(decoders[u], p.bytes.data() + 3, static_cast<opus_int32>(p.bytes.size() - 3), pcm, 960, 0));
        }
      },
      1.6);
  for (OpusDecoder* d : decoders) opus_decoder_destroy(d);
  w.wrapper.reset();
  TavixRTC::RegisterVoiceMixingServices();
}
BENCHMARK(BM_Playout64Streams)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
