// Encode and decode cost of our iSAC beside libopus at the same rate (VOIP,
// CBR, complexity 10) on the same speech, in the same binary: wideband at
// 32000 bit/s (16 kHz in, libopus at 16 kHz) and super-wideband at 56000
// bit/s (48 kHz in, decoded at 32 kHz; libopus at 48 kHz). Both sides run
// alternately over 60 ms units (two 30 ms iSAC packets, three 20 ms libopus
// packets: libopus has no 30 ms frame); the counters give each side's cost
// per 30 ms and ours over libopus's. Goal: at most 1.5 for both.
//
// A coder is one Subject (its encode and decode of a unit); each coder
// registers its own rows with RatioToOpus, so another codec of the same
// payloads can stand beside this one.
#include <opus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "tests/support/test_data.h"

namespace {

constexpr int kUnitMs = 60;

struct Band {
  int32_t input_hz;    // what both coders are fed
  int32_t decoder_hz;  // what ours decodes to
  int32_t rate;
};
constexpr Band kWideband{16000, 16000, 32000};
constexpr Band kSuperWideband{48000, 32000, 56000};

// en_female at the band's input rate, up to 10 s.
const std::vector<int16_t>& Speech(int32_t hz) {
  static const std::vector<int16_t> s16 = [] {
    kolvane::test::Wav wav;
    kolvane::test::ReadWav(kolvane::test::SpeechFile("en_female_16k.wav"), &wav);
    wav.samples.resize(std::min<size_t>(wav.samples.size(), 16000 * 10));
    return wav.samples;
  }();
  static const std::vector<int16_t> s48 = [] {
    kolvane::test::Wav wav;
    kolvane::test::ReadWav(kolvane::test::SpeechFile("en_female_48k.wav"), &wav);
    wav.samples.resize(std::min<size_t>(wav.samples.size(), 48000 * 10));
    return wav.samples;
  }();
  return hz == 16000 ? s16 : s48;
}

// A coder under test over units of 60 ms of the band's input: `prepare`
// codes the whole signal once (the packets `decode` reads), then `encode`
// and `decode` handle unit u.
struct Subject {
  std::function<bool(const std::vector<int16_t>& x, size_t units)> prepare;
  std::function<void(size_t u)> encode;
  std::function<void(size_t u)> decode;
};

// libopus at the band's input rate, 20 ms packets.
class Opus {
 public:
  Opus(const Band& band, const std::vector<int16_t>& x, size_t units) : x_(x), frame_(band.input_hz / 50) {
    int err = 0;
    enc_ = opus_encoder_create(band.input_hz, 1, OPUS_APPLICATION_VOIP, &err);
    dec_ = opus_decoder_create(band.input_hz, 1, &err);
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(band.rate));
    opus_encoder_ctl(enc_, OPUS_SET_VBR(0));
    opus_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(enc_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    per_unit_ = kUnitMs / 20;
    packets_.resize(units * per_unit_);
    for (size_t p = 0; p < packets_.size(); ++p) {
      packets_[p].resize(1500);
      const int n = opus_encode(enc_, &x_[p * frame_], frame_, packets_[p].data(), 1500);
      packets_[p].resize(static_cast<size_t>(n > 0 ? n : 0));
    }
    out_.resize(static_cast<size_t>(frame_));
  }
  ~Opus() {
    opus_encoder_destroy(enc_);
    opus_decoder_destroy(dec_);
  }
  void Encode(size_t u) {
    unsigned char packet[1500];
    for (size_t p = u * per_unit_; p < (u + 1) * per_unit_; ++p) {
      benchmark::DoNotOptimize(opus_encode(enc_, &x_[p * frame_], frame_, packet, 1500));
    }
  }
  void Decode(size_t u) {
    for (size_t p = u * per_unit_; p < (u + 1) * per_unit_; ++p) {
      benchmark::DoNotOptimize(opus_decode(dec_, packets_[p].data(), static_cast<opus_int32>(packets_[p].size()),
                                           out_.data(), frame_, 0));
    }
  }

