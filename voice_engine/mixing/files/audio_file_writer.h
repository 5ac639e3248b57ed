// Writers of one 10 ms block per call: AAC in MPEG-4, 16-bit PCM WAV, raw
// G.722.1 Annex C frames, and a writer that keeps nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

class AVAudioFile;
class AVAudioPCMBuffer;

namespace TavixRTC {

class Clock;

class AudioFileWriter {
 public:
  virtual ~AudioFileWriter() = default;
  virtual bool AudioFileOpen(const char* path, unsigned sampleRate, unsigned channels) = 0;
  // One 10 ms block: sample rate / 100 × channels interleaved samples.
  virtual int AudioFileWrite(short* samples) = 0;
  virtual void AudioFileClose() = 0;
  virtual void AudioFileChannels(int channels) { channels_ = channels; }
  virtual void AudioFileSampleRate(int rate) { sample_rate_ = rate; }
  virtual void AudioFile10msSize(int size) { size_10ms_ = size; }
  virtual void SetFileEncodeRate(int) {}
  virtual const void* GetEncodedPointer() const { return nullptr; }
  virtual unsigned GetEncodedSize() const { return 0; }
  virtual bool IsDummyImplementation() const { return false; }

  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }
  int size_10ms() const { return size_10ms_; }

 protected:
  int channels_ = 0;
  int sample_rate_ = 0;
  int size_10ms_ = 0;
};

class SimpleWaveWrite {
 public:
  // Bytes 0-43 of a PCM WAV header with both sizes 0; adds 44 to *headerSize.
  static bool WriteWavHeader(FILE* file, unsigned* headerSize, unsigned sampleRate,
                             unsigned channels = 1);
};

class AudioFileWriterWave : public AudioFileWriter {
 public:
  // The header is rewritten at most every |update_interval_ms| by |clock|
  // (the real clock when null), so that a file whose process ends before the
  // close still describes its samples up to the last update.
  explicit AudioFileWriterWave(int64_t update_interval_ms = 4000, Clock* clock = nullptr);
  ~AudioFileWriterWave() override;
  bool AudioFileOpen(const char* path, unsigned sampleRate, unsigned channels) override;
  int AudioFileWrite(short* samples) override;
  void AudioFileClose() override;

  // The largest data chunk: its size and the RIFF size must fit 32 bits.
  static constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - 44;
  uint32_t samples_written() const { return samples_written_; }

 private:
  void PatchHeader();

  FILE* file_ = nullptr;
  uint32_t header_size_ = 0;
  uint32_t samples_written_ = 0;
  int64_t last_update_ms_ = 0;
  int64_t update_interval_ms_;
  Clock* clock_;
  bool patched_ = false;
};

class AudioFileWriterG7221c : public AudioFileWriter {
 public:
  AudioFileWriterG7221c() = default;
  ~AudioFileWriterG7221c() override;
  // 32000 Hz mono only (the coder's frame is 640 samples of it) at 24000,
  // 32000 or 48000 bit/s.
  bool AudioFileOpen(const char* path, unsigned sampleRate, unsigned channels) override;
  // The number of bytes written: 0 until a 20 ms frame completes.
  int AudioFileWrite(short* samples) override;
  void AudioFileClose() override;
  void SetFileEncodeRate(int rate) override { encode_rate_ = rate; }
  const void* GetEncodedPointer() const override { return output_.get(); }
  unsigned GetEncodedSize() const override { return encoded_size_; }

 private:
  FILE* file_ = nullptr;
  void* encoder_ = nullptr;
  int encode_rate_ = 48000;
  std::unique_ptr<uint8_t[]> output_;
  unsigned encoded_size_ = 0;
};

class DummyAudioFileWriter : public AudioFileWriter {
 public:
  bool AudioFileOpen(const char*, unsigned, unsigned) override { return true; }
  int AudioFileWrite(short*) override { return 0; }
  void AudioFileClose() override {}
  bool IsDummyImplementation() const override { return true; }
};

class AudioFileWriterMac : public AudioFileWriter {
 public:
  AudioFileWriterMac();
  ~AudioFileWriterMac() override;
  // AAC-LC at 64 kbit/s per channel in an MPEG-4 file.
  bool AudioFileOpen(const char* path, unsigned sampleRate, unsigned channels) override;
  int AudioFileWrite(short* samples) override;
  void AudioFileClose() override;

 private:
  std::unique_ptr<AVAudioFile> file_;
  std::unique_ptr<AVAudioPCMBuffer> buffer_;
};

// True for the bit rates the G.722.1 Annex C frames come in.
bool IsG7221cFileRate(int rate);

}  // namespace TavixRTC
