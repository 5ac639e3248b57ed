// Speech and alignment for the fixed-point codec's speech tests.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_TEST_SPEECH_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_TEST_SPEECH_H_

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace isacfix_test

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_TEST_SPEECH_H_
