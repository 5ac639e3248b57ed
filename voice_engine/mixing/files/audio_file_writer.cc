#include "voice_engine/mixing/files/audio_file_writer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/avfoundation/audio_file.h"
#include "speech_codecs/g7221c_adapter.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {

namespace {

constexpr int kG7221cRate = 32000;
constexpr int kG7221cOutputBytes = 120;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool WriteU32At(FILE* f, long offset, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(b, 1, 4, f) == 4;
}

}  // namespace

bool IsG7221cFileRate(int rate) { return rate == 24000 || rate == 32000 || rate == 48000; }

bool SimpleWaveWrite::WriteWavHeader(FILE* file, unsigned* headerSize, unsigned sampleRate,
                                     unsigned channels) {
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  PutU32(h + 4, 0);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutU32(h + 16, 16);
  PutU16(h + 20, 1);
  PutU16(h + 22, static_cast<uint16_t>(channels));
  PutU32(h + 24, sampleRate);
  PutU32(h + 28, sampleRate * 2 * channels);
  PutU16(h + 32, static_cast<uint16_t>(2 * channels));
  PutU16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  PutU32(h + 40, 0);
  if (std::fwrite(h, 1, sizeof(h), file) != sizeof(h)) return false;
  if (headerSize) *headerSize += 44;
  return true;
}

AudioFileWriterWave::AudioFileWriterWave(int64_t update_interval_ms, Clock* clock)
    : update_interval_ms_(update_interval_ms),
      clock_(clock ? clock : Clock::GetRealTimeClock()) {}

AudioFileWriterWave::~AudioFileWriterWave() { AudioFileClose(); }

bool AudioFileWriterWave::AudioFileOpen(const char* path, unsigned sampleRate, unsigned channels) {
  if (file_ || path == nullptr || channels < 1 || channels > 2 || sampleRate < 1) return false;
  file_ = std::fopen(path, "wb");
  if (!file_) return false;
  header_size_ = 0;
  if (!SimpleWaveWrite::WriteWavHeader(file_, &header_size_, sampleRate, channels)) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  sample_rate_ = static_cast<int>(sampleRate);
  channels_ = static_cast<int>(channels);
  size_10ms_ = sample_rate_ / 100 * channels_;
  samples_written_ = 0;
  last_update_ms_ = 0;
  patched_ = false;
  return true;
}

int AudioFileWriterWave::AudioFileWrite(short* samples) {
  if (!file_ || samples == nullptr || size_10ms_ <= 0) return 0;
  // The sizes are 32 bits: past 4 GiB less the header the data would wrap
  // them, so writing stops at the last whole block that fits.
  const uint64_t bytes = static_cast<uint64_t>(size_10ms_) * 2;
  if (static_cast<uint64_t>(samples_written_) * 2 + bytes > kMaxDataBytes) return 0;
  const size_t n = std::fwrite(samples, sizeof(short), static_cast<size_t>(size_10ms_), file_);
  samples_written_ += static_cast<uint32_t>(n);
  const int64_t now = clock_->TimeInMilliseconds();
  if (!patched_ || now - last_update_ms_ > update_interval_ms_) {
    PatchHeader();
    last_update_ms_ = now;
    patched_ = true;
  }
  return static_cast<int>(n);
}

void AudioFileWriterWave::PatchHeader() {
  const long position = std::ftell(file_);
  const uint32_t data = samples_written_ * 2;
  WriteU32At(file_, static_cast<long>(header_size_) - 4, data);
  WriteU32At(file_, 4, header_size_ + data - 8);
  std::fseek(file_, position, SEEK_SET);
  // On disk now, so a process that ends before the close leaves a whole file.
  std::fflush(file_);
}

void AudioFileWriterWave::AudioFileClose() {
  if (!file_) return;
  PatchHeader();
  std::fclose(file_);
  file_ = nullptr;
}

AudioFileWriterG7221c::~AudioFileWriterG7221c() { AudioFileClose(); }

