// Encode and decode cost of our iSAC beside libopus at the same rate (VOIP,
// CBR, complexity 10) on the same speech, in the same binary: wideband at
// 32000 bit/s (16 kHz in, libopus at 16 kHz) and super-wideband at 56000
// bit/s (48 kHz in, decoded at 32 kHz; libopus at 48 kHz). Both sides run
// alternately over 60 ms units (two 30 ms iSAC packets, three 20 ms libopus
// packets: libopus has no 30 ms frame); the counters give each side's cost
// per 30 ms and ours over libopus's. Goal: at most 1.5 for both. The
// fixed-point codec (wideband only) has the same rows, and a row beside the
// floating-point codec (fixed over float).
//
// A coder is one Subject (its encode and decode of a unit); Ratio times two
// of them alternately.
#include <opus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix.h"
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

// Two coders alternately over every unit, each timed alone; the counters
// name the second `theirs_name`.
void Ratio(benchmark::State& state, const Band& band, bool encode, Subject& ours, Subject& theirs,
           const char* theirs_name) {
  const std::vector<int16_t>& x = Speech(band.input_hz);
  const size_t unit = static_cast<size_t>(band.input_hz / 1000 * kUnitMs);
  const size_t units = x.size() / unit;
  if (units < 10) {
    state.SkipWithError("no speech file");
    return;
  }
  if (!ours.prepare(x, units) || !theirs.prepare(x, units)) {
    state.SkipWithError("a coder under test did not set up");
    return;
  }
  double ours_ns = 0, theirs_ns = 0;
  for (auto _ : state) {
    for (size_t u = 0; u < units; ++u) {
      const double t0 = kolvane::bench::ThreadCpuSeconds();
      encode ? ours.encode(u) : ours.decode(u);
      const double t1 = kolvane::bench::ThreadCpuSeconds();
      encode ? theirs.encode(u) : theirs.decode(u);
      const double t2 = kolvane::bench::ThreadCpuSeconds();
      ours_ns += (t1 - t0) * 1e9;
      theirs_ns += (t2 - t1) * 1e9;
    }
  }
  const double per_30ms = double(state.iterations()) * double(units) * (kUnitMs / 30.0);
  state.counters["ours_ns_per_30ms"] = ours_ns / per_30ms;
  state.counters[std::string(theirs_name) + "_ns_per_30ms"] = theirs_ns / per_30ms;
  kolvane::bench::ReportRatio(state, theirs_ns > 0 ? ours_ns / theirs_ns : 0, 1.5);
}

// libopus as a Subject, made once the speech is known.
Subject OpusSubject(const Band& band, std::unique_ptr<Opus>* holder) {
  return Subject{[band, holder](const std::vector<int16_t>& x, size_t units) {
                   holder->reset(new Opus(band, x, units));
                   return true;
                 },
                 [holder](size_t u) { (*holder)->Encode(u); }, [holder](size_t u) { (*holder)->Decode(u); }};
}

void RatioToOpus(benchmark::State& state, const Band& band, bool encode, Subject& ours) {
  std::unique_ptr<Opus> opus;
  Subject theirs = OpusSubject(band, &opus);
  Ratio(state, band, encode, ours, theirs, "libopus");
}

// Either codec's interface: instances, set-up at the band's rate in
// instantaneous mode, one 10 ms block in, one packet out.
struct FloatApi {
  using Inst = IsacInstance;
  static int Create(Inst** i) { return TavixRtcIsac_Create(i); }
  static void Free(Inst* i) { TavixRtcIsac_Free(i); }
  static bool Setup(Inst* enc, Inst* dec, const Band& band) {
    return TavixRtcIsac_SetEncSampRate(enc, band.input_hz) == 0 &&
           TavixRtcIsac_SetDecSampRate(dec, band.decoder_hz) == 0 && TavixRtcIsac_EncoderInit(enc, 1) == 0 &&
           TavixRtcIsac_Control(enc, band.rate, 30) == 0 && TavixRtcIsac_DecoderInit(dec) == 0;
  }
  static int Encode(Inst* i, const int16_t* x, uint8_t* packet) { return TavixRtcIsac_Encode(i, x, packet); }
  static int Decode(Inst* i, const std::vector<uint8_t>& p, int16_t* out, int16_t* type) {
    return TavixRtcIsac_Decode(i, p.data(), static_cast<int>(p.size()), out, type);
  }
};

struct FixedApi {
  using Inst = IsacfixInstance;
  static int Create(Inst** i) { return TavixRtcIsacfix_Create(i); }
  static void Free(Inst* i) { TavixRtcIsacfix_Free(i); }
  static bool Setup(Inst* enc, Inst* dec, const Band& band) {
    return band.input_hz == 16000 && TavixRtcIsacfix_EncoderInit(enc, 1) == 0 &&
           TavixRtcIsacfix_Control(enc, static_cast<int16_t>(band.rate), 30) == 0 &&
           TavixRtcIsacfix_DecoderInit(dec) == 0;
  }
  static int Encode(Inst* i, const int16_t* x, uint8_t* packet) { return TavixRtcIsacfix_Encode(i, x, packet); }
  static int Decode(Inst* i, const std::vector<uint8_t>& p, int16_t* out, int16_t* type) {
    return TavixRtcIsacfix_Decode(i, p.data(), static_cast<int16_t>(p.size()), out, type);
  }
};

