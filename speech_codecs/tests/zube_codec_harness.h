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

#include "speech_codecs/tests/speech_signal.h"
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
  return speech_test::ActiveLsd(ref, out, delay, frame);
}

}  // namespace zube_harness

#endif
