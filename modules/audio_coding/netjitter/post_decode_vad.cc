#include "modules/audio_coding/netjitter/post_decode_vad.h"

#include <algorithm>
#include <cstdlib>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_processing/include/tavixrtc_vad.h"

namespace TavixRTC {

PostDecodeVad::~PostDecodeVad() {
  if (vad_instance_) TavixRtcVad_Free(vad_instance_);
}

void PostDecodeVad::Enable() {
  if (!vad_instance_) {
    if (TavixRtcVad_Create(&vad_instance_) != 0) {
      vad_instance_ = nullptr;
      enabled_ = false;
      running_ = false;
      return;
    }
  }
  Init(sample_rate_);
  enabled_ = true;
}

void PostDecodeVad::Init(int fs_hz) {
  running_ = false;
  sample_rate_ = fs_hz;
  if (vad_instance_) {
    TavixRtcVad_Init(vad_instance_);
    TavixRtcVad_set_mode(vad_instance_, 2);
    running_ = true;
  }
}

void PostDecodeVad::Update(int16_t* signal, int length, AudioDecoder::SpeechType speech_type,
                           bool sid_frame, int fs_hz) {
  if (!vad_instance_ || !enabled_) return;
  if (speech_type == AudioDecoder::kComfortNoise || sid_frame) active_speech_ = true;
  if (length > 0 && running_) {
    active_speech_ = false;
    int position = 0;
    for (int ms = 30; ms >= 10; ms -= 10) {
      const int frame = ms * fs_hz / 1000;
      if (frame <= 0) continue;
      while (length - position >= frame) {
        if (TavixRtcVad_Process(vad_instance_, fs_hz, &signal[position], frame) == 1)
          active_speech_ = true;
        position += frame;
      }
    }
  }
  if (length > 0 && !sid_frame) {
    const int32_t energy = TavixRtcSpl_DotProductWithScale(signal, signal, length, 10);
    int peak = 0;
    for (int i = 0; i < length; ++i) peak = std::max(peak, std::abs(static_cast<int>(signal[i])));
    if (!active_speech_) {
      silence_state_ = 2;
    } else if (peak < 325 && static_cast<double>(energy) / length < 1.049) {
      silence_state_ = 1;
    } else {
      silence_state_ = 0;
    }
  } else if (length == 0) {
    silence_state_ = 0;
  }
}

}  // namespace TavixRTC
