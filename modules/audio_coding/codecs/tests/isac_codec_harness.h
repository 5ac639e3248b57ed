// The iSAC codec through its interface, for the tests, the fuzz seeds and the
// benchmark: an instance that frees itself, a whole signal encoded into its
// packets at one setting, and packets decoded back.
#ifndef MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_CODEC_HARNESS_H_
#define MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_CODEC_HARNESS_H_

#include <cstdint>
#include <vector>

#include "modules/audio_coding/codecs/isac_float/isac.h"

namespace isac_test {

class Codec {
 public:
  Codec() {
    if (TavixRtcIsac_Create(&inst_) != 0) inst_ = nullptr;
  }
  ~Codec() { TavixRtcIsac_Free(inst_); }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  IsacInstance* get() const { return inst_; }
  IsacInstance* operator->() const { return inst_; }

 private:
  IsacInstance* inst_ = nullptr;
};

struct Settings {
  int32_t input_hz = 16000;   // 16000, 32000 or 48000
  int32_t decoder_hz = 16000;
  int16_t coding_mode = 1;    // instantaneous: the rate below; 0 adapts
  int32_t rate = 32000;
  int frame_ms = 30;
};

using Packets = std::vector<std::vector<uint8_t>>;

// Sets an instance up for encoding (and decoding) at the settings.
inline bool Configure(IsacInstance* inst, const Settings& s) {
  if (TavixRtcIsac_SetEncSampRate(inst, s.input_hz) != 0) return false;
  if (TavixRtcIsac_SetDecSampRate(inst, s.decoder_hz) != 0) return false;
  if (TavixRtcIsac_EncoderInit(inst, s.coding_mode) != 0) return false;
  if (TavixRtcIsac_DecoderInit(inst) != 0) return false;
  if (s.coding_mode == 1) return TavixRtcIsac_Control(inst, s.rate, s.frame_ms) == 0;
  return TavixRtcIsac_ControlBwe(inst, s.rate, s.frame_ms, 0) == 0;
}

inline int BlockSamples(const Settings& s) { return static_cast<int>(s.input_hz / 100); }

// Every complete packet of the signal (whole 10 ms blocks only); each
// encoder result is kept in `results` when given.
inline Packets EncodeAll(const Settings& s, const std::vector<int16_t>& pcm,
                         std::vector<int>* results = nullptr) {
  Packets out;
  Codec codec;
  if (codec.get() == nullptr || !Configure(codec.get(), s)) return out;
  const size_t block = static_cast<size_t>(BlockSamples(s));
  uint8_t buffer[kIsacMaxEncodedBytes];
  for (size_t at = 0; at + block <= pcm.size(); at += block) {
    const int n = TavixRtcIsac_Encode(codec.get(), &pcm[at], buffer);
    if (results != nullptr) results->push_back(n);
    if (n > 0) out.emplace_back(buffer, buffer + n);
  }
  return out;
}

// The packets decoded in turn; a failed decode gives silence of the last
// good packet's length.
inline std::vector<int16_t> DecodeAll(int32_t decoder_hz, const Packets& packets, int* failures = nullptr) {
  std::vector<int16_t> out;
  Codec codec;
  if (codec.get() == nullptr || TavixRtcIsac_SetDecSampRate(codec.get(), decoder_hz) != 0 ||
      TavixRtcIsac_DecoderInit(codec.get()) != 0) {
    return out;
  }
  int16_t decoded[kIsacMaxDecodedSamples];
  int last = decoder_hz / 1000 * 30;
  for (const std::vector<uint8_t>& p : packets) {
    int16_t type = 0;
    const int n = TavixRtcIsac_Decode(codec.get(), p.data(), static_cast<int>(p.size()), decoded, &type);
    if (n > 0) {
      out.insert(out.end(), decoded, decoded + n);
      last = n;
    } else {
      if (failures != nullptr) ++*failures;
      out.insert(out.end(), static_cast<size_t>(last), 0);
    }
  }
  return out;
}

}  // namespace isac_test

#endif  // MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_CODEC_HARNESS_H_
