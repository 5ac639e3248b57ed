// Signals of the music detector's tests: speech files at 16, 32 and 48 kHz
// (32 kHz resampled from 48 kHz by sox), music set B made by the detector's
// tools/music_sets.py, and per-second means of the detector's probability.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/audio_processing/music_detection/music_detection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace test {

inline std::vector<int16_t> ReadRaw(const std::string& path) {
  std::vector<int16_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, sizeof(int16_t), 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Music set B (never seen in training), `seconds` long at `rate`.
inline std::vector<int16_t> MusicSetB(int rate, int seconds) {
  kolvane::test::TempDir dir("music_b_");
  const std::string out = dir.path() + "/b.raw";
  const std::string cmd = std::string("/usr/bin/python3 " KOLVANE_SOURCE_DIR
                                      "/modules/audio_processing/music_detection/tools/music_sets.py B ") +
                          std::to_string(rate) + " " + std::to_string(seconds) + " " + out;
  EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
  return ReadRaw(out);
}

// A speech file ("en_female") at 16, 32 or 48 kHz; empty when missing.
inline std::vector<int16_t> SpeechAt(const std::string& name, int rate) {
  kolvane::test::Wav wav;
  if (rate != 32000) {
    if (!kolvane::test::ReadWav(kolvane::test::SpeechFile(name + (rate == 16000 ? "_16k.wav" : "_48k.wav")), &wav))
      return {};
    return wav.samples;
  }
  const std::string in = kolvane::test::SpeechFile(name + "_48k.wav");
  if (in.empty()) return {};
  kolvane::test::TempDir dir("music_speech_");
  const std::string out = dir.path() + "/s.raw";
  const std::string cmd = "sox -R -D " + in + " -t raw -e signed -b 16 -c 1 -r 32000 " + out;
  EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
  return ReadRaw(out);
}

// The probability after every 10 ms frame of a fresh detector at `rate`.
inline std::vector<float> DetectorTrace(int rate, const std::vector<int16_t>& pcm) {
  void* md = nullptr;
  EXPECT_EQ(0, TavixRtcMd_Create(&md));
  EXPECT_EQ(0, TavixRtcMd_Init(md, rate));
  const size_t frame = size_t(rate / 100);
  std::vector<float> probs;
  float p = 0.f;
  for (size_t at = 0; at + frame <= pcm.size(); at += frame) {
    EXPECT_EQ(0, TavixRtcMd_Process(md, &pcm[at], int16_t(frame), &p));
    probs.push_back(p);
  }
  TavixRtcMd_Free(md);
  return probs;
}

// Mean of each whole second's 100 frames.
inline std::vector<float> PerSecond(const std::vector<float>& frames) {
  std::vector<float> out;
  for (size_t at = 0; at + 100 <= frames.size(); at += 100) {
    double sum = 0;
    for (size_t i = 0; i < 100; ++i) sum += frames[at + i];
    out.push_back(float(sum / 100));
  }
  return out;
}

}  // namespace test
}  // namespace TavixRTC
