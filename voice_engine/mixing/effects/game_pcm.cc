#include "voice_engine/mixing/effects/game_pcm.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/include/audio_util.h"
#include "common_audio/resampler/include/simple_resampler.h"

namespace TavixRTC {

namespace {

std::mutex& PcmLock() {
  static std::mutex lock;
  return lock;
}

std::map<uint32_t, std::unique_ptr<MixEffectObject>>& EffectMixer() {
  static std::map<uint32_t, std::unique_ptr<MixEffectObject>> mixer;
  return mixer;
}

int16_t Saturate(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

}  // namespace

void MixEffectObject::PushNewData(const int16_t* data, int count, int rate, int stride, float gain) {
  if (data == nullptr || count < 0 || stride < 1) return;
  // What is still pending is kept aside and mixed onto the start of the new
  // data; the scratch grows with the buffer it copies from.
  const int left = std::max(0, std::min(pending_, static_cast<int>(buffer_.size()) - read_position_));
  if (static_cast<int>(scratch_.size()) < left) scratch_.resize(static_cast<size_t>(left));
  std::copy(buffer_.begin() + read_position_, buffer_.begin() + read_position_ + left, scratch_.begin());
  const size_t size = static_cast<size_t>(std::max(count, left));
  if (buffer_.size() < size) buffer_.resize(size);
  std::fill(buffer_.begin(), buffer_.end(), 0);
  for (int i = 0; i < count; i++) buffer_[static_cast<size_t>(i)] = Saturate(data[static_cast<size_t>(i) * stride] * gain);
  if (left > 0) SaturateAddS16(buffer_.data(), scratch_.data(), static_cast<size_t>(left));
  pending_ = std::max(left, count);
  read_position_ = 0;
  rate_ = rate;
}

bool MixEffectObject::MixNewData(AudioFrame& frame) {
  const int block = rate_ / 100;
  if (block <= 0 || read_position_ + block > static_cast<int>(buffer_.size())) {
    Clear();
    return false;
  }
  if (!resampler_) resampler_.reset(new PushResampler());
  AudioFrame converted;
  const int n = Simple_Resampler::ProcessResample(
      buffer_.data() + read_position_, block, 1, rate_, converted.samples_, 0,
      static_cast<int8_t>(frame.num_channels_), frame.sample_rate_hz_, *resampler_);
  if (n < 0) {
    Clear();
    return false;
  }
  pending_ -= block;
  read_position_ += block;
  SaturateAddS16(frame.samples_, converted.samples_, static_cast<size_t>(frame.SampleCount()));
  return true;
}

int pcmCallback(const int16_t* data, int count, int sample_rate, int channels, int volume) {
  const bool rate_ok = sample_rate == 8000 || sample_rate == 16000 || sample_rate == 22050 ||
                       sample_rate == 32000 || sample_rate == 44100 || sample_rate == 48000;
  if (!rate_ok || data == nullptr || channels < 1 || count < 0) return -1;
  std::lock_guard<std::mutex> lock(PcmLock());
  std::unique_ptr<MixEffectObject>& object = EffectMixer()[static_cast<uint32_t>(sample_rate)];
  if (!object) object.reset(new MixEffectObject());
  object->PushNewData(data, count, sample_rate, channels, static_cast<float>(volume / 10.0));
  return 0;
}

bool MixGameAudioPCM(AudioFrame& frame) {
  std::lock_guard<std::mutex> lock(PcmLock());
  bool mixed = false;
  for (auto& entry : EffectMixer()) {
    MixEffectObject& o = *entry.second;
    if (o.pending() >= o.rate() / 100 && o.rate() > 0) {
      mixed = o.MixNewData(frame) || mixed;
    } else {
      o.Clear();
    }
  }
  return mixed;
}

void ResetGameAudioPCM() {
  std::lock_guard<std::mutex> lock(PcmLock());
  EffectMixer().clear();
}

}  // namespace TavixRTC
