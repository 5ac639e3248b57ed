// Speech and alignment for the fixed-point codec's speech tests.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_TEST_SPEECH_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_TEST_SPEECH_H_

#include <opus.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/test_data.h"

namespace isacfix_test {

// The first `seconds` of a 16 kHz speech file; empty without the test data.
inline std::vector<int16_t> Speech16k(const std::string& name, size_t seconds) {
  kolvane::test::Wav wav;
  std::vector<int16_t> out;
  const std::string path = kolvane::test::SpeechFile(name);
  if (path.empty() || !kolvane::test::ReadWav(path, &wav) || wav.sample_rate != 16000) return out;
  for (size_t i = 0; i < 16000 * seconds && i < wav.samples.size(); ++i) out.push_back(wav.samples[i]);
  return out;
}

// The delay 0..max_delay of y that correlates best with x.
inline int BestDelay(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int max_delay) {
  double best = -1e300;
  int at = 0;
  for (int d = 0; d <= max_delay; ++d) {
    double c = 0.0;
    for (size_t n = 0; n + d < y.size() && n < x.size(); ++n) c += double(x[n]) * y[n + d];
    if (c > best) {
      best = c;
      at = d;
    }
  }
  return at;
}

// libopus at `rate` over the same speech in 20 ms packets, the yardstick of
// the speech tests. A 20 ms packet under a lost 30 ms frame of `lost` is
// decoded as lost (an empty payload), or its output silenced with
// `zero_fill`; `voice` tells the encoder the signal is speech.
inline std::vector<int16_t> OpusRoundTrip(const std::vector<int16_t>& x, int rate,
                                          const std::vector<bool>& lost = {}, bool zero_fill = false,
                                          bool voice = false) {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder* dec = opus_decoder_create(16000, 1, &error);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(rate));
  opus_encoder_ctl(enc, OPUS_SET_VBR(0));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  if (voice) opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  std::vector<int16_t> out, block(320);
  std::vector<unsigned char> packet(1500);
  for (size_t at = 0; at + 320 <= x.size(); at += 320) {
    const int bytes = opus_encode(enc, &x[at], 320, packet.data(), 1500);
    EXPECT_GT(bytes, 0);
    const size_t frame30 = (at + 160) / 480;
    const bool gone = frame30 < lost.size() && lost[frame30];
    const int n = opus_decode(dec, gone ? nullptr : packet.data(), gone ? 0 : bytes, block.data(), 320, 0);
    EXPECT_EQ(320, n);
    if (gone && zero_fill) std::fill(block.begin(), block.end(), 0);
    out.insert(out.end(), block.begin(), block.end());
  }
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  return out;
}

}  // namespace isacfix_test

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_TEST_SPEECH_H_
