// One block of audio (normally 10 ms) of interleaved 16-bit samples with its
// timestamp, rate, channel count, decoder speech type, voice activity,
// energy and background-noise level: the unit that moves between the voice
// engine, audio coding, the jitter buffer, audio processing and the mixers.
#ifndef COMMON_AUDIO_AUDIO_FRAME_AUDIO_FRAME_H_
#define COMMON_AUDIO_AUDIO_FRAME_AUDIO_FRAME_H_

#include <cstdint>
#include <cstring>

namespace TavixRTC {

class AudioFrame {
 public:
  // Stereo at 32 kHz for 60 ms.
  static const int kMaxFrameSamples = 3840;

  enum VADActivity { kVoiceActive = 0, kVoicePassive = 1, kVoiceUnknown = 2 };
  enum SpeechType {
    kSpeechNormal = 0,
    kSpeechConcealed = 1,
    kSpeechComfortNoise = 2,
    kSpeechConcealedToNoise = 3,
    kSpeechUndefined = 4
  };

  AudioFrame() { std::memset(samples_, 0, sizeof(samples_)); }
  virtual ~AudioFrame() {}
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;

  // Copies the fields and the meaningful samples.
  void CopyFrom(const AudioFrame& src) {
    if (this == &src) return;
    stream_id_ = src.stream_id_;
    rtp_timestamp_ = src.rtp_timestamp_;
    length_per_channel_ = src.length_per_channel_;
    sample_rate_hz_ = src.sample_rate_hz_;
    speech_kind_ = src.speech_kind_;
    voice_state_ = src.voice_state_;
    num_channels_ = src.num_channels_;
    frame_energy_ = src.frame_energy_;
    noise_level_ = src.noise_level_;
    std::memcpy(samples_, src.samples_, sizeof(int16_t) * src.SampleCount());
  }

  // Arithmetic right shift of every meaningful sample (mono or stereo only).
  AudioFrame& operator>>=(const int rhs) {
    if (num_channels_ != 1 && num_channels_ != 2) return *this;
    const int n = SampleCount();
    for (int i = 0; i < n; i++) samples_[i] = static_cast<int16_t>(samples_[i] >> rhs);
    return *this;
  }

  // Mixes rhs in with saturation; an empty frame takes a copy of rhs.
  AudioFrame& operator+=(const AudioFrame& rhs);

  // Meaningful samples: length per channel x channels, never beyond the array.
  int SampleCount() const {
    const int64_t n = static_cast<int64_t>(length_per_channel_) * num_channels_;
    if (n <= 0) return 0;
    return n > kMaxFrameSamples ? kMaxFrameSamples : static_cast<int>(n);
  }

  int32_t stream_id_ = -1;
  uint32_t rtp_timestamp_ = 0;
  int16_t samples_[kMaxFrameSamples];
  int32_t length_per_channel_ = 0;
  int32_t sample_rate_hz_ = 0;
  int32_t num_channels_ = 1;
  SpeechType speech_kind_ = kSpeechUndefined;
  VADActivity voice_state_ = kVoiceUnknown;
  uint32_t frame_energy_ = 0xFFFFFFFF;  // not computed
  float noise_level_ = 0.0f;
};

inline AudioFrame& AudioFrame::operator+=(const AudioFrame& rhs) {
  if (num_channels_ != 1 && num_channels_ != 2) return *this;
  if (num_channels_ != rhs.num_channels_) return *this;

  bool copy = false;
  if (length_per_channel_ != rhs.length_per_channel_) {
    if (length_per_channel_ != 0) return *this;
    length_per_channel_ = rhs.length_per_channel_;
    copy = true;
  }

  if (voice_state_ == kVoiceActive || rhs.voice_state_ == kVoiceActive) {
    voice_state_ = kVoiceActive;
  } else if (voice_state_ == kVoiceUnknown || rhs.voice_state_ == kVoiceUnknown) {
    voice_state_ = kVoiceUnknown;
  }
  if (speech_kind_ != rhs.speech_kind_) speech_kind_ = kSpeechUndefined;

  const int n = SampleCount();
  if (copy) {
    std::memcpy(samples_, rhs.samples_, sizeof(int16_t) * n);
  } else {
    for (int i = 0; i < n; i++) {
      const int32_t sum = static_cast<int32_t>(samples_[i]) + rhs.samples_[i];
      samples_[i] = static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
    }
  }
  frame_energy_ = 0xFFFFFFFF;
  return *this;
}

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_AUDIO_FRAME_AUDIO_FRAME_H_
