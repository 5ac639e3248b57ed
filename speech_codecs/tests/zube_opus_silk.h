// libopus held to its speech-only (SILK) frames at a 16 kHz API rate, the
// reference the ZUBE core's quality and cost are compared with: VOIP, voice,
// VBR, one 20 ms frame per call, with the coded band capped at narrow,
// medium or wide band.
#ifndef SPEECH_CODECS_TESTS_ZUBE_OPUS_SILK_H_
#define SPEECH_CODECS_TESTS_ZUBE_OPUS_SILK_H_

#include <opus.h>

#include <cstdint>
#include <vector>

namespace zube_harness {

class OpusSilk {
 public:
  static constexpr int kFrame = 320;  // 20 ms at 16 kHz

  OpusSilk(int rate, int complexity, int max_bandwidth = OPUS_BANDWIDTH_WIDEBAND) : max_bandwidth_(max_bandwidth) {
    int err;
    enc_ = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    dec_ = opus_decoder_create(16000, 1, &err);
    opus_encoder_ctl(enc_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(enc_, OPUS_SET_MAX_BANDWIDTH(max_bandwidth));
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(rate));
    opus_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(complexity));
    opus_encoder_ctl(enc_, OPUS_SET_VBR(1));
  }
  ~OpusSilk() {
    opus_encoder_destroy(enc_);
    opus_decoder_destroy(dec_);
  }
  OpusSilk(const OpusSilk &) = delete;
  OpusSilk &operator=(const OpusSilk &) = delete;

  // One frame; false when the packet left the speech-only configurations of
  // the capped band (0..3 narrow, 4..7 medium, 8..11 wide band).
  bool Encode(const int16_t *x, std::vector<uint8_t> *p) {
    p->resize(1500);
    const int n = opus_encode(enc_, x, kFrame, p->data(), static_cast<opus_int32>(p->size()));
    p->resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) return false;
    const int config = (*p)[0] >> 3;
    const int first = max_bandwidth_ == OPUS_BANDWIDTH_NARROWBAND ? 0 : max_bandwidth_ == OPUS_BANDWIDTH_MEDIUMBAND ? 4 : 8;
    return config >= first && config <= first + 3;
  }
  int Decode(const std::vector<uint8_t> &p, int16_t *out) {
    return opus_decode(dec_, p.data(), static_cast<opus_int32>(p.size()), out, kFrame, 0);
  }

  // Codes and decodes the whole of x (16 kHz); *silk_only says whether every
  // frame stayed in the band's speech-only configurations.
  std::vector<int16_t> RoundTrip(const std::vector<int16_t> &x, bool *silk_only) {
    std::vector<int16_t> y;
    *silk_only = true;
    for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) {
      std::vector<uint8_t> p;
      *silk_only = Encode(&x[at], &p) && *silk_only;
      int16_t out[kFrame] = {};
      const int n = Decode(p, out);
      y.insert(y.end(), out, out + (n > 0 ? n : kFrame));
    }
    return y;
  }

 private:
  int max_bandwidth_;
  OpusEncoder *enc_;
  OpusDecoder *dec_;
};

}  // namespace zube_harness

#endif  // SPEECH_CODECS_TESTS_ZUBE_OPUS_SILK_H_
