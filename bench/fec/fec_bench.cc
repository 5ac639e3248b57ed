// Encode and decode throughput of a 30 kB video frame at protection levels 0, 3
// and 9, and how much more a rebuild costs when 10 % of the packets are lost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "modules/rtp_rtcp/source/fec/fec_decoder.h"
#include "modules/rtp_rtcp/source/fec/fec_encoder.h"
#include "system_wrappers/interface/clock.h"

namespace {

using namespace TavixRTC;

constexpr uint32_t kFrameBytes = 30000;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> frame(kFrameBytes);
  std::mt19937 rng(1);
  for (auto& v : frame) v = rng() & 0xFF;
  return frame;
}

// Counts the rebuilt bytes and, like the video decoder, reports each frame
// back to the FEC decoder.
class NullSink : public FecFrameReceiver {
 public:
  int32_t OnReceivedPayloadData(uint32_t, const uint8_t*, size_t size, const TavixRtcRTPHeader*,
                                bool) override {
    bytes += size;
    if (decoder) decoder->OnDecodingResult(false, 0);
    return 0;
  }
  size_t bytes = 0;
  FecDecoder* decoder = nullptr;
};

void BM_Encode(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::vector<uint8_t> frame = Frame();
  FecEncoder encoder(nullptr);
  uint8_t packet[kFecPacketBufferSize];
  uint32_t number = 0;
  for (auto _ : state) {
    int k = 0;
    const int count = encoder.Encode(frame.data(), kFrameBytes, number * 3000, &k, number, level);
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(encoder.GetPacket(packet, i));
    ++number;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_Encode)->ArgName("level")->Arg(0)->Arg(3)->Arg(9);

// Packets of consecutive frames at |level|; |loss_percent| of each frame's
// packets are lost (data packets first, never more than its parity covers).
struct Stream {
  std::vector<std::vector<std::vector<uint8_t>>> frames;
  Stream(int level, int loss_percent, int count) {
    const std::vector<uint8_t> frame = Frame();
    FecEncoder encoder(nullptr);
    uint8_t packet[kFecPacketBufferSize];
    for (int n = 0; n < count; ++n) {
      int k = 0;
      const int total = encoder.Encode(frame.data(), kFrameBytes, n * 3000, &k, n, level);
      const int m = total - k;
      int lost = (total * loss_percent + 50) / 100;
      if (lost > m) lost = m;
      std::vector<std::vector<uint8_t>> kept;
      for (int i = 0; i < total; ++i) {
        const int len = encoder.GetPacket(packet, i);
        // Spread the losses over the data packets.
        if (lost > 0 && i % (k / lost > 0 ? k / lost : 1) == 0 && i < k &&
            static_cast<int>(i / (k / lost > 0 ? k / lost : 1)) < lost)
          continue;
        kept.emplace_back(packet, packet + len);
      }
      frames.push_back(std::move(kept));
    }
  }
};

// A decoder without its thread on a frozen clock, reporting every frame
// handed over.
struct Receiver {
  SimulatedClock clock{1000000000};
  NullSink sink;
  FecDecoder decoder{1, false, &clock, false};
  uint32_t number = 0;
  Receiver() {
    decoder.RegisterDecodeCallBack(&sink);
    sink.decoder = &decoder;
  }
};

double DecodeSeconds(FecDecoder& decoder, const Stream& stream, uint32_t& number, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    const auto& packets = stream.frames[number % stream.frames.size()];
    // Rewrite the frame number so that frames keep coming in order.
    for (const auto& p : packets) {
      std::vector<uint8_t> copy = p;
      copy[12] = static_cast<uint8_t>(number >> 24);
      copy[13] = static_cast<uint8_t>(number >> 16);
      copy[14] = static_cast<uint8_t>(number >> 8);
      copy[15] = static_cast<uint8_t>(number);
      decoder.Decode(copy.data(), static_cast<int>(copy.size()), false);
    }
    decoder.ProcessDecode();
    ++number;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Decode(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const int loss = static_cast<int>(state.range(1));
  Stream stream(level, loss, 16);
  Receiver r;
  for (auto _ : state) DecodeSeconds(r.decoder, stream, r.number, 1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
  if (r.sink.bytes < static_cast<size_t>(state.iterations()) * kFrameBytes)
    state.SkipWithError("frames were not rebuilt");
}
BENCHMARK(BM_Decode)
    ->ArgNames({"level", "loss_percent"})
    ->Args({0, 0})
    ->Args({3, 0})
    ->Args({9, 0})
    ->Args({3, 10})
    ->Args({9, 10});

// Decode time with 10 % loss over decode time with none, at level 3.
void BM_LossToCleanDecodeRatio(benchmark::State& state) {
  Stream clean(3, 0, 16);
  Stream lossy(3, 10, 16);
  Receiver r;
  double clean_s = 0, lossy_s = 0;
  for (auto _ : state) {
    clean_s += DecodeSeconds(r.decoder, clean, r.number, 8);
    lossy_s += DecodeSeconds(r.decoder, lossy, r.number, 8);
  }
  state.counters["loss_to_clean_ratio"] = clean_s > 0 ? lossy_s / clean_s : 0;
}
BENCHMARK(BM_LossToCleanDecodeRatio);

}  // namespace