template <typename Api>
class IsacCoder {
 public:
  explicit IsacCoder(const Band& band) : band_(band) {}
  ~IsacCoder() {
    if (enc_) Api::Free(enc_);
    if (dec_) Api::Free(dec_);
  }
  Subject subject() {
    return Subject{[this](const std::vector<int16_t>& x, size_t units) { return Prepare(x, units); },
                   [this](size_t u) { Encode(u); }, [this](size_t u) { Decode(u); }};
  }

 private:
  bool Prepare(const std::vector<int16_t>& x, size_t units) {
    x_ = &x;
    block_ = static_cast<size_t>(band_.input_hz / 100);
    if (Api::Create(&enc_) != 0 || Api::Create(&dec_) != 0 || !Api::Setup(enc_, dec_, band_)) return false;
    // The stream the decoder reads; the encoder then codes it again.
    uint8_t packet[kIsacMaxEncodedBytes];
    for (size_t b = 0; b < units * kUnitMs / 10; ++b) {
      const int n = Api::Encode(enc_, &x[b * block_], packet);
      if (n < 0) return false;
      if (n > 0) packets_.emplace_back(packet, packet + n);
    }
    return packets_.size() >= units * kUnitMs / 30 - 1;
  }
  void Encode(size_t u) {
    uint8_t packet[kIsacMaxEncodedBytes];
    for (size_t b = u * kUnitMs / 10; b < (u + 1) * kUnitMs / 10; ++b) {
      benchmark::DoNotOptimize(Api::Encode(enc_, &(*x_)[b * block_], packet));
    }
  }
  void Decode(size_t u) {
    int16_t out[kIsacMaxDecodedSamples], type;
    for (size_t p = u * kUnitMs / 30; p < (u + 1) * kUnitMs / 30 && p < packets_.size(); ++p) {
      benchmark::DoNotOptimize(Api::Decode(dec_, packets_[p], out, &type));
    }
  }

  Band band_;
  const std::vector<int16_t>* x_ = nullptr;
  size_t block_ = 0;
  typename Api::Inst* enc_ = nullptr;
  typename Api::Inst* dec_ = nullptr;
  std::vector<std::vector<uint8_t>> packets_;
};

template <typename Api>
void CodecRatio(benchmark::State& state, const Band& band, bool encode) {
  IsacCoder<Api> codec(band);
  Subject s = codec.subject();
  RatioToOpus(state, band, encode, s);
}
void FloatRatio(benchmark::State& state, const Band& band, bool encode) { CodecRatio<FloatApi>(state, band, encode); }

// The fixed-point codec over the floating-point one, both through their
// interfaces on the same wideband speech.
void FixedOverFloat(benchmark::State& state, bool encode) {
  IsacCoder<FixedApi> fixed(kWideband);
  IsacCoder<FloatApi> flt(kWideband);
  Subject ours = fixed.subject(), theirs = flt.subject();
  Ratio(state, kWideband, encode, ours, theirs, "float");
}

void BM_IsacFixEncodeOverLibopus(benchmark::State& state) { CodecRatio<FixedApi>(state, kWideband, true); }
void BM_IsacFixDecodeOverLibopus(benchmark::State& state) { CodecRatio<FixedApi>(state, kWideband, false); }
void BM_IsacFixEncodeOverFloat(benchmark::State& state) { FixedOverFloat(state, true); }
void BM_IsacFixDecodeOverFloat(benchmark::State& state) { FixedOverFloat(state, false); }

void BM_IsacWidebandEncodeOverLibopus(benchmark::State& state) { FloatRatio(state, kWideband, true); }
void BM_IsacWidebandDecodeOverLibopus(benchmark::State& state) { FloatRatio(state, kWideband, false); }
void BM_IsacSuperWidebandEncodeOverLibopus(benchmark::State& state) { FloatRatio(state, kSuperWideband, true); }
void BM_IsacSuperWidebandDecodeOverLibopus(benchmark::State& state) { FloatRatio(state, kSuperWideband, false); }

BENCHMARK(BM_IsacWidebandEncodeOverLibopus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacWidebandDecodeOverLibopus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacSuperWidebandEncodeOverLibopus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacSuperWidebandDecodeOverLibopus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacFixEncodeOverLibopus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacFixDecodeOverLibopus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacFixEncodeOverFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsacFixDecodeOverFloat)->Unit(benchmark::kMillisecond);

}  // namespace
