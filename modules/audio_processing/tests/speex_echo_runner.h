// speexdsp's echo canceller and preprocessor on a room, as the reference the
// echo controllers are compared with: 10 ms frames, 2048 taps at 16 kHz and
// 6144 at 48 kHz, the far end delayed by the reported delay, then the
// preprocessor with the echo state (its residual echo suppression acts
// through the denoiser), denoise on, AGC off.
#pragma once

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/tests/echo_room.h"

namespace kolvane {
namespace test {

class SpeexEcho {
 public:
  explicit SpeexEcho(int rate) : rate_(rate), frame_(rate / 100) {
    echo_ = speex_echo_state_init(frame_, rate == 48000 ? 6144 : 2048);
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate_);
    pre_ = speex_preprocess_state_init(frame_, rate_);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    int on = 1, off = 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &off);
  }
  ~SpeexEcho() {
    speex_preprocess_state_destroy(pre_);
    speex_echo_state_destroy(echo_);
  }
  SpeexEcho(const SpeexEcho&) = delete;
  SpeexEcho& operator=(const SpeexEcho&) = delete;

  // One 10 ms frame in place.
  void Process(const int16_t* far, int16_t* mic_in_out) {
    std::vector<int16_t> out(static_cast<size_t>(frame_));
    speex_echo_cancellation(echo_, mic_in_out, far, out.data());
    speex_preprocess_run(pre_, out.data());
    for (int i = 0; i < frame_; ++i) mic_in_out[i] = out[size_t(i)];
  }

  int frame() const { return frame_; }

 private:
  int rate_;
  int frame_;
  SpeexEchoState* echo_;
  SpeexPreprocessState* pre_;
};

// The room's microphone through speexdsp, the far end delayed by |delay_ms|.
inline std::vector<int16_t> RunSpeex(const std::vector<int16_t>& far,
                                     const std::vector<int16_t>& mic, int rate, int delay_ms) {
  SpeexEcho speex(rate);
  const size_t frame = size_t(speex.frame());
  const size_t delay = size_t(rate) * size_t(delay_ms) / 1000;
  std::vector<int16_t> delayed(far.size(), 0);
  for (size_t i = delay; i < far.size(); ++i) delayed[i] = far[i - delay];
  std::vector<int16_t> out = mic;
  for (size_t at = 0; at + frame <= mic.size(); at += frame) speex.Process(&delayed[at], &out[at]);
  return out;
}

// The near talker in |out| and in speexdsp's output of the same room, both
// measured from |from_s| on, printed and recorded under |rate|.
struct NearBesideSpeex {
  NearQuality ours, speex;
};

inline NearBesideSpeex MeasureNearBesideSpeex(const EchoRoom& room, const std::vector<int16_t>& out,
                                              int delay_ms, double from_s) {
  const int rate = room.spec.rate;
  const size_t from = size_t(from_s * rate);
  NearBesideSpeex r;
  r.ours = MeasureNear(room, out, from, out.size());
  const std::vector<int16_t> sp = RunSpeex(room.far, room.mic, rate, delay_ms);
  r.speex = MeasureNear(room, sp, from, sp.size());
  std::printf("%d Hz: near-end LSD %.2f dB (speexdsp %.2f), segmental SNR %.1f dB (%.1f)\n", rate,
              r.ours.lsd_db, r.speex.lsd_db, r.ours.seg_snr_db, r.speex.seg_snr_db);
  const std::string key = std::to_string(rate);
  testing::Test::RecordProperty("lsd_" + key, std::to_string(r.ours.lsd_db));
  testing::Test::RecordProperty("speex_lsd_" + key, std::to_string(r.speex.lsd_db));
  testing::Test::RecordProperty("seg_snr_" + key, std::to_string(r.ours.seg_snr_db));
  testing::Test::RecordProperty("speex_seg_snr_" + key, std::to_string(r.speex.seg_snr_db));
  return r;
}

}  // namespace test
}  // namespace kolvane
