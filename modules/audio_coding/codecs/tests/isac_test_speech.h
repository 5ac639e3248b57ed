// Speech for the iSAC encoder and decoder tests: en_male at 16 kHz from
// half a second in (speech, not the lead-in); empty without the test data.
#ifndef MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_TEST_SPEECH_H_
#define MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_TEST_SPEECH_H_

#include <string>
#include <vector>

#include "tests/support/test_data.h"

namespace isac_test {

inline std::vector<float> Speech(size_t seconds) {
  kolvane::test::Wav wav;
  std::vector<float> out;
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  if (!path.empty() && kolvane::test::ReadWav(path, &wav) && wav.sample_rate == 16000) {
    for (size_t i = 8000; i < 8000 + 16000 * seconds && i < wav.samples.size(); ++i) out.push_back(wav.samples[i]);
  }
  return out;
}

}  // namespace isac_test

#endif  // MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_TEST_SPEECH_H_
