// Encoder and decoder of the ZUBE core interface for tests and benchmarks:
// instances in aligned memory, one 20 ms frame or packet per call; and the
// log-spectral distance the quality bounds are stated in.
#ifndef SPEECH_CODECS_TESTS_ZUBE_CODEC_HARNESS_H_
#define SPEECH_CODECS_TESTS_ZUBE_CODEC_HARNESS_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "speech_codecs/zube/core/zube_sdk.h"

namespace zube_harness {

// Instances that cannot even start leave nothing to measure.
inline void Require(bool ok) {
  if (!ok) std::abort();
}

using Packets = std::vector<std::vector<uint8_t>>;

struct EncSettings {
  int32_t api_hz = 16000;
  int32_t max_hz = 16000;
  int32_t rate = 24000;
  int complexity = 2;
  int warping = 1;
  int fec = 0;
  int loss = 0;
  int dtx = 0;
};

class Encoder {
 public:
  explicit Encoder(const EncSettings &s) {
    int32_t size = 0;
    Require(ZUBE_SDK_Get_Encoder_Size(&size) == 0);
    mem_.assign(static_cast<size_t>(size) / sizeof(uint64_t) + 1, 0);
    Require(ZUBE_SDK_InitEncoder(mem_.data(), &ctl_) == 0);
    ctl_.API_sampleRate = s.api_hz;
    ctl_.maxInternalSampleRate = s.max_hz;
    ctl_.packetSize = s.api_hz / 50;
    ctl_.bitRate = s.rate;
    ctl_.packetLossPercentage = s.loss;
    ctl_.complexity = s.complexity;
    ctl_.warping_switch = s.warping;
    ctl_.useInBandFEC = s.fec;
    ctl_.useDTX = s.dtx;
  }
  // One 20 ms frame; returns the result, fills *packet.
  int Frame(const int16_t *x, std::vector<uint8_t> *packet, int16_t *refresh, int16_t limit = 1250) {
    packet->assign(static_cast<size_t>(limit > 0 ? limit : 1), 0);
    int16_t n = limit;
    const int r = ZUBE_SDK_Encode(mem_.data(), &ctl_, x, ctl_.API_sampleRate / 50, packet->data(), &n, refresh);
    packet->resize(static_cast<size_t>(n > 0 ? n : 0));
    return r;
  }
  void *state() { return mem_.data(); }
  ZUBE_SDK_EncControl &control() { return ctl_; }

 private:
  std::vector<uint64_t> mem_;
  ZUBE_SDK_EncControl ctl_{};
};

class Decoder {
 public:
  explicit Decoder(int32_t api_hz) {
    int32_t size = 0;
    Require(ZUBE_SDK_Get_Decoder_Size(&size) == 0);
    mem_.assign(static_cast<size_t>(size) / sizeof(uint64_t) + 1, 0);
    Require(ZUBE_SDK_InitDecoder(mem_.data()) == 0);
    ctl_.API_sampleRate = api_hz;
  }
  // Decodes one packet (nullptr or lost: concealment) into 20 ms.
  std::vector<int16_t> Packet(const uint8_t *data, int len, bool lost) {
    std::vector<int16_t> out(static_cast<size_t>(ctl_.API_sampleRate / 50), 0);
    int16_t n = 0;
    last_result = ZUBE_SDK_Decode(mem_.data(), &ctl_, lost ? 1 : 0, data, len, out.data(), &n);
    out.resize(static_cast<size_t>(std::max<int16_t>(n, 0)));
    return out;
  }
  const ZUBE_SDK_DecControl &control() const { return ctl_; }
  ZUBE_SDK_DecControl &control() { return ctl_; }
  int last_result = 0;

 private:
  std::vector<uint64_t> mem_;
  ZUBE_SDK_DecControl ctl_{};
};

// Encodes whole 20 ms frames of x; packets include empty DTX ones.
inline Packets EncodeAll(const EncSettings &s, const std::vector<int16_t> &x, std::vector<int> *results = nullptr) {
  Encoder enc(s);
  Packets out;
  const size_t frame = static_cast<size_t>(s.api_hz / 50);
  for (size_t at = 0; at + frame <= x.size(); at += frame) {
    std::vector<uint8_t> p;
    int16_t refresh = 0;
    const int r = enc.Frame(&x[at], &p, &refresh);
    if (results) results->push_back(r);
    out.push_back(p);
  }
  return out;
}

inline std::vector<int16_t> DecodeAll(int32_t api_hz, const Packets &packets) {
  Decoder dec(api_hz);
  std::vector<int16_t> out;
  for (const auto &p : packets) {
    const auto y = p.empty() ? dec.Packet(nullptr, 0, true) : dec.Packet(p.data(), static_cast<int>(p.size()), false);
    out.insert(out.end(), y.begin(), y.end());
  }
  return out;
}

// Log-spectral distance (dB) over 20 ms Hann frames of the reference that
// are active (within 40 dB of the loudest), spectra floored 60 dB below the
// loudest bin of the reference.
inline double Lsd(const std::vector<int16_t> &ref, const std::vector<int16_t> &out, int delay, int frame) {
  const int n = frame;
  std::vector<double> win(n);
  for (int i = 0; i < n; i++) win[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
  std::vector<double> c(n), sn(n);
  for (int i = 0; i < n; i++) {
    c[i] = std::cos(2 * M_PI * i / n);
    sn[i] = std::sin(2 * M_PI * i / n);
  }
  auto spectrum = [&](const int16_t *x) {
    std::vector<double> p(n / 2 + 1);
    for (int k = 0; k <= n / 2; k++) {
      double re = 0, im = 0;
      for (int i = 0; i < n; i++) {
        const int t = (k * i) % n;
        re += win[i] * x[i] * c[t];
        im -= win[i] * x[i] * sn[t];
      }
      p[k] = re * re + im * im;
    }
    return p;
  };
  std::vector<std::vector<double>> R, O;
  std::vector<double> energy;
  for (size_t at = 0; at + n + delay <= out.size() && at + n <= ref.size(); at += n) {
    R.push_back(spectrum(&ref[at]));
    O.push_back(spectrum(&out[at + delay]));
    double e = 0;
    for (int i = 0; i < n; i++) e += double(ref[at + i]) * ref[at + i];
    energy.push_back(e);
  }
  if (R.empty()) return 1e9;
  const double emax = *std::max_element(energy.begin(), energy.end());
  double peak = 0;
  for (const auto &r : R) peak = std::max(peak, *std::max_element(r.begin(), r.end()));
  const double floor = peak * 1e-6;
  double sum = 0;
  int used = 0;
  for (size_t f = 0; f < R.size(); f++) {
    if (energy[f] < emax * 1e-4) continue;
    double d = 0;
    for (int k = 0; k <= n / 2; k++) {
      const double a = 10 * std::log10(std::max(R[f][k], floor));
      const double b = 10 * std::log10(std::max(O[f][k], floor));
      d += (a - b) * (a - b);
    }
    sum += std::sqrt(d / (n / 2 + 1));
    used++;
  }
  return used ? sum / used : 1e9;
}

}  // namespace zube_harness

#endif
