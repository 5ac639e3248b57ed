// Our HVXC coder beside codec2 (Debian's libcodec2, in process) per 20 ms of 8 kHz
// speech: encoding at 2000 bit/s beside codec2 at 2400, 4000 beside 3200, frame by
// frame alternately on the same speech (the shared helper names the other side
// speex_ns_per_block: here it is codec2), and decoding each codec's own stream of that
// speech the same way. The ratio is ours over codec2's; goals: encode at most 3.0,
// decode at most 2.0.
#include <codec2/codec2.h>

#include <algorithm>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
extern "C" {
#include "speech_codecs/hvxc/hvxc_interface.h"
}
#include "tests/support/test_data.h"

namespace {

constexpr int kFrame = 160;  // 20 ms at 8000 Hz, both codecs' frame

// Ten seconds of en_female at 8 kHz (a 2:1 average is enough for a cost figure).
const std::vector<int16_t>& Speech8k() {
  static const std::vector<int16_t> s = [] {
    kolvane::test::Wav wav;
    std::vector<int16_t> x;
    if (!kolvane::test::ReadWav(kolvane::test::SpeechFile("en_female_16k.wav"), &wav)) return x;
    for (size_t i = 0; i + 1 < wav.samples.size() && x.size() < 8000 * 10; i += 2) {
      x.push_back(int16_t((int(wav.samples[i]) + int(wav.samples[i + 1])) / 2));
    }
    return x;
  }();
  return s;
}

// The codec2 rate each of our rates is set beside.
int Codec2ModeBeside(int rate) { return rate == 4000 ? CODEC2_MODE_3200 : CODEC2_MODE_2400; }

void BM_HvxcEncodeOverCodec2(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<int16_t>& x = Speech8k();
  if (x.size() < 8000) {
    state.SkipWithError("no speech file");
    return;
  }
  HvxcEncInst* enc = nullptr;
  if (TavixRtcHvxc_CreateEncoder(&enc) != 0 || TavixRtcHvxc_EncoderInit(enc, rate) != 0) {
    state.SkipWithError("encoder refused");
    return;
  }
  struct CODEC2* c2 = codec2_create(Codec2ModeBeside(rate));
  std::vector<unsigned char> bits(codec2_bytes_per_frame(c2));
  std::vector<short> in(kFrame);
  uint8_t payload[16];
  kolvane::bench::AlternatingRatio(
      state, x.size() / kFrame,
      [&](size_t f) {
        benchmark::DoNotOptimize(TavixRtcHvxc_Encode(enc, &x[f * kFrame], kFrame, sizeof(payload), payload));
      },
      [&](size_t f) {
        std::copy(x.begin() + long(f * kFrame), x.begin() + long((f + 1) * kFrame), in.begin());
        codec2_encode(c2, bits.data(), in.data());
        benchmark::DoNotOptimize(bits.data());
      },
      3.0);
  codec2_destroy(c2);
  TavixRtcHvxc_FreeEncoder(enc);
}

BENCHMARK(BM_HvxcEncodeOverCodec2)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_HvxcDecodeOverCodec2(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<int16_t>& x = Speech8k();
  if (x.size() < 8000) {
    state.SkipWithError("no speech file");
    return;
  }
  const size_t frames = x.size() / kFrame;
  // Both streams first: the loop times decoding alone.
  HvxcEncInst* enc = nullptr;
  if (TavixRtcHvxc_CreateEncoder(&enc) != 0 || TavixRtcHvxc_EncoderInit(enc, rate) != 0) {
    state.SkipWithError("encoder refused");
    return;
  }
  std::vector<std::vector<uint8_t>> payloads(frames);
  struct CODEC2* c2 = codec2_create(Codec2ModeBeside(rate));
  const size_t c2_bytes = size_t(codec2_bytes_per_frame(c2));
  std::vector<unsigned char> c2_stream(frames * c2_bytes);
  std::vector<short> in(kFrame), out(kFrame);
  for (size_t f = 0; f < frames; ++f) {
    uint8_t payload[16];
    const int n = TavixRtcHvxc_Encode(enc, &x[f * kFrame], kFrame, sizeof(payload), payload);
    payloads[f].assign(payload, payload + (n > 0 ? n : 0));
    std::copy(x.begin() + long(f * kFrame), x.begin() + long((f + 1) * kFrame), in.begin());
    codec2_encode(c2, &c2_stream[f * c2_bytes], in.data());
  }
  TavixRtcHvxc_FreeEncoder(enc);
  HvxcDecInst* dec = nullptr;
  if (TavixRtcHvxc_CreateDecoder(&dec) != 0 || TavixRtcHvxc_DecoderInit(dec, rate) != 0) {
    state.SkipWithError("decoder refused");
    codec2_destroy(c2);
    return;
  }
  int16_t pcm[kFrame];
  kolvane::bench::AlternatingRatio(
      state, frames,
      [&](size_t f) {
        int16_t type;
        benchmark::DoNotOptimize(
            TavixRtcHvxc_Decode(dec, payloads[f].data(), int(payloads[f].size()), pcm, &type));
      },
      [&](size_t f) {
        codec2_decode(c2, out.data(), &c2_stream[f * c2_bytes]);
        benchmark::DoNotOptimize(out.data());
      },
      2.0);
  TavixRtcHvxc_FreeDecoder(dec);
  codec2_destroy(c2);
}

BENCHMARK(BM_HvxcDecodeOverCodec2)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
