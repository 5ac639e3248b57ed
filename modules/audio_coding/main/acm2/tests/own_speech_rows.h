// Shared by the tests of rows 12-15 on our own SILK and ZUBE adapters: the
// default adapter tables put back, and the male speech at a row's rate.
#pragma once

#include <string>
#include <vector>

#include "modules/audio_coding/main/acm2/acm_speech_encoders.h"
#include "modules/audio_coding/main/acm2/tests/acm_test_util.h"
#include "modules/audio_coding/netjitter/audio_decoder.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace test {

// Other tests leave their stand-ins or no table at all behind.
inline void InstallOwnSpeechAdapters() {
  acm2::SetAcmSpeechEncoderAdapters(acm2::DefaultAcmSpeechEncoderAdapters());
  SetNetJitterSpeechAdapters(DefaultNetJitterSpeechAdapters());
}

// The first |seconds| of en_male at |rate|; empty without the file.
inline std::vector<int16_t> Speech(int rate, double seconds) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) return {};
  std::vector<int16_t> s = wav.samples;
  if (s.size() > size_t(16000 * seconds)) s.resize(size_t(16000 * seconds));
  return Resampled(s, 16000, rate, 1);
}

}  // namespace test
}  // namespace TavixRTC
