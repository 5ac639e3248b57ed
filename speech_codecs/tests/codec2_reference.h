// The low-rate speech codec our parametric codec is judged beside: Debian's
// libcodec2, in process, through its public interface. 8000 Hz mono.
#ifndef SPEECH_CODECS_TESTS_CODEC2_REFERENCE_H_
#define SPEECH_CODECS_TESTS_CODEC2_REFERENCE_H_

#include <codec2/codec2.h>

#include <cstdint>
#include <vector>

namespace speech_test {

// 2400 or 3200 bit/s; any other rate is taken as 3200.
inline int Codec2Mode(int bit_rate) { return bit_rate == 2400 ? CODEC2_MODE_2400 : CODEC2_MODE_3200; }

// Encodes and decodes whole frames of |x|: the decoded samples, as many as the
// whole frames in. Empty when the library refuses the mode.
inline std::vector<int16_t> Codec2RoundTrip(const std::vector<int16_t>& x, int bit_rate) {
  struct CODEC2* c2 = codec2_create(Codec2Mode(bit_rate));
  if (!c2) return {};
  const int n = codec2_samples_per_frame(c2);
  std::vector<unsigned char> bits(codec2_bytes_per_frame(c2));
  std::vector<int16_t> out;
  out.reserve(x.size());
  std::vector<short> in(n), dec(n);
  for (size_t at = 0; at + size_t(n) <= x.size(); at += size_t(n)) {
    for (int i = 0; i < n; ++i) in[i] = x[at + i];
    codec2_encode(c2, bits.data(), in.data());
    codec2_decode(c2, dec.data(), bits.data());
    out.insert(out.end(), dec.begin(), dec.end());
  }
  codec2_destroy(c2);
  return out;
}

}  // namespace speech_test

#endif
