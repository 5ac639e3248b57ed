// Cost of 10 ms of output of expand, accelerate and merge at 16 and 48 kHz; the
// libopus benchmark of the same length beside them gives the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "modules/audio_coding/netjitter/netjitter_context.h"
#include "speech_codecs/opus/opus_interface.h"

namespace {

using TavixRTC::AudioDecoder;
using TavixRTC::AudioMultiVector;
using TavixRTC::NetJitterContext;

std::vector<int16_t> Voiced(size_t n, int fs) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 180.0 * i / fs) +
                                3000 * std::sin(2 * M_PI * 540.0 * i / fs + 1));
  return x;
}

void Fill(NetJitterContext* context, int fs) {
  AudioMultiVector history(1);
  const std::vector<int16_t> x = Voiced(context->sync_buffer()->Size(), fs);
  history.PushBackInterleaved(x.data(), x.size());
  context->sync_buffer()->PushBack(history);
}

void BM_Expand(benchmark::State& state) {
  const int fs = static_cast<int>(state.range(0));
  NetJitterContext context(fs, nullptr, 2, nullptr);
  Fill(&context, fs);
  std::vector<int16_t> out(context.output_size_samples());
  for (auto _ : state) {
    context.expand()->Reset();
    context.DoExpand(false);
    context.PlayOut(out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Accelerate(benchmark::State& state) {
  const int fs = static_cast<int>(state.range(0));
  NetJitterContext context(fs, nullptr, 2, nullptr);
  Fill(&context, fs);
  const std::vector<int16_t> block = Voiced(static_cast<size_t>(fs / 100 * 3), fs);
  std::vector<int16_t> decoded(5760);
  for (auto _ : state) {
    std::copy(block.begin(), block.end(), decoded.begin());
    context.DoAccelerate(decoded.data(), block.size(), AudioDecoder::kSpeech, false);
    context.algorithm_buffer()->Clear();
  }
  // One call shortens 30 ms: report per 10 ms.
  state.SetItemsProcessed(state.iterations() * 3);
}

void BM_Merge(benchmark::State& state) {
  const int fs = static_cast<int>(state.range(0));
  NetJitterContext context(fs, nullptr, 2, nullptr);
  Fill(&context, fs);
  const std::vector<int16_t> block = Voiced(static_cast<size_t>(fs / 100), fs);
  std::vector<int16_t> decoded(block);
  for (auto _ : state) {
    context.expand()->Reset();
    context.expand()->Process(context.algorithm_buffer());
    context.algorithm_buffer()->Clear();
    decoded = block;
    context.DoMerge(decoded.data(), decoded.size(), AudioDecoder::kSpeech, false);
    context.algorithm_buffer()->Clear();
  }
}

void BM_OpusConceal(benchmark::State& state) {
  const int fs = static_cast<int>(state.range(0));
  OpusEncInst* enc = nullptr;
  OpusDecInst* dec = nullptr;
  TavixRtcOpus_EncoderCreate(&enc, fs, 1, 0);
  TavixRtcOpus_DecoderCreate(&dec, fs, 1);
  const std::vector<int16_t> x = Voiced(static_cast<size_t>(fs / 100), fs);
  uint8_t bytes[1500];
  int16_t type;
  std::vector<int16_t> out(kTavixRtcOpusMaxFrameSamples);
  const int len = TavixRtcOpus_Encode(enc, x.data(), static_cast<int16_t>(x.size()), sizeof(bytes), bytes);
  TavixRtcOpus_Decode(dec, bytes, static_cast<int16_t>(len), out.data(), &type);
  for (auto _ : state) {
    TavixRtcOpus_Decode(dec, bytes, 0, out.data(), &type);
    benchmark::DoNotOptimize(out.data());
  }
  TavixRtcOpus_EncoderFree(enc);
  TavixRtcOpus_DecoderFree(dec);
}

}  // namespace

BENCHMARK(BM_Expand)->Arg(16000)->Arg(48000);
BENCHMARK(BM_Accelerate)->Arg(16000)->Arg(48000);
BENCHMARK(BM_Merge)->Arg(16000)->Arg(48000);
BENCHMARK(BM_OpusConceal)->Arg(16000)->Arg(48000);
