// ns per 10 ms of the engine's capture block (near-end processing, Opus
// 16 kHz 20 ms encoding, packing) and render block (parsing, jitter buffer,
// decoding, the mixing library's output mixer) on the hand-stepped device,
// and of bare libopus encoding and decoding the same 10 ms. The Ratio
// benchmark times both in the same binary and reports the engine's over
// libopus's. Goal: at most 2.0.
#include <opus.h>

#include <cmath>
#include <deque>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "tests/support/fake_audio_device.h"
#include "tests/support/test_data.h"
#include "voice_engine/mixing/services_registrar.h"
#include "voice_engine/tests/path_engine.h"

namespace {


// Takes what A sends and hands it to B's receive path at once.
class Loop : public TavixRTC::ChETransport {
 public:
  int SendPacket(const uint8_t* packet, uint16_t length, uint32_t payload_type, int16_t, uint32_t timestamp) override {
    queue.push_back({std::vector<uint8_t>(packet, packet + length), payload_type, timestamp});
    return 0;
  }
  struct Sent {
    std::vector<uint8_t> bytes;
    uint32_t payload_type, timestamp;
  };
  std::deque<Sent> queue;
};

std::vector<int16_t> Speech() {
  kolvane::test::Wav wav;
  if (kolvane::test::ReadWav(kolvane::test::SpeechFile("en_male_16k.wav"), &wav) && wav.sample_rate == 16000 &&
      wav.channels == 1) {
    return wav.samples;
  }
  std::vector<int16_t> tone(160000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.13));
  return tone;
}

struct EngineCall {
  EngineCall() {
    TavixRTC::RegisterVoiceMixingServices();
    a.reset(new TavixRTC::test::PathEngine(&config, &device_a));
    b.reset(new TavixRTC::test::PathEngine(&config, &device_b));
    TavixRTC::VoiceEngineServiceTable::Set(TavixRTC::VoiceEngineServices());
    device_a.SetMicrophoneSignal(Speech(), 16000, 1);
    device_b.SetSpeakerFormat(16000, 1);
    for (auto* e : {a.get(), b.get()}) {
      e->lifecycle().Init();
      e->SetSendCodec("OPUS", 16000);
    }
    a->lifecycle().RegisterChETransport(loop);
  }
  ~EngineCall() { a->lifecycle().DeRegisterChETransport(); }
  // One capture block at A; its packets straight into B.
  void Capture() {
    device_a.CaptureTick(true);
    while (!loop.queue.empty()) {
      const Loop::Sent& p = loop.queue.front();
      b->receive().ReceivedRawPacket(1, p.bytes.data(), static_cast<uint16_t>(p.bytes.size()),
                                     static_cast<int>(p.payload_type), p.timestamp, sequence++);
      loop.queue.pop_front();
    }
  }
  void Render() { device_b.RenderTick(true); }

  TavixRTC::Config config;
  kolvane::test::FakeAudioDevice device_a, device_b;
  std::unique_ptr<TavixRTC::test::PathEngine> a, b;
  Loop loop;
  uint16_t sequence = 0;
};

struct BareOpus {
  BareOpus() : speech(Speech()) {
    int error = 0;
    encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(16000));
    decoder = opus_decoder_create(16000, 1, &error);
  }
  ~BareOpus() {
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
  }
  // 10 ms: every second block codes one 20 ms frame, as the engine does.
  void Block() {
    if (++blocks % 2 == 0) {
      const size_t at = (blocks * 160) % (speech.size() - 320);
      const int n = opus_encode(encoder, speech.data() + at, 320, packet, sizeof(packet));
      if (n > 0) decoded += opus_decode(decoder, packet, n, pcm, 320, 0);
    }
  }
  std::vector<int16_t> speech;
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;
  uint8_t packet[400] = {};
  int16_t pcm[320] = {};
  size_t blocks = 0;
  int64_t decoded = 0;
};

void BM_EngineCaptureBlock(benchmark::State& state) {
  EngineCall call;
  for (auto _ : state) call.Capture();
}

void BM_EngineRenderBlock(benchmark::State& state) {
  EngineCall call;
  for (int i = 0; i < 20; ++i) {
    call.Capture();
    call.Render();
  }
  for (auto _ : state) {
    state.PauseTiming();
    call.Capture();
    state.ResumeTiming();
    call.Render();
  }
}

void BM_BareOpusBlock(benchmark::State& state) {
  BareOpus opus;
  for (auto _ : state) opus.Block();
}

void BM_Ratio(benchmark::State& state) {
  EngineCall call;
  BareOpus opus;
  double engine_ns = 0, opus_ns = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    // The process's clock: the engine may hand work to threads of its own.
    const double t0 = kolvane::bench::ProcessCpuSeconds();
    call.Capture();
    call.Render();
    const double t1 = kolvane::bench::ProcessCpuSeconds();
    opus.Block();
    const double t2 = kolvane::bench::ProcessCpuSeconds();
    engine_ns += (t1 - t0) * 1e9;
    opus_ns += (t2 - t1) * 1e9;
    ++runs;
  }
  state.counters["engine_ns_per_block"] = engine_ns / static_cast<double>(runs);
  state.counters["opus_ns_per_block"] = opus_ns / static_cast<double>(runs);
  kolvane::bench::ReportRatio(state, opus_ns > 0 ? engine_ns / opus_ns : 0, 2.0);
}

}  // namespace

BENCHMARK(BM_EngineCaptureBlock);
BENCHMARK(BM_EngineRenderBlock);
BENCHMARK(BM_BareOpusBlock);
BENCHMARK(BM_Ratio);
