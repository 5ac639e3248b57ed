// Voice activity over every decoded block, and the silence state derived from it.
#pragma once

#include <stdint.h>

#include "modules/audio_coding/netjitter/audio_decoder.h"

struct TavixRtcVadInst;

namespace TavixRTC {

class PostDecodeVad {
 public:
  PostDecodeVad()
      : enabled_(false), running_(false), active_speech_(true), vad_instance_(nullptr),
        silence_state_(0), sample_rate_(32000) {}
  virtual ~PostDecodeVad();
  PostDecodeVad(const PostDecodeVad&) = delete;
  PostDecodeVad& operator=(const PostDecodeVad&) = delete;

  void Enable();
  void Disable() { enabled_ = false; }
  void Init(int fs_hz);
  void Update(int16_t* signal, int length, AudioDecoder::SpeechType speech_type, bool sid_frame,
              int fs_hz);

  bool enabled() const { return enabled_; }
  bool running() const { return running_; }
  bool active_speech() const { return active_speech_; }
  // 0 speech or undecided, 1 near-silence, 2 no speech.
  int silence_state() const { return silence_state_; }

 private:
  bool enabled_;
  bool running_;
  bool active_speech_;
  TavixRtcVadInst* vad_instance_;
  int silence_state_;
  int sample_rate_;
};

}  // namespace TavixRTC