bool AudioFileWriterG7221c::AudioFileOpen(const char* path, unsigned sampleRate,
                                          unsigned channels) {
  // The coder's frame is 640 samples at 32 kHz mono; any other block size
  // would overrun it.
  if (file_ || path == nullptr || static_cast<int>(sampleRate) != kG7221cRate || channels != 1 ||
      !IsG7221cFileRate(encode_rate_))
    return false;
  file_ = std::fopen(path, "wb");
  if (!file_) return false;
  channels_ = 1;
  sample_rate_ = kG7221cRate;
  size_10ms_ = kG7221cRate / 100;
  if (TavixRtcG7221C_CreateEncoder(&encoder_) != 0 || encoder_ == nullptr) {
    encoder_ = nullptr;
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  if (TavixRtcG7221C_EncoderInit(encoder_, encode_rate_) != 0) {
    TavixRtcG7221C_FreeEncoder(encoder_);
    encoder_ = nullptr;
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  output_.reset(new uint8_t[kG7221cOutputBytes]());
  encoded_size_ = 0;
  return true;
}

int AudioFileWriterG7221c::AudioFileWrite(short* samples) {
  if (!file_ || !encoder_ || samples == nullptr) return 0;
  const int bytes = TavixRtcG7221C_Encode(encoder_, samples, size_10ms_, output_.get());
  if (bytes <= 0 || bytes > kG7221cOutputBytes) {
    encoded_size_ = 0;
    return 0;
  }
  std::fwrite(output_.get(), 1, static_cast<size_t>(bytes), file_);
  encoded_size_ = static_cast<unsigned>(bytes);
  return bytes;
}

void AudioFileWriterG7221c::AudioFileClose() {
  if (encoder_) TavixRtcG7221C_FreeEncoder(encoder_);
  encoder_ = nullptr;
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

AudioFileWriterMac::AudioFileWriterMac() = default;
AudioFileWriterMac::~AudioFileWriterMac() { AudioFileClose(); }

bool AudioFileWriterMac::AudioFileOpen(const char* path, unsigned sampleRate, unsigned channels) {
  if (file_ || path == nullptr) return false;
  AVAudioFileSettings settings;
  settings.sampleRate = sampleRate;
  settings.formatID = kAudioFormatMPEG4AAC;
  settings.numberOfChannels = channels;
  settings.encoderAudioQuality = 64;
  settings.linearPCMBitDepth = 16;
  std::string error;
  file_ = AVAudioFile::OpenForWriting(path, settings, AVAudioPCMFormatInt16, false, &error);
  if (!file_) return false;
  const AVAudioFormat& format = file_->processingFormat();
  sample_rate_ = static_cast<int>(format.sampleRate);
  channels_ = static_cast<int>(format.channelCount);
  size_10ms_ = sample_rate_ / 100 * channels_;
  buffer_.reset(new AVAudioPCMBuffer(format, static_cast<uint32_t>(sample_rate_ / 100)));
  return true;
}

int AudioFileWriterMac::AudioFileWrite(short* samples) {
  if (!file_ || !buffer_ || samples == nullptr) return 0;
  int16_t* const* channels = buffer_->int16ChannelData();
  const uint32_t frames = buffer_->frameCapacity();
  // Interleaved blocks are split over the channels (a stereo block copied
  // whole into the first channel would be half the block at twice the speed).
  for (uint32_t i = 0; i < frames; i++)
    for (int c = 0; c < channels_; c++) channels[c][i] = samples[i * channels_ + c];
  buffer_->setFrameLength(frames);
  std::string error;
  if (!file_->writeFromBuffer(*buffer_, &error)) {
    std::printf("error description : %s\n", error.c_str());
    return 0;
  }
  return static_cast<int>(frames) * channels_;
}

void AudioFileWriterMac::AudioFileClose() {
  buffer_.reset();
  file_.reset();
}

}  // namespace TavixRTC
