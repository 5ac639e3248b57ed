// Runs the mobile echo controller alone through the audio processing module
// on a room's far end and microphone, 10 ms at a time, as the voice engine
// does: the played block first, then the captured one with the stream delay.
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

struct MobileModule {
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context{&parameters};
  TavixRTC::Config config;
  std::unique_ptr<TavixRTC::AudioProcessing> apm;
  explicit MobileModule(int rate) {
    config.SetContext(&context);
    apm.reset(TavixRTC::AudioProcessing::Create(&config, 0));
    EXPECT_NE(nullptr, apm);
    EXPECT_EQ(0, apm->set_sample_rate_hz(rate));
    EXPECT_EQ(0, apm->echo_control_mobile()->Enable(true));
  }
};

inline void LoadFrame(TavixRTC::AudioFrame* frame, const int16_t* samples, int rate) {
  frame->sample_rate_hz_ = rate;
  frame->num_channels_ = 1;
  frame->length_per_channel_ = rate / 100;
  std::memcpy(frame->samples_, samples, sizeof(int16_t) * size_t(rate / 100));
}

// The processed microphone signal; |delay_ms| is the reported stream delay.
inline std::vector<int16_t> RunMobile(MobileModule* m, const std::vector<int16_t>& far,
                                      const std::vector<int16_t>& mic, int rate, int delay_ms) {
  const size_t block = size_t(rate) / 100;
  std::vector<int16_t> out(mic.size(), 0);
  TavixRTC::AudioFrame frame;
  for (size_t at = 0; at + block <= mic.size(); at += block) {
    LoadFrame(&frame, &far[at], rate);
    EXPECT_EQ(0, m->apm->AnalyzeReverseStream(&frame));
    LoadFrame(&frame, &mic[at], rate);
    m->apm->set_stream_delay_ms(delay_ms);
    EXPECT_EQ(0, m->apm->ProcessStream(&frame));
    std::memcpy(&out[at], frame.samples_, sizeof(int16_t) * block);
  }
  return out;
}

}  // namespace test
}  // namespace kolvane
