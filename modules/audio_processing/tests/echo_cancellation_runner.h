// Runs the echo canceller alone through the audio processing module on a
// room's far end and microphone, 10 ms at a time, as the voice engine does:
// the played block first, then the captured one with the stream delay.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/tests/echo_room.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace kolvane {
namespace test {

struct AecModule {
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context{&parameters};
  TavixRTC::Config config;
  std::unique_ptr<TavixRTC::AudioProcessing> apm;
  TavixRTC::EchoCancellation* aec = nullptr;
  explicit AecModule(int rate, bool enable = true) {
    config.SetContext(&context);
    apm.reset(TavixRTC::AudioProcessing::Create(&config, 0));
    EXPECT_NE(nullptr, apm);
    EXPECT_EQ(0, apm->set_sample_rate_hz(rate));
    aec = apm->echo_cancellation();
    if (enable) {
      EXPECT_EQ(0, aec->Enable(true));
    }
  }
};

inline void LoadAecFrame(TavixRTC::AudioFrame* frame, const int16_t* samples, int rate,
                         int channels = 1) {
  frame->sample_rate_hz_ = rate;
  frame->num_channels_ = channels;
  frame->length_per_channel_ = rate / 100;
  std::memcpy(frame->samples_, samples, sizeof(int16_t) * size_t(rate / 100 * channels));
}

// The processed microphone signal; |delay_ms| is the reported stream delay.
// |each_block| runs after every captured block with the block's index.
template <typename F>
std::vector<int16_t> RunAec(AecModule* m, const std::vector<int16_t>& far,
                            const std::vector<int16_t>& mic, int rate, int delay_ms,
                            F each_block) {
  const size_t block = size_t(rate) / 100;
  std::vector<int16_t> out(mic.size(), 0);
  TavixRTC::AudioFrame frame;
  for (size_t at = 0, n = 0; at + block <= mic.size(); at += block, ++n) {
    LoadAecFrame(&frame, &far[at], rate);
    EXPECT_EQ(0, m->apm->AnalyzeReverseStream(&frame));
    LoadAecFrame(&frame, &mic[at], rate);
    m->apm->set_stream_delay_ms(delay_ms);
    EXPECT_EQ(0, m->apm->ProcessStream(&frame));
    std::memcpy(&out[at], frame.samples_, sizeof(int16_t) * block);
    each_block(n);
  }
  return out;
}

inline std::vector<int16_t> RunAec(AecModule* m, const std::vector<int16_t>& far,
                                   const std::vector<int16_t>& mic, int rate, int delay_ms) {
  return RunAec(m, far, mic, rate, delay_ms, [](size_t) {});
}

}  // namespace test
}  // namespace kolvane
