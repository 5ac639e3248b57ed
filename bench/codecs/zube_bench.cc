// The ZUBE core beside libopus in its speech-only mode at 16 kHz: cost of
// encoding and decoding one 20 ms frame at the same rate (ZUBE at complexity
// 2 and 0, libopus at 10 and 0, VOIP, voice, wideband at most, checked to
// stay in its speech-only frame configurations 8..11), and the bytes per
// second ZUBE needs for the log-spectral distance libopus reaches at
// 16 kbit/s on en_female. Ratios are ZUBE / libopus.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "speech_codecs/tests/speech_signal.h"
#include "speech_codecs/tests/zube_codec_harness.h"
#include "speech_codecs/tests/zube_opus_silk.h"
#include "tests/support/test_data.h"

namespace {

using zube_harness::EncSettings;

const std::vector<int16_t> &Speech16k() {
  static const std::vector<int16_t> s = [] {
    kolvane::test::Wav wav;
    const std::string path = kolvane::test::SpeechFile("en_female_16k.wav");
    if (!path.empty() && kolvane::test::ReadWav(path, &wav) && wav.sample_rate == 16000) return wav.samples;
    return speech_test::SpeechLike(16000, 10.0);
  }();
  return s;
}

constexpr int kFrame = zube_harness::OpusSilk::kFrame;  // 20 ms at 16 kHz
using zube_harness::OpusSilk;

EncSettings Zube16k(int rate, int complexity) {
  EncSettings s;
  s.rate = rate;
  s.complexity = complexity;
  return s;
}

// Microseconds per frame of f over the whole file, run a few times.
template <typename F>
double MicrosPerFrame(F f) {
  const auto &x = Speech16k();
  const size_t frames = x.size() / kFrame;
  const auto start = std::chrono::steady_clock::now();
  const int rounds = 3;
  for (int r = 0; r < rounds; r++) f();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count() / (rounds * frames);
}

void BM_ZubeEncode(benchmark::State &state) {
  const auto &x = Speech16k();
  zube_harness::Encoder enc(Zube16k(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  std::vector<uint8_t> p;
  size_t at = 0;
  for (auto _ : state) {
    if (at + kFrame > x.size()) at = 0;
    int16_t refresh;
    benchmark::DoNotOptimize(enc.Frame(&x[at], &p, &refresh));
    at += kFrame;
  }
}
BENCHMARK(BM_ZubeEncode)->Args({16400, 2})->Args({16400, 0})->Args({24000, 2})->Args({24000, 0});

void BM_ZubeDecode(benchmark::State &state) {
  const zube_harness::Packets packets =
      zube_harness::EncodeAll(Zube16k(static_cast<int>(state.range(0)), 2), Speech16k());
  zube_harness::Decoder dec(16000);
  size_t i = 0;
  for (auto _ : state) {
    const auto &p = packets[i++ % packets.size()];
    benchmark::DoNotOptimize(dec.Packet(p.data(), static_cast<int>(p.size()), p.empty()));
  }
}
BENCHMARK(BM_ZubeDecode)->Arg(16400)->Arg(24000);

void BM_OpusSilkEncode(benchmark::State &state) {
  const auto &x = Speech16k();
  OpusSilk opus(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<uint8_t> p;
  size_t at = 0;
  for (auto _ : state) {
    if (at + kFrame > x.size()) at = 0;
    if (!opus.Encode(&x[at], &p)) {
      state.SkipWithError("libopus left its speech-only configurations");
      break;
    }
    at += kFrame;
  }
}
BENCHMARK(BM_OpusSilkEncode)->Args({16400, 10})->Args({16400, 0})->Args({24000, 10})->Args({24000, 0});

// Encode and decode cost as ratios ZUBE / libopus at the same rate, from one
// timed pass each over the file (complexity 2 against 10, 0 against 0).
void BM_ZubeOverOpusCost(benchmark::State &state) {
  const int rate = static_cast<int>(state.range(0));
  const int zube_cx = static_cast<int>(state.range(1));
  const int opus_cx = zube_cx == 2 ? 10 : 0;
  const auto &x = Speech16k();
  for (auto _ : state) {
    zube_harness::Packets zp;
    const double zube_enc = MicrosPerFrame([&] { zp = zube_harness::EncodeAll(Zube16k(rate, zube_cx), x); });
    const double zube_dec = MicrosPerFrame([&] { zube_harness::DecodeAll(16000, zp); });
    std::vector<std::vector<uint8_t>> op;
    bool silk_only = true;
    const double opus_enc = MicrosPerFrame([&] {
      OpusSilk opus(rate, opus_cx);
      op.clear();
      for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) {
        op.emplace_back();
        silk_only = opus.Encode(&x[at], &op.back()) && silk_only;
      }
    });
    const double opus_dec = MicrosPerFrame([&] {
      OpusSilk opus(rate, opus_cx);
      int16_t out[kFrame];
      for (const auto &p : op) opus.Decode(p, out);
    });
    if (!silk_only) state.SkipWithError("libopus left its speech-only configurations");
    state.counters["zube_enc_us"] = zube_enc;
    state.counters["opus_enc_us"] = opus_enc;
    state.counters["enc_ratio"] = zube_enc / opus_enc;
    state.counters["zube_dec_us"] = zube_dec;
    state.counters["opus_dec_us"] = opus_dec;
    state.counters["dec_ratio"] = zube_dec / opus_dec;
  }
}
BENCHMARK(BM_ZubeOverOpusCost)->Args({16400, 2})->Args({16400, 0})->Args({24000, 2})->Args({24000, 0})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

struct RateQuality {
  double lsd, bytes_per_second;
};

RateQuality ZubeAt(int rate) {
  const auto &x = Speech16k();
  const zube_harness::Packets packets = zube_harness::EncodeAll(Zube16k(rate, 2), x);
  size_t bytes = 0;
  for (const auto &p : packets) bytes += p.size();
  const std::vector<int16_t> y = zube_harness::DecodeAll(16000, packets);
  const int delay = speech_test::BestDelay(x, y, 320);
  return {zube_harness::Lsd(x, y, delay, kFrame), bytes * 50.0 / packets.size()};
}

// Bytes per second at equal quality: libopus at 16 kbit/s gives an LSD on
// en_female; ZUBE's rate with the same LSD is found by bisection.
void BM_ZubeOverOpusBytesAtEqualQuality(benchmark::State &state) {
  const auto &x = Speech16k();
  for (auto _ : state) {
    OpusSilk opus(16000, 10);
    std::vector<int16_t> y;
    size_t bytes = 0, frames = 0;
    bool silk_only = true;
    for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) {
      std::vector<uint8_t> p;
      silk_only = opus.Encode(&x[at], &p) && silk_only;
      int16_t out[kFrame] = {};
      const int n = opus.Decode(p, out);
      y.insert(y.end(), out, out + (n > 0 ? n : kFrame));
      bytes += p.size();
      frames++;
    }
    if (!silk_only) state.SkipWithError("libopus left its speech-only configurations");
    const int delay = speech_test::BestDelay(x, y, 320);
    const double opus_lsd = zube_harness::Lsd(x, y, delay, kFrame);
    const double opus_bps = bytes * 50.0 / frames;

    int lo = 5000, hi = 40000;
    RateQuality at_hi = ZubeAt(hi);
    for (int step = 0; step < 10 && hi - lo > 200; step++) {
      const int mid = (lo + hi) / 2;
      const RateQuality q = ZubeAt(mid);
      if (q.lsd <= opus_lsd) {
        hi = mid;
        at_hi = q;
      } else {
        lo = mid;
      }
    }
    state.counters["opus_lsd_dB"] = opus_lsd;
    state.counters["opus_bytes_s"] = opus_bps;
    state.counters["zube_rate"] = hi;
    state.counters["zube_lsd_dB"] = at_hi.lsd;
    state.counters["zube_bytes_s"] = at_hi.bytes_per_second;
    state.counters["bytes_ratio"] = at_hi.bytes_per_second / opus_bps;
  }
}
BENCHMARK(BM_ZubeOverOpusBytesAtEqualQuality)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
