#include "voice_engine/mixing/files/audio_file_reader.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/avfoundation/audio_file.h"
#include "speech_codecs/g7221c_adapter.h"
#include "voice_engine/mixing/files/audio_file_writer.h"

namespace TavixRTC {

namespace {

constexpr int kMaxSampleRate = 384000;

constexpr int kReadBufferBytes = 120;

short FloatToSample(float v) {
  if (!(v == v)) return 0;  // NaN
  const float scaled = std::round(v * 32767.0f);
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<short>(scaled);
}

}  // namespace

AudioFileReaderMac::AudioFileReaderMac() = default;
AudioFileReaderMac::~AudioFileReaderMac() = default;

bool AudioFileReaderMac::AudioFileOpen(const char* path) {
  if (path == nullptr) return false;
  std::string error;
  std::unique_ptr<AVAudioFile> file =
      AVAudioFile::OpenForReading(path, AVAudioPCMFormatFloat32, false, &error);
  if (!file) return false;
  const AVAudioFormat& format = file->processingFormat();
  const int rate = static_cast<int>(format.sampleRate);
  // A block must have at least one frame; the header's rate sizes the block,
  // so one beyond any audio file's (384 kHz) is a broken or hostile header.
  if (rate < 100 || rate > kMaxSampleRate) return false;
  file_ = std::move(file);
  sample_rate_ = rate;
  channels_ = static_cast<int>(format.channelCount);
  size_10ms_ = sample_rate_ / 100 * channels_;
  length_ms_ = file_->length() * 1000 / sample_rate_;
  buffer_.reset(new AVAudioPCMBuffer(format, static_cast<uint32_t>(sample_rate_ / 100)));
  return true;
}

bool AudioFileReaderMac::AudioFileRead(short* samples) {
  if (samples == nullptr) return false;
  float* const* data = buffer_ ? buffer_->floatChannelData() : nullptr;
  if (!file_ || !data) {
    std::memset(samples, 0, sizeof(short) * static_cast<size_t>(size_10ms_));
    return false;
  }
  std::string error;
  if (!file_->readIntoBuffer(buffer_.get(), &error)) buffer_->setFrameLength(0);
  const int frames = static_cast<int>(buffer_->frameLength());
  for (int c = 0; c < channels_; c++)
    for (int i = 0; i < frames; i++) samples[i * channels_ + c] = FloatToSample(data[c][i]);
  // The rest of a short last block is silence, not what the block held before.
  std::memset(samples + frames * channels_, 0,
              sizeof(short) * static_cast<size_t>(size_10ms_ - frames * channels_));
  return frames == sample_rate_ / 100;
}

bool AudioFileReaderMac::AudioFileClose() {
  buffer_.reset();
  file_.reset();
  return true;
}

bool AudioFileReaderMac::AudioFileRewind() {
  if (file_) file_->setFramePosition(0);
  return true;
}

int64_t AudioFileReaderMac::GetAudioFileCurrentPosition() {
  return file_ ? file_->framePosition() : 0;
}

void AudioFileReaderMac::SetAudioFileCurrentPosition(long long frames) {
  if (file_) file_->setFramePosition(frames);
}

int AudioFileReaderMac::GetCurrentPositionMillisecond() {
  if (sample_rate_ <= 0) return 0;
  return static_cast<int>(static_cast<float>(GetAudioFileCurrentPosition()) * 1000.0f /
                          static_cast<float>(sample_rate_));
}

void AudioFileReaderMac::SeekToPositionMillisecond(int ms) {
  SetAudioFileCurrentPosition(
      static_cast<long long>(static_cast<float>(sample_rate_) * (static_cast<float>(ms) / 1000.0f)));
}

AudioFileReaderG7221c::~AudioFileReaderG7221c() { AudioFileClose(); }

bool AudioFileReaderG7221c::AudioFileOpen(const char* path) {
  if (file_ || path == nullptr || !IsG7221cFileRate(decode_rate_)) return false;
  if (TavixRtcG7221C_CreateDecoder(&decoder_) != 0 || decoder_ == nullptr) {
    decoder_ = nullptr;
    return false;
  }
  if (TavixRtcG7221C_DecoderInit(decoder_, decode_rate_) < 0) {
    TavixRtcG7221C_FreeDecoder(decoder_);
    decoder_ = nullptr;
    return false;
  }
  file_ = std::fopen(path, "rb");
  if (!file_) {
    TavixRtcG7221C_FreeDecoder(decoder_);
    decoder_ = nullptr;
    return false;
  }
  // The frame follows the rate (60 words at 48 kbit/s, 40 at 32, 30 at 24).
  frame_words_ = decode_rate_ / 800;
  read_buffer_.reset(new uint8_t[kReadBufferBytes]());
  return true;
}

bool AudioFileReaderG7221c::AudioFileRead(short* samples, int& count) {
  count = 0;
  if (!file_ || !decoder_ || samples == nullptr) return false;
  const size_t words = std::fread(read_buffer_.get(), 2, static_cast<size_t>(frame_words_), file_);
  if (static_cast<int>(words) < frame_words_) return false;
  const int n = TavixRtcG7221C_Decode(decoder_, read_buffer_.get(), frame_words_ * 2, samples);
  if (n < 0 || n > kFrameSamples) return false;
  count = n;
  return true;
}

bool AudioFileReaderG7221c::AudioFileClose() {
  if (decoder_) TavixRtcG7221C_FreeDecoder(decoder_);
  decoder_ = nullptr;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  return true;
}

bool AudioFileReaderG7221c::AudioFileRewind() {
  if (file_) std::rewind(file_);
  return true;
}

}  // namespace TavixRTC