 private:
  const std::vector<int16_t>& x_;
  int frame_;
  size_t per_unit_ = 0;
  OpusEncoder* enc_ = nullptr;
  OpusDecoder* dec_ = nullptr;
  std::vector<std::vector<unsigned char>> packets_;
  std::vector<int16_t> out_;
};

// Ours and libopus alternately over every unit, each timed alone.
void RatioToOpus(benchmark::State& state, const Band& band, bool encode, Subject& ours) {
  const std::vector<int16_t>& x = Speech(band.input_hz);
  const size_t unit = static_cast<size_t>(band.input_hz / 1000 * kUnitMs);
  const size_t units = x.size() / unit;
  if (units < 10) {
    state.SkipWithError("no speech file");
    return;
  }
  if (!ours.prepare(x, units)) {
    state.SkipWithError("the coder under test did not set up");
    return;
  }
  Opus opus(band, x, units);
  double ours_ns = 0, opus_ns = 0;
  for (auto _ : state) {
    for (size_t u = 0; u < units; ++u) {
      const auto t0 = std::chrono::steady_clock::now();
      encode ? ours.encode(u) : ours.decode(u);
      const auto t1 = std::chrono::steady_clock::now();
      encode ? opus.Encode(u) : opus.Decode(u);
      const auto t2 = std::chrono::steady_clock::now();
      ours_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
      opus_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
  }
  const double per_30ms = double(state.iterations()) * double(units) * (kUnitMs / 30.0);
  state.counters["ours_ns_per_30ms"] = ours_ns / per_30ms;
  state.counters["libopus_ns_per_30ms"] = opus_ns / per_30ms;
  state.counters["ratio"] = opus_ns > 0 ? ours_ns / opus_ns : 0;
}

// The floating-point codec through its interface, instantaneous mode at the
// band's rate.
class FloatIsac {
 public:
  explicit FloatIsac(const Band& band) : band_(band) {}
  ~FloatIsac() {
    TavixRtcIsac_Free(enc_);
    TavixRtcIsac_Free(dec_);
  }
  Subject subject() {
    return Subject{[this](const std::vector<int16_t>& x, size_t units) { return Prepare(x, units); },
                   [this](size_t u) { Encode(u); }, [this](size_t u) { Decode(u); }};
  }

 private:
  bool Prepare(const std::vector<int16_t>& x, size_t units) {
    x_ = &x;
    block_ = static_cast<size_t>(band_.input_hz / 100);
    if (TavixRtcIsac_Create(&enc_) != 0 || TavixRtcIsac_Create(&dec_) != 0) return false;
    if (TavixRtcIsac_SetEncSampRate(enc_, band_.input_hz) != 0 ||
        TavixRtcIsac_SetDecSampRate(dec_, band_.decoder_hz) != 0 || TavixRtcIsac_EncoderInit(enc_, 1) != 0 ||
        TavixRtcIsac_Control(enc_, band_.rate, 30) != 0 || TavixRtcIsac_DecoderInit(dec_) != 0) {
      return false;
    }
    // The stream the decoder reads; the encoder then codes it again.
    uint8_t packet[kIsacMaxEncodedBytes];
    for (size_t b = 0; b < units * kUnitMs / 10; ++b) {
      const int n = TavixRtcIsac_Encode(enc_, &x[b * block_], packet);
      if (n < 0) return false;
      if (n > 0) packets_.emplace_back(packet, packet + n);
    }
    return packets_.size() >= units * kUnitMs / 30 - 1;
  }
  void Encode(size_t u) {
    uint8_t packet[kIsacMaxEncodedBytes];
    for (size_t b = u * kUnitMs / 10; b < (u + 1) * kUnitMs / 10; ++b) {
      benchmark::DoNotOptimize(TavixRtcIsac_Encode(enc_, &(*x_)[b * block_], packet));
    }
  }
  void Decode(size_t u) {
    int16_t out[kIsacMaxDecodedSamples], type;
    for (size_t p = u * kUnitMs / 30; p < (u + 1) * kUnitMs / 30 && p < packets_.size(); ++p) {
      benchmark::DoNotOptimize(
          TavixRtcIsac_Decode(dec_, packets_[p].data(), static_cast<int>(packets_[p].size()), out, &type));
    }
  }

  Band band_;
  const std::vector<int16_t>* x_ = nullptr;
  size_t block_ = 0;
  IsacInstance* enc_ = nullptr;
  IsacInstance* dec_ = nullptr;
  std::vector<std::vector<uint8_t>> packets_;
};

void FloatRatio(benchmark::State& state, const Band& band, bool encode) {
  FloatIsac codec(band);
  Subject s = codec.subject();
  RatioToOpus(state, band, encode, s);
}

void BM_IsacWidebandEncodeOverLibopus(benchmark::State& state) { FloatRatio(state, kWideband, true); }
void BM_IsacWidebandDecodeOverLibopus(benchmark::State& state) { FloatRatio(state, kWideband, false); }
void BM_IsacSuperWidebandEncodeOverLibopus(benchmark::State& state) { FloatRatio(state, kSuperWideband, true); }
void BM_IsacSuperWidebandDecodeOverLibopus(benchmark::State& state) { FloatRatio(state, kSuperWideband, false); }

BENCHMARK(BM_IsacWidebandEncodeOverLibopus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacWidebandDecodeOverLibopus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacSuperWidebandEncodeOverLibopus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacSuperWidebandDecodeOverLibopus)->Unit(benchmark::kMillisecond);

}  // namespace
