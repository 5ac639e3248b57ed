// The HVXC tests' speech at 8 kHz: one decimation (the project's resampler) from the
// 16 kHz recordings, so every measure sees the same signal.
#ifndef SPEECH_CODECS_HVXC_TESTDATA_HVXC_SPEECH_H_
#define SPEECH_CODECS_HVXC_TESTDATA_HVXC_SPEECH_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "speech_codecs/hvxc/hvxc_interface.h"
#include "tests/support/test_data.h"

namespace hvxc_test {

// The first `seconds` of a 16 kHz recording ("en_female_16k.wav"), at 8 kHz; empty
// when the file is missing.
inline std::vector<int16_t> Speech8k(const char* name, double seconds) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile(name);
  if (path.empty() || !kolvane::test::ReadWav(path, &wav) || wav.sample_rate != 16000) return {};
  TavixRTC::PushResampler resampler;
  EXPECT_EQ(resampler.InitializeIfNeeded(16000, 8000, 1), 0);
  std::vector<int16_t> out, block(80);
  const size_t limit = size_t(16000 * seconds);
  for (size_t at = 0; at + 160 <= std::min(wav.samples.size(), limit); at += 160) {
    const int n = resampler.Resample(&wav.samples[at], 160, block.data(), 80);
    EXPECT_EQ(n, 80);
    out.insert(out.end(), block.begin(), block.begin() + std::max(n, 0));
  }
  return out;
}

// The adapter's payloads of |pcm| at |rate| (2000 or 4000), one per 160 samples.
inline std::vector<std::vector<uint8_t>> EncodeStream(const std::vector<int16_t>& pcm, int rate) {
  HvxcEncInst* enc = nullptr;
  EXPECT_EQ(TavixRtcHvxc_CreateEncoder(&enc), 0);
  EXPECT_EQ(TavixRtcHvxc_EncoderInit(enc, rate), 0);
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
    uint8_t payload[16];
    const int n = TavixRtcHvxc_Encode(enc, &pcm[at], 160, 16, payload);
    EXPECT_GT(n, 0);
    out.emplace_back(payload, payload + std::max(n, 0));
  }
  TavixRtcHvxc_FreeEncoder(enc);
  return out;
}

}  // namespace hvxc_test

#endif
